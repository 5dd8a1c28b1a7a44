// Writes the starting corpus of the fuzz targets into <dir>/untar and
// <dir>/judge: small archives of every entry kind the reader knows or refuses,
// and manifests (signed with the test key) that reach each refusal rule.
#include <filesystem>
#include <string>
#include <vector>

#include "support/bundle_signer.hpp"
#include "support/tar_builder.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using tartest::Entry;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path dir = argv[1];
  fs::create_directories(dir / "untar");
  fs::create_directories(dir / "judge");

  // One archive per row. The second row is used again below for the cut archive, so its position
  // matters. In the last row the explicit length 12 keeps the zero bytes, at which a plain literal
  // would end.
  const std::vector<std::vector<Entry>> archives = {
      {{.name = "./", .type = '5'}, {.name = "./index.html", .data = "<p>"}, {.name = "./core.js", .data = "1"}},
      {{.name = "assets/", .type = '5'}, {.name = "assets/a.js", .data = std::string(600, 'a')}},
      {{.name = "f", .data = "x", .prefix = "deep/prefix"}},
      {{.name = "../x", .data = "x"}},
      {{.name = "a/./b", .data = "x"}},
      {{.name = "l", .type = '2'}},
      {{.name = "h", .type = '1'}},
      {{.name = "pax", .data = "30 path=../../etc/passwd\n", .type = 'x'}, {.name = "ok", .data = "x"}},
      {{.name = "s", .data = "abc", .size_field = "   3 "}},
      {{.name = "b", .size_field = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12)}},
  };
  int i = 0;
  for (const auto& a : archives) tartest::write_file(dir / "untar" / ("seed" + std::to_string(i++) + ".tgz"), tartest::tgz(a));
  // The tar is cut before compression, so the gzip stream itself is whole and the reader meets the
  // early end inside the tar: 512 bytes of directory header, then 288 of the next header.
  tartest::write_file(dir / "untar" / "cut.tgz", tartest::gzip(tartest::tar(archives[1], false).substr(0, 800)));

  nlohmann::json base = {
      {"format", 1},
      {"seq", 10},
      {"web_time", 1'700'000'000},
      {"version", "v"},
      {"min_native_version", "0.1.0"},
      {"sha256", std::string(64, 'a')},
      {"size", 1000},
      {"url", "https://pro.veltra.ee/ota/b10.tgz"},
  };
  std::vector<nlohmann::json> manifests = {base};
  // Copies the base and sets a single key, so each manifest departs from it in one respect;
  // "rollback" is not in the base and is added.
  auto with = [&](const char* key, nlohmann::json v) {
    nlohmann::json m = base;
    m[key] = std::move(v);
    manifests.push_back(m);
  };
  with("url", "https://pro.veltra.ee:443/ota/../x?");
  with("url", "https://u:p@api.veltra.ee:8443/ota/a..b#f");
  // One byte more than 60 MiB (62,914,560).
  with("size", 62'914'561);
  with("seq", 5);
  with("min_native_version", "1.10.0");
  with("web_time", 1);
  with("rollback", true);
  with("sha256", "ABC");
  i = 0;
  // Signing comes after the edits, so the signature covers the changed field. `m` is a copy, which
  // leaves manifests[0] unsigned for the last seed.
  for (auto m : manifests) {
    m = signtest::signed_manifest(m);
    tartest::write_file(dir / "judge" / ("seed" + std::to_string(i++) + ".json"), m.dump());
  }
  // The format as text instead of a number, written without a signature.
  manifests[0]["format"] = "1";
  tartest::write_file(dir / "judge" / "format.json", manifests[0].dump());
  return 0;
}
