#pragma once
// Reading a whole file that the program itself wrote. What sits in its place
// may be anything: a directory, a named pipe or a device counts as missing,
// and the open never blocks on it.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace base {

// The whole regular file; nothing when it is missing, not a regular file,
// larger than `max_size` or cannot be read to its end.
std::optional<std::string> read_regular_file(const std::filesystem::path& p,
                                             std::size_t max_size = std::numeric_limits<std::size_t>::max());

}  // namespace base
