// The limits each entry of a database is held to, one entry at a time, and
// the words for each fault. verify applies them to every entry of a file;
// the sorted-table reader applies them to each entry as it streams by, so
// that the two refuse the same entries in the same words.
#ifndef QUILLON_TOOL_CORE_DATA_BASE_ENTRIES_H_
#define QUILLON_TOOL_CORE_DATA_BASE_ENTRIES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file_reader.h"
#include "tool/core/data_base_contents.h"

namespace quillon::tool {

struct Finding {
  std::uint64_t Offset;  // where in the file the problem lies
  std::string Message;
};

// A finding as every line of the tool tells it: "offset 21 (0x15): ...".
std::string FindingText(const Finding& finding);

// The words for each fault below; the checks are inline, since a reader
// applies them to every entry it streams.
Finding NameKeyLengthFinding(std::uint64_t index, std::uint64_t offset);
Finding FileRecordPackageFinding(std::uint64_t index, std::uint64_t offset, std::uint16_t packageIndex,
                                 std::uint32_t packagesCount);
Finding FileRecordReachFinding(std::uint64_t index, std::uint64_t offset);

// Name key `index`, stored at `offset`: its NameLength must not be 0.
inline std::optional<Finding> NameKeyLengthFault(std::uint64_t index, std::uint64_t offset, std::uint8_t nameLength) {
  if (nameLength != 0) return std::nullopt;
  return NameKeyLengthFinding(index, offset);
}

// File record `index`, stored at `offset`: its package must be one of the
// `packagesCount`, and the record must start where the library can read,
// below 2 GiB; past that limit no record after it can be read either.
inline std::optional<Finding> FileRecordPackageFault(std::uint64_t index, std::uint64_t offset,
                                                     std::uint16_t packageIndex, std::uint32_t packagesCount) {
  if (packageIndex < packagesCount) return std::nullopt;
  return FileRecordPackageFinding(index, offset, packageIndex, packagesCount);
}
inline std::optional<Finding> FileRecordReachFault(std::uint64_t index, std::uint64_t offset) {
  if (offset < FileReader::PositionLimit) return std::nullopt;
  return FileRecordReachFinding(index, offset);
}

// The two sorted tables, and the bytes of an entry that decide its place.
enum class SortedTable { NameKeys, FileRecords };
constexpr std::size_t SortKeySize(SortedTable table) {
  return table == SortedTable::NameKeys ? NameKeySize : FileRecordKeySize;
}

// An entry's sort key bytes read most significant first: the numeric order
// of these numbers is the byte-wise order of the bytes, the tables' order.
inline std::uint64_t SortKeyOf(SortedTable table, const std::uint8_t* key) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < SortKeySize(table); ++i) value = (value << 8) | key[i];
  return value;
}

Finding OrderFinding(SortedTable table, std::uint64_t index, std::uint64_t offset, std::uint64_t previousKey,
                     std::uint64_t currentKey);

// Entry `index` of `table`, stored at `offset`, whose sort key (SortKeyOf)
// is `currentKey`, against that of the entry before it, `previousKey`: the
// table must ascend in byte-wise order (equal entries may follow each
// other).
inline std::optional<Finding> OrderFault(SortedTable table, std::uint64_t index, std::uint64_t offset,
                                         std::uint64_t previousKey, std::uint64_t currentKey) {
  if (previousKey <= currentKey) return std::nullopt;
  return OrderFinding(table, index, offset, previousKey, currentKey);
}

// What is wrong with one package's table entry and stored name. `Once`
// faults are told once each; `Placement` (a misplaced name offset) and
// `Name` (a badly formed name) may repeat for every package.
struct PackageFault {
  enum class Kind { Once, Placement, Name };
  Kind Type;
  Finding Where;
};
struct PackageCheck {
  std::vector<PackageFault> Faults;  // in the order verify lists them
  bool Last = false;                 // the entries after this one cannot be checked
};
// Checks package `index` of `image`: where its name offset lies (the first
// one where the name area begins, each below the next, the last below the
// end of the file, all below 2 GiB) and the name it places (readable, at
// most 255 bytes, an odd length in the wide form, no lone surrogate, no NUL).
PackageCheck CheckPackageEntry(const DataBaseContents& image, std::uint64_t index);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_DATA_BASE_ENTRIES_H_
