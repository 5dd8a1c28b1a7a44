// The application update check end to end: the real updater over TLS against
// the stand-in's Pro host (tests/exchange/routes/35-update.mjs), which signs
// the packages with this build's test update key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_settings.hpp"
#include "net_support.hpp"
#include "update/check.hpp"
#include "update/http_updater.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path kBuild = fs::path(VLT_TEST_KEYS_DIR).parent_path();

// A file that cannot be opened yields an empty string, not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::reset_exchange();
    // A TMPDIR that is set but empty counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlt-update-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base = tmpl;
    package = base / "veltra-pro";
    // 300,003 bytes with a distinct ending, so a lost tail would show when the kept bytes are
    // compared with the file.
    std::ofstream(package, std::ios::binary) << std::string(300'000, 'p') << "end";
  }
  void TearDown() override {
    nettest::reset_exchange();
    fs::remove_all(base);
  }

  // Offers an update with these knob values over the defaults.
  void offer(json knobs) {
    // A test may name its own package; otherwise the fixture's file is used. The signing key is
    // always set here, replacing any value passed in.
    knobs["package"] = knobs.value("package", package.string());
    knobs["key"] = std::string(VLT_TEST_KEYS_DIR) + "/update.key";
    nettest::knobs({{"update", knobs}});
  }

  AppCheckResult check(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    // The factory copies the settings it is handed and changes only the timeout, so the rest
    // reaches the real updater as the check chose it. 0.1.1 is the running version that offers are
    // compared with.
    update::CheckEnv env{events, [timeout](const update::UpdaterSettings& s) {
                           auto with = s;
                           with.timeout = timeout;
                           return update::make_http_updater(with, settings::update_public_key);
                         },
                         "0.1.1"};
    return update::check_inner(state, env, false);
  }

  // The stand-in's log entries for package downloads.
  std::vector<json> package_requests() {
    std::vector<json> out;
    for (auto& r : nettest::ctl("/__ctl/log")) {
      std::string path = r["path"];
      // The prefix test keeps paths under /desktop/ on the Pro host, and the manifest is left out
      // because every check may ask for it. What remains counts package downloads.
      if (r["host"] == "pro.veltra.ee" && path.rfind("/desktop/", 0) == 0 && path != "/desktop/latest.json") {
        out.push_back(r);
      }
    }
    return out;
  }

  fs::path base, package;
  UpdateState state;
  nettest::Recorder events;
};

TEST_F(UpdateCheck, ANewerSignedPackageIsDownloadedVerifiedAndKept) {
  offer({{"version", "0.1.2"}});
  EXPECT_EQ(check(), "ready:0.1.2");
  ASSERT_TRUE(state.pending);
  EXPECT_EQ(state.pending->version, "0.1.2");
  EXPECT_EQ(state.pending->bytes, read(package));
  auto sent = events.take();
  // Exactly one progress event and then the ready event; an extra or reordered event fails the
  // test.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "vlt:update-progress");
  EXPECT_EQ(sent[1].first, "vlt:update-ready");
  auto reqs = package_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/desktop/veltra-pro-0.1.2");
  EXPECT_EQ(reqs[0]["headers"]["accept"], "application/octet-stream");
  // The agent string carries the running version, not the offered one.
  EXPECT_EQ(reqs[0]["headers"]["user-agent"], "VeltraProDesktop-Updater/0.1.1");
}

TEST_F(UpdateCheck, TheProgramItselfAsPackage) {
  offer({{"package", (kBuild / "veltra-pro").string()}});
  EXPECT_EQ(check(), "ready:0.1.2");
  ASSERT_TRUE(state.pending);
  EXPECT_EQ(state.pending->bytes.size(), fs::file_size(kBuild / "veltra-pro"));
}

// The last column separates refusals decided from the manifest alone from those that come once the
// package has been requested. In the downgrade case 0.2.0 beats 0.1.1, so the download goes ahead,
// but the signed 0.1.0 does not match the claim. A signed 0.1.3 offered as 0.1.2 is refused as
// well, though it is newer than the running version.
TEST_F(UpdateCheck, EveryRefusal) {
  struct Case {
    const char* what;
    json knobs;  // null: no update offered
    std::string result;
    bool downloads;
  } cases[] = {
      {"nothing offered", nullptr,
       "no-update-info:could not fetch a valid release manifest (https://pro.veltra.ee/desktop/latest.json: status 404)",
       false},
      {"the same version", {{"version", "0.1.1"}}, "up-to-date", false},
      {"an older version", {{"version", "0.0.9"}}, "up-to-date", false},
      {"a server error", {{"manifestStatus", 503}},
       "no-update-info:could not fetch a valid release manifest (https://pro.veltra.ee/desktop/latest.json: status 503)",
       false},
      {"not JSON", {{"body", "<html>"}},
       "no-update-info:could not fetch a valid release manifest (https://pro.veltra.ee/desktop/latest.json: not a JSON object)",
       false},
      {"no package for this platform", {{"platform", "darwin-aarch64"}}, "no-update-info:manifest: no package for linux-x86_64",
       false},
      {"another host", {{"url", "https://api.veltra.ee/desktop/veltra-pro"}}, "refused:download-host", false},
      {"outside /desktop/", {{"url", "https://pro.veltra.ee/ota/veltra-pro"}}, "refused:download-host", false},
      {"a foreign host", {{"url", "https://foreign.example/desktop/veltra-pro"}}, "refused:download-host", false},
      {"a bad signature", {{"badSignature", true}}, "refused:signature invalid", true},
      {"signed as another version", {{"version", "0.1.2"}, {"signedVersion", "0.1.3"}}, "refused:version", true},
      // The manifest claims a newer version for an older signed package.
      {"a downgrade", {{"version", "0.2.0"}, {"signedVersion", "0.1.0"}}, "refused:version", true},
      {"no signed version", {{"signedVersion", ""}}, "refused:version", true},
      {"package missing", {{"packageStatus", 404}}, "refused:download: status 404", true},
      {"package server error", {{"packageStatus", 500}}, "refused:download: status 500", true},
      {"a cut download", {{"cutAt", 100'000}}, "refused:download: network", true},
  };
  for (const auto& c : cases) {
    // All cases share one fixture, so the log, the knobs and any kept package are cleared to stop
    // one case from deciding the next.
    nettest::reset_exchange();
    state.pending.reset();
    if (!c.knobs.is_null()) offer(c.knobs);
    EXPECT_EQ(check(), c.result) << c.what;
    EXPECT_FALSE(state.pending) << c.what;
    EXPECT_EQ(state.last_result(), c.result);
    std::vector<std::string> names;
    for (auto& [n, p] : events.take()) names.push_back(n);
    // Even a download that fails with 404 or is cut short reports progress once, and no refusal
    // ever announces a ready update.
    EXPECT_EQ(names, c.downloads ? std::vector<std::string>{"vlt:update-progress"} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(package_requests().size(), c.downloads ? 1u : 0u) << c.what;
  }
}

TEST_F(UpdateCheck, TheLimitIsForSilenceNotForTheWholeDownload) {
  // 1.5 MB in 64 KiB pieces 100 ms apart: well past the 1 s limit in all, but
  // never 1 s without a byte.
  std::ofstream(package, std::ios::binary) << std::string(1'500'000, 's');
  // 1,500,000 bytes make 23 pieces, so the pauses add up to over 2 s, while each gap is a tenth of
  // the limit.
  offer({{"slowMs", 100}});
  EXPECT_EQ(check(std::chrono::seconds(1)), "ready:0.1.2");

  state.pending.reset();
  nettest::reset_exchange();
  // Here the bytes stop after the first 64 KiB and the silence itself reaches the limit. The
  // result is a timeout, unlike the cut download above, which ends as a network error.
  offer({{"stallAfter", 65536}});
  EXPECT_EQ(check(std::chrono::seconds(1)), "refused:download: timeout");
}

}  // namespace
