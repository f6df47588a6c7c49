// Writes database files: the library only reads them.
//
// Name keys, file records and package names are collected in any order; the
// writer sorts both tables in the byte-wise order that the lookups search,
// stores each package name in the 8-bit form when it fits and in the wide
// form otherwise, applies the name transform, and refuses what the format
// cannot hold. A database too large to collect is written as a stream of
// entries already in order (DataBaseStream).
#ifndef QUILLON_WRITER_DATA_BASE_WRITER_H_
#define QUILLON_WRITER_DATA_BASE_WRITER_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/format.h"
#include "fingerprint/content_hash.h"
#include "fingerprint/name_key.h"
#include "writer/durable_file.h"

namespace quillon {

// The stored form of a package name, transform applied. `wide` forces the
// wide form, which holds any name. False (with `error` set) when the name
// needs more than 255 stored bytes.
bool EncodePackageName(std::u16string_view name, bool wide, std::vector<std::uint8_t>& stored, std::string& error);

// The most packages a database holds: PackageIndex is 16 bits.
constexpr std::uint64_t MaxPackagesCount = std::uint64_t{MaxPackageIndex} + 1;

// The stored bytes of a name key, which decide its place in the table.
using StoredNameKey = std::array<std::uint8_t, NameKeySize>;
StoredNameKey StoredKeyOf(const NameKey& key);

// Where the bytes of a database go, piece by piece, in file order.
using DataBaseOutput = std::function<bool(std::span<const std::uint8_t> bytes, std::string& error)>;
// Puts `bytes` over those already gone to the output at `offset`.
using DataBaseRewrite =
    std::function<bool(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& error)>;

// A database written from start to end: the counts and the package names
// first, then every name key and every file record in the order they are
// stored (ascending in byte-wise order), then End. Whatever the format
// cannot hold is refused by Begin before a byte is written, and an entry
// out of order or past the counts by the call that brings it.
class DataBaseStream {
 public:
  bool Begin(std::uint64_t nameKeys, std::uint64_t records, const std::vector<std::u16string>& packages,
             DataBaseOutput output, std::string& error);
  // As Begin, for counts known only at the end: `nameKeys` and `records`
  // are the most that may come, which the limits are held to; the name
  // keys end at the first file record, and End puts the header of the
  // counts that came over the first bytes through `rewrite`.
  bool BeginUncounted(std::uint64_t nameKeys, std::uint64_t records, const std::vector<std::u16string>& packages,
                      DataBaseOutput output, DataBaseRewrite rewrite, std::string& error);
  bool AddNameKey(const StoredNameKey& key, std::string& error);
  bool AddFileRecord(const FileRecord& record, std::string& error);
  // The package table and the names; false when fewer entries came than
  // the counts announced.
  bool End(std::string& error);

 private:
  bool Put(const std::uint8_t* bytes, std::size_t count, std::string& error);
  bool Flush(std::string& error);

  DataBaseOutput Output;
  DataBaseRewrite Rewrite;  // set for a stream begun uncounted
  std::uint64_t NameKeysAnnounced = 0, RecordsAnnounced = 0;
  std::vector<std::vector<std::uint8_t>> Names;
  std::uint64_t PackageNamesOffset = 0;
  std::uint64_t NameKeysLeft = 0;
  std::uint64_t RecordsLeft = 0;
  std::optional<StoredNameKey> LastKey;
  std::optional<std::array<std::uint8_t, FileRecordKeySize>> LastHash;
  std::vector<std::uint8_t> Pending;
};

// A file that takes the place of `target` whole once it is committed: it is
// written to a new temporary file beside the target, which reaches the disk
// before a rename puts it in place. Dropped uncommitted, it leaves nothing.
class AtomicFileOutput {
 public:
  bool Open(const std::filesystem::path& target, std::string& error);
  DataBaseOutput Output();
  DataBaseRewrite Rewrite();
  bool Commit(std::string& error);

 private:
  std::filesystem::path Target;
  std::filesystem::path Temporary;
  NewDurableFile File;
};

// A file record that lost its place to an earlier one with the same content
// hash; records are numbered from 0 in the order they were added.
struct DroppedRecord {
  std::uint32_t Sequence;
  std::uint32_t Package;
  std::uint32_t KeptSequence;
  std::uint32_t KeptPackage;
};

class DataBaseWriter {
 public:
  // Adds the key of a file called `name` (a bare name: nothing is cut off
  // it) with size `fileSize`. False, with `error` set, when the name and the
  // size's digits take more than 255 bytes.
  bool AddNameKey(std::u16string_view name, std::uint32_t fileSize, std::string& error);
  void AddNameKey(const NameKey& key);
  // The key AddNameKey adds for `name` and `fileSize`: false, with `error`
  // set, as it refuses them. Safe to call on any thread.
  static bool NameKeyOf(std::u16string_view name, std::uint32_t fileSize, NameKey& key, std::string& error);

  // Adds a package and returns its index.
  std::uint32_t AddPackage(std::u16string name);
  // Whether the package names added so far can be stored as they are: each
  // in at most 255 stored bytes, and together filling the name area's
  // minimum. False, with `error` set, when not; Serialize checks the same.
  bool CheckPackageNames(std::string& error) const;
  // Adds a record; its package index is checked when the file is made.
  void AddFileRecord(ContentHash hash, std::uint32_t packageIndex, std::uint8_t tag);

  // One record for each content hash, the first added, and each name key
  // once: the tables are sorted in place and the rest dropped, each dropped
  // record handed to `onDropped` (in the order of the table). Without it the
  // file keeps every record, equal hashes in the order they were added.
  // Called after the last entry is added.
  std::size_t KeepFirstOfEachHash(const std::function<void(const DroppedRecord&)>& onDropped);

  // The threads that sort the tables (1 unless set); the file is the same
  // for any number.
  void SetSortThreads(unsigned threads) { SortThreads = threads == 0 ? 1 : threads; }
  // The most entries each table holds in memory (2^25 unless set): once
  // one holds that many, both are sorted and written to a scratch file as a
  // run, and the file is made by merging the runs. The file is the same
  // for any number.
  void SetEntriesInMemory(std::size_t entries) { EntriesInMemory = entries == 0 ? 1 : entries; }

  // Makes room in memory for `entries` more of each table (no more than it
  // holds before writing a run), so that tables that grow to that size are
  // never copied to grow. Memory that is not written to costs nothing
  // where the system commits pages as they are touched.
  void Reserve(std::size_t entries);

  std::size_t NameKeyCount() const;
  std::size_t FileRecordCount() const;
  std::size_t PackageCount() const { return Packages.size(); }

  // The whole file, or false with `error` set when the format cannot hold it.
  bool Serialize(std::vector<std::uint8_t>& file, std::string& error) const;

  // The whole file, piece by piece to `output`, or false with `error` set
  // when the format cannot hold it.
  bool WriteTo(DataBaseOutput output, std::string& error) const { return EmitSorted(std::move(output), error); }

  // Writes the file to a temporary file beside `path` and renames it into
  // place only when it is complete and on the disk, so `path` never holds
  // half a database.
  bool WriteFile(const std::filesystem::path& path, std::string& error) const;

 private:
  // ContentHash (8, little-endian, as stored), the order of adding (4,
  // big-endian, so that the first 12 bytes sort as hash then order),
  // PackageIndex (2) and Tag (1).
  using Record = std::array<std::uint8_t, 15>;
  static constexpr std::size_t RecordSequenceOffset = 8;
  static constexpr std::size_t RecordOrderSize = 12;
  static constexpr std::size_t RecordPackageOffset = 12;
  static constexpr std::size_t RecordTagOffset = 14;
  static void SortTables(std::vector<StoredNameKey>& keys, std::vector<Record>& records, unsigned threads);
  static FileRecord FileRecordOf(const Record& record);
  bool CheckRecords(std::string& error) const;
  bool Emit(const std::vector<StoredNameKey>& keys, const std::vector<Record>& records, DataBaseOutput output,
            std::string& error) const;
  bool EmitSorted(DataBaseOutput output, std::string& error) const;
  // Sorts the tables in memory and writes them to the scratch file as a run.
  void SpillRun();
  void SpillWhenFull();
  // Every run, those in the scratch file and then the tables in memory
  // (`keys` and `records`, sorted), in order, entry by entry; when
  // `firstOfEach`, each key once and the first record of each hash, the
  // others handed to `onDropped`.
  bool MergeRuns(const std::vector<StoredNameKey>& keys, const std::vector<Record>& records, bool firstOfEach,
                 const std::function<bool(const StoredNameKey&, std::string&)>& onKey,
                 const std::function<bool(const Record&, std::string&)>& onRecord,
                 const std::function<void(const DroppedRecord&)>& onDropped, std::string& error) const;

  // A run written to the scratch file: its keys, then its records, each
  // table sorted.
  struct SpilledRun {
    std::uint64_t KeysAt = 0;
    std::uint64_t KeyCount = 0;
    std::uint64_t RecordsAt = 0;
    std::uint64_t RecordCount = 0;
  };

  std::vector<StoredNameKey> NameKeys;  // those of the run in memory
  std::vector<Record> Records;
  std::vector<SpilledRun> Spilled;
  std::unique_ptr<ScratchFile> Scratch;
  std::string ScratchFailure;  // why a run could not be written or read, once it happened
  std::uint64_t SpilledKeys = 0;
  std::uint64_t SpilledRecords = 0;
  std::uint32_t NextSequence = 0;  // the order of the next record added
  // After KeepFirstOfEachHash over several runs: the merge keeps the first
  // of each, and these are the counts it leaves.
  bool FirstOfEach = false;
  std::uint64_t KeptKeys = 0;
  std::uint64_t KeptRecords = 0;
  std::size_t EntriesInMemory = std::size_t{1} << 25;
  std::vector<std::u16string> Packages;
  std::optional<std::uint32_t> WidePackageIndex;  // the first index added that does not fit in 16 bits
  bool Sorted = false;
  unsigned SortThreads = 1;
};

// Writes `bytes` to `path` through a new temporary file beside it, which
// reaches the disk before a rename puts it in place. The temporary file is
// named `path` + ".tmp-" + the writer's process number + "-" + a random
// number, so that two writers of one target never share one, and one left
// behind by a killed writer tells whose it was.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Removes the temporary files beside `path` that writers of it left behind
// when they were killed: only names of that pattern, and only those whose
// process is gone. Returns how many were removed.
std::size_t RemoveLeftoverTemporaryFiles(const std::filesystem::path& path);

}  // namespace quillon

#endif  // QUILLON_WRITER_DATA_BASE_WRITER_H_
