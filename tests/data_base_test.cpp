// Opening databases, their counts and the name lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tests/data_base_fixture.h"

namespace quillon::test {
namespace {

TEST_F(DataBaseTest, ExampleFileOpens) {
  const auto dataBase = Open(ExampleDataBase());
  ASSERT_TRUE(dataBase);
  EXPECT_EQ(GetFilesCount(dataBase.get()), 1u);
  EXPECT_EQ(GetPackagesCount(dataBase.get()), 4u);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(u"C:\\Windows\\NOTEPAD.EXE").c_str(), 1234), 1);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(u"C:\\nowhere\\notepad.exe").c_str(), 1234), 1);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(u"notepad.exe").c_str(), 1235), 0);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(u"notepad.ex").c_str(), 1234), 0);
}

TEST_F(DataBaseTest, FileLengthLimits) {
  Bytes example = ExampleDataBase();
  example.resize(31);
  EXPECT_FALSE(Open(example));
  // All three counts 1: the names start at 36.
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(1, 1)};
  raw.Records = {RawDataBase::Record(1, 0, 0)};
  raw.Names = {StoredName(u"name")};
  const Bytes full = raw.Serialize();
  ASSERT_EQ(full.size(), 40u);
  for (std::size_t size = 32; size <= 40; ++size) {
    const auto dataBase = Open(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(dataBase != nullptr, size >= 37) << size << " bytes";
    if (dataBase) {
      EXPECT_EQ(Name(dataBase.get(), 0), size == 40 ? u"name" : u"<none>") << size << " bytes";
    }
  }
}

TEST_F(DataBaseTest, HeadersThatDoNotOpen) {
  EXPECT_EQ(OpenDiskDataBase(nullptr), nullptr);
  EXPECT_EQ(OpenDiskDataBase(Wide(Dir / "missing").c_str()), nullptr);
  EXPECT_EQ(OpenDiskDataBase(Wide(Dir.Path()).c_str()), nullptr);
  for (std::size_t byte = 0; byte < 4; ++byte) {
    Bytes file = ExampleDataBase();
    file[byte] ^= 0x20;
    EXPECT_FALSE(Open(file)) << "magic byte " << byte;
  }
  for (std::size_t count = 0; count < 3; ++count) {
    Bytes file = ExampleDataBase();
    EncodeFixed32(file.data() + 4 + 4 * count, 0);
    EXPECT_FALSE(Open(file)) << "count " << count;
  }
  // Counts whose areas end past 2^32: modulo 2^32 the names would start at
  // byte 30 of this file, and 4 GiB would be asked for the key table.
  Bytes file = ExampleDataBase();
  EncodeFixed32(file.data() + 4, 0x33333333u);
  EncodeFixed32(file.data() + 12, 1);
  EXPECT_FALSE(Open(file));
}

// The layout check names the fault that the open refuses for, the first in
// the open's order, and a file opens exactly when it finds none.
TEST_F(DataBaseTest, LayoutCheckNamesTheOpensFault) {
  const Bytes example = ExampleDataBase();
  auto with = [&](std::size_t at, std::uint32_t value) {
    Bytes file = example;
    EncodeFixed32(file.data() + at, value);
    return file;
  };
  auto cut = [&](std::size_t size) {
    return Bytes(example.begin(), example.begin() + static_cast<std::ptrdiff_t>(size));
  };
  Bytes badMagicAndShort = cut(31);
  badMagicAndShort[0] ^= 0x20;
  const struct {
    const char* Name;
    Bytes File;
    LayoutFault Fault;
  } cases[] = {
      {"the example", example, LayoutFault::None},
      {"one byte of names", cut(49), LayoutFault::None},
      {"31 bytes", cut(31), LayoutFault::ShortFile},
      {"31 bytes and a bad magic", badMagicAndShort, LayoutFault::ShortFile},
      {"bad magic", with(0, 0x5849464Cu), LayoutFault::BadMagic},
      {"no keys", with(4, 0), LayoutFault::NoNameKeys},
      {"no records", with(8, 0), LayoutFault::NoFileRecords},
      {"no packages", with(12, 0), LayoutFault::NoPackages},
      {"past 2^32", with(4, 0x33333333u), LayoutFault::OffsetsPast32Bits},
      {"names at the end", cut(48), LayoutFault::NoNameArea},
      {"tables past the end", with(12, 5), LayoutFault::NoNameArea},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.File.size(), HeaderSize) << c.Name;
    EXPECT_EQ(CheckLayout(DecodeHeader(c.File.data()), c.File.size()), c.Fault) << c.Name;
    EXPECT_EQ(Open(c.File) != nullptr, c.Fault == LayoutFault::None) << c.Name;
  }
  // Both zero: the open tests the packages' count before the records'.
  Bytes both = with(8, 0);
  EncodeFixed32(both.data() + 12, 0);
  EXPECT_EQ(CheckLayout(DecodeHeader(both.data()), both.size()), LayoutFault::NoPackages);
  // The open compares the areas with the low 32 bits of the size.
  const Header header = DecodeHeader(example.data());
  EXPECT_EQ(CheckLayout(header, (std::uint64_t{1} << 32) + 40), LayoutFault::NoNameArea);
  EXPECT_EQ(CheckLayout(header, (std::uint64_t{1} << 32) + 52), LayoutFault::None);
}

// The name index starts each search where the plain search first meets a
// key of the wanted prefix: the same answers as the plain search over the
// stored bytes, on a sorted table and on tables out of order, with the
// index empty and once it is filled.
TEST_F(DataBaseTest, NameIndexGivesThePlainSearchsAnswers) {
  // Bounded by a 32nd of the key table and 2 MiB; none for a count of 2^31.
  for (const std::uint32_t count : {1u, 102u, 103u, 5000u, 10'000'000u, 0x7FFFFFFFu, 0x80000000u}) {
    const std::uint32_t bits = DiskDataBase::NameIndexBitsFor(count);
    if (bits > 0) {
      EXPECT_LE(std::uint64_t{8} << bits, std::min<std::uint64_t>(2u << 20, 5ull * count / 32)) << count;
    }
    EXPECT_EQ(bits == 0, count < 103 || count >= 0x80000000u) << count;
  }
  EXPECT_EQ(DiskDataBase::NameIndexBitsFor(10'000'000), 17u);
  constexpr std::uint32_t Keys = 5000;
  ASSERT_GT(DiskDataBase::NameIndexBitsFor(Keys), 0u);
  std::vector<std::array<std::uint8_t, NameKeySize>> sorted;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint32_t i = 0; i < Keys; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Few distinct first bytes, so that prefixes hold many keys and repeat.
    sorted.push_back(RawDataBase::Key(static_cast<std::uint32_t>(state >> 32) & 0xFFFF0F3Fu,
                                      static_cast<std::uint8_t>(1 + (state >> 20) % 4)));
  }
  std::sort(sorted.begin(), sorted.end());
  auto reversedHalves = sorted;
  std::reverse(reversedHalves.begin() + Keys / 2, reversedHalves.end());
  auto swapped = sorted;
  for (std::uint32_t i = 0; i + 7 < Keys; i += 11) std::swap(swapped[i], swapped[i + 7]);
  const struct {
    const char* Name;
    std::vector<std::array<std::uint8_t, NameKeySize>> Table;
  } tables[] = {{"sorted", sorted}, {"second half reversed", reversedHalves}, {"pairs swapped", swapped}};
  for (const auto& table : tables) {
    RawDataBase raw;
    raw.Keys = table.Table;
    raw.Records = {RawDataBase::Record(1, 0, 0)};
    raw.Names = {StoredName(u"name")};
    const auto dataBase = OpenObject(File(raw.Serialize()));
    ASSERT_TRUE(dataBase) << table.Name;
    auto plain = [&](const std::array<std::uint8_t, NameKeySize>& key) {
      std::int64_t lo = 0;
      std::int64_t hi = Keys;
      while (lo < hi) {
        const std::int64_t mid = (lo + hi) / 2;
        const int order = std::memcmp(table.Table[static_cast<std::size_t>(mid)].data(), key.data(), NameKeySize);
        if (order == 0) return true;
        if (order > 0) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      return false;
    };
    std::uint32_t missed = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::uint32_t i = 0; i < Keys; ++i) {
        auto key = table.Table[i];
        for (int variant = 0; variant < 2; ++variant) {
          if (variant == 1) key[NameKeyLengthOffset] = static_cast<std::uint8_t>(key[NameKeyLengthOffset] + 4);
          const bool expected = plain(key);
          missed += expected ? 0 : 1;
          ASSERT_EQ(dataBase->FindStoredNameKey(key.data()), expected)
              << table.Name << ", key " << i << ", variant " << variant << ", pass " << pass;
        }
      }
    }
    // The tables out of order make the plain search miss keys that are there.
    if (table.Table != sorted) {
      EXPECT_GT(missed, 2 * Keys) << table.Name;
    }
  }
}

TEST_F(DataBaseTest, CountsAreReturnedAsStored) {
  // Unsorted tables and unreadable names: the open does not look at them.
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(9, 1), RawDataBase::Key(1, 1)};
  raw.Records = {RawDataBase::Record(5, 7, 0), RawDataBase::Record(1, 9, 0), RawDataBase::Record(3, 0, 0)};
  raw.Names = {{'a'}, {'b'}, {0xFF, 1, 2, 3, 4}};
  raw.NameOffsets = {200, 100, 50};
  const auto dataBase = Open(raw.Serialize());
  ASSERT_TRUE(dataBase);
  EXPECT_EQ(GetFilesCount(dataBase.get()), 3u);
  EXPECT_EQ(GetPackagesCount(dataBase.get()), 3u);
}

TEST_F(DataBaseTest, HandlesAreIndependent) {
  const auto path = File(ExampleDataBase());
  DataBaseHandle first(OpenDiskDataBase(Wide(path).c_str()));
  DataBaseHandle second(OpenDiskDataBase(Wide(path).c_str()));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  first.reset();
  EXPECT_EQ(GetPackagesCount(second.get()), 4u);
  EXPECT_EQ(Name(second.get(), 3), u"s");
}

TEST_F(DataBaseTest, FailedOpensLeaveNothingOpen) {
  const int before = OpenFileCount();
  if (before < 0) GTEST_SKIP() << "open files cannot be counted here";
  Bytes truncated = ExampleDataBase();
  truncated.resize(36);
  Bytes badMagic = ExampleDataBase();
  badMagic[0] = 'X';
  const auto truncatedPath = File(truncated);
  const auto badMagicPath = File(badMagic);
  const auto goodPath = File(ExampleDataBase());
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(OpenDiskDataBase(Wide(truncatedPath).c_str()), nullptr);
    EXPECT_EQ(OpenDiskDataBase(Wide(badMagicPath).c_str()), nullptr);
    CloseDiskDataBase(OpenDiskDataBase(Wide(goodPath).c_str()));
  }
  EXPECT_EQ(OpenFileCount(), before);
}

// Keys whose numeric order differs from the order of their stored bytes.
class NameLookupTest : public DataBaseTest {
 protected:
  static std::vector<std::array<std::uint8_t, NameKeySize>> Keys(std::initializer_list<std::uint32_t> hashes) {
    std::vector<std::array<std::uint8_t, NameKeySize>> keys;
    for (std::uint32_t hash : hashes) keys.push_back(RawDataBase::Key(hash, 1));
    return keys;
  }
  DataBaseHandle OpenKeys(std::vector<std::array<std::uint8_t, NameKeySize>> keys) {
    RawDataBase raw;
    raw.Keys = std::move(keys);
    raw.Records = {RawDataBase::Record(0, 0, 0)};
    raw.Names = {{'n', 'a', 'm', 'e'}};
    return Open(raw.Serialize());
  }
  // FindNameKeyOfFile through the single-byte names: the key string of the
  // name "" with size d is the one digit d, whose hash is '0' + d.
  static bool HasDigitKey(QuillonDiskDataBase* dataBase, std::uint32_t digit) {
    return FileExistsInDataBase(dataBase, Wide(u"").c_str(), digit) == 1;
  }
};

TEST_F(NameLookupTest, SearchesInStoredByteOrder) {
  // The one-digit keys '0' to '9' (hashes 0x30 to 0x39), among keys whose
  // first stored byte sorts them around them, not their numeric value.
  auto keys = Keys({0x7F000000u, 0x00000130u, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
                    0x01000080u, 0x000000FFu, 0x00000100u, 0x80000000u});
  std::sort(keys.begin(), keys.end());
  const auto dataBase = OpenKeys(keys);
  ASSERT_TRUE(dataBase);
  for (std::uint32_t digit = 0; digit < 10; ++digit) EXPECT_TRUE(HasDigitKey(dataBase.get(), digit)) << digit;
}

TEST_F(NameLookupTest, NumericOrderMissesButNeverInvents) {
  // In numeric order the keys 0x100 to 0x1400 follow 0x30 to 0x38, though
  // their stored bytes (00 01 00 00 ...) sort before them.
  std::vector<std::array<std::uint8_t, NameKeySize>> keys;
  for (std::uint32_t hash = 0x30; hash <= 0x38; ++hash) keys.push_back(RawDataBase::Key(hash, 1));
  for (std::uint32_t hash = 0x100; hash <= 0x1400; hash += 0x100) keys.push_back(RawDataBase::Key(hash, 1));
  const auto dataBase = OpenKeys(keys);
  ASSERT_TRUE(dataBase);
  int found = 0;
  for (std::uint32_t digit = 0; digit < 9; ++digit) found += HasDigitKey(dataBase.get(), digit) ? 1 : 0;
  EXPECT_LT(found, 9) << "a numerically sorted table should hide some keys";
  EXPECT_FALSE(HasDigitKey(dataBase.get(), 9)) << "an absent key is never found";
}

TEST_F(NameLookupTest, KeysCompareAsUnsignedBytesOfAllFive) {
  std::vector<std::array<std::uint8_t, NameKeySize>> keys = {RawDataBase::Key(0x7F, 1), RawDataBase::Key(0x80, 1),
                                                             RawDataBase::Key(0x30, 1), RawDataBase::Key(0x30, 2)};
  std::sort(keys.begin(), keys.end());
  const auto dataBase = OpenKeys(keys);
  ASSERT_TRUE(dataBase);
  EXPECT_TRUE(HasDigitKey(dataBase.get(), 0));
  // The key string "0" with the length byte 2 instead of 1 is another key.
  const auto lengthOnly = OpenKeys({RawDataBase::Key(0x30, 2)});
  EXPECT_FALSE(HasDigitKey(lengthOnly.get(), 0));
}

TEST_F(NameLookupTest, EveryEntryOfEveryTableSizeIsFound) {
  for (std::uint32_t count = 1; count <= 40; ++count) {
    DataBaseWriter writer;
    std::string error;
    for (std::uint32_t size = 0; size < count; ++size) ASSERT_TRUE(writer.AddNameKey(u"f", size * 7, error));
    writer.AddFileRecord(0, writer.AddPackage(u"pack"), 0);
    const auto dataBase = Open(Written(writer));
    ASSERT_TRUE(dataBase);
    for (std::uint32_t size = 0; size < count + 3; ++size) {
      EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(u"dir\\F").c_str(), size * 7), size < count ? 1 : 0)
          << count << " keys, size " << size * 7;
    }
  }
}

TEST_F(NameLookupTest, ArgumentsThatGiveNoKey) {
  DataBaseWriter writer;
  std::string error;
  ASSERT_TRUE(writer.AddNameKey(u"data.bin", 1234, error));
  ASSERT_TRUE(writer.AddNameKey(u"empty", 0, error));
  writer.AddFileRecord(0, writer.AddPackage(u"pack"), 0);
  const auto dataBase = Open(Written(writer));
  ASSERT_TRUE(dataBase);
  WriteBytes(Dir / "Data.bin", Bytes(1234));
  WriteBytes(Dir / "empty", {});
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(Dir / "Data.bin").c_str(), QUILLON_ASK_FILE_SYSTEM_SIZE), 1);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(Dir / "empty").c_str(), QUILLON_ASK_FILE_SYSTEM_SIZE), 1);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(Dir / "data.bin").c_str(), 1234), 1);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(Dir / "missing").c_str(), QUILLON_ASK_FILE_SYSTEM_SIZE), 0);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), nullptr, 1234), 0);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), WideString(256, u'x').c_str(), 1), 0);
}

}  // namespace
}  // namespace quillon::test
