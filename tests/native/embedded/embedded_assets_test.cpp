// The table linked into the program holds exactly the web build's files.
#include "ota/assets.hpp"
#include "base/file.hpp"

#include "build_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Looks up every regular file under the web build in the linked table and compares bytes, then
// compares counts, so a missing, changed or surplus entry fails. The icon test compares the window
// icon's bytes with its source file and then reads the PNG header by offset. A file that cannot be
// read turns into a marker text, so the failure shows up as a mismatch.
std::string slurp(const fs::path& p) { return base::read_regular_file(p).value_or("<unreadable>"); }

TEST(EmbeddedAssets, HoldsEveryFileOfTheWebBuild) {
  const fs::path www = VLT_WWW_DIR;
  ASSERT_TRUE(fs::is_regular_file(www / "index.html")) << www;
  const assets::Table& t = assets::embedded();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(www)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // The key is a slash plus the path below the root with forward slashes: a/b.js in the build is
    // looked up as /a/b.js.
    const std::string key = "/" + fs::relative(e.path(), www).generic_string();
    auto got = t.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, slurp(e.path())) << key;
  }
  // The loop only goes from disk to table; equal counts rule out table entries with no file behind
  // them.
  EXPECT_EQ(t.key_count(), files);
  EXPECT_EQ(t.resolve("/"), slurp(www / "index.html"));
}

TEST(EmbeddedAssets, WindowIconIsTheFirstSettingsIcon) {
  const auto icon = assets::window_icon_png();
  const std::string want = slurp(fs::path(VLT_SOURCE_DIR) / settings::icons.front());
  ASSERT_EQ(std::string(icon.begin(), icon.end()), want);
  // a PNG of 32 x 32 pixels, 8-bit red, green, blue and alpha (colour type 6)
  ASSERT_GT(want.size(), 26u);
  EXPECT_EQ(want.substr(1, 3), "PNG");
  auto be32 = [&](std::size_t at) {
    // Each char passes through uint8_t first: where char is signed, a byte of 0x80 or more would
    // otherwise spread its sign over the higher bytes.
    return (std::uint32_t(std::uint8_t(want[at])) << 24) | (std::uint32_t(std::uint8_t(want[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(want[at + 2])) << 8) | std::uint32_t(std::uint8_t(want[at + 3]));
  };
  // Width is at byte 16 and height at byte 20, after the 8-byte signature and the length and type
  // of the IHDR chunk.
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(want[24], 8);
  EXPECT_EQ(want[25], 6);
}

}  // namespace
