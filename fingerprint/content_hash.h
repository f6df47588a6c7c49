// The content hash: a CRC-64 over a whole small file, or over a fixed sample
// of a larger Windows executable. A larger file that is not a well-formed
// executable by the header tests has no hash.
#ifndef QUILLON_FINGERPRINT_CONTENT_HASH_H_
#define QUILLON_FINGERPRINT_CONTENT_HASH_H_

#include <cstdint>

#include "io/file_reader.h"

namespace quillon {

using ContentHash = std::uint64_t;

// Files up to this size are hashed whole; larger ones are sampled.
constexpr std::uint32_t WholeFileMaxSize = 16384;
constexpr std::uint32_t SampleBufferSize = 16384;
constexpr std::uint32_t SampleBlockSize = 4096;  // first, entry and last blocks
constexpr std::uint32_t DirectoryBlockCap = 2048;
constexpr std::uint32_t EntryBlockLead = 2048;

// Every function writes `hash` only when it succeeds. The reader stays open;
// its position is wherever the last read left it.
bool HashFileContent(FileReader& reader, ContentHash& hash);
// HashFileContent on a file whose size the caller has from the reader: the
// size that reader.Size() gave, or that the open reported.
bool HashFileContentOfSize(FileReader& reader, std::uint32_t size, ContentHash& hash);
bool HashExecutableSample(FileReader& reader, ContentHash& hash);

// Maps `rva` to a file offset through the first section, in table order, that
// holds it. `sectionTable` points at `sectionCount` entries of 40 bytes.
bool RvaToFileOffset(const std::uint8_t* sectionTable, std::uint32_t sectionCount, std::uint32_t rva,
                     std::uint32_t& fileOffset);

}  // namespace quillon

#endif  // QUILLON_FINGERPRINT_CONTENT_HASH_H_
