#include <cstring>

#include "database/disk_data_base.h"
#include "fingerprint/name_key.h"

namespace quillon {

bool DiskDataBase::FindNameKeyOfFile(const WideChar* path, std::uint32_t fileSize) const {
  // A closed database never causes a query of the file system.
  if (!IsOpen() || NameKeys.IsEmpty() || path == nullptr) return false;
  NameKey key;
  if (!MakeNameKey(path, fileSize, key)) return false;
  std::uint8_t stored[NameKeySize];
  EncodeFixed32(stored, key.NameHash);
  stored[4] = key.NameLength;
  // A count of 2^31 or more counts as an empty table.
  const auto count = static_cast<std::int32_t>(NameKeysCount);
  if (count <= 0) return false;
  return FindNameKey(stored, 0, count);
}

bool DiskDataBase::FindNameKey(const std::uint8_t* key, std::int32_t lo, std::int32_t hi) const {
  const std::uint8_t* keys = NameKeys.Data();
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const int order = std::memcmp(keys + std::size_t{NameKeySize} * static_cast<std::size_t>(mid), key, NameKeySize);
    if (order == 0) return true;
    if (order > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

}  // namespace quillon
