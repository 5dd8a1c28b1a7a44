// Any archive: no crash, nothing written outside the target, no link made.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ota/untar.hpp"

namespace fs = std::filesystem;

namespace {

// The layout makes stray writes visible: base may hold only in.tgz and work, and work only t. An
// entry that climbs one level lands in work, two levels in base. The process id in the name keeps
// parallel fuzzers apart.
struct Place {
  fs::path base, work, target, archive;
  Place() {
    std::string root = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    base = root + "/vlt-fuzz-untar-" + std::to_string(::getpid());
    work = base / "work";
    target = work / "t";
    archive = base / "in.tgz";
    fs::remove_all(base);
    fs::create_directories(work);
  }
};

// Aborting makes libFuzzer report the current input as a crash and save it.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "untar_fuzz: %s\n", why.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static Place p;
  {
    // "wb" truncates, so nothing of a longer earlier input remains.
    std::FILE* f = std::fopen(p.archive.c_str(), "wb");
    if (!f) fail("cannot write the archive");
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  (void)ota::untar(p.archive, p.target);
  for (auto& e : fs::directory_iterator(p.work)) {
    if (e.path() != p.target) fail("wrote outside the target: " + e.path().string());
  }
  for (auto& e : fs::directory_iterator(p.base)) {
    if (e.path() != p.work && e.path() != p.archive) fail("wrote outside the target: " + e.path().string());
  }
  // A refused archive may leave no target at all.
  if (fs::exists(p.target)) {
    if (fs::is_symlink(p.target)) fail("made the target a link");
    for (auto& e : fs::recursive_directory_iterator(p.target)) {
      // Tested before the kind of file, because is_directory and is_regular_file follow links.
      if (e.is_symlink()) fail("made a link: " + e.path().string());
      if (!e.is_directory() && !e.is_regular_file()) fail("made a special file: " + e.path().string());
    }
  }
  // Each input has to start without a target, or leftovers would be blamed on the next one.
  fs::remove_all(p.target);
  return 0;
}
