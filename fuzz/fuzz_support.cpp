/*
 * Builds every path from one temporary directory held in a function-local static, whose destructor
 * deletes the tree at normal exit. std::abort skips that destructor, so after a failed check the
 * files stay on disk.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillon::fuzz {

namespace {

struct Scratch {
  std::string Path;

  Scratch() {
    std::error_code failure;
    std::filesystem::path base = std::filesystem::temp_directory_path(failure);
    if (failure) base = "/tmp";
    std::string pattern = (base / "quillon-fuzz-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    Path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

}  // namespace

const std::string& ScratchDirectory() {
  static const Scratch scratch;
  return scratch.Path;
}

std::string ScratchPath(std::string_view name) {
  std::string path = ScratchDirectory();
  path += '/';
  path += name;
  return path;
}

WideString ScratchWidePath(std::string_view name) {
  const std::string path = ScratchPath(name);
  // The scratch directory's path is taken as it is: temporary directories
  // have ASCII names here.
  WideString wide;
  // Without the unsigned char step, a signed char 0xE9 would widen to 0xFFE9 instead of 0x00E9.
  for (const char byte : path) wide.push_back(static_cast<WideChar>(static_cast<unsigned char>(byte)));
  return wide;
}

void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // O_TRUNC keeps a shorter input from leaving the tail of a longer earlier one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at done; size 0 leaves an empty
  // file.
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

}  // namespace quillon::fuzz
