// The web-bundle lifecycle over a real temporary directory: starts of the
// program are `Ota::prepare` calls on the same directory, with watchdog looks
// and readiness reports in between.
#include "ota/ota.hpp"
#include "base/file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Starts use this version unless a test passes another. A state file whose "native" differs, or is
// absent, counts as foreign: its bundles are cleared and only the highest sequence number
// survives.
constexpr const char* kVersion = "0.1.1";
// All three names fit the form that BundleName checks: "b", decimal digits, a dash and twelve
// lowercase hex digits. A name outside it would be dropped before a test reached the behaviour it
// is about.
const std::string kB1 = "b1-0123456789ab";
const std::string kB2 = "b2-aaaaaaaaaaaa";
const std::string kB3 = "b3-bbbbbbbbbbbb";

// Creates the parents first, because an ofstream does not make directories. The unnamed stream is
// closed at the end of its statement, so the bytes are in the file when this returns, and an older
// file is replaced.
void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Gives each test its own root. What passes from one start to the next is only what lies on disk
// under `dir`, since every start builds a new Ota.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/vlt-ota-XXXXXX";
    root = ::mkdtemp(tmpl);
    // Only named here, not created, so a first start meets a directory that does not exist yet.
    dir = root / "data" / "ota";
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes the two files that `ota::good` asks for. With `complete` false core.js is left out,
  // which gives a directory that exists but cannot be served.
  void bundle(const std::string& name, bool complete = true) {
    put(dir / name / "index.html", "<p>" + name + "</p>");
    if (complete) put(dir / name / "core.js", "/*" + name + "*/");
  }
  void write_state(const json& j) { put(dir / "state.json", j.dump()); }
  void write_state_text(const std::string& text) { put(dir / "state.json", text); }
  // The fallback text is not JSON, so `state()` throws when the file is absent instead of passing
  // for an empty object.
  std::string state_text() { return base::read_regular_file(dir / "state.json").value_or("<missing>"); }
  json state() { return json::parse(state_text()); }
  std::shared_ptr<Ota> start(const std::string& version = kVersion) {
    return Ota::prepare(dir, version, 1700000000);
  }
  // An empty result means that no downloaded bundle is chosen and the embedded one is used.
  std::optional<fs::path> served(const Ota& o) { return o.serving.get(); }
  // A staged bundle as a successful check leaves it.
  void stage(const std::string& name, std::int64_t seq) {
    bundle(name);
    // Changes the existing state instead of replacing it, so `current`, `trial`, `attempts` and
    // `lastGood` survive a staging. `maxSeq` is simply set to `seq`, so calls within a test pass
    // rising numbers.
    json s = fs::exists(dir / "state.json") ? state() : json::object();
    s["pending"] = name;
    s["pendingSeq"] = seq;
    s["maxSeq"] = seq;
    write_state(s);
  }

  fs::path root, dir;
};

TEST_F(Lifecycle, FirstStartServesTheEmbeddedBundle) {
  auto o = start();
  // Compares the raw text, which also fixes the key order, the compact form and the absence of
  // further fields.
  EXPECT_EQ(state_text(), R"({"maxSeq":0,"native":"0.1.1"})");
  EXPECT_FALSE(served(*o).has_value());
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
  EXPECT_EQ(o->dir, dir);
  EXPECT_EQ(o->native, kVersion);
  EXPECT_EQ(o->web_time, 1700000000);
  EXPECT_FALSE(o->ready.load());
  EXPECT_FALSE(o->checking.load());
  // a second start with nothing staged changes nothing
  start();
  EXPECT_EQ(state_text(), R"({"maxSeq":0,"native":"0.1.1"})");
}

// The file says 0.1.0 and the start says 0.1.1. The new `maxSeq` is the largest of 3 (`maxSeq`), 5
// (`currentSeq`) and 7 (`pendingSeq`), so 7; every other old field goes.
TEST_F(Lifecycle, VersionChangeClearsBundlesAndKeepsTheHighestSequence) {
  bundle(kB1);
  bundle(kB2);
  bundle("b9-ffffffffffff.tmp", false);
  put(dir / "notes.txt", "kept");
  fs::create_directories(root / "outside");
  put(root / "outside" / "keep.txt", "x");
  // The link sits among the things being cleaned up. A cleanup that followed it would delete
  // keep.txt.
  fs::create_directory_symlink(root / "outside", dir / "link");
  write_state({{"native", "0.1.0"}, {"maxSeq", 3}, {"current", kB1}, {"currentSeq", 5},
               {"pending", kB2}, {"pendingSeq", 7}, {"lastGood", kB1}, {"lastGoodSeq", 1},
               {"rollbacks", 4}, {"lastCheck", 99}, {"lastResult", "staged"}, {"extra", true}});
  auto o = start();
  EXPECT_EQ(state_text(), R"({"maxSeq":7,"native":"0.1.1"})");
  EXPECT_FALSE(served(*o).has_value());
  EXPECT_FALSE(fs::exists(dir / kB1));
  EXPECT_FALSE(fs::exists(dir / kB2));
  EXPECT_FALSE(fs::exists(dir / "b9-ffffffffffff.tmp"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  // nothing outside the directory is touched through a link
  EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));

  // The maximum has to come from whichever field holds it. In the last row the text "12" does not
  // count as a number and -3 is below zero, so the result is 0.
  const std::vector<std::pair<json, std::int64_t>> seqs = {
      {{{"native", "0"}, {"maxSeq", 9}, {"currentSeq", 5}, {"pendingSeq", 7}}, 9},
      {{{"native", "0"}, {"maxSeq", 2}, {"currentSeq", 8}, {"pendingSeq", 7}}, 8},
      {{{"native", "0"}, {"maxSeq", "12"}, {"currentSeq", -3}}, 0},
  };
  for (const auto& [before, m] : seqs) {
    write_state(before);
    start();
    // Compares the whole object, so a leftover `currentSeq` or `pendingSeq` would fail as well as
    // a wrong maximum.
    EXPECT_EQ(state(), json({{"maxSeq", m}, {"native", kVersion}})) << before.dump();
  }
}

TEST_F(Lifecycle, PromotionMakesATrialCountedAtOnce) {
  // This start puts the matching "native" into the file. Without it `stage` would write a state
  // with no version, and the next start would treat it as foreign and clear the staged bundle.
  start();
  stage(kB1, 1);
  auto o = start();
  const json s = state();
  EXPECT_EQ(s["current"], kB1);
  EXPECT_EQ(s["currentSeq"], 1);
  EXPECT_EQ(s["trial"], true);
  // The start that promotes is itself the first attempt and is on disk before any window reports,
  // so a program that dies at once has still used one.
  EXPECT_EQ(s["attempts"], 1);
  EXPECT_EQ(s["pending"], "");
  EXPECT_EQ(s["pendingSeq"], 0);
  // Nothing was confirmed before b1, so a rollback from here has only the embedded bundle to go
  // to.
  EXPECT_FALSE(s.contains("lastGood"));
  EXPECT_EQ(served(*o), dir / kB1);
}

// Only confirmation through `mark_ready` moves a bundle into `lastGood`. Promotion leaves the
// field alone, so an unproven bundle never becomes the one to fall back to.
TEST_F(Lifecycle, PromotionOverAConfirmedBundleKeepsItAsLastGood) {
  start();
  stage(kB1, 1);
  auto first = start();
  EXPECT_TRUE(first->mark_ready());
  EXPECT_EQ(state()["lastGood"], kB1);
  stage(kB2, 2);
  auto second = start();
  json s = state();
  EXPECT_EQ(s["current"], kB2);
  EXPECT_EQ(s["lastGood"], kB1);
  EXPECT_EQ(s["lastGoodSeq"], 1);
  // a third bundle staged while b2 is still on trial: lastGood stays b1
  stage(kB3, 3);
  auto third = start();
  s = state();
  EXPECT_EQ(s["current"], kB3);
  EXPECT_EQ(s["currentSeq"], 3);
  EXPECT_EQ(s["lastGood"], kB1);
  // The count starts again for the new bundle: b2 had used one attempt, and carrying that over
  // would give 2 here.
  EXPECT_EQ(s["attempts"], 1);
  EXPECT_EQ(served(*third), dir / kB3);
}

// Without core.js the staged directory fails the completeness check, so the start clears the
// pending fields and begins no trial. The directory stays, unlike that of a bundle rolled back
// after a trial.
TEST_F(Lifecycle, IncompleteStagedBundleIsForgottenButLeftOnDisk) {
  start();
  stage(kB1, 1);
  fs::remove(dir / kB1 / "core.js");
  auto o = start();
  const json s = state();
  EXPECT_EQ(s["pending"], "");
  EXPECT_EQ(s["pendingSeq"], 0);
  EXPECT_FALSE(s.contains("current"));
  EXPECT_FALSE(s.contains("trial"));
  EXPECT_TRUE(fs::exists(dir / kB1 / "index.html"));
  EXPECT_FALSE(served(*o).has_value());
}

// A bundle gets two attempts. The start uses the first, the first look counts the second and
// returns 1, and the next look finds both used, rolls back and returns 2. With no trial running a
// look returns 0.
TEST_F(Lifecycle, TrialThatNeverPaintsRollsBackOnTheSecondWatchdogLook) {
  start();
  stage(kB1, 1);
  // The Ota is dropped right after the call, but the confirmation is in the state file, so the
  // next start sees b1 as last good.
  start()->mark_ready();  // b1 confirmed
  stage(kB2, 2);
  auto o = start();  // attempt 1
  EXPECT_EQ(served(*o), dir / kB2);
  EXPECT_EQ(o->watchdog(), 1);  // 10 s: attempt 2, reload
  EXPECT_EQ(state()["attempts"], 2);
  EXPECT_EQ(served(*o), dir / kB2);
  EXPECT_EQ(o->watchdog(), 2);  // 20 s: rollback, reload
  const json s = state();
  EXPECT_EQ(s["lastBad"], kB2);
  EXPECT_EQ(s["current"], kB1);
  EXPECT_EQ(s["currentSeq"], 1);
  EXPECT_EQ(s["trial"], false);
  EXPECT_EQ(s["attempts"], 0);
  EXPECT_EQ(s["rollbacks"], 1);
  EXPECT_FALSE(fs::exists(dir / kB2));
  // The same object changes what it serves, so the reload asked for by the return value 2 picks up
  // b1 without a restart.
  EXPECT_EQ(served(*o), dir / kB1);
  const std::string after = state_text();
  EXPECT_EQ(o->watchdog(), 0);  // no trial: nothing written
  EXPECT_EQ(state_text(), after);
  // the next start serves the last good bundle, without a trial
  auto next = start();
  EXPECT_EQ(served(*next), dir / kB1);
  EXPECT_EQ(state()["trial"], false);
}

// The same limit of two attempts, this time used up by starts alone. The first two count 1 and 2;
// the third finds 2 and rolls back inside `prepare`, so it never serves b1.
TEST_F(Lifecycle, TrialQuitBeforePaintingRollsBackAtTheThirdStart) {
  start();
  stage(kB1, 1);
  // The temporary Ota goes away without `mark_ready`, which stands for a program that quit before
  // it painted.
  EXPECT_EQ(served(*start()), dir / kB1);  // attempt 1
  EXPECT_EQ(state()["attempts"], 1);
  EXPECT_EQ(served(*start()), dir / kB1);  // attempt 2
  EXPECT_EQ(state()["attempts"], 2);
  auto o = start();  // rolled back before any window opens
  EXPECT_FALSE(served(*o).has_value());
  const json s = state();
  EXPECT_EQ(s["lastBad"], kB1);
  EXPECT_EQ(s["current"], "");
  EXPECT_EQ(s["lastGood"], "");
  EXPECT_EQ(s["rollbacks"], 1);
  EXPECT_FALSE(fs::exists(dir / kB1));
  EXPECT_EQ(o->watchdog(), 0);
}

// Writes a trial with both attempts already used, so a single start has to roll back. Each case
// spoils `lastGood` in another way, and all must end at the embedded bundle.
TEST_F(Lifecycle, RollbackFallsBackToTheEmbeddedBundleWhenLastGoodIsUnusable) {
  struct Case {
    std::string name;
    std::string last_good;
    bool last_good_complete;
  };
  const std::vector<Case> cases = {
      {"last good is the failing bundle", kB2, true},
      {"last good directory incomplete", kB1, false},
      {"last good directory gone", kB3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rollback of the previous case deleted b2 and rewrote the state, so each case begins from
    // nothing.
    fs::remove_all(dir);
    bundle(kB2);
    // b2 exists already and b3 must stay absent for the "gone" case, so this only ever creates b1,
    // without core.js.
    if (c.last_good != kB2 && c.last_good != kB3) bundle(c.last_good, c.last_good_complete);
    write_state({{"native", kVersion}, {"current", kB2}, {"currentSeq", 2}, {"trial", true},
                 {"attempts", 2}, {"lastGood", c.last_good}, {"lastGoodSeq", 1}, {"rollbacks", 3}});
    auto o = start();
    const json s = state();
    EXPECT_FALSE(served(*o).has_value());
    EXPECT_EQ(s["current"], "");
    EXPECT_EQ(s["currentSeq"], 0);
    // An unusable last good bundle is forgotten along with its sequence number.
    EXPECT_EQ(s["lastGood"], "");
    EXPECT_EQ(s["lastGoodSeq"], 0);
    EXPECT_EQ(s["lastBad"], kB2);
    // The count goes on from the 3 in the file.
    EXPECT_EQ(s["rollbacks"], 4);
    EXPECT_FALSE(fs::exists(dir / kB2));
  }
}

// `ota_ready` acts only for the window labelled "main"; another label changes neither the flag nor
// the file. The first accepted report ends the trial and copies `current` and its sequence into
// the last good fields.
TEST_F(Lifecycle, ReadinessConfirmsOnceAndOnlyFromTheMainWindow) {
  start();
  stage(kB1, 1);
  auto o = start();
  const std::string before = state_text();
  EXPECT_FALSE(ota_ready(*o, "chart-1"));
  EXPECT_FALSE(o->ready.load());
  EXPECT_EQ(state_text(), before);
  EXPECT_TRUE(ota_ready(*o, "main"));
  EXPECT_TRUE(o->ready.load());
  json s = state();
  EXPECT_EQ(s["trial"], false);
  EXPECT_EQ(s["attempts"], 0);
  EXPECT_EQ(s["lastGood"], kB1);
  EXPECT_EQ(s["lastGoodSeq"], 1);
  // A repeated report returns false although the state is ready: the result says whether this call
  // did the confirming.
  EXPECT_FALSE(ota_ready(*o, "main"));
  EXPECT_FALSE(o->mark_ready());
  // once ready, the watchdog neither reads nor writes the file
  fs::remove(dir / "state.json");
  EXPECT_EQ(o->watchdog(), 0);
  // A save would have put the deleted file back.
  EXPECT_FALSE(fs::exists(dir / "state.json"));
}

// A confirmed bundle that has lost files is not a failed trial. The start clears `current` and
// serves the embedded bundle, keeping `lastGood` in the state.
TEST_F(Lifecycle, DamagedCurrentDirectoryFallsBackToEmbedded) {
  for (const bool remove_whole : {false, true}) {
    SCOPED_TRACE(remove_whole ? "directory deleted" : "core.js deleted");
    fs::remove_all(dir);
    bundle(kB1);
    bundle(kB3);
    write_state({{"native", kVersion}, {"current", kB3}, {"currentSeq", 3}, {"trial", false},
                 {"lastGood", kB1}, {"lastGoodSeq", 1}});
    if (remove_whole)
      fs::remove_all(dir / kB3);
    else
      fs::remove(dir / kB3 / "core.js");
    auto o = start();
    const json s = state();
    // b1 is complete on disk and named as last good, yet it is not served: only a rollback turns
    // to it.
    EXPECT_FALSE(served(*o).has_value());
    EXPECT_EQ(s["current"], "");
    EXPECT_EQ(s["currentSeq"], 0);
    EXPECT_EQ(s["trial"], false);
    EXPECT_EQ(s["lastGood"], kB1);
    EXPECT_EQ(s["lastGoodSeq"], 1);
  }
}

// There are two outcomes. Text that does not parse to an object with a matching "native" is
// handled like a version change, while a single field of the wrong type falls back to its default
// and the rest of the state stands.
TEST_F(Lifecycle, MalformedStateFile) {
  struct Case {
    std::string name;
    std::string text;
    bool version_change;  // the state was read as empty or foreign
    bool trial_after;
    // The value after this start has counted itself. Unreadable attempts read as 0 and become 1,
    // and -7 becomes -6; without a trial nothing is counted.
    std::int64_t attempts_after;
  };
  bundle(kB1);
  // A valid beginning shared by the cases, so that only `trial` and `attempts` differ between
  // them.
  const std::string on = R"("native":"0.1.1","current":")" + kB1 + R"(","currentSeq":1)";
  const std::vector<Case> cases = {
      {"not JSON", "{nope", true, false, 0},
      {"empty file", "", true, false, 0},
      {"an array", "[1,2,3]", true, false, 0},
      {"a string", "\"0.1.1\"", true, false, 0},
      {"native as a number", R"({"native":11})", true, false, 0},
      {"trial as the string true", "{" + on + R"(,"trial":"true","attempts":0})", false, false, 0},
      {"trial as 1", "{" + on + R"(,"trial":1,"attempts":0})", false, false, 0},
      {"attempts with a fraction", "{" + on + R"(,"trial":true,"attempts":1.5})", false, true, 1},
      {"attempts as text", "{" + on + R"(,"trial":true,"attempts":"2"})", false, true, 1},
      {"attempts too large", "{" + on + R"(,"trial":true,"attempts":18446744073709551615})", false, true, 1},
      {"attempts negative", "{" + on + R"(,"trial":true,"attempts":-7})", false, true, -6},
      {"trailing garbage", "{" + on + R"(,"trial":true,"attempts":0} x)", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The version-change cases delete the bundle, so the next case needs it again.
    if (!fs::exists(dir / kB1)) bundle(kB1);
    write_state_text(c.text);
    auto o = start();
    const json s = state();
    if (c.version_change) {
      EXPECT_EQ(s, json({{"maxSeq", 0}, {"native", kVersion}}));
      EXPECT_FALSE(served(*o).has_value());
      continue;
    }
    EXPECT_EQ(ota::s_flag(s, "trial"), c.trial_after);
    EXPECT_EQ(ota::s_i64(s, "attempts"), c.attempts_after);
    EXPECT_EQ(served(*o), dir / kB1);
  }
}

// Bundle names in the state file become directory names to serve and to delete, so a name must fit
// the bundle form before it is joined to `dir`. The trial here has used both attempts, so a start
// that trusted the name would delete what it points at.
TEST_F(Lifecycle, BundleNamesFromTheFileNeverChooseAPath) {
  // A directory beside the bundle directory that a crafted state file names.
  const fs::path victim = dir.parent_path() / "victim";
  // With both files present the victim would pass `ota::good`, so nothing but the check of the
  // name keeps it from being served.
  put(victim / "index.html", "x");
  put(victim / "core.js", "x");
  const std::vector<std::string> names = {"../victim", "/" + (victim).string(), "b1-0123456789AB",
                                          "b-0123456789ab", "b1-0123456789a", "b1-0123456789abc",
                                          "c1-0123456789ab", "b1_0123456789ab", "b1-01234567/9ab",
                                          "b1-../../victi", ".", ""};
  for (const auto& bad : names) {
    SCOPED_TRACE(bad);
    // as the current trial that fails, as the staged bundle, as last good
    write_state({{"native", kVersion}, {"current", bad}, {"currentSeq", 4}, {"trial", true},
                 {"attempts", 2}, {"pending", bad}, {"lastGood", bad}});
    auto o = start();
    EXPECT_FALSE(served(*o).has_value());
    EXPECT_EQ(o->watchdog(), 0);
    EXPECT_TRUE(fs::exists(victim / "core.js"));
    const json s = state();
    // `s_str` gives "" for a missing key too, so this holds whether the field was cleared or left
    // out.
    EXPECT_EQ(ota::s_str(s, "current"), "");
    EXPECT_EQ(ota::s_str(s, "pending"), "");
    EXPECT_EQ(ota::s_str(s, "lastGood"), "");
    EXPECT_FALSE(ota::s_flag(s, "trial"));
    // the same text reaching rollback directly
    auto direct = ota::BundleState::read({{"current", bad}, {"lastGood", bad}, {"trial", true}});
    // Skips `prepare`, which would have dropped the name earlier. `rollback` here and
    // `set_serving` below each have to refuse it themselves.
    o->rollback(direct);
    EXPECT_TRUE(fs::exists(victim / "core.js"));
    EXPECT_EQ(direct.write()["current"], "");
    o->set_serving(ota::BundleState::read({{"current", bad}}));
    EXPECT_FALSE(served(*o).has_value());
  }
  EXPECT_TRUE(fs::exists(dir.parent_path() / "victim" / "index.html"));
}

// The number may have any count of digits, with leading zeros. 18446744073709551616 is one more
// than 64 bits can hold and is still accepted, so the form does not depend on the value fitting an
// integer.
TEST(BundleName, Form) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"b1-0123456789ab", true},   {"b0-000000000000", true}, {"b18446744073709551616-abcdefabcdef", true},
      {"b007-ffffffffffff", true}, {"b-0123456789ab", false}, {"b1-0123456789AB", false},
      {"b1-0123456789ag", false},  {"b1-0123456789a", false}, {"b1-0123456789abc", false},
      {"B1-0123456789ab", false},  {"b1x-0123456789ab", false}, {"b1--0123456789a", false},
      {"b1-0123456789ab.tmp", false}, {"b1-0123456789ab/", false}, {"", false}, {"..", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(ota::valid_bundle_name(name), ok) << name;
}

// A save writes state.json.tmp and renames it over state.json, so a reader sees the old file or
// the new one, never a part.
TEST_F(Lifecycle, StateFileIsReplacedAtomically) {
  auto o = start();
  const std::string good = state_text();
  // a leftover of an interrupted save is overwritten and renamed away
  put(dir / "state.json.tmp", "{half");
  // A save replaces the whole object; it does not merge with what was there.
  o->save(json{{"native", kVersion}, {"maxSeq", 2}});
  EXPECT_EQ(state_text(), R"({"maxSeq":2,"native":"0.1.1"})");
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
  // a save that cannot write its temporary file leaves the old file whole
  const std::string before = state_text();
  // A directory under the temporary name makes opening it for writing fail, even for root, whom
  // removed permissions would not stop.
  fs::create_directory(dir / "state.json.tmp");
  o->save(json{{"native", "other"}});
  EXPECT_EQ(state_text(), before);
  // `note` goes through the same save: when the write fails it returns normally and its result is
  // lost.
  o->note("staged");
  EXPECT_EQ(state_text(), before);
  fs::remove(dir / "state.json.tmp");
  (void)good;
  // keys in byte order, compact, no final newline
  o->save(json{{"b", 1}, {"B", 2}, {"a", "x"}, {"_", false}});
  EXPECT_EQ(state_text(), R"({"B":2,"_":false,"a":"x","b":1})");
}

// Constructs the Ota directly, since `prepare` would already have written a state. `dir` is
// missing as well, so the save has to create several levels.
TEST_F(Lifecycle, SaveCreatesTheDirectoryAndLoadToleratesItsAbsence) {
  auto o = std::make_shared<Ota>(dir / "deeper", kVersion, 0);
  EXPECT_EQ(o->load(), json::object());
  o->save(json{{"x", 1}});
  EXPECT_EQ(o->load(), json({{"x", 1}}));
}

// `note` adds the time and the result to the state on disk. `status` returns that state together
// with four live values: `bundledWebTime`, `nativeVersion`, `ready` and `serving`.
TEST_F(Lifecycle, NoteAndStatus) {
  start();
  stage(kB1, 1);
  auto o = start();
  // Read before the call, with five seconds of slack on both sides for a slow machine.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  o->note("staged");
  json s = state();
  EXPECT_EQ(s["lastResult"], "staged");
  EXPECT_GE(ota::s_i64(s, "lastCheck"), now - 5);
  EXPECT_LE(ota::s_i64(s, "lastCheck"), now + 5);
  EXPECT_EQ(s["current"], kB1);  // the rest of the state kept
  json st = o->status();
  EXPECT_EQ(st["bundledWebTime"], 1700000000);
  EXPECT_EQ(st["nativeVersion"], kVersion);
  EXPECT_EQ(st["ready"], false);
  EXPECT_EQ(st["serving"], kB1);
  EXPECT_EQ(st["lastResult"], "staged");
  EXPECT_EQ(st["maxSeq"], 1);
  o->mark_ready();
  EXPECT_EQ(o->status()["ready"], true);
  o->serving.set(std::nullopt);
  EXPECT_EQ(o->status()["serving"], "");
  fs::remove(dir / "state.json");
  // With the file gone exactly the four live keys remain. `ready` is still true because it is held
  // in memory.
  EXPECT_EQ(o->status(), json({{"bundledWebTime", 1700000000}, {"nativeVersion", kVersion},
                               {"ready", true}, {"serving", ""}}));
}

// Each note reads the file, changes it and writes it back. If two such updates could overlap, a
// note that had read `attempts` as 1 could write it back over the watchdog's 2.
TEST_F(Lifecycle, ConcurrentUsersKeepTheFileWhole) {
  start();
  stage(kB1, 1);
  auto o = start();
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&o, &torn, t] {
      for (int i = 0; i < 25; ++i) {
        o->note("r" + std::to_string(t));
        // status reads without the lock: it must always see a whole file
        if (o->status().value("current", "") != kB1) ++torn;
        // Only one thread looks, and only once: the look takes `attempts` from 1 to 2. Another
        // look would return 2 and roll b1 back while the other threads expect it as `current`.
        if (t == 0 && i == 10) {
          EXPECT_EQ(o->watchdog(), 1);
        }
      }
    });
  // The threads hold references to `o` and `torn`, so they must end before either is judged or
  // destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  const json s = state();
  EXPECT_EQ(s["current"], kB1);
  EXPECT_EQ(s["trial"], true);
  EXPECT_EQ(s["attempts"], 2);  // one start and exactly one watchdog look
  // Which thread wrote last is open, so only the common first letter is checked.
  EXPECT_EQ(ota::s_str(s, "lastResult").substr(0, 1), "r");
}

// The readers do not throw on a wrong type or a missing key but give 0, "" or false. Nothing is
// converted: 1.0 and "5" are not integers, and 1 or "true" is not a flag.
TEST(Readers, LenientValues) {
  // "big" is the largest signed 64-bit value. "huge" is one more and reads as 0 instead of
  // wrapping to a negative number.
  const json o = json::parse(R"({"i":5,"neg":-5,"big":9223372036854775807,"huge":9223372036854775808,
    "f":1.0,"s":"5","t":true,"tf":"true","n":null,"str":"x","arr":[1],"obj":{}})");
  const std::vector<std::pair<std::string, std::int64_t>> ints = {
      {"i", 5}, {"neg", -5}, {"big", 9223372036854775807}, {"huge", 0}, {"f", 0}, {"s", 0},
      {"t", 0}, {"n", 0}, {"missing", 0}, {"arr", 0}, {"obj", 0}};
  for (const auto& [k, v] : ints) EXPECT_EQ(ota::s_i64(o, k), v) << k;
  EXPECT_EQ(ota::s_str(o, "str"), "x");
  EXPECT_EQ(ota::s_str(o, "s"), "5");
  EXPECT_EQ(ota::s_str(o, "i"), "");
  EXPECT_EQ(ota::s_str(o, "n"), "");
  EXPECT_EQ(ota::s_str(o, "missing"), "");
  EXPECT_TRUE(ota::s_flag(o, "t"));
  EXPECT_FALSE(ota::s_flag(o, "tf"));
  EXPECT_FALSE(ota::s_flag(o, "i"));
  // A value that is not an object at all gives the same defaults.
  EXPECT_EQ(ota::s_i64(json::array({1}), "i"), 0);
  EXPECT_EQ(ota::s_str(json("x"), "x"), "");
  EXPECT_FALSE(ota::s_flag(json(true), "t"));
}

// The text is split at dots and each of the first three parts gives its leading digits, or 0 if it
// has none. So "1.2.3-beta.4" gives 1, 2, 3, "v1.2.3" begins with 0, and a part too large for 64
// bits becomes 0, not the maximum.
TEST(Version, Parse) {
  using V = std::array<std::uint64_t, 3>;
  const std::vector<std::pair<std::string, V>> cases = {
      {"1.2.3", {1, 2, 3}},       {"1.2", {1, 2, 0}},          {"1", {1, 0, 0}},
      {"", {0, 0, 0}},            {"1.2.3-beta.4", {1, 2, 3}}, {"1.2.3.4", {1, 2, 3}},
      {"v1.2.3", {0, 2, 3}},      {"10.020.3x", {10, 20, 3}},  {"1..3", {1, 0, 3}},
      {".5", {0, 5, 0}},          {"18446744073709551615.1", {18446744073709551615u, 1, 0}},
      {"18446744073709551616.1", {0, 1, 0}},                   {"0.1.1", {0, 1, 1}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ota::ver(text), want) << text;
  // Compares numbers, not text: 9 is below 10, although as text "0.1.9" sorts after "0.1.10".
  EXPECT_LT(ota::ver("0.1.9"), ota::ver("0.1.10"));
  EXPECT_LT(ota::ver("0.9.0"), ota::ver("1.0.0"));
}

TEST_F(Lifecycle, GoodNeedsBothFilesDirectly) {
  bundle(kB1);
  EXPECT_TRUE(ota::good(dir / kB1));
  bundle(kB2, false);
  EXPECT_FALSE(ota::good(dir / kB2));
  // Makes a directory of that name, which a bare test for existence would accept.
  fs::create_directories(dir / kB3 / "core.js");
  put(dir / kB3 / "index.html", "x");
  EXPECT_FALSE(ota::good(dir / kB3));  // core.js is a directory
  put(dir / "nested" / "inner" / "index.html", "x");
  put(dir / "nested" / "inner" / "core.js", "x");
  EXPECT_FALSE(ota::good(dir / "nested"));
  EXPECT_FALSE(ota::good(dir / kB1 / "index.html"));
  EXPECT_FALSE(ota::good(dir / "absent"));
}

// The record writes back only what was set, over the object as read: keys it
// does not know, values of the wrong type and absent fields keep the file's
// text, so a start that changes nothing rewrites the same bytes.
TEST(BundleStateRecord, TheFileKeepsItsTextWhereNothingChanged) {
  // The keys are already in byte order, because `dump` sorts them. The `maxSeq` here does not fit
  // a signed 64-bit value, yet it is written back digit for digit.
  for (const char* text : {"{}", R"({"attempts":"x","current":5,"extra":[1,{"b":2}],"native":"0.1.1","trial":1})",
                           R"({"maxSeq":18446744073709551615,"pending":"b1-../x"})"}) {
    const json j = json::parse(text);
    EXPECT_EQ(ota::BundleState::read(j).write().dump(), j.dump()) << text;
  }
  auto st = ota::BundleState::read(json::parse(R"({"attempts":"x","zz":1,"trial":true,"current":"b3-0123456789ab"})"));
  // Reading gives the default, but the text "x" stays in the record until the field is set.
  EXPECT_EQ(st.attempts.get(), 0);
  EXPECT_FALSE(ota::count_attempt(st));
  // Counting set `attempts` to 0 + 1, so the number replaces "x", while the unknown "zz" is
  // carried along.
  EXPECT_EQ(st.write().dump(), R"({"attempts":1,"current":"b3-0123456789ab","trial":true,"zz":1})");
  // Copies `current` and its sequence into the last good fields. `currentSeq` is absent and reads
  // as 0, so `lastGoodSeq` becomes 0, and `currentSeq` itself is still not written.
  ota::confirm(st);
  EXPECT_EQ(st.write().dump(),
            R"({"attempts":0,"current":"b3-0123456789ab","lastGood":"b3-0123456789ab","lastGoodSeq":0,"trial":false,"zz":1})");
  EXPECT_EQ(ota::BundleState::read(json::array()).write(), json::object());
}

}  // namespace
