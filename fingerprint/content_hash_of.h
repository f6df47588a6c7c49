// The content hash over any reader that reads like a FileReader: the one
// definition of the hash, which the library instantiates for its FileReader
// (content_hash.cpp) and the tool for the files inside a disk image.
//
// A reader type `R` needs what the hash uses of a FileReader, with the same
// results: IsOpen(); Size(), the low 32 bits of the size; ReadAt(position,
// destination, count) of an exact count, false on a short read and for every
// position of 2^31 or more; and a Buffer of FileReader::FileReaderBufferSize
// bytes.
#ifndef QUILLON_FINGERPRINT_CONTENT_HASH_OF_H_
#define QUILLON_FINGERPRINT_CONTENT_HASH_OF_H_

#include <algorithm>
#include <cstdint>

#include "fingerprint/content_hash.h"
#include "fingerprint/crc64.h"
#include "fingerprint/pe_layout.h"
#include "io/little_endian.h"

namespace quillon::content_hash_of {

// The whole file, of `size` bytes (the size already taken from the
// reader), in one positional read through the reader's buffer. Only files
// of at most WholeFileMaxSize come here.
template <class R>
bool HashWholeFileOfSize(R& reader, std::uint32_t size, ContentHash& hash) {
  static_assert(WholeFileMaxSize < sizeof reader.Buffer, "a whole file fits the reader's buffer");
  if (!reader.IsOpen() || size > WholeFileMaxSize) return false;
  if (!reader.ReadAt(0, reader.Buffer, size)) return false;
  hash = Crc64Update(0, reader.Buffer, size);
  return true;
}

struct SampleDirectory {
  std::uint32_t Entry;
  std::uint32_t LengthCap;  // 0: whatever room the sample has left
};

// Import address table, TLS table, resource table: the order in which the
// sample takes them.
inline constexpr SampleDirectory SampleDirectories[] = {
    {pe::ImportAddressTableDirectory, DirectoryBlockCap},
    {pe::TlsDirectory, DirectoryBlockCap},
    {pe::ResourceDirectory, 0},
};

template <class R>
bool HashExecutableSample(R& reader, ContentHash& hash) {
  std::uint8_t sample[SampleBufferSize];
  if (!reader.ReadAt(0, sample, SampleBlockSize)) return false;
  if (DecodeFixed16(sample) != pe::DosMagic) return false;

  const auto lfanew = static_cast<std::int32_t>(DecodeFixed32(sample + pe::LfanewOffset));
  if (lfanew < 0 || static_cast<std::uint32_t>(lfanew) + pe::SectionTableOffset32 >= SampleBlockSize) return false;
  const auto e = static_cast<std::uint32_t>(lfanew);
  if (DecodeFixed32(sample + e) != pe::PeSignature) return false;

  const std::uint32_t sectionCount = DecodeFixed16(sample + e + pe::SectionCountOffset);
  if (sectionCount < 1 || sectionCount > pe::MaxSectionCount) return false;

  const bool wideLayout = (DecodeFixed16(sample + e + pe::MachineOffset) & pe::WideLayoutMachineBit) != 0;
  const std::uint32_t entryPoint = DecodeFixed32(sample + e + pe::EntryPointOffset);
  const std::uint8_t* dataDirectory = sample + e + (wideLayout ? pe::DataDirectoryOffset64 : pe::DataDirectoryOffset32);
  const std::uint32_t sectionTableStart = e + (wideLayout ? pe::SectionTableOffset64 : pe::SectionTableOffset32);
  if (sectionTableStart + pe::SectionEntrySize * sectionCount >= SampleBlockSize) return false;
  const std::uint8_t* sectionTable = sample + sectionTableStart;

  std::uint32_t entryOffset;
  if (!RvaToFileOffset(sectionTable, sectionCount, entryPoint, entryOffset)) return false;
  const std::uint32_t entryBlockStart = entryOffset > EntryBlockLead ? entryOffset - EntryBlockLead : entryOffset;
  if (!reader.ReadAt(entryBlockStart, sample + SampleBlockSize, SampleBlockSize)) return false;
  if (!reader.ReadAt(reader.Size() - SampleBlockSize, sample + 2 * SampleBlockSize, SampleBlockSize)) return false;

  std::uint32_t length = 3 * SampleBlockSize;
  for (const SampleDirectory& directory : SampleDirectories) {
    const std::uint8_t* entry = dataDirectory + pe::DataDirectoryEntrySize * directory.Entry;
    const std::uint32_t virtualAddress = DecodeFixed32(entry);
    const std::uint32_t size = DecodeFixed32(entry + 4);
    if (size == 0 || virtualAddress == 0 || length >= SampleBufferSize) continue;
    const std::uint32_t cap = directory.LengthCap != 0 ? directory.LengthCap : SampleBufferSize - length;
    const std::uint32_t blockLength = std::min(virtualAddress, cap);
    std::uint32_t blockOffset;
    if (!RvaToFileOffset(sectionTable, sectionCount, virtualAddress, blockOffset)) return false;
    if (!reader.ReadAt(blockOffset, sample + length, blockLength)) return false;
    length += blockLength;
  }

  hash = Crc64Update(0, sample, length);
  return true;
}

// HashFileContentOfSize over any such reader.
template <class R>
bool HashFileContentOfSize(R& reader, std::uint32_t size, ContentHash& hash) {
  if (!reader.IsOpen() || size <= WholeFileMaxSize) return HashWholeFileOfSize(reader, size, hash);
  return HashExecutableSample(reader, hash);
}

}  // namespace quillon::content_hash_of

#endif  // QUILLON_FINGERPRINT_CONTENT_HASH_OF_H_
