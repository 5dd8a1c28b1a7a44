/*
 * Turns loosely typed JSON members and version text into plain values, with 0 or an empty string
 * in place of an exception.
 */
#include "ota/reading.hpp"

#include <limits>

namespace ota {

std::int64_t s_i64(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  // Unsigned values also pass is_number_integer(), so they are range-checked first; anything above
  // the signed maximum gives 0.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::string s_str(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

std::array<std::uint64_t, 3> ver(std::string_view text) {
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    std::uint64_t n = 0;
    bool ok = false;
    for (char c : part) {
      // Digits before the first other character still count, so "3-beta" gives 3 and "beta" gives
      // 0.
      if (c < '0' || c > '9') break;
      auto d = static_cast<std::uint64_t>(c - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        ok = false;
        n = 0;
        break;
      }
      n = n * 10 + d;
      ok = true;
    }
    out[i] = ok ? n : 0;
    if (dot == std::string_view::npos) break;
    // Drops the part just read with its dot, so the next find() starts at the following part.
    text.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace ota
