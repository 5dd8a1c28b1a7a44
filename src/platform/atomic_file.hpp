#pragma once
#include <filesystem>
#include <string_view>

namespace platform {

// Replaces `file` with `text` through "<file>.tmp", which is written whole,
// flushed to disk and checked before the rename; a failed or short write
// leaves the old file as it was. A link at the temporary name is not followed.
bool write_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace platform
