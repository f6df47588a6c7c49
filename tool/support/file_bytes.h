// Reading files into memory in large pieces, with a reason when that fails.
#ifndef QUILLON_TOOL_SUPPORT_FILE_BYTES_H_
#define QUILLON_TOOL_SUPPORT_FILE_BYTES_H_

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace quillon::tool {

// Opens `path` for reading in binary; on failure says why.
bool OpenForReading(const std::filesystem::path& path, std::ifstream& in, std::string& error);

// A file read from its start, only as far as its reader asks. Memory that
// cannot be had is a failure with a reason, like a failed read.
class FileStart {
 public:
  // Opens `path` and learns its size; a directory is refused.
  bool Open(const std::filesystem::path& path, std::string& error);
  // Reads on until the first `end` bytes are held or the file ends.
  bool ReadUpTo(std::uint64_t end, std::string& error);

  // The file's size, or the bytes held where the file has no size (a pipe)
  // or has grown since the open.
  std::uint64_t Size() const { return std::max<std::uint64_t>(KnownSize, Held.size()); }
  std::span<const std::uint8_t> Bytes() const { return Held; }
  std::vector<std::uint8_t> TakeBytes() { return std::move(Held); }

 private:
  bool Reserve(std::uint64_t end, std::string& error);
  bool ReadPiece(std::uint64_t end, bool& ended, std::string& error);

  std::ifstream In;
  std::uint64_t KnownSize = 0;
  std::vector<std::uint8_t> Held;
};

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error);
// Text from a file, or from standard input for "-".
bool ReadText(const std::string& pathOrDash, std::string& text, std::string& error);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_BYTES_H_
