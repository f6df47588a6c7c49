#include <atomic>
#include <cstring>
#include <optional>

#include "database/binary_search.h"
#include "database/disk_data_base.h"

namespace quillon {

namespace {

// The record's key bytes against the wanted key, as memcmp ranks them.
int OrderOf(const std::uint8_t* record, std::uint64_t wanted) { return Order(RecordKeyOrder(record), wanted); }

// How many levels below a probe of the kept levels the search asks for the
// node in advance: the 16 nodes four levels down share one cache line.
constexpr std::uint32_t KeptPrefetchLevels = 4;

// A search range of at most this many bytes of records is read in one piece
// (on the stack of the lookup) and searched in memory; docs/benchmarks.md
// has what was measured.
constexpr std::uint32_t RangeReadBytes = 8192;
constexpr std::int32_t RangeReadRecords = static_cast<std::int32_t>(RangeReadBytes / FileRecordSize);

// A range of kept levels of at most this many bytes of records, met at a
// record that no lookup has kept yet, is read in one piece: every kept
// record inside it is kept from that one read, and the search goes on in
// memory. A fresh handle so fills its kept levels a few reads a lookup
// rather than one read a level.
constexpr std::uint32_t KeptFillBytes = 64 * 1024;
constexpr std::int32_t KeptFillRecords = static_cast<std::int32_t>(KeptFillBytes / FileRecordSize);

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
  SearchRange range = SearchRange::OfTable(FilesCount);
  if (range.IsEmpty()) return false;
  std::uint8_t key[FileRecordKeySize];
  EncodeFixed64(key, hash);
  const std::uint64_t wanted = RecordKeyOrder(key);

  // The first levels from what the handle keeps, then the rest of the same
  // search on the file.
  std::uint8_t record[FileRecordSize];
  bool fillTried = false;
  SearchEnd end;
  for (;;) {
    end = SearchWhile(
        range, [&](const SearchRange& at, std::int32_t mid) { return OrderAtKept(at, mid, wanted, record); },
        [&](const SearchRange& at) {
          return at.Depth < CachedLevels && (fillTried || at.Size() > KeptFillRecords || IsKept(at.Node));
        });
    if (end != SearchEnd::Paused || range.Depth >= CachedLevels) break;
    // A range of records not kept yet that fits in one read: kept from it,
    // and searched in memory, the same probes as one by one. Only where each
    // of them could be read on its own, as for the range at the end.
    fillTried = true;
    const std::uint32_t first = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(range.Lo);
    const std::uint32_t last = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(range.Hi - 1);
    std::uint8_t records[KeptFillRecords * FileRecordSize];
    if (last < FileReader::PositionLimit &&
        Reader.ReadAt(first, records, FileRecordSize * static_cast<std::uint32_t>(range.Size()))) {
      KeepRecords(range, records);
      if (!SearchRecordsInMemory(wanted, records, range.Lo, range.Hi, record)) return false;
      end = SearchEnd::Found;
      break;
    }
  }
  if (end == SearchEnd::Paused)
    end = SearchFileRecords(wanted, range.Lo, range.Hi, record) ? SearchEnd::Found : SearchEnd::Absent;
  if (end != SearchEnd::Found) return false;

  const FileRecord match = DecodeFileRecord(record);
  if (tag != nullptr) *tag = match.Tag;
  if (packageName != nullptr) return ReadPackageName(match.PackageIndex, packageName, packageNameCount);
  return true;
}

std::optional<int> DiskDataBase::OrderAtKept(const SearchRange& at, std::int32_t mid, std::uint64_t wanted,
                                             std::uint8_t (&record)[FileRecordSize]) const {
  KeptPrefix* kept = reinterpret_cast<KeptPrefix*>(KeptPrefixes.Data());
  // The node this search may probe four levels down, asked for while this
  // probe decides; only below the last kept level is there none.
  if (at.Depth + KeptPrefetchLevels < CachedLevels) Prefetch(kept + (std::size_t{at.Node} << KeptPrefetchLevels));
  const KeptPrefix stored = std::atomic_ref<KeptPrefix>(kept[at.Node]).load(std::memory_order_relaxed);
  const auto prefix = static_cast<KeptPrefix>(wanted >> 32);
  if (stored != 0 && (stored ^ KeptPrefixMask) != prefix) return Order(stored ^ KeptPrefixMask, prefix);
  // Not kept yet, or its prefix is the wanted key's: the record decides.
  const std::uint32_t position = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(mid);
  if (!Reader.ReadAt(position, record, FileRecordSize)) return std::nullopt;
  if (stored == 0) KeepRecord(at.Node, record);
  return OrderOf(record, wanted);
}

bool DiskDataBase::IsKept(std::uint32_t node) const {
  KeptPrefix& kept = reinterpret_cast<KeptPrefix*>(KeptPrefixes.Data())[node];
  return std::atomic_ref<KeptPrefix>(kept).load(std::memory_order_relaxed) != 0;
}

void DiskDataBase::KeepRecord(std::uint32_t node, const std::uint8_t* key) const {
  KeptPrefix& kept = reinterpret_cast<KeptPrefix*>(KeptPrefixes.Data())[node];
  const auto prefix = static_cast<KeptPrefix>(RecordKeyOrder(key) >> 32);
  // The one prefix that would be stored as zero stays unkept.
  if (prefix != KeptPrefixMask)
    std::atomic_ref<KeptPrefix>(kept).store(prefix ^ KeptPrefixMask, std::memory_order_relaxed);
}

void DiskDataBase::KeepRecords(const SearchRange& range, const std::uint8_t* records) const {
  // The probes of every search that reaches `range`, down to the last kept
  // level: node n's two successors split the range at its middle. At most
  // CachedLevels deep.
  if (range.IsEmpty() || range.Depth >= CachedLevels) return;
  const std::int32_t mid = range.Mid();
  KeepRecord(range.Node, records + std::size_t{FileRecordSize} * static_cast<std::size_t>(mid - range.Lo));
  KeepRecords({range.Lo, mid, 2 * range.Node, range.Depth + 1}, records);
  KeepRecords({mid + 1, range.Hi, 2 * range.Node + 1, range.Depth + 1},
              records + std::size_t{FileRecordSize} * static_cast<std::size_t>(mid + 1 - range.Lo));
}

bool DiskDataBase::SearchFileRecords(std::uint64_t wanted, std::int32_t lo, std::int32_t hi,
                                     std::uint8_t (&record)[FileRecordSize]) const {
  SearchRange range{lo, hi};
  bool rangeTried = false;
  for (;;) {
    const SearchEnd end = SearchWhile(
        range,
        [&](const SearchRange&, std::int32_t mid) -> std::optional<int> {
          const std::uint32_t position = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(mid);
          if (!Reader.ReadAt(position, record, FileRecordSize)) return std::nullopt;
          return OrderOf(record, wanted);
        },
        [&](const SearchRange& at) { return rangeTried || at.Size() > RangeReadRecords; });
    if (end != SearchEnd::Paused) return end == SearchEnd::Found;
    // What is left of the search fits in one read: the same probes follow
    // in memory. Only where each of them could be read on its own, though:
    // a record that starts at the reader's position limit or past it, or
    // that is missing from a file cut short, makes the probe-by-probe
    // search give the answer, exactly as it would have.
    rangeTried = true;
    const std::uint32_t first = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(range.Lo);
    const std::uint32_t last = FileRecordsOffset + FileRecordSize * static_cast<std::uint32_t>(range.Hi - 1);
    std::uint8_t records[RangeReadRecords * FileRecordSize];
    if (last < FileReader::PositionLimit &&
        Reader.ReadAt(first, records, FileRecordSize * static_cast<std::uint32_t>(range.Size()))) {
      return SearchRecordsInMemory(wanted, records, range.Lo, range.Hi, record);
    }
  }
}

bool DiskDataBase::SearchRecordsInMemory(std::uint64_t wanted, const std::uint8_t* records, std::int32_t lo,
                                         std::int32_t hi, std::uint8_t (&record)[FileRecordSize]) {
  SearchRange range{lo, hi};
  auto at = [&](std::int32_t index) {
    return records + std::size_t{FileRecordSize} * static_cast<std::size_t>(index - lo);
  };
  if (SearchAll(range, [&](const SearchRange&, std::int32_t mid) -> std::optional<int> {
        return OrderOf(at(mid), wanted);
      }) != SearchEnd::Found) {
    return false;
  }
  std::memcpy(record, at(range.Mid()), FileRecordSize);
  return true;
}

}  // namespace quillon
