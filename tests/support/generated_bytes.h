// File contents made from a rule, the same in every test, fuzz seed and
// benchmark that uses them.
#ifndef QUILLON_TESTS_SUPPORT_GENERATED_BYTES_H_
#define QUILLON_TESTS_SUPPORT_GENERATED_BYTES_H_

#include <cstddef>
#include <cstdint>

#include "tests/support/bytes.h"

namespace quillon::test {

// `size` bytes where byte k holds k mod 251.
inline Bytes PatternBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(k % 251);
  return bytes;
}

// `size` bytes of a linear congruential sequence from `seed`, each the top
// byte of the next state: every byte value, 0x80 and above included, in no
// pattern that a fast path could lean on.
inline Bytes ScrambledBytes(std::size_t size, std::uint64_t seed) {
  Bytes bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<std::uint8_t>(seed >> 56);
  }
  return bytes;
}

}  // namespace quillon::test

#endif  // QUILLON_TESTS_SUPPORT_GENERATED_BYTES_H_
