// The byte transform of stored package names.
//
// The first character byte of a stored name is stored plain and seeds a
// running byte r. Every later byte x is stored so that A(x, r) gives the
// plain byte, after which r steps to B(r, L), L being the stored length
// modulo 256. A is chosen by the seed modulo 5, B by L modulo 5; the
// sequence of running bytes depends only on the seed and L, so a writer
// stores each byte by applying the inverse of A.
#ifndef QUILLON_DATABASE_NAME_TRANSFORM_H_
#define QUILLON_DATABASE_NAME_TRANSFORM_H_

#include <cstdint>

#include "database/format.h"

namespace quillon {

constexpr std::uint32_t NameTransformOperations = 5;

constexpr std::uint8_t RotateLeft8(std::uint8_t value, unsigned bits) {
  bits &= 7;
  return static_cast<std::uint8_t>((value << bits) | (value >> ((8 - bits) & 7)));
}

constexpr std::uint8_t RotateRight8(std::uint8_t value, unsigned bits) {
  bits &= 7;
  return static_cast<std::uint8_t>((value >> bits) | (value << ((8 - bits) & 7)));
}

// A: XOR, add, subtract, rotate left, rotate right by (r AND 7).
constexpr std::uint8_t ApplyNameOperation(std::uint32_t operation, std::uint8_t x, std::uint8_t r) {
  switch (operation) {
    case 0: return static_cast<std::uint8_t>(x ^ r);
    case 1: return static_cast<std::uint8_t>(x + r);
    case 2: return static_cast<std::uint8_t>(x - r);
    case 3: return RotateLeft8(x, r);
    default: return RotateRight8(x, r);
  }
}

// The inverse of A: ApplyNameOperation(op, InvertNameOperation(op, x, r), r) == x.
constexpr std::uint8_t InvertNameOperation(std::uint32_t operation, std::uint8_t x, std::uint8_t r) {
  switch (operation) {
    case 0: return static_cast<std::uint8_t>(x ^ r);
    case 1: return static_cast<std::uint8_t>(x - r);
    case 2: return static_cast<std::uint8_t>(x + r);
    case 3: return RotateRight8(x, r);
    default: return RotateLeft8(x, r);
  }
}

// The running byte of a name ends up as A(r, L) with A chosen by L: the same
// table of operations steps it.
constexpr std::uint8_t NextRunningByte(std::uint32_t operation, std::uint8_t r, std::uint8_t length) {
  return ApplyNameOperation(operation, r, length);
}

enum class NameTransformDirection { Unscramble, Scramble };

// Runs the transform over a stored name of `length` bytes (modulo 256) in
// place. Unscramble turns stored bytes into plain ones; Scramble is its
// inverse. The byte that decides the form (0xFF marks the wide form) and the
// seed byte are never changed.
constexpr void TransformStoredName(std::uint8_t* name, std::uint8_t length, NameTransformDirection direction) {
  const bool wide = name[0] == WideNameMarker;
  const std::uint32_t first = wide ? 2 : 1;
  if (first >= length) return;  // also length 0: a name read as 256 bytes
  const std::uint8_t seed = name[first - 1];
  const std::uint32_t dataOperation = seed % NameTransformOperations;
  const std::uint32_t stepOperation = length % NameTransformOperations;
  std::uint8_t running = seed;
  for (std::uint32_t i = first; i < length; ++i) {
    name[i] = direction == NameTransformDirection::Unscramble ? ApplyNameOperation(dataOperation, name[i], running)
                                                              : InvertNameOperation(dataOperation, name[i], running);
    running = NextRunningByte(stepOperation, running, length);
  }
}

}  // namespace quillon

#endif  // QUILLON_DATABASE_NAME_TRANSFORM_H_
