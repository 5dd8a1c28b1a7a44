#pragma once
// An HTTPS client over libcurl's multi interface: one transfer thread per
// client, so any number of requests run at once and none blocks a caller.
// HTTPS only, the system trust store, no cookie store, gzip and Brotli answers
// decoded, redirects applied by hand through `redirect_policy` (or none).
//
// Usage (the streaming form; `Net::http()` is the request client):
//
//   net::HttpRequest req;
//   req.method = "GET";
//   req.url = "https://pro.veltra.ee/bundle.tar";
//   req.headers = {{"Accept", "application/octet-stream"}};
//   req.total_timeout = std::chrono::seconds(120);
//   net::HttpHandlers h;
//   h.on_head = [](const net::HttpHead& head) { return head.status == 200; };  // false stops
//   h.on_data = [&](std::string_view chunk) { file.write(chunk); return true; };  // false stops
//   h.on_done = [](const net::HttpOutcome& out) { if (out.ok()) ...; };
//   net::HttpHandle call = client.start(std::move(req), std::move(h));
//   ...
//   call.cancel();  // from any thread; on_done then reports `cancelled` within a millisecond
//
// The caller checks the first URL against domains::url_allowed (or its own
// narrower rule); every redirect target is checked here.
//
// Threads: `start` and `cancel` may be called from any thread. The handlers
// run on the client's transfer thread, in the order head, data..., done; they
// must be quick and must not wait on another transfer of the same client.
// on_done runs exactly once per started request, also when it was cancelled,
// stopped by a handler, or the client is destroyed while it runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpClientConfig {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // Applied to every request whose own total_timeout is zero.
  std::chrono::milliseconds default_total_timeout{60'000};
  bool follow_redirects = true;  // through redirect_policy; false: a 3xx is the answer
  bool keep_idle = true;         // idle connections reused for up to 60 s; false: a new one each time
};

struct HttpRequest {
  std::string method = "GET";  // sent as given
  std::string url;             // absolute https URL
  HeaderList headers;          // sent as given, in order; the caller filters them
  std::optional<std::string> body;
  std::chrono::milliseconds total_timeout{0};  // over connecting, redirects and the whole answer; 0 = client default
  std::size_t max_body = 0;                    // decoded bytes; 0 = no limit; beyond it: too_large
  // Ends the request with `timeout` when no byte arrives for this long once
  // connected; 0 = none. For long downloads whose total time cannot be known.
  std::chrono::milliseconds idle_timeout{0};
};

struct HttpHead {
  int status = 0;
  std::string final_url;  // after the redirects that were followed
  HeaderList headers;     // lowercase names, values as received (outer white space trimmed), in order
};

enum class HttpError {
  none,
  timeout,    // the total or connect time-out ran out
  network,    // resolution, connection, TLS, protocol
  cancelled,  // HttpHandle::cancel or the client went away
  stopped,    // on_head or on_data answered false
  too_large,  // the decoded body passed max_body
};

struct HttpOutcome {
  HttpError error = HttpError::none;
  bool got_head = false;  // on_head was called before the end
  std::string detail;     // libcurl's text, for logs only
  bool ok() const { return error == HttpError::none; }
};

struct HttpHandlers {
  std::function<bool(HttpHead&)> on_head;         // optional; may take the head's lines
  std::function<bool(std::string_view)> on_data;  // optional
  std::function<void(const HttpOutcome&)> on_done;
};

class HttpClient;

// The one handle of a running request. Copyable; cancel() after the end does
// nothing. Safe to keep after the client is gone.
class HttpHandle {
 public:
  HttpHandle() = default;
  void cancel() const;

 private:
  friend class HttpClient;
  struct Shared;
  std::shared_ptr<Shared> s_;
};

class HttpClient {
 public:
  // Builds the client and its transfer thread; an error text on failure.
  static base::Result<std::unique_ptr<HttpClient>> create(HttpClientConfig config);
  ~HttpClient();  // cancels every running request (on_done: cancelled) and joins the thread
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpHandle start(HttpRequest request, HttpHandlers handlers);

  const HttpClientConfig& config() const;

  struct Core;

 private:
  explicit HttpClient(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace net
