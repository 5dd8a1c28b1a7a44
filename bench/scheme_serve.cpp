// Lookups per second through serve_scheme_request for a typical script and
// for a 1 MiB asset, from the embedded (Brotli) table and from a bundle
// directory, beside a plain read of the same uncompressed file from disk in
// the same run. Ratios are handler time over plain-read time (lower is better).
#include "base/file.hpp"
#include "ota/scheme.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Minified-looking script text: varied identifiers and literals, so Brotli
// sees the kind of redundancy a real bundle has, not a repeated line.
std::string script_text(std::size_t size, unsigned seed) {
  // A fixed seed makes mt19937 yield the same sequence, so every run measures identical text; the
  // two files differ because main passes seeds 1 and 2.
  std::mt19937 rng(seed);
  static const char* words[] = {"function", "return", "const", "let", "this", "new", "if", "else",
                                "for", "while", "price", "size", "order", "book", "level", "push",
                                "length", "Math.max", "JSON.parse", "window", "document", "await"};
  std::string out;
  // One pass adds at most 17 bytes ("JSON.parse", a space, a letter, three digits, ";\n"), so 64
  // spare bytes cover the overshoot without a reallocation.
  out.reserve(size + 64);
  while (out.size() < size) {
    out += words[rng() % (sizeof words / sizeof *words)];
    out += ' ';
    out += static_cast<char>('a' + rng() % 26);
    out += std::to_string(rng() % 1000);
    out += (rng() % 7 == 0) ? ";\n" : (rng() % 3 == 0 ? "(" : "=");
  }
  // The loop can run past the target by part of a token; the cut makes the length exact, even if
  // it splits a word.
  out.resize(size);
  return out;
}

// Times five rounds of `iterations` calls and returns the fastest round in calls per second, since
// the best round is the one least disturbed by other load. 400 calls in 0.02 s count as 20000.
// `op` returns a byte count, which gives its work a result that is used.
double best_rate(std::size_t iterations, const std::function<std::size_t()>& op) {
  double best = 0;
  std::size_t sink = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < iterations; ++i) sink += op();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, static_cast<double>(iterations) / s);
  }
  if (sink == 0) std::puts("(empty answers)");
  return best;
}

}  // namespace

int main() {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/vlt-bench-scheme-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path www = root / "www";
  fs::create_directories(www / "assets");
  const std::string script = script_text(160 * 1024, 1);
  const std::string big = script_text(1024 * 1024, 2);
  // Each temporary stream closes at the end of its statement, so the files are complete on disk
  // before pack_directory reads them.
  std::ofstream(www / "index.html") << "<!doctype html>";
  std::ofstream(www / "core.js") << "/*core*/";
  std::ofstream(www / "assets" / "chunk.js", std::ios::binary) << script;
  std::ofstream(www / "assets" / "library.js", std::ios::binary) << big;

  const assets::Packed packed = assets::pack_directory(www, 11);
  const assets::Table table = packed.table();
  const HeaderList none;
  // Both contexts share one table and differ only in the directory callback: an empty optional
  // leaves the embedded table as the source, a path selects the bundle directory.
  auto ctx_for = [&](bool dir) {
    return SchemeContext{table,
                         [dir, www] { return dir ? std::optional<fs::path>(www) : std::nullopt; },
                         [] { return false; }, [] { return std::string("ee"); }};
  };
  const SchemeContext embedded = ctx_for(false), directory = ctx_for(true);

  std::printf("%-34s %14s %14s %8s\n", "case", "lookups/s", "plain read/s", "ratio");
  struct Case {
    const char* name;
    const char* uri;
    const char* file;
    std::size_t iterations;
  };
  const Case cases[] = {
      {"script 160 KiB, embedded", "vlt://localhost/assets/chunk.js", "assets/chunk.js", 400},
      {"script 160 KiB, bundle directory", "vlt://localhost/assets/chunk.js", "assets/chunk.js", 400},
      {"asset 1 MiB, embedded", "vlt://localhost/assets/library.js", "assets/library.js", 60},
      {"asset 1 MiB, bundle directory", "vlt://localhost/assets/library.js", "assets/library.js", 60},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The row's position picks the context: rows 0 and 2 use the table, rows 1 and 3 the
    // directory. Adding or reordering cases must keep this alternation, or the printed names no
    // longer match what was measured.
    const SchemeContext& ctx = (i++ % 2 == 0) ? embedded : directory;
    const fs::path file = www / c.file;
    const double plain = best_rate(c.iterations, [&] { return base::read_regular_file(file)->size(); });
    const double served = best_rate(c.iterations, [&] {
      return serve_scheme_request(ctx, "main", {"GET", c.uri, none}).body.size();
    });
    // Both figures are rates, so dividing plain by served gives time over time: 1000 plain reads/s
    // against 500 lookups/s prints 2.00x.
    std::printf("%-34s %14.0f %14.0f %7.2fx\n", c.name, served, plain, plain / served);
  }
  // The 23 is the size of the two small files: 15 bytes of index.html plus 8 of core.js. It has to
  // follow any change to their text.
  std::printf("table: %zu keys, %zu compressed bytes for %zu raw\n", table.key_count(), packed.blob.size(),
              script.size() + big.size() + 23);
  fs::remove_all(root);
  return 0;
}
