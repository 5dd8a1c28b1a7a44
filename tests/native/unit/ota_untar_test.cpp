/*
 * Checks how gzip-compressed tar archives are unpacked, from the rules for a single path or size
 * field up to whole archives on disk. The two table tests call the helpers directly; the others
 * write an archive into a temporary directory and unpack it into a target, where no result means
 * success and a text says why it failed. Entries are handled in order and a failure stops the run
 * without removing what was already written, so many tests check the resulting tree as well. Tests
 * that unpack repeatedly clear the target wherever leftovers would disturb the next check.
 */
#include "ota/untar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/tar_builder.hpp"

// Entries are written with designated initializers naming only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using tartest::Entry;

namespace {

// `name` and `prefix` are the two path fields of a tar header; a prefix that is not empty goes in
// front with a "/" between them.
struct PathCase {
  std::string name;
  std::string prefix;
  std::optional<std::string> want;  // none = unsafe
};

// One leading "./" and the slashes at the end are dropped. After that an empty, "." or ".."
// segment makes the path unsafe, as do a leading "/", a backslash or a colon. Dots inside a longer
// segment, as in "a..b", are fine. A byte that is not valid UTF-8 becomes U+FFFD.
TEST(UntarEntryPath, Table) {
  const std::vector<PathCase> cases = {
      {"a.txt", "", "a.txt"},
      {"./a.txt", "", "a.txt"},
      {"./", "", ""},
      {"dir/", "", "dir"},
      {"dir///", "", "dir"},
      {"./dir/sub/", "", "dir/sub"},
      {"a..b", "", "a..b"},
      {"x/a..b/..c", "", "x/a..b/..c"},
      {"name.js", "some/prefix", "some/prefix/name.js"},
      {"", "", ""},
      {"/etc/x", "", std::nullopt},
      {"a\\b", "", std::nullopt},
      {"c:d", "", std::nullopt},
      {"a//b", "", std::nullopt},
      {"a/./b", "", std::nullopt},
      {"../x", "", std::nullopt},
      {"a/../../x", "", std::nullopt},
      {"a/..", "", std::nullopt},
      {".", "", std::nullopt},
      {"./.", "", std::nullopt},
      {"././a", "", std::nullopt},  // only one "./" is removed
      {".//a", "", std::nullopt},
      {"x", "/abs", std::nullopt},
      {"x", "..", std::nullopt},
      {"x", "p/", std::nullopt},  // prefix ending in "/" gives an empty segment
      {"\xff.js", "", "\xEF\xBF\xBD.js"},
      {"\xc3\xa9t\xc3\xa9", "", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ota::untar_entry_path(c.name, c.prefix), c.want) << "name=" << c.name << " prefix=" << c.prefix;
  }
}

struct SizeCase {
  std::string field;
  std::uint64_t want;
};

// Leading NULs and spaces are skipped, then octal digits are read up to the first other byte. "12
// 34" gives octal 12, which is 10, and "0000000009" gives 0 because 9 is not octal. Twelve sevens
// make 2^36 - 1, so the result needs more than 32 bits.
TEST(UntarSizeField, Table) {
  // Fields with NUL bytes are built with an explicit length, since a plain literal would end at
  // the first NUL.
  const std::vector<SizeCase> cases = {
      {std::string("00000001234\0", 12), 01234},
      {std::string("     1234 \0\0", 12), 01234},
      {std::string("1234\0\0\0\0\0\0\0\0", 12), 01234},
      {std::string("\0\0 017 \0\0\0\0\0", 12), 017},
      {"000000001234", 01234},  // all twelve bytes digits, no terminator
      {"12 34", 012},
      {"777777777777", 0777777777777ULL},
      {std::string(12, '\0'), 0},
      {"            ", 0},
      {"abc", 0},
      {"0000000009", 0},
      {std::string("\x80\0\0\0\0\0\0\0\0\0\x10\0", 12), 0},  // base-256 form
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ota::untar_size_field(c.field), c.want) << c.field;
}

// A fresh directory per test: `base` holds the archive and `base/work`, whose
// only child must be the target, so anything written outside shows up.
class Untar : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vlt-untar-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running with an empty `base`.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    fs::create_directories(base / "work");
    // Not created here: `untar` has to make the target itself.
    target = base / "work" / "t";
    archive = base / "a.tgz";
  }
  void TearDown() override { fs::remove_all(base); }

  // Takes the archive bytes as they are, for broken or joined gzip streams; the overload below
  // packs entries first.
  std::optional<std::string> run(const std::string& bytes) {
    tartest::write_file(archive, bytes);
    return ota::untar(archive, target);
  }
  // With `end` false the closing zero blocks are left off.
  std::optional<std::string> run(const std::vector<Entry>& entries, bool end = true) {
    return run(tartest::tgz(entries, end));
  }

  // Every path under the target, relative, with "/" after directories.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    // A missing target and an empty one give the same empty set.
    if (!fs::exists(target)) return out;
    for (auto& e : fs::recursive_directory_iterator(target)) {
      std::string rel = fs::relative(e.path(), target).string();
      // Links are tested first because `is_directory` follows them; a link to a directory would
      // otherwise be listed as a directory.
      if (e.is_symlink()) rel += "@";
      else if (e.is_directory()) rel += "/";
      out.insert(rel);
    }
    return out;
  }
  std::set<std::string> outside() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(base / "work")) out.insert(e.path().filename().string());
    return out;
  }
  static std::string read(const fs::path& p) { return tartest::read_file(p); }

  fs::path base, target, archive;
};

// Mixes the ordinary forms in one archive. Each entry starts where the padded data of the one
// before ends, so a wrong step over any of them would spoil the later ones.
TEST_F(Untar, UnpacksFilesAndDirectories) {
  // Two such names and a slash make 141 bytes, too long for the 100-byte name field but within the
  // 155 bytes of the prefix field.
  const std::string long_dir(70, 'd');
  // 70,000 bytes are 136 full blocks and 368 bytes more, so the data needs many reads and 144
  // bytes of padding.
  const std::string big(70'000, 'x');
  auto err = run({
      {.name = "./", .type = '5'},
      {.name = "./index.html", .data = "<html></html>"},
      {.name = "./assets/", .type = '5'},
      {.name = "./assets/app.js", .data = big},
      {.name = "core.js", .data = std::string(512, 'c')},  // whole blocks, no padding
      {.name = "deep/er/file.txt", .data = "made parents"},
      {.name = "empty", .data = ""},
      {.name = "x.css", .data = "tail", .type = '\0'},
      {.name = "file-in-prefix.js", .data = "p", .prefix = long_dir + "/" + long_dir},
      {.name = "dir-with-size", .type = '5', .size = 4096},  // size of a directory is not used
      {.name = "after", .data = "still read"},
  });
  // The streamed `*err` is evaluated only when the assertion fails, and then it holds a text.
  ASSERT_EQ(err, std::nullopt) << *err;
  // "deep/", "deep/er/" and the long directories have no entries of their own; they are made as
  // parents of a file. The "./" entry adds nothing.
  const std::set<std::string> want = {
      "index.html", "assets/", "assets/app.js", "core.js", "deep/", "deep/er/", "deep/er/file.txt",
      "empty", "x.css", long_dir + "/", long_dir + "/" + long_dir + "/",
      long_dir + "/" + long_dir + "/file-in-prefix.js", "dir-with-size/", "after",
  };
  EXPECT_EQ(tree(), want);
  EXPECT_EQ(read(target / "assets/app.js"), big);
  EXPECT_EQ(read(target / "core.js"), std::string(512, 'c'));
  EXPECT_EQ(read(target / "x.css"), "tail");
  EXPECT_EQ(read(target / "after"), "still read");
  EXPECT_EQ(read(target / "empty"), "");
}

// Each `size_field` replaces the size text of the header. If one were misread, data would be taken
// for a header or the reverse, so "next" also shows that the reader kept its place.
TEST_F(Untar, OddSizeFieldsAreRead) {
  auto err = run({
      {.name = "spaces", .data = "abc", .size_field = "    3 "},
      {.name = "nul-end", .data = "abcd", .size_field = std::string("00000000004\0", 12)},
      {.name = "space-end", .data = "abcde", .size_field = "00000000005 "},
      {.name = "base256", .size_field = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12)},
      {.name = "next", .data = "ok"},
  });
  ASSERT_EQ(err, std::nullopt) << *err;
  EXPECT_EQ(read(target / "spaces"), "abc");
  EXPECT_EQ(read(target / "nul-end"), "abcd");
  EXPECT_EQ(read(target / "space-end"), "abcde");
  // The binary form says 5 but is read as 0. The entry carries no data, so the next header follows
  // at once.
  EXPECT_EQ(read(target / "base256"), "");
  EXPECT_EQ(read(target / "next"), "ok");
}

TEST_F(Untar, ExistingFileIsTruncated) {
  fs::create_directories(target);
  tartest::write_file(target / "f", std::string(1000, 'o'));
  ASSERT_EQ(run({{.name = "f", .data = "new"}}), std::nullopt);
  // Without truncation the 997 old bytes after "new" would remain.
  EXPECT_EQ(read(target / "f"), "new");
}

// A harmless entry goes first, to show that the refusal comes at the bad entry and leaves the
// earlier file in place.
TEST_F(Untar, UnsafePathsAreRefused) {
  for (std::string name : {"/etc/x", "a\\b", "c:d", "a//b", "a/./b", "../x", "a/../../x", "./.."}) {
    fs::remove_all(target);
    EXPECT_EQ(run({{.name = "ok", .data = "1"}, {.name = name, .data = "evil"}}), "unsafe path") << name;
    // Anything written by climbing out of the target would show up beside "t".
    EXPECT_EQ(outside(), std::set<std::string>{"t"}) << name;
    EXPECT_EQ(tree(), std::set<std::string>{"ok"}) << name;  // earlier entries stay
  }
  // An empty path is only skipped for a directory.
  fs::remove_all(target);
  // "./" reduces to an empty path, which is accepted for a directory but gives a regular file no
  // name.
  EXPECT_EQ(run({{.name = "./", .data = "x"}}), "unsafe path");
  EXPECT_EQ(run({{.name = "x", .prefix = "/tmp"}}), "unsafe path");
}

// Apart from type '5' for directories, only regular files are unpacked, under '0' or the old NUL
// type. Long-name and extended headers of other dialects are refused, not skipped, since skipping
// one would unpack the next file under a wrong name.
TEST_F(Untar, OtherEntryTypesAreRefused) {
  // Links with harmless targets, devices, FIFOs and other dialects' headers.
  for (char type : {'1', '2', '3', '4', '6', '7', 'x', 'g', 'L', 'K', 'S', 'V'}) {
    fs::remove_all(target);
    EXPECT_EQ(run({{.name = "link", .data = "", .type = type}}), "unsupported entry type") << type;
    EXPECT_EQ(tree(), std::set<std::string>{}) << type;
  }
  // Path rules come first.
  EXPECT_EQ(run(std::vector<Entry>{{.name = "../up", .type = '2'}}), "unsafe path");
}

// The links are put in place before unpacking and not by the archive, so checking entry paths
// cannot catch them. Each step of the path has to be opened without following a link.
TEST_F(Untar, NeverFollowsLinksPlacedInTheTarget) {
  fs::create_directories(base / "elsewhere");
  tartest::write_file(base / "elsewhere" / "victim", "untouched");
  fs::create_directories(target);
  fs::create_directory_symlink(base / "elsewhere", target / "d");
  fs::create_symlink(base / "elsewhere" / "victim", target / "f");

  EXPECT_NE(run({{.name = "d/new", .data = "evil"}}), std::nullopt);
  // A link to a directory must not pass for an existing directory, or "sub" would be made in the
  // other place.
  EXPECT_NE(run({{.name = "d/", .type = '5'}, {.name = "d/sub/", .type = '5'}}), std::nullopt);
  // Opening through this link would empty the victim before the new data was written.
  EXPECT_NE(run({{.name = "f", .data = "evil"}}), std::nullopt);
  EXPECT_EQ(read(base / "elsewhere" / "victim"), "untouched");
  // One entry, the victim itself, means that neither "new" nor "sub" arrived there.
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "elsewhere"), fs::directory_iterator()), 1);

  // A target that is itself a link is refused too.
  fs::remove_all(target);
  fs::create_directory_symlink(base / "elsewhere", target);
  EXPECT_NE(run({{.name = "x", .data = "evil"}}), std::nullopt);
  EXPECT_FALSE(fs::exists(base / "elsewhere" / "x"));
}

// "a" is a plain file by the time "a/b" needs it as a parent. The expected text comes from the
// system's own message, since its wording differs between platforms.
TEST_F(Untar, FileAndDirectoryClashGivesSystemError) {
  auto err = run({{.name = "a", .data = "file"}, {.name = "a/b", .data = "x"}});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, std::error_code(ENOTDIR, std::generic_category()).message());
}

// Running out of input at a header, inside one or inside padding counts as the end of the archive.
// Running out before a file has all its data is an error, and the file begun stays on disk.
TEST_F(Untar, EndsAndTruncation) {
  const std::string raw = tartest::tar({{.name = "a", .data = std::string(700, 'a')}, {.name = "b", .data = "bb"}}, false);
  // raw: header a (0), data a (512..1212), padding to 1536, header b (1536), data b (2048), padding to 2560.
  struct Cut {
    // How many bytes of the tar are kept. The cut is made before compression, so the gzip stream
    // itself is whole and only the tar reader can notice.
    std::size_t at;
    std::optional<std::string> want;
    std::set<std::string> files;
  };
  const std::vector<Cut> cuts = {
      {raw.size(), std::nullopt, {"a", "b"}},  // no closing zero blocks
      {2560, std::nullopt, {"a", "b"}},
      {2050, std::nullopt, {"a", "b"}},   // inside the last padding
      {1536, std::nullopt, {"a"}},        // at a header boundary
      {1700, std::nullopt, {"a"}},        // inside a header
      {0, std::nullopt, {}},              // a gzip stream of nothing
      {1300, std::nullopt, {"a"}},        // inside a's padding, then end
      {1000, "truncated", {"a"}},         // inside a's data
      {512, "truncated", {"a"}},          // right after a's header
      {2049, "truncated", {"a", "b"}},    // inside b's data
  };
  for (const auto& c : cuts) {
    fs::remove_all(target);
    EXPECT_EQ(run(tartest::gzip(raw.substr(0, c.at))), c.want) << "cut at " << c.at;
    EXPECT_EQ(tree(), c.files) << "cut at " << c.at;
  }
}

TEST_F(Untar, BrokenGzipIsTruncated) {
  // Without closing zero blocks the reader goes on to the end of the gzip
  // stream, so its trailer is checked too.
  const std::string good =
      tartest::tgz({{.name = "a", .data = std::string(100'000, 'z')}, {.name = "b", .data = "b"}}, false);
  std::string flipped = good;
  // A gzip stream ends with four bytes of CRC-32 and four of length, so the sixth byte from the
  // end belongs to the CRC.
  flipped[flipped.size() - 6] ^= 0x55;  // the CRC-32 trailer
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut compressed stream", good.substr(0, good.size() / 2)},
      {"cut trailer", good.substr(0, good.size() - 3)},
      {"bad crc", flipped},
      {"not gzip", "this is not a gzip stream at all, just text"},
      {"empty file", ""},
      {"bare tar", tartest::tar({{.name = "a", .data = "x"}})},
  };
  for (const auto& [what, bytes] : cases) {
    fs::remove_all(target);
    // Damage and foreign data give the same text as a real cut. An archive file of zero bytes
    // fails too, unlike a valid gzip stream with nothing in it.
    EXPECT_EQ(run(bytes), "truncated") << what;
  }
}

TEST_F(Untar, ConcatenatedMembersAndStopAtZeroBlock) {
  std::string first = tartest::tar({{.name = "a", .data = "1"}}, false);
  std::string second = tartest::tar({{.name = "b", .data = "2"}});
  // The first tar has no end blocks, so "b" is found only if the reader goes on past the end of
  // the first gzip member.
  ASSERT_EQ(run(tartest::gzip(first) + tartest::gzip(second)), std::nullopt);
  EXPECT_EQ(tree(), (std::set<std::string>{"a", "b"}));

  // One zero block ends the archive; what follows is not read.
  fs::remove_all(target);
  // Had the entry after the zero block been read, the result would be "unsafe path".
  std::string raw = tartest::tar({{.name = "a", .data = "1"}}, false) + std::string(512, '\0') +
                    tartest::tar({{.name = "../evil", .data = "x"}}, false);
  ASSERT_EQ(run(tartest::gzip(raw) + "trailing junk"), std::nullopt);
  EXPECT_EQ(tree(), std::set<std::string>{"a"});
}

// The limit is 5000 files. The ten directories d0 to d9, made as parents, do not count, nor does
// the directory entry below.
TEST_F(Untar, FileCountLimit) {
  std::vector<Entry> entries;
  for (int i = 0; i < 5000; ++i) entries.push_back({.name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i), .data = "x"});
  entries.push_back({.name = "extra-dir/", .type = '5'});  // directories count for nothing
  ASSERT_EQ(run(entries), std::nullopt);
  EXPECT_TRUE(fs::is_directory(target / "extra-dir"));

  fs::remove_all(target);
  // The same archive with one file more: that file is refused before it is created.
  entries.push_back({.name = "the-5001st", .data = "x"});
  EXPECT_EQ(run(entries), "bundle too large");
  EXPECT_FALSE(fs::exists(target / "the-5001st"));
}

// Tests both limits at the exact byte, for one file and for the sum of all files.
TEST_F(Untar, SizeLimits) {
  const std::uint64_t max = ota::untar_max_file;
  // What is left of the total after three files of the largest size, so three full files and this
  // one reach the total exactly.
  const std::uint64_t rest = ota::untar_max_total - 3 * max;
  struct Case {
    std::string what;
    std::vector<std::uint64_t> sizes;  // files "0", "1", ... of these sizes
    std::optional<std::string> want;
    // The file that breaks a limit is refused by the size in its header, so it is not created and
    // the count stops before it.
    std::size_t created;  // how many of them exist afterwards
  };
  const std::vector<Case> cases = {
      {"one file at the cap", {max}, std::nullopt, 1},
      {"one byte over the cap", {max + 1}, "bundle too large", 0},
      {"total exactly at the cap", {max, max, max, rest}, std::nullopt, 4},
      {"total one byte over", {max, max, max, rest + 1}, "bundle too large", 3},
  };
  for (const auto& c : cases) {
    fs::remove_all(target);
    {
      tartest::TgzFile out(archive);
      for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        // Over-cap files carry only their header: the reader must stop before the data.
        if (c.want && i + 1 == c.sizes.size()) out.add({.name = std::to_string(i), .size = c.sizes[i]});
        else out.add_filled(std::to_string(i), c.sizes[i], '\0');
      }
      // The archive has to be complete on disk before `untar` opens it.
      out.close();
    }
    EXPECT_EQ(ota::untar(archive, target), c.want) << c.what;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(fs::exists(target / std::to_string(i)), i < c.created) << c.what << " file " << i;
    }
    if (!c.want) {
      // The last file is the one that reaches the limit, so its size shows that it was not cut
      // short there.
      EXPECT_EQ(fs::file_size(target / std::to_string(c.sizes.size() - 1)), c.sizes.back()) << c.what;
    }
  }
}

TEST_F(Untar, SystemErrors) {
  // A failure of the system is reported with the system's own message, not with one of the fixed
  // texts.
  EXPECT_EQ(ota::untar(base / "missing.tgz", target), std::error_code(ENOENT, std::generic_category()).message());
  // A target below a plain file cannot be created.
  tartest::write_file(base / "plain", "x");
  auto err = ota::untar(archive, base / "plain" / "t");
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->empty());
}

}  // namespace
