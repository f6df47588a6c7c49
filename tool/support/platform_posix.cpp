#include "tool/support/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

fs::file_type TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  return fs::file_type::unknown;  // devices, sockets and pipes: no files to walk or hash
}

// The type a listing gives (d_type), or none where the file system does
// not say: then, and for a link that is to be followed, the system is
// asked.
fs::file_type TypeOfListed(unsigned char listed) {
  switch (listed) {
    case DT_REG: return fs::file_type::regular;
    case DT_DIR: return fs::file_type::directory;
    case DT_LNK: return fs::file_type::symlink;
    case DT_UNKNOWN: return fs::file_type::none;
    default: return fs::file_type::unknown;
  }
}

// Adds one entry that the system listed in the directory open as `fd`.
void AddListed(int fd, const char* name, unsigned char listedType, bool followSymlinks, DirectoryListing& listing) {
  const std::string_view shown = name;
  if (shown == "." || shown == "..") return;
  fs::file_type type = TypeOfListed(listedType);
  std::error_code entryFailure;
  if (type == fs::file_type::none || (followSymlinks && type == fs::file_type::symlink)) {
    struct stat status;
    if (::fstatat(fd, name, &status, followSymlinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
      type = TypeOfMode(status.st_mode);
    } else {
      entryFailure = LastSystemError();
      type = fs::file_type::none;
    }
  }
  listing.Add(shown, type, entryFailure);
}

#if defined(__linux__)
// The entries of the directory open as `fd`, read from the system a block
// at a time: no stream to set up around the descriptor (which costs an
// allocation and a change of the descriptor's flags, under the lock that
// every open and close of the process takes), one call for many entries.
bool ListOpenDirectory(int fd, bool followSymlinks, DirectoryListing& listing, std::error_code& failure) {
  constexpr std::size_t BlockSize = 32 * 1024;
  alignas(dirent64) char block[BlockSize];
  for (;;) {
    const ssize_t got = ::getdents64(fd, block, BlockSize);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = LastSystemError();
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* found = reinterpret_cast<const dirent64*>(block + at);
      at += found->d_reclen;
      AddListed(fd, found->d_name, found->d_type, followSymlinks, listing);
    }
  }
}
#else
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

bool ListOpenDirectory(int fd, bool followSymlinks, DirectoryListing& listing, std::error_code& failure) {
  const int streamFd = ::dup(fd);
  if (streamFd < 0) {
    failure = LastSystemError();
    return false;
  }
  const std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(streamFd));
  if (!stream) {
    failure = LastSystemError();
    ::close(streamFd);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(stream.get());
    if (found == nullptr) {
      if (errno == 0) return true;
      failure = LastSystemError();
      return false;
    }
    AddListed(fd, found->d_name, found->d_type, followSymlinks, listing);
  }
}
#endif

}  // namespace

bool ListDirectory(const fs::path& directory, bool followSymlinks, DirectoryListing& listing,
                   std::error_code& failure) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    failure = LastSystemError();
    return false;
  }
  const bool listed = ListOpenDirectory(fd, followSymlinks, listing, failure);
  ::close(fd);
  return listed;
}

fs::file_type TypeOf(const fs::path& path, std::error_code& failure) { return fs::status(path, failure).type(); }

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
  Regular = false;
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
  Regular = S_ISREG(status.st_mode);
  FileSize = Regular ? static_cast<std::uint64_t>(status.st_size) : 0;
  return true;
}

bool InputFile::OpenRegular(const fs::path& path, std::string& error) { return Open(path, true, error); }
bool InputFile::OpenStream(const fs::path& path, std::string& error) { return Open(path, false, error); }

bool InputFile::OpenStandardInput(std::string& error) {
  Close();
  if (!StandardInputIsOpen()) {
    error = StandardInputClosed;
    return false;
  }
  struct stat status;
  Regular = ::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
  Handle = STDIN_FILENO;
  return true;
}

void HoldStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, the ones below it being open.
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

bool StandardInputIsOpen() {
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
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

bool InputFile::ReadAt(std::uint64_t offset, void* destination, std::size_t count, std::size_t& got,
                       std::string& error) {
  for (;;) {
    const ssize_t read = ::pread(static_cast<int>(Handle), destination, count, static_cast<off_t>(offset));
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

std::size_t StandardErrorColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (!IsTerminal(stderr)) return 0;
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(columns, &end, 10);
  return end != columns && *end == '\0' && value > 0 && value < 100000 ? value : 0;
}

bool TerminalTypeTakesEscapes(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

TemporaryFile::~TemporaryFile() { Remove(); }

void TemporaryFile::Remove() {
  if (Handle >= 0) ::close(static_cast<int>(Handle));
  if (Named) ::unlink(Name.c_str());
  Handle = -1;
  Named = false;
  Name.clear();
}

bool TemporaryFile::Create(std::string& error) {
  Remove();
  std::error_code failure;
  const fs::path directory = fs::temp_directory_path(failure);
  if (failure) {
    error = "no directory for temporary files: " + failure.message();
    return false;
  }
  // Where /proc reaches a file by its descriptor, the file has no name at
  // all (O_TMPFILE), or loses the one it was made with at once; elsewhere
  // it keeps that name until the object goes.
  const bool byDescriptor = ::access("/proc/self/fd", X_OK) == 0;
  int fd = -1;
#ifdef O_TMPFILE
  if (byDescriptor) fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  fs::path made;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    made = directory / ("quillon-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()));
    fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "cannot make a temporary file in " + DisplayPath(directory) + ": " + LastSystemError().message();
    return false;
  }
  Handle = fd;
  if (byDescriptor) {
    if (!made.empty()) ::unlink(made.c_str());
    Name = "/proc/self/fd/" + std::to_string(fd);
  } else {
    Name = made;
    Named = true;
  }
  return true;
}

bool TemporaryFile::Write(const void* data, std::size_t count, std::string& error) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = ::write(static_cast<int>(Handle), bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = LastSystemError().message();
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool TemporaryFile::Finish(std::string& /*error*/) { return true; }  // the descriptor keeps the file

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
