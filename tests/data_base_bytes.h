// Database files for the tests: the 52-byte example byte for byte, files
// laid out by hand (to break one rule at a time), and files made by the
// writer.
#ifndef QUILLON_TESTS_DATA_BASE_BYTES_H_
#define QUILLON_TESTS_DATA_BASE_BYTES_H_

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "database/format.h"
#include "tests/support/example_data_base.h"
#include "tests/test_support.h"
#include "writer/data_base_writer.h"

namespace quillon::test {

// A file laid out exactly as given: the header counts are those of the
// tables unless set, nothing is sorted and names are stored as given.
struct RawDataBase {
  std::vector<std::array<std::uint8_t, NameKeySize>> Keys;
  std::vector<std::array<std::uint8_t, FileRecordSize>> Records;
  std::vector<Bytes> Names;                // stored bytes, back to back
  std::vector<std::uint32_t> NameOffsets;  // default: where each name lands

  Bytes Serialize() const {
    Bytes file(HeaderSize);
    EncodeHeader(file.data(), {DataBaseMagic, static_cast<std::uint32_t>(Keys.size()),
                               static_cast<std::uint32_t>(Records.size()), static_cast<std::uint32_t>(Names.size())});
    for (const auto& key : Keys) file.insert(file.end(), key.begin(), key.end());
    for (const auto& record : Records) file.insert(file.end(), record.begin(), record.end());
    auto offset = static_cast<std::uint32_t>(file.size() + PackageEntrySize * Names.size());
    for (std::size_t i = 0; i < Names.size(); ++i) {
      std::uint8_t entry[4];
      EncodeFixed32(entry, i < NameOffsets.size() ? NameOffsets[i] : offset);
      file.insert(file.end(), entry, entry + 4);
      offset += static_cast<std::uint32_t>(Names[i].size());
    }
    for (const auto& name : Names) file.insert(file.end(), name.begin(), name.end());
    return file;
  }

  static std::array<std::uint8_t, NameKeySize> Key(std::uint32_t hash, std::uint8_t length) {
    std::array<std::uint8_t, NameKeySize> key;
    EncodeNameKey(key.data(), {hash, length});
    return key;
  }
  static std::array<std::uint8_t, FileRecordSize> Record(std::uint64_t hash, std::uint16_t package, std::uint8_t tag) {
    std::array<std::uint8_t, FileRecordSize> record;
    EncodeFileRecord(record.data(), {hash, package, tag});
    return record;
  }
};

// A package name in its stored form, transform applied.
inline Bytes StoredName(std::u16string_view name) {
  Bytes stored;
  std::string error;
  if (!EncodePackageName(name, false, stored, error)) ADD_FAILURE() << error;
  return stored;
}

// The bytes a writer makes, or a test failure.
inline Bytes Written(const DataBaseWriter& writer) {
  Bytes file;
  std::string error;
  if (!writer.Serialize(file, error)) ADD_FAILURE() << error;
  return file;
}

}  // namespace quillon::test

#endif  // QUILLON_TESTS_DATA_BASE_BYTES_H_
