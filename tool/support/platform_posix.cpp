#include "tool/support/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace quillon::tool {

namespace fs = std::filesystem;

// Any name converts: bytes that are not UTF-8 travel as the lone
// surrogates that the library turns back into them.
bool ToLibraryPath(const fs::path& path, LibraryString& out, std::string& /*error*/) {
  const std::u16string text = NameToUtf16(path.native());
  out.assign(text.begin(), text.end());
  return true;
}

std::string DisplayPath(const fs::path& path) { return path.native(); }

fs::path PathFromUtf8(std::string_view text) { return fs::path(std::string(text)); }

// A POSIX listing mostly gives the type, and the entry keeps it, so that
// nothing is asked of the system without links followed.
fs::file_type ListedEntryType(const fs::directory_entry& entry, bool followSymlinks, std::error_code& failure) {
  if (followSymlinks) return entry.status(failure).type();
  if (entry.is_symlink(failure)) return fs::file_type::symlink;
  if (failure) return fs::file_type::none;
  if (entry.is_directory(failure)) return fs::file_type::directory;
  if (failure) return fs::file_type::none;
  return entry.is_regular_file(failure) ? fs::file_type::regular : fs::file_type::unknown;
}

bool IdentityOf(const fs::path& path, FileIdentity& identity, std::error_code& failure) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    failure = LastSystemError();
    return false;
  }
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (Owned) ::close(static_cast<int>(Handle));
  Handle = -1;
  Owned = false;
  FileSize = 0;
}

bool InputFile::Open(const fs::path& path, bool regularOnly, std::string& error) {
  Close();
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for
  // the reads of a regular file, and nothing else passes the check below.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    error = LastSystemError().message();
    return false;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    error = LastSystemError().message();
    ::close(fd);
    return false;
  }
  if (S_ISDIR(status.st_mode) || (regularOnly && !S_ISREG(status.st_mode))) {
    error = S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return false;
  }
  Handle = fd;
  Owned = true;
  FileSize = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
  return true;
}

bool InputFile::OpenRegular(const fs::path& path, std::string& error) { return Open(path, true, error); }
bool InputFile::OpenStream(const fs::path& path, std::string& error) { return Open(path, false, error); }

void InputFile::OpenStandardInput() {
  Close();
  Handle = STDIN_FILENO;
}

bool InputFile::Read(void* destination, std::size_t count, std::size_t& got, std::string& error) {
  for (;;) {
    const ssize_t read = ::read(static_cast<int>(Handle), destination, count);
    if (read >= 0) {
      got = static_cast<std::size_t>(read);
      return true;
    }
    if (errno != EINTR) {
      error = LastSystemError().message();
      return false;
    }
  }
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool StandardErrorTakesEscapes(bool& carriageReturns) {
  carriageReturns = false;
  return IsTerminal(stderr) && TerminalTypeTakesEscapes(std::getenv("TERM"));
}

bool TerminalTypeTakesEscapes(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

void ReadStandardInputAsBytes() {}

std::FILE* CreateNewFile(const fs::path& path, std::string& error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(descriptor);
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return file;
}

std::error_code LastSystemError() { return {errno, std::generic_category()}; }

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

struct InterruptionsHeld::Saved {
  sigset_t Mask{};
};

InterruptionsHeld::InterruptionsHeld() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  auto saved = std::make_unique<Saved>();
  if (pthread_sigmask(SIG_BLOCK, &held, &saved->Mask) == 0) Before = std::move(saved);
}

InterruptionsHeld::~InterruptionsHeld() {
  if (Before) pthread_sigmask(SIG_SETMASK, &Before->Mask, nullptr);
}

}  // namespace quillon::tool
