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

TEST(ShortenedMessage, KeepsStartAndEndOfALongMessageInWholeCharacters) {
  const struct {
    const char* What;
    std::string Unit;  // repeated to make the message
    std::size_t Count;
  } cases[] = {
      {"at the limit", "x", MaxMessageBytes},
      {"one byte over", "x", MaxMessageBytes + 1},
      {"a name of 10 MB", "x", std::size_t{10} << 20},
      {"two-byte characters", "\xC3\xA9", MaxMessageBytes},
      {"three-byte characters", "\xE2\x82\xAC", MaxMessageBytes},
      {"four-byte characters", "\xF0\x9F\x98\x80", MaxMessageBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string message;
    for (std::size_t i = 0; i < c.Count; ++i) message += c.Unit;
    const std::string shortened = ShortenedMessage(message);
    if (message.size() <= MaxMessageBytes) {
      EXPECT_EQ(shortened, message);
      continue;
    }
    EXPECT_LE(shortened.size(), MaxMessageBytes);
    const std::size_t mark = shortened.find("[... ");
    ASSERT_NE(mark, std::string::npos);
    const std::size_t markEnd = shortened.find(" bytes left out ...]", mark) + 20;
    const std::string start = shortened.substr(0, mark), end = shortened.substr(markEnd);
    // Whole characters of the message at both ends, and the count of what lies between.
    EXPECT_GT(start.size(), MaxMessageBytes / 4);
    EXPECT_GT(end.size(), MaxMessageBytes / 16);
    EXPECT_EQ(start.size() % c.Unit.size(), 0u);
    EXPECT_EQ(end.size() % c.Unit.size(), 0u);
    EXPECT_TRUE(message.starts_with(start) && message.ends_with(end));
    EXPECT_EQ(shortened.substr(mark + 5, markEnd - 20 - mark - 5),
              std::to_string(message.size() - start.size() - end.size()));
    EXPECT_FALSE(NeedsEscaping(shortened));
  }
}

TEST(MarkedName, MarksWhatNeedsEscapingOrStartsWithABackslash) {
  const struct {
    std::string Name;
    std::string Marked;
  } cases[] = {
      {"dir/file.txt", "dir/file.txt"},         {"lit\\nname", "lit\\nname"}, {"lit\nname", "\\lit\\nname"},
      {"\\share\\file", "\\\\\\share\\\\file"}, {"bad\xFFx", "\\bad\\xffx"},  {"", ""},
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
  EXPECT_EQ(HexBytes(std::string("\x00\x7F\x80\xFF"
                                 "a",
                                 5)),
            "007f80ff61");
  EXPECT_EQ(HexBytes(""), "");
}

}  // namespace
}  // namespace quillon::tool
