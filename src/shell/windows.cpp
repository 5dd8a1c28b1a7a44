/*
 * Opens the shell's windows and decides which addresses load in them, go to the system's handler
 * or are refused. The main and chart windows both pass through open_window, which brings an
 * existing label forward or builds a new window from window_options. navigation_decision sorts an
 * address and allow_navigation carries out the outcome, while open_external serves links
 * explicitly sent outside, after check_external_url has normalised them. Nothing is stored here;
 * the chart counter lives in Desk.
 */
#include "shell/windows.hpp"

#include "base/text.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "domains/domains.hpp"
#include "lib/injected.hpp"

namespace shell {

const std::string_view EXTERNAL_LINK_SCRIPT = injected::external_link_script;

namespace {

using base::ascii_lower;

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an absolute URL in lower case, or nothing.
std::optional<std::string> scheme_of(std::string_view url) {
  size_t colon = url.find(':');
  // A colon at position 0 would mean an empty scheme. The loop below also rejects a colon behind a
  // character no scheme may hold, so "/a:b" has none.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!scheme_char(url[i], i == 0)) return std::nullopt;
  }
  return ascii_lower(url.substr(0, colon));
}

// Host of an http(s) URL, lower case; nothing when the URL does not parse.
std::optional<std::string> http_host(std::string_view url) {
  auto parsed = domains::parse_url(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  return ascii_lower(parsed->host);
}

// An origin that does not parse gives "", which matches no address, because http_host does not
// return an empty host.
std::string origin_host(std::string_view origin) { return http_host(origin).value_or(""); }

bool has_blank_or_control(std::string_view s) {
  // Read as unsigned, since bytes of multi-byte characters can be negative as plain char and would
  // then pass for control characters.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

// No hyphen is required: "chart" itself and "charts" count as well.
bool is_chart_label(std::string_view label) { return label.size() > 4 && label.substr(0, 5) == "chart"; }

platform::WindowOptions window_options(std::string_view label, std::string_view query, std::string_view title) {
  platform::WindowOptions o;
  o.label = std::string(label);
  // The query is appended as it stands and must bring its own "?".
  o.url = std::string(kPageUrl) + std::string(query);
  o.title = std::string(title);
  if (is_chart_label(label)) {
    o.width = 1100, o.height = 720, o.min_width = 480, o.min_height = 320;
  } else {
    o.width = 1440, o.height = 900, o.min_width = 1024, o.min_height = 640;
  }
  return o;
}

// Other characters are dropped, not replaced: "BTC-USDT" becomes "btcusdt". The result needs no
// escaping in a URL and may be empty, which callers must handle.
std::string clean_market(std::string_view text) {
  std::string out;
  for (char c : text) {
    char l = base::ascii_lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      out += l;
      // The limit counts kept characters, so a long run of dropped ones does not use it up.
      if (out.size() == 40) break;
    }
  }
  return out;
}

Navigation navigation_decision(std::string_view url) {
  auto scheme = scheme_of(url);
  if (!scheme) return Navigation::block;
  // These load on the scheme alone; the host is not looked at.
  if (*scheme == "vlt" || *scheme == "ipc" || *scheme == "blob" || *scheme == "data" || *scheme == "about") {
    return Navigation::load;
  }
  if (*scheme != "http" && *scheme != "https") return Navigation::block;
  auto host = http_host(url);
  if (!host) return Navigation::block;
  // Must come before the refusal of plain HTTP, so that these two hosts load over http as well as
  // https.
  if (*host == "vlt.localhost" || *host == "ipc.localhost") return Navigation::load;
  if (*scheme == "http") return Navigation::block;
  if (*host == origin_host(settings::identity_verification_origin) || *host == origin_host(settings::challenge_origin)) {
    return Navigation::load;
  }
  return Navigation::open_external;
}

bool allow_navigation(std::string_view url, platform::UrlOpener& opener) {
  switch (navigation_decision(url)) {
    case Navigation::load:
      return true;
    case Navigation::open_external:
      (void)opener.open(std::string(url));
      return false;
    case Navigation::block:
      return false;
  }
  return false;
}

std::optional<std::string> open_window(platform::Windows& windows, const std::string& label, std::string_view query,
                                       std::string_view title) {
  // For an existing window the query and title are not used, and the answer is the same nullopt as
  // after a successful build.
  if (windows.exists(label)) {
    windows.raise(label);
    return std::nullopt;
  }
  return windows.build(window_options(label, query, title));
}

void show_main(platform::Windows& windows) { (void)open_window(windows, std::string(kMainLabel), "", kMainTitle); }

base::Result<std::string> open_chart_window(platform::Windows& windows, Desk& desk, std::string_view market) {
  // Counts the windows open now, not those opened so far, so closing one makes room for another.
  unsigned open = 0;
  for (const auto& label : windows.labels()) {
    if (is_chart_label(label)) ++open;
  }
  if (open >= kMaxChartWindows) return base::error("too many chart windows");
  // fetch_add returns the old value, so a counter at 0 gives "chart-1". The number is used up even
  // if the build fails, leaving a gap rather than a repeated label.
  std::uint32_t n = desk.chart_counter.fetch_add(1) + 1;
  std::string label = "chart-" + std::to_string(n);
  std::string m = clean_market(market);
  std::string title;
  if (m.empty()) {
    title = "Veltra Pro Chart";
  } else {
    title += base::ascii_upper(m);
    title += " \u00b7 Veltra Pro";
  }
  // m holds only a to z and 0 to 9, so it can join the query without percent-encoding.
  if (auto error = open_window(windows, label, "?device=desk&deskwin=chart&m=" + m, title)) {
    return base::error(*error);
  }
  return label;
}

base::Result<std::string> check_external_url(std::string_view text) {
  // Blanks and control characters never reach the system's handler.
  auto scheme = scheme_of(text);
  if (!scheme || has_blank_or_control(text)) return base::error("bad url");
  if (*scheme == "mailto") {
    std::string_view rest = text.substr(text.find(':') + 1);
    if (rest.empty()) return base::error("bad url");
    return "mailto:" + std::string(rest);
  }
  if (*scheme != "https") return base::error("scheme");
  auto u = base::Url::parse(text);
  if (!u) return base::error("bad url");
  std::string host = ascii_lower(u->get(CURLUPART_HOST));
  // The lowered host is written back before the whole URL is read, so the answer is the parser's
  // form of the address and not the input text.
  if (host.empty() || !u->set(CURLUPART_HOST, host)) return base::error("bad url");
  auto full = u->part(CURLUPART_URL);
  if (!full) return base::error("bad url");
  return *full;
}

std::optional<std::string> open_external(platform::UrlOpener& opener, std::string_view url) {
  auto checked = check_external_url(url);
  if (!checked) return checked.error();
  return opener.open(*checked);
}

}  // namespace shell
