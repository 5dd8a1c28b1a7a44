/*
 * Decides whether a download started by a page may be saved, and under which file name.
 * clean_download_name reduces a suggested name to one path element, and reserve_download_path
 * claims a free name by creating the file, so the file system itself holds the reservation.
 */
#include "platform/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/text.hpp"

namespace platform {

std::string clean_download_name(std::string_view suggested) {
  // Only the last path element counts.
  size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
  std::string out;
  for (char ch : suggested) {
    // As a signed char, bytes of UTF-8 characters would be negative and be dropped as control
    // characters.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) continue;
    if (ch == ':' || ch == '*' || ch == '?' || ch == '"' || ch == '<' || ch == '>' || ch == '|') {
      out += '_';
      continue;
    }
    out += ch;
  }
  size_t start = out.find_first_not_of(". ");
  out = start == std::string::npos ? "" : out.substr(start);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) return "download";
  constexpr size_t kMax = 200;
  if (out.size() > kMax) {
    size_t dot = out.rfind('.');
    // An extension counts only up to 16 bytes with its dot. A 300-byte name ending in ".html"
    // keeps those 5 bytes and at most 195 of the stem.
    std::string ext = (dot != std::string::npos && out.size() - dot <= 16) ? out.substr(dot) : "";
    std::string stem = out.substr(0, out.size() - ext.size());
    stem = stem.substr(0, base::utf8_cut(stem, kMax - ext.size()));
    out = stem + ext;
  }
  return out;
}

std::optional<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir, const std::string& name) {
  size_t dot = name.rfind('.');
  // A leading dot starts no extension, and only the last dot splits: "a.tar.gz" becomes "a.tar
  // (1).gz".
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  for (int i = 0; i < 10000; ++i) {
    std::string candidate = i == 0 ? name : stem + " (" + std::to_string(i) + ")" + ext;
    auto path = dir / candidate;
    // Created empty to hold the name; the download writes it later.
    if (base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)); fd) {
      return path;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

bool download_allowed(std::string_view url, std::string_view page_uri, std::string_view page_origin) {
  auto of_origin = [&](std::string_view u) {
    // Requiring the slash keeps a longer host or port that merely begins with the origin's text
    // from matching.
    return u.size() > page_origin.size() && u.starts_with(page_origin) && u[page_origin.size()] == '/';
  };
  if (page_origin.empty() || !of_origin(page_uri)) return false;
  if (url.starts_with("data:")) return true;
  return url.starts_with("blob:") && of_origin(url.substr(5));
}

}  // namespace platform
