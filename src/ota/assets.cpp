/*
 * Builds and reads a bundle of Brotli-compressed files held in one blob. Packing sorts the files
 * by key, gives each distinct content a block number, fills the blocks from an earlier pack or on
 * worker threads, and joins them in block order. Reading turns a request path into candidate keys,
 * finds an entry by binary search and decompresses the byte range of its block. Both sides rely on
 * the same key form and sort order, so they must change together.
 */
#include "ota/assets.hpp"

#include "base/file.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace assets {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded where they are well formed; a stray "%" stays.
std::string decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digits inside the text, so a cut-off "%4" at the end is copied as it
    // is. Output is not scanned again: "%2541" becomes "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Each byte that does not start a well-formed UTF-8 sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out += s[i++];
      continue;
    }
    // C0, C1, F5 and above, and continuation bytes leave n at 0 and so count as bad. For C3 A9, n
    // is 1 and cp starts at 3; the loop makes it 3 * 64 + 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07u;
    bool ok = n > 0 && i + n < s.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range, whose bytes can look
    // well shaped: E0 80 80 gives 0, and ED A0 80 gives 0xD800.
    ok = ok && !((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
                 (cp >= 0xD800 && cp <= 0xDFFF));
    if (ok) {
      out.append(s.substr(i, n + 1));
      i += n + 1;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string compress(const std::string& raw, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

}  // namespace

std::optional<std::string> Table::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key || it->block >= blocks_.size()) return std::nullopt;
  const Block& b = blocks_[it->block];
  // Testing the offset first keeps the subtraction from wrapping; a plain offset + size could
  // overflow.
  if (b.offset > blob_.size() || b.size > blob_.size() - b.offset) return std::nullopt;
  std::string out(static_cast<std::size_t>(b.raw_size), '\0');
  std::size_t got = out.size();
  if (BrotliDecoderDecompress(static_cast<std::size_t>(b.size), blob_.data() + b.offset, &got,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      got != out.size())
    return std::nullopt;
  return out;
}

std::optional<std::string> Table::resolve(std::string_view path) const {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Escapes can produce any byte, so the UTF-8 repair has to come after decoding.
  std::string p = utf8_lossy(decode_lossy(path));
  if (p.empty()) p = "index.html";
  if (p.front() == '/') p.erase(0, 1);
  const std::string key = "/" + p;
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html". An unknown path
  // thus ends at the start page, and a damaged block falls through to the next candidate like a
  // missing key.
  for (const std::string& k : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (auto v = get(k)) return v;
  return std::nullopt;
}

Packed pack_directory(const fs::path& dir, int quality, const Reuse* previous) {
  struct File {
    std::string key;
    std::string raw;
  };
  std::vector<File> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) throw std::runtime_error("cannot read " + dir.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read " + dir.string() + ": " + ec.message());
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    auto raw = base::read_regular_file(it->path());
    if (!raw) throw std::runtime_error("cannot read " + it->path().string());
    files.push_back({"/" + fs::relative(it->path(), dir).generic_string(), std::move(*raw)});
  }
  // Table::get needs this order for its binary search. It also makes block numbers independent of
  // the order in which the directory is read.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Identical files share one block; only distinct contents are compressed.
  std::map<std::string_view, std::uint32_t> by_content;
  std::vector<std::uint32_t> block_of(files.size());
  std::vector<const std::string*> distinct;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The map's keys view files[i].raw, so files must not grow or be reordered from here on.
    // Contents X, Y, X give block_of 0, 1, 0 and two distinct blocks.
    auto [pos, fresh] = by_content.try_emplace(files[i].raw, static_cast<std::uint32_t>(distinct.size()));
    if (fresh) distinct.push_back(&files[i].raw);
    block_of[i] = pos->second;
  }
  std::vector<std::string> compressed(distinct.size());
  if (previous != nullptr) {
    for (const Block& b : previous->blocks) {
      if (b.offset > previous->blob.size() || b.size > previous->blob.size() - b.offset) continue;
      std::string raw(static_cast<std::size_t>(b.raw_size), '\0');
      std::size_t got = raw.size();
      const std::uint8_t* data = previous->blob.data() + b.offset;
      if (BrotliDecoderDecompress(static_cast<std::size_t>(b.size), data, &got,
                                  reinterpret_cast<std::uint8_t*>(raw.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
          got != raw.size())
        continue;
      // Matching is by decompressed content, so a renamed file still finds its block. An empty
      // string marks a block still to be made, which works because a Brotli stream has at least
      // one byte, even for empty input.
      if (auto hit = by_content.find(raw); hit != by_content.end() && compressed[hit->second].empty())
        compressed[hit->second].assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(b.size));
    }
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    // Each index goes to one worker, and compressed already has its full length, so workers write
    // to separate strings without a lock.
    for (std::size_t i; (i = next++) < distinct.size();) {
      if (!compressed[i].empty()) continue;  // reused
      // An exception leaving a thread would end the program, so it becomes a flag that is read
      // after the joins.
      try {
        compressed[i] = compress(*distinct[i], quality);
      } catch (...) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  const unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  for (unsigned t = 0; t < n; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  if (failed) throw std::runtime_error("brotli compression failed");

  Packed p;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    // The offset is the blob's length before the append: blocks of 100 and 40 bytes start at 0 and
    // 100.
    p.blocks.push_back({p.blob.size(), compressed[i].size(), distinct[i]->size()});
    p.blob.insert(p.blob.end(), compressed[i].begin(), compressed[i].end());
  }
  std::size_t key_bytes = 0;
  for (const auto& f : files) key_bytes += f.key.size();
  p.key_chars.reserve(key_bytes);
  // All keys go in before a view is taken, since a growing vector would move its characters and
  // leave earlier views dangling.
  for (const auto& f : files) p.key_chars.insert(p.key_chars.end(), f.key.begin(), f.key.end());
  std::size_t at = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    p.entries.push_back({std::string_view(p.key_chars.data() + at, files[i].key.size()), block_of[i]});
    at += files[i].key.size();
  }
  return p;
}

}  // namespace assets
