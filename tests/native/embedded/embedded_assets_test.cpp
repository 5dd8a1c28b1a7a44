// The table linked into the program holds exactly the web build's files.
#include "ota/assets.hpp"
#include "ota/read_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) { return ota::read_file(p).value_or("<unreadable>"); }

TEST(EmbeddedAssets, HoldsEveryFileOfTheWebBuild) {
  const fs::path www = VLT_WWW_DIR;
  ASSERT_TRUE(fs::is_regular_file(www / "index.html")) << www;
  const assets::Table& t = assets::embedded();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(www)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(e.path(), www).generic_string();
    auto got = t.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, slurp(e.path())) << key;
  }
  EXPECT_EQ(t.key_count(), files);
  EXPECT_EQ(t.resolve("/"), slurp(www / "index.html"));
}

}  // namespace
