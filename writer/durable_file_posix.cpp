// Durable files over POSIX descriptors: write(), fsync() of the file, and
// after the rename an fsync() of the directory that holds the new name.
#include "writer/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace quillon {

namespace {

std::string Reason(int code) { return std::strerror(code); }

// Writes all `count` bytes at `offset`, or at the file's position when it is
// negative, going on after a signal or a short write: 0, or the errno of
// the failure (EIO for a write that took nothing).
int WriteFully(int fd, const std::uint8_t* bytes, std::size_t count, off_t offset) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t written = offset < 0 ? ::write(fd, bytes + done, count - done)
                                       : ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

bool NewDurableFile::Create(const std::filesystem::path& path, std::string& error) {
  Discard();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = "cannot create " + path.string() + ": " + Reason(errno);
    return false;
  }
  Path = path;
  Handle = fd;
  return true;
}

bool NewDurableFile::Write(const std::uint8_t* bytes, std::size_t count, std::string& error) {
  const int code = WriteFully(static_cast<int>(Handle), bytes, count, -1);
  return code == 0 || WriteFailed(Reason(code), error);
}

bool NewDurableFile::WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count, std::string& error) {
  const int code = WriteFully(static_cast<int>(Handle), bytes, count, static_cast<off_t>(offset));
  return code == 0 || WriteFailed(Reason(code), error);
}

bool NewDurableFile::Finish(std::string& error) {
  const int fd = static_cast<int>(Handle);
  int code = 0;
  if (::fsync(fd) != 0) code = errno;
  // A failed close may be the first report of a failed write; it is not
  // retried, since the descriptor is gone either way.
  Handle = -1;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(Path.c_str());
    error = "cannot write " + Path.string() + ": " + Reason(code);
    return false;
  }
  Path.clear();
  return true;
}

void NewDurableFile::Discard() {
  if (Handle < 0) return;
  ::close(static_cast<int>(Handle));
  ::unlink(Path.c_str());
  Handle = -1;
  Path.clear();
}

ScratchFile::~ScratchFile() {
  if (Handle >= 0) ::close(static_cast<int>(Handle));
}

bool ScratchFile::Create(std::string& error) {
  const char* directory = std::getenv("TMPDIR");
  std::string name = directory != nullptr && *directory != 0 ? directory : "/tmp";
  name += "/quillon-sort-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create a temporary file in " + name.substr(0, name.rfind('/')) + ": " + Reason(errno);
    return false;
  }
  // Without a name it is gone with the descriptor, whatever ends the process.
  ::unlink(name.c_str());
  if (Handle >= 0) ::close(static_cast<int>(Handle));
  Handle = fd;
  Written = 0;
  return true;
}

bool ScratchFile::Append(const void* bytes, std::size_t count, std::string& error) {
  if (const int code = WriteFully(static_cast<int>(Handle), static_cast<const std::uint8_t*>(bytes), count,
                                  static_cast<off_t>(Written));
      code != 0) {
    error = "cannot write a temporary file: " + Reason(code);
    return false;
  }
  Written += count;
  return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* bytes, std::size_t count, std::string& error) const {
  auto* to = static_cast<std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(static_cast<int>(Handle), to + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = "cannot read a temporary file: " + Reason(got < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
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
