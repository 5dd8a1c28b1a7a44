// vlt_http's native path (decode, filter, send, pack) against the exchange
// stand-in, beside a bare libcurl loop on the same server in the same run:
// 1 and 100 requests in flight, and one 5 MiB body, over HTTP/2 and again
// over HTTP/1.1 (the stand-in offers both). Target: the native path costs at
// most 10% over bare libcurl. The bare loop does what a careful libcurl user
// would do too: the trust store read once, HTTP/2 multiplexing and a
// connection cache large enough for the burst.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "support/memory_keychain.hpp"
#include "net/commands.hpp"
#include "net/net.hpp"


namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double seconds = 0;
  std::vector<double> lat_ms;
  int errors = 0;
  double rate() const { return static_cast<double>(lat_ms.size()) / seconds; }
  double pct(double p) {
    if (lat_ms.empty()) return 0;
    std::sort(lat_ms.begin(), lat_ms.end());
    return lat_ms[std::min(lat_ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(lat_ms.size())))];
  }
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

X509_STORE* system_store() {
  static X509_STORE* store = [] {
    CURL* e = curl_easy_init();
    char* file = nullptr;
    curl_easy_getinfo(e, CURLINFO_CAINFO, &file);
    X509_STORE* st = X509_STORE_new();
    if (file) X509_STORE_load_file(st, file);
    curl_easy_cleanup(e);
    return st;
  }();
  return store;
}

CURLcode use_store(CURL*, void* ctx, void*) {
  X509_STORE_up_ref(system_store());
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ctx), system_store());
  return CURLE_OK;
}

// New connections of the stand-in speak HTTP/1.1 only while set.
void knob_http1(bool on) {
  CURL* c = curl_easy_init();
  std::string text = std::string(R"({"http1":)") + (on ? "true" : "null") + "}";
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, "https://api.veltra.ee/__ctl/knobs");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  curl_easy_perform(c);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
}

size_t keep(char* data, size_t s, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, s * n);
  return s * n;
}

// The bare loop: one multi handle with up to 100 easy handles, all kept for
// the whole run (so connections are reused, as the request client does),
// with the same settings as the request client; each body is kept in memory.
struct Bare {
  struct Slot {
    CURL* easy = nullptr;
    Clock::time_point started;
    std::string body;
  };
  CURLM* multi = curl_multi_init();
  std::vector<Slot> slots = std::vector<Slot>(100);
  curl_slist* headers = nullptr;
  Bare() {
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "X-Account-Id: 1");
    headers = curl_slist_append(headers, "Cookie: sid=bench");
    headers = curl_slist_append(headers, "Expect:");
    for (auto& s : slots) s.easy = curl_easy_init();
  }
  ~Bare() {
    for (auto& s : slots) curl_easy_cleanup(s.easy);
    curl_slist_free_all(headers);
    curl_multi_cleanup(multi);
  }

  Figures run(const std::string& url, int total, int inflight) {
    Figures f;
    int started = 0, done = 0;
    auto launch = [&](Slot& s) {
      curl_easy_setopt(s.easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(s.easy, CURLOPT_ACCEPT_ENCODING, "gzip, br");
      curl_easy_setopt(s.easy, CURLOPT_USERAGENT, net::user_agent().c_str());
      curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(s.easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(s.easy, CURLOPT_WRITEFUNCTION, keep);
      curl_easy_setopt(s.easy, CURLOPT_WRITEDATA, &s.body);
      curl_easy_setopt(s.easy, CURLOPT_PRIVATE, &s);
      curl_easy_setopt(s.easy, CURLOPT_PIPEWAIT, 1L);
      curl_easy_setopt(s.easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(s.easy, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(s.easy, CURLOPT_SSL_CTX_FUNCTION, use_store);
      s.body.clear();
      s.body.shrink_to_fit();
      s.started = Clock::now();
      curl_multi_add_handle(multi, s.easy);
      ++started;
    };
    auto t0 = Clock::now();
    for (int i = 0; i < inflight && started < total; ++i) launch(slots[static_cast<std::size_t>(i)]);
    while (done < total) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int q = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &q)) {
        if (m->msg != CURLMSG_DONE) continue;
        Slot* s = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &s);
        if (m->data.result != CURLE_OK) ++f.errors;
        f.lat_ms.push_back(ms_since(s->started));
        curl_multi_remove_handle(multi, s->easy);
        ++done;
        if (started < total) launch(*s);
      }
      if (done >= total) break;
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return f;
  }
};

// The native path: vlt_http with a page's request record, `inflight` at a time.
Runtime* g_runtime = nullptr;
Figures native(net::Net& n, const std::string& url, int total, int inflight) {
  Figures f;
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  std::atomic<int> started{0};
  std::function<void()> launch = [&] {
    int i = started++;
    if (i >= total) return;
    // As the page sends it: JSON text that the command reads.
    std::string text = R"({"req":{"id":"b)" + std::to_string(i) + R"(","method":"GET","url":")" + url +
                       R"(","headers":[["Accept","application/json"],["X-Account-Id","1"]],"credentials":true}})";
    auto t = Clock::now();
    net::Defer defer;
    if (g_runtime) defer = [](std::function<void()> fn) { g_runtime->spawn(std::move(fn)); };
    auto args = net::read_http_call(text);
    if (!args.refused.empty() || !args.req_error.empty()) {
      std::fprintf(stderr, "bad request record: %s%s\n", args.refused.c_str(), args.req_error.c_str());
      std::exit(1);
    }
    net::vlt_http_decoded(n, "main", std::move(args.req), [&, t](CommandResult r) {
      double ms = ms_since(t);
      bool failed = !std::holds_alternative<CommandBytes>(r);
      if (failed) {
        std::fprintf(stderr, "request failed: %s\n", std::get_if<CommandError>(&r) ? std::get<CommandError>(r).message.c_str() : "?");
        std::exit(1);
      }
      launch();  // before counting this one done: `native` may return once all are counted
      bool last = false;
      {
        std::lock_guard lock(mu);
        f.lat_ms.push_back(ms);
        if (failed) ++f.errors;
        last = ++done >= total;
      }
      if (last) cv.notify_all();  // waking the waiting thread on every answer would cost the path itself
    }, defer);
  };
  auto t0 = Clock::now();
  for (int i = 0; i < inflight; ++i) launch();
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done >= total; });
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return f;
}

void report(const char* what, Figures b, Figures v) {
  double rb = b.rate(), rv = v.rate();
  double b50 = b.pct(0.5), b99 = b.pct(0.99), v50 = v.pct(0.5), v99 = v.pct(0.99);
  std::printf("%-22s bare   %8.0f req/s  p50 %7.3f ms  p99 %7.3f ms  (errors %d)\n", what, rb, b50, b99, b.errors);
  std::printf("%-22s native %8.0f req/s  p50 %7.3f ms  p99 %7.3f ms  (errors %d)\n", "", rv, v50, v99, v.errors);
  std::printf("%-22s ratio  time/request %.3f  p50 %.3f  p99 %.3f  %s\n", "", rb / rv, v50 / b50, v99 / b99,
              rb / rv <= 1.10 && v50 / b50 <= 1.10 ? "(within 10%)" : "(over 10%)");
}

// Both paths on fresh connections of one protocol.
void run_protocol() {
  platform::MemoryKeychain keychain;
  NullEventSink events;
  auto made = net::Net::create("/tmp", "ee", keychain, events);
  auto n = made.value();
  // A stored session, so the native path also builds a Cookie header.
  auto snap = n->snapshot();
  n->take_set_cookie("api.veltra.ee", "sid=bench", snap.epoch);

  const std::string small = "https://api.veltra.ee/__test/plain?size=1024";
  const std::string big = "https://api.veltra.ee/__test/plain?size=5242880";
  // Warm both paths (connections, TLS sessions, the stand-in's JIT).
  Bare client;
  auto bare = [&client](const std::string& url, int total, int inflight) { return client.run(url, total, inflight); };
  bare(small, 1000, 100);
  native(*n, small, 1000, 100);

  // As in the program: preparation that has to wait goes to the runtime.
  Runtime rt(4);
  g_runtime = &rt;
  if (const char* only = std::getenv("VLT_BENCH_ONLY")) {  // for profiling one path
    const char* count = std::getenv("VLT_BENCH_REQUESTS");
    int total = count ? std::atoi(count) : 20000;
    auto f = std::string(only) == "bare" ? bare(small, total, 1) : native(*n, small, total, 1);
    std::printf("%s p50 %.3f ms\n", only, f.pct(0.5));
    std::exit(0);
  }
  // Many short alternating blocks, so drift in the stand-in (a single
  // Node process, the bottleneck) hits both paths alike.
  auto compare = [&](const char* what, const std::string& url, int blocks, int per_block, int inflight) {
    Figures b, v;
    for (int i = 0; i < blocks; ++i) {
      Figures x = i % 2 == 0 ? bare(url, per_block, inflight) : native(*n, url, per_block, inflight);
      Figures y = i % 2 == 0 ? native(*n, url, per_block, inflight) : bare(url, per_block, inflight);
      Figures& fb = i % 2 == 0 ? x : y;
      Figures& fv = i % 2 == 0 ? y : x;
      b.seconds += fb.seconds;
      v.seconds += fv.seconds;
      b.errors += fb.errors;
      v.errors += fv.errors;
      b.lat_ms.insert(b.lat_ms.end(), fb.lat_ms.begin(), fb.lat_ms.end());
      v.lat_ms.insert(v.lat_ms.end(), fv.lat_ms.begin(), fv.lat_ms.end());
    }
    report(what, b, v);
  };
  compare("1 KiB, 1 in flight", small, 40, 250, 1);
  compare("1 KiB, 100 in flight", small, 6, 4000, 100);
  compare("5 MiB body", big, 20, 2, 1);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (bool http1 : {false, true}) {
    knob_http1(http1);
    std::printf("-- %s\n", http1 ? "HTTP/1.1" : "HTTP/2");
    run_protocol();
  }
  knob_http1(false);
  return 0;
}
