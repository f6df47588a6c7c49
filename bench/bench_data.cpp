// quillon_bench_data DIR: writes the benchmarks' data set into DIR.
//
//   known.kfix    10 million records and 10 million name keys (the writer)
//   known.sqlite  the same records in SQLite, indexed by hash
//   known.md5     the same records as an md5sum listing, for hfind
//   lookups.md5   the lookups, present and absent in turn, for hfind -f
//   tree/small    10,000 files of 16 KiB; the even ones are in the database
//   tree/exe      large executables (generated)
//
// What exists already is kept, so a second run only fills what is missing.
//
// quillon_bench_data DIR RECORDS: the small files and known.kfix alone, with
// RECORDS records (10 million name keys as always), for the content lookups
// on a table of another size.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/bench_data_set.h"
#include "fingerprint/crc64.h"
#include "tests/support/generated_bytes.h"
#include "tests/support/pe_image.h"
#include "writer/data_base_writer.h"

namespace quillon::bench {
namespace {

namespace fs = std::filesystem;

// Writes through a temporary name, so that an interrupted run leaves no
// short file behind for the next one to take as done.
bool WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code error;
  fs::rename(partial, path, error);
  return !error;
}

// The hash of record `index` in the database: small file `index` for the
// even indexes below SmallFileCount, the rule's hash elsewhere.
std::uint64_t StoredHash(std::uint32_t index) {
  if (index < SmallFileCount && index % 2 == 0) {
    const std::vector<std::uint8_t> content = SmallFileContent(index);
    return Crc64Update(0, content.data(), content.size());
  }
  return RecordHash(index);
}

bool MakeSmallFiles(const fs::path& data) {
  for (std::uint32_t i = 0; i < SmallFileCount; ++i) {
    const fs::path path = SmallFilePath(data, i);
    if (fs::exists(path)) continue;
    fs::create_directories(path.parent_path());
    if (!WriteAll(path, SmallFileContent(i))) return false;
  }
  return true;
}

// An x64 image of `size` bytes with one section over the whole file, the
// entry point and all three sampled directories inside it.
std::vector<std::uint8_t> ExecutableImage(std::uint32_t size, std::uint32_t seed) {
  return test::WholeFileSectionImage(test::ScrambledBytes(size, Mix(seed))).Data;
}

bool MakeExecutables(const fs::path& data) {
  const fs::path directory = data / ExecutableDirectory;
  fs::create_directories(directory);
  const std::uint32_t sizes[] = {1u << 20, 3u << 20, 6u << 20, 12u << 20};
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::string name = "generated";
    name += std::to_string(i);
    name += ".exe";
    const fs::path path = directory / name;
    if (fs::exists(path)) continue;
    if (!WriteAll(path, ExecutableImage(sizes[i], i))) return false;
  }
  return true;
}

bool MakeDataBaseOf(const fs::path& data, std::uint32_t records) {
  const fs::path path = data / DataBaseFile;
  if (fs::exists(path)) return true;
  DataBaseWriter writer;
  for (std::uint32_t p = 0; p < PackageCount; ++p) {
    const std::string name = "package-" + std::to_string(p);
    writer.AddPackage(std::u16string(name.begin(), name.end()));
  }
  for (std::uint32_t i = 0; i < records; ++i) {
    writer.AddFileRecord(StoredHash(i), i % PackageCount, static_cast<std::uint8_t>(i));
  }
  std::string error;
  for (std::uint32_t i = 0; i < KeyCount; ++i) {
    if (!writer.AddNameKey(KeyName(i), KeySize(i), error)) {
      std::cerr << error << "\n";
      return false;
    }
  }
  if (!writer.WriteFile(path, error)) {
    std::cerr << error << "\n";
    return false;
  }
  return true;
}

bool MakeDataBase(const fs::path& data) { return MakeDataBaseOf(data, RecordCount); }

bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::cerr << "sqlite: " << (message != nullptr ? message : "?") << "\n";
  sqlite3_free(message);
  return false;
}

bool MakeSqlite(const fs::path& data) {
  const fs::path path = data / SqliteFile;
  if (fs::exists(path)) return true;
  const fs::path partial = data / "partial.sqlite";
  fs::remove(partial);
  sqlite3* db = nullptr;
  if (sqlite3_open(partial.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;") &&
            Exec(db, "CREATE TABLE records(hash INTEGER NOT NULL, package INTEGER NOT NULL, tag INTEGER NOT NULL)") &&
            Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  for (std::uint32_t i = 0; ok && i < RecordCount; ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(StoredHash(i)));
    sqlite3_bind_int64(insert, 2, i % PackageCount);
    sqlite3_bind_int64(insert, 3, i & 0xFF);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT") && Exec(db, "CREATE INDEX records_hash ON records(hash)") && Exec(db, "ANALYZE");
  sqlite3_close(db);
  if (ok) fs::rename(partial, path);
  return ok;
}

bool MakeHfindInput(const fs::path& data) {
  const fs::path path = data / HfindDataBaseFile;
  if (!fs::exists(path)) {
    const fs::path partial = data / "partial.md5";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return false;
    for (std::uint32_t i = 0; i < RecordCount; ++i) {
      std::fprintf(out, "%s  package-%u/file%u\n", Md5Text(StoredHash(i)).c_str(), i % PackageCount, i);
    }
    if (std::fclose(out) != 0) return false;
    fs::rename(partial, path);
  }
  std::FILE* lookups = std::fopen((data / HfindLookupFile).c_str(), "w");
  if (lookups == nullptr) return false;
  for (std::uint32_t n = 0; n < LookupCount; ++n) std::fprintf(lookups, "%s\n", Md5Text(LookupHash(n)).c_str());
  return std::fclose(lookups) == 0;
}

}  // namespace
}  // namespace quillon::bench

int main(int argc, char** argv) {
  using namespace quillon::bench;
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: quillon_bench_data DIR [RECORDS]\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  std::filesystem::create_directories(data);
  if (argc == 3) {
    const unsigned long records = std::strtoul(argv[2], nullptr, 10);
    if (records <= SmallFileCount || records > 0x7FFFFFFFul) {
      std::cerr << "quillon_bench_data: RECORDS must be above " << SmallFileCount << " and below 2^31\n";
      return 2;
    }
    if (!MakeSmallFiles(data) || !MakeDataBaseOf(data, static_cast<std::uint32_t>(records))) {
      std::cerr << "quillon_bench_data: failed to make the database\n";
      return 1;
    }
    return 0;
  }
  const struct {
    const char* What;
    bool (*Make)(const std::filesystem::path&);
  } steps[] = {{"small files", MakeSmallFiles},
               {"executables", MakeExecutables},
               {"database", MakeDataBase},
               {"sqlite database", MakeSqlite},
               {"hfind input", MakeHfindInput}};
  for (const auto& step : steps) {
    std::cerr << "quillon_bench_data: " << step.What << "\n";
    if (!step.Make(data)) {
      std::cerr << "quillon_bench_data: failed to make the " << step.What << "\n";
      return 1;
    }
  }
  return 0;
}
