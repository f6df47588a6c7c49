// The one encoder between UTF-8 and UTF-16, and the names it maps: bytes
// that are not UTF-8 travel as the lone surrogates U+DC80..U+DCFF and come
// back as themselves. On POSIX systems the library opens, hashes and keys
// files under such names.
#include "io/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "io/utf8_path.h"
#include "quillon/quillon.h"
#include "tests/data_base_bytes.h"
#include "tests/test_support.h"
#include "writer/data_base_writer.h"

namespace quillon {
namespace {

std::u16string ToUtf16(std::string_view bytes) {
  std::u16string out;
  NameBytesToUtf16(bytes, [&](char16_t unit) { out += unit; });
  return out;
}

std::optional<std::string> ToBytes(std::u16string_view text) {
  std::string out;
  if (!Utf16ToNameBytes(text, [&](unsigned char byte) {
        out += static_cast<char>(byte);
        return true;
      })) {
    return std::nullopt;
  }
  return out;
}

struct NameCase {
  const char* What;
  std::string Bytes;
  std::u16string Units;
};

TEST(NameEncoding, BytesAndUnitsBothWays) {
  const NameCase cases[] = {
      {"empty", "", u""},
      {"ASCII", "dir/file.txt", u"dir/file.txt"},
      {"two-byte", "\xC3\xBC", u"\u00FC"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte, a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"Latin-1 byte", "bad\xFFx", {u'b', u'a', u'd', 0xDCFF, u'x'}},
      {"lowest escaped byte", "\x80", {0xDC80}},
      {"cut sequence", "a\xE2\x82", {u'a', 0xDCE2, 0xDC82}},
      {"overlong slash", "\xC0\xAF", {0xDCC0, 0xDCAF}},
      {"encoded surrogate", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
      {"escaped byte after a pair", "\xF0\x9F\x98\x80\xFF", {0xD83D, 0xDE00, 0xDCFF}},
      {"valid beside invalid", "\xC3\xBC\xC3", {0x00FC, 0xDCC3}},
      {"byte after a character", "\xC3\xBC\xFF", {0x00FC, 0xDCFF}},
      {"NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ToUtf16(c.Bytes), c.Units);
    EXPECT_EQ(ToBytes(c.Units), c.Bytes);
  }
}

TEST(NameEncoding, OtherLoneSurrogatesHaveNoBytes) {
  const std::u16string refused[] = {
      {0xD800}, {u'a', 0xDBFF, u'b'}, {0xDC7F}, {0xDD00}, {0xDFFF}, {0xD800, 0xD800}, {u'x', 0xDC00}, {0xDC80, 0xD83D},
  };
  for (const std::u16string& units : refused) {
    SCOPED_TRACE(static_cast<unsigned>(units.back()));
    EXPECT_EQ(ToBytes(units), std::nullopt);
  }
}

TEST(NameEncoding, UnitsThatSpellValidUtf8ComeBackDecoded) {
  // Two escaping surrogates whose bytes are valid UTF-8 give that character:
  // bytes to units and back is exact, units to bytes to units need not be.
  const std::u16string units = {0xDCC3, 0xDCBC};
  EXPECT_EQ(ToBytes(units), "\xC3\xBC");
  EXPECT_EQ(ToUtf16(*ToBytes(units)), u"\u00FC");
}

TEST(NameEncoding, EncodersStopWhenTheirSinkIsFull) {
  std::string out;
  const auto twoBytes = [&](unsigned char byte) {
    if (out.size() == 2) return false;
    out += static_cast<char>(byte);
    return true;
  };
  EXPECT_FALSE(EncodeUtf8(0x20AC, twoBytes));
  EXPECT_EQ(out, "\xE2\x82");
}

#if !defined(_WIN32)
// A name in bytes as the library takes it: the directory's path and the
// name's units.
test::WideString Escaped(const test::TempDir& dir, std::string_view name) {
  return test::Wide(dir.Path()) + u"/" + test::Wide(std::u16string_view(ToUtf16(name)));
}

TEST(NameEncoding, PathConversionGivesTheNameItsBytesAgain) {
  char path[Utf8PathCapacity];
  const char16_t escaped[] = {u'/', u't', 0xDCFF, u'\u00FC', 0};
  ASSERT_TRUE(WidePathToUtf8(escaped, path));
  EXPECT_STREQ(path, "/t\xFF\xC3\xBC");
  const char16_t lone[] = {u'/', 0xDC7F, 0};
  EXPECT_FALSE(WidePathToUtf8(lone, path));
}

TEST(NameEncoding, LibraryOpensHashesAndKeysNamesThatAreNotUtf8) {
  test::TempDir dir;
  const std::string latin1 = "caf\xE9.txt";
  test::WriteText(dir.Path() / latin1, "content");
  test::WriteText(dir / "same.txt", "content");

  std::uint64_t hash = 0, expected = 0;
  ASSERT_EQ(FileToHash(Escaped(dir, latin1).c_str(), &hash), 1);
  ASSERT_EQ(FileToHash(test::Wide(dir / "same.txt").c_str(), &expected), 1);
  EXPECT_EQ(hash, expected);

  // A database under such a name opens; it lists the name with the key of
  // the same name read as Latin-1, which the file system's size finds too.
  DataBaseWriter writer;
  std::string error;
  writer.AddPackage(u"pk");
  ASSERT_TRUE(writer.AddNameKey(u"caf\u00E9.txt", 7, error)) << error;
  writer.AddFileRecord(expected, 0, 1);
  const std::string dataBaseName = "db\xFF.kfix";
  test::WriteBytes(dir.Path() / dataBaseName, test::Written(writer));
  QuillonDiskDataBase* db = OpenDiskDataBase(Escaped(dir, dataBaseName).c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(FileExistsInDataBase(db, Escaped(dir, latin1).c_str(), 7), 1);
  EXPECT_EQ(FileExistsInDataBase(db, Escaped(dir, latin1).c_str(), 0xFFFFFFFFu), 1);
  EXPECT_EQ(FileExistsInDataBase(db, Escaped(dir, "caf\xC3\xA9.txt").c_str(), 7), 1);
  std::uint32_t tag = 0;
  QuillonChar package[8];
  EXPECT_EQ(FindDiskDataBaseRecord(db, Escaped(dir, latin1).c_str(), &tag, package, 8), 1);
  EXPECT_EQ(tag, 1u);
  CloseDiskDataBase(db);

  // Another lone surrogate names no file.
  test::WideString lone = test::Wide(dir.Path()) + u"/caf";
  lone += static_cast<QuillonChar>(0xDBFF);
  EXPECT_EQ(FileToHash(lone.c_str(), &hash), 0);
  EXPECT_EQ(OpenDiskDataBase(lone.c_str()), nullptr);
}
#endif

}  // namespace
}  // namespace quillon
