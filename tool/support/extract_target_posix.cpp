// The writing of extracted files on POSIX systems: every directory and file
// made or opened relative to the descriptor of the one above it, never
// through a symbolic link, and every file made new (O_EXCL).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tool/core/text_format.h"
#include "tool/support/extract_target.h"

namespace quillon::tool {

namespace {

std::string SystemError(int number) { return std::strerror(number); }

// Whether the open directory `fd` holds anything but "." and "..".
bool HoldsEntries(int fd, bool& holds, std::string& error) {
  const int own = ::dup(fd);
  if (own < 0) {
    error = SystemError(errno);
    return false;
  }
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    error = SystemError(errno);
    ::close(own);
    return false;
  }
  holds = false;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      holds = true;
      break;
    }
  }
  const int failure = errno;
  ::closedir(listing);
  if (!holds && failure != 0) {
    error = SystemError(failure);
    return false;
  }
  return true;
}

const char* NotEmpty =
    "it is not empty: extract writes only into a new or empty directory, so that what is in it "
    "is what the run wrote";

// Why a part already there cannot be entered as a directory.
std::string InPlaceOfDirectory(int dir, const std::string& name, int openError) {
  struct stat there {};
  if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(there.st_mode)) return "a symbolic link is in the place of the directory";
    if (!S_ISDIR(there.st_mode)) return "a file that is no directory is in its place";
  }
  return SystemError(openError);
}

}  // namespace

ExtractedFile::~ExtractedFile() { Discard(); }

void ExtractedFile::Discard() {
  if (Fd >= 0) {
    ::close(Fd);
    Fd = -1;
    // Made by this run (O_EXCL), and not complete: no file is left that
    // looks like a copy and is not one.
    ::unlinkat(Directory, Name.c_str(), 0);
  }
  CloseDirectory();
}

void ExtractedFile::CloseDirectory() {
  if (Directory >= 0) ::close(Directory);
  Directory = -1;
}

bool ExtractedFile::Write(const std::uint8_t* bytes, std::size_t size, std::string& error) {
  if (Fd < 0) {
    error = "the file is not open";
    return false;
  }
  // A run of zeros is a hole: the file's size, set when it is finished,
  // gives it its bytes, and a sparse file in the image stays sparse.
  if (std::all_of(bytes, bytes + size, [](std::uint8_t byte) { return byte == 0; })) {
    Written += size;
    return true;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(Fd, bytes + done, size - done, static_cast<off_t>(Written + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = "cannot write the file: " + SystemError(put < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  Written += size;
  return true;
}

bool ExtractedFile::Finish(std::string& error) {
  if (Fd < 0) {
    error = "the file is not open";
    return false;
  }
  if (::ftruncate(Fd, static_cast<off_t>(Written)) != 0) {
    error = "cannot write the file: " + SystemError(errno);
    return false;
  }
  const int fd = Fd;
  Fd = -1;
  if (::close(fd) != 0) {
    error = "cannot write the file: " + SystemError(errno);
    ::unlinkat(Directory, Name.c_str(), 0);
    CloseDirectory();
    return false;
  }
  CloseDirectory();
  return true;
}

ExtractTarget::~ExtractTarget() {
  CloseCached();
  if (Root >= 0) ::close(Root);
}

void ExtractTarget::CloseCached() {
  if (Cached >= 0 && Cached != Root) ::close(Cached);
  Cached = -1;
  CachedParts.clear();
}

std::string ExtractTarget::Refusal(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return SystemError(errno);
    struct stat there {};
    if (::lstat(directory.c_str(), &there) == 0) return "it is a symbolic link to nothing";
    const std::filesystem::path parent = directory.parent_path().empty() ? "." : directory.parent_path();
    struct stat above {};
    if (::stat(parent.c_str(), &above) != 0 || !S_ISDIR(above.st_mode)) {
      return "the directory it goes in does not exist";
    }
    return "";
  }
  bool holds = false;
  std::string error;
  const bool listed = HoldsEntries(fd, holds, error);
  ::close(fd);
  if (!listed) return "cannot list it: " + error;
  return holds ? NotEmpty : "";
}

bool ExtractTarget::Open(const std::filesystem::path& directory, std::string& error) {
  if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    error = "cannot make the directory: " + SystemError(errno);
    return false;
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = SystemError(errno);
    return false;
  }
  bool holds = false;
  if (!HoldsEntries(fd, holds, error)) {
    ::close(fd);
    error = "cannot list it: " + error;
    return false;
  }
  if (holds) {
    ::close(fd);
    error = NotEmpty;
    return false;
  }
  CloseCached();
  if (Root >= 0) ::close(Root);
  Root = fd;
  return true;
}

int ExtractTarget::DirectoryOf(const std::vector<std::string>& parts, std::string& error) {
  const std::vector<std::string> wanted(parts.begin(), parts.end() - 1);
  if (Cached >= 0 && wanted == CachedParts) return Cached;
  // From the deepest directory the cached one shares with this one.
  std::size_t shared = 0;
  if (Cached >= 0) {
    while (shared < wanted.size() && shared < CachedParts.size() && wanted[shared] == CachedParts[shared]) ++shared;
  }
  int dir = Root;
  if (shared > 0 && shared == CachedParts.size()) {
    dir = Cached;
    Cached = -1;  // taken over: closed below when it is left
  } else {
    shared = 0;
  }
  CloseCached();
  std::vector<std::string> made(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(shared));
  for (std::size_t i = shared; i < wanted.size(); ++i) {
    const std::string& name = wanted[i];
    made.push_back(name);
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot make the directory " + ShownName(JoinedParts(made)) + ": " + SystemError(errno);
      if (dir != Root) ::close(dir);
      return -1;
    }
    // O_NOFOLLOW: a link made in place of the directory, before or after
    // the mkdirat, is refused rather than followed out of the tree.
    const int inner = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
      error = "cannot make the directory " + ShownName(JoinedParts(made)) + ": " + InPlaceOfDirectory(dir, name, errno);
      if (dir != Root) ::close(dir);
      return -1;
    }
    if (dir != Root) ::close(dir);
    dir = inner;
  }
  CachedParts = wanted;
  Cached = dir;
  return dir;
}

bool ExtractTarget::Create(const std::vector<std::string>& parts, ExtractedFile& file, std::string& error) {
  if (Root < 0) {
    error = "no directory to write to";
    return false;
  }
  if (parts.empty()) {
    error = "no name to write";
    return false;
  }
  const int dir = DirectoryOf(parts, error);
  if (dir < 0) return false;
  const std::string& name = parts.back();
  // The file keeps a directory descriptor of its own, to remove itself
  // should it not be finished.
  const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    error = "cannot write " + ShownName(JoinedParts(parts)) + ": " + SystemError(errno);
    return false;
  }
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int failure = errno;
    error = failure == EEXIST ? "cannot write " + ShownName(JoinedParts(parts)) +
                                    ": something of that name is there already, and nothing is written over"
                              : "cannot write " + ShownName(JoinedParts(parts)) + ": " + SystemError(failure);
    ::close(own);
    return false;
  }
  file.Discard();
  file.Directory = own;
  file.Fd = fd;
  file.Name = name;
  file.Written = 0;
  return true;
}

}  // namespace quillon::tool
