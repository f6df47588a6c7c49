#include <cstring>

#include "database/disk_data_base.h"

namespace quillon {

bool DiskDataBase::FindRecordOfFile(const WideChar* path, std::uint32_t* tag, WideChar* packageName,
                                    std::uint32_t packageNameCount) const {
  if (!IsOpen()) return false;
  ContentHash hash;
  {
    // The examined file is open only while it is hashed.
    FileReader examined;
    if (!examined.Open(path) || !HashFileContent(examined, hash)) return false;
  }
  return FindFileRecord(hash, tag, packageName, packageNameCount);
}

bool DiskDataBase::FindFileRecord(ContentHash hash, std::uint32_t* tag, WideChar* packageName,
                                  std::uint32_t packageNameCount) const {
  if (!IsOpen()) return false;
  // A count of 2^31 or more counts as an empty table.
  const auto count = static_cast<std::int32_t>(FilesCount);
  if (count <= 0) return false;
  std::uint8_t record[FileRecordSize];
  if (!SearchFileRecords(hash, 0, count, record)) return false;
  const FileRecord found = DecodeFileRecord(record);
  if (tag != nullptr) *tag = found.Tag;
  if (packageName != nullptr) return ReadPackageName(found.PackageIndex, packageName, packageNameCount);
  return true;
}

bool DiskDataBase::SearchFileRecords(ContentHash hash, std::int32_t lo, std::int32_t hi,
                                     std::uint8_t (&record)[FileRecordSize]) const {
  std::uint8_t key[FileRecordKeySize];
  EncodeFixed64(key, hash);
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::uint32_t position = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(mid);
    if (!Reader.ReadAt(position, record, FileRecordSize)) return false;
    const int order = std::memcmp(record, key, FileRecordKeySize);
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
