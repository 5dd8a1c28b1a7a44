/*
 * Unpacks a gzip-compressed tar stream in one forward pass. untar reads a 512-byte header through
 * GzipReader, turns its name fields into a checked relative path, has DirWalker open the parent
 * directory, then copies the entry's bytes and skips its padding. All these steps share one stream
 * position, so an entry must be consumed up to its block boundary or the next header would be read
 * from the wrong place. GzipReader and DirWalker only borrow the descriptors that untar owns, so
 * those must outlive them.
 */
#include "ota/untar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fd.hpp"

namespace ota {
namespace {

constexpr std::size_t block = 512;
constexpr std::size_t in_buffer_size = 8192;
constexpr std::size_t copy_buffer_size = 64 * 1024;

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

using Fd = base::UniqueFd;

// The decompressed stream: a fixed input buffer and zlib's gzip decoder.
// Concatenated gzip members are read as one stream, as gzip itself does.
class GzipReader {
 public:
  explicit GzipReader(int fd) : fd_(fd) {
    zs_.zalloc = Z_NULL;
    zs_.zfree = Z_NULL;
    zs_.opaque = Z_NULL;
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer. A failed init
    // leaves ok_ false, so read() answers -1 and the destructor skips inflateEnd.
    ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() {
    if (ok_) inflateEnd(&zs_);
  }
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills up to `n` bytes. Returns the count (short only at the end of the
  // data), or -1 on a read error, a gzip format error or a cut-off stream.
  long read(unsigned char* out, std::size_t n) {
    if (!ok_) return -1;
    std::size_t got = 0;
    while (got < n) {
      if (finished_) {
        // Between members: anything more must be another gzip member.
        if (zs_.avail_in == 0 && !refill()) return error_ ? -1 : static_cast<long>(got);
        // The reset keeps next_in and avail_in, so bytes already buffered past the end of one
        // member are decoded as the start of the next.
        if (inflateReset(&zs_) != Z_OK) return -1;
        finished_ = false;
      }
      // Reaching the end of the file is not an error yet, because inflate may still hold output
      // that did not fit the previous call's buffer. Only a failed refill with error_ set stops
      // here.
      if (zs_.avail_in == 0 && !eof_ && !refill() && error_) return -1;
      zs_.next_out = out + got;
      zs_.avail_out = static_cast<uInt>(n - got);
      int rc = inflate(&zs_, Z_NO_FLUSH);
      got = n - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        finished_ = true;
        started_ = true;
        continue;
      }
      // Z_BUF_ERROR on its own only means that no progress was possible, and the next round
      // refills. With the file at its end no more input can come, so the member is incomplete.
      if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && eof_) return -1;  // stream cut off
      if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;
      started_ = true;
    }
    return static_cast<long>(got);
  }

 private:
  // Call only with avail_in at 0, since the buffer is overwritten from its start. False means the
  // end of the file or a failure; error_ tells them apart.
  bool refill() {
    if (eof_) return false;
    for (;;) {
      ssize_t r = ::read(fd_, in_.data(), in_.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        error_ = true;
        return false;
      }
      if (r == 0) {
        eof_ = true;
        // No gzip data at all is as broken as a cut-off member.
        if (!started_) error_ = true;
        return false;
      }
      zs_.next_in = in_.data();
      zs_.avail_in = static_cast<uInt>(r);
      return true;
    }
  }

  int fd_;
  z_stream zs_{};
  std::array<unsigned char, in_buffer_size> in_{};
  bool ok_ = false;
  bool eof_ = false;
  bool error_ = false;
  bool finished_ = false;
  bool started_ = false;
};

// Field text up to its first NUL.
std::string_view field(const unsigned char* hdr, std::size_t off, std::size_t len) {
  const char* p = reinterpret_cast<const char*>(hdr + off);
  std::size_t n = 0;
  while (n < len && p[n] != '\0') ++n;
  // The view points into the header buffer, so it is valid only until the next header is read over
  // it.
  return {p, n};
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto cont = [&](std::size_t k) {
    // The bounds test makes a sequence cut off at the end of the text count as invalid instead of
    // reading past it.
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Zero stands for invalid. Lead bytes 80 to C1 and F5 to FF match no branch below and keep it.
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (cont(i + 1) && cont(i + 2)) {
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        // After E0, a second byte below A0 would encode a value that fits in two bytes; after ED,
        // one from A0 up would encode a surrogate.
        bool overlong = c == 0xE0 && c1 < 0xA0;
        bool surrogate = c == 0xED && c1 >= 0xA0;
        len = overlong || surrogate ? 0 : 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        bool overlong = c == 0xF0 && c1 < 0x90;
        bool too_high = c == 0xF4 && c1 >= 0x90;
        len = overlong || too_high ? 0 : 4;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a bad lead survives: the bytes C3 41
      // give U+FFFD and then "A".
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b". untar_entry_path relies on this to refuse
// doubled slashes.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Opens the directory `name` inside `parent`, creating it first; never
// follows a link (a link in its place fails with the system's text).
std::optional<std::string> open_subdir(int parent, const std::string& name, Fd& out) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return sys_error(errno);
  // EEXIST says only that the name is taken; O_DIRECTORY makes this open fail when a regular file
  // holds it.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sys_error(errno);
  out = Fd(fd);
  return std::nullopt;
}

// Directories below the target, opened one segment at a time. Remembers the
// last directory opened, since archives list files directory by directory.
class DirWalker {
 public:
  explicit DirWalker(int root) : root_(root) {}

  // The directory `rel` (segments joined with "/", "" = the target itself),
  // created with its parents. Returns its fd or the system's error text.
  std::optional<std::string> open(const std::string& rel, int& fd) {
    if (rel.empty()) {
      fd = root_;
      return std::nullopt;
    }
    if (cached_ && rel == cached_path_) {
      fd = cached_.get();
      return std::nullopt;
    }
    Fd cur;
    int at = root_;
    for (std::string_view seg : segments(rel)) {
      Fd next;
      if (auto err = open_subdir(at, std::string(seg), next)) return err;
      // The move closes the previous level, which is no longer needed once its child is open. For
      // "a/b/c", "a" is closed after "b" was opened through it.
      cur = std::move(next);
      at = cur.get();
    }
    // The walker keeps ownership: the descriptor lent out is valid until a later call opens a
    // different directory.
    cached_ = std::move(cur);
    cached_path_ = rel;
    fd = cached_.get();
    return std::nullopt;
  }

 private:
  int root_;
  Fd cached_;
  std::string cached_path_;
};

bool all_zero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::uint64_t untar_size_field(std::string_view f) {
  std::size_t i = 0;
  while (i < f.size() && (f[i] == '\0' || f[i] == ' ')) ++i;
  // For example, "00000001750" followed by a NUL gives 1*512 + 7*64 + 5*8 + 0 = 1000.
  std::uint64_t n = 0;
  // Twelve octal digits are at most 36 bits: no overflow.
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) n = n * 8 + static_cast<std::uint64_t>(f[i] - '0');
  return n;
}

std::optional<std::string> untar_entry_path(std::string_view name, std::string_view prefix) {
  std::string path;
  if (!prefix.empty()) {
    path.append(prefix);
    path += '/';
  }
  path.append(name);
  // Invalid bytes are replaced before the checks, so the text checked is the very text used to
  // create the file.
  path = utf8_lossy(path);
  if (path.starts_with("./")) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return path;
  if (path.front() == '/') return std::nullopt;
  // The explicit length keeps the NUL in the set; without it the view would end at that byte.
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos) return std::nullopt;
  for (std::string_view seg : segments(path)) {
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
  }
  return path;
}

std::optional<std::string> untar(const std::filesystem::path& archive, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) return ec.message();
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return sys_error(errno);
  Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return sys_error(errno);

  GzipReader gz(in.get());
  DirWalker dirs(root.get());
  std::array<unsigned char, block> hdr{};
  std::vector<unsigned char> buf(copy_buffer_size);
  std::uint64_t total = 0;
  std::uint64_t files = 0;

  for (;;) {
    long got = gz.read(hdr.data(), block);
    if (got < 0) return "truncated";
    if (static_cast<std::size_t>(got) < block) return std::nullopt;  // end of data
    // A block of zeros marks the end of a tar archive, and nothing after the first one is read.
    if (all_zero(hdr.data(), block)) return std::nullopt;

    const char type = hdr[156] == 0 ? '0' : static_cast<char>(hdr[156]);
    auto path = untar_entry_path(field(hdr.data(), 0, 100), field(hdr.data(), 345, 155));
    // A directory entry such as "./" names the target itself, which already exists. Any other
    // entry with an empty path is refused as unsafe.
    if (path && path->empty()) {
      if (type == '5') continue;
      path.reset();
    }
    if (!path) return "unsafe path";

    if (type == '5') {
      int fd = -1;
      if (auto err = dirs.open(*path, fd)) return err;
      continue;
    }
    if (type != '0') return "unsupported entry type";

    const std::uint64_t n = untar_size_field(std::string_view(reinterpret_cast<const char*>(hdr.data() + 124), 12));
    // Checking the single size before adding it keeps the sum far from overflow, and both checks
    // come before the file is created.
    if (n > untar_max_file) return "bundle too large";
    total += n;
    // The current file is not counted yet, hence ">=": with 5000 files written, the next one is
    // refused.
    if (total > untar_max_total || files >= untar_max_files) return "bundle too large";

    std::size_t slash = path->rfind('/');
    std::string parent = slash == std::string::npos ? std::string() : path->substr(0, slash);
    std::string leaf = slash == std::string::npos ? *path : path->substr(slash + 1);
    int dir = -1;
    if (auto err = dirs.open(parent, dir)) return err;
    Fd out(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return sys_error(errno);

    std::uint64_t left = n;
    while (left > 0) {
      // A file of 150000 bytes is copied in pieces of 65536, 65536 and 18928.
      std::size_t want = left < buf.size() ? static_cast<std::size_t>(left) : buf.size();
      long r = gz.read(buf.data(), want);
      if (r < 0 || static_cast<std::size_t>(r) < want) return "truncated";
      if (!base::write_all(out.get(), buf.data(), want)) return "truncated";
      left -= want;
    }
    // File data is padded to a full block: 1000 bytes leave a remainder of 488, so 24 more are
    // skipped. Padding missing at the end of the data is tolerated, and the next header read then
    // ends the loop.
    if (std::size_t rem = static_cast<std::size_t>(n % block); rem != 0) {
      if (gz.read(buf.data(), block - rem) < 0) return "truncated";
    }
    ++files;
  }
}

}  // namespace ota
