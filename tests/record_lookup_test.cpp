// The content lookup: hash the examined file, search the records on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "database/disk_data_base.h"
#include "fingerprint/crc64.h"
#include "tests/data_base_fixture.h"

namespace quillon::test {
namespace {

class RecordLookupTest : public DataBaseTest {
 protected:
  struct Result {
    QuillonBool found;
    std::uint32_t tag;
    std::u16string name;
  };
  // FindDiskDataBaseRecord on a file holding `content`; tag 0x7777 and name
  // "<untouched>" stand for what the call did not write.
  Result Find(QuillonDiskDataBase* dataBase, const Bytes& content, bool askTag = true, bool askName = true,
              std::uint32_t count = 64) {
    const auto path = File(content);
    std::uint32_t tag = 0x7777;
    std::vector<QuillonChar> buffer(count + 1, 0x7777);
    const QuillonBool found = FindDiskDataBaseRecord(dataBase, Wide(path).c_str(), askTag ? &tag : nullptr,
                                                     askName ? buffer.data() : nullptr, count);
    std::u16string name = buffer[0] == 0x7777
                              ? u"<untouched>"
                              : std::u16string(buffer.begin(), std::find(buffer.begin(), buffer.end(), 0));
    return {found, tag, name};
  }
  static Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }
};

TEST_F(RecordLookupTest, ExampleFile) {
  const auto dataBase = Open(ExampleDataBase());
  ASSERT_TRUE(dataBase);
  const Result hit = Find(dataBase.get(), Text("abc"));
  EXPECT_EQ(hit.found, 1);
  EXPECT_EQ(hit.tag, 7u);
  EXPECT_EQ(hit.name, u"r");
  const Result miss = Find(dataBase.get(), Text("abd"));
  EXPECT_EQ(miss.found, 0);
  EXPECT_EQ(miss.tag, 0x7777u);
  EXPECT_EQ(miss.name, u"<untouched>");
}

TEST_F(RecordLookupTest, OutputsAskedFor) {
  const auto dataBase = Open(ExampleDataBase());
  const struct {
    bool tag, name;
    std::uint32_t expectedTag;
    std::u16string_view expectedName;
  } cases[] = {{false, false, 0x7777, u"<untouched>"},
               {true, false, 7, u"<untouched>"},
               {false, true, 0x7777, u"r"},
               {true, true, 7, u"r"}};
  for (const auto& c : cases) {
    const Result result = Find(dataBase.get(), Text("abc"), c.tag, c.name);
    EXPECT_EQ(result.found, 1);
    EXPECT_EQ(result.tag, c.expectedTag);
    EXPECT_EQ(result.name, c.expectedName);
  }
  // A name buffer of no units cannot take even the terminator: the tag is
  // written, the name is not.
  const Result empty = Find(dataBase.get(), Text("abc"), true, true, 0);
  EXPECT_EQ(empty.found, 0);
  EXPECT_EQ(empty.tag, 7u);
  EXPECT_EQ(empty.name, u"<untouched>");
}

TEST_F(RecordLookupTest, PackageIndexOutOfRangeStillGivesTheTag) {
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(1, 1)};
  raw.Records = {RawDataBase::Record(0x6C065769A1B6A38Full, 4, 9)};
  raw.Names = {{'a'}, {'b'}, {'c'}, {'d'}};
  const auto dataBase = Open(raw.Serialize());
  const Result result = Find(dataBase.get(), Text("abc"));
  EXPECT_EQ(result.found, 0);
  EXPECT_EQ(result.tag, 9u);
  EXPECT_EQ(result.name, u"<untouched>");
  EXPECT_EQ(Find(dataBase.get(), Text("abc"), true, false).found, 1);
}

TEST_F(RecordLookupTest, ExaminedFilesWithoutHash) {
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(1, 1)};
  raw.Records = {RawDataBase::Record(0, 0, 3)};  // the hash of every empty or all-zero file
  raw.Names = {StoredName(u"zero")};
  const auto dataBase = Open(raw.Serialize());
  EXPECT_EQ(Find(dataBase.get(), {}).tag, 3u);
  EXPECT_EQ(Find(dataBase.get(), Bytes(100, 0)).name, u"zero");
  EXPECT_EQ(Find(dataBase.get(), Bytes(1 << 20, 0)).found, 0) << "large, not an executable: no hash";
  std::uint32_t tag = 0x7777;
  EXPECT_EQ(FindDiskDataBaseRecord(dataBase.get(), nullptr, &tag, nullptr, 0), 0);
  EXPECT_EQ(FindDiskDataBaseRecord(dataBase.get(), Wide(Dir / "missing").c_str(), &tag, nullptr, 0), 0);
  EXPECT_EQ(FindDiskDataBaseRecord(dataBase.get(), Wide(Dir.Path()).c_str(), &tag, nullptr, 0), 0);
  EXPECT_EQ(tag, 0x7777u);
}

// Files whose content hashes are known: the n-byte file of byte b.
class HashedFiles {
 public:
  static Bytes Content(std::uint8_t value) { return Bytes(3, value); }
  static ContentHash Hash(std::uint8_t value) {
    const Bytes content = Content(value);
    return Crc64Reference(0, content.data(), content.size());
  }
};

TEST_F(RecordLookupTest, EveryRecordOfEveryTableSizeIsFound) {
  for (std::uint32_t count = 1; count <= 33; ++count) {
    DataBaseWriter writer;
    std::string error;
    ASSERT_TRUE(writer.AddNameKey(u"x", 1, error));
    const std::uint32_t package = writer.AddPackage(u"pack");
    for (std::uint32_t i = 0; i < count; ++i) {
      writer.AddFileRecord(HashedFiles::Hash(static_cast<std::uint8_t>(1 + i)), package, static_cast<std::uint8_t>(i));
    }
    const auto dataBase = Open(Written(writer));
    ASSERT_TRUE(dataBase);
    for (std::uint32_t i = 0; i < count + 2; ++i) {
      const Result result = Find(dataBase.get(), HashedFiles::Content(static_cast<std::uint8_t>(1 + i)), true, false);
      EXPECT_EQ(result.found, i < count ? 1 : 0) << count << " records, file " << i;
      if (i < count) {
        EXPECT_EQ(result.tag, i);
      }
    }
  }
}

// Hashes compare by their stored little-endian bytes, in which
// 0x0000000000000001 (01 00 ...) sorts after 0x0100000000000000 (00 ... 01),
// as the writer's test shows: a table in that order finds every record, one
// sorted by numeric value hides some.
TEST_F(RecordLookupTest, SearchesInStoredByteOrder) {
  QuillonDiskDataBase* handle = nullptr;
  DataBaseHandle byteOrder;
  DataBaseHandle numericOrder;
  {
    std::vector<std::array<std::uint8_t, FileRecordSize>> records;
    for (std::uint8_t value = 1; value <= 20; ++value)
      records.push_back(RawDataBase::Record(HashedFiles::Hash(value), 0, value));
    RawDataBase raw;
    raw.Keys = {RawDataBase::Key(1, 1)};
    raw.Names = {{'n', 'a', 'm', 'e'}};
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return std::memcmp(a.data(), b.data(), 8) < 0; });
    raw.Records = records;
    byteOrder = Open(raw.Serialize());
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return DecodeFixed64(a.data()) < DecodeFixed64(b.data()); });
    raw.Records = records;
    numericOrder = Open(raw.Serialize());
  }
  handle = byteOrder.get();
  int foundNumeric = 0;
  for (std::uint8_t value = 1; value <= 20; ++value) {
    EXPECT_EQ(Find(handle, HashedFiles::Content(value), true, false).tag, value);
    foundNumeric += Find(numericOrder.get(), HashedFiles::Content(value), false, false).found;
  }
  EXPECT_LT(foundNumeric, 20) << "a numerically sorted table should hide some records";
  EXPECT_EQ(Find(numericOrder.get(), HashedFiles::Content(21), false, false).found, 0);
}

TEST_F(RecordLookupTest, TieBreakFollowsTheProbes) {
  // Hashes in table order H1, H2, H2, H3, H4, H4, H4, H4: the search for H2
  // probes record 4 (H4), then record 2, and returns record 2, not 1.
  std::vector<std::pair<ContentHash, std::uint8_t>> hashes;
  for (std::uint8_t value = 1; value <= 30 && hashes.size() < 4; ++value) {
    hashes.push_back({HashedFiles::Hash(value), value});
  }
  std::sort(hashes.begin(), hashes.end(), [](const auto& a, const auto& b) {
    std::uint8_t x[8], y[8];
    EncodeFixed64(x, a.first);
    EncodeFixed64(y, b.first);
    return std::memcmp(x, y, 8) < 0;
  });
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(1, 1)};
  raw.Names = {{'n', 'a', 'm', 'e'}};
  const int order[] = {0, 1, 1, 2, 3, 3, 3, 3};
  for (std::uint8_t i = 0; i < 8; ++i)
    raw.Records.push_back(RawDataBase::Record(hashes[static_cast<std::size_t>(order[i])].first, 0, i));
  const auto dataBase = Open(raw.Serialize());
  EXPECT_EQ(Find(dataBase.get(), HashedFiles::Content(hashes[1].second), true, false).tag, 2u);
  EXPECT_EQ(Find(dataBase.get(), HashedFiles::Content(hashes[3].second), true, false).tag, 4u);
}

}  // namespace
}  // namespace quillon::test

namespace quillon::test {
namespace {

// A table deeper than the levels whose records the handle keeps: every
// record is found through the kept levels and then the file, on a second
// pass from memory as on the first, and an absent hash is not.
TEST_F(RecordLookupTest, TableDeeperThanTheKeptLevels) {
  DataBaseWriter writer;
  constexpr std::uint32_t Keys = 1000;
  // An odd multiplier gives every key its own hash.
  for (std::uint32_t i = 0; i < Keys; ++i) writer.AddNameKey(NameKey{i * 2654435761u, static_cast<std::uint8_t>(i)});
  const std::uint32_t package = writer.AddPackage(u"pack");
  constexpr std::uint32_t Records = 100'000;
  ASSERT_LT(DiskDataBase::KeptLevelsFor(Records), static_cast<std::uint32_t>(std::bit_width(Records)));
  auto hash = [](std::uint32_t i) { return 0x9E3779B97F4A7C15ull * (i + 1); };
  for (std::uint32_t i = 0; i < Records; ++i) writer.AddFileRecord(hash(i), package, static_cast<std::uint8_t>(i));
  const auto disk = OpenObject(File(Written(writer)));
  ASSERT_TRUE(disk);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t i = 0; i < Records; ++i) {
      std::uint32_t tag = 0x7777;
      ASSERT_TRUE(disk->FindFileRecord(hash(i), &tag, nullptr, 0)) << "record " << i << ", pass " << pass;
      EXPECT_EQ(tag, i & 0xFF);
    }
    EXPECT_FALSE(disk->FindFileRecord(0, nullptr, nullptr, 0));
  }
  std::uint8_t key[NameKeySize];
  EncodeNameKey(key, {7 * 2654435761u, 7});
  EXPECT_TRUE(disk->FindStoredNameKey(key));
}

// The kept levels: as many as fit in 256 KiB on small tables (4 bytes a
// node), more on large ones while they fit in a 32nd of the records' bytes
// and in 2 MiB; none where a count of 2^31 or more searches nothing.
TEST(KeptSearchLevels, BoundedByTheTable) {
  const struct {
    std::uint32_t Files;
    std::uint32_t Levels;
  } cases[] = {{1, 1},          {2, 2},           {1000, 10},        {16383, 14},      {100'000, 16},   {1'000'000, 16},
               {4'000'000, 18}, {10'000'000, 19}, {0x7FFFFFFFu, 19}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : cases) {
    const std::uint32_t levels = DiskDataBase::KeptLevelsFor(c.Files);
    EXPECT_EQ(levels, c.Levels) << c.Files << " records";
    const std::uint64_t kept = std::uint64_t{4} << levels;
    EXPECT_LE(kept, std::max<std::uint64_t>(256 * 1024, std::min<std::uint64_t>(2u << 20, 11ull * c.Files / 32)));
  }
}

// The search of the format, one record at a time over the table's bytes:
// the index of the record it meets first with the key, or -1.
std::int64_t ProbeByProbe(const std::vector<std::array<std::uint8_t, FileRecordSize>>& records, ContentHash hash) {
  std::uint8_t key[FileRecordKeySize];
  EncodeFixed64(key, hash);
  std::int64_t lo = 0;
  auto hi = static_cast<std::int64_t>(records.size());
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    const int order = std::memcmp(records[static_cast<std::size_t>(mid)].data(), key, FileRecordKeySize);
    if (order == 0) return mid;
    if (order > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

// The handle keeps the first 4 key bytes of the records of the first
// levels and decides a probe by them only where they differ from the wanted
// key's. A table deeper than the kept levels whose keys share a few leading
// 4 bytes (among them all zero, all 0xFF and the handle's own mask, which
// is never kept) and differ in the last 4, with many repeated keys: every
// lookup, present or absent, on a fresh handle and then on the same handle
// once it has kept them, finds the very record that the search one record
// at a time finds (each record's tag tells it from the others of its key).
TEST_F(RecordLookupTest, KeptPrefixesDecideOnlyWhereTheyDiffer) {
  const std::uint32_t prefixes[] = {0x00000000u, 0xFFFFFFFFu, DiskDataBase::KeptPrefixMask,
                                    0x9E3779B8u, 0x12345678u, 0x80000000u};
  constexpr std::uint32_t Records = 100'000;
  constexpr std::uint32_t LowValues = 4000;  // about four records a key
  ASSERT_LT(DiskDataBase::KeptLevelsFor(Records), static_cast<std::uint32_t>(std::bit_width(Records)));
  // A stored key: `prefix` as its first 4 bytes (most significant first),
  // `low` as its last 4.
  auto hashOf = [](std::uint32_t prefix, std::uint32_t low) {
    std::uint8_t bytes[FileRecordKeySize];
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<std::uint8_t>(prefix >> (24 - 8 * i));
      bytes[4 + i] = static_cast<std::uint8_t>(low >> (24 - 8 * i));
    }
    return DecodeFixed64(bytes);
  };
  std::vector<ContentHash> hashes;
  for (std::uint32_t i = 0; i < Records; ++i) {
    const std::uint32_t pick = i * 2654435761u;
    hashes.push_back(hashOf(prefixes[pick % std::size(prefixes)], 2 * ((pick >> 8) % LowValues)));
  }
  auto storedLess = [](ContentHash a, ContentHash b) {
    std::uint8_t x[FileRecordKeySize], y[FileRecordKeySize];
    EncodeFixed64(x, a);
    EncodeFixed64(y, b);
    return std::memcmp(x, y, FileRecordKeySize) < 0;
  };
  std::sort(hashes.begin(), hashes.end(), storedLess);
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(1, 1)};
  raw.Names = {{'n', 'a', 'm', 'e'}};
  for (std::uint32_t i = 0; i < Records; ++i) {
    std::uint32_t same = 0;
    while (same < i && hashes[i - same - 1] == hashes[i]) ++same;
    raw.Records.push_back(RawDataBase::Record(hashes[i], 0, static_cast<std::uint8_t>(same)));
  }
  const auto disk = OpenObject(File(raw.Serialize()));
  ASSERT_TRUE(disk);
  // Each key of the table and its neighbours on either side, which share
  // its first 4 bytes and are absent (the last 4 bytes of a present key are
  // even); and keys above and below every prefix.
  std::vector<ContentHash> wanted;
  for (const std::uint32_t prefix : prefixes) {
    for (std::uint32_t low = 0; low < 2 * LowValues + 1; ++low) wanted.push_back(hashOf(prefix, low));
    wanted.push_back(hashOf(prefix, 0xFFFFFFFFu));
    wanted.push_back(hashOf(prefix + 1, 0));
    wanted.push_back(hashOf(prefix - 1, 0xFFFFFFFFu));
  }
  for (int pass = 0; pass < 2; ++pass) {
    int wrong = 0;
    for (const ContentHash hash : wanted) {
      const std::int64_t expected = ProbeByProbe(raw.Records, hash);
      std::uint32_t tag = 0x7777;
      const bool found = disk->FindFileRecord(hash, &tag, nullptr, 0);
      const std::uint32_t expectedTag =
          expected < 0 ? 0x7777u : raw.Records[static_cast<std::size_t>(expected)][FileRecordTagOffset];
      if (found != (expected >= 0) || tag != expectedTag) {
        if (++wrong <= 5) ADD_FAILURE() << "pass " << pass << ": hash " << std::hex << hash;
      }
    }
    EXPECT_EQ(wrong, 0) << "pass " << pass;
  }
}

// A table that ends just past 2^31 bytes, in a sparse file of zero records
// but for its last ones: the search for the greatest hash ends in a range
// that starts below the reader's position limit and ends past it. The
// record there lies past the limit, where a probe cannot read it, so the
// search fails, as it does when it reads each probe alone.
TEST_F(RecordLookupTest, LastRangeAcrossTheReadLimit) {
  constexpr std::uint64_t Limit = std::uint64_t{1} << 31;
  const auto files = static_cast<std::uint32_t>((Limit - HeaderSize - NameKeySize) / FileRecordSize + 100);
  const Header header{DataBaseMagic, 1, files, 1};
  const AreaOffsets offsets = AreaOffsetsOf(header);
  const auto path = Dir / "across.kfix";
  // The records from the last one below the limit on: the greatest hash
  // last, and below it hashes that sort between zero and it.
  const auto firstNonZero = static_cast<std::uint32_t>((Limit - offsets.FileRecordsOffset) / FileRecordSize - 1);
  Bytes tail(std::size_t{FileRecordSize} * (files - firstNonZero));
  for (std::uint32_t i = firstNonZero; i < files; ++i) {
    const ContentHash hash = i + 1 == files ? ~ContentHash{0} : 0x00FFFFFFFFFFFFFFull;
    EncodeFileRecord(tail.data() + std::size_t{FileRecordSize} * (i - firstNonZero), {hash, 0, 9});
  }
  {
    Bytes start(HeaderSize + NameKeySize);
    EncodeHeader(start.data(), header);
    WriteBytes(path, start);
    std::error_code error;
    std::filesystem::resize_file(path, offsets.PackageNamesOffset + 8, error);
    if (error) GTEST_SKIP() << "no room for a sparse file of 2 GiB here: " << error.message();
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offsets.FileRecordsOffset + std::uint64_t{FileRecordSize} * firstNonZero));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(out.good());
  }
  ASSERT_LT(offsets.FileRecordsOffset + std::uint64_t{FileRecordSize} * firstNonZero, Limit);
  ASSERT_GE(offsets.FileRecordsOffset + std::uint64_t{FileRecordSize} * (files - 1), Limit);

  const auto disk = OpenObject(path);
  ASSERT_TRUE(disk);
  std::uint32_t tag = 0x7777;
  EXPECT_TRUE(disk->FindFileRecord(0, &tag, nullptr, 0));
  EXPECT_EQ(tag, 0u);
  tag = 0x7777;
  EXPECT_FALSE(disk->FindFileRecord(~ContentHash{0}, &tag, nullptr, 0));
  EXPECT_EQ(tag, 0x7777u);
}

// A record table that runs past 2^31 bytes, in a sparse file of 3.3 GB of
// zero records: such a file opens, the records before that point are found,
// and a search that has to read past it fails instead of answering.
TEST_F(RecordLookupTest, RecordsPastTheReadLimit) {
  constexpr std::uint32_t Files = 300'000'000;
  const Header header{DataBaseMagic, 1, Files, 1};
  const AreaOffsets offsets = AreaOffsetsOf(header);
  ASSERT_GT(offsets.PackageTableOffset, std::uint64_t{1} << 31);
  const auto path = Dir / "large.kfix";
  {
    Bytes start(HeaderSize + NameKeySize);
    EncodeHeader(start.data(), header);
    WriteBytes(path, start);
    std::error_code error;
    std::filesystem::resize_file(path, offsets.PackageNamesOffset + 8, error);
    if (error) GTEST_SKIP() << "no room for a sparse file of 3.3 GB here: " << error.message();
  }
  const auto disk = OpenObject(path);
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->GetFilesCount(), Files);
  std::uint32_t tag = 0x7777;
  // Hash 0 is met at the first probe, in the middle of the table (below 2^31).
  EXPECT_TRUE(disk->FindFileRecord(0, &tag, nullptr, 0));
  EXPECT_EQ(tag, 0u);
  // Any other hash is greater; its search goes up to records past 2^31.
  tag = 0x7777;
  EXPECT_FALSE(disk->FindFileRecord(1, &tag, nullptr, 0));
  EXPECT_EQ(tag, 0x7777u);
}

}  // namespace
}  // namespace quillon::test
