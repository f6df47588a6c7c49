#include "fingerprint/name_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "quillon/quillon.h"
#include "tests/data_base_fixture.h"
#include "tests/test_support.h"

namespace quillon {
namespace {

using test::Wide;
using test::WideString;

std::optional<NameKey> KeyOfWide(const WideString& path, std::uint32_t size) {
  NameKey key{0xDEADBEEF, 0xEE};
  if (!MakeNameKey(path.c_str(), size, key)) {
    EXPECT_EQ(key.NameHash, 0xDEADBEEFu);
    EXPECT_EQ(key.NameLength, 0xEE);
    return std::nullopt;
  }
  return key;
}

std::optional<NameKey> KeyOf(std::u16string_view path, std::uint32_t size) { return KeyOfWide(Wide(path), size); }

bool SameKey(const std::optional<NameKey>& a, const std::optional<NameKey>& b) {
  return a && b && a->NameHash == b->NameHash && a->NameLength == b->NameLength;
}

// Each key, and the five bytes a database stores for it: a database whose
// one key is exactly those bytes lists the path at its size.
TEST(NameKey, WorkedExamples) {
  test::TempDir dir;
  const struct {
    std::u16string_view Path;
    std::uint32_t Size;
    std::uint32_t Hash;
    std::uint8_t Length;
    std::uint8_t Stored[5];
  } cases[] = {
      {u"C:\\Windows\\NOTEPAD.EXE", 1234, 0x97DA9DCB, 15, {0xCB, 0x9D, 0xDA, 0x97, 0x0F}},
      {u"notepad.exe", 0, 0x0B642009, 12, {0x09, 0x20, 0x64, 0x0B, 0x0C}},
      {u"a", 7, 0x80E76F86, 2, {0x86, 0x6F, 0xE7, 0x80, 0x02}},
      {u"C:\\dir\\", 5, 0x00000035, 1, {0x35, 0x00, 0x00, 0x00, 0x01}},
      {u"", 7, 0x00000037, 1, {0x37, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    const auto key = KeyOf(c.Path, c.Size);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->NameHash, c.Hash);
    EXPECT_EQ(key->NameLength, c.Length);

    test::RawDataBase raw;
    raw.Keys.emplace_back();
    std::copy(std::begin(c.Stored), std::end(c.Stored), raw.Keys.back().begin());
    raw.Records = {test::RawDataBase::Record(1, 0, 0)};
    raw.Names = {{'n', 'a', 'm', 'e'}};
    const auto file = dir / "keys.kfix";
    test::WriteBytes(file, raw.Serialize());
    const test::DataBaseHandle dataBase(OpenDiskDataBase(Wide(file).c_str()));
    ASSERT_TRUE(dataBase);
    EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(c.Path).c_str(), c.Size), 1);
  }
}

TEST(NameKey, NameBytesAreFoldedLowBytes) {
  auto same = [](std::u16string_view a, std::u16string_view b) { return SameKey(KeyOf(a, 9), KeyOf(b, 9)); };
  EXPECT_TRUE(same(u"D:\\x\\y\\Notepad.exe", u"notepad.EXE"));
  EXPECT_TRUE(same(u"\u0141", u"a")) << "U+0141 keeps its low byte 0x41, folded to 0x61";
  EXPECT_TRUE(same(u"A", u"a"));
  EXPECT_FALSE(same(u"\u00C4", u"\u00E4")) << "only ASCII capitals are folded";
  EXPECT_TRUE(same(u"\u01C4", u"\u00C4"));
  EXPECT_FALSE(same(u"a\u0100b", u"ab")) << "U+0100 gives a 0 byte that is hashed";
  EXPECT_TRUE(same(u"a\u0100b", u"a\u0200b"));
  EXPECT_FALSE(same(u"@", u"`"));
  EXPECT_FALSE(same(u"[", u"{"));
}

TEST(NameKey, SizeDigitsLeastSignificantFirst) {
  // The key string of "a" with size 1234 is a4321; with 4321, a1234.
  EXPECT_FALSE(SameKey(KeyOf(u"a", 1234), KeyOf(u"a", 4321)));
  EXPECT_TRUE(SameKey(KeyOf(u"a", 1234), KeyOf(u"a432", 1))) << "both are the key string a4321";
  EXPECT_EQ(KeyOf(u"a", 4294967294u)->NameLength, 11);
}

TEST(NameKey, LengthLimits) {
  const struct {
    std::size_t Units;
    std::uint32_t Size;
    bool Ok;
  } cases[] = {{254, 5, true},  {254, 15, false}, {255, 0, false}, {245, 4294967294u, true}, {246, 4294967294u, false},
               {256, 0, false}, {1000, 0, false}};
  for (const auto& c : cases) {
    const auto key = KeyOfWide(WideString(c.Units, u'x'), c.Size);
    EXPECT_EQ(key.has_value(), c.Ok) << c.Units << " units, size " << c.Size;
    if (key) {
      EXPECT_EQ(key->NameLength, c.Units + std::to_string(c.Size).size());
    }
  }
}

TEST(NameKey, Separators) {
#if defined(_WIN32)
  // Only the backslash ends a directory part: slashes belong to the name.
  EXPECT_TRUE(SameKey(KeyOf(u"C:/tools/App.exe", 3), KeyOf(u"c:/tools/app.exe", 3)));
  EXPECT_FALSE(SameKey(KeyOf(u"C:/tools/App.exe", 3), KeyOf(u"app.exe", 3)));
#else
  // Here the slash is the platform's separator as well.
  EXPECT_TRUE(SameKey(KeyOf(u"/usr/bin/App.exe", 3), KeyOf(u"app.exe", 3)));
  EXPECT_TRUE(SameKey(KeyOf(u"/usr\\dir/x\\App.exe", 3), KeyOf(u"app.exe", 3)));
  EXPECT_TRUE(SameKey(KeyOf(u"/usr/", 3), KeyOf(u"", 3)));
#endif
}

TEST(NameKey, SizeFromTheFileSystem) {
  test::TempDir dir;
  test::WriteBytes(dir / "Data.bin", test::Bytes(1234, 7));
  EXPECT_TRUE(SameKey(KeyOfWide(Wide(dir / "Data.bin"), AskFileSystemSize), KeyOf(u"data.bin", 1234)));
  EXPECT_EQ(KeyOfWide(Wide(dir / "missing.bin"), AskFileSystemSize), std::nullopt);
  // With an explicit size the file need not exist.
  EXPECT_TRUE(KeyOfWide(Wide(dir / "missing.bin"), 1).has_value());
  // A directory's entry has no size of its own; a path that ends in a
  // separator names no entry at all.
  std::filesystem::create_directory(dir / "Sub");
  EXPECT_TRUE(SameKey(KeyOfWide(Wide(dir / "Sub"), AskFileSystemSize), KeyOf(u"sub", 0)));
#if defined(_WIN32)
  EXPECT_EQ(KeyOfWide(Wide(dir / "Sub") + L"\\", AskFileSystemSize), std::nullopt);
#else
  EXPECT_EQ(KeyOfWide(Wide(dir / "Sub") + u"/", AskFileSystemSize), std::nullopt);
#endif
#if defined(_WIN32)
  // A find-first query would take these as wildcards and find Data.bin.
  for (std::u16string_view pattern : {u"*.bin", u"Dat?.bin", u"D<", u"Data.bin\"", u"Data>bin"}) {
    EXPECT_EQ(KeyOfWide(Wide(dir.Path()) + L"\\" + Wide(pattern), AskFileSystemSize), std::nullopt)
        << std::string(pattern.begin(), pattern.end());
  }
  // Only the last component is looked at, so long-path prefixes still work.
  EXPECT_TRUE(SameKey(KeyOfWide(L"\\\\?\\" + Wide(dir / "Data.bin"), AskFileSystemSize), KeyOf(u"data.bin", 1234)));
#endif
}

TEST(NameKey, SizeOf4GiBFileIsTakenModulo2To32) {
  test::TempDir dir;
  const auto path = dir / "big";
  test::WriteText(path, "");
  std::error_code failure;
  std::filesystem::resize_file(path, (std::uint64_t{1} << 32) + 12, failure);
  if (failure) GTEST_SKIP() << failure.message();
  EXPECT_TRUE(SameKey(KeyOfWide(Wide(path), AskFileSystemSize), KeyOf(u"big", 12)));
  // The one size that cannot be passed directly: its ten digits, reversed.
  std::filesystem::resize_file(path, 4294967295u);
  EXPECT_TRUE(SameKey(KeyOfWide(Wide(path), AskFileSystemSize), KeyOf(u"big592769492", 4)));
}

}  // namespace
}  // namespace quillon
