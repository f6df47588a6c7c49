// OpenDiskDataBase (and its close) on the 10-million-key database, against
// a fresh allocation plus one read() of its key table, one read() into memory
// that is already there (the floor), and memcpy of the same bytes between two
// buffers that are already in memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "bench/bench_data_set.h"
#include "database/format.h"
#include "quillon/quillon.h"

namespace quillon::bench {
namespace {

constexpr std::size_t KeyTableBytes = std::size_t{NameKeySize} * KeyCount;

void BM_Open(benchmark::State& state) {
  std::filesystem::path data;
  if (!DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  const auto path = Wide(data / DataBaseFile);
  for (auto _ : state) {
    QuillonDiskDataBase* dataBase = OpenDiskDataBase(path.c_str());
    if (dataBase == nullptr) {
      state.SkipWithError("the database does not open");
      return;
    }
    CloseDiskDataBase(dataBase);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(KeyTableBytes));
}

void BM_MallocRead(benchmark::State& state) {
  std::filesystem::path data;
  if (!DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  const int fd = ::open((data / DataBaseFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("the database does not open");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> keys(new std::uint8_t[KeyTableBytes]);
    if (::pread(fd, keys.get(), KeyTableBytes, NameKeysOffset) != static_cast<ssize_t>(KeyTableBytes)) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(keys.get());
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(KeyTableBytes));
}

// The floor: one read() of the key table into memory that is already
// there, so that no page is made while it is read.
void BM_PrefaultedRead(benchmark::State& state) {
  std::filesystem::path data;
  if (!DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  const int fd = ::open((data / DataBaseFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("the database does not open");
    return;
  }
  std::vector<std::uint8_t> keys(KeyTableBytes, 1);
  for (auto _ : state) {
    if (::pread(fd, keys.data(), KeyTableBytes, NameKeysOffset) != static_cast<ssize_t>(KeyTableBytes)) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(keys.data());
    benchmark::ClobberMemory();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(KeyTableBytes));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(KeyTableBytes, 1);
  std::vector<std::uint8_t> to(KeyTableBytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), KeyTableBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(KeyTableBytes));
}

BENCHMARK(BM_Open)->Name("Open/OpenDiskDataBase")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocRead)->Name("Open/MallocRead")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefaultedRead)->Name("Open/PrefaultedRead")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Name("Open/Memcpy")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon::bench
