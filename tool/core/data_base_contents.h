// A database file held as bytes, read field by field without trusting it:
// every accessor checks that what it reads lies inside the bytes.
//
// The bytes may be only the start of the file: the image knows the file's
// size apart from them, and tells how far into the file the checks of the
// format can read, so that a reader of the file need not hold the rest.
#ifndef QUILLON_TOOL_CORE_DATA_BASE_CONTENTS_H_
#define QUILLON_TOOL_CORE_DATA_BASE_CONTENTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "database/format.h"
#include "fingerprint/name_key.h"

namespace quillon::tool {

// One package name as stored: where it lies and what it reads as.
struct StoredName {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;  // up to the next name or the end of the file
  bool Wide = false;         // starts with the wide-form marker
  bool Readable = false;     // its bytes lie in the file and are ordered
  std::u16string Text;       // the characters after the transform, when readable
  std::string Problem;       // why it is not readable or not well formed; empty when fine
};

// The bytes of a file's start that an image reads when they are not all in
// memory: the first HeldSize() of them can be had, a few at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t HeldSize() const = 0;
  // The `length` bytes at `offset`, which lie inside the first HeldSize();
  // the span stays valid until the next call. Empty when they cannot be
  // had, such as on a read error, which the source keeps for its owner.
  virtual std::span<const std::uint8_t> Fetch(std::uint64_t offset, std::size_t length) const = 0;
};

class DataBaseContents {
 public:
  // A whole file.
  explicit DataBaseContents(std::span<const std::uint8_t> bytes) : DataBaseContents(bytes, bytes.size()) {}
  // The first bytes of a file of `fileSize` bytes.
  DataBaseContents(std::span<const std::uint8_t> bytes, std::uint64_t fileSize)
      : Bytes(bytes), FileSize(fileSize < bytes.size() ? bytes.size() : fileSize) {}
  // The first source.HeldSize() bytes of a file of `fileSize` bytes, from
  // `source`, which outlives the image.
  DataBaseContents(const ByteSource& source, std::uint64_t fileSize)
      : Source(&source), FileSize(std::max(fileSize, source.HeldSize())) {}

  // The file's size, whether or not all of it is held.
  std::uint64_t Size() const { return FileSize; }
  // The size the library takes the file to have: the low 32 bits of its
  // size, which differs from Size() for a file of 4 GiB or more.
  std::uint64_t SizeSeenByLibrary() const { return FileSize & UINT32_MAX; }
  std::uint64_t HeldSize() const { return Source != nullptr ? Source->HeldSize() : Bytes.size(); }
  bool HasHeader() const { return HeldSize() >= HeaderSize; }
  // Only when HasHeader(); all zero when the source cannot give it.
  Header HeaderFields() const;
  AreaOffsets Offsets() const { return AreaOffsetsOf(HeaderFields()); }
  bool MagicIsRight() const { return HasHeader() && HeaderFields().Magic == DataBaseMagic; }

  // How much of the file's start the checks of the format can read, as far
  // as the bytes held tell: the header first; for a file with the right
  // magic and offsets that fit in 32 bits, then the tables; once they are
  // held, also the first 256 bytes of every name they place below 2 GiB.
  // Holding that much and asking again gives the same answer.
  std::uint64_t CheckedSize() const;

  std::uint64_t NameKeyOffset(std::uint64_t index) const { return NameKeysOffset + NameKeySize * index; }
  std::uint64_t FileRecordOffset(std::uint64_t index) const {
    return Offsets().FileRecordsOffset + FileRecordSize * index;
  }
  std::uint64_t PackageEntryOffset(std::uint64_t index) const {
    return Offsets().PackageTableOffset + PackageEntrySize * index;
  }
  // Whether the file ends inside the package table that the header places.
  bool PackageTableCut() const { return HasHeader() && Offsets().PackageNamesOffset > Size(); }
  // How many entries of each table are taken as its own: those that lie
  // whole inside the bytes held and inside the table's area. When the file
  // ends inside a table, its count is in doubt, and only the entries that
  // leave room for the least the areas after it need are its own.
  std::uint64_t NameKeysPresent() const;
  std::uint64_t FileRecordsPresent() const;
  std::uint64_t PackageEntriesPresent() const;

  // The `length` bytes at `offset`; empty unless all of them are held.
  // Valid until the next call of BytesAt or of any accessor below.
  std::span<const std::uint8_t> BytesAt(std::uint64_t offset, std::uint64_t length) const;
  // The entries of each table; nullopt for one that is not held.
  std::optional<NameKey> NameKeyAt(std::uint64_t index) const;
  std::optional<FileRecord> FileRecordAt(std::uint64_t index) const;
  std::optional<std::uint32_t> NameOffsetAt(std::uint64_t index) const;

  // The stored name of a package, or why it cannot be read.
  StoredName NameOf(std::uint64_t index) const;

 private:
  std::uint64_t PresentFrom(std::uint64_t start, std::uint64_t end, std::uint64_t entrySize) const;
  std::uint64_t TablesEnd() const;
  std::uint64_t NamesEnd() const;
  bool ReadName(StoredName& name) const;

  std::span<const std::uint8_t> Bytes;
  const ByteSource* Source = nullptr;  // where the bytes are when not in Bytes
  std::uint64_t FileSize;
};

// The name as the library hands it to its caller, in UTF-8.
std::string NameForDisplay(const StoredName& name);

// A 64-bit or 32-bit value as 16 or 8 lower-case hex digits.

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_DATA_BASE_CONTENTS_H_
