// One open database file.
//
// The handle holds the header's counts and the offsets derived from them,
// the whole NameKey table in memory and a reader on the file, open for the
// handle's whole life. The FileRecord table, the package table and the names
// stay on disk and are read at every lookup with positional reads, so that
// lookups on one handle may run on several threads at once.
//
// The first levels of the content search probe the same records in every
// lookup; the handle keeps the leading key bytes of each of those records
// (KeptLevelsFor says how many levels) once a lookup has read it, and later
// lookups decide those probes from memory, reading a record only where its
// kept bytes equal the wanted key's. Once a content search has narrowed to
// a few kilobytes of records (past the kept levels of a large table, a few
// hundred bytes) it reads them in one piece and goes on in memory. The name
// search starts where the plain search first meets a key of the wanted
// one's prefix, which the handle keeps for each prefix once a lookup has
// found it (see NameIndex). None of this changes which entries are probed,
// in which order, or what a lookup finds. Where the package table and the
// names are small, the open reads them too, and the names come from memory.
#ifndef QUILLON_DATABASE_DISK_DATA_BASE_H_
#define QUILLON_DATABASE_DISK_DATA_BASE_H_

#include <cstdint>
#include <optional>

#include "database/binary_search.h"
#include "database/format.h"
#include "fingerprint/content_hash.h"
#include "io/file_reader.h"
#include "io/large_buffer.h"
#include "io/wide_char.h"

namespace quillon {

class DiskDataBase final {
 public:
  DiskDataBase() = default;
  ~DiskDataBase() { Close(); }
  DiskDataBase(const DiskDataBase&) = delete;
  DiskDataBase& operator=(const DiskDataBase&) = delete;

  // Opens the database file at `path` on a newly made object. On failure the
  // caller closes the object, which then holds nothing.
  bool Open(const WideChar* path);
  // Closes the file and releases all the memory the handle holds (the
  // NameKey table and what it keeps of the records); may be repeated.
  void Close();
  bool IsOpen() const { return Reader.IsOpen(); }

  std::uint32_t GetFilesCount() const { return IsOpen() ? FilesCount : 0; }
  std::uint32_t GetPackagesCount() const { return IsOpen() ? PackagesCount : 0; }

  // Name lookup: is the name key of this file (name and size) listed?
  bool FindNameKeyOfFile(const WideChar* path, std::uint32_t fileSize) const;
  // Whether the table lists these 5 stored key bytes: the search of the
  // whole table that the name lookup makes.
  bool FindStoredNameKey(const std::uint8_t* key) const;

  // Content lookup: hashes the file at `path` and searches the records.
  bool FindRecordOfFile(const WideChar* path, std::uint32_t* tag, WideChar* packageName,
                        std::uint32_t packageNameCount) const;
  // Searches the records for `hash`; on a match writes the tag (if asked),
  // then reads the package name (if asked).
  bool FindFileRecord(ContentHash hash, std::uint32_t* tag, WideChar* packageName,
                      std::uint32_t packageNameCount) const;

  // Copies the name of package `packageIndex` into the caller's buffer of
  // `packageNameCount` units as a NUL-terminated string, cut to fit.
  bool ReadPackageName(std::uint32_t packageIndex, WideChar* packageName, std::uint32_t packageNameCount) const;
  // Turns a stored name of `length` bytes (modulo 256) into its plain bytes.
  static void UnscrambleName(std::uint8_t* name, std::uint8_t length);

  // How many levels of the content search a handle keeps for a table of
  // `filesCount` records (see KeptPrefix).
  static std::uint32_t KeptLevelsFor(std::uint32_t filesCount);
  // How many leading bits of the stored key bytes the name index tells
  // apart for a table of `keysCount` keys (see NameIndex); 0 for none.
  static std::uint32_t NameIndexBitsFor(std::uint32_t keysCount);

  // A kept record of the first search levels is the first 4 of its 8 key
  // bytes as a number (the first byte the most significant, so that
  // numbers rank as memcmp ranks the bytes), stored exclusive-or
  // KeptPrefixMask so that the zero of a fresh block means "not kept". A
  // probe decides by the kept prefix where it differs from the wanted key's;
  // where the two are equal (a match or a near one) the probe reads its
  // record from the file. A record whose prefix is KeptPrefixMask itself is
  // never kept, and is read at every probe that meets it. Lookups on several
  // threads may store the same node at once; each node is one 32-bit word
  // reached through std::atomic_ref only, and holds all a probe takes from it.
  using KeptPrefix = std::uint32_t;
  static constexpr KeptPrefix KeptPrefixMask = 0x9E3779B9u;

 private:
  // The levels of the content search whose records the handle keeps, a
  // KeptPrefix each: as many as fit in MinKeptBytes, and on a large table as
  // many more as fit in a 32nd of the bytes of its records and in
  // MaxKeptBytes. Node k lies at word k of the block (word 0 is not used),
  // so that the 16 nodes four levels below node k fill one cache line.
  static constexpr std::uint64_t MinKeptBytes = 256 << 10;
  static constexpr std::uint64_t MaxKeptBytes = std::uint64_t{2} << 20;
  static constexpr std::uint32_t KeptShareOfTable = 32;
  // The name index takes 8 bytes per prefix, at most a 32nd of the key
  // table and MaxKeptBytes.
  static constexpr std::uint32_t NameIndexShareOfTable = 32;
  // The package table and the names are kept when they take at most this.
  static constexpr std::uint32_t MaxKeptTailBytes = 64 * 1024;

  // One binary search over the entries [lo, hi) for the 5 stored key bytes.
  bool FindNameKey(const std::uint8_t* key, std::int32_t lo, std::int32_t hi) const;
  // One binary search over the records [lo, hi) for the key of order
  // `wanted`, on the file; on a match `record` holds its 11 bytes.
  bool SearchFileRecords(std::uint64_t wanted, std::int32_t lo, std::int32_t hi,
                         std::uint8_t (&record)[FileRecordSize]) const;

  // Probe `mid` of the kept levels, node `at.Node` of the search, for the
  // key of order `wanted` (see KeyOrderOf): from the kept prefix where it
  // decides, otherwise from the record read from the file (into `record`),
  // whose prefix is then kept. Nullopt where the record cannot be read.
  std::optional<int> OrderAtKept(const SearchRange& at, std::int32_t mid, std::uint64_t wanted,
                                 std::uint8_t (&record)[FileRecordSize]) const;
  // Whether a lookup has kept the record of node `node`.
  bool IsKept(std::uint32_t node) const;
  // Keeps the prefix of the record whose 8 key bytes are `key` as node
  // `node`'s.
  void KeepRecord(std::uint32_t node, const std::uint8_t* key) const;
  // Keeps every record of the kept levels that a search reaching `range`
  // may probe; `records` holds the records [range.Lo, range.Hi).
  void KeepRecords(const SearchRange& range, const std::uint8_t* records) const;
  // Where the search of the whole key table for a key of prefix `prefix`
  // goes on by the keys' other bits: from the index once a lookup has found
  // it, else found by the probes and kept.
  SearchRange NameSearchStart(std::uint32_t prefix) const;
  // The search over [lo, hi) for the key of order `wanted`, in memory:
  // `records` holds the records [lo, hi), record lo first.
  static bool SearchRecordsInMemory(std::uint64_t wanted, const std::uint8_t* records, std::int32_t lo, std::int32_t hi,
                                    std::uint8_t (&record)[FileRecordSize]);
  // Reads the package table and the names into Tail when they are small;
  // without them every name is read from the file.
  void KeepTail();
  // ReadAt of the file, from Tail where the bytes lie in it.
  bool ReadPackageBytes(std::uint32_t position, void* destination, std::uint32_t byteCount) const;

  std::uint32_t NameKeysCount = 0;
  std::uint32_t FilesCount = 0;
  std::uint32_t PackagesCount = 0;
  std::uint32_t FileRecordsOffset = 0;
  std::uint32_t PackageTableOffset = 0;
  std::uint32_t PackageNamesOffset = 0;
  LargeBuffer NameKeys;
  // The kept prefixes of the first CachedLevels levels of the search of the
  // whole table: node k at KeptPrefix k of the block, 2^CachedLevels words,
  // sized at the open for the table. Only the pages that lookups reach are
  // ever backed.
  LargeBuffer KeptPrefixes;
  std::uint32_t CachedLevels = 0;
  // The name index. The probes of the plain search for a key depend on its
  // first NameIndexBits bits alone up to the first probe of a key with the
  // same first bits, and every key of one prefix shares them; slot p holds
  // the range [lo, hi) that is left at that probe for prefix p (lo == hi
  // where no key of prefix p is met, so that none is listed), as lo << 32 |
  // hi with NameIndexFilled set once a lookup has stored it; all zero, as
  // the block is made, until then. Lookups on several threads may store the
  // same slot at once; each slot is reached through std::atomic_ref only,
  // and holds all a lookup needs.
  LargeBuffer NameIndex;
  std::uint32_t NameIndexBits = 0;
  static constexpr std::uint64_t NameIndexFilled = std::uint64_t{1} << 63;
  // The bytes of the file from PackageTableOffset to its end, as the open
  // found them, when they are at most MaxKeptTailBytes; empty otherwise.
  LargeBuffer Tail;
  std::uint32_t TailSize = 0;
  FileReader Reader;
};

}  // namespace quillon

#endif  // QUILLON_DATABASE_DISK_DATA_BASE_H_
