// What several benchmarks look up in: one open database and the hashes.
#ifndef QUILLON_BENCH_LOOKUP_INPUTS_H_
#define QUILLON_BENCH_LOOKUP_INPUTS_H_

#include <cstdint>
#include <vector>

#include "database/disk_data_base.h"
#include "quillon/quillon.h"

namespace quillon::bench {

// The data set's database, opened once through the export and kept open;
// null when there is no data.
QuillonDiskDataBase* SharedHandle();
// The same file opened once more as the library's own object, for the
// search by hash that no export offers alone.
const DiskDataBase* SharedDataBase();

// LookupHash(n) for every n below LookupCount, by the record count of the
// data set's database.
const std::vector<std::uint64_t>& LookupHashes();

}  // namespace quillon::bench

#endif  // QUILLON_BENCH_LOOKUP_INPUTS_H_
