// A read-only file: the one place where the library opens files.
//
// Every file is opened the same way: read access, shared for reading only,
// existing files only. Positions and sizes are unsigned 32-bit; a position of
// 2^31 or more can never be reached, exactly as a signed 32-bit distance
// without a high part behaves on Windows.
#ifndef QUILLON_IO_FILE_READER_H_
#define QUILLON_IO_FILE_READER_H_

#include <cstdint>

#include "io/wide_char.h"

namespace quillon {

class FileReader final {
 public:
  static constexpr std::uint32_t FileReaderBufferSize = 65536;
  // The first position that a read cannot reach.
  static constexpr std::uint32_t PositionLimit = 0x80000000u;

  FileReader() = default;
  ~FileReader() { Close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Closes the reader if it is open, then opens `path`. A directory, a device
  // or anything else that is not a regular file fails, as does a NULL path.
  // On Windows an absolute path of MAX_PATH characters or more opens as a
  // shorter one does (through its \\?\ form).
  bool Open(const WideChar* path);
  // Open(path), and on success `size` is what Size() gives right after it.
  // On POSIX the open learns the size anyway, so this spares one query.
  bool Open(const WideChar* path, std::uint32_t& size);
  // The same, with the file's full length as well, from the same open.
  bool Open(const WideChar* path, std::uint32_t& size, std::uint64_t& fullSize);
  bool IsOpen() const { return Handle != ClosedHandle; }
  // Closes the file if it is open; closing a closed reader does nothing.
  void Close();

  // Reads exactly `byteCount` bytes from the absolute `position`; fails on a
  // short read and for positions of 2^31 or more. A count of 0 succeeds at
  // once on an open reader with a non-NULL destination below that limit.
  // No current position is used, so several threads may read one reader at
  // once.
  bool ReadAt(std::uint32_t position, void* destination, std::uint32_t byteCount) const;
  // The low 32 bits of the file's size; 0 when the reader is closed.
  std::uint32_t Size() const;

  // Scratch space for whoever holds the reader. Not initialised.
  alignas(64) std::uint8_t Buffer[FileReaderBufferSize];

 private:
  // A platform handle (a Windows HANDLE or a POSIX descriptor) held as an
  // integer; both platforms use -1 for "no file".
  static constexpr std::intptr_t ClosedHandle = -1;
  std::intptr_t Handle = ClosedHandle;
};

}  // namespace quillon

#endif  // QUILLON_IO_FILE_READER_H_
