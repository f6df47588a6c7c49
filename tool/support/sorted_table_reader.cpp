/*
 * Reads the two sorted tables of a database file, name keys and file records, one entry at a time
 * in file order. Open checks the layout, loads the package names and sets one cursor on each
 * table; the cursors share the file but move independently. Each Next method takes an entry from
 * Advance, checks its fields, then its order against the entry before, and only then hands it out.
 * They return false both at the end of a table and on a fault: an empty reason means the end.
 */
#include "tool/support/sorted_table_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "tool/core/data_base_contents.h"
#include "tool/core/data_base_verifier.h"

namespace quillon::tool {

namespace {

// The bytes of a table copied out of the windows at a time: a whole number
// of entries, well inside one window.
constexpr std::uint64_t PieceBytes = std::uint64_t{64} << 10;
static_assert(PieceBytes <= FileWindow::WindowSize);

}  // namespace

// On false, reason tells why, and Names may hold the packages read before the fault, so the reader
// is usable only after true.
bool SortedTableReader::Open(const std::filesystem::path& path, std::string& reason) {
  Names.clear();
  if (!File.Open(path, reason)) return false;
  File.Hold(File.Size());
  const DataBaseContents image(File, File.Size());
  const std::optional<Finding> refusal = UnusableLayout(image);
  // A read that failed leaves the image without the bytes it asked for:
  // what it then finds says nothing about the file.
  if (!File.Error().empty()) {
    reason = File.Error();
    return false;
  }
  if (refusal) {
    reason = FindingText(*refusal);
    return false;
  }
  const Header header = image.HeaderFields();
  PackagesCount = header.PackagesCount;
  Names.reserve(PackagesCount);
  for (std::uint32_t i = 0; i < PackagesCount; ++i) {
    const PackageCheck check = CheckPackageEntry(image, i);
    StoredName name;
    // The name is looked up only for an entry that passed its check. Otherwise it stays default,
    // and one of the tests below returns. The read error is tested first, because a failed read
    // can also show up as a fault of the entry.
    if (check.Faults.empty() && !check.Last) name = image.NameOf(i);
    if (!File.Error().empty()) {
      reason = File.Error();
      return false;
    }
    if (!check.Faults.empty()) {
      reason = FindingText(check.Faults.front().Where);
      return false;
    }
    if (check.Last || !name.Readable) {
      // Not for a file of a sound layout, whose package table lies whole in
      // the file below the names.
      reason = FindingText({image.PackageEntryOffset(i), "package " + std::to_string(i) + "'s name cannot be read"});
      return false;
    }
    Names.push_back(std::move(name.Text));
  }
  const AreaOffsets offsets = image.Offsets();
  // Both cursors are replaced whole, so no position or piece of a file opened earlier carries
  // over.
  Keys = Cursor();
  Keys.Table = SortedTable::NameKeys;
  Keys.Start = NameKeysOffset;
  Keys.Count = header.NameKeysCount;
  Keys.EntrySize = NameKeySize;
  Records = Cursor();
  Records.Table = SortedTable::FileRecords;
  Records.Start = offsets.FileRecordsOffset;
  Records.Count = header.FilesCount;
  Records.EntrySize = FileRecordSize;
  return true;
}

// An empty piece makes the next Advance fetch again. LastKey may stay as it is, since Ordered does
// not look at it for entry 0.
void SortedTableReader::Rewind() {
  for (Cursor* cursor : {&Keys, &Records}) {
    cursor->Next = 0;
    cursor->PieceCount = 0;
  }
}

// Returns the next entry, or null with an empty reason at the end and a filled one when the read
// failed. The pointer goes into the cursor's piece and holds until the next piece is loaded. Next
// is moved past the entry, so callers find its index at Next - 1; after a failed read it stays,
// and another call tries the same entry.
const std::uint8_t* SortedTableReader::Advance(Cursor& cursor, std::string& reason) {
  reason.clear();
  if (cursor.Next >= cursor.Count) return nullptr;
  if (cursor.Next < cursor.PieceFirst || cursor.Next >= cursor.PieceFirst + cursor.PieceCount) {
    const std::uint64_t offset = cursor.Start + cursor.Next * cursor.EntrySize;
    // The division rounds down, so a piece holds whole entries. With entries of 16 bytes, for
    // example, a piece takes 4096, and a table of 5000 is read as 4096 and then 904.
    const std::uint64_t count = std::min(cursor.Count - cursor.Next, PieceBytes / cursor.EntrySize);
    const std::span<const std::uint8_t> bytes = File.Fetch(offset, static_cast<std::size_t>(count * cursor.EntrySize));
    if (bytes.empty()) {
      cursor.PieceCount = 0;
      reason = FindingText({offset, "cannot be read: " + File.Error()});
      return nullptr;
    }
    // The cursor keeps its own copy, so its entries outlast later fetches, those for the other
    // table included.
    cursor.Piece.assign(bytes.begin(), bytes.end());
    cursor.PieceFirst = cursor.Next;
    cursor.PieceCount = count;
  }
  const std::uint8_t* entry = cursor.Piece.data() + (cursor.Next - cursor.PieceFirst) * cursor.EntrySize;
  ++cursor.Next;
  return entry;
}

// To be called once for each entry, right after Advance, as it takes the index from Next and
// compares with the key left by the call before. LastKey moves on only when the order holds.
bool SortedTableReader::Ordered(Cursor& cursor, const std::uint8_t* entry, std::string& reason) {
  const std::uint64_t index = cursor.Next - 1;
  const std::uint64_t key = SortKeyOf(cursor.Table, entry);
  if (index > 0) {
    const std::optional<Finding> fault =
        OrderFault(cursor.Table, index, cursor.Start + index * cursor.EntrySize, cursor.LastKey, key);
    if (fault) {
      reason = FindingText(*fault);
      return false;
    }
  }
  cursor.LastKey = key;
  return true;
}

bool SortedTableReader::NextNameKey(StoredNameKey& key, std::string& reason) {
  const std::uint8_t* entry = Advance(Keys, reason);
  if (entry == nullptr) return false;
  const std::uint64_t index = Keys.Next - 1;
  const std::uint64_t offset = Keys.Start + index * NameKeySize;
  // Tested before the order, so a bad length is reported as such and its key never becomes
  // LastKey.
  if (const std::optional<Finding> fault = NameKeyLengthFault(index, offset, entry[NameKeyLengthOffset])) {
    reason = FindingText(*fault);
    return false;
  }
  if (!Ordered(Keys, entry, reason)) return false;
  std::memcpy(key.data(), entry, NameKeySize);
  return true;
}

bool SortedTableReader::NextFileRecord(FileRecord& record, std::string& reason) {
  const std::uint8_t* entry = Advance(Records, reason);
  if (entry == nullptr) return false;
  const std::uint64_t index = Records.Next - 1;
  const std::uint64_t offset = Records.Start + index * FileRecordSize;
  const FileRecord decoded = DecodeFileRecord(entry);
  // PackagesCount comes from the header Open read and equals the number of Names. The second check
  // runs only if this one finds nothing, so the first fault is the one reported.
  std::optional<Finding> fault = FileRecordPackageFault(index, offset, decoded.PackageIndex, PackagesCount);
  if (!fault) fault = FileRecordReachFault(index, offset);
  if (fault) {
    reason = FindingText(*fault);
    return false;
  }
  if (!Ordered(Records, entry, reason)) return false;
  // Set last: on false the caller's record is unchanged.
  record = decoded;
  return true;
}

}  // namespace quillon::tool
