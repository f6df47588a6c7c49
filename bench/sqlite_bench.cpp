// The content lookup's peer: one prepared, indexed SELECT on the same hashes
// in a SQLite copy of the same records, each in its own (autocommit)
// transaction, and all in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "bench/bench_data_set.h"
#include "bench/lookup_inputs.h"

namespace quillon::bench {
namespace {

void Select(benchmark::State& state, bool oneTransaction) {
  std::filesystem::path data;
  if (!DataDirectory(data)) {
    state.SkipWithError("no data: set QUILLON_BENCH_DATA");
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data / SqliteFile).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open usually still hands back a connection that must be closed; closing null does
    // nothing.
    sqlite3_close(db);
    state.SkipWithError("the SQLite database does not open");
    return;
  }
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT package, tag FROM records WHERE hash = ?", -1, &select, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    state.SkipWithError("the SELECT does not prepare");
    return;
  }
  // BEGIN is deferred: the first step starts the read transaction, which then lasts until COMMIT
  // instead of ending with each SELECT.
  if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  const std::vector<std::uint64_t>& hashes = LookupHashes();
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    // SQLite integers are signed, so a hash of 2^63 or more binds as a negative number: 2^64 - 1
    // becomes -1.
    sqlite3_bind_int64(select, 1, static_cast<sqlite3_int64>(hashes[next]));
    if (sqlite3_step(select) == SQLITE_ROW) {
      ++found;
      benchmark::DoNotOptimize(sqlite3_column_int(select, 1));
    }
    // Without the reset the next bind would fail with SQLITE_MISUSE; in autocommit it also ends
    // the read transaction.
    sqlite3_reset(select);
    next = next + 1 == hashes.size() ? 0 : next + 1;
  }
  if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // The statement goes first, since sqlite3_close refuses with SQLITE_BUSY while one is left.
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Divided by the iterations, this is the share of hits: 750 in 1000 gives 0.75.
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_SqliteAutocommit(benchmark::State& state) { Select(state, false); }
void BM_SqliteTransaction(benchmark::State& state) { Select(state, true); }

BENCHMARK(BM_SqliteAutocommit)->Name("Content/SqliteAutocommit");
BENCHMARK(BM_SqliteTransaction)->Name("Content/SqliteOneTransaction");

}  // namespace
}  // namespace quillon::bench
