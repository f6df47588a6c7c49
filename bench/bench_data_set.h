// The data set the benchmarks share: what quillon_bench_data writes into a
// directory and what quillon_bench reads back from it.
//
// Everything follows from fixed rules, so the generator and the benchmarks
// agree without passing lists around: record i holds the hash RecordHash(i),
// key i is the name KeyName(i) with size KeySize(i). Indexes from the count
// on give absent hashes and names.
#ifndef QUILLON_BENCH_BENCH_DATA_SET_H_
#define QUILLON_BENCH_BENCH_DATA_SET_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/wide_char.h"

namespace quillon::bench {

constexpr std::uint32_t RecordCount = 10'000'000;
constexpr std::uint32_t KeyCount = 10'000'000;
constexpr std::uint32_t PackageCount = 1000;
constexpr std::uint32_t SmallFileCount = 10'000;
constexpr std::uint32_t SmallFileSize = 16384;
constexpr std::uint32_t SmallFilesPerDirectory = 100;
// Lookups alternate between a present and an absent value.
constexpr std::uint32_t LookupCount = 200'000;

// File names inside the data directory.
inline constexpr char DataBaseFile[] = "known.kfix";
inline constexpr char SqliteFile[] = "known.sqlite";
inline constexpr char HfindDataBaseFile[] = "known.md5";
inline constexpr char HfindLookupFile[] = "lookups.md5";
inline constexpr char TreeDirectory[] = "tree";
inline constexpr char SmallFileDirectory[] = "tree/small";
inline constexpr char ExecutableDirectory[] = "tree/exe";

// A well-mixed 64-bit value for each index (splitmix64).
std::uint64_t Mix(std::uint64_t index);

// The hash of record `index`; for an index of the record count or more, a
// hash that no record holds.
std::uint64_t RecordHash(std::uint64_t index);
// Lookup `n` in a database of `recordCount` records made by the same rule:
// even n a present record, odd n an absent hash.
std::uint64_t LookupHash(std::uint32_t n, std::uint32_t recordCount = RecordCount);

std::u16string KeyName(std::uint32_t index);
std::uint32_t KeySize(std::uint32_t index);

// The content of small file `index`; files with an even index are listed in
// the database (in place of the record of the same number).
std::vector<std::uint8_t> SmallFileContent(std::uint32_t index);
std::filesystem::path SmallFilePath(const std::filesystem::path& data, std::uint32_t index);

// The md5sum-format digest that stands for a 64-bit hash in the peers' data.
std::string Md5Text(std::uint64_t hash);

// The data directory that quillon_bench reads, from QUILLON_BENCH_DATA;
// false when it is not set.
bool DataDirectory(std::filesystem::path& data);

// A path in the library's UTF-16 form.
std::basic_string<WideChar> Wide(const std::filesystem::path& path);

}  // namespace quillon::bench

#endif  // QUILLON_BENCH_BENCH_DATA_SET_H_
