// The tool's conversions between UTF-8 and UTF-16: text, over characters of
// every length, and names, which keep the bytes that text replaces. (The
// cases of the name mapping itself are the library's, in unicode_test.)
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tool/core/text_encoding.h"

namespace quillon::tool {
namespace {

struct TextCase {
  const char* What;
  std::string Utf8;
  std::u16string Utf16;
};

TEST(TextEncoding, ValidTextBothWays) {
  const TextCase cases[] = {
      {"empty", "", u""},
      {"ASCII", "vendor-tools", u"vendor-tools"},
      {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
      {"four-byte as a pair", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16);
    EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Utf8);
  }
}

TEST(TextEncoding, TextReplacesWhatIsNotValid) {
  const TextCase fromUtf8[] = {
      {"Latin-1 byte", "caf\xE9", u"caf\uFFFD"},
      {"cut sequence", "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const TextCase& c : fromUtf8) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16);
  }
  const TextCase fromUtf16[] = {
      {"lone high",
       "a\xEF\xBF\xBD"
       "b",
       {u'a', 0xD800, u'b'}},
      {"lone low", "\xEF\xBF\xBD", {0xDC80}},
      {"high at the end", "x\xEF\xBF\xBD", {u'x', 0xDBFF}},
      {"two highs, then a pair", "\xEF\xBF\xBD\xF0\x9F\x98\x80", {0xD83D, 0xD83D, 0xDE00}},
  };
  for (const TextCase& c : fromUtf16) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Utf8);
  }
}

TEST(TextEncoding, NamesAreTheLibrarysMappingOfEveryByte) {
  // Every byte, alone and after a character, and every character length:
  // a name converts as the library maps it, and back to its bytes.
  std::string bytes = "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (int byte = 0; byte < 256; ++byte) bytes += {'a', static_cast<char>(byte)};
  std::u16string library;
  NameBytesToUtf16(bytes, [&](char16_t unit) { library += unit; });
  EXPECT_EQ(NameToUtf16(bytes), library);
  EXPECT_EQ(Utf16ToName(library), bytes);
}

TEST(TextEncoding, OnlyTheSurrogatesThatStandForBytesHaveNames) {
  for (char32_t unit = 0xD800; unit <= 0xDFFF; ++unit) {
    SCOPED_TRACE(static_cast<unsigned>(unit));
    const std::optional<std::string> name = Utf16ToName(std::u16string(1, static_cast<char16_t>(unit)));
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
      EXPECT_EQ(name, std::string(1, static_cast<char>(unit - 0xDC00)));
    } else {
      EXPECT_EQ(name, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace quillon::tool
