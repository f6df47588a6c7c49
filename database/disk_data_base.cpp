#include "database/disk_data_base.h"

#include <algorithm>
#include <bit>
#include <new>
#include <thread>

namespace quillon {

bool DiskDataBase::Open(const WideChar* path) {
  if (Reader.IsOpen() || path == nullptr) return false;
  if (!Reader.Open(path)) return false;

  // The first eight words: the header, then the first bytes of the key table.
  std::uint8_t start[OpenReadSize];
  if (!Reader.ReadAt(0, start, OpenReadSize)) return false;
  const Header header = DecodeHeader(start);
  if (header.Magic != DataBaseMagic) return false;
  if (header.NameKeysCount == 0 || header.PackagesCount == 0 || header.FilesCount == 0) return false;

  // A header whose areas would end past 2^32 describes no file of the format;
  // it is refused before anything is allocated for it.
  const AreaOffsets offsets = AreaOffsetsOf(header);
  if (offsets.PackageNamesOffset > UINT32_MAX) return false;
  if (offsets.PackageNamesOffset >= Reader.Size()) return false;

  Magic = header.Magic;
  NameKeysCount = header.NameKeysCount;
  FilesCount = header.FilesCount;
  PackagesCount = header.PackagesCount;
  FileRecordsOffset = static_cast<std::uint32_t>(offsets.FileRecordsOffset);
  PackageTableOffset = static_cast<std::uint32_t>(offsets.PackageTableOffset);
  PackageNamesOffset = static_cast<std::uint32_t>(offsets.PackageNamesOffset);

  // Smaller than the file, since the whole table lies before PackageNamesOffset.
  const std::uint32_t keyBytes = NameKeySize * NameKeysCount;
  if (!NameKeys.Allocate(keyBytes)) return false;

  // A count of 2^31 or more counts as an empty table, which is never searched.
  const auto count = static_cast<std::int32_t>(FilesCount);
  if (count <= 0) return Reader.ReadAt(NameKeysOffset, NameKeys.Data(), keyBytes);
  // No search of n records makes more than bit_width(n) probes.
  const auto levels = std::min(CachedSearchLevels, static_cast<std::uint32_t>(std::bit_width(FilesCount)));
  // The cache only saves reads: a handle without it answers the same, since
  // the searches then read every probe from the file (and fail where a
  // probe cannot be read, as they would have at the open).
  const std::uint32_t slots = (1u << levels) - 1;
  CachedRecords.reset(new (std::nothrow) std::uint8_t[std::size_t{FileRecordSize} * slots]);

  // The cached records take thousands of small reads, and a large key table
  // one read that mostly waits on the memory it fills; so for a large table
  // a second thread reads the records meanwhile. Both are positional reads
  // of the one reader, each into memory of its own. Otherwise, or where no
  // thread can be had, the records are read after the table.
  bool cached = false;
  std::thread filler;
  if (CachedRecords && keyBytes >= OverlappedKeyTableBytes) {
    try {
      filler = std::thread([this, levels, count, &cached] { cached = CacheSearchLevels(1, levels, 0, count); });
    } catch (...) {
    }
  }
  const bool keysRead = Reader.ReadAt(NameKeysOffset, NameKeys.Data(), keyBytes);
  if (filler.joinable()) {
    filler.join();
  } else if (CachedRecords && keysRead) {
    cached = CacheSearchLevels(1, levels, 0, count);
  }
  if (!keysRead) return false;
  if (cached) {
    CachedLevels = levels;
  } else {
    CachedRecords.reset();
  }
  return true;
}

bool DiskDataBase::CacheSearchLevels(std::uint32_t node, std::uint32_t levels, std::int32_t lo, std::int32_t hi) {
  if (levels == 0 || lo >= hi) return true;
  const std::int32_t mid = lo + (hi - lo) / 2;
  // In ascending file order: the lower half, this record, the upper half.
  if (!CacheSearchLevels(2 * node, levels - 1, lo, mid)) return false;
  const std::uint32_t position = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(mid);
  if (!Reader.ReadAt(position, CachedRecords.get() + std::size_t{FileRecordSize} * (node - 1), FileRecordSize)) {
    return false;
  }
  return CacheSearchLevels(2 * node + 1, levels - 1, mid + 1, hi);
}

void DiskDataBase::Close() {
  Reader.Close();
  NameKeys.Release();
  CachedRecords.reset();
  CachedLevels = 0;
}

}  // namespace quillon
