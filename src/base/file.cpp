#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"

namespace base {

std::optional<std::string> read_regular_file(const std::filesystem::path& p, std::size_t max_size) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer; for a regular file it changes nothing.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) return std::nullopt;
  // Sized from fstat; a file that grows meanwhile is still read to its end,
  // within the cap.
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  char more[16 * 1024];
  for (;;) {
    const bool room = have < data.size();
    const ssize_t n = room ? ::read(fd.get(), data.data() + have, data.size() - have) : ::read(fd.get(), more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!room) {
      if (data.size() + static_cast<std::size_t>(n) > max_size) return std::nullopt;
      data.append(more, static_cast<std::size_t>(n));
    }
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return data;
}

}  // namespace base
