/*
 * Parses version texts strictly and orders them by semantic version precedence. parse_semver cuts
 * off build metadata and the pre-release part, then requires three core numbers. compare relies on
 * the forms it has accepted, above all on numbers without leading zeros. is_newer joins the two
 * and answers false for text that does not parse.
 */
#include "update/version.hpp"

#include <charconv>

namespace update {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric core part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> core_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for 64 bits is refused here rather than wrapped.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_ok(std::string_view s, bool pre) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  // Numeric pre-release identifiers carry no leading zero.
  return !(pre && all_digits(s) && s.size() > 1 && s[0] == '0');
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks can reject the
// gap.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // The plus sign is cut before the dash is sought, because metadata may contain dashes:
  // "1.2.3+a-b" has no pre-release. Metadata is checked but not stored, so it never affects the
  // order.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!identifier_ok(id, false)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Tells "1.2.3-", whose empty pre-release is refused below, from a plain "1.2.3".
  bool has_pre = false;
  // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto a = core_number(core[0]), b = core_number(core[1]), c = core_number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  if (has_pre) {
    for (auto id : split(pre, '.')) {
      if (!identifier_ok(id, true)) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    // A release outranks its pre-releases.
    return a.pre.empty() <=> b.pre.empty();
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Compare as numbers without overflow: longer is larger (no leading zeros).
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters, so 1.0.0-1 comes before 1.0.0-rc.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal the longer list is greater: "rc" comes before "rc.1".
  return a.pre.size() <=> b.pre.size();
}

bool is_newer(std::string_view offered, std::string_view running) {
  auto o = parse_semver(offered);
  auto r = parse_semver(running);
  // Strictly greater, so the same version is not offered again; 1.0.0+b is not newer than 1.0.0+a.
  return o && r && compare(*o, *r) == std::strong_ordering::greater;
}

}  // namespace update
