// The database file format.
//
//   header      16 bytes: Magic "KFIX", NameKeysCount, FilesCount, PackagesCount
//   NameKeys    NameKeysCount x 5 bytes: NameHash (4), NameLength (1)
//   FileRecords FilesCount x 11 bytes: ContentHash (8), PackageIndex (2), Tag (1)
//   packages    PackagesCount x 4 bytes: NameOffset, strictly ascending
//   names       one stored name per package, back to back, to the end of the file
//
// Every integer is unsigned and little-endian, every offset absolute and 32
// bits wide. No area's position is stored: each follows from the counts.
// Both tables are sorted in byte-wise order of their stored key bytes (as
// memcmp ranks them), which for the little-endian hashes is not their
// numeric order. A stored name is either one ISO 8859-1 byte per character,
// or the marker 0xFF followed by UTF-16LE; every byte after the first
// character byte is stored transformed (see name_transform.h).
#ifndef QUILLON_DATABASE_FORMAT_H_
#define QUILLON_DATABASE_FORMAT_H_

#include <cstdint>

#include "fingerprint/name_key.h"
#include "io/little_endian.h"

namespace quillon {

// "KFIX" read as a little-endian 32-bit word.
constexpr std::uint32_t DataBaseMagic = 'K' | ('F' << 8) | ('I' << 16) | (static_cast<std::uint32_t>('X') << 24);

constexpr std::uint32_t HeaderSize = 16;    // Magic and three counts
constexpr std::uint32_t OpenReadSize = 32;  // the open reads eight 32-bit words
constexpr std::uint32_t NameKeysOffset = HeaderSize;
constexpr std::uint32_t NameKeySize = 5;                              // NameHash (4) + NameLength (1)
constexpr std::uint32_t FileRecordSize = 11;                          // ContentHash (8) + PackageIndex (2) + Tag (1)
constexpr std::uint32_t FileRecordKeySize = 8;                        // the ContentHash bytes decide the order
constexpr std::uint32_t PackageEntrySize = 4;                         // NameOffset
constexpr std::uint32_t PackageEntryReadSize = 2 * PackageEntrySize;  // an entry and the word after it
constexpr std::uint8_t WideNameMarker = 0xFF;
constexpr std::uint32_t MaxStoredNameBytes = 255;            // the longest well-formed stored name
constexpr std::uint32_t MaxPackageNameBytes = 256;           // the most of a stored name that is read
constexpr std::uint32_t MaxPackageIndex = 0xFFFF;            // PackageIndex is 16 bits
constexpr std::uint32_t MinNameAreaSize = PackageEntrySize;  // read with the last package entry
// Every read of the file starts below FileReader::PositionLimit (2 GiB).

constexpr std::uint32_t NameKeyHashOffset = 0;
constexpr std::uint32_t NameKeyLengthOffset = 4;

constexpr std::uint32_t FileRecordHashOffset = 0;
constexpr std::uint32_t FileRecordPackageOffset = 8;
constexpr std::uint32_t FileRecordTagOffset = 10;

struct Header {
  std::uint32_t Magic;
  std::uint32_t NameKeysCount;
  std::uint32_t FilesCount;
  std::uint32_t PackagesCount;
};

inline Header DecodeHeader(const std::uint8_t* bytes) {
  return {DecodeFixed32(bytes), DecodeFixed32(bytes + 4), DecodeFixed32(bytes + 8), DecodeFixed32(bytes + 12)};
}

inline void EncodeHeader(std::uint8_t* bytes, const Header& header) {
  EncodeFixed32(bytes, header.Magic);
  EncodeFixed32(bytes + 4, header.NameKeysCount);
  EncodeFixed32(bytes + 8, header.FilesCount);
  EncodeFixed32(bytes + 12, header.PackagesCount);
}

inline NameKey DecodeNameKey(const std::uint8_t* bytes) {
  return {DecodeFixed32(bytes + NameKeyHashOffset), bytes[NameKeyLengthOffset]};
}

inline void EncodeNameKey(std::uint8_t* bytes, const NameKey& key) {
  EncodeFixed32(bytes + NameKeyHashOffset, key.NameHash);
  bytes[NameKeyLengthOffset] = key.NameLength;
}

// The offsets that follow from the counts, computed without wrapping.
struct AreaOffsets {
  std::uint64_t FileRecordsOffset;
  std::uint64_t PackageTableOffset;
  std::uint64_t PackageNamesOffset;
};

inline AreaOffsets AreaOffsetsOf(const Header& header) {
  const std::uint64_t fileRecords = NameKeysOffset + std::uint64_t{NameKeySize} * header.NameKeysCount;
  const std::uint64_t packageTable = fileRecords + std::uint64_t{FileRecordSize} * header.FilesCount;
  return {fileRecords, packageTable, packageTable + std::uint64_t{PackageEntrySize} * header.PackagesCount};
}

// What keeps a file from opening, as its header and its size show it. The
// open tests them in this order and refuses at the first one it meets.
enum class LayoutFault {
  None,
  ShortFile,   // fewer than OpenReadSize bytes
  BadMagic,    // the first word is not "KFIX"
  NoNameKeys,  // a count of 0
  NoPackages,
  NoFileRecords,
  OffsetsPast32Bits,  // the name area would start at 2^32 or beyond
  NoNameArea,         // the name area does not start below the end of the file
};

constexpr LayoutFault LayoutFaultsInOpenOrder[] = {
    LayoutFault::ShortFile,     LayoutFault::BadMagic,          LayoutFault::NoNameKeys, LayoutFault::NoPackages,
    LayoutFault::NoFileRecords, LayoutFault::OffsetsPast32Bits, LayoutFault::NoNameArea};

// Whether the file of `fileSize` bytes that starts with `header` has
// `fault`, each fault tested on its own. The open knows the size only as
// the reader reports it, its low 32 bits, and so the areas are compared
// with those: a file of 4 GiB or more opens only where they reach past the
// name area's start.
inline bool HasLayoutFault(LayoutFault fault, const Header& header, std::uint64_t fileSize) {
  switch (fault) {
    case LayoutFault::None: return false;
    case LayoutFault::ShortFile: return fileSize < OpenReadSize;
    case LayoutFault::BadMagic: return header.Magic != DataBaseMagic;
    case LayoutFault::NoNameKeys: return header.NameKeysCount == 0;
    case LayoutFault::NoPackages: return header.PackagesCount == 0;
    case LayoutFault::NoFileRecords: return header.FilesCount == 0;
    case LayoutFault::OffsetsPast32Bits: return AreaOffsetsOf(header).PackageNamesOffset > UINT32_MAX;
    case LayoutFault::NoNameArea: return AreaOffsetsOf(header).PackageNamesOffset >= (fileSize & UINT32_MAX);
  }
  return false;
}

// The first fault that the open meets, or None when it accepts the layout.
inline LayoutFault CheckLayout(const Header& header, std::uint64_t fileSize) {
  for (const LayoutFault fault : LayoutFaultsInOpenOrder) {
    if (HasLayoutFault(fault, header, fileSize)) return fault;
  }
  return LayoutFault::None;
}

struct FileRecord {
  std::uint64_t ContentHash;
  std::uint16_t PackageIndex;
  std::uint8_t Tag;
};

inline FileRecord DecodeFileRecord(const std::uint8_t* bytes) {
  return {DecodeFixed64(bytes + FileRecordHashOffset), DecodeFixed16(bytes + FileRecordPackageOffset),
          bytes[FileRecordTagOffset]};
}

// The 8 stored key bytes of a record as one number that ranks records as
// memcmp ranks those bytes: the first byte is the most significant.
inline std::uint64_t RecordKeyOrder(const std::uint8_t* bytes) {
  std::uint64_t order = 0;
  for (std::uint32_t i = 0; i < FileRecordKeySize; ++i) order = order << 8 | bytes[FileRecordHashOffset + i];
  return order;
}

inline void EncodeFileRecord(std::uint8_t* bytes, const FileRecord& record) {
  EncodeFixed64(bytes + FileRecordHashOffset, record.ContentHash);
  EncodeFixed16(bytes + FileRecordPackageOffset, record.PackageIndex);
  bytes[FileRecordTagOffset] = record.Tag;
}

}  // namespace quillon

#endif  // QUILLON_DATABASE_FORMAT_H_
