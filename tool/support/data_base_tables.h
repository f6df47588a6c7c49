// A database's tables read from front to back, a piece at a time, over
// positional reads: merge and diff take databases of any size in the same
// memory. What is read is checked as it comes, against the limits that
// verify holds each entry to; the header, the areas and the package names
// are checked when the file is opened.
#ifndef QUILLON_TOOL_SUPPORT_DATA_BASE_TABLES_H_
#define QUILLON_TOOL_SUPPORT_DATA_BASE_TABLES_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/format.h"
#include "io/file_reader.h"
#include "writer/data_base_writer.h"

namespace quillon::tool {

// A content hash as a number whose numeric order is the byte-wise order of
// its stored little-endian bytes, the order of the record table.
constexpr std::uint64_t StoredOrderOf(std::uint64_t hash) {
  std::uint64_t reversed = 0;
  for (int i = 0; i < 8; ++i) reversed = (reversed << 8) | ((hash >> (8 * i)) & 0xFF);
  return reversed;
}

class DataBaseTables {
 public:
  // Opens `path` and reads its header and package names; false, with the
  // first fault found or the reason it cannot be read, when not.
  bool Open(const std::filesystem::path& path, std::string& error);

  const Header& Counts() const { return Fields; }
  const std::vector<std::u16string>& PackageNames() const { return Names; }

  // The next entry of each table, in stored order: false at the end of the
  // table, or with `error` set (and its file offset) on a fault.
  bool NextNameKey(StoredNameKey& key, std::string& error);
  bool NextFileRecord(FileRecord& record, std::string& error);
  // Where the index of the entry that the last Next gave.
  std::uint64_t NameKeyIndex() const { return Keys.Next - 1; }
  std::uint64_t FileRecordIndex() const { return Records.Next - 1; }

  // Back to the first entry of both tables.
  void Rewind();

  // Reads both tables to their end, checking every entry, and rewinds.
  bool CheckTables(std::string& error);

 private:
  // One table's cursor: its entries are read into a buffer a piece at a time.
  struct Cursor {
    std::uint64_t Start = 0;  // file offset of entry 0
    std::uint64_t Count = 0;
    std::uint32_t EntrySize = 0;
    std::uint64_t Next = 0;  // index of the next entry
    std::uint64_t BufferFirst = 0, BufferCount = 0;
    std::vector<std::uint8_t> Buffer;
    std::vector<std::uint8_t> Last;  // the bytes of the entry before Next
  };
  const std::uint8_t* Advance(Cursor& cursor, std::string& error);
  std::string Fault(std::uint64_t offset, const std::string& message) const;

  std::unique_ptr<FileReader> Reader = std::make_unique<FileReader>();
  std::string Shown;
  Header Fields{};
  std::vector<std::u16string> Names;
  Cursor Keys, Records;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_DATA_BASE_TABLES_H_
