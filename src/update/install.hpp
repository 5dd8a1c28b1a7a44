#pragma once
// Installing a verified program file over the running one, and the restart.
//
// The new file is written beside the program (same directory, so the rename
// is atomic), given the old file's permission bits, flushed to disk, then
// renamed over the program; the directory is flushed too. Until the rename the
// old program is untouched, so any failure loses nothing. A program installed
// where the user cannot write (a system package) fails with a clear reason.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The running program's file (/proc/self/exe).
std::optional<std::filesystem::path> program_path();

// The arguments the program was started with, argv[0] first (/proc/self/cmdline).
std::vector<std::string> program_arguments();

// Writes `bytes` over `program`; the error text when it could not
// ("cannot write to /opt/veltra: Permission denied").
std::optional<std::string> install_program(const std::filesystem::path& program, std::string_view bytes);

// Replaces the process image with `program` and `args`; returns only when
// that failed, with the reason.
std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace update
