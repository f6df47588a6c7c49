// FileToHash on page-cached files against the bare floor: open, size query,
// one read of 16 KiB and close of the same files, with the same system calls.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data_set.h"
#include "fingerprint/crc64.h"
#include "quillon/quillon.h"

namespace quillon::bench {
namespace {

// The same files at the same positions in two forms: Native for the system calls of the floor,
// Wide for FileToHash. Both are made up front, so the timed loops convert no paths.
struct FileList {
  std::vector<std::string> Native;
  std::vector<std::basic_string<WideChar>> Wide;
};

// Built on the first call and kept for the rest of the process. The paths come from the naming
// rule without a look at the disk, so a file that does not exist appears in the failures counter
// later, while null means that no data directory is set.
const FileList* SmallFiles() {
  static const FileList files = [] {
    FileList list;
    std::filesystem::path data;
    if (!DataDirectory(data)) return list;
    for (std::uint32_t i = 0; i < SmallFileCount; ++i) {
      const auto path = SmallFilePath(data, i);
      list.Native.push_back(path.string());
      list.Wide.push_back(bench::Wide(path));
    }
    return list;
  }();
  return files.Native.empty() ? nullptr : &files;
}

const FileList* Executables() {
  static const FileList files = [] {
    FileList list;
    std::filesystem::path data;
    if (!DataDirectory(data)) return list;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(data / ExecutableDirectory)) {
      // ReadFloor counts a read of fewer than SmallFileSize bytes as a failure, so files that
      // could come up short stay out of the list.
      if (entry.is_regular_file() && entry.file_size() > SmallFileSize) paths.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting gives the same sequence of files in each
    // run.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      list.Native.push_back(path.string());
      list.Wide.push_back(bench::Wide(path));
    }
    return list;
  }();
  return files.Native.empty() ? nullptr : &files;
}

// The floor: what any reader of a file must do.
bool ReadFloor(const char* path, std::uint8_t* buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  // The size itself is not used; the query is here because its cost belongs to the floor.
  bool ok = ::fstat(fd, &status) == 0;
  // A short read counts as a failure. Of a larger file this takes the first 16 KiB and no more.
  ok = ok && ::read(fd, buffer, SmallFileSize) == static_cast<ssize_t>(SmallFileSize);
  ::close(fd);
  return ok;
}

// The floor alone, or followed by the CRC-64 of the bytes read: the least
// that any FileToHash of these files can take.
void Floor(benchmark::State& state, const FileList* files, bool checksum) {
  if (files == nullptr) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  std::vector<std::uint8_t> buffer(SmallFileSize);
  std::size_t next = 0;
  std::int64_t failures = 0;
  for (auto _ : state) {
    // A failure is counted and the loop goes on, so a figure is to be trusted only when its
    // failures counter is 0: a failed open is much cheaper than a full read.
    failures += ReadFloor(files->Native[next].c_str(), buffer.data()) ? 0 : 1;
    if (checksum) benchmark::DoNotOptimize(Crc64Update(0, buffer.data(), buffer.size()));
    // Goes round the list: with four files next runs 0, 1, 2, 3, 0. A comparison avoids a division
    // in the timed loop.
    next = next + 1 == files->Native.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["failures"] = static_cast<double>(failures);
}

void Hash(benchmark::State& state, const FileList* files) {
  if (files == nullptr) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  std::size_t next = 0;
  std::int64_t failures = 0;
  for (auto _ : state) {
    std::uint64_t hash = 0;
    // FileToHash reports success as 1; every other result counts as a failure.
    failures += FileToHash(files->Wide[next].c_str(), &hash) == 1 ? 0 : 1;
    benchmark::DoNotOptimize(hash);
    next = next + 1 == files->Wide.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["failures"] = static_cast<double>(failures);
}

// The list is an argument of the call, so it is built before the timed loop begins, here and in
// the four benchmarks below.
void BM_SmallFileFloor(benchmark::State& state) { Floor(state, SmallFiles(), false); }
void BM_SmallFileFloorAndChecksum(benchmark::State& state) { Floor(state, SmallFiles(), true); }
void BM_SmallFileToHash(benchmark::State& state) { Hash(state, SmallFiles()); }
void BM_ExecutableFloor(benchmark::State& state) { Floor(state, Executables(), false); }
void BM_ExecutableToHash(benchmark::State& state) { Hash(state, Executables()); }

BENCHMARK(BM_SmallFileFloor)->Name("FileToHash/Small/Floor");
BENCHMARK(BM_SmallFileFloorAndChecksum)->Name("FileToHash/Small/FloorAndChecksum");
BENCHMARK(BM_SmallFileToHash)->Name("FileToHash/Small/FileToHash");
BENCHMARK(BM_ExecutableFloor)->Name("FileToHash/Executable/Floor");
BENCHMARK(BM_ExecutableToHash)->Name("FileToHash/Executable/FileToHash");

}  // namespace
}  // namespace quillon::bench
