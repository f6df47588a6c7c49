// The few fields of a PE executable's headers that the sampled hash reads.
// Offsets are from the start of the file, or from e, the value of e_lfanew.
#ifndef QUILLON_FINGERPRINT_PE_LAYOUT_H_
#define QUILLON_FINGERPRINT_PE_LAYOUT_H_

#include <cstdint>

namespace quillon::pe {

constexpr std::uint16_t DosMagic = 0x5A4D;         // "MZ"
constexpr std::uint32_t LfanewOffset = 60;         // e_lfanew, signed 32-bit
constexpr std::uint32_t PeSignature = 0x00004550;  // "PE\0\0", at e
constexpr std::uint32_t MachineOffset = 4;         // from e
constexpr std::uint32_t SectionCountOffset = 6;    // from e
constexpr std::uint32_t EntryPointOffset = 40;     // from e, same in both layouts
constexpr std::uint16_t WideLayoutMachineBit = 0x0200;
constexpr std::uint32_t MaxSectionCount = 31;

// 24 bytes of signature and file header, then a 96- or 112-byte fixed part
// of the optional header in front of the data directories, which are 16
// entries of 8 bytes: the optional header is taken as 224 or 240 bytes.
constexpr std::uint32_t DataDirectoryOffset32 = 120;
constexpr std::uint32_t DataDirectoryOffset64 = 136;
constexpr std::uint32_t SectionTableOffset32 = 248;  // 24 + 224
constexpr std::uint32_t SectionTableOffset64 = 264;  // 24 + 240
constexpr std::uint32_t DataDirectoryEntrySize = 8;  // VirtualAddress, Size

constexpr std::uint32_t SectionEntrySize = 40;
constexpr std::uint32_t SectionVirtualSizeOffset = 8;
constexpr std::uint32_t SectionVirtualAddressOffset = 12;
constexpr std::uint32_t SectionPointerToRawDataOffset = 20;

constexpr std::uint32_t ResourceDirectory = 2;
constexpr std::uint32_t TlsDirectory = 9;
constexpr std::uint32_t ImportAddressTableDirectory = 12;

}  // namespace quillon::pe

#endif  // QUILLON_FINGERPRINT_PE_LAYOUT_H_
