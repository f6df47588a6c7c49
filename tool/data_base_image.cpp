/*
 * Decodes a database's header counts, table entries and package names from bytes that the image
 * only points at, so the caller keeps them alive. The Present counts combine the header's counts
 * with the real size, and they are the bound for an index given to the entry accessors. NameOf
 * builds on these: it takes a name's extent from neighbouring table entries, checks it, and only
 * then copies and transforms the bytes.
 */
#include "tool/data_base_image.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "database/name_transform.h"
#include "tool/text_encoding.h"

namespace quillon::tool {

// Counts whole entries only: with 100 bytes, a start of 16 and 5-byte entries, 84 / 5 gives 16,
// even if the header claims 20. The early return also keeps the unsigned subtraction from
// wrapping.
std::uint64_t DataBaseImage::PresentFrom(std::uint64_t start, std::uint64_t entrySize, std::uint64_t count) const {
  if (start >= Size()) return 0;
  return std::min(count, (Size() - start) / entrySize);
}

std::uint64_t DataBaseImage::NameKeysPresent() const {
  return HasHeader() ? PresentFrom(NameKeysOffset, NameKeySize, HeaderFields().NameKeysCount) : 0;
}

std::uint64_t DataBaseImage::FileRecordsPresent() const {
  return HasHeader() ? PresentFrom(Offsets().FileRecordsOffset, FileRecordSize, HeaderFields().FilesCount) : 0;
}

std::uint64_t DataBaseImage::PackageEntriesPresent() const {
  return HasHeader() ? PresentFrom(Offsets().PackageTableOffset, PackageEntrySize, HeaderFields().PackagesCount)
                     : 0;
}

// The index is not checked here: the caller keeps it below NameKeysPresent().
NameKey DataBaseImage::NameKeyAt(std::uint64_t index) const {
  const std::uint8_t* bytes = At(NameKeyOffset(index));
  return {DecodeFixed32(bytes), bytes[4]};
}

FileRecord DataBaseImage::FileRecordAt(std::uint64_t index) const {
  return DecodeFileRecord(At(FileRecordOffset(index)));
}

std::uint32_t DataBaseImage::NameOffsetAt(std::uint64_t index) const {
  return DecodeFixed32(At(PackageEntryOffset(index)));
}

// No length is stored, so a name ends where the next package's begins, and the last one at the end
// of the file. When Problem is set, Readable stays false and Text empty.
StoredName DataBaseImage::NameOf(std::uint64_t index) const {
  StoredName name;
  const std::uint64_t count = HeaderFields().PackagesCount;
  name.Offset = NameOffsetAt(index);
  std::uint64_t end = Size();
  if (index + 1 < count) {
    if (index + 1 >= PackageEntriesPresent()) {
      name.Problem = "its end lies in the missing part of the package table";
      return name;
    }
    end = NameOffsetAt(index + 1);
  }
  if (name.Offset >= end) {
    name.Problem = index + 1 < count ? "its offset is not below the next package's" :
                                       "its offset is not below the end of the file";
    return name;
  }
  name.Length = end - name.Offset;
  // Only the bytes that will be read have to lie in the file, so Length itself may reach further.
  if (name.Offset + std::min<std::uint64_t>(name.Length, MaxPackageNameBytes) > Size()) {
    name.Problem = "it runs past the end of the file";
    return name;
  }
  name.Readable = true;
  // The library reads at most 256 bytes and transforms them with the length
  // taken modulo 256: a 256-byte read stays as stored.
  const auto readLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(name.Length, MaxPackageNameBytes));
  std::vector<std::uint8_t> plain(At(name.Offset), At(name.Offset) + readLength);
  TransformStoredName(plain.data(), static_cast<std::uint8_t>(readLength), NameTransformDirection::Unscramble);
  name.Wide = plain[0] == WideNameMarker;
  if (name.Wide) {
    // Two-byte units follow the marker byte, and an odd byte at the end is dropped: a readLength
    // of 6 gives two characters from bytes 1 to 4.
    for (std::uint32_t k = 0; 1 + 2 * k + 1 < readLength; ++k) {
      name.Text.push_back(static_cast<char16_t>(DecodeFixed16(plain.data() + 1 + 2 * k)));
    }
  } else {
    for (std::uint8_t byte : plain) name.Text.push_back(static_cast<char16_t>(byte));
  }
  return name;
}

std::string NameForDisplay(const StoredName& name) { return Utf16ToUtf8(name.Text); }

std::string Hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
  return text;
}

}  // namespace quillon::tool
