// Platform decisions that need no display: download file names, the data
// directory, web languages, the single-instance channel and the window-state
// file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/downloads.hpp"
#include "platform/keychain.hpp"
#include "platform/paths.hpp"
#include "platform/window_state.hpp"

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test that needs files, made empty on construction and removed
// with everything in it when the test's scope ends.
struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps test programs running side by side apart, and the counter separates
    // directories within one process, giving endings such as 4242-0 and then 4242-1.
    path = fs::temp_directory_path() / ("vlt-plat-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // An earlier run that was killed may have left a directory under the same process id; its
    // files would upset tests that expect an empty one.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  static inline int counter = 0;
};

TEST(DownloadNames, Cleaning) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"statement.pdf", "statement.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\orders.csv", "orders.csv"},
      {"re:port?.csv", "re_port_.csv"},
      {"tab\there\n.png", "tabhere.png"},
      {"...", "download"},
      {"", "download"},
      {"  card.png  ", "card.png"},
      {"trailing.", "trailing"},
      {"ünïcode-€.xlsx", "ünïcode-€.xlsx"},
  };
  // Both kinds of slash end a directory part, so the last piece alone survives, and its leading
  // dots go: ../../.bashrc becomes bashrc. Control characters vanish, while a colon or question
  // mark turns into an underscore. A name with nothing left becomes "download".
  for (const auto& c : cases) EXPECT_EQ(platform::clean_download_name(c.in), c.out) << c.in;
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "\xc3\xa9";  // 300 bytes of "é"
  auto name = platform::clean_download_name(stem + ".csv");
  // The limit counts bytes, not characters, and includes the extension: 150 two-byte letters plus
  // .csv come in as 304 bytes.
  EXPECT_LE(name.size(), 200u);
  EXPECT_EQ(name.substr(name.size() - 4), ".csv");
  // What remains before the extension consists of two-byte letters, so an odd count would mean
  // that the cut went through one of them.
  EXPECT_EQ((name.size() - 4) % 2, 0u);  // no half character
}

TEST(DownloadPaths, NeverOverwrite) {
  TempDir dir;
  { std::ofstream(dir.path / "orders.csv") << "old"; }
  auto a = platform::reserve_download_path(dir.path, "orders.csv");
  // Nothing is written to the first path in between, so the call itself has to claim the name it
  // returns. Otherwise both calls would answer "orders (1).csv" and two downloads would share a
  // file.
  auto b = platform::reserve_download_path(dir.path, "orders.csv");
  auto c = platform::reserve_download_path(dir.path, "README");
  auto d = platform::reserve_download_path(dir.path, "README");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->filename(), "orders (1).csv");
  EXPECT_EQ(b->filename(), "orders (2).csv");
  EXPECT_EQ(c->filename(), "README");
  // Without an extension the number goes at the very end of the name.
  EXPECT_EQ(d->filename(), "README (1)");
  std::ifstream old(dir.path / "orders.csv");
  std::string text;
  old >> text;
  EXPECT_EQ(text, "old");
  // A link in the way is not followed.
  fs::create_symlink("/etc/hostname", dir.path / "x.txt");
  auto e = platform::reserve_download_path(dir.path, "x.txt");
  ASSERT_TRUE(e);
  // The link counts as a name already taken, so the number moves on just as it does for a regular
  // file.
  EXPECT_EQ(e->filename(), "x (1).txt");
  // A missing directory gives an empty result; it is not created on the way.
  EXPECT_FALSE(platform::reserve_download_path(dir.path / "missing", "a.txt"));
}

TEST(Downloads, OnlyFilesMadeInAPageOfOurs) {
  const std::string page = "vlt://localhost/index.html?device=desk";
  struct Case {
    std::string url, page;
    bool saved;
  } cases[] = {
      {"blob:vlt://localhost/5f0c", page, true},
      {"data:text/csv;base64,YQ==", page, true},
      {"https://veltra.ee/file.exe", page, false},
      {"vlt://localhost/core.js", page, false},
      {"file:///etc/passwd", page, false},
      // An outside page shown in a window saves nothing, whatever it makes.
      {"data:text/csv;base64,YQ==", "https://veltra.ee/", false},
      {"blob:https://veltra.ee/5f0c", "https://veltra.ee/", false},
      {"blob:https://veltra.ee/5f0c", page, false},
      {"data:text/csv;base64,YQ==", "vlt://localhost.evil/", false},
      {"data:text/csv;base64,YQ==", "vlt://localhost", false},
      {"data:text/csv;base64,YQ==", "", false},
  };
  // Both the address and the page must fit. A blob address names its origin, but a data address
  // does not, so there the page alone decides. The page must match up to and including the slash
  // after the host: localhost.evil shares the bare prefix, and the prefix without a slash is
  // refused as well.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::download_allowed(c.url, c.page, "vlt://localhost"), c.saved) << c.url << " from " << c.page;
  }
}

TEST(Keychain, BackEndChoice) {
  struct Case {
    bool bus, owned, activatable;
    platform::KeychainBackend want;
  } cases[] = {
      {true, true, false, platform::KeychainBackend::secret_service},
      {true, false, true, platform::KeychainBackend::secret_service},
      {true, true, true, platform::KeychainBackend::secret_service},
      {true, false, false, platform::KeychainBackend::unavailable},
      {false, false, false, platform::KeychainBackend::unavailable},
      // Without a connection the answers of a bus mean nothing.
      {false, true, true, platform::KeychainBackend::unavailable},
  };
  for (const auto& c : cases) {
    // The three flags are passed in the order of the struct. A service that is not running but can
    // be started is as good as one that is running, provided there is a bus. A failure prints the
    // flags as digits, such as 011.
    EXPECT_EQ(platform::choose_keychain({c.bus, c.owned, c.activatable}), c.want) << c.bus << c.owned << c.activatable;
  }
}

TEST(WindowState, OpeningSizeStaysWithinTheWorkArea) {
  struct Case {
    int w, h, min_w, min_h;
    platform::WorkArea area;
    std::pair<int, int> want;
  } cases[] = {
      {1200, 700, 1024, 640, {1920, 1050}, {1200, 700}},
      {20000, 20000, 1024, 640, {1920, 1050}, {1920, 1050}},
      {20000, 500, 480, 320, {1920, 1050}, {1920, 500}},
      {300, 200, 480, 320, {1920, 1050}, {480, 320}},
      // The minimum holds even on a smaller screen; an unknown area limits nothing.
      {1440, 900, 1024, 640, {800, 600}, {1024, 640}},
      {20000, 20000, 1024, 640, {0, 0}, {20000, 20000}},
  };
  for (const auto& c : cases) {
    // The work area caps the size first and the minimum raises it afterwards. For 1440x900 on an
    // 800x600 area the cap gives 800x600 and the minimum then 1024x640; the other order would end
    // at 800x600. Width and height are treated apart, so 20000x500 becomes 1920x500.
    EXPECT_EQ(platform::opening_size(c.w, c.h, c.min_w, c.min_h, c.area), c.want) << c.w << "x" << c.h;
  }
}

TEST(Paths, DataDirectory) {
  EXPECT_EQ(platform::app_data_dir("/x/data", "/home/u", "com.veltra.pro.desktop"), fs::path("/x/data/com.veltra.pro.desktop"));
  EXPECT_EQ(platform::app_data_dir(nullptr, "/home/u", "id"), fs::path("/home/u/.local/share/id"));
  // A relative data directory is ignored, as the XDG base directory rules ask, and the home
  // directory is used instead.
  EXPECT_EQ(platform::app_data_dir("relative", "/home/u", "id"), fs::path("/home/u/.local/share/id"));
  // Empty strings count as unset, just like null. With neither value there is no directory to
  // name, and the result is empty instead of a relative path.
  EXPECT_EQ(platform::app_data_dir("", "", "id"), std::nullopt);
  EXPECT_EQ(platform::app_data_dir(nullptr, nullptr, "id"), std::nullopt);
}

TEST(Paths, WebLanguages) {
  // The encoding is cut off and the underscore becomes a hyphen, so the first two entries both
  // give de-DE. Repeats are kept once, in the order first seen, and C names no language.
  EXPECT_EQ(platform::web_languages({"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}),
            (std::vector<std::string>{"de-DE", "de"}));
  // A modifier such as @latin is cut off too, which makes the first two entries equal. C.UTF-8 is
  // dropped like plain C.
  EXPECT_EQ(platform::web_languages({"sr_RS@latin", "sr_RS", "sr", "POSIX", "C.UTF-8"}),
            (std::vector<std::string>{"sr-RS", "sr"}));
  // An empty list is a valid answer; no default language is put in.
  EXPECT_TRUE(platform::web_languages({"C"}).empty());
}

TEST(SingleInstance, Channel) {
  using C = platform::InstanceChannel;
  // The bus takes two conditions: at least one of the first two flags, and the third. If either
  // condition fails, the choice falls to the socket.
  EXPECT_EQ(platform::choose_instance_channel(true, false, true), C::bus);
  EXPECT_EQ(platform::choose_instance_channel(false, true, true), C::bus);
  EXPECT_EQ(platform::choose_instance_channel(true, false, false), C::socket);
  EXPECT_EQ(platform::choose_instance_channel(false, false, false), C::socket);
  // Without any address the bus is never tried (no auto-launch).
  EXPECT_EQ(platform::choose_instance_channel(false, false, true), C::socket);
}

TEST(WindowState, RoundTripPerLabel) {
  TempDir dir;
  // The folder "sub" does not exist yet, so saving has to create it.
  auto file = dir.path / "sub" / "window-state.json";
  {
    platform::WindowStateStore s(file);
    // A file that is not there reads as nothing remembered, not as an error.
    EXPECT_EQ(s.get("main"), std::nullopt);
    s.put("main", {10, 20, 1500, 950, false, false});
    s.put("chart-2", {5, 6, 700, 500, true, false});
  }
  // The first store is gone by now, so whatever this one knows must have come from the disk.
  platform::WindowStateStore again(file);
  auto m = again.get("main");
  ASSERT_TRUE(m);
  EXPECT_EQ((std::array{m->x, m->y, m->width, m->height}), (std::array{10, 20, 1500, 950}));
  auto c = again.get("chart-2");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->maximized);
  // The += works on a copy and appends to the whole name, giving window-state.json.tmp. No such
  // file may be left beside the finished one.
  EXPECT_FALSE(fs::exists(fs::path(file) += ".tmp"));
}

TEST(WindowState, MalformedFilesAndEntriesMeanNothingRemembered) {
  TempDir dir;
  auto file = dir.path / "window-state.json";
  for (const char* text : {"", "not json", "[1,2]", "{\"main\":5}", "{\"main\":{\"width\":\"big\",\"height\":3}}",
                           "{\"main\":{\"width\":0,\"height\":100}}", "{\"main\":{\"width\":1e9,\"height\":100}}"}) {
    { std::ofstream(file) << text; }
    // The stream above closed with its block, so the text is on disk before it is read. A new
    // store each round means nothing from the previous text can answer.
    platform::WindowStateStore s(file);
    EXPECT_EQ(s.get("main"), std::nullopt) << text;
  }
  { std::ofstream(file) << "{\"main\":{\"width\":800,\"height\":600,\"x\":\"left\",\"maximized\":1}}"; }
  platform::WindowStateStore s(file);
  auto m = s.get("main");
  // A usable width and height are enough to keep an entry. The faulty fields fall back one by one:
  // the text in x gives 0 and the number 1 gives false, without losing the size.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 0);
  EXPECT_FALSE(m->maximized);  // only JSON true counts
}

}  // namespace
