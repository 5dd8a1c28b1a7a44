#pragma once
// Byte-wise text helpers: ASCII case, optional whitespace, UTF-8 validity and
// lowercase hex. Locale-free and callable from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Equal when compared without ASCII case.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Without surrounding spaces and tabs.
inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool utf8_valid(std::string_view s);

// Length of the longest prefix of `s` of at most `max` bytes that ends on a
// UTF-8 character boundary.
std::size_t utf8_cut(std::string_view s, std::size_t max);

// Two lowercase hex digits per byte.
std::string hex_encode(const void* data, std::size_t size);
inline std::string hex_encode(std::string_view bytes) { return hex_encode(bytes.data(), bytes.size()); }

}  // namespace base
