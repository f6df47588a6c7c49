// The limits each entry of a database is held to, one entry at a time, and
// the words for each fault. verify applies them to every entry of a file;
// the sorted-table reader applies them to each entry as it streams by, so
// that the two refuse the same entries in the same words.
#ifndef QUILLON_TOOL_CORE_DATA_BASE_ENTRIES_H_
#define QUILLON_TOOL_CORE_DATA_BASE_ENTRIES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tool/core/data_base_image.h"

namespace quillon::tool {

struct Finding {
  std::uint64_t Offset;  // where in the file the problem lies
  std::string Message;
};

// A finding as every line of the tool tells it: "offset 21 (0x15): ...".
std::string FindingText(const Finding& finding);

// Name key `index`, stored at `offset`: its NameLength must not be 0.
std::optional<Finding> NameKeyLengthFault(std::uint64_t index, std::uint64_t offset, std::uint8_t nameLength);

// File record `index`, stored at `offset`: its package must be one of the
// `packagesCount`, and the record must start where the library can read,
// below 2 GiB; past that limit no record after it can be read either.
std::optional<Finding> FileRecordPackageFault(std::uint64_t index, std::uint64_t offset, std::uint16_t packageIndex,
                                              std::uint32_t packagesCount);
std::optional<Finding> FileRecordReachFault(std::uint64_t index, std::uint64_t offset);

// The two sorted tables, and the bytes of an entry that decide its place.
enum class SortedTable { NameKeys, FileRecords };
constexpr std::size_t SortKeySize(SortedTable table) {
  return table == SortedTable::NameKeys ? NameKeySize : FileRecordKeySize;
}

// Entry `index` of `table`, stored at `offset`, whose sort key bytes are
// `current`, against those of the entry before it, `previous`: the table
// must ascend in byte-wise order.
std::optional<Finding> OrderFault(SortedTable table, std::uint64_t index, std::uint64_t offset,
                                  std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current);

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
PackageCheck CheckPackageEntry(const DataBaseImage& image, std::uint64_t index);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_DATA_BASE_ENTRIES_H_
