// Durable files over POSIX descriptors: write(), fsync() of the file, and
// after the rename an fsync() of the directory that holds the new name.
#include "writer/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace quillon {

namespace {

std::string Reason(int code) { return std::strerror(code); }

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes, int& code) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      code = written < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool WriteNewFileDurably(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = "cannot create " + path.string() + ": " + Reason(errno);
    return false;
  }
  int code = 0;
  bool ok = WriteAll(fd, bytes, code);
  if (ok && ::fsync(fd) != 0) {
    code = errno;
    ok = false;
  }
  // A failed close may be the first report of a failed write; it is not
  // retried, since the descriptor is gone either way.
  if (::close(fd) != 0 && ok) {
    code = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(path.c_str());
    error = "cannot write " + path.string() + ": " + Reason(code);
  }
  return ok;
}

bool ReplaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    error = "cannot move " + from.string() + " to " + to.string() + ": " + Reason(errno);
    return false;
  }
  // The new name lives in the directory: it is on the disk once the
  // directory is. Some file systems cannot sync a directory; the rename has
  // been made all the same, so that is not a failure.
  const std::filesystem::path parent = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
  const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return true;
}

std::uint64_t CurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

bool ProcessIsRunning(std::uint64_t processId) {
  const auto id = static_cast<pid_t>(processId);
  if (id <= 0 || static_cast<std::uint64_t>(id) != processId) return false;
  // Signal 0 only asks; EPERM means a process of another user has the number.
  return ::kill(id, 0) == 0 || errno != ESRCH;
}

}  // namespace quillon
