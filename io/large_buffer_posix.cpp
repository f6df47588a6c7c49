// LargeBuffer over anonymous mappings.
//
// Blocks of at least one huge page are placed on a huge-page boundary (the
// mapping is made one huge page larger and its ends trimmed), so that where
// the system gives transparent huge pages to every mapping, each huge page
// of the block can be backed as one. No huge pages are asked for
// (MADV_HUGEPAGE): where the system's defrag setting is "madvise", a block
// so marked is backed by compacting memory on the spot, which stalled a
// fresh process's open for up to seconds; unmarked, it gets huge pages only
// where they come free, and small pages otherwise.
#include <sys/mman.h>
#include <unistd.h>

#include "io/large_buffer.h"

namespace quillon {

namespace {

constexpr std::size_t HugePageSize = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

void* Map(std::size_t byteCount) {
  void* block = ::mmap(nullptr, byteCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

}  // namespace

bool LargeBuffer::Allocate(std::size_t byteCount) {
  Release();
  if (byteCount == 0) byteCount = 1;
  const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (byteCount < HugePageSize) {
    const std::size_t size = RoundUp(byteCount, pageSize);
    void* block = Map(size);
    if (block == nullptr) return false;
    Bytes = static_cast<std::uint8_t*>(block);
    MappedSize = size;
    return true;
  }
  const std::size_t size = RoundUp(byteCount, HugePageSize);
  if (size + HugePageSize < size) return false;
  void* reserved = Map(size + HugePageSize);
  if (reserved == nullptr) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(reserved);
  const std::uintptr_t aligned = RoundUp(start, HugePageSize);
  const std::size_t head = aligned - start;
  const std::size_t tail = HugePageSize - head;
  if (head != 0) ::munmap(reserved, head);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  Bytes = reinterpret_cast<std::uint8_t*>(aligned);
  MappedSize = size;
  return true;
}

void LargeBuffer::Release() {
  if (Bytes != nullptr) ::munmap(Bytes, MappedSize);
  Bytes = nullptr;
  MappedSize = 0;
}

}  // namespace quillon
