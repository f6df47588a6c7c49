// The sorted-table reader and the table merge: a file verify refuses is
// refused in verify's words (by the reader, and by the library handle for
// its layout), a sound one is read entry for entry as stored, and several
// are merged in stored order, equal entries in the order of the inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/data_base_bytes.h"
#include "tests/test_support.h"
#include "tool/core/data_base_verifier.h"
#include "tool/support/library.h"
#include "tool/support/sorted_table_reader.h"
#include "tool/support/table_merge.h"

namespace quillon::test {
namespace {

using tool::FindingText;
using tool::MergedNameKey;
using tool::MergedRecord;
using tool::SortedTableReader;
using tool::TableMerge;

Bytes Modified(Bytes bytes, const std::function<void(Bytes&)>& change) {
  change(bytes);
  return bytes;
}

// Two keys and two records in byte-wise order, two packages: package 1's
// name starts at offset 61.
RawDataBase SortedDataBase() {
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(0x00000100, 5), RawDataBase::Key(0x00000001, 5)};
  raw.Records = {RawDataBase::Record(0x0100, 0, 1), RawDataBase::Record(0x0001, 1, 2)};
  raw.Names = {StoredName(u"alpha"), StoredName(u"beta")};
  return raw;
}

RawDataBase WithName(std::size_t index, Bytes stored) {
  RawDataBase raw = SortedDataBase();
  raw.Names[index] = std::move(stored);
  return raw;
}

struct RefusedFile {
  const char* Name;
  Bytes File;
  bool Layout;  // a fault of the header or the areas, which the library handle refuses too
};

std::vector<RefusedFile> RefusedFiles() {
  const Bytes example = ExampleDataBase();
  std::vector<RefusedFile> cases;
  // The layout: what every command refuses before it reads anything else.
  cases.push_back({"bad magic", Modified(example, [](Bytes& b) { b[0] = 'Q'; }), true});
  cases.push_back({"short header", Bytes(example.begin(), example.begin() + 10), true});
  cases.push_back({"no name keys", Modified(example, [](Bytes& b) { b[4] = 0; }), true});
  cases.push_back({"record table cut", Modified(example, [](Bytes& b) { b[8] = 3; }), true});
  for (std::ptrdiff_t size : {48, 49, 50, 51}) {
    cases.push_back({"the example cut short", Bytes(example.begin(), example.begin() + size), true});
  }
  // Package entries and names, checked at the open.
  cases.push_back(
      {"a lone surrogate", WithName(1, StoredName(std::u16string(1, char16_t{0xDC00}))).Serialize(), false});
  cases.push_back({"a name of 261 bytes", WithName(1, Bytes(261, 'x')).Serialize(), false});
  cases.push_back({"a NUL in a name", WithName(0, StoredName(std::u16string(u"a\0b", 3))).Serialize(), false});
  cases.push_back({"a wide name of even length", WithName(1, {0xFF, 'b'}).Serialize(), false});
  RawDataBase outside = SortedDataBase();
  outside.NameOffsets = {56, 20};  // package 1's name offset points into the name key table
  cases.push_back({"a name offset outside the name area", outside.Serialize(), false});
  cases.push_back(
      {"the first name not where the area begins", Modified(example, [](Bytes& b) { b[32] = 0x2F; }), false});
  cases.push_back({"the last name offset past the end", Modified(example, [](Bytes& b) { b[44] = 0x40; }), false});
  // Table entries, checked as they come.
  cases.push_back({"a key of length 0", Modified(example, [](Bytes& b) { b[20] = 0; }), false});
  cases.push_back({"a record of package 4 of 4", Modified(example, [](Bytes& b) { b[29] = 4; }), false});
  RawDataBase keys = SortedDataBase();
  std::swap(keys.Keys[0], keys.Keys[1]);
  cases.push_back({"keys out of order", keys.Serialize(), false});
  RawDataBase records = SortedDataBase();
  std::swap(records.Records[0], records.Records[1]);
  cases.push_back({"records out of order", records.Serialize(), false});
  return cases;
}

// The reason the reader gives: at the open, or at the first entry of
// either table it refuses; empty when it takes every entry.
std::string ReaderReason(const std::filesystem::path& path) {
  SortedTableReader reader;
  std::string reason;
  if (!reader.Open(path, reason)) return reason;
  StoredNameKey key;
  while (reader.NextNameKey(key, reason)) {
  }
  if (!reason.empty()) return reason;
  FileRecord record;
  while (reader.NextFileRecord(record, reason)) {
  }
  return reason;
}

TEST(SortedTableReader, RefusesWhatVerifyRefusesInVerifysWords) {
  TempDir dir;
  for (const RefusedFile& c : RefusedFiles()) {
    SCOPED_TRACE(c.Name);
    WriteBytes(dir.Path() / "db.kfix", c.File);
    const std::vector<tool::Finding> findings = tool::VerifyDataBase(c.File);
    ASSERT_FALSE(findings.empty());
    const std::string expected = FindingText(findings.front());
    EXPECT_EQ(ReaderReason(dir.Path() / "db.kfix"), expected);
    // The library handle is held to the same acceptance rule: the layout is
    // checked before the library opens the file.
    tool::OpenedDataBase dataBase;
    std::string reason;
    const bool opened = dataBase.Open(dir.Path() / "db.kfix", reason);
    EXPECT_EQ(opened, !c.Layout) << reason;
    if (c.Layout) {
      EXPECT_EQ(reason, expected);
    }
  }
}

TEST(SortedTableReader, ReadsEveryEntryAsStored) {
  TempDir dir;
  WriteBytes(dir.Path() / "example.kfix", ExampleDataBase());
  SortedTableReader reader;
  std::string reason;
  ASSERT_TRUE(reader.Open(dir.Path() / "example.kfix", reason)) << reason;
  EXPECT_EQ(reader.PackageNames(), (std::vector<std::u16string>{u"p", u"q", u"r", u"s"}));
  for (int pass = 0; pass < 2; ++pass) {
    StoredNameKey key;
    ASSERT_TRUE(reader.NextNameKey(key, reason)) << reason;
    EXPECT_EQ(key, (StoredNameKey{0xCB, 0x9D, 0xDA, 0x97, 0x0F}));
    EXPECT_FALSE(reader.NextNameKey(key, reason));
    EXPECT_EQ(reason, "");
    FileRecord record;
    ASSERT_TRUE(reader.NextFileRecord(record, reason)) << reason;
    EXPECT_EQ(record.ContentHash, 0x6C065769A1B6A38Fu);
    EXPECT_EQ(record.PackageIndex, 2);
    EXPECT_EQ(record.Tag, 7);
    EXPECT_FALSE(reader.NextFileRecord(record, reason));
    EXPECT_EQ(reason, "");
    reader.Rewind();
  }

  // Names of every form come back as stored: wide, 8-bit, 255 bytes, the
  // empty name; and tables longer than a piece of the reads.
  DataBaseWriter writer;
  const std::vector<std::u16string> names{u"caf\u00e9", u"\u65e5\u672c", std::u16string(255, u'n'), u"", u"\u00ffirst"};
  for (const auto& name : names) writer.AddPackage(name);
  for (std::uint32_t i = 0; i < 30000; ++i) {
    writer.AddFileRecord(std::uint64_t{i} * 0x9E3779B97F4A7C15u, i % 5, static_cast<std::uint8_t>(i));
    writer.AddNameKey({i * 2654435761u, static_cast<std::uint8_t>(1 + i % 200)});
  }
  WriteBytes(dir.Path() / "many.kfix", Written(writer));
  ASSERT_TRUE(reader.Open(dir.Path() / "many.kfix", reason)) << reason;
  EXPECT_EQ(reader.PackageNames(), names);
  const Bytes bytes = ReadBytes(dir.Path() / "many.kfix");
  std::uint64_t keys = 0, records = 0;
  StoredNameKey key;
  while (reader.NextNameKey(key, reason)) {
    ASSERT_EQ(std::memcmp(key.data(), bytes.data() + NameKeysOffset + NameKeySize * keys, NameKeySize), 0) << keys;
    ++keys;
  }
  EXPECT_EQ(reason, "");
  const std::uint64_t recordsOffset = NameKeysOffset + NameKeySize * keys;
  FileRecord record;
  while (reader.NextFileRecord(record, reason)) {
    const FileRecord stored = DecodeFileRecord(bytes.data() + recordsOffset + FileRecordSize * records);
    ASSERT_EQ(record.ContentHash, stored.ContentHash) << records;
    ASSERT_EQ(record.PackageIndex, stored.PackageIndex) << records;
    ++records;
  }
  EXPECT_EQ(reason, "");
  EXPECT_EQ(keys, 30000u);
  EXPECT_EQ(records, 30000u);
}

TEST(TableMerge, MergesInStoredOrderThenInTheOrderOfTheInputs) {
  TempDir dir;
  // Hashes 0x0100 and 0x0001 are stored 00 01 ... and 01 00 ...: 0x0100
  // comes first, though it is the larger number.
  const auto make = [&](const char* name, std::vector<std::u16string> packages,
                        std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint8_t>> records,
                        std::vector<NameKey> keys) {
    DataBaseWriter writer;
    for (const auto& package : packages) writer.AddPackage(package);
    for (const auto& [hash, package, tag] : records) writer.AddFileRecord(hash, package, tag);
    for (const NameKey& key : keys) writer.AddNameKey(key);
    WriteBytes(dir.Path() / name, Written(writer));
    return (dir.Path() / name).string();
  };
  const std::vector<std::string> inputs{
      make("a.kfix", {u"xx", u"yy"}, {{0x0001, 0, 1}, {0x0100, 1, 2}, {0x0100, 0, 3}}, {{7, 5}, {9, 5}}),
      make("b.kfix", {u"yy", u"zz"}, {{0x0100, 1, 4}, {0x0002, 0, 5}}, {{9, 5}}),
      make("c.kfix", {u"zz"}, {{0x0001, 0, 6}}, {{7, 5}, {8, 5}})};
  TableMerge tables;
  std::string error;
  ASSERT_TRUE(tables.Open(inputs, error)) << error;
  EXPECT_EQ(tables.Packages().Names(), (std::vector<std::u16string>{u"xx", u"yy", u"zz"}));
  EXPECT_EQ(tables.Packages().PlacesOf(1), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(tables.Packages().PlacesOf(2), (std::vector<std::uint32_t>{2}));

  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> seen;
    MergedRecord record;
    while (tables.NextFileRecord(record, error)) {
      seen.push_back(std::to_string(record.Record.ContentHash) + " input " + std::to_string(record.Input) +
                     " package " + std::to_string(record.Package) + " tag " + std::to_string(record.Record.Tag) +
                     (record.FirstOfHash ? " first" : ""));
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(seen, (std::vector<std::string>{"256 input 0 package 1 tag 2 first", "256 input 0 package 0 tag 3",
                                              "256 input 1 package 2 tag 4", "1 input 0 package 0 tag 1 first",
                                              "1 input 2 package 2 tag 6", "2 input 1 package 1 tag 5 first"}));
    std::vector<std::string> keys;
    MergedNameKey key;
    while (tables.NextNameKey(key, error)) {
      keys.push_back(std::to_string(key.Key[0]) + " input " + std::to_string(key.Input) +
                     (key.FirstOfKey ? " first" : ""));
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(keys, (std::vector<std::string>{"7 input 0 first", "7 input 2", "8 input 2 first", "9 input 0 first",
                                              "9 input 1"}));
    tables.Rewind();
  }
}

TEST(TableMerge, NamesTheDataBaseAFaultIsIn) {
  TempDir dir;
  WriteBytes(dir.Path() / "good.kfix", ExampleDataBase());
  RawDataBase unsorted = SortedDataBase();
  std::swap(unsorted.Records[0], unsorted.Records[1]);
  WriteBytes(dir.Path() / "unsorted.kfix", unsorted.Serialize());
  const std::string good = (dir.Path() / "good.kfix").string(), bad = (dir.Path() / "unsorted.kfix").string();
  TableMerge tables;
  std::string error;
  ASSERT_TRUE(tables.Open({good, bad}, error)) << error;
  EXPECT_FALSE(tables.CheckTables(error));
  EXPECT_EQ(error, tool::CannotUseDataBase(bad, FindingText(tool::VerifyDataBase(unsorted.Serialize()).front())));

  TableMerge refused;
  EXPECT_FALSE(refused.Open({good, (dir.Path() / "none.kfix").string()}, error));
  EXPECT_EQ(error.rfind("cannot use database " + (dir.Path() / "none.kfix").string() + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace quillon::test
