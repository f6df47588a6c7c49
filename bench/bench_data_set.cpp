/*
 * Derives the benchmark data set from plain indexes, so the generator and the benchmarks get the
 * same hashes, key sizes, names and file contents without exchanging lists. Mix is the source of
 * the pseudo-random values: record hashes use the index itself, while lookup picks and file
 * contents shift it by 2^40 and 2^48 to draw from other index ranges. Changing a constant here
 * makes data already written to disk disagree with the benchmarks.
 */
#include "bench/bench_data_set.h"

#include <cstdio>
#include <cstdlib>

namespace quillon::bench {

std::uint64_t Mix(std::uint64_t index) {
  std::uint64_t z = index * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t RecordHash(std::uint64_t index) { return Mix(index); }

std::uint64_t LookupHash(std::uint32_t n, std::uint32_t recordCount) {
  // recordCount must be above SmallFileCount, since the even case takes a remainder by their
  // difference.
  const std::uint64_t pick = Mix(std::uint64_t{n} + (std::uint64_t{1} << 40));
  // Records below SmallFileCount may hold a small file's hash instead.
  if (n % 2 == 0) return RecordHash(SmallFileCount + pick % (recordCount - SmallFileCount));
  // Mix is one-to-one on 64-bit values, so an index from recordCount up cannot repeat the
  // RecordHash of a lower one.
  return RecordHash(recordCount + pick % recordCount);
}

std::u16string KeyName(std::uint32_t index) {
  const std::string name = "lib" + std::to_string(index) + ".dll";
  return std::u16string(name.begin(), name.end());
}

std::uint32_t KeySize(std::uint32_t index) { return static_cast<std::uint32_t>(Mix(index) % 5'000'000u); }

std::vector<std::uint8_t> SmallFileContent(std::uint32_t index) {
  std::vector<std::uint8_t> bytes(SmallFileSize);
  std::uint64_t state = Mix(std::uint64_t{index} + (std::uint64_t{1} << 48));
  // Eight bytes a step, low byte first; SmallFileSize must stay a multiple of 8 or the last step
  // would write past the end.
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    state = Mix(state);
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(state >> (8 * k));
  }
  return bytes;
}

std::filesystem::path SmallFilePath(const std::filesystem::path& data, std::uint32_t index) {
  char directory[16];
  char name[16];
  // Index 1234 gives d012/f01234.bin.
  std::snprintf(directory, sizeof directory, "d%03u", index / SmallFilesPerDirectory);
  std::snprintf(name, sizeof name, "f%05u.bin", index);
  return data / SmallFileDirectory / directory / name;
}

std::string Md5Text(std::uint64_t hash) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash),
                static_cast<unsigned long long>(Mix(hash)));
  return text;
}

bool DataDirectory(std::filesystem::path& data) {
  const char* value = std::getenv("QUILLON_BENCH_DATA");
  if (value == nullptr || *value == 0) return false;
  data = value;
  return true;
}

std::basic_string<WideChar> Wide(const std::filesystem::path& path) {
  const std::u16string text = path.u16string();
  return std::basic_string<WideChar>(text.begin(), text.end());
}

}  // namespace quillon::bench
