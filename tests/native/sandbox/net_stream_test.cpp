// Large answers handed over while they arrive: vlt_http's stream against the
// exchange stand-in, and the GInputStream the ipc scheme gives WebKit, read
// the way WebKit reads it (8 KiB at a time on the main loop).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "platform/gtk/feed_stream.hpp"
#include "platform/gtk/gobject.hpp"
#include "sandbox/net_support.hpp"
#include "support/memory_keychain.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

// Reads a feed on this thread to its end, waiting on its wake-ups: the whole
// bytes, or the failure text.
CommandResult drain(const CommandStream& feed) {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  feed->set_wake([&] {
    std::lock_guard lock(mu);
    woken = true;
    cv.notify_one();
  });
  CommandBytes out;
  std::uint8_t buf[8192];
  for (;;) {
    std::size_t n = 0;
    std::string error;
    auto got = feed->read(buf, sizeof buf, &n, &error);
    if (got == base::ByteFeed::Read::data) {
      out.insert(out.end(), buf, buf + n);
    } else if (got == base::ByteFeed::Read::end) {
      return out;
    } else if (got == base::ByteFeed::Read::failed) {
      return CommandError{error};
    } else {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return woken; })) return CommandError{"test: no wake"};
      woken = false;
    }
  }
}

std::future<CommandResult> start_streaming(net::Net& n, const json& r) {
  auto p = std::make_shared<std::promise<CommandResult>>();
  auto f = p->get_future();
  net::vlt_http(
      n, "main", {{"req", r}}, [p](CommandResult res) { p->set_value(std::move(res)); }, {}, true);
  return f;
}

// Waits for the condition; the limit only stops a hang.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class NetStream : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_exchange();
    auto made = net::Net::create(std::filesystem::temp_directory_path(), "ee", keychain, events);
    ASSERT_TRUE(made.ok());
    n = made.value();
  }
  void TearDown() override {
    n.reset();
    reset_exchange();
  }
  platform::MemoryKeychain keychain;
  Recorder events;
  std::shared_ptr<net::Net> n;
};

}  // namespace

// Streamed or not, the page gets the same PackedReply; small answers and
// those at the threshold still come whole in one piece.
TEST_F(NetStream, StreamedAnswersAreTheSameBytesAsBufferedOnes) {
  struct Case {
    const char* path;
    bool streams;
  };
  for (bool http1 : {false, true}) {
    knobs({{"http1", http1 ? json(true) : json(nullptr)}});
    for (auto [path, streams] : {Case{"/__test/bytes?size=5242883", true},  // length announced: streams from the head
                                 Case{"/__test/gzip?size=300000", true},    // length unknown: once past 64 KiB
                                 Case{"/__net/big?size=65536", false}, Case{"/__test/plain?size=100", false}}) {
      std::string url = std::string("https://api.veltra.ee") + path;
      auto whole = call(*n, req("GET", url));
      ASSERT_TRUE(std::holds_alternative<CommandBytes>(whole)) << path << ": " << error_of(whole);
      auto f = start_streaming(*n, req("GET", url));
      auto got = wait(f);
      ASSERT_EQ(std::holds_alternative<CommandStream>(got), streams) << path << " http1 " << http1;
      if (streams) got = drain(std::get<CommandStream>(got));
      ASSERT_TRUE(std::holds_alternative<CommandBytes>(got)) << path << ": " << error_of(got);
      auto a = ok(whole), b = ok(got);
      EXPECT_EQ(b.meta, a.meta) << path;
      EXPECT_TRUE(b.body == a.body) << path << " " << b.body.size() << " vs " << a.body.size();
    }
  }
}

TEST_F(NetStream, AnswerCutMidBodyEndsTheStreamFailed) {
  for (bool http1 : {false, true}) {
    knobs({{"http1", http1 ? json(true) : json(nullptr)}});
    auto f = start_streaming(*n, req("GET", "https://api.veltra.ee/__test/length-mismatch?claim=2000000&send=700000"));
    auto got = wait(f);
    ASSERT_TRUE(std::holds_alternative<CommandStream>(got)) << error_of(got);
    EXPECT_EQ(error_of(drain(std::get<CommandStream>(got))), "network") << "http1 " << http1;
  }
}

// An abort after the stream went out ends it failed and stops the transfer.
TEST_F(NetStream, AbortMidBodyEndsTheStream) {
  auto f = start_streaming(
      *n,
      {{"id", "s1"}, {"method", "GET"}, {"url", "https://api.veltra.ee/__test/stall-body?bytes=300000&total=600000"}});
  auto got = wait(f);
  ASSERT_TRUE(std::holds_alternative<CommandStream>(got)) << error_of(got);
  auto feed = std::get<CommandStream>(got);
  // Some of the body is there before the abort.
  std::uint8_t buf[4];
  std::size_t read = 0;
  ASSERT_TRUE(eventually([&] { return feed->read(buf, sizeof buf, &read, nullptr) == base::ByteFeed::Read::data; }));
  net::vlt_http_abort(*n, "main", {{"id", "s1"}});
  EXPECT_EQ(error_of(drain(feed)), "aborted");
  // The transfer ended: its abort entry is gone.
  EXPECT_TRUE(eventually([&] { return !n->fire_abort("main", "s1"); }));
}

// A reader that lets go stops the transfer, with no answer left running.
TEST_F(NetStream, ReaderGoneStopsTheTransfer) {
  auto f = start_streaming(*n, {{"id", "s2"},
                                {"method", "GET"},
                                {"url", "https://api.veltra.ee/__test/stall-body?bytes=300000&total=600000&ms=300"}});
  auto got = wait(f);
  ASSERT_TRUE(std::holds_alternative<CommandStream>(got)) << error_of(got);
  auto feed = std::get<CommandStream>(got);
  feed->abandon();
  EXPECT_TRUE(eventually([&] { return !n->fire_abort("main", "s2"); }));
  EXPECT_FALSE(feed->push(std::string_view("late")));
}

// Identity answers are read for the token before anything reaches the page,
// so they never stream: the token is taken out of a large body, and a large
// body too deep to read is an error.
TEST_F(NetStream, IdentityAnswersStayWholeAndChecked) {
  auto f = start_streaming(
      *n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?btoken=tok-big&pad=200000"));
  auto got = wait(f);
  ASSERT_TRUE(std::holds_alternative<CommandBytes>(got)) << error_of(got);
  auto body = json::parse(ok(got).body);
  EXPECT_EQ(body["_session"], "keychain");
  EXPECT_EQ(body["pad"].get<std::string>().size(), 200000u);
  EXPECT_TRUE(n->has_session());

  auto deep = start_streaming(*n, req("POST", "https://api.veltra.ee/api/v2/barong/identity/sessions?nest=50000"));
  EXPECT_EQ(error_of(wait(deep)), "response too deep");
}

namespace {

struct Reading {
  GMainLoop* loop = nullptr;
  std::string bytes;
  GError* error = nullptr;
  std::uint8_t buf[8192];
  // What was read so far, for a producer that waits on the reader.
  std::mutex mu;
  std::condition_variable cv;
  std::size_t got = 0;
};

// Runs the loop until the reading ends; false when it hangs instead.
bool run(Reading& r) {
  guint guard = g_timeout_add_seconds(
      20,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      r.loop);
  g_main_loop_run(r.loop);
  GSource* still = g_main_context_find_source_by_id(nullptr, guard);
  if (!still) return false;
  g_source_remove(guard);
  return true;
}

// Reads like WebKit does: one 8 KiB read after the other on the main loop.
void read_next(GInputStream* stream, Reading* reading, GCancellable* cancellable = nullptr) {
  g_input_stream_read_async(
      stream, reading->buf, sizeof reading->buf, G_PRIORITY_DEFAULT, cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reading*>(data);
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &r->error);
        if (n <= 0) return g_main_loop_quit(r->loop);
        r->bytes.append(reinterpret_cast<const char*>(r->buf), static_cast<std::size_t>(n));
        {
          std::lock_guard lock(r->mu);
          r->got = r->bytes.size();
        }
        r->cv.notify_all();
        read_next(G_INPUT_STREAM(source), r);
      },
      reading);
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

}  // namespace

TEST(FeedStream, BytesFromAnotherThreadArriveWholeAndInOrder) {
  auto feed = std::make_shared<base::ByteFeed>();
  auto stream = platform::gtk::adopt(platform::gtk::feed_stream_new(feed));
  std::string all = pattern(3'000'017);
  std::thread producer([&] {
    std::mt19937 rng(7);
    for (std::size_t at = 0; at < all.size();) {
      std::size_t n = std::min<std::size_t>(all.size() - at, 1 + rng() % 40000);
      feed->push(std::string_view(all).substr(at, n));
      at += n;
      if (rng() % 4 == 0) std::this_thread::yield();
    }
    feed->finish();
  });
  Reading r;
  r.loop = g_main_loop_new(nullptr, FALSE);
  read_next(stream.get(), &r);
  EXPECT_TRUE(run(r));
  producer.join();
  EXPECT_EQ(r.error, nullptr);
  EXPECT_TRUE(r.bytes == all) << r.bytes.size();
  g_main_loop_unref(r.loop);
}

// Each piece comes only once the reader took the one before, so reads end
// from the producer's wake-up, and the next read, started from within that
// answer, has to wait in turn.
TEST(FeedStream, ReadsWokenByTheProducerKeepGoing) {
  auto feed = std::make_shared<base::ByteFeed>();
  auto stream = platform::gtk::adopt(platform::gtk::feed_stream_new(feed));
  constexpr std::size_t piece = 1000, pieces = 300;
  std::string all = pattern(piece * pieces);
  Reading r;
  r.loop = g_main_loop_new(nullptr, FALSE);
  std::thread producer([&] {
    for (std::size_t i = 0; i < pieces; ++i) {
      {
        std::unique_lock lock(r.mu);
        if (!r.cv.wait_for(lock, std::chrono::seconds(20), [&] { return r.got >= i * piece; })) break;
      }
      feed->push(std::string_view(all).substr(i * piece, piece));
    }
    feed->finish();
  });
  read_next(stream.get(), &r);
  bool ended = run(r);
  feed->finish();
  producer.join();
  EXPECT_TRUE(ended) << "reading stopped after " << r.bytes.size() << " bytes";
  EXPECT_TRUE(r.bytes == all) << r.bytes.size();
  g_main_loop_unref(r.loop);
}

// Whatever was read before, a failure is a failed read, never an end: failed
// before the reader came, and while a read waits on another thread's bytes.
TEST(FeedStream, FailureIsAnErrorNotAShortEnd) {
  for (bool early : {true, false}) {
    auto feed = std::make_shared<base::ByteFeed>();
    auto stream = platform::gtk::adopt(platform::gtk::feed_stream_new(feed));
    if (early) {
      feed->push(std::string_view(pattern(100'000)));
      feed->fail("network");
    }
    Reading r;
    r.loop = g_main_loop_new(nullptr, FALSE);
    read_next(stream.get(), &r);  // waits: nothing there yet
    std::thread producer;
    if (!early) {
      producer = std::thread([&] {
        feed->push(std::string_view(pattern(20'000)));
        feed->fail("network");
      });
    }
    EXPECT_TRUE(run(r));
    if (producer.joinable()) producer.join();
    ASSERT_NE(r.error, nullptr) << "early " << early;
    EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_FAILED));
    EXPECT_STREQ(r.error->message, "network");
    EXPECT_LE(r.bytes.size(), early ? 0u : 20'000u);
    g_error_free(r.error);
    g_main_loop_unref(r.loop);
  }
}

// A waiting read that is cancelled ends cancelled, and the producer stops.
TEST(FeedStream, CancelledReadAbandonsTheFeed) {
  auto feed = std::make_shared<base::ByteFeed>();
  auto stream = platform::gtk::adopt(platform::gtk::feed_stream_new(feed));
  auto cancellable = platform::gtk::adopt(g_cancellable_new());
  Reading r;
  r.loop = g_main_loop_new(nullptr, FALSE);
  read_next(stream.get(), &r, cancellable.get());
  g_idle_add(
      +[](gpointer c) {
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
      },
      cancellable.get());
  EXPECT_TRUE(run(r));
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_TRUE(feed->abandoned());
  EXPECT_FALSE(feed->push(std::string_view("more")));
  g_error_free(r.error);
  g_main_loop_unref(r.loop);
}

TEST(FeedStream, DroppedStreamAbandonsTheFeed) {
  auto feed = std::make_shared<base::ByteFeed>();
  g_object_unref(platform::gtk::feed_stream_new(feed));
  EXPECT_FALSE(feed->push(std::string_view("more")));
}
