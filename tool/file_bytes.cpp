/*
 * Reads files and standard input into memory, handing back false and a reason on failure. ReadText
 * goes through ReadWholeFile, which opens its stream with OpenForReading.
 */
#include "tool/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "tool/text_encoding.h"

namespace quillon::tool {

namespace fs = std::filesystem;

bool OpenForReading(const fs::path& path, std::ifstream& in, std::string& error) {
  // Cleared first, so that an error left by an earlier call is not given as the reason; a failure
  // that sets no errno gets the general text.
  errno = 0;
  in.open(path, std::ios::binary);
  if (in) return true;
  error = errno != 0 ? std::strerror(errno) : "cannot open";
  return false;
}

bool ReadWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::error_code failure;
  // A failed look-up also gives false here, which leaves it to the open below to report the
  // reason.
  if (fs::is_directory(path, failure)) {
    error = "is a directory";
    return false;
  }
  std::ifstream in;
  if (!OpenForReading(path, in, error)) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

bool ReadText(const std::string& pathOrDash, std::string& text, std::string& error) {
  if (pathOrDash == "-") {
    // Empty input leaves `text` empty and still counts as success.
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
