// Unpack throughput of a 50 MiB web-bundle archive through ota::untar, beside
// tar -xzf of the same archive in the same run. Target: within 1.5x of tar.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/native/support/tar_builder.hpp"
#include "ota/untar.hpp"

namespace fs = std::filesystem;

// Entries name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// A bundle-like mix: script and style text that compresses well and media
// that does not, until the archive reaches about 50 MiB.
void make_archive(const fs::path& path) {
  std::mt19937_64 rng(42);
  const std::vector<std::string> words = {"function", "const", "return", "export", "import", "this.", "=>",
                                          "window", "signal", "order", "price", "size", "{", "}", ";", "\n"};
  tartest::TgzFile out(path, "wb6");
  out.add({.name = "index.html", .data = "<!doctype html><div id=app></div>", .type = '0'});
  int n = 0;
  for (int i = 0; i < 330; ++i) {
    std::string text;
    while (text.size() < 150'000) {
      text += words[rng() % words.size()];
      text += ' ';
      text += std::to_string(rng() % 100000);
      text += ' ';
    }
    out.add({.name = "assets/chunk-" + std::to_string(n++) + ".js", .data = text, .type = '0'});
  }
  for (int i = 0; i < 66; ++i) {
    std::string media(512 * 1024, '\0');
    for (std::size_t k = 0; k < media.size(); k += 8) {
      std::uint64_t v = rng();
      std::memcpy(media.data() + k, &v, 8);
    }
    out.add({.name = "media/img-" + std::to_string(i) + ".webp", .data = media, .type = '0'});
  }
  out.close();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double time_untar(const fs::path& archive, const fs::path& dir) {
  fs::remove_all(dir);
  auto t0 = std::chrono::steady_clock::now();
  if (auto err = ota::untar(archive, dir)) {
    std::fprintf(stderr, "untar failed: %s\n", err->c_str());
    std::exit(1);
  }
  return seconds_since(t0);
}

double time_tar(const fs::path& archive, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("tar", "tar", "-xzf", archive.c_str(), "-C", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = seconds_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tar -xzf failed\n");
    std::exit(1);
  }
  return t;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = fs::path(tmp ? tmp : "/tmp") / ("vlt-bench-untar-" + std::to_string(getpid()));
  fs::create_directories(base);
  const fs::path archive = base / "bundle.tgz";
  make_archive(archive);
  const double mib = static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0);

  // Alternate the two so that neither gets a warmer cache; keep the best of five.
  std::vector<double> ours, theirs;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(time_untar(archive, base / "ours"));
    theirs.push_back(time_tar(archive, base / "tar"));
  }
  const double a = *std::min_element(ours.begin(), ours.end());
  const double b = *std::min_element(theirs.begin(), theirs.end());
  std::printf("archive: %.1f MiB\n", mib);
  std::printf("ota::untar: %.3f s, %.1f MiB/s\n", a, mib / a);
  std::printf("tar -xzf:   %.3f s, %.1f MiB/s (baseline)\n", b, mib / b);
  std::printf("ratio untar/tar: %.2fx (target <= 1.50x)\n", a / b);
  fs::remove_all(base);
  return 0;
}
