# The scripts the shell injects into its web views (web/desk/injected/, built
# by the web build into ${CMAKE_BINARY_DIR}/injected) become string constants
# of the core library. The generated source only changes with the scripts.
set(VLT_INJECTED_DIR ${CMAKE_BINARY_DIR}/injected)
set(VLT_INJECTED_CPP ${CMAKE_BINARY_DIR}/generated/injected_scripts.cpp)
set(VLT_INJECTED_SCRIPTS ${VLT_INJECTED_DIR}/bridge.js ${VLT_INJECTED_DIR}/links.js)
add_custom_command(
  OUTPUT ${VLT_INJECTED_CPP}.stamp
  BYPRODUCTS ${VLT_INJECTED_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${VLT_INJECTED_DIR} -DOUT=${VLT_INJECTED_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/injected_scripts.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${VLT_INJECTED_CPP}.stamp
  DEPENDS ${VLT_INJECTED_SCRIPTS} ${CMAKE_SOURCE_DIR}/cmake/injected_scripts.cmake
  COMMENT "Compiling in the injected page scripts"
  VERBATIM)
add_custom_target(vlt_injected_gen DEPENDS ${VLT_INJECTED_CPP}.stamp)
target_sources(vlt_core PRIVATE ${VLT_INJECTED_CPP})
add_dependencies(vlt_core vlt_injected_gen)
