# Test builds only: `veltra-pro-next`, the same program under the next patch
# version, so the self-update tests can install a package whose signed version
# is newer and see the restarted program report it. The units that read the
# version are compiled again against a settings header with that version; all
# else comes from the same libraries as the program.
if(VLT_UPDATE_PUBLIC_KEY STREQUAL VLT_UPDATE_PUBLIC_KEY_DEFAULT)
  return()
endif()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" _vlt_v "${VLT_VERSION}")
math(EXPR _vlt_next_patch "${CMAKE_MATCH_3} + 1")
set(VLT_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${_vlt_next_patch}")

set(_vlt_saved_version "${VLT_VERSION}")
set(VLT_VERSION "${VLT_NEXT_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated-next/build_settings.hpp @ONLY)
set(VLT_VERSION "${_vlt_saved_version}")

file(GLOB_RECURSE _vlt_all_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
set(VLT_NEXT_SOURCES "")
foreach(f ${_vlt_all_sources})
  file(STRINGS ${f} _uses REGEX "settings::version")
  if(_uses OR f MATCHES "/src/main/")
    list(APPEND VLT_NEXT_SOURCES ${f})
  endif()
endforeach()

function(vlt_add_next_program)
  add_executable(veltra-pro-next ${VLT_NEXT_SOURCES})
  target_include_directories(veltra-pro-next BEFORE PRIVATE ${CMAKE_BINARY_DIR}/generated-next)
  target_compile_options(veltra-pro-next PRIVATE ${VLT_WARNINGS} -Wno-old-style-cast -Wno-pedantic)
  target_link_libraries(veltra-pro-next PRIVATE vlt_gtk)
endfunction()
cmake_language(DEFER CALL vlt_add_next_program)
