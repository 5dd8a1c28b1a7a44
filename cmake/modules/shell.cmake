# `run` assembles the application on the GTK backend, so it builds with the
# backend rather than the display-free core the unit tests link.
get_target_property(_vlt_core_sources vlt_core SOURCES)
list(FILTER _vlt_core_sources EXCLUDE REGEX "/src/lib/run\\.cpp$")
set_target_properties(vlt_core PROPERTIES SOURCES "${_vlt_core_sources}")
cmake_language(DEFER CALL target_sources vlt_gtk PRIVATE ${CMAKE_SOURCE_DIR}/src/lib/run.cpp)
# The program and everything linked with the backend carry the embedded bundle.
cmake_language(DEFER CALL target_link_libraries vlt_gtk PUBLIC vlt_assets)
