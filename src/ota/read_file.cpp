/*
 * Reads a whole regular file through plain POSIX calls, retrying interrupted reads and giving
 * nothing on any other error.
 */
#include "ota/read_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ota {

std::optional<std::string> read_file(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Sized from fstat; a file that grows meanwhile is still read to its end.
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t have = 0;
    char more[16 * 1024];
    for (;;) {
      // Once the buffer is full, further bytes go through `more` and are appended, so the end is
      // found only by a read that returns 0.
      const bool room = have < data.size();
      const ssize_t n = room ? ::read(fd, data.data() + have, data.size() - have) : ::read(fd, more, sizeof more);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        // Cuts off the unused zero bytes when the file shrank after fstat.
        data.resize(have);
        out = std::move(data);
        break;
      }
      if (!room) data.append(more, static_cast<std::size_t>(n));
      have += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace ota
