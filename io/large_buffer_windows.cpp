// LargeBuffer over VirtualAlloc. Large pages on Windows need a privilege that
// hosts rarely hold, so the block is made of ordinary pages.
#include <windows.h>

#include "io/large_buffer.h"

namespace quillon {

bool LargeBuffer::Allocate(std::size_t byteCount) {
  Release();
  if (byteCount == 0) byteCount = 1;
  void* block = ::VirtualAlloc(nullptr, byteCount, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return false;
  Bytes = static_cast<std::uint8_t*>(block);
  MappedSize = byteCount;
  return true;
}

void LargeBuffer::Release() {
  if (Bytes != nullptr) ::VirtualFree(Bytes, 0, MEM_RELEASE);
  Bytes = nullptr;
  MappedSize = 0;
}

}  // namespace quillon
