# The embedded web bundle. vlt_assetgen packs the web build's output
# (${CMAKE_BINARY_DIR}/www, written by `make web` before CMake builds) into a
# Brotli blob and a key index; vlt_assets is the small library that links them
# in. The glob is re-checked on every build, so added, removed or changed files
# regenerate the table; unchanged output is not rewritten.
enable_language(ASM)

set(VLT_WWW_DIR ${CMAKE_BINARY_DIR}/www)
set(VLT_ASSETS_OUT ${CMAKE_BINARY_DIR}/generated/assets)

add_executable(vlt_assetgen ${CMAKE_SOURCE_DIR}/tools/assetgen.cpp ${CMAKE_SOURCE_DIR}/src/ota/assets.cpp
  ${CMAKE_SOURCE_DIR}/src/base/file.cpp)
target_include_directories(vlt_assetgen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vlt_assetgen PRIVATE ${VLT_WARNINGS} -Wno-old-style-cast)
target_link_libraries(vlt_assetgen PRIVATE PkgConfig::CORE_DEPS Threads::Threads)

file(GLOB_RECURSE VLT_WWW_FILES CONFIGURE_DEPENDS ${VLT_WWW_DIR}/*)
# The stamp is touched on every run; the generated files only change with
# their content, so an unchanged bundle compiles and links nothing again.
add_custom_command(
  OUTPUT ${VLT_ASSETS_OUT}/assets.stamp
  BYPRODUCTS ${VLT_ASSETS_OUT}/assets.bin ${VLT_ASSETS_OUT}/assets.idx ${VLT_ASSETS_OUT}/assets_blob.S
             ${VLT_ASSETS_OUT}/assets_table.cpp
  COMMAND vlt_assetgen ${VLT_WWW_DIR} ${VLT_ASSETS_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${VLT_ASSETS_OUT}/assets.stamp
  DEPENDS vlt_assetgen ${VLT_WWW_FILES}
  COMMENT "Packing the embedded web bundle"
  VERBATIM)

add_custom_target(vlt_assets_pack DEPENDS ${VLT_ASSETS_OUT}/assets.stamp)
add_library(vlt_assets STATIC ${VLT_ASSETS_OUT}/assets_table.cpp ${VLT_ASSETS_OUT}/assets_blob.S)
add_dependencies(vlt_assets vlt_assets_pack)
set_source_files_properties(${VLT_ASSETS_OUT}/assets_blob.S PROPERTIES OBJECT_DEPENDS ${VLT_ASSETS_OUT}/assets.bin)
target_link_libraries(vlt_assets PUBLIC vlt_core)

# The default window icon, the first of the build settings' icons.
string(JSON VLT_WINDOW_ICON GET "${VLT_SETTINGS_JSON}" icons 0)
set(VLT_WINDOW_ICON ${CMAKE_SOURCE_DIR}/${VLT_WINDOW_ICON})
configure_file(${CMAKE_SOURCE_DIR}/cmake/window_icon.S.in ${VLT_ASSETS_OUT}/window_icon.S @ONLY)
target_sources(vlt_assets PRIVATE ${VLT_ASSETS_OUT}/window_icon.S ${CMAKE_SOURCE_DIR}/src/embedded/window_icon.cpp)
set_source_files_properties(${VLT_ASSETS_OUT}/window_icon.S PROPERTIES OBJECT_DEPENDS ${VLT_WINDOW_ICON})
target_compile_options(vlt_assets PRIVATE ${VLT_WARNINGS})
