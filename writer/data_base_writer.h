// Writes database files: the library only reads them.
//
// Name keys, file records and package names are collected in any order; the
// writer sorts both tables in the byte-wise order that the lookups search,
// stores each package name in the 8-bit form when it fits and in the wide
// form otherwise, applies the name transform, and refuses what the format
// cannot hold.
#ifndef QUILLON_WRITER_DATA_BASE_WRITER_H_
#define QUILLON_WRITER_DATA_BASE_WRITER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fingerprint/content_hash.h"
#include "fingerprint/name_key.h"

namespace quillon {

// The stored form of a package name, transform applied. `wide` forces the
// wide form, which holds any name. False (with `error` set) when the name
// needs more than 255 stored bytes.
bool EncodePackageName(std::u16string_view name, bool wide, std::vector<std::uint8_t>& stored, std::string& error);

class DataBaseWriter {
 public:
  // Adds the key of a file called `name` (a bare name: nothing is cut off
  // it) with size `fileSize`. False, with `error` set, when the name and the
  // size's digits take more than 255 bytes.
  bool AddNameKey(std::u16string_view name, std::uint32_t fileSize, std::string& error);
  void AddNameKey(const NameKey& key) { NameKeys.push_back(key); }

  // Adds a package and returns its index.
  std::uint32_t AddPackage(std::u16string name);
  // Whether the package names added so far can be stored as they are: each
  // in at most 255 stored bytes, and together filling the name area's
  // minimum. False, with `error` set, when not; Serialize checks the same.
  bool CheckPackageNames(std::string& error) const;
  // Adds a record; its package index is checked when the file is made.
  void AddFileRecord(ContentHash hash, std::uint32_t packageIndex, std::uint8_t tag);

  std::size_t NameKeyCount() const { return NameKeys.size(); }
  std::size_t FileRecordCount() const { return Records.size(); }
  std::size_t PackageCount() const { return Packages.size(); }

  // The whole file, or false with `error` set when the format cannot hold it.
  bool Serialize(std::vector<std::uint8_t>& file, std::string& error) const;

  // Writes the file to a temporary file beside `path` and renames it into
  // place only when it is complete and on the disk, so `path` never holds
  // half a database.
  bool WriteFile(const std::filesystem::path& path, std::string& error) const;

 private:
  struct Record {
    ContentHash Hash;
    std::uint32_t PackageIndex;
    std::uint8_t Tag;
  };

  std::vector<NameKey> NameKeys;
  std::vector<Record> Records;
  std::vector<std::u16string> Packages;
};

// Writes `bytes` to `path` through a new temporary file beside it, which
// reaches the disk before a rename puts it in place. The temporary file is
// named `path` + ".tmp-" + the writer's process number + "-" + a random
// number, so that two writers of one target never share one, and one left
// behind by a killed writer tells whose it was.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error);

// Removes the temporary files beside `path` that writers of it left behind
// when they were killed: only names of that pattern, and only those whose
// process is gone. Returns how many were removed.
std::size_t RemoveLeftoverTemporaryFiles(const std::filesystem::path& path);

}  // namespace quillon

#endif  // QUILLON_WRITER_DATA_BASE_WRITER_H_
