// One open database file.
//
// The handle holds the header's counts and the offsets derived from them,
// the whole NameKey table in memory and a reader on the file, open for the
// handle's whole life. The FileRecord table, the package table and the names
// stay on disk and are read at every lookup with positional reads, so that
// lookups on one handle may run on several threads at once.
#ifndef QUILLON_DATABASE_DISK_DATA_BASE_H_
#define QUILLON_DATABASE_DISK_DATA_BASE_H_

#include <cstdint>
#include <memory>

#include "database/format.h"
#include "fingerprint/content_hash.h"
#include "io/file_reader.h"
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
  // Closes the file and releases the NameKey table; may be repeated.
  void Close();
  bool IsOpen() const { return Reader.IsOpen(); }

  std::uint32_t GetFilesCount() const { return IsOpen() ? FilesCount : 0; }
  std::uint32_t GetPackagesCount() const { return IsOpen() ? PackagesCount : 0; }

  // Name lookup: is the name key of this file (name and size) listed?
  bool FindNameKeyOfFile(const WideChar* path, std::uint32_t fileSize) const;
  // One binary search over the entries [lo, hi) for the 5 stored key bytes.
  bool FindNameKey(const std::uint8_t* key, std::int32_t lo, std::int32_t hi) const;

  // Content lookup: hashes the file at `path` and searches the records.
  bool FindRecordOfFile(const WideChar* path, std::uint32_t* tag, WideChar* packageName,
                        std::uint32_t packageNameCount) const;
  // Searches the records for `hash`; on a match writes the tag (if asked),
  // then reads the package name (if asked).
  bool FindFileRecord(ContentHash hash, std::uint32_t* tag, WideChar* packageName,
                      std::uint32_t packageNameCount) const;
  // One binary search over the records [lo, hi); on a match `record` holds
  // its 11 bytes.
  bool SearchFileRecords(ContentHash hash, std::int32_t lo, std::int32_t hi,
                         std::uint8_t (&record)[FileRecordSize]) const;

  // Copies the name of package `packageIndex` into the caller's buffer of
  // `packageNameCount` units as a NUL-terminated string, cut to fit.
  bool ReadPackageName(std::uint32_t packageIndex, WideChar* packageName, std::uint32_t packageNameCount) const;
  // Turns a stored name of `length` bytes (modulo 256) into its plain bytes.
  static void UnscrambleName(std::uint8_t* name, std::uint8_t length);

 private:
  std::uint32_t Magic = 0;
  std::uint32_t NameKeysCount = 0;
  std::uint32_t FilesCount = 0;
  std::uint32_t PackagesCount = 0;
  std::uint32_t FileRecordsOffset = 0;
  std::uint32_t PackageTableOffset = 0;
  std::uint32_t PackageNamesOffset = 0;
  std::unique_ptr<std::uint8_t[]> NameKeys;
  FileReader Reader;
};

}  // namespace quillon

#endif  // QUILLON_DATABASE_DISK_DATA_BASE_H_
