// Reading regular files into memory in large pieces, or through windows,
// with a reason when that fails (lists and other text: input_source.h).
#ifndef QUILLON_TOOL_SUPPORT_FILE_BYTES_H_
#define QUILLON_TOOL_SUPPORT_FILE_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tool/core/data_base_contents.h"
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

// A regular file's start seen through a few windows of fixed size, for an
// image that reads it entry by entry: the memory held is the windows',
// whatever the file's header claims. The first read error, or an end
// before the bytes held, is kept and makes every later fetch fail.
class FileWindow final : public ByteSource {
 public:
  // Opens `path`; anything but a regular file is refused without blocking.
  // No byte can be fetched until Hold says how many.
  bool Open(const std::filesystem::path& path, std::string& error);
  // The file's size at the open.
  std::uint64_t Size() const { return File.Size(); }
  // Lets the first `count` bytes, up to the file's size, be fetched.
  void Hold(std::uint64_t count) { Held = std::min(count, Size()); }
  std::uint64_t HeldSize() const override { return Held; }
  std::span<const std::uint8_t> Fetch(std::uint64_t offset, std::size_t length) const override;
  // Why a fetch failed; empty while none has.
  const std::string& Error() const { return ReadError; }

  static constexpr std::size_t WindowCount = 4;
  static constexpr std::size_t WindowSize = std::size_t{256} << 10;

 private:
  struct Window {
    std::uint64_t Start = 0;
    std::size_t Length = 0;
    std::uint64_t LastUse = 0;  // 0: never filled
    std::vector<std::uint8_t> Bytes;
  };
  bool Fill(Window& window, std::uint64_t start) const;

  // Fetching reads the file and moves the windows: the image's reads
  // change nothing it can see but the bytes behind a span it was given.
  mutable InputFile File;
  mutable Window Windows[WindowCount];
  mutable std::uint64_t Uses = 0;
  mutable std::string ReadError;
  std::uint64_t Held = 0;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_FILE_BYTES_H_
