// The update commands over a real App against the stand-in: the two verdicts
// of desk_check_updates (and when it probes the network), update_status, and
// the menu's request handed to the main page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/memory_keychain.hpp"
#include "lib/app.hpp"
#include "net_support.hpp"
#include "update/commands.hpp"
#include "unit/fakes.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test gets its own App, wired to recording fakes and a memory keychain but with a real
// net::Net and a real Ota store over a new temporary directory. The App holds plain pointers to
// the fixture's windows and events, so those members must outlive it.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::reset_exchange();
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable string. A TMPDIR
    // that is unset or empty falls back to /tmp.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlt-update-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    app.windows = &windows;
    app.events = &events;
    app.version = "0.1.1";
    app.ota = Ota::prepare(dir / "ota", "0.1.1", 1'700'000'000);
    app.net = net::Net::create(dir, "ee", keychain, events).value();
    app.states_ready = true;
  }
  void TearDown() override {
    // The net was created over this directory and with the fixture's keychain and events, so it
    // goes before the files are removed.
    app.net.reset();
    nettest::reset_exchange();
    fs::remove_all(dir);
  }

  // Fills in the package and key paths, so a test states just the version on offer.
  void offer_update(json knobs) {
    knobs["package"] = (dir / "package").string();
    knobs["key"] = std::string(VLT_TEST_KEYS_DIR) + "/update.key";
    // The temporary stream closes at the end of this statement, so the package is complete on disk
    // before the knobs name it.
    std::ofstream(dir / "package") << "program";
    nettest::knobs({{"update", knobs}});
  }
  int probes() {
    int n = 0;
    for (auto& r : nettest::ctl("/__ctl/log")) n += r["path"] == "/api/v2/peatio/public/timestamp";
    return n;
  }

  fs::path dir;
  platform::MemoryKeychain keychain;
  FakeWindows windows;
  nettest::Recorder events;
  // Declared last and therefore destroyed first, while the fakes it points to still exist.
  App app;
};

TEST_F(UpdateCommands, Verdicts) {
  const json down = {{"api.veltra.ee", "reset"}, {"gw1.veltra.ee", "reset"}, {"gw2.veltra.ee", "reset"},
                     {"gw3.veltra.ee", "reset"}, {"pro.veltra.ee", "reset"}};
  struct Case {
    const char* what;
    json knobs;
    const char* app_word;
    const char* web_word;
    bool probed;
  } cases[] = {
      {"up to date, no bundle offered", {{"update", {{"version", "0.1.1"}}}}, "latest", "latest", false},
      {"network down", {{"hosts", down}}, "offline", "offline", true},
      {"update server error", {{"update", {{"manifestStatus", 500}}}}, "failed", "latest", true},
      {"bundle manifest with a bad signature", {{"update", {{"version", "0.1.1"}}}, {"ota", {{"sig", "AAAA"}}}},
       "latest", "failed", false},
  };
  // One App serves all the rows, so the exchange is reset and given new knobs before each check.
  for (const auto& c : cases) {
    nettest::reset_exchange();
    nettest::knobs(c.knobs);
    json answer = update::desk_check_updates(app);
    EXPECT_EQ(answer["app"], c.app_word) << c.what;
    EXPECT_EQ(answer["web"], c.web_word) << c.what;
    EXPECT_EQ(answer["newVersion"], nullptr) << c.what;
    EXPECT_EQ(answer["version"], "0.1.1");
    EXPECT_EQ(answer["webServing"], "");
    // The row that resets the hosts is judged by its "offline" words alone; its `probed` value is
    // never compared.
    if (!c.knobs.contains("hosts")) {
      EXPECT_EQ(probes() > 0, c.probed) << c.what;
    }
  }
}

TEST_F(UpdateCommands, FoundUpdateAndStatus) {
  json before = update::update_status(app);
  EXPECT_EQ(before, (json{{"last", ""}, {"ready", false}, {"version", nullptr}, {"webLast", ""}, {"webPending", false}}));

  offer_update({{"version", "0.1.2"}});
  json answer = update::desk_check_updates(app);
  EXPECT_EQ(answer["app"], "ready");
  EXPECT_EQ(answer["newVersion"], "0.1.2");
  EXPECT_EQ(probes(), 0);  // a found update proves the network
  json status = update::update_status(app);
  EXPECT_EQ(status["ready"], true);
  EXPECT_EQ(status["version"], "0.1.2");
  EXPECT_EQ(status["last"], "ready:0.1.2");
  // The knobs offer a program but no web bundle, and the two halves of the check report
  // separately.
  EXPECT_EQ(status["webLast"], "no-manifest");
  std::vector<std::string> names;
  for (auto& [n, p] : events.take()) names.push_back(n);
  // The whole sequence is compared, so an extra progress event or a changed order fails too.
  EXPECT_EQ(names, (std::vector<std::string>{"vlt:update-progress", "vlt:update-ready", "vlt:update-checked"}));
}

TEST_F(UpdateCommands, MenuRequestReachesTheMainPageUntilTaken) {
  windows.open["main"] = {};
  update::request_update_check(app);
  EXPECT_EQ(windows.raised, std::vector<std::string>{"main"});
  auto sent = events.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::pair<std::string, json>{"vlt:menu", {{"id", "check-update"}, {"window", "main"}}}));
  // The chart window asks first: its refusal must leave the request in place for the main page,
  // which then gets it exactly once.
  EXPECT_FALSE(update::take_pending_check(app.update, "chart-1"));
  EXPECT_TRUE(update::take_pending_check(app.update, "main"));
  EXPECT_FALSE(update::take_pending_check(app.update, "main"));
}

}  // namespace
