// quillon_bench: the library's figures, each next to its baseline.
//
// The checksum needs nothing; everything else reads the data set that
// quillon_bench_data wrote into the directory named by QUILLON_BENCH_DATA
// and is skipped when it is not set. scripts/bench.sh does both.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
