// The lookups on the 10-million-entry database: the content search on
// hashes (FindFileRecord) and the whole FindDiskDataBaseRecord call on files,
// and FileExistsInDataBase with explicit sizes. Present and absent in turn.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data_set.h"
#include "bench/lookup_inputs.h"
#include "database/disk_data_base.h"
#include "fingerprint/name_key.h"
#include "io/file_reader.h"
#include "io/large_buffer.h"
#include "quillon/quillon.h"

namespace quillon::bench {
namespace {

// Lookup n is a full path whose last part is a key name: for even n one of the stored keys, for
// odd n one past the last. With a pick of 5, an even n gives lib5.dll and an odd n
// lib10000005.dll.
const std::vector<std::basic_string<WideChar>>& NamePaths() {
  static const std::vector<std::basic_string<WideChar>> paths = [] {
    std::vector<std::basic_string<WideChar>> list;
    for (std::uint32_t n = 0; n < LookupCount; ++n) {
      const std::uint64_t pick = Mix(std::uint64_t{n} + (std::uint64_t{3} << 40)) % KeyCount;
      const auto index = static_cast<std::uint32_t>(n % 2 == 0 ? pick : KeyCount + pick);
      const std::u16string path = u"C:\\Windows\\System32\\" + KeyName(index);
      list.emplace_back(path.begin(), path.end());
    }
    return list;
  }();
  return paths;
}

// The size that belongs to NamePaths()[n]. The pick must be computed exactly as it is there; if
// the two drift apart, the even lookups pair a stored name with the size of another key and stop
// being found.
std::uint32_t NameSize(std::uint32_t n) {
  const std::uint64_t pick = Mix(std::uint64_t{n} + (std::uint64_t{3} << 40)) % KeyCount;
  return KeySize(static_cast<std::uint32_t>(n % 2 == 0 ? pick : KeyCount + pick));
}

void BM_FindFileRecord(benchmark::State& state) {
  const DiskDataBase* dataBase = SharedDataBase();
  if (dataBase == nullptr) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  const std::vector<std::uint64_t>& hashes = LookupHashes();
  // Thread t starts 7919 * t places into the list, wrapped to its length, so that threads do not
  // walk the same hashes side by side and warm the cache for one another. Thread 2, for example,
  // starts at 15,838 in a list of 200,000.
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 7919 % hashes.size();
  std::int64_t found = 0;
  for (auto _ : state) {
    std::uint32_t tag = 0;
    found += dataBase->FindFileRecord(hashes[next], &tag, nullptr, 0) ? 1 : 0;
    benchmark::DoNotOptimize(tag);
    next = next + 1 == hashes.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Hits per lookup. Present and absent hashes alternate, so a value far from 0.5 means that the
  // lookups and the database do not belong together.
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

// The first 10,000 content lookups of a fresh handle, which reads the
// records of the first search levels as it meets them: the time a lookup,
// the open not counted; beside Content/FindFileRecord, the same lookups on
// a handle that has long kept them.
void BM_FreshFindFileRecord(benchmark::State& state) {
  std::filesystem::path data;
  if (!DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  const auto path = Wide(data / DataBaseFile);
  const std::vector<std::uint64_t>& hashes = LookupHashes();
  constexpr std::int64_t Lookups = 10'000;
  std::int64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new object for each pass, so that nothing kept by the pass before can speed this one up.
    DiskDataBase dataBase;
    if (!dataBase.Open(path.c_str())) {
      state.SkipWithError("the database does not open");
      return;
    }
    state.ResumeTiming();
    // Each pass repeats the same hashes from the start of the list, which makes the passes
    // comparable.
    for (std::size_t i = 0; i < static_cast<std::size_t>(Lookups); ++i) {
      std::uint32_t tag = 0;
      found += dataBase.FindFileRecord(hashes[i % hashes.size()], &tag, nullptr, 0) ? 1 : 0;
      benchmark::DoNotOptimize(tag);
    }
    state.PauseTiming();
    // Closed by hand while the timer is stopped, because the destructor runs at the end of the
    // pass, after timing has resumed. The timer has to be running again when the loop asks for its
    // next pass.
    dataBase.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Lookups);
}

void BM_FindDiskDataBaseRecord(benchmark::State& state) {
  QuillonDiskDataBase* dataBase = SharedHandle();
  std::filesystem::path data;
  if (dataBase == nullptr || !DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  std::vector<std::basic_string<WideChar>> files;
  // Path conversion is done ahead of the loop, so that what is timed is the call itself.
  for (std::uint32_t i = 0; i < SmallFileCount; ++i) files.push_back(Wide(SmallFilePath(data, i)));
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    std::uint32_t tag = 0;
    QuillonChar name[64];
    found += FindDiskDataBaseRecord(dataBase, files[next].c_str(), &tag, name, 64);
    benchmark::DoNotOptimize(tag);
    next = next + 1 == files.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // The small files with an even index are the ones in the database, 5,000 of 10,000, so a full
  // round should give about 0.5.
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_FileExistsInDataBase(benchmark::State& state) {
  QuillonDiskDataBase* dataBase = SharedHandle();
  if (dataBase == nullptr) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  const auto& paths = NamePaths();
  std::vector<std::uint32_t> sizes;
  // Worked out in advance to keep the cost of Mix out of the timed loop; sizes[n] goes with
  // paths[n].
  for (std::uint32_t n = 0; n < LookupCount; ++n) sizes.push_back(NameSize(n));
  std::uint32_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    found += FileExistsInDataBase(dataBase, paths[next].c_str(), sizes[next]);
    next = next + 1 == LookupCount ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

// The name lookup as it was before the index: the key made the same way,
// then the plain binary search over a copy of the same key table, held as
// the library holds its own (from the page allocator), asking for the
// probes two levels ahead.
void BM_PlainNameSearch(benchmark::State& state) {
  std::filesystem::path data;
  if (!DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  // The library may call this function several times while it settles the number of iterations;
  // the static table is read from disk on the first of them and then stays for the life of the
  // process.
  static const LargeBuffer* const table = [&] {
    auto* buffer = new LargeBuffer;
    FileReader reader;
    const std::uint32_t bytes = NameKeySize * KeyCount;
    if (!buffer->Allocate(bytes) || !reader.Open(Wide(data / DataBaseFile).c_str()) ||
        !reader.ReadAt(NameKeysOffset, buffer->Data(), bytes)) {
      buffer->Release();
    }
    return buffer;
  }();
  const std::uint8_t* keys = table->Data();
  if (keys == nullptr) {
    state.SkipWithError("the key table cannot be read");
    return;
  }
  // Reads the first five bytes as one big-endian number, so comparing two numbers orders keys as
  // comparing their bytes in turn would. The bytes 01 00 00 00 02 give 2^32 + 2. The search relies
  // on the table being sorted in this order.
  auto rank = [](const std::uint8_t* bytes) {
    return (std::uint64_t{bytes[0]} << 32) | (std::uint64_t{bytes[1]} << 24) | (std::uint64_t{bytes[2]} << 16) |
           (std::uint64_t{bytes[3]} << 8) | std::uint64_t{bytes[4]};
  };
  // The probes of the level below the first probe of [lo, hi).
  auto prefetch = [&](std::int32_t lo, std::int32_t hi) {
    if (lo >= hi) return;
    // For [0, 10) the middle is 5, and the entries asked for are 2 and 8, the middles of [0, 5)
    // and [6, 10). An empty half has no probe and is passed over.
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (lo < mid) __builtin_prefetch(keys + NameKeySize * static_cast<std::size_t>(lo + (mid - lo) / 2));
    if (mid + 1 < hi) __builtin_prefetch(keys + NameKeySize * static_cast<std::size_t>(mid + 1 + (hi - mid - 1) / 2));
  };
  const auto& paths = NamePaths();
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t n = 0; n < LookupCount; ++n) sizes.push_back(NameSize(n));
  std::uint32_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    NameKey key{};
    // A path that yields no key still counts as an iteration, without a search and without a hit.
    if (MakeNameKey(paths[next].c_str(), sizes[next], key)) {
      std::uint8_t stored[NameKeySize];
      EncodeNameKey(stored, key);
      const std::uint64_t wanted = rank(stored);
      std::int32_t lo = 0;
      // KeyCount fits a signed 32-bit integer, and 10 million keys take at most 24 probes.
      std::int32_t hi = static_cast<std::int32_t>(KeyCount);
      while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        // Asked for before this probe's result is known, so both halves are covered: up to four
        // entries, of which the search will need at most one.
        prefetch(lo, mid);
        prefetch(mid + 1, hi);
        const std::uint64_t probed = rank(keys + NameKeySize * static_cast<std::size_t>(mid));
        if (probed == wanted) {
          ++found;
          break;
        }
        if (probed > wanted) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
    }
    next = next + 1 == LookupCount ? 0 : next + 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_FindFileRecord)->Name("Content/FindFileRecord");
BENCHMARK(BM_FindFileRecord)->Name("Content/FindFileRecord")->Threads(4)->UseRealTime();
// Fixed at 20 passes, 200,000 lookups in all, because each pass opens the database anew and that
// untimed work would otherwise stretch the run.
BENCHMARK(BM_FreshFindFileRecord)->Name("Content/FindFileRecordFreshHandle")->Iterations(20);
BENCHMARK(BM_FindDiskDataBaseRecord)->Name("Content/FindDiskDataBaseRecord");
BENCHMARK(BM_FileExistsInDataBase)->Name("Name/FileExistsInDataBase");
BENCHMARK(BM_PlainNameSearch)->Name("Name/PlainSearch");

}  // namespace
}  // namespace quillon::bench
