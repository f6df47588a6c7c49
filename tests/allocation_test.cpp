// Lookups and hashing allocate nothing: only the open does. Every
// allocation through the global operators is counted while a test asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/data_base_fixture.h"
#include "tests/support/pe_image.h"

namespace {

// The replaced global operators below end in Allocate or AllocateAligned, which add one to
// allocations while counting is true; AllocationsOf turns that on around a piece of work and
// returns the total. Both variables are process-wide, so allocations of other threads in that time
// count as well, and being atomic they stay free of data races.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  // Relaxed order is enough, as the counter guards no other memory. The add comes before malloc,
  // so a request that then fails is counted too.
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so a request for zero
  // bytes asks for one.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// The handle is over-aligned (its reader's buffer is), so it comes from the
// aligned forms.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  const auto bytes = size == 0 ? 1 : size;
#if defined(_WIN32)
  if (void* block = _aligned_malloc(bytes, static_cast<std::size_t>(alignment))) return block;
#else
  void* block = nullptr;
  // posix_memalign refuses an alignment below the size of a pointer: with 8-byte pointers, a
  // request for 4 is raised to 8. It reports failure by its return value, and any nonzero result
  // goes on to the throw.
  if (posix_memalign(&block, std::max(static_cast<std::size_t>(alignment), sizeof(void*)), bytes) == 0) return block;
#endif
  throw std::bad_alloc();
}

// Blocks of _aligned_malloc must go back through _aligned_free, while those of posix_memalign take
// plain free; every aligned delete therefore ends here.
void FreeAligned(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the program, so the bad_alloc becomes the
  // null that nothrow callers expect.
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  // Forwards to the nothrow form above, so one request still counts once.
  return operator new(size, alignment, tag);
}
void operator delete(void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(block); }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace quillon::test {
namespace {

class AllocationTest : public DataBaseTest {
 protected:
  // Allocations made by `work`.
  template <typename Work>
  static long AllocationsOf(Work work) {
    // The reset comes before counting starts, so each measurement begins at zero. Calls can't be
    // nested: an inner one would clear the outer count and switch counting off.
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations.load();
  }
};

TEST_F(AllocationTest, OnlyTheOpenAllocates) {
  const auto dbPath = File(ExampleDataBase());
  const auto abc = File({'a', 'b', 'c'});
  const auto executable = File(ExampleB().Data);
  // The paths are built ahead of the measured work, so that their own allocations stay out of the
  // counts.
  const WideString dbWide = Wide(dbPath);
  const WideString abcWide = Wide(abc);
  const WideString executableWide = Wide(executable);
  const WideString name = Wide(u"C:\\Windows\\NOTEPAD.EXE");

  QuillonDiskDataBase* dataBase = nullptr;
  // The handle alone: the NameKey table and the records the search keeps come
  // from the platform's page allocator, which this count does not see.
  EXPECT_EQ(AllocationsOf([&] { dataBase = OpenDiskDataBase(dbWide.c_str()); }), 1);
  ASSERT_NE(dataBase, nullptr);
  // The checks run while counting is on. One that fails builds its message on the heap, so the
  // outer count may then fail with it.
  EXPECT_EQ(AllocationsOf([&] {
              std::uint64_t hash;
              std::uint32_t tag;
              QuillonChar packageName[16];
              EXPECT_EQ(FileToHash(abcWide.c_str(), &hash), 1);
              EXPECT_EQ(FileToHash(executableWide.c_str(), &hash), 1);
              EXPECT_EQ(FindDiskDataBaseRecord(dataBase, abcWide.c_str(), &tag, packageName, 16), 1);
              // This file hashes but is not listed, so the path of a miss is measured as well as
              // that of a hit.
              EXPECT_EQ(FindDiskDataBaseRecord(dataBase, executableWide.c_str(), &tag, packageName, 16), 0);
              EXPECT_EQ(GetPackageName(dataBase, 3, packageName, 16), 1);
              EXPECT_EQ(FileExistsInDataBase(dataBase, name.c_str(), 1234), 1);
              // Listed by content, yet not by name and size.
              EXPECT_EQ(FileExistsInDataBase(dataBase, abcWide.c_str(), QUILLON_ASK_FILE_SYSTEM_SIZE), 0);
              EXPECT_EQ(GetFilesCount(dataBase) + GetPackagesCount(dataBase), 5u);
            }),
            0);
  CloseDiskDataBase(dataBase);
}

}  // namespace
}  // namespace quillon::test
