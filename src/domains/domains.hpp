#pragma once
// Host rules of the native side, derived from two build constants: the
// exchange's domain label and the list of allowed top-level domains.
// Everything here is pure and callable from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace domains {

// The parts of an absolute URL that the host rules look at.
struct ParsedUrl {
  std::string scheme;  // lower case
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> port;  // as written; none when the URL has no port
  std::string host;                 // as parsed, not yet lowercased
  std::string path;                 // as sent (dot segments resolved)
  std::string text;                 // the whole URL as libcurl sends it
};

// Parses an absolute URL once; nothing when it is not one (a NUL inside
// counts as not one: libcurl would read only up to it).
std::optional<ParsedUrl> parse_url(std::string_view url);

// The allow-list test that every native request, followed redirect and update
// download must pass.
bool url_allowed(const ParsedUrl& url);
// Same, on text; an unparsable URL is not allowed.
bool url_allowed(std::string_view url);

// "veltra." + tld.
std::string base_domain_of_tld(std::string_view tld);

// Host names of the exchange's Pro web host, one per allowed top-level domain.
std::vector<std::string> pro_hosts();

}  // namespace domains

// Cookie-jar key of a host: its last two labels, lowercased; a host without a
// dot is its own key.
std::string base_domain(std::string_view host);

enum class RedirectDecision { follow, stop };

// The request client's redirect rule: at most five redirects in a row, each to
// an allowed host. `visited` holds the URLs of this request so far, its own URL
// first. On stop, the redirect answer itself is the answer.
RedirectDecision redirect_policy(std::string_view target, const std::vector<std::string>& visited);
