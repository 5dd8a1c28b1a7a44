// The streaming form of the request client, as the web-bundle downloader uses
// it through Net::http(): handlers in order, stopping from a handler, the
// per-request time limit and body cap, cancelling, and on_done exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/memory_keychain.hpp"
#include "sandbox/net_support.hpp"

using namespace nettest;

namespace {

// Starts streaming requests through Net::http() and gathers what the handlers report in a shared
// record. The handlers each hold a shared pointer to it, so it outlives a test that gave up
// waiting. Head and data are written under the mutex, and the end goes through a promise. A test
// first waits on that promise and then reads the other fields without the lock, which relies on
// on_done being the last handler to run.
struct Transfer {
  std::mutex mu;
  // A run of data calls counts as one entry, so head, data is the expected order for any number of
  // chunks, while a second or late head would still show.
  std::vector<std::string> order;
  int status = 0;
  std::string final_url;
  std::string body;
  // Atomic because the test thread reads it after the promise is set, when a wrongly repeated
  // on_done could still be running.
  std::atomic<int> done_calls{0};
  std::promise<net::HttpOutcome> done;
};

// Starts a request that records into r. With accept_head false the head handler asks to stop;
// stop_after makes the data handler ask to stop once that many bytes have come, and 0 means it
// does not.
net::HttpHandle go(net::HttpClient& c, net::HttpRequest req, const std::shared_ptr<Transfer>& r, bool accept_head = true,
                   std::size_t stop_after = 0) {
  net::HttpHandlers h;
  h.on_head = [r, accept_head](const net::HttpHead& head) {
    std::lock_guard lock(r->mu);
    r->order.push_back("head");
    r->status = head.status;
    r->final_url = head.final_url;
    return accept_head;
  };
  h.on_data = [r, stop_after](std::string_view chunk) {
    std::lock_guard lock(r->mu);
    if (r->order.empty() || r->order.back() != "data") r->order.push_back("data");
    // The chunk is kept before the count is checked, so the body can end up longer than
    // stop_after.
    r->body.append(chunk);
    return stop_after == 0 || r->body.size() < stop_after;
  };
  h.on_done = [r](const net::HttpOutcome& out) {
    // A second set_value would throw inside the handler; counting first turns a repeated end into
    // a wrong done_calls that the test can report.
    if (++r->done_calls == 1) r->done.set_value(out);
  };
  return c.start(std::move(req), std::move(h));
}

// Call it once per Transfer, since a promise hands out its future only once. If no end comes, it
// records a failure and returns an empty outcome.
net::HttpOutcome wait_done(const std::shared_ptr<Transfer>& r) {
  auto f = r->done.get_future();
  // The limit is there to end a hang; it is no measure of how fast a request should be.
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no end";
    return {};
  }
  return f.get();
}

class HttpClientStream : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_exchange();
    platform::MemoryKeychain* k = &keychain;
    n = net::Net::create("/tmp", "ee", *k, sink).value();
  }
  platform::MemoryKeychain keychain;
  NullEventSink sink;
  // Declared last, so it is destroyed before the keychain and the sink it was created with.
  std::shared_ptr<net::Net> n;
};

}  // namespace

TEST_F(HttpClientStream, HeadThenDataThenDoneAfterRedirects) {
  auto r = std::make_shared<Transfer>();
  net::HttpRequest req;
  // The target's own question mark and equals sign are percent-encoded so that they stay inside
  // the to parameter; decoded, they give the final URL expected below.
  req.url = "https://api.veltra.ee/__test/redirect/1?to=https://pro.veltra.ee/__test/bytes%3Fsize%3D300000";
  req.headers = {{"X-Bundle", "1"}};
  go(n->http(), req, r);
  auto out = wait_done(r);
  EXPECT_TRUE(out.ok()) << out.detail;
  // One head for two answers: the redirect's own head is not reported to the handler.
  EXPECT_EQ(r->order, (std::vector<std::string>{"head", "data"}));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->final_url, "https://pro.veltra.ee/__test/bytes?size=300000");
  ASSERT_EQ(r->body.size(), 300000u);
  // Byte i of the body must be i modulo 251. Steps of 4999 give changing values (0, 230, 209 and
  // so on), so shifted or lost chunks are noticed.
  for (std::size_t i = 0; i < r->body.size(); i += 4999) ASSERT_EQ(static_cast<unsigned char>(r->body[i]), i % 251);
  // Leaves a moment for a second on_done, which would otherwise come after the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r->done_calls, 1);
}

TEST_F(HttpClientStream, HandlersStopLimitsAndCancel) {
  // A 0 in stop_after, max_body or timeout_ms means the case does not use that limit. got_head
  // tells an end before the answer's head from one after it.
  struct Case {
    const char* name;
    std::string url;
    bool accept_head;
    std::size_t stop_after;
    std::size_t max_body;
    int timeout_ms;
    bool cancel;
    net::HttpError want;
    bool got_head;
  };
  const Case cases[] = {
      {"head refused", "https://pro.veltra.ee/__test/bytes?size=1000", false, 0, 0, 0, false, net::HttpError::stopped, true},
      {"data refused", "https://pro.veltra.ee/__test/bytes?size=2000000", true, 1000, 0, 0, false, net::HttpError::stopped, true},
      {"body cap", "https://pro.veltra.ee/__test/bytes?size=200000", true, 0, 100000, 0, false, net::HttpError::too_large, true},
      {"cap not reached", "https://pro.veltra.ee/__test/bytes?size=100000", true, 0, 100000, 0, false, net::HttpError::none, true},
      {"own time limit before head", "https://pro.veltra.ee/__test/stall-head", true, 0, 0, 300, false, net::HttpError::timeout, false},
      // The body stalls for ever: the limit only has to outlast the head.
      {"own time limit in body", "https://pro.veltra.ee/__test/stall-body", true, 0, 0, 3000, false, net::HttpError::timeout, true},
      {"cancelled", "https://pro.veltra.ee/__test/stall-head", true, 0, 0, 0, true, net::HttpError::cancelled, false},
      {"unknown host name", "https://nowhere.invalid/__test/bytes", true, 0, 0, 0, false, net::HttpError::network, false},
      {"plain http", "http://pro.veltra.ee/__test/bytes", true, 0, 0, 0, false, net::HttpError::network, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = std::make_shared<Transfer>();
    net::HttpRequest req;
    req.url = c.url;
    // The cap is inclusive: 100000 bytes pass a cap of 100000, while a body of 200000 ends as
    // too_large.
    req.max_body = c.max_body;
    req.total_timeout = std::chrono::milliseconds(c.timeout_ms);
    auto handle = go(n->http(), req, r, c.accept_head, c.stop_after);
    if (c.cancel) {
      // Gives the request time to be under way, so that the cancel meets a running transfer.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      handle.cancel();
      handle.cancel();  // twice: still one end
    }
    auto out = wait_done(r);
    EXPECT_EQ(out.error, c.want) << out.detail;
    EXPECT_EQ(out.got_head, c.got_head);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r->done_calls, 1);
  }
}

TEST_F(HttpClientStream, ClientGoingAwayEndsRunningRequests) {
  auto r = std::make_shared<Transfer>();
  net::HttpRequest req;
  req.url = "https://pro.veltra.ee/__test/stall-head";
  auto handle = go(n->http(), req, r);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The host sends no head, so the request can end in good time only because the client goes away;
  // it must still report its end.
  n.reset();
  auto out = wait_done(r);
  EXPECT_EQ(out.error, net::HttpError::cancelled);
  handle.cancel();  // harmless after the client is gone
}
