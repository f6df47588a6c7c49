// Names in line-based output: which need escaping, their escaped form, and
// the way back.
#include <gtest/gtest.h>

#include <string>

#include "tool/core/text_format.h"

namespace quillon::tool {
namespace {

struct NameCase {
  const char* What;
  std::string Name;
  bool Needs;
  std::string Escaped;  // when it needs escaping
};

TEST(EscapeName, EscapesExactlyWhatCouldBreakOrHideALine) {
  const NameCase cases[] = {
      {"plain ASCII", "dir/file.txt", false, ""},
      {"a backslash alone stays", "lit\\nname", false, ""},
      {"valid UTF-8 stays", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt", false, ""},
      {"newline", "lit\nname", true, "lit\\nname"},
      {"newline beside a backslash", "a\\b\nc", true, "a\\\\b\\nc"},
      {"tab and carriage return", "a\tb\rc", true, "a\\tb\\rc"},
      {"escape sequence", "no\033[2Jsuch", true, "no\\x1b[2Jsuch"},
      {"DEL", "a\x7F", true, "a\\x7f"},
      {"C1 control U+009B as its bytes", "a\xC2\x9B", true, "a\\xc2\\x9b"},
      {"Latin-1 byte", "bad\xFFx", true, "bad\\xffx"},
      {"cut sequence", "a\xE2\x82", true, "a\\xe2\\x82"},
      {"overlong slash", "\xC0\xAF", true, "\\xc0\\xaf"},
      {"encoded surrogate", "\xED\xA0\x80", true, "\\xed\\xa0\\x80"},
      {"NUL", std::string("a\0b", 3), true, "a\\x00b"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(NeedsEscaping(c.Name), c.Needs);
    if (!c.Needs) continue;
    EXPECT_EQ(EscapeName(c.Name), c.Escaped);
    EXPECT_EQ(UnescapeName(c.Escaped), c.Name);
  }
}

TEST(EscapeName, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  all += "\\\\x41";
  EXPECT_EQ(UnescapeName(EscapeName(all)), all);
}

TEST(UnescapeName, RefusesUnknownAndCutEscapes) {
  for (const char* text : {"a\\", "a\\q", "a\\x", "a\\x4", "a\\x4g", "\\u0041"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(UnescapeName(text).has_value());
  }
}

TEST(MarkedName, MarksWhatNeedsEscapingOrStartsWithABackslash) {
  const struct {
    std::string Name;
    std::string Marked;
  } cases[] = {
      {"dir/file.txt", "dir/file.txt"},
      {"lit\\nname", "lit\\nname"},
      {"lit\nname", "\\lit\\nname"},
      {"\\share\\file", "\\\\\\share\\\\file"},
      {"bad\xFFx", "\\bad\\xffx"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MarkedName(c.Name), c.Marked);
    EXPECT_EQ(UnmarkName(c.Marked), c.Name);
    EXPECT_EQ(LineMarkFor(c.Name), NeedsEscaping(c.Name) ? "\\" : "");
    EXPECT_EQ(ShownName(c.Name), NeedsEscaping(c.Name) ? EscapeName(c.Name) : c.Name);
  }
  EXPECT_EQ(UnmarkName("\\bad\\q"), std::nullopt);
}

TEST(TextFormat, CountsAndHexBytes) {
  EXPECT_EQ(CountOf(0, "file", "files"), "0 files");
  EXPECT_EQ(CountOf(1, "file", "files"), "1 file");
  EXPECT_EQ(CountOf(2, "entry", "entries"), "2 entries");
  EXPECT_EQ(HexBytes(std::string("\x00\x7F\x80\xFF" "a", 5)), "007f80ff61");
  EXPECT_EQ(HexBytes(""), "");
}

}  // namespace
}  // namespace quillon::tool
