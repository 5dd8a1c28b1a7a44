#pragma once
// Helpers for tests that drive Net against the exchange stand-in.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/commands.hpp"
#include "net/net.hpp"
#include "support/event_recorder.hpp"

namespace nettest {

using Recorder = EventRecorder;

// A control call to the stand-in (POST with a JSON body, or GET).
inline nlohmann::json ctl(const std::string& path, const nlohmann::json* body = nullptr) {
  CURL* c = curl_easy_init();
  std::string out, url = "https://api.veltra.ee" + path, text = body ? body->dump() : "";
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  // curl keeps only the pointer to this text, so the string must stay alive until the transfer has
  // ended. Setting it also turns the request into a POST.
  if (body) curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  // The plus sign turns the lambda into a plain function pointer, which a variadic call like this
  // needs. Returning any count other than the bytes received would make curl abort the transfer.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  EXPECT_EQ(rc, CURLE_OK) << "control call " << path;
  // With exceptions off, a body that is not JSON gives a discarded value instead of a throw.
  return nlohmann::json::parse(out, nullptr, false);
}
inline void reset_exchange() {
  // Even an empty body matters here: passing a pointer is what makes ctl send a POST.
  nlohmann::json empty = nlohmann::json::object();
  ctl("/__ctl/reset", &empty);
}
inline void knobs(const nlohmann::json& k) { ctl("/__ctl/knobs", &k); }

struct Reply {
  nlohmann::json meta;
  std::string body;
};

// The layout is a four-byte little-endian length, that many bytes of JSON, then the raw body. The
// bytes 2 0 0 0 { } h i give an empty object as meta and "hi" as body. Input shorter than its own
// length says gives an empty Reply, whose meta is null.
inline Reply unpack(const CommandBytes& b) {
  Reply r;
  if (b.size() < 4) return r;
  std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  if (b.size() < 4 + n) return r;
  r.meta = nlohmann::json::parse(std::string(b.begin() + 4, b.begin() + 4 + n));
  r.body.assign(b.begin() + 4 + n, b.end());
  return r;
}

// One answer header's value, "" when absent.
inline std::string header(const Reply& r, const std::string& name) {
  // Names are compared exactly, including case, and the first match wins. The reply must carry a
  // "headers" list in its meta.
  for (const auto& h : r.meta["headers"]) {
    if (h[0] == name) return h[1];
  }
  return "";
}
// Tells a header with an empty value from an absent one, which header() reports alike.
inline bool has_header(const Reply& r, const std::string& name) {
  for (const auto& h : r.meta["headers"]) {
    if (h[0] == name) return true;
  }
  return false;
}

// Starts vlt_http; the future carries its one answer.
inline std::future<CommandResult> start(net::Net& n, const nlohmann::json& req, const std::string& window = "main") {
  // A promise cannot be copied, so it is shared: the callback stays copyable and keeps the promise
  // alive after this function returns.
  auto p = std::make_shared<std::promise<CommandResult>>();
  auto f = p->get_future();
  net::vlt_http(n, window, {{"req", req}}, [p](CommandResult r) { p->set_value(std::move(r)); });
  return f;
}

// Waits for the answer; the limit only stops a hang.
inline CommandResult wait(std::future<CommandResult>& f) {
  if (f.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return CommandError{"test: no answer"};
  }
  // get() uses the future up, so each future can be waited for once.
  return f.get();
}

inline CommandResult call(net::Net& n, const nlohmann::json& req, const std::string& window = "main") {
  auto f = start(n, req, window);
  return wait(f);
}

inline std::string error_of(const CommandResult& r) {
  if (auto* e = std::get_if<CommandError>(&r)) return e->message;
  return "";
}

// An error is recorded as a test failure, but the test goes on with an empty Reply.
inline Reply ok(const CommandResult& r) {
  if (auto* b = std::get_if<CommandBytes>(&r)) return unpack(*b);
  ADD_FAILURE() << "expected a reply, got error '" << error_of(r) << "'";
  return {};
}

inline nlohmann::json req(const std::string& method, const std::string& url, nlohmann::json extra = nlohmann::json::object()) {
  static int next = 0;
  // The counter gives each request its own id within the process: r1, r2 and so on. The extra
  // fields are written afterwards, so they can replace the id, method or url.
  nlohmann::json r = {{"id", "r" + std::to_string(++next)}, {"method", method}, {"url", url}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

}  // namespace nettest
