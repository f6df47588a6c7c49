#include "tool/support/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <system_error>

#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// Each read asks for this much at once.
constexpr std::uint64_t ReadPieceSize = std::uint64_t{8} << 20;

std::string TooLarge(std::uint64_t size) {
  return "too large to read into memory (" + std::to_string(size) + " bytes)";
}

}  // namespace

bool OpenForReading(const fs::path& path, std::ifstream& in, std::string& error) {
  errno = 0;
  in.open(path, std::ios::binary);
  if (in) return true;
  error = errno != 0 ? std::strerror(errno) : "cannot open";
  return false;
}

bool FileStart::Open(const fs::path& path, std::string& error) {
  std::error_code failure;
  if (fs::is_directory(path, failure)) {
    error = "is a directory";
    return false;
  }
  if (!OpenForReading(path, In, error)) return false;
  // A pipe or a device has no size; it is read to its end instead.
  const std::uintmax_t size = fs::file_size(path, failure);
  KnownSize = failure ? 0 : size;
  return true;
}

bool FileStart::Reserve(std::uint64_t end, std::string& error) {
  const std::uint64_t wanted = std::min(end, Size());
  if (wanted > Held.max_size()) {
    error = TooLarge(wanted);
    return false;
  }
  try {
    Held.reserve(static_cast<std::size_t>(wanted));
  } catch (const std::bad_alloc&) {
    error = TooLarge(wanted);
    return false;
  }
  return true;
}

bool FileStart::ReadPiece(std::uint64_t end, bool& ended, std::string& error) {
  const std::size_t done = Held.size();
  const std::uint64_t piece = std::min(end - done, ReadPieceSize);
  try {
    Held.resize(done + static_cast<std::size_t>(piece));
  } catch (const std::bad_alloc&) {
    error = TooLarge(done + piece);
    return false;
  }
  In.read(reinterpret_cast<char*>(Held.data() + done), static_cast<std::streamsize>(piece));
  const auto got = static_cast<std::size_t>(In.gcount());
  Held.resize(done + got);
  if (In.bad()) {
    error = "read error";
    return false;
  }
  ended = got < piece;
  return true;
}

bool FileStart::ReadUpTo(std::uint64_t end, std::string& error) {
  if (!Reserve(end, error)) return false;
  bool ended = !In;
  while (!ended && Held.size() < end) {
    if (!ReadPiece(end, ended, error)) return false;
  }
  return true;
}

bool ReadWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  FileStart file;
  if (!file.Open(path, error) || !file.ReadUpTo(UINT64_MAX, error)) return false;
  bytes = file.TakeBytes();
  return true;
}

bool ReadText(const std::string& pathOrDash, std::string& text, std::string& error) {
  if (pathOrDash == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
    return true;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(PathFromUtf8(pathOrDash), bytes, error)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace quillon::tool
