// The constants of the CRC-64's folding, shared by its two ways (128-bit
// and 512-bit carry-less multiplication; crc64_folding.cpp says how folding
// works). Every function here runs at build time only: nothing of them is
// emitted into the sources built for one processor, so none of their code
// can be taken by another source.
#ifndef QUILLON_FINGERPRINT_CRC64_FOLD_CONSTANTS_H_
#define QUILLON_FINGERPRINT_CRC64_FOLD_CONSTANTS_H_

#include <cstdint>

#include "fingerprint/crc64.h"

namespace quillon {

// The bytes of one chunk, whose eight bit planes are 128 bits each.
constexpr std::size_t FoldChunkBytes = 128;
constexpr int FoldPlaneCount = 8;

// A = x^64 + StepAnnihilator, with A(Z) = 0 (AnnihilatesTheStep proves it):
// x times the minimal polynomial of Z (of degree 63), so that A has the
// degree 64 that suits 64-bit halves.
constexpr std::uint64_t StepAnnihilator = 0x43E32E372AAFB798ull;

consteval std::uint64_t StepOverZero(std::uint64_t state) { return Crc64Step(state, 0); }

consteval bool AnnihilatesTheStep(std::uint64_t low) {
  for (int bit = 0; bit < 64; ++bit) {
    std::uint64_t power = std::uint64_t{1} << bit;  // Z^u applied to the state with one bit set
    std::uint64_t sum = 0;
    for (int u = 0; u <= 64; ++u) {
      if (u == 64 || ((low >> u) & 1) != 0) sum ^= power;
      power = StepOverZero(power);
    }
    if (sum != 0) return false;
  }
  return true;
}

// x^n mod A, bit j holding the coefficient of x^j.
consteval std::uint64_t PowerOfXModA(int n) {
  std::uint64_t remainder = 1;
  for (int i = 0; i < n; ++i) {
    const bool carry = (remainder >> 63) != 0;
    remainder <<= 1;
    if (carry) remainder ^= StepAnnihilator;
  }
  return remainder;
}

consteval std::uint64_t Reflect64(std::uint64_t value) {
  std::uint64_t reflected = 0;
  for (int bit = 0; bit < 64; ++bit) {
    if (((value >> bit) & 1) != 0) reflected |= std::uint64_t{1} << (63 - bit);
  }
  return reflected;
}

// The planes come out of the bytes with bit j standing for byte j of the
// chunk, so the accumulators hold their polynomials reflected: bit j is the
// coefficient of x^(127-j). The low half then holds x^64 * a and the high
// half b, a and b reflected in 64 bits. The carry-less product of two
// reflected 64-bit values stands for x times their product, one place short,
// so the fold by x^128 multiplies the low half by x^191 and the high half by
// x^127, both mod A and reflected.
constexpr std::uint64_t FoldLow = Reflect64(PowerOfXModA(191));
constexpr std::uint64_t FoldHigh = Reflect64(PowerOfXModA(127));

}  // namespace quillon

#endif  // QUILLON_FINGERPRINT_CRC64_FOLD_CONSTANTS_H_
