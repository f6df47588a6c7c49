#include <cstring>

#include "database/disk_data_base.h"

namespace quillon {

namespace {

// A probe of the search: where the search goes on after comparing the record
// at `mid` with the key, or whether it has found it.
enum class Probe { Found, Lower, Upper };

Probe Compare(const std::uint8_t* record, const std::uint8_t* key) {
  const int order = std::memcmp(record, key, FileRecordKeySize);
  if (order == 0) return Probe::Found;
  return order > 0 ? Probe::Lower : Probe::Upper;
}

// The largest range of records that is read in one piece.
constexpr std::int32_t RangeReadRecords = static_cast<std::int32_t>(DiskDataBase::RangeReadBytes / FileRecordSize);

}  // namespace

bool DiskDataBase::FindRecordOfFile(const WideChar* path, std::uint32_t* tag, WideChar* packageName,
                                    std::uint32_t packageNameCount) const {
  if (!IsOpen()) return false;
  ContentHash hash;
  {
    // The examined file is open only while it is hashed.
    FileReader examined;
    std::uint32_t size;
    if (!examined.Open(path, size) || !HashFileContentOfSize(examined, size, hash)) return false;
  }
  return FindFileRecord(hash, tag, packageName, packageNameCount);
}

bool DiskDataBase::FindFileRecord(ContentHash hash, std::uint32_t* tag, WideChar* packageName,
                                  std::uint32_t packageNameCount) const {
  if (!IsOpen()) return false;
  // A count of 2^31 or more counts as an empty table.
  const auto count = static_cast<std::int32_t>(FilesCount);
  if (count <= 0) return false;
  std::uint8_t key[FileRecordKeySize];
  EncodeFixed64(key, hash);

  // The first levels from the records that the handle keeps, then the rest
  // of the same search on the file.
  std::uint8_t record[FileRecordSize];
  std::int32_t lo = 0;
  std::int32_t hi = count;
  bool found = false;
  std::uint32_t node = 1;
  for (std::uint32_t level = 0; level < CachedLevels && lo < hi; ++level) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (!ReadKeptRecord(node, mid, record)) return false;
    const Probe probe = Compare(record, key);
    if (probe == Probe::Found) {
      found = true;
      break;
    }
    if (probe == Probe::Lower) {
      hi = mid;
      node = 2 * node;
    } else {
      lo = mid + 1;
      node = 2 * node + 1;
    }
  }
  if (!found && !SearchFileRecords(hash, lo, hi, record)) return false;

  const FileRecord match = DecodeFileRecord(record);
  if (tag != nullptr) *tag = match.Tag;
  if (packageName != nullptr) return ReadPackageName(match.PackageIndex, packageName, packageNameCount);
  return true;
}

bool DiskDataBase::SearchFileRecords(ContentHash hash, std::int32_t lo, std::int32_t hi,
                                     std::uint8_t (&record)[FileRecordSize]) const {
  std::uint8_t key[FileRecordKeySize];
  EncodeFixed64(key, hash);
  bool rangeTried = false;
  while (lo < hi) {
    if (hi - lo <= RangeReadRecords && !rangeTried) {
      // What is left of the search fits in one read: the same probes follow
      // in memory. Only where each of them could be read on its own, though:
      // a record that starts at the reader's position limit or past it, or
      // that is missing from a file cut short, makes the probe-by-probe
      // search below give the answer, exactly as it would have.
      rangeTried = true;
      const std::uint32_t first = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(lo);
      const std::uint32_t last = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(hi - 1);
      std::uint8_t range[RangeReadRecords * FileRecordSize];
      if (last < FileReader::PositionLimit &&
          Reader.ReadAt(first, range, FileRecordSize * static_cast<std::uint32_t>(hi - lo))) {
        return SearchRecordsInMemory(key, range, lo, hi, record);
      }
      continue;
    }
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::uint32_t position = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(mid);
    if (!Reader.ReadAt(position, record, FileRecordSize)) return false;
    const Probe probe = Compare(record, key);
    if (probe == Probe::Found) return true;
    if (probe == Probe::Lower) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

bool DiskDataBase::SearchRecordsInMemory(const std::uint8_t* key, const std::uint8_t* records, std::int32_t lo,
                                         std::int32_t hi, std::uint8_t (&record)[FileRecordSize]) {
  const std::int32_t base = lo;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* probed = records + std::size_t{FileRecordSize} * static_cast<std::size_t>(mid - base);
    const Probe probe = Compare(probed, key);
    if (probe == Probe::Found) {
      std::memcpy(record, probed, FileRecordSize);
      return true;
    }
    if (probe == Probe::Lower) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

}  // namespace quillon
