// One database's sorted tables read front to back, a piece at a time, over
// positional reads of one open of the file, and its package names read
// from its own package area: no library handle, and no table held whole.
// What a reader holds is the file's windows (FileWindow), one piece of each
// table and the package names, whatever the counts of its tables.
//
// The file is held to the tool's acceptance rule (UnusableLayout) before
// anything else is read, every package's entry and name to verify's entry
// check at the open, and every table entry to the same check as it comes:
// what verify refuses, the reader refuses, in verify's words.
#ifndef QUILLON_TOOL_SUPPORT_SORTED_TABLE_READER_H_
#define QUILLON_TOOL_SUPPORT_SORTED_TABLE_READER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "database/format.h"
#include "tool/core/data_base_entries.h"
#include "tool/support/file_bytes.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

// A content hash as a number whose numeric order is the byte-wise order of
// its stored little-endian bytes, the order of the record table.
constexpr std::uint64_t StoredOrderOf(std::uint64_t hash) {
  std::uint64_t reversed = 0;
  for (int i = 0; i < 8; ++i) reversed = (reversed << 8) | ((hash >> (8 * i)) & 0xFF);
  return reversed;
}

class SortedTableReader {
 public:
  // Opens `path`, checks its header and areas, then reads and checks every
  // package's entry and name. False, with the reason (the first fault in
  // verify's words, or why the file cannot be read), when not.
  bool Open(const std::filesystem::path& path, std::string& reason);

  // Every package's name, by package index.
  const std::vector<std::u16string>& PackageNames() const { return Names; }

  // The next entry of each table, in stored order: false at the end of the
  // table, or with `reason` set on a fault.
  bool NextNameKey(StoredNameKey& key, std::string& reason);
  bool NextFileRecord(FileRecord& record, std::string& reason);

  // Back to the first entry of both tables.
  void Rewind();

  // The entries of each table, and of both.
  std::uint64_t NameKeyCount() const { return Keys.Count; }
  std::uint64_t FileRecordCount() const { return Records.Count; }
  std::uint64_t EntryCount() const { return Keys.Count + Records.Count; }

 private:
  // One table's place: its entries are copied out of the file's windows a
  // piece at a time, since the other table's reads move the windows.
  struct Cursor {
    SortedTable Table = SortedTable::NameKeys;
    std::uint64_t Start = 0;  // file offset of entry 0
    std::uint64_t Count = 0;
    std::uint32_t EntrySize = 0;
    std::uint64_t Next = 0;  // index of the next entry
    std::uint64_t PieceFirst = 0, PieceCount = 0;
    std::vector<std::uint8_t> Piece;
    std::uint64_t LastKey = 0;  // the sort key (SortKeyOf) of the entry before Next
  };
  // The next entry's bytes, or nullptr at the end or on a fault.
  const std::uint8_t* Advance(Cursor& cursor, std::string& reason);
  // Checks the order of the entry Advance gave and keeps its key.
  bool Ordered(Cursor& cursor, const std::uint8_t* entry, std::string& reason);

  FileWindow File;
  std::uint32_t PackagesCount = 0;
  std::vector<std::u16string> Names;
  Cursor Keys, Records;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_SORTED_TABLE_READER_H_
