// The tool's text and name conversions between UTF-8 and UTF-16, over
// characters of every length.
#include <gtest/gtest.h>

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
    EXPECT_EQ(NameToUtf16(c.Utf8), c.Utf16);
    EXPECT_EQ(Utf16ToName(c.Utf16), c.Utf8);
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

TEST(TextEncoding, NamesKeepTheirBytes) {
  const TextCase cases[] = {
      {"Latin-1 byte", "caf\xE9", {u'c', u'a', u'f', 0xDCE9}},
      {"byte after a character", "\xC3\xBC\xFF", {0x00FC, 0xDCFF}},
      {"encoded surrogate", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(NameToUtf16(c.Utf8), c.Utf16);
    EXPECT_EQ(Utf16ToName(c.Utf16), c.Utf8);
  }
  for (const std::u16string& refused : {std::u16string{0xD800}, std::u16string{u'a', 0xDC7F}, std::u16string{0xDD00}}) {
    EXPECT_EQ(Utf16ToName(refused), std::nullopt);
  }
}

}  // namespace
}  // namespace quillon::tool
