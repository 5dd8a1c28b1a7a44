#pragma once
// Semantic versions ("1.2.3", "1.2.3-beta.1", "1.2.3+build"): the running
// application against an offered update. Build metadata does not count; a
// pre-release ranks below its release.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};

// Nothing unless the text is a whole semantic version (an optional leading
// "v" is allowed: release tags carry one).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order of two versions.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// True when both parse and `offered` is newer than `running`.
bool is_newer(std::string_view offered, std::string_view running);

}  // namespace update
