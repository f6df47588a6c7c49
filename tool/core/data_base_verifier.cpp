#include "tool/core/data_base_verifier.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "io/unicode.h"
#include "tool/core/data_base_image.h"
#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

std::string ByteList(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ' ';
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 15];
  }
  return text;
}

// Collects findings and keeps the repeated kinds short.
class FindingList {
 public:
  void Add(std::uint64_t offset, std::string message) { Findings.push_back({offset, std::move(message)}); }

  // A fault that may repeat once per entry: the first few are listed, the
  // rest counted.
  void AddRepeated(int kind, std::uint64_t offset, std::string message) {
    std::size_t& seen = Repeats[kind];
    if (++seen <= MaxFindingsPerKind) Add(offset, std::move(message));
  }
  void CloseRepeated(int kind, std::uint64_t offset, const std::string& what) {
    const std::size_t seen = Repeats[kind];
    if (seen > MaxFindingsPerKind) {
      Add(offset, "... and " + std::to_string(seen - MaxFindingsPerKind) + " more " + what);
    }
  }

  std::vector<Finding> Take() { return std::move(Findings); }

 private:
  std::vector<Finding> Findings;
  std::size_t Repeats[8] = {};
};

enum Kind { KeyOrder, KeyLength, RecordOrder, RecordPackage, NameOrder, NameProblem, DuplicateHash };

class Verifier {
 public:
  explicit Verifier(const DataBaseImage& image) : Image(image) {}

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
    if (size - offsets.PackageNamesOffset < MinNameAreaSize) {
      Found.Add(offsets.PackageNamesOffset, "truncated: the name area holds " +
                                                std::to_string(size - offsets.PackageNamesOffset) +
                                                " bytes; at least " + std::to_string(MinNameAreaSize) +
                                                " are needed, since the last package entry is read with the 4 "
                                                "bytes after it");
    } else if (HasFault(LayoutFault::NoNameArea)) {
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

  // Checks that the entries at `offsetOf(i)` ascend in byte-wise order of
  // their first `keySize` bytes, and says so when they follow the numeric
  // order of the little-endian value instead.
  void CheckOrder(std::uint64_t present, std::size_t keySize,
                  const std::function<std::uint64_t(std::uint64_t)>& offsetOf,
                  const std::function<std::uint64_t(std::uint64_t)>& numericOf, Kind kind, const char* entry,
                  const char* table) {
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
      if (previousNumeric > currentNumeric) numericallySorted = false;
      if (std::memcmp(previous, current, keySize) > 0) {
        anyOutOfOrder = true;
        Found.AddRepeated(kind, offsetOf(i),
                          std::string(entry) + " " + std::to_string(i) + " is out of order: its bytes " +
                              ByteList(current, keySize) + " sort before those of " + entry + " " +
                              std::to_string(i - 1) + " (" + ByteList(previous, keySize) + "); the " + table +
                              " must ascend in byte-wise order");
      }
      std::memcpy(previous, current, keySize);
      previousNumeric = currentNumeric;
    }
    Found.CloseRepeated(kind, offsetOf(present - 1), std::string(entry) + "s out of order");
    if (anyOutOfOrder && numericallySorted) {
      Found.Add(offsetOf(0), std::string("the ") + table +
                                 " is sorted by numeric value instead of byte-wise order of its little-endian "
                                 "bytes: lookups will miss most of its entries");
    }
  }

  void CheckNameKeys() {
    const std::uint64_t present = Image.NameKeysPresent();
    for (std::uint64_t i = 0; i < present; ++i) {
      const std::optional<NameKey> key = Image.NameKeyAt(i);
      if (key && key->NameLength == 0) {
        Found.AddRepeated(KeyLength, Image.NameKeyOffset(i) + 4,
                          "name key " + std::to_string(i) + " has NameLength 0; a key string has 1 to 255 bytes");
      }
    }
    if (present > 0) Found.CloseRepeated(KeyLength, Image.NameKeyOffset(present - 1), "name keys of length 0");
    if (present < 2) return;
    CheckOrder(
        present, NameKeySize, [this](std::uint64_t i) { return Image.NameKeyOffset(i); },
        [this](std::uint64_t i) {
          const NameKey key = Image.NameKeyAt(i).value_or(NameKey{});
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
      if (record->PackageIndex >= packages) {
        Found.AddRepeated(RecordPackage, Image.FileRecordOffset(i) + FileRecordPackageOffset,
                          "file record " + std::to_string(i) + " names package " +
                              std::to_string(record->PackageIndex) + ", but there are only " +
                              std::to_string(packages) + " packages");
      }
      if (Image.FileRecordOffset(i) >= ReadPositionLimit) {
        Found.Add(Image.FileRecordOffset(i), "file record " + std::to_string(i) +
                                                 " and those after it start beyond 2 GiB, where the library "
                                                 "cannot read");
        break;
      }
    }
    if (present > 0) {
      Found.CloseRepeated(RecordPackage, Image.FileRecordOffset(present - 1), "records with a bad package index");
    }
    if (present < 2) return;
    CheckOrder(
        present, FileRecordKeySize, [this](std::uint64_t i) { return Image.FileRecordOffset(i); },
        [this](std::uint64_t i) { return Image.FileRecordAt(i).value_or(FileRecord{}).ContentHash; }, RecordOrder,
        "file record", "file record table");
  }

  void CheckPackages() {
    const std::uint64_t present = Image.PackageEntriesPresent();
    if (present == 0) return;
    // A table the file ends inside places the name area past the end of the
    // file: its names are checked among themselves only.
    const bool whole = !Image.PackageTableCut();
    if (whole) CheckFirstNameOffset();
    for (std::uint64_t i = 0; i < present; ++i) {
      if (!CheckPackage(i, whole)) return;
    }
    Found.CloseRepeated(NameOrder, Image.PackageEntryOffset(present - 1), "misplaced name offsets");
    Found.CloseRepeated(NameProblem, Image.PackageEntryOffset(present - 1), "badly formed names");
  }

  void CheckFirstNameOffset() {
    const std::uint64_t nameArea = Image.Offsets().PackageNamesOffset;
    const std::optional<std::uint32_t> first = Image.NameOffsetAt(0);
    if (first && *first != nameArea) {
      Found.Add(Image.PackageEntryOffset(0), "package 0's name starts at " + std::to_string(*first) +
                                                 ", not where the name area begins (" + std::to_string(nameArea) +
                                                 "): the names must lie back to back from there");
    }
  }

  // Checks one package's entry and name; false where the entries after it
  // are not to be checked.
  bool CheckPackage(std::uint64_t i, bool whole) {
    const std::uint64_t count = Image.HeaderFields().PackagesCount;
    const std::uint64_t nameArea = Image.Offsets().PackageNamesOffset;
    const std::uint64_t entry = Image.PackageEntryOffset(i);
    const std::optional<std::uint32_t> offset = Image.NameOffsetAt(i);
    if (!offset) return false;
    const std::string package = "package " + std::to_string(i);
    if (entry >= ReadPositionLimit) {
      Found.Add(entry, package +
                           "'s table entry and those after it start beyond 2 GiB, where the library "
                           "cannot read");
      return false;
    }
    if (whole && i > 0 && *offset < nameArea) {
      Found.AddRepeated(NameOrder, entry,
                        package + "'s name offset " + std::to_string(*offset) + " points before the name area (" +
                            std::to_string(nameArea) + ")");
    }
    if (i + 1 < count) {
      // The name of the last entry of a cut table ends in its missing part:
      // the cut is reported already.
      const std::optional<std::uint32_t> next =
          i + 1 < Image.PackageEntriesPresent() ? Image.NameOffsetAt(i + 1) : std::nullopt;
      if (!next) return true;
      if (*offset >= *next) {
        Found.AddRepeated(NameOrder, entry,
                          package + "'s name offset " + std::to_string(*offset) + " is not below the next one, " +
                              std::to_string(*next) + ": name offsets must ascend strictly");
        return true;
      }
    } else if (*offset >= Image.SizeSeenByLibrary()) {
      Found.Add(entry, package + "'s name offset " + std::to_string(*offset) + " is not below the end of the file (" +
                           std::to_string(Image.SizeSeenByLibrary()) + ")");
      return true;
    }
    CheckName(i, entry);
    return true;
  }

  void CheckName(std::uint64_t index, std::uint64_t entry) {
    const StoredName name = Image.NameOf(index);
    const std::string package = "package " + std::to_string(index);
    if (name.Offset >= ReadPositionLimit) {
      Found.AddRepeated(NameProblem, entry, package + "'s name starts beyond 2 GiB, where the library cannot read");
      return;
    }
    if (!name.Readable) {
      if (!name.Problem.empty())
        Found.AddRepeated(NameProblem, entry, package + "'s name cannot be read: " + name.Problem);
      return;
    }
    if (name.Length > MaxStoredNameBytes) {
      Found.AddRepeated(NameProblem, name.Offset,
                        package + "'s name is stored in " + std::to_string(name.Length) + " bytes; at most " +
                            std::to_string(MaxStoredNameBytes) + " are allowed");
      return;
    }
    if (name.Wide && name.Length % 2 == 0) {
      Found.AddRepeated(NameProblem, name.Offset,
                        package + "'s name is in the wide form but " + std::to_string(name.Length) +
                            " bytes long; the wide form is the marker and 2 bytes per UTF-16 unit, an odd length");
      return;
    }
    const std::u16string_view text = name.Text;
    for (std::size_t k = 0; k < text.size();) {
      const CodePoint point = DecodeUtf16At(text, k);
      if (point.Length == 0) {
        Found.AddRepeated(NameProblem, name.Offset,
                          package + "'s name holds a lone UTF-16 surrogate at unit " + std::to_string(k));
        return;
      }
      if (point.Code == 0) {
        Found.AddRepeated(NameProblem, name.Offset,
                          package + "'s name holds a NUL character at position " + std::to_string(k) +
                              "; callers see the name cut there");
        return;
      }
      k += point.Length;
    }
  }

  const DataBaseImage& Image;
  FindingList Found;
};

}  // namespace

std::vector<Finding> VerifyDataBase(const DataBaseImage& image) { return Verifier(image).Run(); }

std::vector<Finding> VerifyDataBase(std::span<const std::uint8_t> bytes) {
  return VerifyDataBase(DataBaseImage(bytes));
}

std::vector<Finding> DuplicateHashWarnings(const DataBaseImage& image) {
  FindingList found;
  const std::uint64_t present = image.FileRecordsPresent();
  // The group's first hash is copied: a windowed image may move its bytes
  // on the next read.
  std::array<std::uint8_t, FileRecordKeySize> first{};
  bool haveFirst = false;
  std::uint64_t groupStart = 0;
  const auto take = [&](std::uint64_t index) {
    const std::span<const std::uint8_t> bytes = image.BytesAt(image.FileRecordOffset(index), FileRecordKeySize);
    haveFirst = !bytes.empty();
    if (haveFirst) std::memcpy(first.data(), bytes.data(), FileRecordKeySize);
  };
  if (present > 0) take(0);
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

std::vector<Finding> VerifyLayout(const DataBaseImage& image) { return Verifier(image).RunOnLayout(); }

}  // namespace quillon::tool
