#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "domains/domains.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location resolved against the URL it came from; nothing when it does not
// resolve.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  auto u = base::Url::parse(base);
  if (!u || location.find('\0') != std::string::npos) return std::nullopt;
  if (!u->set(CURLUPART_URL, location, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  return u->part(CURLUPART_URL);
}

// The system trust store, read once per client. Left to libcurl, OpenSSL 3
// parses the whole CA bundle again for every new connection (about 40 ms of
// CPU on the transfer thread), so a burst on fresh connections queued behind
// it one connection at a time.
X509_STORE* load_trust_store() {
  CURL* probe = curl_easy_init();
  if (!probe) return nullptr;
  char* file = nullptr;
  char* dir = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir);
  X509_STORE* store = X509_STORE_new();
  bool loaded = false;
  if (store && file && *file) loaded = X509_STORE_load_file(store, file) == 1;
  if (store && dir && *dir && X509_STORE_load_path(store, dir) == 1) loaded = true;
  curl_easy_cleanup(probe);
  if (!loaded && store) {
    X509_STORE_free(store);
    store = nullptr;
  }
  return store;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
  auto* s = static_cast<X509_STORE*>(store);
  if (X509_STORE_up_ref(s) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), s);  // takes the reference
  return CURLE_OK;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::uint64_t id = 0;
  HttpRequest req;
  HttpHandlers h;
  const HttpClientConfig* config = nullptr;
  CURL* easy = nullptr;
  // The header lines as libcurl reads them: nodes over one text of
  // NUL-ended lines, both owned here (two allocations, not two a line).
  std::string header_text;
  std::vector<curl_slist> header_nodes;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::vector<std::string> visited;  // from the first redirect on; req.url is the first
  Clock::time_point deadline;
  std::string url;     // of the current hop
  std::string method;  // of the current hop
  std::optional<std::string> body;
  // The current hop's answer.
  int status = 0;
  HeaderList headers;
  bool head_done = false;
  std::optional<std::string> redirect_to;
  long connect_limit_ms = 0;
  long remaining_ms = 0;
  // The request as a whole.
  bool head_sent = false;
  bool retried = false;
  std::size_t body_bytes = 0;
  HttpError stop = HttpError::none;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
  }
};

// A caller's handler answers whether the transfer goes on; one that throws
// stops it, since the exception must not cross libcurl.
template <typename Handler, typename Arg>
bool handler_goes_on(const Handler& handler, Arg&& arg) {
  try {
    return handler(std::forward<Arg>(arg));
  } catch (...) {
    return false;
  }
}

size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  if (t->head_sent || t->head_done) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->status = 0;
    t->headers.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      std::string_view digits = line.substr(sp + 1, 3);
      for (char c : digits) {
        if (c < '0' || c > '9') {
          code = 0;
          break;
        }
        code = code * 10 + (c - '0');
      }
      t->status = digits.size() == 3 ? code : 0;
    }
    return len;
  }
  if (line.empty()) {
    if (t->status >= 100 && t->status < 200) return len;  // interim answer; the real one follows
    t->head_done = true;
    if (t->config->follow_redirects && is_redirect(t->status)) {
      if (t->visited.empty()) t->visited.push_back(t->req.url);
      for (const auto& [name, value] : t->headers) {
        if (name != "location") continue;
        auto target = resolve(t->url, value);
        if (target && redirect_policy(*target, t->visited) == RedirectDecision::follow) t->redirect_to = target;
        break;
      }
      if (t->redirect_to) return len;
    }
    t->head_sent = true;
    if (t->h.on_head) {
      // The head's lines are not read again once handed over.
      HttpHead head{t->status, t->url, std::move(t->headers)};
      if (!handler_goes_on(t->h.on_head, head)) {
        t->stop = HttpError::stopped;
        return 0;
      }
    }
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') return len;  // obsolete line folding: not taken
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  if (t->headers.capacity() == 0) t->headers.reserve(16);  // not grown five times over for a usual head
  t->headers.emplace_back(base::ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return len;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  if (t->redirect_to || !t->head_sent) return len;  // a redirect answer's body is not the answer
  t->body_bytes += len;
  if (t->req.max_body && t->body_bytes > t->req.max_body) {
    t->stop = HttpError::too_large;
    return 0;
  }
  if (t->h.on_data) {
    if (!handler_goes_on(t->h.on_data, std::string_view(data, len))) {
      t->stop = HttpError::stopped;
      return 0;
    }
  }
  return len;
}

// libcurl 7.88 resets every HTTP/2 stream it has finished, and servers
// guarding against rapid resets (nghttp2's default: a burst of 1,000) end the
// connection in the middle of a run of requests. A request of a safe method
// that met that before any answer came is sent once more, on a new connection.
bool retry_on_new_connection(const Transfer& t, CURLcode rc) {
  if (t.retried || t.head_sent || Clock::now() >= t.deadline) return false;
  if (rc != CURLE_HTTP2 && rc != CURLE_HTTP2_STREAM) return false;
  return t.method == "GET" || t.method == "HEAD" || t.method == "OPTIONS";
}

}  // namespace

struct HttpClient::Core {
  HttpClientConfig config;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::mutex mu;
  std::deque<std::unique_ptr<Transfer>> adds;
  // What the loop took from `adds` this round: kept, since a deque made
  // afresh allocates twice even when nothing comes (transfer thread only).
  std::deque<std::unique_ptr<Transfer>> taken;
  std::vector<std::uint64_t> cancels;
  bool stopping = false;
  std::atomic<std::uint64_t> next_id{1};
  std::map<std::uint64_t, std::unique_ptr<Transfer>> running;  // transfer thread only
  std::vector<CURL*> spare;  // finished easy handles, reused (transfer thread only)
  X509_STORE* trust = nullptr;  // null: libcurl loads the system store itself
  std::thread thread;
  std::thread::id thread_id;
  bool added_here = false;  // a handler started a request: no wait before the next round (transfer thread only)

  ~Core() {
    if (trust) X509_STORE_free(trust);
    for (CURL* e : spare) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  void wake() { curl_multi_wakeup(multi); }

  void finish(std::unique_ptr<Transfer> t, HttpError error) {
    if (t->easy) {
      curl_multi_remove_handle(multi, t->easy);
      if (spare.size() < 64) {
        spare.push_back(t->easy);
        t->easy = nullptr;
      }
    }
    HttpOutcome out{error, t->head_sent, t->errbuf};
    auto done = std::move(t->h.on_done);
    t.reset();
    if (done) {
      try {
        done(out);
      } catch (...) {
      }
    }
  }

  // Sets the easy handle up for the current hop; false when that fails.
  bool configure(Transfer& t) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now()).count();
    if (remaining < 1) remaining = 1;
    t.remaining_ms = static_cast<long>(remaining);
    t.connect_limit_ms = static_cast<long>(std::min<long long>(config.connect_timeout.count(), remaining));
    t.status = 0;
    t.headers.clear();
    t.head_done = false;
    t.redirect_to.reset();
    t.errbuf[0] = 0;
    // Reset before every hop, even between like requests: besides the options
    // it zeroes libcurl's count of silent retries on dead reused connections;
    // left to add up over a handle's life, a retry that is due gets refused.
    if (!t.easy && !spare.empty()) {
      t.easy = spare.back();
      spare.pop_back();
      curl_easy_reset(t.easy);
    } else if (!t.easy) {
      t.easy = curl_easy_init();
      if (!t.easy) return false;
    } else {
      curl_easy_reset(t.easy);
    }
    CURL* e = t.easy;
    bool ok = true;
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_URL, t.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_SHARE, share));
    set(curl_easy_setopt(e, CURLOPT_USERAGENT, config.user_agent.c_str()));
    set(curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, br"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, t.connect_limit_ms));
    set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, t.remaining_ms));
    if (auto idle = std::chrono::duration_cast<std::chrono::seconds>(t.req.idle_timeout).count(); idle > 0) {
      set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L));
      set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle)));
    }
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(e, CURLOPT_PRIVATE, &t));
    if (trust) {
      set(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
      set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
      set(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, use_trust_store));
      set(curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trust));
    }
    if (config.keep_idle) {
      // Requests started together share one HTTP/2 connection where the
      // server offers it, instead of each opening its own.
      set(curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L));
      set(curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 60L));
    } else {
      set(curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L));
      set(curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L));
    }
    std::string& text = t.header_text;
    text.clear();
    std::size_t size = 32;
    for (const auto& [name, value] : t.req.headers) size += name.size() + value.size() + 3;
    text.reserve(size);
    thread_local std::vector<std::size_t> starts;  // of the lines, until the text is whole
    starts.clear();
    std::size_t start = 0;
    auto append = [&text, &start](std::string_view rest) {
      text += rest;
      text += '\0';
      starts.push_back(start);
      start = text.size();
    };
    for (const auto& [name, value] : t.req.headers) {
      // libcurl sends "Name;" as a header with an empty value.
      text += name;
      if (value.empty()) {
        text += ';';
      } else {
        text += ": ";
        text += value;
      }
      append("");
    }
    append("Expect:");  // no 100-continue round trip for large bodies
    bool sends_body = t.method != "HEAD" && (t.body || t.method == "POST" || t.method == "PUT" || t.method == "PATCH");
    bool typed = std::any_of(t.req.headers.begin(), t.req.headers.end(),
                             [](const auto& h) { return base::ascii_iequals(h.first, "content-type"); });
    // libcurl would label a body as a form; it goes out as the caller typed it, or untyped.
    if (sends_body && !typed) append("Content-Type:");
    // The text is whole now, so the nodes may point into it. A NUL inside a
    // line ends it there, as with curl_slist_append.
    auto& nodes = t.header_nodes;
    nodes.assign(starts.size(), curl_slist{nullptr, nullptr});
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].data = text.data() + starts[i];
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, nodes.data()));
    if (t.method == "HEAD") {
      set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
    } else if (sends_body) {
      if (!t.body) t.body.emplace();
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size())));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body->data()));
      set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str()));
    } else if (t.method == "GET") {
      set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else {
      set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str()));
    }
    return ok;
  }

  void add(std::unique_ptr<Transfer> t) {
    if (!configure(*t) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      finish(std::move(t), HttpError::network);
      return;
    }
    auto id = t->id;
    running.emplace(id, std::move(t));
  }

  void next_hop(std::unique_ptr<Transfer> t) {
    curl_multi_remove_handle(multi, t->easy);
    if (Clock::now() >= t->deadline) {
      finish(std::move(t), HttpError::timeout);
      return;
    }
    std::string target = *t->redirect_to;
    t->visited.push_back(target);
    t->url = target;
    // As browsers do: 303 turns everything but HEAD into GET, 301 and 302 turn
    // POST into GET; the body and its headers go with the old method.
    bool to_get = (t->status == 303 && t->method != "HEAD") ||
                  ((t->status == 301 || t->status == 302) && t->method == "POST");
    if (to_get) {
      t->method = "GET";
      t->body.reset();
      auto& hs = t->req.headers;
      hs.erase(std::remove_if(hs.begin(), hs.end(),
                              [](const auto& h) {
                                std::string n = base::ascii_lower(h.first);
                                return n == "content-type" || n == "content-encoding" || n == "content-language" ||
                                       n == "content-location";
                              }),
               hs.end());
    }
    add(std::move(t));
  }

  void completed(CURL* easy, CURLcode rc) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    if (!raw) return;
    auto it = running.find(raw->id);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    running.erase(it);
    if (rc == CURLE_OK) {
      if (t->redirect_to) {
        next_hop(std::move(t));
      } else {
        HttpError error = t->head_sent ? HttpError::none : HttpError::network;
        finish(std::move(t), error);
      }
      return;
    }
    if (t->stop != HttpError::none) {
      HttpError stop = t->stop;
      finish(std::move(t), stop);
      return;
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // The connect limit ran out before the total one: that is a failed
      // connection, not the request's time-out.
      curl_off_t connected = 0;
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &connected);
      bool connect_limit = connected == 0 && t->connect_limit_ms < t->remaining_ms && Clock::now() < t->deadline;
      finish(std::move(t), connect_limit ? HttpError::network : HttpError::timeout);
      return;
    }
    if (retry_on_new_connection(*t, rc)) {
      t->retried = true;
      curl_multi_remove_handle(multi, t->easy);
      add(std::move(t));
      return;
    }
    finish(std::move(t), HttpError::network);
  }

  void fail_running() {
    while (!running.empty()) {
      auto t = std::move(running.begin()->second);
      running.erase(running.begin());
      finish(std::move(t), HttpError::network);
    }
  }

  void loop() {
    while (true) {
      std::vector<std::uint64_t> new_cancels;
      bool stop = false;
      {
        std::lock_guard lock(mu);
        taken.swap(adds);
        new_cancels.swap(cancels);
        stop = stopping;
      }
      for (auto& t : taken) add(std::move(t));
      taken.clear();
      for (auto id : new_cancels) {
        auto it = running.find(id);
        if (it == running.end()) continue;
        auto t = std::move(it->second);
        running.erase(it);
        finish(std::move(t), HttpError::cancelled);
      }
      if (stop) {
        while (!running.empty()) {
          auto t = std::move(running.begin()->second);
          running.erase(running.begin());
          finish(std::move(t), HttpError::cancelled);
        }
        std::deque<std::unique_ptr<Transfer>> late;
        {
          std::lock_guard lock(mu);
          late.swap(adds);
        }
        for (auto& t : late) finish(std::move(t), HttpError::cancelled);
        return;
      }
      int still = 0;
      if (curl_multi_perform(multi, &still) != CURLM_OK) {
        // The multi handle cannot drive its transfers any more: they fail
        // now rather than wait for a progress that never comes.
        fail_running();
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) completed(msg->easy_handle, msg->data.result);
      }
      if (!added_here && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        // Without a working wait the loop would spin at full speed.
        fail_running();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      added_here = false;
    }
  }
};

struct HttpHandle::Shared {
  std::weak_ptr<HttpClient::Core> core;
  std::uint64_t id = 0;
};

void HttpHandle::cancel() const {
  if (!s_) return;
  auto core = s_->core.lock();
  if (!core) return;
  {
    std::lock_guard lock(core->mu);
    core->cancels.push_back(s_->id);
  }
  core->wake();
}

base::Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientConfig config) {
  global_init();
  auto core = std::make_shared<Core>();
  core->config = std::move(config);
  core->multi = curl_multi_init();
  if (!core->multi) return base::error("cannot create the transfer handle");
  core->share = curl_share_init();
  if (!core->share) return base::error("cannot create the shared cache");
  curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  core->trust = load_trust_store();
  curl_multi_setopt(core->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  if (core->config.keep_idle) {
    // libcurl would keep only four idle connections per request in flight, so
    // a run of single requests closed what a burst had opened. Beyond the
    // per-host limit requests wait for a free connection rather than opening
    // hundreds at once (HTTP/1.1 servers).
    curl_multi_setopt(core->multi, CURLMOPT_MAXCONNECTS, 256L);
    curl_multi_setopt(core->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 64L);
  } else {
    curl_multi_setopt(core->multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  try {
    core->thread = std::thread([c = core.get()] { c->loop(); });
    core->thread_id = core->thread.get_id();
  } catch (const std::exception& e) {
    return base::error(std::string("cannot start the transfer thread: ") + e.what());
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(core)));
}

HttpClient::HttpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
  }
  core_->wake();
  core_->thread.join();
}

const HttpClientConfig& HttpClient::config() const { return core_->config; }

HttpHandle HttpClient::start(HttpRequest request, HttpHandlers handlers) {
  auto t = std::make_unique<Transfer>();
  t->id = core_->next_id++;
  t->config = &core_->config;
  auto total = request.total_timeout.count() > 0 ? request.total_timeout : core_->config.default_total_timeout;
  t->deadline = Clock::now() + total;
  t->url = request.url;
  t->method = request.method;
  t->body = std::move(request.body);  // each hop sends t->body; the request keeps none
  t->req = std::move(request);
  t->req.body.reset();
  t->h = std::move(handlers);
  HttpHandle handle;
  handle.s_ = std::make_shared<HttpHandle::Shared>();
  handle.s_->core = core_;
  handle.s_->id = t->id;
  bool late = false;
  {
    std::lock_guard lock(core_->mu);
    late = core_->stopping;
    if (!late) core_->adds.push_back(std::move(t));
  }
  if (late) {
    core_->finish(std::move(t), HttpError::cancelled);
  } else if (std::this_thread::get_id() == core_->thread_id) {
    core_->added_here = true;  // started from a handler: the loop takes it next, no wake-up needed
  } else {
    core_->wake();
  }
  return handle;
}

}  // namespace net
