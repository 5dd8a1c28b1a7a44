# The bare WebKitGTK window that the shell benchmark (bench/shell.bench.mjs)
# measures the program against; built with the benchmarks, not run as one.
add_executable(vlt_bare_webview EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/support/bare_webview.cpp)
target_compile_options(vlt_bare_webview PRIVATE ${VLT_WARNINGS} -Wno-old-style-cast -Wno-pedantic)
target_link_libraries(vlt_bare_webview PRIVATE PkgConfig::GUI_DEPS)
cmake_language(DEFER CALL add_dependencies benchmarks vlt_bare_webview)
target_link_libraries(vlt_bare_webview PRIVATE PkgConfig::CORE_DEPS)
