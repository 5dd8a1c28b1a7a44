/*
 * Writes the text to a temporary file beside the target and renames it into place only if every
 * earlier step succeeded; otherwise the temporary file is removed.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"

namespace platform {

bool write_file_atomically(const std::filesystem::path& file, std::string_view text) {
  auto tmp = file;
  tmp += ".tmp";
  // No following a link left at the temporary name: it could point anywhere.
  base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool ok = base::write_all(fd.get(), text.data(), text.size());
  // Without this flush, a power loss after the rename could leave the new name with missing
  // content.
  if (ok && ::fsync(fd.get()) != 0) ok = false;
  struct stat st {};
  if (ok && (::fstat(fd.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) != text.size())) ok = false;
  if (!fd.reset()) ok = false;
  if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace platform
