// Little-endian fields, decoded and encoded byte by byte.
//
// Every multi-byte integer that the library reads from a file (database
// fields, executable headers) is little-endian. These helpers never cast a
// struct or a wider type over the bytes, so they work on any alignment.
#ifndef QUILLON_IO_LITTLE_ENDIAN_H_
#define QUILLON_IO_LITTLE_ENDIAN_H_

#include <cstdint>

namespace quillon {

inline std::uint16_t DecodeFixed16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t DecodeFixed32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline std::uint64_t DecodeFixed64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(DecodeFixed32(bytes)) |
         (static_cast<std::uint64_t>(DecodeFixed32(bytes + 4)) << 32);
}

inline void EncodeFixed16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void EncodeFixed32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void EncodeFixed64(std::uint8_t* bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace quillon

#endif  // QUILLON_IO_LITTLE_ENDIAN_H_
