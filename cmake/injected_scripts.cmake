# cmake -DIN=<dir of built scripts> -DOUT=<source to write> -P injected_scripts.cmake
# Writes the built bridge and external-link scripts as string constants (see
# src/lib/injected.hpp); the output is replaced only when its text changes.
set(text "// Generated from web/desk/injected/ by cmake/injected_scripts.cmake.\n#include \"lib/injected.hpp\"\n\nnamespace injected {\n")
foreach(pair "bridge_script;bridge.js" "external_link_script;links.js")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ ${IN}/${file} body)
  string(FIND "${body}" ")VLTJS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string delimiter")
  endif()
  string(APPEND text "const std::string_view ${name} = R\"VLTJS(${body})VLTJS\";\n")
endforeach()
string(APPEND text "}  // namespace injected\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
