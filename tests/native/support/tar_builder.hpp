#pragma once
// Builds ustar archives and gzip streams in memory for tests, fuzz seeds and
// benchmarks. Headers carry a valid checksum and magic so that tar(1) reads
// them too; `size_field` overrides the size text for odd encodings.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tartest {

struct Entry {
  std::string name;
  std::string data;
  char type = '0';
  std::string prefix;
  std::optional<std::string> size_field;  // raw 12 bytes (padded with NUL)
  std::optional<std::uint64_t> size;      // size to declare, default data.size()
};

inline std::string header(const Entry& e) {
  std::string h(512, '\0');
  auto put = [&](std::size_t off, std::size_t len, const std::string& v) {
    std::memcpy(h.data() + off, v.data(), v.size() < len ? v.size() : len);
  };
  put(0, 100, e.name);
  put(100, 8, e.type == '5' ? "0000755" : "0000644");
  put(108, 8, "0000000");
  put(116, 8, "0000000");
  if (e.size_field) {
    put(124, 12, *e.size_field);
  } else {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%011llo", static_cast<unsigned long long>(e.size.value_or(e.data.size())));
    put(124, 12, sz);
  }
  put(136, 12, "00000000000");
  h[156] = e.type;
  put(257, 6, std::string("ustar\0", 6));
  put(263, 2, "00");
  put(345, 155, e.prefix);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  char ck[8];
  std::snprintf(ck, sizeof ck, "%06o", sum);
  std::memcpy(h.data() + 148, ck, 7);  // six digits, NUL, the space stays
  return h;
}

// Header, data and padding of each entry; `end` adds the two zero blocks.
inline std::string tar(const std::vector<Entry>& entries, bool end = true) {
  std::string out;
  for (const Entry& e : entries) {
    out += header(e);
    out += e.data;
    if (e.data.size() % 512) out.append(512 - e.data.size() % 512, '\0');
  }
  if (end) out.append(1024, '\0');
  return out;
}

inline std::string gzip(const std::string& raw, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(raw.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

inline std::string tgz(const std::vector<Entry>& entries, bool end = true) { return gzip(tar(entries, end)); }

inline std::string read_file(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("open " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Streams an archive straight into a .tgz file, for archives too large to
// build in memory.
class TgzFile {
 public:
  explicit TgzFile(const std::string& path, const char* mode = "wb1") : f_(gzopen(path.c_str(), mode)) {
    if (!f_) throw std::runtime_error("gzopen " + path);
  }
  ~TgzFile() {
    if (f_) gzclose(f_);
  }
  TgzFile(const TgzFile&) = delete;
  TgzFile& operator=(const TgzFile&) = delete;

  void add(const Entry& e) { put(tar({e}, false)); }
  // A regular file of `n` bytes of `fill`.
  void add_filled(const std::string& name, std::uint64_t n, char fill) {
    Entry e;
    e.name = name;
    e.size = n;
    put(header(e));
    std::string chunk(1 << 20, fill);
    for (std::uint64_t left = n; left > 0;) {
      std::size_t k = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
      put(chunk.substr(0, k));
      left -= k;
    }
    if (n % 512) put(std::string(512 - n % 512, '\0'));
  }
  void close(bool end = true) {
    if (end) put(std::string(1024, '\0'));
    gzclose(f_);
    f_ = nullptr;
  }

 private:
  void put(const std::string& s) {
    if (!s.empty() && gzwrite(f_, s.data(), static_cast<unsigned>(s.size())) != static_cast<int>(s.size())) {
      throw std::runtime_error("gzwrite");
    }
  }
  gzFile f_;
};

}  // namespace tartest
