#pragma once
// Reading a whole regular file into memory, without iostreams.

#include <filesystem>
#include <optional>
#include <string>

namespace ota {

// The whole file; nothing when it is missing, not a regular file (a directory,
// a device) or cannot be read to its end.
std::optional<std::string> read_file(const std::filesystem::path& p);

}  // namespace ota
