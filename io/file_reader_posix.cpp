// FileReader over POSIX descriptors.
//
// Results match the Windows side: only regular files open (a directory, a
// FIFO or a device fails without blocking), positions of 2^31 or more are
// unreachable, and Size is the low 32 bits of the file's length. POSIX has
// no share modes, so other processes may still write a file that is open here.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/file_reader.h"
#include "io/utf8_path.h"

namespace quillon {

namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

bool FileReader::Open(const WideChar* path) {
  std::uint32_t size;
  return Open(path, size);
}

bool FileReader::Open(const WideChar* path, std::uint32_t& size) {
  std::uint64_t fullSize;
  return Open(path, size, fullSize);
}

bool FileReader::Open(const WideChar* path, std::uint32_t& size, std::uint64_t& fullSize) {
  Close();
  char utf8Path[Utf8PathCapacity];
  if (!WidePathToUtf8(path, utf8Path)) return false;
  // O_NONBLOCK keeps a FIFO from blocking the open; it does nothing to reads
  // of a regular file, and nothing else gets past the check below.
  const int fd = ::open(utf8Path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  Handle = fd;
  fullSize = static_cast<std::uint64_t>(status.st_size);
  size = static_cast<std::uint32_t>(fullSize);  // as Size() has it
  return true;
}

void FileReader::Close() {
  if (IsOpen()) ::close(Descriptor(Handle));
  Handle = ClosedHandle;
}

bool FileReader::ReadAt(std::uint32_t position, void* destination, std::uint32_t byteCount) const {
  if (!IsOpen() || position >= PositionLimit || destination == nullptr) return false;
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint32_t done = 0;
  while (done < byteCount) {
    const ssize_t got = ::pread(Descriptor(Handle), out + done, byteCount - done,
                                static_cast<off_t>(position) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint32_t>(got);
  }
  return true;
}

std::uint32_t FileReader::Size() const {
  if (!IsOpen()) return 0;
  struct stat status;
  if (::fstat(Descriptor(Handle), &status) != 0) return 0xFFFFFFFFu;  // as GetFileSize fails
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
}

}  // namespace quillon
