#include "database/disk_data_base.h"

#include <new>

namespace quillon {

bool DiskDataBase::Open(const WideChar* path) {
  if (Reader.IsOpen() || path == nullptr) return false;
  if (!Reader.Open(path)) return false;

  // The first eight words: the header, then the first bytes of the key table.
  std::uint8_t start[OpenReadSize];
  if (!Reader.Read(start, OpenReadSize)) return false;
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
  NameKeys.reset(new (std::nothrow) std::uint8_t[keyBytes]);
  if (!NameKeys) return false;
  return Reader.ReadAt(NameKeysOffset, NameKeys.get(), keyBytes);
}

void DiskDataBase::Close() {
  Reader.Close();
  NameKeys.reset();
}

}  // namespace quillon
