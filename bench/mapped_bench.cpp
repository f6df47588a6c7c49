// The bound of the content lookup: the same binary search over a memory
// mapping of the same database file, mapped with MAP_POPULATE and
// page-cached, so that no probe waits on a system call or a page fault; on
// hashes alone, and after FileToHash on the small files with the package
// name read from the mapping as well.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data_set.h"
#include "bench/lookup_inputs.h"
#include "database/disk_data_base.h"
#include "database/format.h"
#include "quillon/quillon.h"

namespace quillon::bench {
namespace {

// The database file mapped whole, for the life of the benchmarks.
struct MappedDataBase {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Size = 0;
  Header Fields{};
  AreaOffsets Offsets{};
};

const MappedDataBase* Mapped() {
  static const MappedDataBase mapped = [] {
    MappedDataBase result;
    std::filesystem::path data;
    if (!DataDirectory(data)) return result;
    const int fd = ::open((data / DataBaseFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
      void* bytes =
          ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (bytes != MAP_FAILED) {
        result.Bytes = static_cast<const std::uint8_t*>(bytes);
        result.Size = static_cast<std::size_t>(status.st_size);
        result.Fields = DecodeHeader(result.Bytes);
        result.Offsets = AreaOffsetsOf(result.Fields);
      }
    }
    ::close(fd);
    return result;
  }();
  return mapped.Bytes == nullptr ? nullptr : &mapped;
}

// The plain binary search of the format over the mapped records: the record
// met first, or null.
const std::uint8_t* SearchMapped(const MappedDataBase& mapped, std::uint64_t hash) {
  std::uint8_t key[FileRecordKeySize];
  EncodeFixed64(key, hash);
  const std::uint8_t* records = mapped.Bytes + mapped.Offsets.FileRecordsOffset;
  std::int64_t lo = 0;
  std::int64_t hi = mapped.Fields.FilesCount;
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    const std::uint8_t* probed = records + FileRecordSize * static_cast<std::size_t>(mid);
    const int order = std::memcmp(probed, key, FileRecordKeySize);
    if (order == 0) return probed;
    if (order > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

// The package name of a record from the mapping, transformed and widened as
// the library does it.
bool NameFromMapping(const MappedDataBase& mapped, const std::uint8_t* record, WideChar* name, std::size_t count) {
  const std::uint32_t index = DecodeFileRecord(record).PackageIndex;
  if (index >= mapped.Fields.PackagesCount) return false;
  const std::uint8_t* entry = mapped.Bytes + mapped.Offsets.PackageTableOffset + PackageEntrySize * index;
  const std::uint32_t start = DecodeFixed32(entry);
  const std::uint32_t end = index + 1 == mapped.Fields.PackagesCount ? static_cast<std::uint32_t>(mapped.Size)
                                                                     : DecodeFixed32(entry + PackageEntrySize);
  if (start >= end) return false;
  const std::uint32_t length = std::min(end - start, MaxPackageNameBytes);
  std::uint8_t bytes[MaxPackageNameBytes];
  std::memcpy(bytes, mapped.Bytes + start, length);
  DiskDataBase::UnscrambleName(bytes, static_cast<std::uint8_t>(length));
  const std::size_t copied = std::min<std::size_t>(length, count - 1);
  for (std::size_t i = 0; i < copied; ++i) name[i] = static_cast<WideChar>(bytes[i]);
  name[copied] = 0;
  return true;
}

void BM_MappedSearch(benchmark::State& state) {
  const MappedDataBase* mapped = Mapped();
  if (mapped == nullptr) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  const std::vector<std::uint64_t>& hashes = LookupHashes();
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const std::uint8_t* record = SearchMapped(*mapped, hashes[next]);
    if (record != nullptr) {
      ++found;
      benchmark::DoNotOptimize(record[FileRecordTagOffset]);
    }
    next = next + 1 == hashes.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_HashThenMappedSearch(benchmark::State& state) {
  const MappedDataBase* mapped = Mapped();
  std::filesystem::path data;
  if (mapped == nullptr || !DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  std::vector<std::basic_string<WideChar>> files;
  for (std::uint32_t i = 0; i < SmallFileCount; ++i) files.push_back(Wide(SmallFilePath(data, i)));
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    std::uint64_t hash = 0;
    if (FileToHash(files[next].c_str(), &hash) == 1) {
      const std::uint8_t* record = SearchMapped(*mapped, hash);
      WideChar name[64];
      if (record != nullptr && NameFromMapping(*mapped, record, name, 64)) {
        ++found;
        benchmark::DoNotOptimize(name[0]);
      }
    }
    next = next + 1 == files.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_MappedSearch)->Name("Content/MappedSearch");
BENCHMARK(BM_HashThenMappedSearch)->Name("Content/FileToHashThenMappedSearch");

}  // namespace
}  // namespace quillon::bench
