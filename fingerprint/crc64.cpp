#include "fingerprint/crc64.h"

namespace quillon {

std::uint64_t Crc64Reference(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) crc = Crc64Step(crc, data[i]);
  return crc;
}

std::uint64_t Crc64Update(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  return Crc64Reference(crc, data, size);
}

}  // namespace quillon
