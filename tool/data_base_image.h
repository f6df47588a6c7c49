// A database file held as bytes, read field by field without trusting it:
// every accessor checks that what it reads lies inside the bytes.
#ifndef QUILLON_TOOL_DATA_BASE_IMAGE_H_
#define QUILLON_TOOL_DATA_BASE_IMAGE_H_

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
  std::uint64_t Length = 0;     // up to the next name or the end of the file
  bool Wide = false;            // starts with the wide-form marker
  bool Readable = false;        // its bytes lie in the file and are ordered
  std::u16string Text;          // the characters after the transform, when readable
  std::string Problem;          // why it is not readable or not well formed; empty when fine
};

class DataBaseImage {
 public:
  explicit DataBaseImage(std::span<const std::uint8_t> bytes) : Bytes(bytes) {}

  std::uint64_t Size() const { return Bytes.size(); }
  bool HasHeader() const { return Bytes.size() >= HeaderSize; }
  // Only when HasHeader().
  Header HeaderFields() const { return DecodeHeader(Bytes.data()); }
  AreaOffsets Offsets() const { return AreaOffsetsOf(HeaderFields()); }
  bool MagicIsRight() const { return HasHeader() && HeaderFields().Magic == DataBaseMagic; }

  // Entries are read only when they lie whole inside the file.
  std::uint64_t NameKeyOffset(std::uint64_t index) const { return NameKeysOffset + NameKeySize * index; }
  std::uint64_t FileRecordOffset(std::uint64_t index) const {
    return Offsets().FileRecordsOffset + FileRecordSize * index;
  }
  std::uint64_t PackageEntryOffset(std::uint64_t index) const {
    return Offsets().PackageTableOffset + PackageEntrySize * index;
  }
  // How many entries of each table lie whole inside the file.
  std::uint64_t NameKeysPresent() const;
  std::uint64_t FileRecordsPresent() const;
  std::uint64_t PackageEntriesPresent() const;

  const std::uint8_t* At(std::uint64_t offset) const { return Bytes.data() + offset; }
  NameKey NameKeyAt(std::uint64_t index) const;
  FileRecord FileRecordAt(std::uint64_t index) const;
  std::uint32_t NameOffsetAt(std::uint64_t index) const;

  // Reads the stored name of a package whose table entry is present.
  StoredName NameOf(std::uint64_t index) const;

 private:
  std::uint64_t PresentFrom(std::uint64_t start, std::uint64_t entrySize, std::uint64_t count) const;

  std::span<const std::uint8_t> Bytes;
};

// The name as the library hands it to its caller, in UTF-8.
std::string NameForDisplay(const StoredName& name);

// A 64-bit or 32-bit value as 16 or 8 lower-case hex digits.
std::string Hex64(std::uint64_t value);
std::string Hex32(std::uint32_t value);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_DATA_BASE_IMAGE_H_
