// The shared helpers: text, secrets and reading the files the program wrote
// itself, including what may sit in their place at start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/crypto.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "net/net.hpp"
#include "ota/ota.hpp"
#include "platform/window_state.hpp"

namespace fs = std::filesystem;

namespace {

// A directory that lives as long as the object. The process id keeps parallel runs apart and the
// counter keeps apart the directories of one run.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("vlt-base-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A finished process may have left a directory under a reused process id, so the name is
    // cleared first.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  static inline int counter = 0;
};

// The valid rows reach up to U+10FFFF (f4 8f bf bf), the last code point; the refused f4 90 80 80
// is the one right after it.
TEST(Text, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9t\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xff", false},
      {"a\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8_valid(c.text), c.valid) << c.text;
}

TEST(Text, CaseAndHex) {
  // Only ASCII letters change: the two bytes of the accented capital come back as they were.
  EXPECT_EQ(base::ascii_lower("Content-TYPE \xc3\x89"), "content-type \xc3\x89");
  EXPECT_EQ(base::ascii_upper("btc-usdt"), "BTC-USDT");
  EXPECT_TRUE(base::ascii_iequals("Set-Cookie", "set-cookie"));
  EXPECT_FALSE(base::ascii_iequals("Set-Cookie", "set-cookie2"));
  // The length is given because the text starts with a NUL, which would otherwise end it.
  EXPECT_EQ(base::hex_encode(std::string("\x00\x7f\xff", 3)), "007fff");
  // The text is three bytes long and a cut at 2 would split the two-byte letter, so the cut moves
  // back to 1.
  EXPECT_EQ(base::utf8_cut("a\xc3\xa9", 2), 1u);
}

TEST(Secrets, ComparisonAndRandomBytes) {
  EXPECT_TRUE(base::same_secret("abc", "abc"));
  EXPECT_TRUE(base::same_secret("", ""));
  EXPECT_FALSE(base::same_secret("abc", "abd"));
  EXPECT_FALSE(base::same_secret("abc", "abcd"));
  // Three bytes against two: the trailing NUL counts as content.
  EXPECT_FALSE(base::same_secret(std::string("ab\0", 3), "ab"));
  auto a = base::random_bytes(32), b = base::random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

TEST(Urls, ParsedOnceAndWhole) {
  auto u = base::Url::parse("https://API.veltra.ee/a/../b?x=1");
  ASSERT_TRUE(u);
  // The host keeps the case it was written in, so code that compares hosts must fold it. The path
  // has its dot segments resolved: /a/../b becomes /b.
  EXPECT_EQ(u->get(CURLUPART_HOST), "API.veltra.ee");
  EXPECT_EQ(u->get(CURLUPART_PATH), "/b");
  // libcurl would read only up to a NUL; such a text is no URL.
  EXPECT_FALSE(base::Url::parse(std::string("https://api.veltra.ee/\0.evil", 28)));
  EXPECT_FALSE(base::Url::parse("not a url"));
}

TEST(StartFiles, OnlyARegularFileWithinTheCapIsRead) {
  TempDir dir;
  auto file = dir.path / "f";
  { std::ofstream(file) << "0123456789"; }
  EXPECT_EQ(base::read_regular_file(file), "0123456789");
  // The cap is inclusive: ten bytes pass a cap of 10. Under a cap of 9 the file is refused whole,
  // not cut short.
  EXPECT_EQ(base::read_regular_file(file, 10), "0123456789");
  EXPECT_EQ(base::read_regular_file(file, 9), std::nullopt);
  EXPECT_EQ(base::read_regular_file(dir.path / "missing"), std::nullopt);
  EXPECT_EQ(base::read_regular_file(dir.path), std::nullopt);
  ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(base::read_regular_file(dir.path / "pipe"), std::nullopt);  // returns at once, no writer needed
  // A link is judged by what it leads to, here the pipe.
  fs::create_symlink(dir.path / "pipe", dir.path / "link");
  EXPECT_EQ(base::read_regular_file(dir.path / "link"), std::nullopt);
}

// The three files read before the first window: a directory or a named pipe
// in their place is nothing remembered, never a hang or an abort.
TEST(StartFiles, WindowBundleAndNetworkStateTakeNonRegularFilesAsMissing) {
  // A plain blocking open of a pipe for reading waits for a writer, so a reader that opens first
  // and checks later would hang this test.
  for (const char* kind : {"directory", "pipe"}) {
    TempDir dir;
    auto make = [&](const fs::path& p) {
      fs::create_directories(p.parent_path());
      if (std::string(kind) == "directory") {
        // The child makes the directory non-empty, so a plain remove or a rename of a file over it
        // would not clear it.
        fs::create_directories(p / "x");
      } else {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      }
    };
    make(dir.path / "window-state.json");
    make(dir.path / "net.json");
    make(dir.path / "ota" / "state.json");

    platform::WindowStateStore windows(dir.path / "window-state.json");
    EXPECT_EQ(windows.get("main"), std::nullopt) << kind;
    // With no readable net.json the answer is "ee".
    EXPECT_EQ(net::read_tld(dir.path), "ee") << kind;
    auto ota = Ota::prepare(dir.path / "ota", "0.1.1", 0);
    // An unreadable state file must not stop the store from being prepared; it just serves no
    // bundle.
    ASSERT_TRUE(ota) << kind;
    EXPECT_EQ(ota->serving.get(), std::nullopt) << kind;
  }
}

}  // namespace
