#include "database/disk_data_base.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "database/binary_search.h"

namespace quillon {

bool DiskDataBase::Open(const WideChar* path) {
  if (Reader.IsOpen() || path == nullptr) return false;
  if (!Reader.Open(path)) return false;

  // The first eight words: the header, then the first bytes of the key table.
  std::uint8_t start[OpenReadSize];
  if (!Reader.ReadAt(0, start, OpenReadSize)) return false;
  const Header header = DecodeHeader(start);
  // A header whose areas would end past 2^32 describes no file of the format;
  // it is refused before anything is allocated for it.
  if (CheckLayout(header, Reader.Size()) != LayoutFault::None) return false;

  const AreaOffsets offsets = AreaOffsetsOf(header);
  NameKeysCount = header.NameKeysCount;
  FilesCount = header.FilesCount;
  PackagesCount = header.PackagesCount;
  FileRecordsOffset = static_cast<std::uint32_t>(offsets.FileRecordsOffset);
  PackageTableOffset = static_cast<std::uint32_t>(offsets.PackageTableOffset);
  PackageNamesOffset = static_cast<std::uint32_t>(offsets.PackageNamesOffset);

  // Smaller than the file, since the whole table lies before PackageNamesOffset.
  const std::uint32_t keyBytes = NameKeySize * NameKeysCount;
  if (!NameKeys.Allocate(keyBytes)) return false;
  if (!Reader.ReadAt(NameKeysOffset, NameKeys.Data(), keyBytes)) return false;

  // No search of n records makes more than bit_width(n) probes. Without
  // memory for them no record is kept, and every probe reads the file.
  KeepTail();
  const std::uint32_t indexBits = NameIndexBitsFor(NameKeysCount);
  if (indexBits > 0 && NameIndex.Allocate(sizeof(std::uint64_t) << indexBits)) NameIndexBits = indexBits;
  const std::uint32_t levels = KeptLevelsFor(FilesCount);
  if (levels > 0 && KeptPrefixes.Allocate(sizeof(KeptPrefix) << levels)) {
    CachedLevels = levels;
  }
  return true;
}

std::uint32_t DiskDataBase::KeptLevelsFor(std::uint32_t filesCount) {
  const auto searched = static_cast<std::uint32_t>(SearchRange::OfTable(filesCount).Size());
  const auto width = static_cast<std::uint32_t>(std::bit_width(searched));
  const std::uint64_t budget = std::min(MaxKeptBytes, std::uint64_t{FileRecordSize} * searched / KeptShareOfTable);
  const std::uint64_t most = std::max(MinKeptBytes, budget);
  std::uint32_t levels = 0;
  while (levels < width && sizeof(KeptPrefix) * (std::uint64_t{1} << (levels + 1)) <= most) ++levels;
  return levels;
}

std::uint32_t DiskDataBase::NameIndexBitsFor(std::uint32_t keysCount) {
  const auto searched = static_cast<std::uint32_t>(SearchRange::OfTable(keysCount).Size());
  const auto width = static_cast<std::uint32_t>(std::bit_width(searched));
  const std::uint64_t budget = std::min(MaxKeptBytes, std::uint64_t{NameKeySize} * searched / NameIndexShareOfTable);
  std::uint32_t bits = 0;
  while (bits < width && sizeof(std::uint64_t) * (std::uint64_t{1} << (bits + 1)) <= budget) ++bits;
  return bits;
}

void DiskDataBase::KeepTail() {
  const std::uint32_t size = Reader.Size();
  // The open has made sure that the package table starts below the end.
  const std::uint32_t tail = size - PackageTableOffset;
  if (tail > MaxKeptTailBytes || !Tail.Allocate(tail)) return;
  if (!Reader.ReadAt(PackageTableOffset, Tail.Data(), tail)) {
    Tail.Release();
    return;
  }
  TailSize = tail;
}

bool DiskDataBase::ReadPackageBytes(std::uint32_t position, void* destination, std::uint32_t byteCount) const {
  // The same answer as the read of the file: a read that starts at the
  // reader's limit, or in front of the kept bytes, or runs past their end
  // (the end of the file), goes to the file.
  if (!Tail.IsEmpty() && position >= PackageTableOffset && position < FileReader::PositionLimit &&
      std::uint64_t{position} + byteCount <= std::uint64_t{PackageTableOffset} + TailSize) {
    std::memcpy(destination, Tail.Data() + (position - PackageTableOffset), byteCount);
    return true;
  }
  return Reader.ReadAt(position, destination, byteCount);
}

void DiskDataBase::Close() {
  Reader.Close();
  NameKeys.Release();
  KeptPrefixes.Release();
  CachedLevels = 0;
  Tail.Release();
  TailSize = 0;
  NameIndex.Release();
  NameIndexBits = 0;
}

}  // namespace quillon
