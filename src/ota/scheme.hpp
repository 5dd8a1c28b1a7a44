#pragma once
// Answers every request of the `vlt` URL scheme: the shell's own pages,
// "vlt://localhost/<path>". Serves the bundle directory chosen for this run or,
// when none is chosen, the embedded web bundle; generates "/__desk.js"; sets the
// content type, answers one byte range, and puts the content security policy
// on every HTML page.
//
// Pure: no GTK, no I/O except reading the served file. Callable from any
// thread, several calls at once. The request method and body are not looked
// at. Usage from the scheme callback of the web view layer:
//
//   SchemeContext ctx{assets::embedded(),
//                     [&ota] { return ota.serving.get(); },
//                     [&net] { return net.has_session(); },
//                     [&net] { return net.tld_copy(); }};
//   SchemeResponse r = serve_scheme_request(ctx, label, {method, uri, headers});
//   // status + reason, then r.headers in order (the first is Content-Type),
//   // then r.body, answered exactly once.

#include "ota/assets.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string_view method;  // ignored
  // The full URI ("vlt://localhost/index.html?x=1") or just its path and query.
  std::string_view uri;
  const HeaderList& headers;  // names compare without case
};

struct SchemeResponse {
  int status = 200;
  std::string reason;  // "OK", "Partial Content", ...
  HeaderList headers;  // in sending order
  std::string body;    // bytes

  // The value of the first header with this name (case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// What a request reads besides itself. Each function is called at most once
// per request and must only copy its value under its own lock.
struct SchemeContext {
  const assets::Table& assets;
  // The bundle directory served in this run; none = the embedded bundle.
  std::function<std::optional<std::filesystem::path>()> serving;
  // Read only for "/__desk.js".
  std::function<bool()> has_session;
  std::function<std::string()> tld;
};

SchemeResponse serve_scheme_request(const SchemeContext& ctx, std::string_view window,
                                    const SchemeRequest& request);

namespace scheme {

// The "/__desk.js" text: "window.__VLT_DESK__=" + compact JSON + ";".
std::string desk_script(std::string_view window, bool has_session, std::string_view tld);

// Content type by the extension of a decoded path.
std::string_view content_type(std::string_view path);

// The policy sent on every HTML response.
std::string content_security_policy();

// The request path after percent-decoding and the path rules; nothing = 400.
// "" and "/" become "/index.html".
std::optional<std::string> request_path(std::string_view uri);

}  // namespace scheme
