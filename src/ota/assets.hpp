#pragma once
// The web bundle embedded in the program: every file of the web build stored
// Brotli-compressed, identical files stored once, looked up by exact key.
// Keys are "/" followed by the file's path inside the bundle ("/index.html").
//
// A table is a read-only view over a blob of compressed blocks plus an index
// sorted by key; the program's own table is generated at build time
// (`assets::embedded()`, linked from the `vlt_assets` library), and tests make
// their own from a directory with `assets::pack_directory`. Every lookup
// decompresses again; nothing is cached. All functions are callable from any
// thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

// One compressed block inside the blob.
struct Block {
  std::uint64_t offset;
  std::uint64_t size;      // compressed bytes
  std::uint64_t raw_size;  // bytes after decompression
};

// One key; several keys may name the same block.
struct Entry {
  std::string_view key;
  std::uint32_t block;
};

class Table {
 public:
  // `entries` must be sorted by key (byte order) without repeats.
  Table(std::span<const std::uint8_t> blob, std::span<const Block> blocks,
        std::span<const Entry> entries)
      : blob_(blob), blocks_(blocks), entries_(entries) {}

  // The decompressed bytes of exactly this key; nothing when there is no such
  // key or its block is damaged.
  std::optional<std::string> get(std::string_view key) const;

  // The resolver the scheme handler uses: drops one trailing "/", decodes
  // percent escapes once more (bad UTF-8 replaced), reads an empty path as
  // "index.html", drops one leading "/", then tries the key, the key + ".html",
  // the key + "/index.html" and last "/index.html".
  std::optional<std::string> resolve(std::string_view path) const;

  std::size_t key_count() const { return entries_.size(); }
  std::size_t block_count() const { return blocks_.size(); }
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::span<const std::uint8_t> blob_;
  std::span<const Block> blocks_;
  std::span<const Entry> entries_;
};

// A table that owns its storage, as the generator builds it. Movable (the
// entries point into `key_chars`, whose buffer a move keeps), not copyable.
struct Packed {
  std::vector<std::uint8_t> blob;
  std::vector<Block> blocks;
  std::vector<char> key_chars;  // every key, back to back
  std::vector<Entry> entries;   // sorted by key; keys view `key_chars`

  Packed() = default;
  Packed(Packed&&) = default;
  Packed& operator=(Packed&&) = default;
  Packed(const Packed&) = delete;
  Packed& operator=(const Packed&) = delete;

  Table table() const { return Table(blob, blocks, entries); }
};

// Blocks of an earlier pack whose compressed bytes may be reused for files
// whose content has not changed (the generator passes its previous output).
struct Reuse {
  std::span<const std::uint8_t> blob;
  std::span<const Block> blocks;
};

// Packs every regular file under `dir` (recursively, symbolic links not
// followed) at the given Brotli quality; identical files are stored once.
// Throws std::runtime_error on a read or compression failure.
Packed pack_directory(const std::filesystem::path& dir, int quality = 11,
                      const Reuse* previous = nullptr);

// The web bundle built into this program. Defined only in `vlt_assets`.
const Table& embedded();

// The default window and tray icon: the PNG file named first in
// `settings::icons` (32 x 32, red, green, blue and alpha, 8 bits each), built
// into the program. Defined only in `vlt_assets`.
std::span<const std::uint8_t> window_icon_png();

}  // namespace assets
