/*
 * Decides which URLs are acceptable: parse_url splits the text through libcurl, url_allowed checks
 * the pieces against base domains built from the settings, and redirect_policy applies the same
 * check to a redirect target. base_domain stands apart: it only cuts a host down to its last two
 * labels and checks nothing.
 */
#include "domains/domains.hpp"

#include "base/text.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"

namespace {

using base::ascii_lower;

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 40) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Host is the base domain itself, or labels of the allowed form in front of
// "." + base.
bool host_under(std::string_view host, std::string_view base) {
  if (host == base) return true;
  // Keeps the subtraction below from wrapping and refuses a bare dot in front of the base.
  if (host.size() <= base.size() + 1) return false;
  std::string_view suffix = host.substr(host.size() - base.size() - 1);
  // The dot must match too: under base "a.b", host "x.a.b" passes while "xxa.b" fails.
  if (suffix[0] != '.' || suffix.substr(1) != base) return false;
  std::string_view front = host.substr(0, host.size() - base.size() - 1);
  size_t start = 0;
  while (true) {
    size_t dot = front.find('.', start);
    // Empty labels reach valid_label as well, so "x..a.b" is refused.
    std::string_view label = front.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!valid_label(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

namespace domains {

std::optional<ParsedUrl> parse_url(std::string_view url) {
  // The flag lets schemes libcurl does not support parse as well; url_allowed is what insists on
  // https.
  auto u = base::Url::parse(url, CURLU_NON_SUPPORT_SCHEME);
  if (!u) return std::nullopt;
  ParsedUrl p;
  p.scheme = ascii_lower(u->get(CURLUPART_SCHEME));
  p.user = u->get(CURLUPART_USER);
  // Password and port stay optional, so an absent part can be told from an empty one.
  p.password = u->part(CURLUPART_PASSWORD);
  p.port = u->part(CURLUPART_PORT);
  p.host = u->get(CURLUPART_HOST);
  p.path = u->get(CURLUPART_PATH);
  p.text = u->get(CURLUPART_URL);
  return p;
}

std::string base_domain_of_tld(std::string_view tld) {
  std::string s(settings::domain_label);
  s += '.';
  s += tld;
  return s;
}

bool url_allowed(const ParsedUrl& url) {
  if (url.scheme != "https") return false;
  if (!url.user.empty() || url.password.has_value()) return false;
  // A URL without a port passes, as https then means 443.
  if (url.port && *url.port != "443") return false;
  if (url.host.empty()) return false;
  std::string host = ascii_lower(url.host);
  for (std::string_view tld : settings::tlds) {
    if (host_under(host, base_domain_of_tld(tld))) return true;
  }
  return false;
}

bool url_allowed(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && url_allowed(*parsed);
}

std::vector<std::string> pro_hosts() {
  std::vector<std::string> hosts;
  for (std::string_view tld : settings::tlds) hosts.push_back("pro." + base_domain_of_tld(tld));
  return hosts;
}

}  // namespace domains

std::string base_domain(std::string_view host) {
  size_t last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos) return ascii_lower(host);
  // The test for 0 keeps last_dot - 1 from wrapping. For "a.b.c" last_dot is 3 and prev_dot 1, so
  // the result is "b.c".
  size_t prev_dot = last_dot == 0 ? std::string_view::npos : host.rfind('.', last_dot - 1);
  size_t start = prev_dot == std::string_view::npos ? 0 : prev_dot + 1;
  return ascii_lower(host.substr(start));
}

RedirectDecision redirect_policy(std::string_view target, const std::vector<std::string>& visited) {
  // Five visited entries still allow another hop; six stop it whatever the target.
  if (visited.size() <= 5 && domains::url_allowed(target)) return RedirectDecision::follow;
  return RedirectDecision::stop;
}
