// A large block of memory straight from the platform's page allocator.
//
// The NameKey table of a database is read into one such block at every open,
// and the records that the handle keeps of the content search live in another.
// Where the platform can back it with large pages it asks for them, so that
// the pages are made in a few steps rather than one fault per small page, and
// the lookups that walk the table miss the address cache far less often.
#ifndef QUILLON_IO_LARGE_BUFFER_H_
#define QUILLON_IO_LARGE_BUFFER_H_

#include <cstddef>
#include <cstdint>

namespace quillon {

class LargeBuffer final {
 public:
  LargeBuffer() = default;
  ~LargeBuffer() { Release(); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Releases what the buffer holds, then takes `byteCount` bytes (at least
  // 1), zero as the platform hands out fresh pages; a page is backed only
  // once it is touched. False, holding nothing, when the memory cannot be had.
  bool Allocate(std::size_t byteCount);
  // Gives the memory back; releasing an empty buffer does nothing.
  void Release();

  std::uint8_t* Data() const { return Bytes; }
  bool IsEmpty() const { return Bytes == nullptr; }

 private:
  std::uint8_t* Bytes = nullptr;
  std::size_t MappedSize = 0;
};

}  // namespace quillon

#endif  // QUILLON_IO_LARGE_BUFFER_H_
