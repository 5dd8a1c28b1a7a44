// Application self-update without a network: version order, the download
// gate, minisign verification and the signed version, the manifest reading,
// every check result with its events, the page's answer words, the menu
// request hand-over and installing beside the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "build_settings.hpp"
#include "support/event_recorder.hpp"
#include "support/minisign_signer.hpp"
#include "update/check.hpp"
#include "update/commands.hpp"
#include "update/http_updater.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;
using nlohmann::json;

namespace {

// Each row reads offered, running, expected. A version that does not parse, on either side, must
// give false, so a damaged string is not taken for an update: "0.1" against "0.0.1" is false
// although its numbers are higher. A leading "v" is the one extra that is tolerated.
TEST(UpdateVersion, Order) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"0.1.2", "0.1.1", true},
      {"0.2.0", "0.1.9", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.10", "0.1.9", true},  // numbers, not text
      {"0.1.1", "0.1.1", false},
      {"0.1.0", "0.1.1", false},
      {"v0.1.2", "0.1.1", true},
      {"0.1.2-beta.1", "0.1.1", true},
      {"0.1.2-beta.1", "0.1.2", false},  // a pre-release ranks below its release
      {"0.1.2", "0.1.2-beta.1", true},
      {"0.1.2-beta.2", "0.1.2-beta.1", true},
      {"0.1.2-beta.10", "0.1.2-beta.9", true},
      {"0.1.2-beta", "0.1.2-alpha", true},
      {"0.1.2-beta.1", "0.1.2-beta", true},
      {"0.1.2-1", "0.1.2-alpha", false},  // numeric identifiers rank below others
      {"0.1.2+build.7", "0.1.2", false},  // build metadata does not count
      {"0.1", "0.0.1", false},            // not whole versions
      {"0.1.2.3", "0.1.1", false},
      {"01.2.3", "0.1.1", false},
      {"0.1.2-", "0.1.1", false},
      {"0.1.2-beta..1", "0.1.1", false},
      {"", "0.1.1", false},
      {"0.1.2", "garbage", false},
      {"99999999999999999999.0.0", "0.1.1", false},  // does not fit
  };
  // EXPECT goes on after a failure, so one run reports each wrong row, and the message names both
  // versions.
  for (const auto& c : cases) EXPECT_EQ(update::is_newer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}

// The gate has to compare the parsed parts of the address, not a text prefix. The host is matched
// without regard to case and an explicit port 443 equals none, while ".ee.evil.example",
// "/desktopx/" and "/desktop/../ota/x" each begin with something that looks right and must still
// be refused. A query is allowed; a user name, another port or plain http is not.
TEST(UpdateDownloadGate, OnlyTheProHostUnderDesktop) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://pro.veltra.ee/desktop/veltra-pro-0.1.2", true},
      {"https://PRO.veltra.ee/desktop/x", true},
      {"https://pro.veltra.ee:443/desktop/x", true},
      {"https://pro.veltra.ee/desktop/", true},
      {"https://pro.veltra.ee/desktop/x?sig=1", true},
      {"https://pro.veltra.ee/desktop", false},
      {"https://pro.veltra.ee/desktopx/y", false},
      {"https://pro.veltra.ee/ota/x", false},
      {"https://pro.veltra.ee/desktop/../ota/x", false},
      {"https://api.veltra.ee/desktop/x", false},  // another exchange host
      {"https://veltra.ee/desktop/x", false},
      {"https://pro.veltra.com/desktop/x", false},
      {"https://pro.veltra.ee.evil.example/desktop/x", false},
      {"http://pro.veltra.ee/desktop/x", false},
      {"https://pro.veltra.ee:8443/desktop/x", false},
      {"https://user@pro.veltra.ee/desktop/x", false},
      {"https://user:pw@pro.veltra.ee/desktop/x", false},
      {"https://127.0.0.1/desktop/x", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::download_allowed(c.url), c.allowed) << c.url;
}

// A host that cannot stand in a URL gives an empty string, which callers can tell apart from an
// address.
TEST(UpdateEndpoints, LatestJsonPerProHost) {
  EXPECT_EQ(latest_json_url("pro.veltra.ee"), "https://pro.veltra.ee/desktop/latest.json");
  EXPECT_EQ(latest_json_url("bad host"), "");
}

TEST(UpdateMessages, CutTo120Characters) {
  EXPECT_EQ(update::cut_message(std::string(200, 'x')), std::string(120, 'x'));
  EXPECT_EQ(update::cut_message("short"), "short");
  // Characters, not bytes: a cut never splits one.
  std::string wide;
  // Each of these characters takes two bytes in UTF-8, so 130 of them make 260 bytes and the 120
  // that are kept end at byte 240. Counting bytes instead would keep only 60 characters.
  for (int i = 0; i < 130; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(update::cut_message(wide), wide.substr(0, 240));
}

// A key may be given as the base64 of the whole key file, as the file's text, or as its bare key
// line. The three forms must lead to the same key bytes.
TEST(UpdateSignature, KeySettingForms) {
  signtest::Signer s;
  std::string file = s.public_file();
  // The key line follows the comment line, so everything after the first newline is taken. The
  // pop_back below then relies on the text ending in exactly one newline.
  std::string line = file.substr(file.find('\n') + 1);
  line.pop_back();
  for (const std::string& setting : {signtest::b64(file), file, line}) {
    auto key = update::parse_public_key(setting);
    ASSERT_TRUE(key) << setting;
    // Only the 32 bytes of the key itself are compared here. The key id that travels with it is
    // exercised by the verification test, through its mismatch case.
    EXPECT_EQ(std::memcmp(key->key.data(), s.pk.data(), 32), 0);
  }
  // None of these is a complete key in one of the accepted forms, and the parser has to say so
  // with an empty result.
  for (const char* bad : {"", "untrusted comment: x\n", "AAAA", "dW50cnVzdGVkIGNvbW1lbnQ6"}) {
    EXPECT_FALSE(update::parse_public_key(bad)) << bad;
  }
  // Both build settings hold a usable key: the production default of the
  // settings file and the test key this build was made with.
  std::ifstream in(VLT_TEST_KEYS_DIR "/update.pub.b64");
  std::stringstream text;
  text << in.rdbuf();
  std::string test_key = text.str();
  EXPECT_TRUE(update::parse_public_key(test_key));
  EXPECT_TRUE(update::parse_public_key(settings::update_public_key));
  // The exact length is pinned as well, so a setting that gained or lost characters fails here
  // even if the parser would tolerate it.
  EXPECT_EQ(settings::update_public_key.size(), 152u);
}

// A signature file is checked in several respects: its layout, its key id, the signature over the
// bytes, and the one over the trusted comment. Each has its own error text, and the cases below
// break one at a time to show which text comes back.
TEST(UpdateSignature, Verification) {
  // The character given to a signer decides its key pair. '9' yields a key with another id,
  // whereas '7' further down shares the id of the default signer but not its key.
  signtest::Signer s, other('9');
  auto key = *update::parse_public_key(s.public_file());
  // The s suffix keeps the zero byte and what follows it. Built from a plain char pointer, the
  // string would stop at the first \x00 and the test would no longer cover binary data.
  const std::string data = "program bytes \x00\x01\x02"s;
  const std::string comment = "timestamp:1\tfile:veltra-pro\tversion:0.1.2";
  std::string good = s.sign(data, comment);
  // The third argument selects the legacy form of signature over the same data. One public key has
  // to accept both forms, and both must fail once the data differs.
  std::string legacy = s.sign(data, comment, true);

  // Folds success and failure into one string, so a single comparison checks the outcome and the
  // exact error text.
  auto ok = [&](const std::string& sig, const std::string& bytes) {
    auto r = update::verify(key, sig, bytes);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(ok(good, data), "ok");
  EXPECT_EQ(ok(signtest::b64(good), data), "ok");  // as it travels in the manifest
  EXPECT_EQ(ok(legacy, data), "ok");
  // A successful result hands back the trusted comment, which is where the signed version is read
  // from.
  EXPECT_EQ(update::verify(key, good, data)->trusted_comment, comment);

  EXPECT_EQ(ok(good, data + "x"), "signature invalid");
  EXPECT_EQ(ok(legacy, "other"), "signature invalid");
  std::string edited = good;
  // The replacement is 13 characters for 13, so the layout stays intact and the data signature
  // still holds. Only the signature over the comment can catch the change.
  edited.replace(edited.find("version:0.1.2"), 13, "version:0.1.9");
  EXPECT_EQ(ok(edited, data), "trusted comment signature invalid");
  EXPECT_EQ(ok(other.sign(data, comment), data), "signature key id mismatch");
  // Same key id, another key.
  signtest::Signer impostor('7');
  // The key id matches, so the id check lets this through and the refusal has to come from the
  // signature itself.
  EXPECT_EQ(ok(impostor.sign(data, comment), data), "signature invalid");
  // Empty text, plain text, a file cut in half, and four proper lines whose base64 is too short
  // must all be told apart from a well-formed signature that does not match.
  for (const std::string& bad : {std::string(""), std::string("garbage"), good.substr(0, good.size() / 2),
                                 std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")}) {
    EXPECT_EQ(ok(bad, data), "signature malformed") << bad;
  }
}

// The field counts only at the start of the comment or right after a tab. In "file:version:0.1.2"
// the text is part of another field's value, so nothing is found, and absence is nullopt instead
// of an empty string.
TEST(UpdateSignature, SignedVersionField) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1\tfile:veltra-pro\tversion:0.1.2", "0.1.2"},
      {"version:0.1.2", "0.1.2"},
      {"version:0.1.2\tfile:x", "0.1.2"},
      {"timestamp:1\tfile:veltra-pro", std::nullopt},
      {"timestamp:1 version:0.1.2", std::nullopt},  // fields are tab-separated
      {"file:version:0.1.2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(update::signed_version(c.comment), c.version) << c.comment;
}

TEST(UpdateSignature, PackageKeptOnlyForItsSignedNewerVersion) {
  signtest::Signer s;
  auto key = *update::parse_public_key(s.public_file());
  const std::string data = "package";
  // Signs the same data for each row, so the signatures are good and only the trusted comment
  // decides the outcome.
  auto sig = [&](const std::string& fields) { return s.sign(data, fields); };
  struct Case {
    std::string signature;
    const char* offered;
    std::optional<std::string> refused;
  } cases[] = {
      {sig("timestamp:1\tversion:0.1.2"), "0.1.2", std::nullopt},
      // The manifest names another version than the one signed.
      {sig("timestamp:1\tversion:0.1.2"), "0.1.3", "version"},
      // An older signed package offered under a newer manifest version.
      {sig("timestamp:1\tversion:0.1.0"), "0.2.0", "version"},
      {sig("timestamp:1\tversion:0.1.1"), "0.1.1", "version"},
      {sig("timestamp:1\tfile:veltra-pro"), "0.1.2", "version"},
      {sig("timestamp:1\tversion:0.1.2") + "", "0.1.2", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::accept_package(key, c.signature, data, c.offered, "0.1.1"), c.refused) << c.offered;
  }
  // The signed version would pass here, so the refusal comes from the bytes alone.
  EXPECT_EQ(update::accept_package(key, sig("version:0.1.2"), "tampered", "0.1.2", "0.1.1"), "signature invalid");
}

TEST(UpdateManifest, WhatItOffers) {
  auto entry = json{{"url", "https://pro.veltra.ee/desktop/p"}, {"signature", "c2ln"}};
  // Takes both parts as json so that a row can pass a wrong type, such as the number 12 for the
  // version.
  auto with = [&](json version, json platforms) { return json{{"version", version}, {"platforms", platforms}}; };
  auto found = update::read_manifest(with("0.1.2", {{"linux-x86_64", entry}}), "0.1.1");
  ASSERT_TRUE(std::holds_alternative<update::Found>(found));
  EXPECT_EQ(std::get<update::Found>(found).version, "0.1.2");
  EXPECT_EQ(std::get<update::Found>(found).url, "https://pro.veltra.ee/desktop/p");

  // The version is judged before the packages. A manifest that offers nothing newer therefore
  // needs no entry for this platform, while a newer one without that entry is a failure, as the
  // rows below show.
  EXPECT_TRUE(std::holds_alternative<update::NoUpdate>(update::read_manifest(with("0.1.1", {}), "0.1.1")));
  EXPECT_TRUE(std::holds_alternative<update::NoUpdate>(update::read_manifest(with("0.0.9", {}), "0.1.1")));
  struct Case {
    json manifest;
    const char* message;
  } failures[] = {
      {with(12, {}), "manifest: no valid version"},
      {json{{"platforms", {}}}, "manifest: no valid version"},
      {with("0.1.2", {{"darwin-x86_64", entry}}), "manifest: no package for linux-x86_64"},
      {with("0.1.2", {{"linux-x86_64", "x"}}), "manifest: no package for linux-x86_64"},
      {with("0.1.2", {{"linux-x86_64", {{"url", "https://pro.veltra.ee/desktop/p"}}}}),
       "manifest: package of linux-x86_64 without url or signature"},
  };
  for (const auto& c : failures) {
    auto r = update::read_manifest(c.manifest, "0.1.1");
    // This must be ASSERT, because std::get on the next line throws when another alternative is
    // held.
    ASSERT_TRUE(std::holds_alternative<update::Failure>(r)) << c.manifest.dump();
    EXPECT_EQ(std::get<update::Failure>(r).message, c.message);
  }
}

// An updater whose answers the test sets.
struct FakeUpdater {
  // By default there is nothing newer, and a download would succeed. The answers are read when a
  // call is made, so a test may set them after it has taken the factory.
  update::CheckAnswer check = update::NoUpdate{};
  update::DownloadAnswer download = std::string("bytes");
  std::optional<update::BuildFailure> build_failure;
  // Atomic because the waiting tests run checks on several threads.
  std::atomic<int> checks{0}, downloads{0};
  std::vector<std::string> endpoints;
  // While set, check() waits for `release`.
  std::shared_ptr<std::promise<void>> hold;
  // `hold` only switches the waiting on, and `release` is what check() blocks on. `entered` can be
  // fulfilled once, and a second set_value would throw, so `hold` has to be cleared before another
  // check() can run.
  std::shared_future<void> release;
  std::promise<void> entered;

  update::UpdaterFactory factory() {
    // The lambda and the updaters it makes refer to this object, so it must outlive them. In
    // return the counters stay readable after an updater is gone.
    return [this](const update::UpdaterSettings& s) -> std::variant<std::unique_ptr<update::Updater>, update::BuildFailure> {
      // Recorded before a build failure is returned, so the endpoints can be inspected in either
      // case.
      endpoints = s.endpoints;
      if (build_failure) return *build_failure;
      struct U : update::Updater {
        FakeUpdater& f;
        explicit U(FakeUpdater& f_) : f(f_) {}
        update::CheckAnswer check() override {
          ++f.checks;
          if (f.hold) {
            // Signals before blocking, so the test thread knows that a check is really in
            // progress.
            f.entered.set_value();
            f.release.wait();
          }
          return f.check;
        }
        update::DownloadAnswer download(const update::Found&) override {
          ++f.downloads;
          return f.download;
        }
      };
      return std::unique_ptr<update::Updater>(new U(*this));
    };
  }
};

// Its address passes the download gate, which the rows that reach the download depend on. The
// signature text is never verified, because the fake answers the download itself.
const update::Found kFound{"0.1.2", "https://pro.veltra.ee/desktop/veltra-pro-0.1.2", "sig"};

// Each row runs once as a background check and once as a waiting one, with the same result both
// times. The prefix lies outside the 120-character cut: a 300-character error becomes
// "no-update-info:" plus 120 characters. Rows refused for their address expect no progress event,
// since the gate comes before the download is announced.
TEST(UpdateCheck, EveryResultWithItsEvents) {
  using update::BuildFailure;
  using update::Failure;
  struct Case {
    const char* what;
    update::CheckAnswer check;
    update::DownloadAnswer download;
    std::optional<BuildFailure> build;
    std::string result;
    std::vector<std::string> events;  // of a background check
  } cases[] = {
      {"no newer version", update::NoUpdate{}, "", {}, "up-to-date", {}},
      {"found and downloaded", kFound, std::string("bytes"), {}, "ready:0.1.2", {"vlt:update-progress", "vlt:update-ready"}},
      {"check failed", Failure{"no endpoint answered"}, "", {}, "no-update-info:no endpoint answered", {}},
      {"long error", Failure{std::string(300, 'e')}, "", {}, "no-update-info:" + std::string(120, 'e'), {}},
      {"endpoints refused", update::NoUpdate{}, "", BuildFailure{true, "no endpoints"}, "error:endpoints:no endpoints", {}},
      {"build failed", update::NoUpdate{}, "", BuildFailure{false, "bad key"}, "error:build:bad key", {}},
      {"another exchange host", update::Found{"0.1.2", "https://api.veltra.ee/desktop/p", "s"}, "", {},
       "refused:download-host", {}},
      {"outside /desktop/", update::Found{"0.1.2", "https://pro.veltra.ee/ota/p", "s"}, "", {}, "refused:download-host", {}},
      {"download failed", kFound, Failure{"download: status 404"}, {}, "refused:download: status 404", {"vlt:update-progress"}},
      {"signed version", kFound, Failure{"version"}, {}, "refused:version", {"vlt:update-progress"}},
      {"long refusal", kFound, Failure{std::string(200, 'r')}, {}, "refused:" + std::string(120, 'r'), {"vlt:update-progress"}},
  };
  for (const auto& c : cases) {
    for (bool wait : {false, true}) {
      // State is new for each run. A pending update left by a "ready" row would otherwise answer
      // the next one without a check.
      UpdateState state;
      EventRecorder events;
      FakeUpdater f;
      f.check = c.check;
      f.download = c.download;
      f.build_failure = c.build;
      update::CheckEnv env{events, f.factory(), "0.1.1"};
      EXPECT_EQ(update::check_inner(state, env, wait), c.result) << c.what;
      EXPECT_EQ(state.last_result(), c.result) << c.what;
      // The flag must be clear after failures and refusals too, not only after a download.
      EXPECT_EQ(state.busy, false);
      std::vector<std::string> names;
      auto sent = events.take();
      for (auto& [n, p] : sent) names.push_back(n);
      auto want = c.events;
      // Only a waiting check reports its end, and this event comes after all the others.
      if (wait) want.push_back("vlt:update-checked");
      EXPECT_EQ(names, want) << c.what << (wait ? " (waiting)" : "");
      for (auto& [n, p] : sent) {
        json want_payload = n == "vlt:update-progress" ? json{{"phase", "downloading"}, {"version", "0.1.2"}}
                            : n == "vlt:update-ready"  ? json{{"version", "0.1.2"}}
                                                       : json{{"result", c.result}};
        EXPECT_EQ(p, want_payload) << n;
      }
      // rfind with position 0 is a prefix test. A package is kept exactly when the result starts
      // with "ready:", so a refused download leaves nothing to install.
      EXPECT_EQ(state.pending.has_value(), c.result.rfind("ready:", 0) == 0) << c.what;
    }
  }
}

TEST(UpdateCheck, EndpointsAreTheProHostsInOrder) {
  UpdateState state;
  EventRecorder events;
  FakeUpdater f;
  update::check_inner(state, {events, f.factory(), "0.1.1"}, false);
  // The whole list is compared, so an additional endpoint or a different order would fail as well.
  EXPECT_EQ(f.endpoints, std::vector<std::string>{"https://pro.veltra.ee/desktop/latest.json"});
}

TEST(UpdateCheck, PendingUpdateAnswersWithoutAsking) {
  UpdateState state;
  EventRecorder events;
  FakeUpdater f;
  f.check = kFound;
  update::CheckEnv env{events, f.factory(), "0.1.1"};
  ASSERT_EQ(update::check_inner(state, env, false), "ready:0.1.2");
  // Drops the events of the first call, so that the list below holds only what the second one
  // sent.
  events.take();
  // The update from the first call is still pending, so this is answered from the state. The
  // counters stay at 1, yet the waiting caller still gets its closing event.
  EXPECT_EQ(update::check_inner(state, env, true), "ready:0.1.2");
  EXPECT_EQ(f.checks, 1);
  EXPECT_EQ(f.downloads, 1);
  auto sent = events.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "vlt:update-checked");
}

TEST(UpdateCheck, BackgroundGivesUpWhileAnotherRunsAndAUserCheckWaits) {
  UpdateState state;
  EventRecorder events;
  FakeUpdater f;
  f.check = kFound;
  auto gate = std::make_shared<std::promise<void>>();
  f.hold = gate;
  f.release = gate->get_future().share();
  update::CheckEnv env{events, f.factory(), "0.1.1", std::chrono::milliseconds(1)};

  auto first = std::async(std::launch::async, [&] { return update::check_inner(state, env, true); });
  // Without this wait the background check below could start first and do the work itself instead
  // of answering "busy".
  f.entered.get_future().wait();
  // A background check meanwhile: "busy", and last stays as it was.
  state.set_last("earlier");
  EXPECT_EQ(update::check_inner(state, env, false), "busy");
  EXPECT_EQ(state.last_result(), "earlier");
  // A user-started one waits, then finds the update the first downloaded.
  auto second = std::async(std::launch::async, [&] { return update::check_inner(state, env, true); });
  // The gate is still shut, so the first check cannot finish and this one has nothing to return
  // within the 20 ms.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // The order matters: `hold` is cleared while the first check is blocked and no longer reads it,
  // so any later check() would neither wait nor fulfil `entered` again. The promise itself
  // survives, because `gate` still owns it.
  f.hold.reset();
  gate->set_value();
  EXPECT_EQ(first.get(), "ready:0.1.2");
  EXPECT_EQ(second.get(), "ready:0.1.2");
  // One check served all three calls: the background one gave up before asking, and the second
  // user check was answered by the pending update.
  EXPECT_EQ(f.checks, 1);
}

// Being online matters only for results that are not a success: the same "no-update-info:x" reads
// "failed" online and "offline" otherwise, while "latest" and "ready" stand even without a
// network.
TEST(UpdateAnswers, AppWord) {
  struct Case {
    const char* result;
    bool online;
    const char* word;
  } cases[] = {
      {"up-to-date", false, "latest"},     {"ready:0.1.2", false, "ready"},
      {"no-update-info:x", true, "failed"}, {"no-update-info:x", false, "offline"},
      {"error:endpoints:x", true, "failed"}, {"error:build:x", false, "offline"},
      {"refused:download-host", true, "failed"}, {"refused:version", false, "offline"},
      {"busy", true, "failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::app_answer(c.result, c.online), c.word) << c.result << c.online;
}

// A staged bundle takes precedence over the result text, so "refused:old-seq" with one staged is
// "staged" even offline. The refusals that mean "latest" are matched whole: "refused:old-seqx"
// falls through to "failed".
TEST(UpdateAnswers, WebWord) {
  struct Case {
    const char* result;
    bool staged;
    bool online;
    const char* word;
  } cases[] = {
      {"refused:old-seq", true, false, "staged"},
      {"staged:b3-0123456789ab", false, false, "staged"},
      {"no-manifest", false, false, "offline"},
      {"no-manifest", false, true, "latest"},
      {"refused:old-seq", false, true, "latest"},
      {"refused:needs-newer-native", false, true, "latest"},
      {"refused:bad-signature", false, true, "failed"},
      {"refused:old-seqx", false, true, "failed"},
      {"refused:download", false, true, "failed"},
      {"", false, true, "failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::web_answer(c.result, c.staged, c.online), c.word) << c.result << c.staged << c.online;
  }
}

// Another window gets false and must leave the request in place for the main page. Taking it
// clears the flag, so the second call from "main" finds nothing and one request leads to one
// check.
TEST(UpdateMenuRequest, OnlyTheMainPageTakesIt) {
  UpdateState state;
  state.menu_check_pending = true;
  EXPECT_FALSE(update::take_pending_check(state, "chart-1"));
  EXPECT_TRUE(state.menu_check_pending);
  EXPECT_TRUE(update::take_pending_check(state, "main"));
  EXPECT_FALSE(update::take_pending_check(state, "main"));
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. The directory is also
    // removed up front, in case an ended run with the same id left one behind.
    dir = fs::temp_directory_path() / ("vlt-install-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    program = dir / "veltra-pro";
    std::ofstream(program) << "old program";
    ::chmod(program.c_str(), 0750);
  }
  // One test takes away write permission on the directory. It has to come back first, or
  // remove_all could not delete the entries for an ordinary user.
  void TearDown() override {
    ::chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir, program;
};

TEST_F(Install, ReplacesTheProgramKeepingItsMode) {
  ASSERT_EQ(update::install_program(program, "new program"), std::nullopt);
  EXPECT_EQ(read(program), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. Mode 0750 must be carried over to
  // the new file; a mode set by default creation would lose the program's own permissions.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no work file left
}

TEST_F(Install, AnUnwritableDirectoryLosesNothing) {
  if (::geteuid() == 0) {
    // Nothing stops root in a plain directory; /proc refuses everyone.
    auto error = update::install_program("/proc/veltra-pro", "new");
    ASSERT_TRUE(error);
    // The message names the directory, not the program file. Only its start is compared, as the
    // system's reason for refusing /proc may vary.
    EXPECT_EQ(error->rfind("cannot write to /proc: ", 0), 0u) << *error;
    return;
  }
  ::chmod(dir.c_str(), 0500);
  // Mode 0500 still allows listing and reading, so the old program can be read below, but no entry
  // can be created or replaced in the directory.
  auto error = update::install_program(program, "new program");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "cannot write to " + dir.string() + ": Permission denied");
  EXPECT_EQ(read(program), "old program");
}

TEST(UpdateProgram, OwnFileAndArguments) {
  auto p = update::program_path();
  ASSERT_TRUE(p);
  EXPECT_TRUE(fs::exists(*p));
  auto args = update::program_arguments();
  ASSERT_FALSE(args.empty());
  // The arguments come from the running process without being handed over by main. The expected
  // text is part of this test binary's name, so renaming the binary means changing it here too.
  EXPECT_NE(args[0].find("update_test"), std::string::npos);
}

}  // namespace
