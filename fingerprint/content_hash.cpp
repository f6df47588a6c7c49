#include "fingerprint/content_hash.h"

#include <algorithm>

#include "fingerprint/crc64.h"
#include "fingerprint/pe_layout.h"
#include "io/little_endian.h"

namespace quillon {

namespace {

// The whole file, of `size` bytes, in one positional read through the
// reader's buffer. Only files of at most WholeFileMaxSize come here.
bool HashWholeFile(FileReader& reader, std::uint32_t size, ContentHash& hash) {
  static_assert(WholeFileMaxSize < FileReader::FileReaderBufferSize, "a whole file fits the reader's buffer");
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
constexpr SampleDirectory SampleDirectories[] = {
    {pe::ImportAddressTableDirectory, DirectoryBlockCap},
    {pe::TlsDirectory, DirectoryBlockCap},
    {pe::ResourceDirectory, 0},
};

}  // namespace

bool RvaToFileOffset(const std::uint8_t* sectionTable, std::uint32_t sectionCount, std::uint32_t rva,
                     std::uint32_t& fileOffset) {
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* section = sectionTable + pe::SectionEntrySize * i;
    const std::uint32_t virtualSize = DecodeFixed32(section + pe::SectionVirtualSizeOffset);
    const std::uint32_t virtualAddress = DecodeFixed32(section + pe::SectionVirtualAddressOffset);
    // An end that wraps past 2^32 is below the start, so such a section holds no RVA.
    const std::uint32_t end = virtualAddress + virtualSize;
    if (virtualAddress <= rva && rva < end) {
      fileOffset = DecodeFixed32(section + pe::SectionPointerToRawDataOffset) - virtualAddress + rva;
      return true;
    }
  }
  return false;
}

bool HashExecutableSample(FileReader& reader, ContentHash& hash) {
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
  const std::uint8_t* dataDirectory =
      sample + e + (wideLayout ? pe::DataDirectoryOffset64 : pe::DataDirectoryOffset32);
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

bool HashFileContent(FileReader& reader, ContentHash& hash) {
  return HashFileContentOfSize(reader, reader.Size(), hash);
}

bool HashFileContentOfSize(FileReader& reader, std::uint32_t size, ContentHash& hash) {
  if (!reader.IsOpen() || size <= WholeFileMaxSize) return HashWholeFile(reader, size, hash);
  return HashExecutableSample(reader, hash);
}

}  // namespace quillon
