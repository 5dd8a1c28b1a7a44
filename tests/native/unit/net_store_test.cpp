// The live session in Net: cookie rules through Net, restore from the
// keychain, writes in pieces, clearing, and the abort table. No network: the
// clients are built but never used.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <unistd.h>
#include <thread>

#include "support/memory_keychain.hpp"
#include "net/commands.hpp"
#include "net/net.hpp"
#include "support/event_recorder.hpp"

using platform::MemoryKeychain;

namespace {

using Recorder = EventRecorder;

// The members' order matters: net is declared last and so destroyed first, while the keychain, the
// recorder and the clock its callback reads through this fixture still exist.
struct Fixture {
  MemoryKeychain keychain;
  Recorder events;
  // Counts seconds and moves only when a test adds to it, so expiry can be checked to the exact
  // second.
  std::atomic<std::uint64_t> clock{1'700'000'000};
  std::shared_ptr<net::Net> net;

  // Can be called again to build another Net on the same keychain, which is how a restart is
  // imitated.
  std::shared_ptr<net::Net> make() {
    net::NetOptions opt;
    opt.clock = [this] { return clock.load(); };
    auto made = net::Net::create(std::filesystem::temp_directory_path(), "ee", keychain, events, opt);
    EXPECT_TRUE(made.ok());
    return made.value();
  }
  Fixture() { net = make(); }

  // Changes the live session as a finished request would, and persists it.
  void request_sets(const std::string& host, const std::string& set_cookie, const std::string& token = "") {
    // The snapshot has to come before the changes, as at the start of a request: its epoch goes
    // with both changes, and persist gets the same snapshot afterwards.
    auto snap = net->snapshot();
    if (!set_cookie.empty()) net->take_set_cookie(host, set_cookie, snap.epoch);
    if (!token.empty()) net->set_token(token, snap.epoch);
    net->persist(snap);
    // Persisting only queues the write; the flush waits for it, so a test can read the keychain
    // right after this helper returns.
    net->flush_keychain();
  }
};

// Joins the pieces in index order, as many as the stored count says. A missing count or piece
// makes at() throw, which fails the calling test.
std::string stored_text(const MemoryKeychain& k) {
  auto items = k.items();
  auto n = std::stoul(items.at("session-n"));
  std::string text;
  for (unsigned long i = 0; i < n; ++i) text += items.at("session-" + std::to_string(i));
  return text;
}

}  // namespace

TEST(NetSession, CookiesByBaseDomainChallengeJarLast) {
  Fixture f;
  f.net->take_set_cookie("api.veltra.ee", "zeta=1");
  f.net->take_set_cookie("www.veltra.ee", "__cf_bm=c1");
  // Set at 1,700,000,000 with 60 seconds to live, so it lapses at 1,700,000,060, the second that
  // the clock reaches further down.
  f.net->take_set_cookie("gw1.veltra.ee", "alpha=2; Max-Age=60");
  f.net->take_set_cookie("other.example", "alpha=3");
  // Cookies set by three different hosts are sent to a fourth, because they are kept under
  // veltra.ee. They come sorted by name and not by arrival: alpha goes before zeta although it was
  // set later.
  EXPECT_EQ(f.net->cookie_header("pro.veltra.ee"), "alpha=2; zeta=1; __cf_bm=c1");
  EXPECT_EQ(f.net->cookie_header("deep.api.VELTRA.ee"), "alpha=2; zeta=1; __cf_bm=c1");
  EXPECT_EQ(f.net->cookie_header("x.other.example"), "alpha=3");
  EXPECT_FALSE(f.net->cookie_header("nothing.test"));
  f.clock += 60;  // alpha expires this second: skipped, not removed
  EXPECT_EQ(f.net->cookie_header("api.veltra.ee"), "zeta=1; __cf_bm=c1");
  EXPECT_TRUE(f.net->session().cookies.at("veltra.ee").count("alpha"));
}

TEST(NetSession, HasSessionCountsTokenAndStoredCookiesOnly) {
  Fixture f;
  EXPECT_FALSE(f.net->has_session());
  // This cookie goes to the challenge jar, so it does not make a session.
  f.net->take_set_cookie("api.veltra.ee", "cf_clearance=x");
  EXPECT_FALSE(f.net->has_session());
  f.net->take_set_cookie("api.veltra.ee", "sid=x; Max-Age=1");
  f.clock += 100;  // expired cookies still count
  EXPECT_TRUE(f.net->has_session());
  // A Max-Age of 0 deletes the stored cookie at once, unlike one that merely ran out, which stays
  // in the map and keeps counting.
  f.net->take_set_cookie("api.veltra.ee", "sid=; Max-Age=0");
  EXPECT_FALSE(f.net->has_session());
  auto snap = f.net->snapshot();
  f.net->set_token("tok", snap.epoch);
  EXPECT_TRUE(f.net->has_session());
}

TEST(NetSession, PersistWritesPiecesAndShrinks) {
  Fixture f;
  // The JSON around the value takes 65 characters, so the text is 2465 long and is cut into pieces
  // of 1000, 1000 and 465.
  f.request_sets("api.veltra.ee", "big=" + std::string(2400, 'v'), "tok");
  auto items = f.keychain.items();
  EXPECT_EQ(items.at("session-n"), "3");
  EXPECT_EQ(items.at("session-0").size(), 1000u);
  EXPECT_EQ(items.at("session-1").size(), 1000u);
  auto text = stored_text(f.keychain);
  EXPECT_EQ(text, net::saved_to_json(f.net->session()));

  // Now the text is only 70 characters long and fits one piece. Pieces 1 and 2 of the longer copy
  // must be deleted, and the token stays although this request did not set one.
  f.request_sets("api.veltra.ee", "big=small");
  items = f.keychain.items();
  EXPECT_EQ(items.at("session-n"), "1");
  EXPECT_FALSE(items.count("session-1"));
  EXPECT_FALSE(items.count("session-2"));
  EXPECT_EQ(stored_text(f.keychain), R"({"token":"tok","cookies":{"veltra.ee":{"big":{"v":"small","e":null}}}})");
}

TEST(NetSession, PersistSkipsUnchangedAndChallengeOnly) {
  Fixture f;
  f.request_sets("api.veltra.ee", "__cf_bm=x");
  EXPECT_EQ(f.keychain.writes(), 0);
  f.request_sets("api.veltra.ee", "sid=1");
  // Counting writes instead of comparing the items also catches a rewrite of identical text.
  int after_first = f.keychain.writes();
  EXPECT_GT(after_first, 0);
  f.request_sets("api.veltra.ee", "sid=1");  // same value: nothing changed
  EXPECT_EQ(f.keychain.writes(), after_first);
}

TEST(NetSession, RestoreSurvivesRestartChallengeJarDoesNot) {
  Fixture f;
  f.request_sets("api.veltra.ee", "sid=1", "tok");
  f.request_sets("api.veltra.ee", "__cf_bm=x");
  // The old Net has to go first: without the reset, make() would build the new one while the old
  // one was still alive.
  f.net.reset();
  f.net = f.make();
  EXPECT_TRUE(f.net->has_session());
  EXPECT_EQ(f.net->session().token, "tok");
  EXPECT_EQ(f.net->cookie_header("api.veltra.ee"), "sid=1");
}

TEST(NetSession, RestoreFailuresGiveEmptyAndDeleteNothing) {
  std::string good = R"({"token":"t","cookies":{}})";
  struct Case {
    const char* name;
    std::map<std::string, std::string> items;
    bool restored;
  };
  // A restore needs a count from 1 to 64, each piece it announces, and valid JSON once they are
  // joined. In the first case the cut after 10 characters falls right behind the opening quote of
  // the token's value, so neither piece parses alone. A leading plus sign is accepted, but not
  // without digits.
  const Case cases[] = {
      {"whole", {{"session-n", "2"}, {"session-0", good.substr(0, 10)}, {"session-1", good.substr(10)}}, true},
      {"plus sign", {{"session-n", "+1"}, {"session-0", good}}, true},
      {"missing count", {{"session-0", good}}, false},
      {"piece missing", {{"session-n", "2"}, {"session-0", good}}, false},
      {"zero", {{"session-n", "0"}}, false},
      {"minus", {{"session-n", "-1"}, {"session-0", good}}, false},
      {"sign alone", {{"session-n", "+"}, {"session-0", good}}, false},
      {"over 64", {{"session-n", "65"}, {"session-0", good}}, false},
      {"not json", {{"session-n", "1"}, {"session-0", "{token"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryKeychain k;
    for (const auto& [a, v] : c.items) k.put(a, v);
    NullEventSink sink;
    auto net = net::Net::create("/tmp", "ee", k, sink).value();
    EXPECT_EQ(net->has_session(), c.restored);
    // Net is destroyed before the comparison, so the check also covers whatever its end could do
    // to the items. A failed restore has to leave them as they were.
    net.reset();
    EXPECT_EQ(k.items(), c.items);
  }
  MemoryKeychain unreadable;
  unreadable.put("session-n", "1");
  unreadable.put("session-0", good);
  // The piece exists but cannot be read, which must count like a missing one: the session starts
  // empty, with no error from create.
  unreadable.fail_reads("session-0");
  NullEventSink sink;
  auto net = net::Net::create("/tmp", "ee", unreadable, sink).value();
  EXPECT_FALSE(net->has_session());
}

TEST(NetSession, ClearForgetsMemoryAndKeychain) {
  Fixture f;
  // The text is 1565 characters long here, so the clear has two pieces and the count to delete.
  f.request_sets("api.veltra.ee", "sid=" + std::string(1500, 'x'), "tok");
  f.net->take_set_cookie("api.veltra.ee", "__cf_bm=x");
  // Shows that clearing deletes only the session's own items and does not empty the keychain.
  f.keychain.put("unrelated", "stays");
  auto result = net::vlt_session_clear(*f.net, "main", nlohmann::json::object());
  EXPECT_EQ(std::get<nlohmann::json>(result), nullptr);
  EXPECT_FALSE(f.net->has_session());
  EXPECT_FALSE(f.net->cookie_header("api.veltra.ee"));
  f.net->flush_keychain();
  EXPECT_EQ(f.keychain.items(), (std::map<std::string, std::string>{{"unrelated", "stays"}}));
  // Exactly one event in total: storing the token and the cookies before sent none.
  ASSERT_EQ(f.events.events.size(), 1u);
  EXPECT_EQ(f.events.events[0].first, "vlt:session");
  EXPECT_EQ(f.events.events[0].second, nlohmann::json({{"has", false}}));
}

TEST(NetSession, ClearRemovesPiecesOfATooLongSession) {
  Fixture f;
  // Put in behind the back of the running Net, and more than the 64 pieces a restore accepts.
  // Clearing must still go by the stored count of 70, or the pieces past the limit would stay
  // behind.
  for (int i = 0; i < 70; ++i) f.keychain.put("session-" + std::to_string(i), "x");
  f.keychain.put("session-n", "70");
  f.net->clear_session();
  f.net->flush_keychain();
  EXPECT_TRUE(f.keychain.items().empty());
}

// A request that was running when the session was cleared brings nothing of
// the old session back, in memory or in the keychain.
TEST(NetSession, RequestRunningAcrossClearRestoresNothing) {
  Fixture f;
  f.request_sets("api.veltra.ee", "sid=old", "old-token");
  auto running = f.net->snapshot();  // taken when the request started
  f.net->clear_session();
  // The clear started a new epoch, so changes carrying the old one are dropped, for the stored
  // cookies and the challenge jar alike. For a token the refusal is also visible in the return
  // value.
  f.net->take_set_cookie("api.veltra.ee", "sid=again", running.epoch);
  f.net->take_set_cookie("api.veltra.ee", "__cf_bm=again", running.epoch);
  EXPECT_FALSE(f.net->set_token("old-token", running.epoch));
  // Persisting with the old snapshot must not write either, or the next start would restore a
  // session that was cleared.
  f.net->persist(running);
  f.net->flush_keychain();
  EXPECT_FALSE(f.net->has_session());
  EXPECT_FALSE(f.net->cookie_header("api.veltra.ee"));
  EXPECT_TRUE(f.keychain.items().empty());
  // A request that started after the clear stores as usual.
  f.request_sets("api.veltra.ee", "sid=new", "new-token");
  EXPECT_EQ(f.net->session().token, "new-token");
  EXPECT_NE(stored_text(f.keychain).find("new-token"), std::string::npos);
}

// A write queued before a clear but run after it must not store the old copy.
TEST(NetSession, QueuedWriteAfterClearIsDropped) {
  Fixture f;
  auto snap = f.net->snapshot();
  f.net->take_set_cookie("api.veltra.ee", "sid=1", snap.epoch);
  f.net->persist(snap);
  // There is no flush before this, so the write may still be waiting or may already have run. The
  // keychain has to end up empty in both orders.
  f.net->clear_session();
  f.net->flush_keychain();
  EXPECT_TRUE(f.keychain.items().empty());
}

// Many requests finishing at once: the stored pieces always form one whole
// copy, and it is the newest session.
TEST(NetSession, ConcurrentPersistsLeaveTheNewestWholeCopy) {
  Fixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 25; ++i) {
        auto snap = f.net->snapshot();
        // Lengths step by 37 and wrap at 3000: thread 3 goes from 2997 at i = 6 to 34 at i = 7. So
        // the stored text shrinks as well as grows, and stale pieces would show. Eight such
        // cookies need about 25 pieces at most, well under the limit of 64 for a restore.
        std::string len(static_cast<std::size_t>((t * 25 + i) * 37 % 3000), 'x');
        // Each thread writes a cookie of its own name, so none overwrites another's and the final
        // session holds the last value of all eight.
        f.net->take_set_cookie("api.veltra.ee", "c" + std::to_string(t) + "=" + std::to_string(i) + len, snap.epoch);
        f.net->persist(snap);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Only after the joins and this flush are no changes or writes left, so that the keychain and
  // the session can be compared.
  f.net->flush_keychain();
  auto stored = net::saved_from_json(stored_text(f.keychain));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, f.net->session());
  auto n = std::stoul(f.keychain.items().at("session-n"));
  EXPECT_EQ(f.keychain.items().size(), n + 1);  // no stale pieces
}

TEST(NetSession, KeychainWriteFailuresAreSkipped) {
  Fixture f;
  // One failing piece does not stop the others: the count still says 2 and piece 0 is stored. Such
  // an incomplete copy restores as an empty session, as the "piece missing" case above shows.
  f.keychain.fail_writes("session-1");
  f.request_sets("api.veltra.ee", "big=" + std::string(1500, 'v'));
  auto items = f.keychain.items();
  EXPECT_EQ(items.at("session-n"), "2");
  EXPECT_TRUE(items.count("session-0"));
  EXPECT_FALSE(items.count("session-1"));
  f.keychain.fail_everything(true);
  f.request_sets("api.veltra.ee", "more=1");  // nothing stored, nothing thrown
  // The session in memory does not depend on the keychain and stays usable when nothing can be
  // stored.
  EXPECT_TRUE(f.net->has_session());
}

TEST(NetAborts, KeyedByWindowAndId) {
  Fixture f;
  // Both windows use the id "1", so only the window label tells the two entries apart.
  std::atomic<int> fired_main{0}, fired_chart{0};
  auto t1 = f.net->add_abort("main", "1", [&] { ++fired_main; });
  f.net->add_abort("chart-1", "1", [&] { ++fired_chart; });
  // An abort that finds no entry is answered with null like a successful one, so a page may abort
  // a request that has already ended.
  EXPECT_EQ(std::get<nlohmann::json>(net::vlt_http_abort(*f.net, "chart-2", {{"id", "1"}})), nullptr);
  EXPECT_EQ(fired_main + fired_chart, 0);
  net::vlt_http_abort(*f.net, "chart-1", {{"id", "1"}});
  EXPECT_EQ(fired_chart, 1);
  EXPECT_EQ(fired_main, 0);
  net::vlt_http_abort(*f.net, "chart-1", {{"id", "1"}});  // already gone
  EXPECT_EQ(fired_chart, 1);
  // The entry was not fired, so it goes only by this call with its ticket; afterwards there is
  // nothing left to fire.
  f.net->remove_abort("main", "1", t1);
  EXPECT_FALSE(f.net->fire_abort("main", "1"));
  // The id has to be text: the number 1 is an error, and so is leaving it out.
  EXPECT_TRUE(std::holds_alternative<CommandError>(net::vlt_http_abort(*f.net, "main", {{"id", 1}})));
  EXPECT_TRUE(std::holds_alternative<CommandError>(net::vlt_http_abort(*f.net, "main", nlohmann::json::object())));
}

TEST(NetAborts, ReusedIdReplacesAndOldTicketLeavesNewEntry) {
  Fixture f;
  int first = 0, second = 0;
  auto t1 = f.net->add_abort("main", "7", [&] { ++first; });
  // Takes the place of the first entry without firing it, which is why first is still 0 at the
  // end.
  f.net->add_abort("main", "7", [&] { ++second; });
  f.net->remove_abort("main", "7", t1);  // the first request ends: the second stays abortable
  EXPECT_TRUE(f.net->fire_abort("main", "7"));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// Refusals before anything is sent: each with its own short text, nothing stored, the
// abort entry gone.
TEST(NetHttp, RefusesBadInputWithItsText) {
  Fixture f;
  // Stores a session first, so that the comparison at the end would notice a refusal that changed
  // or cleared it.
  f.request_sets("api.veltra.ee", "sid=1", "tok");
  auto before = f.keychain.items();
  struct Case {
    nlohmann::json req;
    const char* error;
  };
  // Each row has one fault. A relative address counts as no address at all, while a well-formed
  // one with the wrong host or scheme gets the host text. The method "G T" contains a space, and
  // "abc" is not a whole base64 group of four.
  const Case cases[] = {
      {{{"id", "1"}, {"method", "GET"}, {"url", "not a url"}}, "bad url"},
      {{{"id", "1"}, {"method", "GET"}, {"url", "/relative"}}, "bad url"},
      {{{"id", "1"}, {"method", "GET"}, {"url", "https://evil.veltra.com/"}}, "host not allowed in this build"},
      {{{"id", "1"}, {"method", "GET"}, {"url", "http://api.veltra.ee/"}}, "host not allowed in this build"},
      {{{"id", "1"}, {"method", "G T"}, {"url", "https://api.veltra.ee/"}}, "bad method"},
      {{{"id", "1"}, {"method", "POST"}, {"url", "https://api.veltra.ee/"}, {"bodyB64", "abc"}}, "bad body"},
  };
  for (const auto& c : cases) {
    std::promise<CommandResult> p;
    // Waiting on the future works whether the answer comes during the call or later from another
    // thread. The promise is captured by reference and lives until get() has returned.
    net::vlt_http(*f.net, "main", {{"req", c.req}}, [&p](CommandResult r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    ASSERT_TRUE(std::holds_alternative<CommandError>(r)) << c.req.dump();
    EXPECT_EQ(std::get<CommandError>(r).message, c.error) << c.req.dump();
    EXPECT_FALSE(f.net->fire_abort("main", "1"));
  }
  std::promise<CommandResult> p;
  // The id is a number and the other fields are absent. Only the start of the message is compared,
  // so the rest of its wording is free to change.
  net::vlt_http(*f.net, "main", {{"req", {{"id", 1}}}}, [&p](CommandResult r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  ASSERT_TRUE(std::holds_alternative<CommandError>(r));
  EXPECT_EQ(std::get<CommandError>(r).message.rfind("invalid argument", 0), 0u);
  f.net->flush_keychain();
  EXPECT_EQ(f.keychain.items(), before);
  EXPECT_EQ(f.net->session().token, "tok");
}

// The preparation may run later on a worker (a large body is always decoded
// there); an abort that arrives in between still finds the request and nothing
// is sent afterwards.
TEST(NetHttp, AbortBeforeDeferredPreparationWins) {
  Fixture f;
  // Receives the preparation instead of running it, which holds the request in the gap between
  // being registered and being sent.
  std::function<void()> held;
  std::promise<CommandResult> p;
  nlohmann::json req = {{"id", "9"}, {"method", "POST"}, {"url", "https://api.veltra.ee/never"},
                        {"headers", nlohmann::json::array()}, {"bodyB64", std::string(70'000, 'A')}};
  net::vlt_http(*f.net, "chart-1", {{"req", req}}, [&p](CommandResult r) { p.set_value(std::move(r)); },
                [&held](std::function<void()> fn) { held = std::move(fn); });
  ASSERT_TRUE(held);
  EXPECT_FALSE(f.net->fire_abort("main", "9"));  // another window's id does not reach it
  EXPECT_TRUE(f.net->fire_abort("chart-1", "9"));
  // The answer arrives although the held work has not run, so it is the abort itself that answers.
  auto r = p.get_future().get();
  ASSERT_TRUE(std::holds_alternative<CommandError>(r));
  EXPECT_EQ(std::get<CommandError>(r).message, "aborted");
  // A second answer would call set_value on a promise that is already fulfilled, and that throws.
  held();  // prepares nothing and answers nothing more
  EXPECT_FALSE(f.net->fire_abort("chart-1", "9"));
}

TEST(NetSettings, TldFromNetJson) {
  // The process id keeps test processes running side by side from sharing the directory.
  auto dir = std::filesystem::temp_directory_path() / ("vlt-tld-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A null content stands for no file at all. Whatever the file holds, be it another domain, a
  // wrong type, an array or broken JSON, the result is "ee" and nothing is thrown.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "ee"},
      {R"({"tld":"ee"})", "ee"},
      {R"({"tld":"com"})", "ee"},
      {R"({"tld":5})", "ee"},
      {R"({"other":"ee"})", "ee"},
      {R"(["ee"])", "ee"},
      {"not json", "ee"},
  };
  for (const auto& [content, want] : cases) {
    // Removing the file first gives the null case a directory without it; removing a file that
    // does not exist is no error.
    std::filesystem::remove(dir / "net.json");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // read_tld opens it.
    if (content) std::ofstream(dir / "net.json") << content;
    EXPECT_EQ(net::read_tld(dir), want) << (content ? content : "(no file)");
  }
  std::filesystem::remove_all(dir);
}

TEST(NetSettings, UserAgentAndProbeHosts) {
  EXPECT_EQ(net::user_agent(),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "VeltraProDesktop/0.1.0");
  // Comparing whole vectors pins the order of the addresses as well as their text.
  EXPECT_EQ(net::probe_urls(), (std::vector<std::string>{"https://api.veltra.ee/api/v2/peatio/public/timestamp",
                                                         "https://gw1.veltra.ee/api/v2/peatio/public/timestamp",
                                                         "https://gw2.veltra.ee/api/v2/peatio/public/timestamp",
                                                         "https://gw3.veltra.ee/api/v2/peatio/public/timestamp"}));
}
