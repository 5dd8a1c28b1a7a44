#pragma once
// The reader of downloaded web-bundle archives: a gzip-compressed ustar file
// holding only regular files and directories. Not a general tar tool: every
// path that could leave the target is refused, links and other entry types
// are refused, and single files, the total and the file count are capped.
// Blocking; callable from any thread (it keeps no state between calls).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ota {

inline constexpr std::uint64_t untar_max_file = 62'914'560;    // 60 MiB
inline constexpr std::uint64_t untar_max_total = 209'715'200;  // 200 MiB
inline constexpr std::uint64_t untar_max_files = 5'000;

// Unpacks `archive` into `target` (created with its parents). Nothing on
// success, else the error text: "truncated", "unsafe path", "unsupported
// entry type", "bundle too large", or the system's text for a failure to open
// the archive or to create a directory or file. Entries written before an
// error stay on disk; the caller removes the whole target.
//
// Whatever the archive holds, nothing is written outside `target` and no link
// is followed or created: every directory below it is opened relative to its
// parent without following links, and files are created the same way.
std::optional<std::string> untar(const std::filesystem::path& archive, const std::filesystem::path& target);

// The path rules on their own: the entry path built from a header's name and
// prefix fields as read (up to their first NUL), after removing one leading
// "./" and every trailing "/". Nothing when the path is unsafe; an empty
// result is for the caller to judge (a directory entry is skipped).
std::optional<std::string> untar_entry_path(std::string_view name, std::string_view prefix);

// The size field rule: leading NUL and space bytes skipped, then octal digits
// up to the first other byte; no digit (also the base-256 form) reads as 0.
std::uint64_t untar_size_field(std::string_view field);

}  // namespace ota
