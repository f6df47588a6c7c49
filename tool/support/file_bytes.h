// Reading files into memory in large pieces, or line by line, with a reason
// when that fails.
#ifndef QUILLON_TOOL_SUPPORT_FILE_BYTES_H_
#define QUILLON_TOOL_SUPPORT_FILE_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tool/support/platform.h"

namespace quillon::tool {

// A regular file read from its start, only as far as its reader asks.
// Memory that cannot be had is a failure with a reason, like a failed read.
class FileStart {
 public:
  // Opens `path` and learns its size; anything but a regular file is
  // refused without blocking.
  bool Open(const std::filesystem::path& path, std::string& error);
  // Reads on until the first `end` bytes are held or the file ends.
  bool ReadUpTo(std::uint64_t end, std::string& error);

  // The file's size, or the bytes held where it has grown since the open.
  std::uint64_t Size() const { return std::max<std::uint64_t>(File.Size(), Held.size()); }
  std::span<const std::uint8_t> Bytes() const { return Held; }

 private:
  bool Reserve(std::uint64_t end, std::string& error);
  bool ReadPiece(std::uint64_t end, bool& ended, std::string& error);

  InputFile File;
  bool Ended = false;
  std::vector<std::uint8_t> Held;
};

// Text read line by line from a file, a pipe or standard input ("-"). A
// line longer than the limit and a read error are failures with a reason,
// never a shorter input.
class LineReader {
 public:
  explicit LineReader(std::size_t maxLineBytes) : MaxLineBytes(maxLineBytes) {}

  bool Open(const std::string& pathOrDash, std::string& error);

  enum class Next { Line, End, Failure };
  // The next line without its LF (a CR before it stays); `error` is set on
  // Failure. The last line of the input may lack its LF.
  Next ReadLine(std::string& line, std::string& error);

 private:
  bool Fill(std::string& error);

  std::size_t MaxLineBytes;
  InputFile File;
  std::vector<char> Buffer = std::vector<char>(std::size_t{1} << 16);
  std::size_t Start = 0, End = 0;
  bool Ended = false;
  std::size_t LineNumber = 0;
};

// All of a file, a pipe or standard input ("-") as text, for lists that are
// taken whole; a read error is a failure with a reason, never a shorter text.
bool ReadText(const std::string& pathOrDash, std::string& text, std::string& error);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_BYTES_H_
