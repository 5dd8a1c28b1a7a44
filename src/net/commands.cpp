#include "net/commands.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>

#include "domains/domains.hpp"
#include "net/request.hpp"
#include "base/crypto.hpp"

namespace net {

namespace {

constexpr std::size_t max_answer_body = 67'108'864;
// Only identity answers below 256 KiB are searched for a token.
constexpr std::size_t max_token_body = 262'143;
// Request bodies up to this much base64 are decoded on the calling thread.
constexpr std::size_t max_inline_body_b64 = 65'536;

// One running vlt_http: whichever of the transfer and the abort signal ends
// first claims the answer; the other is dropped.
struct Call {
  Net* net = nullptr;
  std::string window;
  std::string id;
  std::uint64_t ticket = 0;
  CommandDone done;
  std::atomic<bool> claimed{false};
  std::mutex mu;
  HttpHandle handle;
  bool started = false;
  // Used on the transfer thread only.
  std::string url;
  std::string host;
  bool identity = false;
  bool credentials = false;
  Snapshot snap;
  AnswerHeaders answer;
  Meta meta;
  CommandBytes reply;  // the PackedReply, its body written in as it arrives
  std::size_t body_start = 0;

  bool claim() { return !claimed.exchange(true); }
  void answer_with(CommandResult r) {
    net->remove_abort(window, id, ticket);
    done(std::move(r));
  }
  void fail(const char* text) {
    if (claim()) answer_with(CommandError{text});
  }
};

const char* error_text(const HttpOutcome& out) {
  switch (out.error) {
    case HttpError::cancelled:
      return "aborted";
    case HttpError::timeout:
      // Once the head is in, a time-out while the body arrives is a failed read.
      return out.got_head ? "network" : "timeout";
    case HttpError::too_large:
      return "response too large";
    default:
      return "network";
  }
}

void on_transfer_done(const std::shared_ptr<Call>& call, const HttpOutcome& out) {
  if (!out.ok()) {
    call->fail(error_text(out));
    return;
  }
  if (!call->claim()) return;  // aborted first: nothing more is stored
  Net& net = *call->net;
  std::optional<std::string> token = call->answer.token;
  std::size_t body_len = call->reply.size() - call->body_start;
  if (call->identity && body_len >= 10 && body_len <= max_token_body) {
    std::string body(call->reply.begin() + static_cast<std::ptrdiff_t>(call->body_start), call->reply.end());
    bool too_deep = false;
    if (auto from_body = take_body_token(body, call->answer.json, &too_deep)) {
      token = std::move(from_body);
      call->reply = pack(call->meta, body);
    }
    // Unread, it could still carry a token to the page: an error, and
    // neither the token nor the session is stored.
    if (too_deep) return call->answer_with(CommandError{"response too deep"});
  }
  if (token && net.set_token(*token, call->snap.epoch)) net.events().emit("vlt:session", {{"has", true}});
  net.persist(call->snap);
  call->answer_with(std::move(call->reply));
}

// The decoded size when the head tells it, for reserving the reply at once.
std::size_t body_hint(const HttpHead& head) {
  std::size_t hint = 0;
  for (const auto& [name, value] : head.headers) {
    if (name == "content-encoding") return 0;  // the length is of the coded body
    if (name == "content-length") {
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && p == value.data() + value.size() && n <= max_answer_body) hint = n;
    }
  }
  return hint;
}

void prepare_and_start(const std::shared_ptr<Call>& call, HttpReq& r);

// The terminal asks the same few endpoints over and over, and parsing a URL
// through libcurl costs more than the rest of a request's preparation; the
// parse is a function of the text alone, so recent ones are kept per thread.
// The answer (null: not a URL) holds until the thread's next call.
const domains::ParsedUrl* parse_url_recent(const std::string& text) {
  constexpr std::size_t longest_kept = 2048;
  struct Entry {
    std::string text;
    std::optional<domains::ParsedUrl> parsed;
  };
  thread_local std::array<Entry, 16> recent;
  thread_local std::size_t next = 0;
  thread_local std::optional<domains::ParsedUrl> unkept;
  for (const auto& e : recent) {
    if (!e.text.empty() && e.text == text) return e.parsed ? &*e.parsed : nullptr;
  }
  if (text.empty() || text.size() > longest_kept) {
    unkept = domains::parse_url(text);
    return unkept ? &*unkept : nullptr;
  }
  Entry& e = recent[next];
  next = (next + 1) % recent.size();
  e = Entry{text, domains::parse_url(text)};
  return e.parsed ? &*e.parsed : nullptr;
}

}  // namespace

void vlt_http(Net& net, const std::string& window, const nlohmann::json& args, CommandDone done, const Defer& defer) {
  if (!args.is_object() || !args.contains("req")) {
    done(CommandError{"invalid argument: req is missing"});
    return;
  }
  auto req = decode_http_req(args["req"]);
  if (!req) {
    done(CommandError{"invalid argument: req " + req.error()});
    return;
  }
  vlt_http_decoded(net, window, std::move(req).value(), std::move(done), defer);
}

void vlt_http_decoded(Net& net, const std::string& window, HttpReq req, CommandDone done, const Defer& defer) {
  auto call = std::make_shared<Call>();
  call->net = &net;
  call->window = window;
  call->id = req.id;
  call->done = std::move(done);
  call->credentials = req.credentials;
  call->ticket = net.add_abort(window, req.id, [call] {
    if (!call->claim()) return;
    call->done(CommandError{"aborted"});
    std::lock_guard lock(call->mu);
    call->handle.cancel();
  });

  const bool small = !req.body_b64 || req.body_b64->size() <= max_inline_body_b64;
  auto prepare = [call, req = std::move(req)]() mutable { prepare_and_start(call, req); };
  if (defer && !(small && net.restored())) {
    defer(std::move(prepare));
  } else {
    prepare();
  }
}

namespace {

void prepare_and_start(const std::shared_ptr<Call>& call, HttpReq& r) {
  if (call->claimed) return;  // aborted before it was prepared
  Net& net = *call->net;
  HttpReq* req = &r;
  const domains::ParsedUrl* parsed = parse_url_recent(req->url);
  if (!parsed) return call->fail("bad url");
  if (!domains::url_allowed(*parsed)) return call->fail("host not allowed in this build");
  auto method = method_token(req->method);
  if (!method) return call->fail("bad method");
  // Sent as parsed, so the URL that was checked is the one that goes out.
  call->url = parsed->text.empty() ? req->url : parsed->text;
  call->host = parsed->host;
  call->identity = identity_path(parsed->path);
  call->snap = net.snapshot();

  bool asks_token = false;
  HttpRequest out;
  out.method = *method;
  out.url = call->url;
  out.headers = filter_request_headers(std::move(req->headers), &asks_token);
  if ((asks_token || (req->credentials && call->identity)) && !call->snap.token.empty()) {
    out.headers.emplace_back("X-Session-Token", call->snap.token);
  }
  if (req->credentials) {
    if (auto cookie = net.cookie_header(call->host)) out.headers.emplace_back("Cookie", *cookie);
  }
  if (req->body_b64) {
    auto body = base::decode_base64(*req->body_b64);
    if (!body) return call->fail("bad body");
    out.body = std::move(body);
    req->body_b64.reset();
  }
  out.total_timeout = std::chrono::milliseconds(effective_timeout_ms(req->timeout_ms));
  out.max_body = max_answer_body;

  HttpHandlers h;
  h.on_head = [call](HttpHead& head) {
    if (call->claimed) return false;
    std::size_t hint = body_hint(head);
    call->answer = filter_answer_headers(std::move(head.headers), call->credentials, call->identity);
    call->meta.status = static_cast<std::uint16_t>(head.status);
    call->meta.status_text = std::string(reason_phrase(head.status));
    call->meta.headers = std::move(call->answer.passed);  // read from the head only
    pack_head(call->meta, call->reply, hint);
    call->body_start = call->reply.size();
    if (call->answer.set_cookies.empty()) return true;
    std::string answer_host = call->host;
    if (head.final_url != call->url) {
      if (auto final_parts = domains::parse_url(head.final_url); final_parts && !final_parts->host.empty()) {
        answer_host = final_parts->host;
      }
    }
    for (const auto& value : call->answer.set_cookies) call->net->take_set_cookie(answer_host, value, call->snap.epoch);
    return true;
  };
  h.on_data = [call](std::string_view chunk) {
    if (call->claimed) return false;
    // As bytes, so it is one copy rather than a loop converting each char.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
    call->reply.insert(call->reply.end(), bytes, bytes + chunk.size());
    return true;
  };
  h.on_done = [call](const HttpOutcome& outcome) { on_transfer_done(call, outcome); };

  std::lock_guard lock(call->mu);
  if (call->claimed) return;  // aborted while being prepared
  call->handle = net.http().start(std::move(out), std::move(h));
  call->started = true;
}

}  // namespace

CommandResult vlt_http_abort(Net& net, const std::string& window, const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) {
    return CommandError{"invalid argument: id must be a string"};
  }
  net.fire_abort(window, args["id"].get<std::string>());
  return nlohmann::json(nullptr);
}

CommandResult vlt_session_clear(Net& net, const std::string&, const nlohmann::json&) {
  net.clear_session();
  net.events().emit("vlt:session", {{"has", false}});
  return nlohmann::json(nullptr);
}

void vlt_net_probe(Net& net, CommandDone done) {
  net.probe_ok([done = std::move(done)](bool ok) { done(nlohmann::json(ok)); });
}

}  // namespace net
