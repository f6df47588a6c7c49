/*
 * Runs a database image through its checks in a fixed order and gathers the faults as findings.
 * The header comes first, and its result decides whether anything else is looked at, because the
 * areas, sorted tables and packages are found through offsets worked out from its counts. Faults
 * that can recur go through a list that shows the first few of a kind and counts the rest. The
 * layout entry points run just the first two steps, and the duplicate hash search stands apart
 * with a list of its own.
 */
#include "tool/core/data_base_verifier.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "tool/core/data_base_contents.h"
#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

// Collects findings and keeps the repeated kinds short.
class FindingList {
 public:
  void Add(std::uint64_t offset, std::string message) { Findings.push_back({offset, std::move(message)}); }

  // A fault that may repeat once per entry: the first few are listed, the
  // rest counted.
  void AddRepeated(int kind, std::uint64_t offset, std::string message) {
    // Counts the faults that are not listed too: the tenth is shown, the eleventh just raises the
    // number that CloseRepeated reads.
    std::size_t& seen = Repeats[kind];
    if (++seen <= MaxFindingsPerKind) Add(offset, std::move(message));
  }
  // Must follow the last AddRepeated of its kind, as it tells the count reached so far: 13 faults
  // give 10 findings and "... and 3 more". The offset is the caller's choice of place for the
  // summary.
  void CloseRepeated(int kind, std::uint64_t offset, const std::string& what) {
    const std::size_t seen = Repeats[kind];
    if (seen > MaxFindingsPerKind) {
      Add(offset, "... and " + std::to_string(seen - MaxFindingsPerKind) + " more " + what);
    }
  }

  std::vector<Finding> Take() { return std::move(Findings); }

 private:
  std::vector<Finding> Findings;
  // Indexed by Kind, whose values run from 0 to 6; a kind past 7 would need a larger array.
  std::size_t Repeats[8] = {};
};

enum Kind { KeyOrder, KeyLength, RecordOrder, RecordPackage, NameOrder, NameProblem, DuplicateHash };

class Verifier {
 public:
  explicit Verifier(const DataBaseContents& image) : Image(image) {}

  std::vector<Finding> Run() {
    if (CheckHeader()) {
      CheckAreas();
      CheckLargeFile();
      CheckNameKeys();
      CheckFileRecords();
      CheckPackages();
    }
    return Found.Take();
  }

  std::vector<Finding> RunOnLayout() {
    if (CheckHeader()) CheckAreas();
    return Found.Take();
  }

 private:
  // Returns false where the later checks would have no sound offsets to work from. A count of 0 is
  // reported but does not stop the run, since the offsets can still be worked out.
  bool CheckHeader() {
    if (!Image.HasHeader()) {
      Found.Add(0, "truncated: the header needs " + std::to_string(HeaderSize) + " bytes, the file has " +
                       std::to_string(Image.Size()));
      return false;
    }
    if (HasFault(LayoutFault::BadMagic)) {
      Found.Add(0, "not a quillon database: bad magic");
      return false;
    }
    const struct {
      LayoutFault Fault;
      std::uint64_t Offset;
      const char* Name;
    } counts[] = {{LayoutFault::NoNameKeys, 4, "NameKeysCount"},
                  {LayoutFault::NoFileRecords, 8, "FilesCount"},
                  {LayoutFault::NoPackages, 12, "PackagesCount"}};
    for (const auto& count : counts) {
      if (HasFault(count.Fault)) {
        Found.Add(count.Offset,
                  std::string(count.Name) + " is 0: every table needs at least one entry, or the file does not open");
      }
    }
    const AreaOffsets offsets = Image.Offsets();
    if (HasFault(LayoutFault::OffsetsPast32Bits)) {
      Found.Add(4, "the counts put the name area at " + std::to_string(offsets.PackageNamesOffset) +
                       ", beyond what a 32-bit offset reaches");
      return false;
    }
    return true;
  }

  void CheckAreas() {
    const AreaOffsets offsets = Image.Offsets();
    const std::uint64_t size = Image.Size();
    if (HasFault(LayoutFault::ShortFile)) {
      Found.Add(size, "truncated: the file has " + std::to_string(size) + " bytes; the open reads the first " +
                          std::to_string(OpenReadSize));
    }
    // Each area ends where the next begins, so the first one cut explains the rest and the loop
    // returns. With ends at 80, 120 and 160 and a size of 100, just the file record table is
    // named.
    const struct {
      std::uint64_t Start, End;
      const char* Name;
    } areas[] = {{NameKeysOffset, offsets.FileRecordsOffset, "name key table"},
                 {offsets.FileRecordsOffset, offsets.PackageTableOffset, "file record table"},
                 {offsets.PackageTableOffset, offsets.PackageNamesOffset, "package table"}};
    for (const auto& area : areas) {
      if (area.End > size) {
        Found.Add(area.Start, std::string("truncated: ") + area.Name + " ends past the end of the file");
        return;
      }
    }
    // Cannot wrap below 0: the loop has shown that the package table, and so the start of the name
    // area, lies within the file.
    if (size - offsets.PackageNamesOffset < MinNameAreaSize) {
      Found.Add(offsets.PackageNamesOffset, "truncated: the name area holds " +
                                                std::to_string(size - offsets.PackageNamesOffset) +
                                                " bytes; at least " + std::to_string(MinNameAreaSize) +
                                                " are needed, since the last package entry is read with the 4 "
                                                "bytes after it");
    } else if (HasFault(LayoutFault::NoNameArea)) {
      // For example, 4294967396 bytes count as 100, so a name area starting at 200 is out of the
      // library's sight though the file holds it.
      Found.Add(0, "the file has " + std::to_string(size) + " bytes, 4 GiB or more; the library sees " +
                       std::to_string(size & UINT32_MAX) +
                       " of them (the size modulo 2^32), which end before the "
                       "name area at " +
                       std::to_string(offsets.PackageNamesOffset));
    }
  }

  // A file of 4 GiB or more whose low 32 bits of size still reach the name
  // area opens, but the library reads it as that much shorter file.
  void CheckLargeFile() {
    const std::uint64_t size = Image.Size();
    if (size <= UINT32_MAX || HasFault(LayoutFault::NoNameArea)) return;
    Found.Add(0, "the file has " + std::to_string(size) +
                     " bytes, 4 GiB or more; only the low 32 bits of its "
                     "size count, so the library sees " +
                     std::to_string(Image.SizeSeenByLibrary()) + " bytes and the last package's name ends there");
  }

  // The faults that keep the library from opening the file are those of the
  // format's layout check; only the findings here explain them.
  bool HasFault(LayoutFault fault) const { return HasLayoutFault(fault, Image.HeaderFields(), Image.Size()); }

  // Checks that the entries at `offsetOf(i)` of `table` ascend in
  // byte-wise order of their sort keys, and says so when they follow the
  // numeric order of the little-endian value instead.
  void CheckOrder(std::uint64_t present, SortedTable table, const std::function<std::uint64_t(std::uint64_t)>& offsetOf,
                  const std::function<std::uint64_t(std::uint64_t)>& numericOf, Kind kind, const char* entry,
                  const char* tableName) {
    // Callers pass a table of at least 2 entries; the summary below needs the offset of entry
    // present - 1.
    const std::size_t keySize = SortKeySize(table);
    bool numericallySorted = true;
    bool anyOutOfOrder = false;
    // Each entry's bytes are copied, since the next read of the image may
    // replace what a span of them shows.
    std::uint8_t previous[FileRecordKeySize];
    std::uint8_t current[FileRecordKeySize];
    static_assert(NameKeySize <= sizeof previous);
    const std::span<const std::uint8_t> first = Image.BytesAt(offsetOf(0), keySize);
    if (first.empty()) return;
    std::memcpy(previous, first.data(), keySize);
    std::uint64_t previousNumeric = numericOf(0);
    for (std::uint64_t i = 1; i < present; ++i) {
      const std::span<const std::uint8_t> bytes = Image.BytesAt(offsetOf(i), keySize);
      if (bytes.empty()) break;
      std::memcpy(current, bytes.data(), keySize);
      const std::uint64_t currentNumeric = numericOf(i);
      // Stays true for a table sorted by value: in two bytes, 1 and 256 are stored as 01 00 and 00
      // 01, so the numbers ascend while the bytes do not.
      if (previousNumeric > currentNumeric) numericallySorted = false;
      if (std::optional<Finding> fault =
              OrderFault(table, i, offsetOf(i), SortKeyOf(table, previous), SortKeyOf(table, current))) {
        anyOutOfOrder = true;
        Found.AddRepeated(kind, fault->Offset, std::move(fault->Message));
      }
      // Each entry is measured against its neighbour, not against the highest key so far: keys 5,
      // 1, 2 give one fault, at the 1.
      std::memcpy(previous, current, keySize);
      previousNumeric = currentNumeric;
    }
    Found.CloseRepeated(kind, offsetOf(present - 1), std::string(entry) + "s out of order");
    // Both are needed: a table that ascends in both orders has no fault, and one that ascends in
    // neither is not explained by numeric sorting.
    if (anyOutOfOrder && numericallySorted) {
      Found.Add(offsetOf(0), std::string("the ") + tableName +
                                 " is sorted by numeric value instead of byte-wise order of its little-endian "
                                 "bytes: lookups will miss most of its entries");
    }
  }

  void CheckNameKeys() {
    const std::uint64_t present = Image.NameKeysPresent();
    // Lengths get a pass of their own, so their findings come before those on order; a key that
    // cannot be read is passed over.
    for (std::uint64_t i = 0; i < present; ++i) {
      const std::optional<NameKey> key = Image.NameKeyAt(i);
      if (!key) continue;
      if (std::optional<Finding> fault = NameKeyLengthFault(i, Image.NameKeyOffset(i), key->NameLength)) {
        Found.AddRepeated(KeyLength, fault->Offset, std::move(fault->Message));
      }
    }
    if (present > 0) Found.CloseRepeated(KeyLength, Image.NameKeyOffset(present - 1), "name keys of length 0");
    if (present < 2) return;
    CheckOrder(
        present, SortedTable::NameKeys, [this](std::uint64_t i) { return Image.NameKeyOffset(i); },
        [this](std::uint64_t i) {
          const NameKey key = Image.NameKeyAt(i).value_or(NameKey{});
          // Puts the hash above the length, so the length decides between equal hashes: hash 0x12
          // and length 5 give 0x1205. Widening before the shift keeps the hash's top bits.
          return (std::uint64_t{key.NameHash} << 8) | key.NameLength;
        },
        KeyOrder, "name key", "name key table");
  }

  void CheckFileRecords() {
    const std::uint64_t present = Image.FileRecordsPresent();
    const std::uint32_t packages = Image.HeaderFields().PackagesCount;
    for (std::uint64_t i = 0; i < present; ++i) {
      const std::optional<FileRecord> record = Image.FileRecordAt(i);
      if (!record) break;
      const std::uint64_t offset = Image.FileRecordOffset(i);
      if (std::optional<Finding> fault = FileRecordPackageFault(i, offset, record->PackageIndex, packages)) {
        Found.AddRepeated(RecordPackage, fault->Offset, std::move(fault->Message));
      }
      // One record may have both faults. This one is added as a single finding, not a repeated
      // one, because the loop ends here: offsets grow with the index, so the records after it lie
      // past the limit too.
      if (std::optional<Finding> fault = FileRecordReachFault(i, offset)) {
        Found.Add(fault->Offset, std::move(fault->Message));
        break;
      }
    }
    if (present > 0) {
      Found.CloseRepeated(RecordPackage, Image.FileRecordOffset(present - 1), "records with a bad package index");
    }
    if (present < 2) return;
    CheckOrder(
        present, SortedTable::FileRecords, [this](std::uint64_t i) { return Image.FileRecordOffset(i); },
        [this](std::uint64_t i) { return Image.FileRecordAt(i).value_or(FileRecord{}).ContentHash; }, RecordOrder,
        "file record", "file record table");
  }

  void CheckPackages() {
    const std::uint64_t present = Image.PackageEntriesPresent();
    if (present == 0) return;
    for (std::uint64_t i = 0; i < present; ++i) {
      PackageCheck check = CheckPackageEntry(Image, i);
      for (PackageFault& fault : check.Faults) {
        // Once faults are listed in full, while the other two kinds are held to the limit per
        // kind, so that a damaged table does not flood the output.
        switch (fault.Type) {
          case PackageFault::Kind::Once: Found.Add(fault.Where.Offset, std::move(fault.Where.Message)); break;
          case PackageFault::Kind::Placement:
            Found.AddRepeated(NameOrder, fault.Where.Offset, std::move(fault.Where.Message));
            break;
          case PackageFault::Kind::Name:
            Found.AddRepeated(NameProblem, fault.Where.Offset, std::move(fault.Where.Message));
            break;
        }
      }
      if (check.Last) return;
    }
    Found.CloseRepeated(NameOrder, Image.PackageEntryOffset(present - 1), "misplaced name offsets");
    Found.CloseRepeated(NameProblem, Image.PackageEntryOffset(present - 1), "badly formed names");
  }

  // Not owned: the image must outlive the verifier.
  const DataBaseContents& Image;
  FindingList Found;
};

}  // namespace

std::vector<Finding> VerifyDataBase(const DataBaseContents& image) { return Verifier(image).Run(); }

std::vector<Finding> VerifyDataBase(std::span<const std::uint8_t> bytes) {
  // The temporary image lives until the call returns, and the findings own their text, so nothing
  // in the result refers to `bytes`.
  return VerifyDataBase(DataBaseContents(bytes));
}

// Walks the records as runs of neighbours with equal hashes, so equal hashes that stand apart in
// an unsorted table are not joined.
std::vector<Finding> DuplicateHashWarnings(const DataBaseContents& image) {
  FindingList found;
  const std::uint64_t present = image.FileRecordsPresent();
  // The group's first hash is copied: a windowed image may move its bytes
  // on the next read.
  std::array<std::uint8_t, FileRecordKeySize> first{};
  bool haveFirst = false;
  std::uint64_t groupStart = 0;
  // A record that cannot be read leaves haveFirst false, so nothing is matched against it and its
  // group is not reported.
  const auto take = [&](std::uint64_t index) {
    const std::span<const std::uint8_t> bytes = image.BytesAt(image.FileRecordOffset(index), FileRecordKeySize);
    haveFirst = !bytes.empty();
    if (haveFirst) std::memcpy(first.data(), bytes.data(), FileRecordKeySize);
  };
  if (present > 0) take(0);
  // Goes one step past the last record, where the empty span closes the final group. With hashes
  // A, A, B, step 2 reports records 0 to 1, and step 3 ends the group of B, which is too short to
  // report.
  for (std::uint64_t i = 1; i <= present; ++i) {
    const std::span<const std::uint8_t> current =
        i < present ? image.BytesAt(image.FileRecordOffset(i), FileRecordKeySize) : std::span<const std::uint8_t>();
    if (!current.empty() && haveFirst && std::memcmp(first.data(), current.data(), FileRecordKeySize) == 0) continue;
    if (i - groupStart > 1 && haveFirst) {
      const std::string hex = Hex64(DecodeFixed64(first.data()));
      found.AddRepeated(DuplicateHash, image.FileRecordOffset(groupStart),
                        "warning: file records " + std::to_string(groupStart) + " to " + std::to_string(i - 1) +
                            " have the same content hash " + hex +
                            "; a lookup returns whichever of them its search reaches first");
    }
    groupStart = i;
    if (i < present) take(i);
  }
  if (present > 0)
    found.CloseRepeated(DuplicateHash, image.FileRecordOffset(present - 1), "content hashes held by several records");
  return found.Take();
}

std::vector<Finding> VerifyLayout(const DataBaseContents& image) { return Verifier(image).RunOnLayout(); }

// One layout finding is enough to refuse a file, even a single count of 0. Header faults are found
// before area faults, so they come first as the reason.
std::optional<Finding> UnusableLayout(const DataBaseContents& image) {
  std::vector<Finding> findings = VerifyLayout(image);
  if (findings.empty()) return std::nullopt;
  return std::move(findings.front());
}

}  // namespace quillon::tool
