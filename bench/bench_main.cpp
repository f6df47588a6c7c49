// quillon_bench: the library's figures, each next to its baseline.
//
// The checksum needs nothing; everything else reads the data set that
// quillon_bench_data wrote into the directory named by QUILLON_BENCH_DATA
// and is skipped when it is not set. scripts/bench.sh does both.
#include <benchmark/benchmark.h>

#include "fingerprint/crc64.h"

int main(int argc, char** argv) {
  // Which way Crc64Update takes on this processor, for the report.
  benchmark::AddCustomContext("crc64_folding", quillon::Crc64FoldingSupported() ? "yes" : "no");
  benchmark::AddCustomContext("crc64_wide_folding", quillon::Crc64WideFoldingSupported() ? "yes" : "no");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
