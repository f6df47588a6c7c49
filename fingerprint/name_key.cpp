/*
 * Turns a file's name and size into a key: the name's low bytes, lowercased in ASCII, and then the
 * size's decimal digits are hashed as one string, and the hash is stored with the string's length.
 */
#include "fingerprint/name_key.h"

namespace quillon {

namespace {

constexpr std::uint32_t NameHashStartMultiplier = 63689;
constexpr std::uint32_t NameHashMultiplierStep = 378551;

// The RS string hash, each byte taken as unsigned, wrapping modulo 2^32.
std::uint32_t NameHashOf(const std::uint8_t* bytes, std::uint32_t length) {
  std::uint32_t hash = 0;
  std::uint32_t multiplier = NameHashStartMultiplier;
  for (std::uint32_t i = 0; i < length; ++i) {
    hash = hash * multiplier + bytes[i];
    multiplier *= NameHashMultiplierStep;
  }
  return hash;
}

std::uint8_t NameByte(WideChar unit) {
  // The low byte of the unit, not a code-page conversion.
  auto byte = static_cast<std::uint8_t>(CodeUnit(unit) & 0xFF);
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte | 0x20);
  return byte;
}

}  // namespace

bool BuildNameKey(const WideChar* name, std::uint32_t fileSize, NameKey& key) {
  std::uint8_t keyString[MaxNameKeyLength + 1];
  std::uint32_t length = 0;
  for (const WideChar* unit = name; *unit != 0; ++unit) {
    keyString[length++] = NameByte(*unit);
    // The buffer holds one byte more than the limit, so the byte that exceeds it is still stored
    // in bounds before this rejects the name.
    if (length > MaxNameKeyLength) return false;
  }
  std::uint32_t size = fileSize;
  // Lowest digit first: 120 appends 0, 2, 1. Testing at the end lets size 0 still append one
  // digit.
  do {
    keyString[length++] = static_cast<std::uint8_t>('0' + size % 10);
    if (length > MaxNameKeyLength) return false;
    size /= 10;
  } while (size != 0);
  key.NameHash = NameHashOf(keyString, length);
  key.NameLength = static_cast<std::uint8_t>(length);
  return true;
}

bool MakeNameKey(const WideChar* path, std::uint32_t fileSize, NameKey& key) {
  std::uint32_t size = fileSize;
  // A failed query returns before key is touched.
  if (size == AskFileSystemSize && !QueryFileSize(path, size)) return false;
  return BuildNameKey(FileNameOf(path), size, key);
}

}  // namespace quillon
