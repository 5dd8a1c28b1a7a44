// The web-bundle check end to end: the request client against the exchange
// stand-in's Pro host (tests/exchange/routes/30-ota.mjs), which signs the
// manifests with the test build's key and serves the archives built here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "net/net.hpp"
#include "ota/check.hpp"
#include "ota/ota.hpp"
#include "support/bundle_signer.hpp"
#include "support/tar_builder.hpp"

// Entries name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using nlohmann::json;
using tartest::Entry;

namespace {

// Stands for the time of the web files built into the app. The downgrade case below offers a
// bundle one second older than this and expects a refusal.
constexpr std::int64_t embedded_web_time = 1'700'000'000;

std::unique_ptr<net::HttpClient> request_client() {
  net::HttpClientConfig c;
  c.user_agent = net::user_agent();
  c.connect_timeout = std::chrono::seconds(10);
  // Because redirects are followed, the redirected archive below ends in refused:http-200: the
  // final status is 200, and the download is refused all the same.
  c.follow_redirects = true;
  c.keep_idle = true;
  auto made = net::HttpClient::create(c);
  if (!made) throw std::runtime_error(made.error());
  return std::move(made).value();
}

// One request to the stand-in, answered whole.
struct Answer {
  // Stays 0 when no answer head arrives, so a failed request cannot pass for a 200.
  int status = 0;
  std::string body;
};
Answer call(net::HttpClient& http, const std::string& method, const std::string& path, std::string body = "") {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Answer a;
  };
  // The handlers and the waiting caller share this state, so it lives until the last of them lets
  // go.
  auto st = std::make_shared<State>();
  net::HttpRequest req;
  req.method = method;
  req.url = "https://pro.veltra.ee" + path;
  if (method == "POST") {
    req.body = std::move(body);
    req.headers = {{"Content-Type", "application/json"}};
  }
  // The wait at the end of this function has no limit of its own. It relies on this timeout to
  // bring a stuck request to its done handler.
  req.total_timeout = std::chrono::seconds(30);
  net::HttpHandlers h;
  h.on_head = [st](const net::HttpHead& head) {
    st->a.status = head.status;
    return true;
  };
  h.on_data = [st](std::string_view c) {
    st->a.body.append(c);
    return true;
  };
  h.on_done = [st](const net::HttpOutcome&) {
    // The head and data handlers write without the lock. Setting done under it, and reading the
    // answer only after seeing done under the same lock, is what makes their writes visible to the
    // caller. The outcome itself is not kept, so a transfer that broke off shows only in the
    // status and body.
    std::lock_guard<std::mutex> g(st->mu);
    st->done = true;
    st->cv.notify_all();
  };
  http.start(std::move(req), std::move(h));
  std::unique_lock<std::mutex> g(st->mu);
  st->cv.wait(g, [&] { return st->done; });
  return st->a;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // The high half of the byte comes first, so 0x3f becomes "3f". A whole digest is 64 lower-case
    // characters.
    out += d[md[i] >> 4];
    out += d[md[i] & 15];
  }
  return out;
}

// The marker ends up in core.js, so each marker gives other archive bytes, another digest and with
// it another bundle name. Tests also read it back to see which bundle was unpacked.
std::string bundle_archive(const std::string& marker) {
  return tartest::tgz({
      {.name = "./", .type = '5'},
      {.name = "./index.html", .data = "<!doctype html><div id=app></div>"},
      {.name = "./core.js", .data = "window.MARK='" + marker + "';"},
      {.name = "./assets/", .type = '5'},
      {.name = "./assets/app.js", .data = std::string(5000, 'x')},
  });
}

class OtaCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vlt-ota-check-XXXXXX";
    // mkdtemp replaces the X characters inside the string itself, so base can only be taken from
    // it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base = tmpl;
    // The offered archives are written to base, beside this directory. They therefore never show
    // up in leftovers() or entries(), and the sweep after a staging does not touch them.
    dir = base / "ota";
    http = request_client();
    ASSERT_EQ(call(*http, "POST", "/__ctl/reset").status, 200);
    ota = std::make_unique<Ota>(dir, "0.1.1", embedded_web_time);
  }
  void TearDown() override {
    call(*http, "POST", "/__ctl/reset");
    fs::remove_all(base);
  }

  // Offers `archive` bytes with the given knob values under "ota".
  std::string offer(const std::string& archive, json knobs = json::object(), const std::string& file = "a.tgz") {
    const fs::path p = base / file;
    tartest::write_file(p, archive);
    knobs["archive"] = p.string();
    knobs["key"] = signtest::keys_dir() + "/bundle.key.pem";
    auto a = call(*http, "POST", "/__ctl/knobs", json{{"ota", knobs}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    // Callers need the digest to work out the bundle's directory name: the letter b, the sequence
    // number, a dash and the first 12 digits.
    return sha256_hex(archive);
  }
  // Sends just the values given, where offer() also sets the archive and the key. Tests use it to
  // lift archiveHold with a null while a check is already inside its download.
  void knobs(const json& ota_knobs) {
    auto a = call(*http, "POST", "/__ctl/knobs", json{{"ota", ota_knobs}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
  }
  json requests() { return json::parse(call(*http, "GET", "/ota/requests").body); }
  // Until a check is held inside its archive download (a generous limit only
  // stops a hang).
  void wait_for_archive_request() {
    // Up to 3000 rounds with a 10 ms sleep make a limit of at least 30 seconds. A missing count
    // reads as 0, so polling may begin before the check has asked for anything.
    for (int i = 0; i < 3000 && requests().value("archive", 0) < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A failed assertion in a helper leaves only the helper, so the calling test still goes on to
    // release and join its check thread. Demanding exactly one also catches a repeated download.
    ASSERT_EQ(requests().value("archive", 0), 1);
  }

  std::string last_result() { return ota::s_str(ota->load(), "lastResult"); }

  // Work items of any bundle left in the directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error code form does not throw, so a directory that was never created gives an empty
    // list. Refused checks may be looked at without knowing how far they got.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string n = it->path().filename().string();
      if (n.ends_with(".tmp") || n.ends_with(".tgz.part")) out.push_back(n);
    }
    return out;
  }
  std::set<std::string> entries() const {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Directories get a trailing slash, so a plain file in place of an expected directory shows
      // up as a difference.
      out.insert(it->path().filename().string() + (it->is_directory() ? "/" : ""));
    }
    return out;
  }
  static std::string read(const fs::path& p) { return tartest::read_file(p); }

  // The check staged `name` with sequence number `seq`.
  void expect_staged(const std::string& name, std::int64_t seq) {
    EXPECT_EQ(last_result(), "staged:" + name);
    json st = ota->load();
    EXPECT_EQ(ota::s_str(st, "pending"), name);
    // The sequence number has to be recorded twice: as that of the pending bundle, and as the
    // highest one seen. OldSequenceNumbersAreRefused shows that either one blocks a later offer of
    // the same number.
    EXPECT_EQ(ota::s_i64(st, "pendingSeq"), seq);
    EXPECT_EQ(ota::s_i64(st, "maxSeq"), seq);
    EXPECT_TRUE(ota::good(dir / name));
  }

  fs::path base, dir;
  std::unique_ptr<net::HttpClient> http;
  std::unique_ptr<Ota> ota;
};

TEST_F(OtaCheck, StagesAGoodBundle) {
  const std::string sha = offer(bundle_archive("one"), {{"manifest", {{"seq", 2}}}});
  ota->check_inner(*http);
  // With sequence number 2 and a digest starting 0123456789abcdef, the name would be
  // b2-0123456789ab.
  const std::string name = "b2-" + sha.substr(0, 12);
  expect_staged(name, 2);
  EXPECT_GT(ota::s_i64(ota->load(), "lastCheck"), 0);
  // The marker proves that the content came from this archive, and the size check below that a
  // file in a subdirectory arrived whole.
  EXPECT_EQ(read(dir / name / "core.js"), "window.MARK='one';");
  EXPECT_EQ(fs::file_size(dir / name / "assets" / "app.js"), 5000u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The flag must be down again once a check ends, as a check that finds it up returns without
  // doing anything.
  EXPECT_FALSE(ota->checking.load());
}

TEST_F(OtaCheck, ManifestOfExactly65536BytesIsUsed) {
  offer(bundle_archive("max"), {{"padTo", 65'536}});
  ota->check_inner(*http);
  EXPECT_TRUE(last_result().starts_with("staged:b1-")) << last_result();
}

struct RefusalCase {
  std::string what;
  json knobs;
  std::string want;
};

TEST_F(OtaCheck, EveryRefusalLeavesNoWorkItemsAndNothingStaged) {
  const std::string good = bundle_archive("good");
  const std::string good_sha = sha256_hex(good);
  // This is the right digest of the right archive, in upper case. Its refusal as sha-format shows
  // that only the lower-case form is accepted.
  std::string upper = good_sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Values under "manifest" are part of what gets signed, as the changed sequence numbers in the
  // staging tests show. "after" changes a field once the signature is made, which is why that row
  // ends in bad-signature. Among the last rows, surplus bytes are caught by the announced size,
  // while missing bytes come to light only through the digest.
  const std::vector<RefusalCase> cases = {
      // No usable manifest.
      {"no manifest offered", {{"manifestStatus", 404}}, "no-manifest"},
      {"manifest redirected", {{"manifestRedirect", "https://pro.veltra.ee/ota/elsewhere.json"}}, "no-manifest"},
      {"manifest of 65,537 bytes", {{"padTo", 65'537}}, "no-manifest"},
      {"manifest not JSON", {{"body", "{not json"}}, "no-manifest"},
      {"manifest not an object", {{"body", "[1,2]"}}, "no-manifest"},
      // Judged and refused.
      {"format", {{"manifest", {{"format", "1"}}}}, "refused:format"},
      {"malformed", {{"drop", {"version"}}}, "refused:malformed"},
      {"bad signature", {{"after", {{"version", "changed"}}}}, "refused:bad-signature"},
      {"unsigned", {{"unsigned", true}}, "refused:bad-signature"},
      {"sha format", {{"manifest", {{"sha256", upper}}}}, "refused:sha-format"},
      {"url", {{"manifest", {{"url", "https://api.veltra.ee/ota/b.tgz"}}}}, "refused:url-not-allowed"},
      {"size", {{"manifest", {{"size", 0}}}}, "refused:size"},
      {"needs newer native", {{"manifest", {{"min_native_version", "0.2.0"}}}}, "refused:needs-newer-native"},
      {"downgrade", {{"manifest", {{"web_time", embedded_web_time - 1}}}}, "refused:downgrade-below-bundled"},
      // Download, digest and unpacking.
      {"archive missing", {{"archiveStatus", 404}}, "refused:http-404"},
      {"archive redirected", {{"archiveRedirect", "https://pro.veltra.ee/ota/moved-b.tgz"}}, "refused:http-200"},
      {"connection reset mid-body", {{"archiveReset", true}}, "refused:download"},
      {"more bytes than size", {{"archiveExtra", 10}}, "refused:too-big"},
      {"fewer bytes than size", {{"archiveCut", 10}}, "refused:bad-sha"},
      {"other digest", {{"manifest", {{"sha256", std::string(64, 'a')}}}}, "refused:bad-sha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    call(*http, "POST", "/__ctl/reset");
    // Removes the saved state along with any files. Otherwise the result of the row before could
    // satisfy a row that expects the same text, such as the several no-manifest ones.
    fs::remove_all(dir);
    offer(good, c.knobs);
    ota->check_inner(*http);
    EXPECT_EQ(last_result(), c.want);
    EXPECT_EQ(ota::s_str(ota->load(), "pending"), "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(ota->checking.load());
  }
}

TEST_F(OtaCheck, ArchiveContentFailures) {
  // The manifest is made for exactly these bytes, so size and digest agree and the check gets as
  // far as unpacking.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not gzip", "plain text, not an archive"},
      {"unsafe entry", tartest::tgz({{.name = "index.html", .data = "x"}, {.name = "../escape", .data = "x"}})},
      {"link entry", tartest::tgz({{.name = "core.js", .type = '2'}})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    offer(bytes);
    ota->check_inner(*http);
    EXPECT_EQ(last_result(), "refused:unpack");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(base / "escape"));
  }
  // This archive unpacks without trouble but has no core.js, so it is refused one step later than
  // the cases above.
  offer(tartest::tgz({{.name = "index.html", .data = "<p>"}, {.name = "other.js", .data = "1"}}));
  ota->check_inner(*http);
  EXPECT_EQ(last_result(), "refused:incomplete-bundle");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(OtaCheck, ArchiveFileThatCannotBeWritten) {
  const std::string sha = offer(bundle_archive("w"));
  // The name follows from the digest and the default sequence number 1, so the test can occupy the
  // download's path before the check starts.
  const std::string name = "b1-" + sha.substr(0, 12);
  fs::create_directories(dir / (name + ".tgz.part"));  // a directory where the file must go
  ota->check_inner(*http);
  EXPECT_EQ(last_result(), "refused:write");
  // The obstacle itself is a work item by its name, so it must be gone too, although it is a
  // directory and not the file the check would have made.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A FIFO in place of the archive file stands for a disk that does not take
// the data: opening it for writing waits until someone reads.
TEST_F(OtaCheck, AStalledArchiveWriteDoesNotHoldUpOtherRequests) {
  const std::string sha = offer(bundle_archive("slow"));
  const std::string name = "b1-" + sha.substr(0, 12);
  const fs::path part = dir / (name + ".tgz.part");
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  // The check runs on a thread of its own because it cannot finish until this test has opened the
  // other end of the FIFO.
  std::thread check([&] { ota->check_inner(*http); });
  wait_for_archive_request();
  // This goes through the same client as the check, which is the point: if the archive were
  // written on the client's own thread, this request would be stuck behind it.
  auto other = std::async(std::launch::async, [&] { return call(*http, "GET", "/ota/manifest.json").status; });
  // A bound only for the failure case, where the client's thread is stuck.
  bool answered = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "another request waited for the archive's disk";
  // Let the download through, then meet the unpacking's read with an empty
  // writer, so the check ends.
  int reader = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string got;
  char buf[65536];
  // Reading ends with 0 bytes once the writing side closes the FIFO, so the loop collects the
  // whole download however it was cut up.
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(reader);
  // Opening for writing waits until the unpacking opens the FIFO to read. Closing at once then
  // gives it an empty archive, hence refused:unpack at the end.
  int writer = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  check.join();
  // A failure was already recorded if no answer came in time, so the result is fetched only when
  // it is known to be there.
  if (answered) {
    EXPECT_EQ(other.get(), 200);
  }
  EXPECT_EQ(sha256_hex(got), sha);  // the whole archive went out, in order
  EXPECT_EQ(last_result(), "refused:unpack");
}

TEST_F(OtaCheck, FinalDirectoryAppearingDuringTheDownloadFailsTheRename) {
  const std::string sha = offer(bundle_archive("r"), {{"archiveHold", true}});
  const std::string name = "b1-" + sha.substr(0, 12);
  std::thread check([&] { ota->check_inner(*http); });
  // The order matters: a directory made before this point would be removed by the check's own
  // clean-up, and the rename would succeed.
  wait_for_archive_request();
  // The clean-up of an old directory of that name ran before the download
  // started; a non-empty directory appearing now makes the rename fail.
  fs::create_directories(dir / name / "in-the-way");
  knobs({{"archiveHold", nullptr}});
  check.join();
  EXPECT_EQ(last_result(), "refused:rename");
  EXPECT_EQ(ota::s_str(ota->load(), "pending"), "");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // What stood in the way is left as it was. Only the check's own work items are cleaned up after
  // the failed rename.
  EXPECT_TRUE(fs::exists(dir / name / "in-the-way"));
}

TEST_F(OtaCheck, OldSequenceNumbersAreRefused) {
  // Each of the three numbers is enough to refuse the offer. Saved and offered number are both 7,
  // so an equal one counts as old, while in the sweep test below 5 passes over a current 4.
  for (const char* key : {"maxSeq", "currentSeq", "pendingSeq"}) {
    SCOPED_TRACE(key);
    ota->save(json{{key, 7}});
    offer(bundle_archive("old"), {{"manifest", {{"seq", 7}}}});
    ota->check_inner(*http);
    EXPECT_EQ(last_result(), "refused:old-seq");
  }
}

TEST_F(OtaCheck, TwoSuccessfulChecksInARow) {
  const std::string sha1 = offer(bundle_archive("first"), {{"manifest", {{"seq", 2}}}}, "1.tgz");
  ota->check_inner(*http);
  const std::string first = "b2-" + sha1.substr(0, 12);
  ASSERT_EQ(last_result(), "staged:" + first);

  const std::string sha2 = offer(bundle_archive("second"), {{"manifest", {{"seq", 3}}}}, "2.tgz");
  ota->check_inner(*http);
  const std::string second = "b3-" + sha2.substr(0, 12);
  expect_staged(second, 3);
  // The first bundle was only pending, neither current nor last good, so staging the second one
  // sweeps it away.
  EXPECT_FALSE(fs::exists(dir / first));
  EXPECT_EQ(read(dir / second / "core.js"), "window.MARK='second';");
}

TEST_F(OtaCheck, SuccessSweepsOtherDirectoriesButKeepsCurrentAndLastGood) {
  // These two are kept because the saved state names them, not because of their numbers: the b9
  // directory has a higher number and still goes.
  const std::string current = "b4-aaaaaaaaaaaa", last_good = "b3-bbbbbbbbbbbb";
  for (const std::string& d : {current, last_good, std::string("b1-cccccccccccc"), std::string("b9-dddddddddddd.tmp"),
                               std::string("stray")}) {
    fs::create_directories(dir / d);
    tartest::write_file(dir / d / "index.html", "x");
  }
  tartest::write_file(dir / "notes.txt", "a plain file stays");
  ota->save(json{{"current", current}, {"currentSeq", 4}, {"lastGood", last_good}, {"lastGoodSeq", 3}});

  const std::string sha = offer(bundle_archive("new"), {{"manifest", {{"seq", 5}}}});
  const std::string name = "b5-" + sha.substr(0, 12);
  // Left-overs of an earlier attempt at the same bundle are replaced.
  fs::create_directories(dir / name / "old-junk");
  fs::create_directories(dir / (name + ".tmp") / "junk");
  ota->check_inner(*http);
  ASSERT_EQ(last_result(), "staged:" + name);
  // The whole listing is compared, so anything left over fails as well. Plain files stay, among
  // them state.json, which holds the saved state.
  EXPECT_EQ(entries(), (std::set<std::string>{current + "/", last_good + "/", name + "/", "notes.txt", "state.json"}));
  EXPECT_FALSE(fs::exists(dir / name / "old-junk"));
  // Staging only fills in the pending bundle. The current one stays in use as far as the saved
  // state goes.
  EXPECT_EQ(ota::s_str(ota->load(), "current"), current);
}

TEST_F(OtaCheck, SecondCheckWhileOneRunsReturnsAtOnceAndRecordsNothing) {
  const std::string sha = offer(bundle_archive("slow"), {{"archiveHold", true}});
  std::thread first([&] { ota->check_inner(*http); });
  // The first check must be known to be inside its download. Otherwise the call below could get in
  // first and become the running check itself, held with nobody left to release it.
  wait_for_archive_request();

  ota->check_inner(*http);  // must not wait for the held download
  // The flag belongs to the first check, so the second must not lower it on its way out.
  EXPECT_TRUE(ota->checking.load());
  EXPECT_FALSE(ota->load().contains("lastResult"));
  EXPECT_FALSE(ota->load().contains("lastCheck"));
  // Still one manifest request, so the second check gave up before asking the server for anything.
  EXPECT_EQ(requests().value("manifest", 0), 1);

  // The hold has to be lifted before the join, as the first check is waiting inside its download.
  knobs({{"archiveHold", nullptr}});
  first.join();
  EXPECT_EQ(last_result(), "staged:b1-" + sha.substr(0, 12));
  EXPECT_EQ(requests().value("manifest", 0), 1);
  EXPECT_FALSE(ota->checking.load());
}

}  // namespace
