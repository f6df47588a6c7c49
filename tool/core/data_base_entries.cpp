/*
 * Words the faults found in single database entries, and checks one package table entry together
 * with the name it places. The builders for keys, records and sort order are reached through the
 * header's inline checks once a condition has failed, so they format without testing again.
 * CheckPackageEntry keeps nothing between calls and returns early where a fault leaves the later
 * checks without footing; its result also tells the caller whether to go on.
 */
#include "tool/core/data_base_entries.h"

#include <cstdio>
#include <span>

#include "io/unicode.h"

namespace quillon::tool {

namespace {

// Gives two lowercase digits per byte, high half first, with single spaces between bytes: 0x0a and
// 0xff become "0a ff". An empty span gives an empty string.
std::string ByteList(std::span<const std::uint8_t> bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 15];
  }
  return text;
}

// The bytes of a sort key (SortKeyOf) as stored, in hex.
std::string KeyBytes(SortedTable table, std::uint64_t key) {
  std::uint8_t bytes[8];
  const std::size_t size = SortKeySize(table);
  // Undoes SortKeyOf by taking the most significant byte first: for a size of 4, the key
  // 0x01020304 is shifted by 24, 16, 8 and 0 and gives 01 02 03 04.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(key >> (8 * (size - 1 - i)));
  return ByteList({bytes, size});
}

// The words for a name that is stored well enough to be read, or nothing.
std::optional<std::string> NameFault(const StoredName& name, const std::string& package) {
  if (name.Length > MaxStoredNameBytes) {
    return package + "'s name is stored in " + std::to_string(name.Length) + " bytes; at most " +
           std::to_string(MaxStoredNameBytes) + " are allowed";
  }
  // The marker takes 1 byte, so a wide name of 3 units has 7 bytes; 8 would leave half a unit
  // over.
  if (name.Wide && name.Length % 2 == 0) {
    return package + "'s name is in the wide form but " + std::to_string(name.Length) +
           " bytes long; the wide form is the marker and 2 bytes per UTF-16 unit, an odd length";
  }
  const std::u16string_view text = name.Text;
  // Steps by code point, so a surrogate pair is passed as a whole, while k counts units. A length
  // of 0 must return before the step, or the loop would not advance.
  for (std::size_t k = 0; k < text.size();) {
    const CodePoint point = DecodeUtf16At(text, k);
    if (point.Length == 0) return package + "'s name holds a lone UTF-16 surrogate at unit " + std::to_string(k);
    if (point.Code == 0) {
      return package + "'s name holds a NUL character at position " + std::to_string(k) +
             "; callers see the name cut there";
    }
    k += point.Length;
  }
  return std::nullopt;
}

}  // namespace

std::string FindingText(const Finding& finding) {
  char hex[24];
  // The cast matches %llx whatever type std::uint64_t is; "0x", 16 digits and the terminator take
  // at most 19 of the 24 chars.
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(finding.Offset));
  return "offset " + std::to_string(finding.Offset) + " (" + hex + "): " + finding.Message;
}

Finding NameKeyLengthFinding(std::uint64_t index, std::uint64_t offset) {
  return {offset + NameKeyLengthOffset,
          "name key " + std::to_string(index) + " has NameLength 0; a key string has 1 to 255 bytes"};
}

Finding FileRecordPackageFinding(std::uint64_t index, std::uint64_t offset, std::uint16_t packageIndex,
                                 std::uint32_t packagesCount) {
  return {offset + FileRecordPackageOffset, "file record " + std::to_string(index) + " names package " +
                                                std::to_string(packageIndex) + ", but there are only " +
                                                std::to_string(packagesCount) + " packages"};
}

Finding FileRecordReachFinding(std::uint64_t index, std::uint64_t offset) {
  return {offset, "file record " + std::to_string(index) +
                      " and those after it start beyond 2 GiB, where the library cannot read"};
}

// Needs an index of at least 1, since the entry before it is named by index - 1.
Finding OrderFinding(SortedTable table, std::uint64_t index, std::uint64_t offset, std::uint64_t previousKey,
                     std::uint64_t currentKey) {
  const bool keys = table == SortedTable::NameKeys;
  const std::string entry = keys ? "name key" : "file record";
  return {offset, entry + " " + std::to_string(index) + " is out of order: its bytes " + KeyBytes(table, currentKey) +
                      " sort before those of " + entry + " " + std::to_string(index - 1) + " (" +
                      KeyBytes(table, previousKey) + "); the " + (keys ? "name key table" : "file record table") +
                      " must ascend in byte-wise order"};
}

PackageCheck CheckPackageEntry(const DataBaseContents& image, std::uint64_t index) {
  PackageCheck check;
  auto add = [&check](PackageFault::Kind kind, std::uint64_t offset, std::string message) {
    check.Faults.push_back({kind, {offset, std::move(message)}});
  };
  const std::uint64_t count = image.HeaderFields().PackagesCount;
  const std::uint64_t nameArea = image.Offsets().PackageNamesOffset;
  const std::uint64_t entry = image.PackageEntryOffset(index);
  // A table the file ends inside places the name area past the end of the
  // file: its names are checked among themselves only.
  const bool whole = !image.PackageTableCut();
  const std::optional<std::uint32_t> offset = image.NameOffsetAt(index);
  if (index == 0 && whole) {
    if (offset && *offset != nameArea) {
      add(PackageFault::Kind::Once, entry,
          "package 0's name starts at " + std::to_string(*offset) + ", not where the name area begins (" +
              std::to_string(nameArea) + "): the names must lie back to back from there");
    }
  }
  if (!offset) {
    check.Last = true;
    return check;
  }
  const std::string package = "package " + std::to_string(index);
  // This tests the position of the table entry, not of its name. Entries lie at ascending
  // positions, so those after it are out of reach too and one finding covers them.
  if (entry >= FileReader::PositionLimit) {
    add(PackageFault::Kind::Once, entry,
        package + "'s table entry and those after it start beyond 2 GiB, where the library cannot read");
    check.Last = true;
    return check;
  }
  // No return here: the order and the name are still checked, so one package may yield several
  // faults.
  if (whole && index > 0 && *offset < nameArea) {
    add(PackageFault::Kind::Placement, entry,
        package + "'s name offset " + std::to_string(*offset) + " points before the name area (" +
            std::to_string(nameArea) + ")");
  }
  if (index + 1 < count) {
    // The name of the last entry of a cut table ends in its missing part:
    // the cut is reported already.
    const std::optional<std::uint32_t> next =
        index + 1 < image.PackageEntriesPresent() ? image.NameOffsetAt(index + 1) : std::nullopt;
    if (!next) return check;
    // Equal offsets fail too: with 40 and 40 the name would have no bytes. Returning here keeps a
    // name whose end is not above its start from being read.
    if (*offset >= *next) {
      add(PackageFault::Kind::Placement, entry,
          package + "'s name offset " + std::to_string(*offset) + " is not below the next one, " +
              std::to_string(*next) + ": name offsets must ascend strictly");
      return check;
    }
  } else if (*offset >= image.SizeSeenByLibrary()) {
    // The last package has no next offset, so its name ends with the file as the library sees it;
    // an offset equal to that size leaves no bytes.
    add(PackageFault::Kind::Once, entry,
        package + "'s name offset " + std::to_string(*offset) + " is not below the end of the file (" +
            std::to_string(image.SizeSeenByLibrary()) + ")");
    return check;
  }
  const StoredName name = image.NameOf(index);
  // A name may start past the limit although its table entry lies below it. Unreachable and
  // unreadable names are reported at the entry, badly formed ones at their own bytes.
  if (name.Offset >= FileReader::PositionLimit) {
    add(PackageFault::Kind::Name, entry, package + "'s name starts beyond 2 GiB, where the library cannot read");
  } else if (!name.Readable) {
    if (!name.Problem.empty())
      add(PackageFault::Kind::Name, entry, package + "'s name cannot be read: " + name.Problem);
  } else if (std::optional<std::string> fault = NameFault(name, package)) {
    add(PackageFault::Kind::Name, name.Offset, std::move(*fault));
  }
  return check;
}

}  // namespace quillon::tool
