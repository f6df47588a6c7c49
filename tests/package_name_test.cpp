// Package names: the stored transform, both stored forms and the copy into
// the caller's buffer.
#include <gtest/gtest.h>

#include "database/disk_data_base.h"
#include "tests/data_base_fixture.h"

namespace quillon::test {
namespace {

TEST(UnscrambleName, WorkedExamples) {
  std::uint8_t narrow[] = {0x61, 0x62, 0x63};
  DiskDataBase::UnscrambleName(narrow, 3);
  EXPECT_EQ(Bytes(narrow, narrow + 3), (Bytes{0x61, 0x01, 0x58}));

  std::uint8_t wide[] = {0xFF, 0x41, 0x41, 0x78, 0x33, 0x6F, 0x25};
  DiskDataBase::UnscrambleName(wide, 7);
  EXPECT_EQ(Bytes(wide, wide + 7), (Bytes{0xFF, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00}));
}

TEST(UnscrambleName, LengthsWithoutTransformedBytes) {
  // L = 0 (a name read as 256 bytes), 1, and 2 in the wide form.
  std::uint8_t bytes[4] = {0x41, 0x42, 0x43, 0x44};
  DiskDataBase::UnscrambleName(bytes, 0);
  DiskDataBase::UnscrambleName(bytes, 1);
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x41, 0x42, 0x43, 0x44}));
  std::uint8_t wide[3] = {0xFF, 0x41, 0x42};
  DiskDataBase::UnscrambleName(wide, 2);
  EXPECT_EQ(Bytes(wide, wide + 3), (Bytes{0xFF, 0x41, 0x42}));
}

// A file whose packages are the given stored names, laid out back to back.
class PackageNameTest : public DataBaseTest {
 protected:
  DataBaseHandle OpenNames(std::vector<Bytes> names, std::vector<std::uint32_t> offsets = {}) {
    RawDataBase raw;
    raw.Keys = {RawDataBase::Key(1, 1)};
    raw.Records = {RawDataBase::Record(0, 0, 0)};
    raw.Names = std::move(names);
    raw.NameOffsets = std::move(offsets);
    return Open(raw.Serialize());
  }
};

TEST_F(PackageNameTest, ExampleFile) {
  const auto dataBase = Open(ExampleDataBase());
  ASSERT_TRUE(dataBase);
  EXPECT_EQ(Name(dataBase.get(), 0), u"p");
  EXPECT_EQ(Name(dataBase.get(), 1), u"q");
  EXPECT_EQ(Name(dataBase.get(), 2), u"r");
  EXPECT_EQ(Name(dataBase.get(), 3), u"s");
  EXPECT_EQ(Name(dataBase.get(), 4), u"<none>");
  EXPECT_EQ(Name(dataBase.get(), 0xFFFFFFFFu), u"<none>");
}

// Both forms fill the buffer alike: as many characters as fit before the
// terminating 0 unit, and nothing after it.
TEST_F(PackageNameTest, CopyOutFitsTheBuffer) {
  // abc in the 8-bit form, ABC in the wide form.
  const auto dataBase = OpenNames({StoredName(u"abc"), {0xFF, 0x41, 0x41, 0x78, 0x33, 0x6F, 0x25}});
  ASSERT_TRUE(dataBase);
  const struct {
    std::uint32_t Count;
    std::u16string_view Narrow;
    std::u16string_view Wide;
  } cases[] = {{1, u"", u""},       {2, u"a", u"A"},     {3, u"ab", u"AB"},    {4, u"abc", u"ABC"},
               {5, u"abc", u"ABC"}, {8, u"abc", u"ABC"}, {300, u"abc", u"ABC"}};
  for (const auto& c : cases) {
    for (std::uint32_t index : {0u, 1u}) {
      const std::u16string_view expected = index == 0 ? c.Narrow : c.Wide;
      std::vector<QuillonChar> buffer(c.Count + 4, 0x7777);
      ASSERT_EQ(GetPackageName(dataBase.get(), index, buffer.data(), c.Count), 1) << c.Count;
      const std::u16string got(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected.size()));
      EXPECT_EQ(got, expected) << "count " << c.Count << ", package " << index;
      EXPECT_EQ(buffer[expected.size()], 0);
      for (std::size_t i = expected.size() + 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0x7777) << i;
    }
  }
}

TEST_F(PackageNameTest, BufferArguments) {
  const auto dataBase = Open(ExampleDataBase());
  QuillonChar buffer[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  EXPECT_EQ(GetPackageName(dataBase.get(), 0, buffer, 0), 0);
  EXPECT_EQ(buffer[0], 0x7777);
  EXPECT_EQ(GetPackageName(dataBase.get(), 0, nullptr, 4), 0);
  EXPECT_EQ(GetPackageName(nullptr, 0, buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0x7777);
}

TEST_F(PackageNameTest, StoredForms) {
  const auto dataBase = OpenNames({
      {0xFF},                    // the empty name
      {0xFF, 0xFF, 0xFF},        // U+00FF, wide: the seed FF plain, then 00 stored as 00 XOR FF
      {0x41, 0x41},              // A and a 0 byte (stored as 00 XOR 41): the string ends after A
      {0xE4},                    // one byte: nothing transformed, zero-extended
      {0xFF, 0x41, 0x41, 0x56},  // even length: one whole unit and half of one
  });
  ASSERT_TRUE(dataBase);
  EXPECT_EQ(Name(dataBase.get(), 0), u"");
  EXPECT_EQ(Name(dataBase.get(), 1), u"\u00FF");
  EXPECT_EQ(Name(dataBase.get(), 2), u"A");
  EXPECT_EQ(Name(dataBase.get(), 3), u"\u00E4");
  EXPECT_EQ(Name(dataBase.get(), 4), u"A");
}

TEST_F(PackageNameTest, LongNamesAreReadAs256Bytes) {
  Bytes stored(300);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(0x80 + i % 100);
  const auto dataBase = OpenNames({stored, {'x', 'y', 'z', 'w'}});
  ASSERT_TRUE(dataBase);
  const std::u16string name = Name(dataBase.get(), 0, 1000);
  ASSERT_EQ(name.size(), 256u);
  for (std::size_t i = 0; i < name.size(); ++i) EXPECT_EQ(name[i], stored[i]) << i;
  EXPECT_EQ(Name(dataBase.get(), 0, 10).size(), 9u);
}

// The header's buffer size holds the longest names the writer can store,
// in either form, and is the least that does.
TEST_F(PackageNameTest, TheLongestNamesFitTheHeadersBuffer) {
  const std::u16string narrow(MaxStoredNameBytes, u'n');               // 255 bytes
  const std::u16string wide((MaxStoredNameBytes - 1) / 2, u'\u0141');  // marker + 254 bytes
  Bytes narrowStored, wideStored, tooLong;
  std::string error;
  ASSERT_TRUE(EncodePackageName(narrow, false, narrowStored, error)) << error;
  ASSERT_TRUE(EncodePackageName(wide, true, wideStored, error)) << error;
  EXPECT_FALSE(EncodePackageName(narrow + u'n', false, tooLong, error)) << "256 characters stored";
  EXPECT_FALSE(EncodePackageName(wide + u'w', true, tooLong, error)) << "128 wide units stored";

  const auto dataBase = OpenNames({narrowStored, wideStored});
  ASSERT_TRUE(dataBase);
  EXPECT_EQ(Name(dataBase.get(), 0, QUILLON_MAX_PACKAGE_NAME_COUNT), narrow);
  EXPECT_EQ(Name(dataBase.get(), 1, QUILLON_MAX_PACKAGE_NAME_COUNT), wide);
  EXPECT_EQ(Name(dataBase.get(), 0, QUILLON_MAX_PACKAGE_NAME_COUNT - 1), narrow.substr(0, MaxStoredNameBytes - 1));
}

TEST_F(PackageNameTest, OffsetsThatCannotBeRead) {
  // Equal offsets give the first package an empty extent; the last one's
  // offset lies past the end of the file. The names start at byte 44.
  const auto dataBase = OpenNames({{'a', 'b'}, {'c', 'd'}, {'e', 'f'}}, {44, 44, 5000});
  ASSERT_TRUE(dataBase);
  EXPECT_EQ(Name(dataBase.get(), 0), u"<none>");
  EXPECT_EQ(Name(dataBase.get(), 1), u"<none>") << "its extent runs past the end of the file";
  EXPECT_EQ(Name(dataBase.get(), 2), u"<none>");
  // Descending offsets: the names start at byte 40, cd at 42.
  Bytes ab, cd;
  std::string error;
  ASSERT_TRUE(EncodePackageName(u"ab", false, ab, error) && EncodePackageName(u"cd", false, cd, error));
  const auto descending = OpenNames({ab, cd}, {43, 42});
  ASSERT_TRUE(descending);
  EXPECT_EQ(Name(descending.get(), 0), u"<none>");
  EXPECT_EQ(Name(descending.get(), 1), u"cd");
}

// The handle keeps the package table and the names when they are small and
// reads them from the file otherwise: the same names either way, also for
// offsets that point in front of the package table, and for a last name
// that runs to the end of the file.
TEST_F(PackageNameTest, KeptAndUnkeptNamesReadTheSame) {
  for (const std::size_t length : {std::size_t{20}, std::size_t{250}}) {
    std::vector<Bytes> names;
    std::vector<std::u16string> plain;
    for (std::uint32_t i = 0; i < 300; ++i) {
      std::u16string name(length, static_cast<char16_t>(u'a' + i % 26));
      name += static_cast<char16_t>(u'0' + i % 10);
      plain.push_back(name);
      names.push_back(StoredName(name));
    }
    const auto dataBase = OpenNames(names);
    ASSERT_TRUE(dataBase);
    for (std::uint32_t i = 0; i < plain.size(); i += 7) EXPECT_EQ(Name(dataBase.get(), i), plain[i]) << length;
    EXPECT_EQ(Name(dataBase.get(), 299), plain[299]) << length;
    EXPECT_EQ(Name(dataBase.get(), 300), u"<none>") << length;
  }
  // Package 0's name lies on the key table (its first bytes are stored
  // plain), package 1's on the record table's first byte and on.
  const Bytes file = [] {
    RawDataBase raw;
    raw.Keys = {RawDataBase::Key(0x64636261u, 0x65)};  // a b c d e
    raw.Records = {RawDataBase::Record(0x4847464544434241ull, 0, 0)};
    raw.Names = {{'x'}, {'y', 'z', 'w', 'v'}};  // the 4 bytes read after the last entry
    raw.NameOffsets = {16, 21};
    return raw.Serialize();
  }();
  const auto keyed = Open(file);
  ASSERT_TRUE(keyed);
  std::uint8_t onKeys[] = {'a', 'b', 'c', 'd', 'e'};
  DiskDataBase::UnscrambleName(onKeys, 5);
  EXPECT_EQ(Name(keyed.get(), 0), std::u16string(onKeys, onKeys + 5));
  EXPECT_EQ(Name(keyed.get(), 1).substr(0, 1), u"A");
}

}  // namespace
}  // namespace quillon::test
