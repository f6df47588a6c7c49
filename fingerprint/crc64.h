// The CRC-64 of the content hash.
//
// The table is the MSB-first table of the ECMA-182 polynomial, but the update
// shifts right and indexes with the low byte, with initial value 0 and no
// final XOR. The result is neither the ECMA-182 CRC nor its reflected form.
#ifndef QUILLON_FINGERPRINT_CRC64_H_
#define QUILLON_FINGERPRINT_CRC64_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillon {

constexpr std::uint64_t Crc64Polynomial = 0x42F0E1EBA9EA3693ull;

constexpr std::array<std::uint64_t, 256> MakeCrc64Table() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t entry = i << 56;
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (entry >> 63) != 0;
      entry <<= 1;
      if (carry) entry ^= Crc64Polynomial;
    }
    table[i] = entry;
  }
  return table;
}

// Fixed at build time, as are the faster path's tables in crc64.cpp: the
// library's only global data, and none of it ever changes.
inline constexpr std::array<std::uint64_t, 256> Crc64Table = MakeCrc64Table();

constexpr std::uint64_t Crc64Step(std::uint64_t crc, std::uint8_t byte) {
  return Crc64Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Crc64Step applied to each byte in order: the definition, kept as the
// reference that every fast path is tested against.
std::uint64_t Crc64Reference(std::uint64_t crc, const std::uint8_t* data, std::size_t size);

// The same value as Crc64Reference, computed fast: by the widest folding the
// processor has when the input is long enough, else by tables.
std::uint64_t Crc64Update(std::uint64_t crc, const std::uint8_t* data, std::size_t size);

// The ways of Crc64Update, each giving Crc64Reference's value for any
// input; named here so that tests can hold each of them to it.
//
// By tables: eight table lookups per 8 bytes, on any processor.
std::uint64_t Crc64UpdateByTables(std::uint64_t crc, const std::uint8_t* data, std::size_t size);
// By folding: carry-less multiplication over the bit planes of 128-byte
// chunks. Only where Crc64FoldingSupported() is true (x86-64 with AVX2 and
// PCLMULQDQ); the answer comes from the processor's feature record that the
// compiler's runtime fills once as the module loads, so asking costs a load.
bool Crc64FoldingSupported();
std::uint64_t Crc64UpdateByFolding(std::uint64_t crc, const std::uint8_t* data, std::size_t size);
// By wide folding: the same folding, four planes at a time by 512-bit
// carry-less multiplication. Only where Crc64WideFoldingSupported() is true
// (x86-64 with AVX-512 F, BW and VBMI and VPCLMULQDQ), asked the same way.
bool Crc64WideFoldingSupported();
std::uint64_t Crc64UpdateByWideFolding(std::uint64_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace quillon

#endif  // QUILLON_FINGERPRINT_CRC64_H_
