/*
 * Translates RVAs of a PE image to file offsets through its section table, and exposes the content
 * hash as plain functions that forward to content_hash_of.
 */
#include "fingerprint/content_hash.h"

#include "fingerprint/content_hash_of.h"
#include "fingerprint/pe_layout.h"
#include "io/little_endian.h"

namespace quillon {

bool RvaToFileOffset(const std::uint8_t* sectionTable, std::uint32_t sectionCount, std::uint32_t rva,
                     std::uint32_t& fileOffset) {
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* section = sectionTable + pe::SectionEntrySize * i;
    const std::uint32_t virtualSize = DecodeFixed32(section + pe::SectionVirtualSizeOffset);
    const std::uint32_t virtualAddress = DecodeFixed32(section + pe::SectionVirtualAddressOffset);
    // An end that wraps past 2^32 is below the start, so such a section holds no RVA.
    const std::uint32_t end = virtualAddress + virtualSize;
    // The first section in table order that holds the RVA wins, even if a later one overlaps it.
    if (virtualAddress <= rva && rva < end) {
      // The unsigned difference may wrap below zero and adding rva wraps it back: raw pointer
      // 0x400, address 0x1000 and rva 0x1234 give 0x634.
      fileOffset = DecodeFixed32(section + pe::SectionPointerToRawDataOffset) - virtualAddress + rva;
      return true;
    }
  }
  // Also reached with no sections; fileOffset is left unwritten.
  return false;
}

bool HashExecutableSample(FileReader& reader, ContentHash& hash) {
  return content_hash_of::HashExecutableSample(reader, hash);
}

// For callers without the size at hand; FindRecordOfFile already has it from Open and passes it to
// HashFileContentOfSize.
bool HashFileContent(FileReader& reader, ContentHash& hash) {
  return HashFileContentOfSize(reader, reader.Size(), hash);
}

bool HashFileContentOfSize(FileReader& reader, std::uint32_t size, ContentHash& hash) {
  return content_hash_of::HashFileContentOfSize(reader, size, hash);
}

}  // namespace quillon
