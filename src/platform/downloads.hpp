#pragma once
// Files made in the page (object URLs) are saved into the download folder
// under a cleaned file name that never overwrites an existing file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A file name safe to create in a folder: no path separators, control
// characters or leading dots, at most 200 bytes (cut on a character
// boundary, the extension kept); "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// Creates a new empty file for `name` in `dir` ("name.ext", then
// "name (1).ext", "name (2).ext", ...) and answers its path; the creation is
// exclusive, so two downloads never get the same file. Nothing on failure.
std::optional<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir, const std::string& name);

// Whether the shell saves a download: an object or data URL made by a page of
// ours (`page_uri` is the address of the page that started it; its origin
// must be `page_origin`, and an object URL must belong to that origin too).
bool download_allowed(std::string_view url, std::string_view page_uri, std::string_view page_origin);

}  // namespace platform
