// The content hash on arbitrary bytes. The input is hashed as a file of its
// own, and as the first bytes of two larger files (16,385 and 40,000 bytes,
// byte k of the rest holding k mod 251), so that inputs of any length reach
// the executable header tests and every sampled region. A file of at most
// 16,384 bytes must hash to the CRC of its bytes, and each fast way of the CRC
// must give what the byte-at-a-time reference gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/content_hash.h"
#include "fingerprint/crc64.h"
#include "fuzz/fuzz_support.h"
#include "quillon/quillon.h"
#include "tests/support/generated_bytes.h"

namespace {

using quillon::fuzz::WideString;

constexpr std::size_t PaddedSizes[] = {quillon::WholeFileMaxSize + 1, 40000};

struct Fixture {
  std::string Path = quillon::fuzz::ScratchPath("examined");
  WideString WidePath = quillon::fuzz::ScratchWidePath("examined");
  std::vector<std::uint8_t> Pattern;

  Fixture() : Pattern(quillon::test::PatternBytes(40000)) {}
};

Fixture& GetFixture() {
  static Fixture fixture;
  return fixture;
}

// FileToHash of `size` bytes written as the examined file; the hash is
// written only on success.
bool HashOf(Fixture& fixture, const std::uint8_t* data, std::size_t size, std::uint64_t& hash) {
  quillon::fuzz::WriteWholeFile(fixture.Path, data, size);
  constexpr std::uint64_t Untouched = 0x5555555555555555ull;
  std::uint64_t value = Untouched;
  const QuillonBool result = FileToHash(fixture.WidePath.c_str(), &value);
  if (result != 0 && result != 1) std::abort();
  if (result == 0 && value != Untouched) std::abort();
  // The same file hashes the same way every time.
  std::uint64_t again = Untouched;
  if (FileToHash(fixture.WidePath.c_str(), &again) != result || (result == 1 && again != value)) std::abort();
  hash = value;
  return result == 1;
}

// Every alignment of the start, and a running value that is not 0, for
// Crc64Update and for each of its ways at any length.
void CheckCrc(const std::uint8_t* data, std::size_t size) {
  const std::size_t skip = size == 0 ? 0 : data[0] % 8 % (size + 1);
  const std::uint64_t start = size < 2 ? 0 : 0x0123456789ABCDEFull * data[1];
  const std::uint64_t expected = quillon::Crc64Reference(start, data + skip, size - skip);
  if (quillon::Crc64Update(start, data + skip, size - skip) != expected ||
      quillon::Crc64UpdateByTables(start, data + skip, size - skip) != expected) {
    std::abort();
  }
  if (quillon::Crc64FoldingSupported() && quillon::Crc64UpdateByFolding(start, data + skip, size - skip) != expected) {
    std::abort();
  }
  if (quillon::Crc64WideFoldingSupported() &&
      quillon::Crc64UpdateByWideFolding(start, data + skip, size - skip) != expected) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = GetFixture();
  CheckCrc(data, size);

  std::uint64_t hash = 0;
  const bool hashed = HashOf(fixture, data, size, hash);
  if (size <= quillon::WholeFileMaxSize) {
    // Small files are hashed whole, and always have a hash.
    if (!hashed || hash != quillon::Crc64Reference(0, data, size)) std::abort();
  } else if (hashed && (data[0] != 'M' || data[1] != 'Z')) {
    // A larger file has a hash only as an executable.
    std::abort();
  }

  for (std::size_t padded : PaddedSizes) {
    if (size >= padded) continue;
    std::vector<std::uint8_t> file(fixture.Pattern.begin(),
                                   fixture.Pattern.begin() + static_cast<std::ptrdiff_t>(padded));
    if (size != 0) std::memcpy(file.data(), data, size);
    if (HashOf(fixture, file.data(), file.size(), hash) && (file[0] != 'M' || file[1] != 'Z')) std::abort();
  }
  return 0;
}
