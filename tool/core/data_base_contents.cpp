/*
 * Reads a database file's header, tables and names out of bytes that may be cut short or hold
 * wrong offsets. Every read goes through BytesAt, which gives an empty span for a range that is
 * not held, and the accessors turn that into nullopt or a Problem text. Table positions are worked
 * out from the header again at each call, so nothing here is cached. With a ByteSource a span
 * lasts only until the next fetch, so each accessor decodes or copies its bytes before reading
 * more.
 */
#include "tool/core/data_base_contents.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "database/name_transform.h"
#include "io/file_reader.h"
#include "tool/core/text_encoding.h"

namespace quillon::tool {

// Counts the whole entries between start and the end that can be relied on. With start 100, end
// 200, a file of 180 bytes and 30 bytes needed after the table, that end is 150, and entries of 16
// bytes give 3.
std::uint64_t DataBaseContents::PresentFrom(std::uint64_t start, std::uint64_t end, std::uint64_t entrySize) const {
  std::uint64_t ownEnd = end;
  if (end > Size()) {
    // The least the areas after this one need: their tables and the bytes
    // read with the last package entry.
    const std::uint64_t after = Offsets().PackageNamesOffset + MinNameAreaSize - end;
    // A file smaller than what the later areas need would wrap the subtraction, so it counts as
    // having no room at all.
    ownEnd = Size() > after ? Size() - after : 0;
  }
  ownEnd = std::min(ownEnd, HeldSize());
  return ownEnd > start ? (ownEnd - start) / entrySize : 0;
}

std::uint64_t DataBaseContents::NameKeysPresent() const {
  return HasHeader() ? PresentFrom(NameKeysOffset, Offsets().FileRecordsOffset, NameKeySize) : 0;
}

std::uint64_t DataBaseContents::FileRecordsPresent() const {
  // Without a whole header these offsets come from a default Header, and the HasHeader() test
  // below keeps them from being used.
  const AreaOffsets offsets = Offsets();
  return HasHeader() ? PresentFrom(offsets.FileRecordsOffset, offsets.PackageTableOffset, FileRecordSize) : 0;
}

std::uint64_t DataBaseContents::PackageEntriesPresent() const {
  const AreaOffsets offsets = Offsets();
  return HasHeader() ? PresentFrom(offsets.PackageTableOffset, offsets.PackageNamesOffset, PackageEntrySize) : 0;
}

std::uint64_t DataBaseContents::TablesEnd() const {
  // The key table is read whole at the open; every other read starts below
  // the read position limit, and none of them is longer than a name.
  const AreaOffsets offsets = Offsets();
  const std::uint64_t reach = std::max<std::uint64_t>(offsets.FileRecordsOffset,
                                                      std::uint64_t{FileReader::PositionLimit} + MaxPackageNameBytes);
  return std::min<std::uint64_t>(offsets.PackageNamesOffset + MinNameAreaSize, reach);
}

// Takes the furthest end over all entries, not the last one's, since the offsets are unchecked and
// may be out of order. The result can lie past the end of the file, and CheckedSize() cuts it
// back.
std::uint64_t DataBaseContents::NamesEnd() const {
  std::uint64_t end = 0;
  const std::uint64_t present = PackageEntriesPresent();
  for (std::uint64_t i = 0; i < present; ++i) {
    const std::optional<std::uint32_t> offset = NameOffsetAt(i);
    if (offset && *offset < FileReader::PositionLimit)
      end = std::max<std::uint64_t>(end, *offset + MaxPackageNameBytes);
  }
  return end;
}

std::uint64_t DataBaseContents::CheckedSize() const {
  if (!HasHeader()) return std::min<std::uint64_t>(HeaderSize, Size());
  // With the wrong magic or offsets beyond 32 bits the table positions are not used, and the
  // header is all there is to check.
  if (!MagicIsRight() || Offsets().PackageNamesOffset > UINT32_MAX) return HeaderSize;
  const std::uint64_t tables = std::min(TablesEnd(), Size());
  // Name offsets can be read only from tables that are held, so the caller is first asked for
  // those. If the tables end at 5000 and 1000 bytes are held, the answer is 5000; with 5000 held
  // and the furthest name at 9000, it becomes 9256, or the file's size if that is less.
  if (HeldSize() < tables) return tables;
  return std::min(std::max(tables, NamesEnd()), Size());
}

Header DataBaseContents::HeaderFields() const {
  const std::span<const std::uint8_t> bytes = BytesAt(0, HeaderSize);
  return bytes.empty() ? Header{} : DecodeHeader(bytes.data());
}

std::span<const std::uint8_t> DataBaseContents::BytesAt(std::uint64_t offset, std::uint64_t length) const {
  // Written as a subtraction because offset + length could wrap for offsets taken from the file;
  // the first test keeps the subtraction itself from wrapping.
  if (offset > HeldSize() || length > HeldSize() - offset) return {};
  if (Source != nullptr) return Source->Fetch(offset, static_cast<std::size_t>(length));
  return Bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Like the two accessors below, this checks only that the bytes are held, not that the index lies
// within the table. Callers bound the index with the matching Present count.
std::optional<NameKey> DataBaseContents::NameKeyAt(std::uint64_t index) const {
  const std::span<const std::uint8_t> bytes = BytesAt(NameKeyOffset(index), NameKeySize);
  if (bytes.empty()) return std::nullopt;
  return DecodeNameKey(bytes.data());
}

std::optional<FileRecord> DataBaseContents::FileRecordAt(std::uint64_t index) const {
  const std::span<const std::uint8_t> bytes = BytesAt(FileRecordOffset(index), FileRecordSize);
  if (bytes.empty()) return std::nullopt;
  return DecodeFileRecord(bytes.data());
}

std::optional<std::uint32_t> DataBaseContents::NameOffsetAt(std::uint64_t index) const {
  const std::span<const std::uint8_t> bytes = BytesAt(PackageEntryOffset(index), PackageEntrySize);
  if (bytes.empty()) return std::nullopt;
  return DecodeFixed32(bytes.data());
}

// No length is stored: a name runs to the next entry's offset, so offsets 1000 and 1024 give 24
// bytes. Each early return leaves Readable false and says why in Problem.
StoredName DataBaseContents::NameOf(std::uint64_t index) const {
  StoredName name;
  const std::uint64_t count = HeaderFields().PackagesCount;
  const std::optional<std::uint32_t> offset = index < PackageEntriesPresent() ? NameOffsetAt(index) : std::nullopt;
  if (!offset) {
    name.Problem = "its table entry lies in the missing part of the package table";
    return name;
  }
  name.Offset = *offset;
  // The last name ends where the library sees the end of the file.
  std::uint64_t end = SizeSeenByLibrary();
  if (index + 1 < count) {
    const std::optional<std::uint32_t> next =
        index + 1 < PackageEntriesPresent() ? NameOffsetAt(index + 1) : std::nullopt;
    if (!next) {
      name.Problem = "its end lies in the missing part of the package table";
      return name;
    }
    end = *next;
  }
  // Equal offsets are refused too, so the length is at least 1 from here on and ReadName has a
  // first byte to look at.
  if (name.Offset >= end) {
    name.Problem = index + 1 < count ? "its offset is not below the next package's"
                                     : "its offset is not below the end of the file";
    return name;
  }
  name.Length = end - name.Offset;
  // Only the part that gets read has to lie in the file, so a longer Length is no problem by
  // itself.
  if (name.Offset + std::min<std::uint64_t>(name.Length, MaxPackageNameBytes) > Size()) {
    name.Problem = "it runs past the end of the file";
    return name;
  }
  name.Readable = ReadName(name);
  if (!name.Readable) name.Problem = "it lies past the part of the file that the library can read";
  return name;
}

bool DataBaseContents::ReadName(StoredName& name) const {
  // The library reads at most 256 bytes and transforms them with the length
  // taken modulo 256: a 256-byte read stays as stored.
  const auto readLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(name.Length, MaxPackageNameBytes));
  const std::span<const std::uint8_t> stored = BytesAt(name.Offset, readLength);
  if (stored.empty()) return false;
  std::vector<std::uint8_t> plain(stored.begin(), stored.end());
  TransformStoredName(plain.data(), static_cast<std::uint8_t>(readLength), NameTransformDirection::Unscramble);
  // The marker can be told only after the transform, as it is stored scrambled with the rest.
  name.Wide = plain[0] == WideNameMarker;
  if (name.Wide) {
    // Both bytes of a character must lie within the read: 6 bytes give the marker, two characters
    // and an odd last byte that is dropped.
    for (std::uint32_t k = 0; 1 + 2 * k + 1 < readLength; ++k) {
      name.Text.push_back(static_cast<char16_t>(DecodeFixed16(plain.data() + 1 + 2 * k)));
    }
  } else {
    // Each byte becomes the character of the same value, 0 to 255, with no code page applied.
    for (std::uint8_t byte : plain) name.Text.push_back(static_cast<char16_t>(byte));
  }
  return true;
}

// Text is empty for a name that could not be read, so it is Problem that tells the caller of the
// failure.
std::string NameForDisplay(const StoredName& name) { return Utf16ToUtf8(name.Text); }

}  // namespace quillon::tool
