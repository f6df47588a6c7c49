/*
 * Streams a database's name keys and file records in stored order, holding one buffered piece of
 * each table. Open must succeed first: it checks the layout, loads the package names and sets up a
 * cursor for each table. NextNameKey and NextFileRecord take raw entries from Advance, check them
 * against the entry before, and decode or copy them out. The two cursors move independently but
 * share one Reader and are rewound together.
 */
#include "tool/support/data_base_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "tool/core/data_base_image.h"
#include "tool/core/data_base_verifier.h"
#include "tool/support/library.h"
#include "tool/support/platform.h"

namespace quillon::tool {

namespace fs = std::filesystem;

namespace {

// Entries read at a time from each table.
constexpr std::uint64_t PieceEntries = 1 << 16;

// Gives the offset in both bases: 4096 becomes "4096 (0x1000)".
std::string OffsetText(std::uint64_t offset) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(offset));
  return std::to_string(offset) + " (0x" + hex + ")";
}

}  // namespace

std::string DataBaseTables::Fault(std::uint64_t offset, const std::string& message) const {
  return "offset " + OffsetText(offset) + ": " + message;
}

bool DataBaseTables::Open(const fs::path& path, std::string& error) {
  Shown = DisplayPath(path);
  LibraryString libraryPath;
  if (!ToLibraryPath(path, libraryPath, error)) return false;
  std::error_code failure;
  const std::uintmax_t size = fs::file_size(path, failure);
  if (failure) {
    error = failure.message();
    return false;
  }
  if (!Reader->Open(libraryPath.c_str())) {
    error = "cannot open the file";
    return false;
  }
  std::uint8_t header[HeaderSize] = {};
  // A file shorter than a header is read only as far as it goes. The image gets these few bytes
  // together with the full file size, so the layout is judged without loading the tables.
  const auto held = static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, HeaderSize));
  if (!Reader->ReadAt(0, header, held)) {
    error = "cannot read the header";
    return false;
  }
  const DataBaseImage image(std::span<const std::uint8_t>(header, held), size);
  const std::vector<Finding> layout = VerifyLayout(image);
  if (!layout.empty()) {
    error = Fault(layout.front().Offset, layout.front().Message);
    return false;
  }
  Fields = image.HeaderFields();
  // The names as the library reads them: one it cannot read is a fault.
  OpenDataBase dataBase;
  if (!dataBase.Open(path, error)) return false;
  Names.clear();
  for (std::uint32_t i = 0; i < Fields.PackagesCount; ++i) {
    const auto name = dataBase.PackageName(i);
    if (!name) {
      error = Fault(image.PackageEntryOffset(i), "package " + std::to_string(i) + "'s name cannot be read");
      return false;
    }
    // Every package adds exactly one name, in table order, so a record's PackageIndex is also its
    // index in Names.
    Names.push_back(Utf8ToUtf16(*name));
  }
  const AreaOffsets offsets = image.Offsets();
  // Fresh cursors drop the position, the buffer and the Last entry that an earlier Open may have
  // left.
  Keys = Cursor();
  Keys.Start = NameKeysOffset;
  Keys.Count = Fields.NameKeysCount;
  Keys.EntrySize = NameKeySize;
  Records = Cursor();
  Records.Start = offsets.FileRecordsOffset;
  Records.Count = Fields.FilesCount;
  Records.EntrySize = FileRecordSize;
  return true;
}

// Emptying BufferCount forces a new read. Last has to go too, or entry 0 would be compared with an
// entry from the previous pass and reported as out of order.
void DataBaseTables::Rewind() {
  for (Cursor* cursor : {&Keys, &Records}) {
    cursor->Next = 0;
    cursor->BufferCount = 0;
    cursor->Last.clear();
  }
}

// Returns nullptr both at the end of the table and on a fault; `error`, cleared on entry, is empty
// only in the first case. The pointer leads into the cursor's buffer, so it holds only until the
// next refill. On success Next is already one past the returned entry.
const std::uint8_t* DataBaseTables::Advance(Cursor& cursor, std::string& error) {
  error.clear();
  if (cursor.Next >= cursor.Count) return nullptr;
  const std::uint64_t offset = cursor.Start + cursor.Next * cursor.EntrySize;
  // This has to come before the refill: it keeps the subtraction there from wrapping and
  // guarantees that at least one entry fits below the limit.
  if (offset + cursor.EntrySize > ReadPositionLimit) {
    error = Fault(offset, std::string(&cursor == &Keys ? "name key " : "file record ") + std::to_string(cursor.Next) +
                              " and those after it start beyond 2 GiB, where the library cannot read");
    return nullptr;
  }
  if (cursor.Next < cursor.BufferFirst || cursor.Next >= cursor.BufferFirst + cursor.BufferCount) {
    const std::uint64_t limitEntries = (ReadPositionLimit - offset) / cursor.EntrySize;
    cursor.BufferFirst = cursor.Next;
    // The piece ends at whichever comes first: the table's end, PieceEntries or the read limit. A
    // table of 100000 entries below the limit is read as 65536 and then 34464.
    cursor.BufferCount = std::min({cursor.Count - cursor.Next, PieceEntries, limitEntries});
    cursor.Buffer.resize(static_cast<std::size_t>(cursor.BufferCount * cursor.EntrySize));
    if (!Reader->ReadAt(static_cast<std::uint32_t>(offset), cursor.Buffer.data(),
                        static_cast<std::uint32_t>(cursor.Buffer.size()))) {
      // Marks the buffer as empty so that bytes of a failed read are never served as entries; Next
      // has not moved, so another call tries the same entry again.
      cursor.BufferCount = 0;
      error = Fault(offset, "cannot read the file here");
      return nullptr;
    }
  }
  const std::uint8_t* entry = cursor.Buffer.data() + (cursor.Next - cursor.BufferFirst) * cursor.EntrySize;
  ++cursor.Next;
  return entry;
}

// On a fault `key` is left untouched, but the cursor has already moved past the bad entry.
bool DataBaseTables::NextNameKey(StoredNameKey& key, std::string& error) {
  const std::uint8_t* entry = Advance(Keys, error);
  if (entry == nullptr) return false;
  const std::uint64_t index = Keys.Next - 1;
  const std::uint64_t offset = Keys.Start + index * NameKeySize;
  if (entry[4] == 0) {
    error =
        Fault(offset + 4, "name key " + std::to_string(index) + " has NameLength 0; a key string has 1 to 255 bytes");
    return false;
  }
  // Only a strictly greater predecessor is a fault, so equal neighbouring keys pass.
  if (!Keys.Last.empty() && std::memcmp(Keys.Last.data(), entry, NameKeySize) > 0) {
    error = Fault(offset, "name key " + std::to_string(index) + " is out of order: it sorts before name key " +
                              std::to_string(index - 1) + "; the name key table must ascend in byte-wise order");
    return false;
  }
  // A copy, because the next Advance may refill the buffer that `entry` points into.
  Keys.Last.assign(entry, entry + NameKeySize);
  std::memcpy(key.data(), entry, NameKeySize);
  return true;
}

bool DataBaseTables::NextFileRecord(FileRecord& record, std::string& error) {
  const std::uint8_t* entry = Advance(Records, error);
  if (entry == nullptr) return false;
  const std::uint64_t index = Records.Next - 1;
  const std::uint64_t offset = Records.Start + index * FileRecordSize;
  const FileRecord decoded = DecodeFileRecord(entry);
  // Lets callers use the index of any record they are given to look up PackageNames().
  if (decoded.PackageIndex >= Fields.PackagesCount) {
    error = Fault(offset + FileRecordPackageOffset, "file record " + std::to_string(index) + " names package " +
                                                        std::to_string(decoded.PackageIndex) + ", but there are only " +
                                                        std::to_string(Fields.PackagesCount) + " packages");
    return false;
  }
  // Order is judged on the first FileRecordKeySize bytes alone, and records with equal keys are
  // accepted.
  if (!Records.Last.empty() && std::memcmp(Records.Last.data(), entry, FileRecordKeySize) > 0) {
    error = Fault(offset, "file record " + std::to_string(index) + " is out of order: it sorts before file record " +
                              std::to_string(index - 1) + "; the file record table must ascend in byte-wise order");
    return false;
  }
  Records.Last.assign(entry, entry + FileRecordKeySize);
  record = decoded;
  return true;
}

// Starts from entry 0 wherever the cursors stood, which loses the caller's place. Each loop stops
// at the end or at a fault, and `error` tells which. After a fault the cursors are not rewound.
bool DataBaseTables::CheckTables(std::string& error) {
  Rewind();
  StoredNameKey key;
  while (NextNameKey(key, error)) {
  }
  if (!error.empty()) return false;
  FileRecord record;
  while (NextFileRecord(record, error)) {
  }
  if (!error.empty()) return false;
  Rewind();
  return true;
}

}  // namespace quillon::tool
