// The shipped CRC-64 against the byte-at-a-time loop of its definition, on
// 16 KiB in cache.
#include <benchmark/benchmark.h>

#include <vector>

#include "fingerprint/crc64.h"
#include "tests/support/generated_bytes.h"

namespace quillon::bench {
namespace {

constexpr std::size_t ChecksumBytes = 16384;

std::vector<std::uint8_t> ChecksumInput() { return test::ScrambledBytes(ChecksumBytes, 1); }

// The CRC function is a template argument, so the same loop and the same input serve every variant
// and the figures differ by the function alone.
template <std::uint64_t (*Crc)(std::uint64_t, const std::uint8_t*, std::size_t)>
void BM_Checksum(benchmark::State& state) {
  const std::vector<std::uint8_t> data = ChecksumInput();
  std::uint64_t crc = 0;
  for (auto _ : state) {
    // The result of one pass is the start value of the next, so the passes form a chain: none can
    // begin before the last one has its CRC, and none can be dropped as unused.
    crc = Crc(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

BENCHMARK_TEMPLATE(BM_Checksum, Crc64Reference)->Name("Checksum/ByteLoop");
BENCHMARK_TEMPLATE(BM_Checksum, Crc64Update)->Name("Checksum/Crc64Update");
BENCHMARK_TEMPLATE(BM_Checksum, Crc64UpdateByTables)->Name("Checksum/ByTables");
BENCHMARK_TEMPLATE(BM_Checksum, Crc64UpdateByFolding)->Name("Checksum/ByFolding");
BENCHMARK_TEMPLATE(BM_Checksum, Crc64UpdateByWideFolding)->Name("Checksum/ByWideFolding");

}  // namespace
}  // namespace quillon::bench
