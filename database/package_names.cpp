#include <algorithm>

#include "database/disk_data_base.h"
#include "database/name_transform.h"

namespace quillon {

void DiskDataBase::UnscrambleName(std::uint8_t* name, std::uint8_t length) {
  TransformStoredName(name, length, NameTransformDirection::Unscramble);
}

bool DiskDataBase::ReadPackageName(std::uint32_t packageIndex, WideChar* packageName,
                                   std::uint32_t packageNameCount) const {
  if (!IsOpen() || packageName == nullptr || packageNameCount == 0) return false;
  if (packageIndex >= PackagesCount) return false;

  // The entry and the word after it: the next entry, or for the last package
  // the first bytes of the name area, read and not used.
  std::uint8_t entry[PackageEntryReadSize];
  if (!ReadPackageBytes(PackageTableOffset + PackageEntrySize * packageIndex, entry, PackageEntryReadSize)) {
    return false;
  }
  const std::uint32_t start = DecodeFixed32(entry);
  // The last name ends at the end of the file: where the kept bytes end,
  // which the open read up to the end, or where the reader says it is.
  std::uint32_t end;
  if (packageIndex + 1 != PackagesCount) {
    end = DecodeFixed32(entry + PackageEntrySize);
  } else {
    end = Tail.IsEmpty() ? Reader.Size() : PackageTableOffset + TailSize;
  }
  if (start >= end) return false;
  const std::uint32_t length = std::min(end - start, MaxPackageNameBytes);

  std::uint8_t name[MaxPackageNameBytes];
  if (!ReadPackageBytes(start, name, length)) return false;
  UnscrambleName(name, static_cast<std::uint8_t>(length));

  // Both forms copy as many characters as fit before the terminating 0 unit.
  const std::uint32_t room = packageNameCount - 1;
  std::uint32_t copied;
  if (name[0] == WideNameMarker) {
    // Only whole units inside the bytes read; an even length leaves a half unit out.
    copied = std::min((length - 1) / 2, room);
    for (std::uint32_t k = 0; k < copied; ++k) {
      packageName[k] = static_cast<WideChar>(DecodeFixed16(name + 1 + 2 * k));
    }
  } else {
    copied = std::min(length, room);
    for (std::uint32_t i = 0; i < copied; ++i) packageName[i] = static_cast<WideChar>(name[i]);
  }
  packageName[copied] = 0;
  return true;
}

}  // namespace quillon
