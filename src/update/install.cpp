/*
 * Finds the running program, replaces its file and starts the new one in the same process.
 * install_program works on a temporary file and makes the rename its last step that can fail.
 * restart_program then executes the path that program_path gave, with the arguments from
 * program_arguments. Failures come back as text built from errno.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"

namespace update {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::optional<fs::path> program_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::vector<std::string> program_arguments() {
  std::string all;
  base::UniqueFd in(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  char buf[4096];
  ssize_t n;
  while (in && (n = ::read(in.get(), buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  std::vector<std::string> args;
  std::size_t start = 0;
  // Arguments end in NUL bytes, so "a\0\0b\0" gives "a", "" and "b": empty arguments keep their
  // place, and the last NUL adds none.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> install_program(const fs::path& program, std::string_view bytes) {
  fs::path dir = program.parent_path();
  struct stat old {};
  // Used when the old file cannot be examined.
  mode_t mode = 0755;
  if (::stat(program.c_str(), &old) == 0) mode = old.st_mode & 07777;

  std::string tmpl = (dir / ("." + program.filename().string() + ".update-XXXXXX")).string();
  // mkstemp writes the chosen name into tmpl, so tmp may only be taken from it afterwards.
  base::UniqueFd file(::mkstemp(tmpl.data()));
  if (!file) return "cannot write to " + dir.string() + ": " + errno_text(errno);
  fs::path tmp = tmpl;
  // The error number is passed in because closing and removing the file may overwrite errno.
  auto fail = [&](const std::string& what, int err) {
    file.reset();
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::optional<std::string>(what + " " + tmp.string() + ": " + errno_text(err));
  };
  // Cleared so that a failed write that sets no errno is reported as a full disk instead of a
  // stale error.
  errno = 0;
  if (!base::write_all(file.get(), bytes.data(), bytes.size())) return fail("cannot write", errno ? errno : ENOSPC);
  // mkstemp creates the file for its owner alone; without this step other users could not run the
  // program.
  if (::fchmod(file.get(), mode) != 0) return fail("cannot set the mode of", errno);
  // Flushed before the rename, so that a crash cannot leave the program's name on a file with
  // missing data.
  if (::fsync(file.get()) != 0) return fail("cannot flush", errno);
  if (!file.reset()) {
    int err = errno;
    std::error_code ec;
    fs::remove(tmp, ec);
    return "cannot close " + tmp.string() + ": " + errno_text(err);
  }
  if (::rename(tmp.c_str(), program.c_str()) != 0) {
    int err = errno;
    std::error_code ec;
    fs::remove(tmp, ec);
    return "cannot replace " + program.string() + ": " + errno_text(err);
  }
  // The rename itself reaches the disk with the directory.
  if (base::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) ::fsync(d.get());
  return std::nullopt;
}

std::string restart_program(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execv wants writable strings. The copy must be complete before argv is filled, since a later
  // push_back could move the strings argv points to.
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back(program.string());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return "cannot restart " + program.string() + ": " + errno_text(errno);
}

}  // namespace update
