// Small executable images for the sampled content hash: a zero-filled buffer
// of a given size, little-endian fields set at chosen offsets.
#ifndef QUILLON_TESTS_PE_IMAGE_H_
#define QUILLON_TESTS_PE_IMAGE_H_

#include <cstdint>

#include "io/little_endian.h"
#include "tests/test_support.h"

namespace quillon::test {

class PeImage {
 public:
  // `size` bytes: 0 below `patternFrom`, k mod 251 at every offset k from it on.
  PeImage(std::size_t size, std::size_t patternFrom) : bytes_(PatternBytes(size)) {
    for (std::size_t k = 0; k < patternFrom && k < size; ++k) bytes_[k] = 0;
  }

  PeImage& Set16(std::size_t offset, std::uint16_t value) {
    EncodeFixed16(bytes_.data() + offset, value);
    return *this;
  }
  PeImage& Set32(std::size_t offset, std::uint32_t value) {
    EncodeFixed32(bytes_.data() + offset, value);
    return *this;
  }
  // "MZ", e_lfanew = e, "PE\0\0", Machine and NumberOfSections.
  PeImage& Headers(std::uint32_t e, std::uint16_t machine, std::uint16_t sections) {
    Set16(0, 0x5A4D).Set32(60, e).Set32(e, 0x00004550).Set16(e + 4, machine).Set16(e + 6, sections);
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
};

// Example A: 32-bit layout, one section, no directories, 20,000 bytes.
inline PeImage ExampleA() {
  PeImage image(20000, 1024);
  image.Headers(128, 0x014C, 1).Set32(168, 0x1000).Set32(384, 0x3000).Set32(388, 0x1000).Set32(396, 0x400);
  return image;
}

// Example B: 64-bit layout with all three directories, 30,000 bytes.
inline PeImage ExampleB() {
  PeImage image(30000, 1024);
  image.Headers(128, 0x8664, 1).Set32(168, 0x1200);
  image.Set32(280, 0x1800).Set32(284, 0x100);  // resource
  image.Set32(336, 0x1000).Set32(340, 0x28);   // TLS
  image.Set32(360, 0x300).Set32(364, 0x10);    // import address table
  image.Set32(400, 0x5000).Set32(404, 0x200).Set32(412, 0x200);
  return image;
}

}  // namespace quillon::test

#endif  // QUILLON_TESTS_PE_IMAGE_H_
