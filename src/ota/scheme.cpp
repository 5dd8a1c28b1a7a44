/*
 * Turns one request of the web view into a complete response. serve_scheme_request() has
 * request_path() decode and check the path, then picks the source: the generated script, the
 * embedded table or the bundle directory. File bytes go through answer_file(), which cuts out a
 * range if one is asked for, and finish() builds each answer, so caching and policy headers are
 * decided in one place. The path checks must stay ahead of the file access, and no state is kept
 * between requests.
 */
#include "ota/scheme.hpp"

#include "build_settings.hpp"
#include "domains/domains.hpp"
#include "base/file.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kOwnOrigins = "'self' vlt: http://vlt.localhost https://vlt.localhost";

// Changes ASCII letters only and ignores the locale, which is what header names and file
// extensions need.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // n is the number of bytes after the lead byte, and cp collects the code point. For E2 82 AC
    // it goes from 0x2 to 0x82 to 0x20AC. C0 and C1 match no branch, since they could only start
    // overlong forms.
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07u;
    } else {
      return false;
    }
    // The last byte of the sequence sits at i + n, so a text cut off in the middle is refused
    // before the loop would read past its end.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to the
    // surrogate 0xD800 and F4 90 80 80 to 0x110000.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Unsigned decimal, digits only; nothing for empty, other characters or
// overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently to a small offset
    // that looks valid.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "";
  }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

SchemeResponse finish(int status, std::string_view type, std::string body,
                      std::optional<std::string> content_range = std::nullopt) {
  SchemeResponse r;
  r.status = status;
  r.reason = std::string(reason_of(status));
  // Only answers that carry page content count as HTML here; a 416 for an HTML file has an empty
  // body and goes out without the policy.
  const bool html = type == kHtml && (status == 200 || status == 206);
  const bool no_store =
      html || starts_with(type, "application/json") || starts_with(type, "text/javascript");
  r.headers.emplace_back("Content-Type", std::string(type));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Cache-Control", no_store ? "no-store" : "no-cache");
  if (html) r.headers.emplace_back("Content-Security-Policy", scheme::content_security_policy());
  if (content_range) r.headers.emplace_back("Content-Range", std::move(*content_range));
  r.body = std::move(body);
  return r;
}

// One byte range of the "range" header, or the whole file.
SchemeResponse answer_file(std::string body, std::string_view type, const HeaderList& headers) {
  const std::string* range = nullptr;
  for (const auto& [name, value] : headers)
    if (iequals(name, "range")) {
      range = &value;
      break;
    }
  auto printable = [](std::string_view v) {
    for (char c : v)
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
  };
  // A range in another unit or with unprintable bytes is ignored, and the whole file goes out with
  // 200.
  if (range == nullptr || range->size() < 6 || !printable(*range) || !starts_with(*range, "bytes="))
    return finish(200, type, std::move(body));
  const std::string_view spec = std::string_view(*range).substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return finish(200, type, std::move(body));
  const auto first = parse_u64(spec.substr(0, dash));
  const auto second = parse_u64(spec.substr(dash + 1));
  const std::uint64_t total = body.size();
  // The zero case keeps the subtraction from wrapping; an empty file then fails the test on total
  // below and gets 416.
  const std::uint64_t last = total == 0 ? 0 : total - 1;
  std::uint64_t start, end;
  // With 50 bytes, "bytes=10-99" gives 10 to 49, since an end past the file is cut to the last
  // byte. Without a first number the second is a length counted from the end: "bytes=-10" gives 40
  // to 49, and "bytes=-60" starts at 0.
  if (first) {
    start = *first;
    end = (second && *second <= last && total > 0) ? *second : last;
  } else {
    start = (second && *second <= total) ? total - *second : 0;
    end = last;
  }
  // Turns away a start at or past the end, a reversed range such as "bytes=5-2", and "bytes=-0",
  // whose start equals total.
  if (total > 0 && start < total && start <= end) {
    std::string part = body.substr(start, end - start + 1);
    return finish(206, type, std::move(part),
                  "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                      std::to_string(total));
  }
  return finish(416, type, {});
}

}  // namespace

std::optional<std::string> SchemeResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

namespace scheme {

std::string desk_script(std::string_view window, bool has_session, std::string_view tld) {
  nlohmann::json tlds = nlohmann::json::array();
  for (auto t : settings::tlds) tlds.push_back(std::string(t));
  // nlohmann objects keep their keys in byte order, the order the page sees.
  nlohmann::json d = {
      {"extraHosts", nlohmann::json::array()},
      {"hasSession", has_session},
      {"os", "linux"},
      {"testOrigin", nullptr},
      {"tld", std::string(tld)},
      {"tlds", tlds},
      {"version", std::string(settings::version)},
      {"window", std::string(window)},
  };
  // With the replace handler, invalid UTF-8, for instance in the window label, becomes U+FFFD; by
  // default dump() would throw.
  return "window.__VLT_DESK__=" + d.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ";";
}

std::string_view content_type(std::string_view path) {
  // The last dot of the whole path counts, so "/v1.2/app" looks up "2/app" and gets the
  // octet-stream default. Without a dot the whole path is looked up, and its leading slash keeps
  // "/js" from matching "js".
  const std::size_t dot = path.rfind('.');
  std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (char& c : ext) c = lower(c);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row rows[] = {
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"html", kHtml},
      {"htm", kHtml},
      {"css", "text/css; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"xml", "application/xml"},
      {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
  };
  for (const auto& r : rows)
    if (r.ext == ext) return r.type;
  return "application/octet-stream";
}

std::string content_security_policy() {
  const std::string s(kOwnOrigins);
  const std::string challenge(settings::challenge_origin);
  std::string connect = s + " ipc: http://ipc.localhost data: blob:";
  for (auto tld : settings::tlds) {
    const std::string base = domains::base_domain_of_tld(tld);
    connect += " https://" + base + " https://*." + base + " wss://*." + base;
  }
  // Resource kinds without an entry fall back to default-src; base-uri and form-action have no
  // such fallback and need their own lines.
  const std::pair<std::string_view, std::string> directives[] = {
      {"default-src", s},
      {"script-src", s + " 'unsafe-inline' " + challenge},
      {"style-src", s + " 'unsafe-inline'"},
      {"font-src", s + " data:"},
      {"img-src", s + " data: blob: https:"},
      {"media-src", s + " data: blob:"},
      {"connect-src", connect},
      {"frame-src", s + " blob: " + challenge + " " + std::string(settings::identity_verification_origin)},
      {"worker-src", s + " blob:"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += std::string(name) + " " + sources;
  }
  return out;
}

std::optional<std::string> request_path(std::string_view uri) {
  // Skip "scheme://authority" when the whole URI is given.
  if (auto sep = uri.find("://"); sep != std::string_view::npos && uri.find('/') > sep) {
    uri.remove_prefix(sep + 3);
    const std::size_t slash = uri.find_first_of("/?#");
    uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
  }
  // Query and fragment are cut off before decoding, so an encoded %3F or %23 stays part of the
  // path.
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string path;
  path.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // An escape needs two characters after the percent sign; a text ending in "%4" is refused, not
    // copied as it stands.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int hi = hex_value(uri[i + 1]), lo = hex_value(uri[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // From here on the decoded bytes are checked, so "%2e%2e" and "%5C" are caught like their plain
  // forms.
  if (!valid_utf8(path)) return std::nullopt;
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t next = path.find('/', pos);
    const std::size_t end = next == std::string::npos ? path.size() : next;
    // Whole segments are compared: "/a/../b" is refused, while "/a..b" passes.
    if (path.compare(pos, end - pos, "..") == 0) return std::nullopt;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return path;
}

}  // namespace scheme

SchemeResponse serve_scheme_request(const SchemeContext& ctx, std::string_view window,
                                    const SchemeRequest& request) {
  const auto path = scheme::request_path(request.uri);
  if (!path) return finish(400, "text/plain", {});
  // Answered before `serving` is consulted, so a file of this name in a bundle is not used.
  if (*path == "/__desk.js") {
    const bool session = ctx.has_session ? ctx.has_session() : false;
    const std::string tld = ctx.tld ? ctx.tld() : std::string(settings::tlds.front());
    return finish(200, "text/javascript; charset=utf-8", scheme::desk_script(window, session, tld));
  }
  const std::optional<fs::path> dir = ctx.serving ? ctx.serving() : std::nullopt;
  std::optional<std::string> body;
  // Splash pages come from the embedded table even while a bundle directory is served.
  if (!dir || starts_with(*path, "/splash/")) {
    body = ctx.assets.resolve(*path);
  } else {
    // Leading slashes must go, because joining an absolute path to `dir` would discard `dir`:
    // "//etc/x" becomes "etc/x" inside the bundle. A path of slashes alone is handled apart, as
    // substr(npos) would throw.
    const std::size_t skip = path->find_first_not_of('/');
    body = base::read_regular_file(*dir / (skip == std::string::npos ? std::string() : path->substr(skip)));
  }
  if (!body) return finish(404, "text/plain; charset=utf-8", "not found");
  return answer_file(std::move(*body), scheme::content_type(*path), request.headers);
}
