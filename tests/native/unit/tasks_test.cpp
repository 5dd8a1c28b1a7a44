// The timed background tasks on a real runtime with short periods: the boot
// watchdog over a real web-bundle directory (trial counting, reloads,
// rollback, and a start without network that counts nothing), the web-bundle
// loop, and the menu re-send that stops once the main page took the request.
#include "shell/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/file.hpp"
#include "support/event_recorder.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;

namespace {

constexpr const char* kVersion = "0.1.1";
const std::string kB1 = "b1-0123456789ab";

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vlt-tasks-XXXXXX";
    root = ::mkdtemp(tmpl);
    dir = root / "ota";
  }
  void TearDown() override { fs::remove_all(root); }

  // A bundle staged by an earlier run; the next start puts it on trial.
  void stage_b1() {
    put(dir / kB1 / "index.html", "<p>b1</p>");
    put(dir / kB1 / "core.js", "/*b1*/");
    put(dir / "state.json", json{{"native", kVersion}, {"pending", kB1}, {"pendingSeq", 1}, {"maxSeq", 1}}.dump());
  }
  std::shared_ptr<Ota> start() { return Ota::prepare(dir, kVersion, 1700000000); }
  json state() { return json::parse(base::read_regular_file(dir / "state.json").value_or("{}")); }

  // Runs the watchdog to its end. `online(n)` answers the n-th probe (from 1).
  void watch(Ota& ota, std::function<bool(int)> online) {
    std::promise<void> ended;
    shell::WatchdogEnv env{ota, rt,
                           [this, online](std::function<void(bool)> done) { done(online(++probes)); },
                           [this] { ++reloads; }, [&] { ended.set_value(); }};
    shell::ota_boot_watchdog(std::move(env), {milliseconds(1), 3});
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  fs::path root, dir;
  Runtime rt{2};
  std::atomic<int> probes{0}, reloads{0};
};

TEST_F(Watchdog, WithoutTrialItLooksOnceAndReloadsNothing) {
  auto ota = start();
  watch(*ota, [](int) { return true; });
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(probes, 0);
}

TEST_F(Watchdog, TrialThatNeverPaintsIsReloadedThenRolledBack) {
  stage_b1();
  auto ota = start();
  ASSERT_EQ(state()["attempts"], 1);
  watch(*ota, [](int) { return true; });
  // Attempt 2 and a reload at the first look; rollback and a last reload at the second.
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(probes, 1);  // once reached, the exchange counts as reachable
  auto s = state();
  EXPECT_EQ(s["lastBad"], kB1);
  EXPECT_EQ(s["rollbacks"], 1);
  EXPECT_EQ(s["trial"], false);
  EXPECT_FALSE(ota->serving.get());
  EXPECT_FALSE(fs::exists(dir / kB1));
}

TEST_F(Watchdog, PaintedPageEndsItAtTheFirstLook) {
  stage_b1();
  auto ota = start();
  ASSERT_TRUE(ota->mark_ready());
  watch(*ota, [](int) { return true; });
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(state()["lastGood"], kB1);
}

TEST_F(Watchdog, StartsWithoutNetworkNeverCountAgainstTheTrial) {
  stage_b1();
  for (int run = 0; run < 4; ++run) {
    auto ota = start();
    ASSERT_EQ(state()["attempts"], 1) << "run " << run;
    probes = 0;
    watch(*ota, [](int) { return false; });
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(probes, 3);  // each look asks again
    auto s = state();
    EXPECT_EQ(s["trial"], true);
    EXPECT_EQ(s["attempts"], 0);  // the start's attempt is given back
    EXPECT_EQ(s["current"], kB1);
  }
  EXPECT_TRUE(ota::good(dir / kB1));
}

TEST_F(Watchdog, NetworkBackDuringTheStartCountsAsUsual) {
  stage_b1();
  auto ota = start();
  watch(*ota, [](int n) { return n >= 2; });
  // Look 1 offline counts nothing; look 2 counts attempt 2; look 3 rolls back.
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(state()["lastBad"], kB1);
}

TEST(ForgiveOfflineStart, OnlyAnUnpaintedTrialWithAnAttempt) {
  char tmpl[] = "/tmp/vlt-forgive-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  auto ota = std::make_shared<Ota>(root, kVersion, 0);
  struct Case {
    json state;
    bool ready;
    bool forgiven;
  } cases[] = {
      {{{"trial", true}, {"attempts", 2}}, false, true},
      {{{"trial", true}, {"attempts", 0}}, false, false},
      {{{"trial", false}, {"attempts", 1}}, false, false},
      {{{"trial", true}, {"attempts", 1}}, true, false},
  };
  for (const auto& c : cases) {
    ota->save(c.state);
    ota->ready = c.ready;
    EXPECT_EQ(shell::forgive_offline_start(*ota), c.forgiven) << c.state.dump();
    EXPECT_EQ(ota->load()["attempts"], c.state["attempts"].get<int>() - (c.forgiven ? 1 : 0));
  }
  fs::remove_all(root);
}

TEST(WebBundleLoop, ChecksAtOnceThenEveryPeriod) {
  std::atomic<int> checks{0};
  std::promise<void> third;
  Runtime rt(2);  // stopped first: the loop never ends by itself
  shell::web_bundle_loop(rt, [&] {
    if (++checks == 3) third.set_value();
  }, milliseconds(1));
  ASSERT_EQ(third.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Clears the request flag when the main page "takes" it after a given send.
struct TakingPage final : EventSink {
  UpdateState& state;
  int take_after;
  std::atomic<int> sent{0};
  std::vector<json> payloads;
  std::mutex mu;
  TakingPage(UpdateState& s, int n) : state(s), take_after(n) {}
  void emit(const std::string& name, const json& payload) override {
    std::lock_guard g(mu);
    EXPECT_EQ(name, "vlt:menu");
    payloads.push_back(payload);
    if (++sent == take_after) state.menu_check_pending = false;
  }
};

TEST(ResendCheckUpdate, RepeatsUntilTakenAtMostFifteenTimes) {
  struct Case {
    int taken_after;  // 0: never
    int sends;
  } cases[] = {{3, 3}, {1, 1}, {0, 15}};
  for (const auto& c : cases) {
    Runtime rt(2);
    UpdateState state;
    state.menu_check_pending = true;
    TakingPage page(state, c.taken_after);
    std::promise<void> ended;
    shell::resend_check_update(rt, state, page, {milliseconds(1), 15}, [&] { ended.set_value(); });
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(page.sent, c.sends);
    EXPECT_EQ(page.payloads.front(), (json{{"id", "check-update"}, {"window", "main"}}));
  }
  // Taken before the first pass: nothing is sent.
  Runtime rt(1);
  UpdateState state;
  TakingPage page(state, 0);
  std::promise<void> ended;
  shell::resend_check_update(rt, state, page, {milliseconds(1), 15}, [&] { ended.set_value(); });
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(page.sent, 0);
}

}  // namespace
