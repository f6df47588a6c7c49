// Executable images for the sampled content hash: bytes of a given fill, 0
// below a given offset, little-endian header fields set at chosen offsets.
#ifndef QUILLON_TESTS_SUPPORT_PE_IMAGE_H_
#define QUILLON_TESTS_SUPPORT_PE_IMAGE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "io/little_endian.h"
#include "tests/support/bytes.h"
#include "tests/support/generated_bytes.h"

namespace quillon::test {

struct PeImage {
  // `fill`, with its bytes below `zeroBelow` set to 0.
  PeImage(Bytes fill, std::size_t zeroBelow) : Data(std::move(fill)) {
    std::fill(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(std::min(zeroBelow, Data.size())),
              std::uint8_t{0});
  }
  // `size` bytes: 0 below `patternFrom`, k mod 251 at every offset k from it on.
  PeImage(std::size_t size, std::size_t patternFrom) : PeImage(PatternBytes(size), patternFrom) {}

  PeImage& Set16(std::size_t offset, std::uint16_t value) {
    EncodeFixed16(Data.data() + offset, value);
    return *this;
  }
  PeImage& Set32(std::size_t offset, std::uint32_t value) {
    EncodeFixed32(Data.data() + offset, value);
    return *this;
  }
  // "MZ", e_lfanew = e, "PE\0\0", Machine and NumberOfSections.
  PeImage& Headers(std::uint32_t e, std::uint16_t machine, std::uint16_t sections) {
    return Set16(0, 0x5A4D).Set32(60, e).Set32(e, 0x00004550).Set16(e + 4, machine).Set16(e + 6, sections);
  }
  // The first `size` bytes.
  Bytes Head(std::size_t size) const { return Bytes(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(size)); }

  Bytes Data;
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

// Example C: 64-bit layout, two sections, the resource and import address
// table directories at RVAs of 4,096 and more, the entry point in the
// second section; 40,000 bytes.
inline PeImage ExampleC() {
  PeImage image(40000, 1024);
  image.Headers(256, 0x8664, 2).Set32(296, 0x3100);
  image.Set32(256 + 136 + 8 * 2, 0x2000).Set32(256 + 140 + 8 * 2, 0x400);
  image.Set32(256 + 136 + 8 * 12, 0x1800).Set32(256 + 140 + 8 * 12, 0x40);
  image.Set32(520 + 8, 0x2000).Set32(520 + 12, 0x1000).Set32(520 + 20, 0x400);
  image.Set32(560 + 8, 0x2000).Set32(560 + 12, 0x3000).Set32(560 + 20, 0x2400);
  return image;
}

// A 64-bit image of `size` bytes with one section over the whole file (from
// offset 0x1000), the entry point and all three sampled directories inside
// it, over `fill` from offset 1,024 on.
inline PeImage WholeFileSectionImage(Bytes fill) {
  const auto size = static_cast<std::uint32_t>(fill.size());
  PeImage image(std::move(fill), 1024);
  constexpr std::uint32_t e = 128;
  image.Headers(e, 0x8664, 1);
  image.Set32(e + 40, size / 2);                                               // entry point
  image.Set32(e + 136 + 8 * 2, size / 4).Set32(e + 136 + 8 * 2 + 4, 0x1000);   // resource
  image.Set32(e + 136 + 8 * 9, size / 3).Set32(e + 136 + 8 * 9 + 4, 0x28);     // TLS
  image.Set32(e + 136 + 8 * 12, size / 5).Set32(e + 136 + 8 * 12 + 4, 0x400);  // import address table
  constexpr std::uint32_t section = e + 264;
  image.Set32(section + 8, size - 0x1000).Set32(section + 12, 0x1000).Set32(section + 20, 0x1000);
  return image;
}

}  // namespace quillon::test

#endif  // QUILLON_TESTS_SUPPORT_PE_IMAGE_H_
