// Names in line-based output: which need escaping, their escaped form, and
// the way back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/core/text_format.h"

namespace quillon::tool {
namespace {

// Every output writes a name by one rule: the columns give what each form
// of the name must be, byte for byte.
struct NameCase {
  // Each row is used in both directions: Name is turned into the three forms, and Marked and,
  // where escaping is needed, Shown are turned back into Name.
  const char* What;
  std::string Name;
  bool Needs;
  std::string Shown;    // ShownName: escaped when it needs it
  std::string Marked;   // MarkedName: the mark and the escaped form, when needed
  std::string ForText;  // EscapeForText: as in a message, backslashes kept
};

// A backslash by itself does not call for escaping, but once another byte does, every backslash is
// doubled so that the form can be reversed. A name that starts with a backslash still gets a mark
// in MarkedName, since a reader would otherwise take that backslash for the mark.
TEST(EscapeName, EscapesExactlyWhatCouldBreakOrHideALine) {
  const NameCase cases[] = {
      {"plain ASCII", "dir/file.txt", false, "dir/file.txt", "dir/file.txt", "dir/file.txt"},
      {"a backslash alone stays", "lit\\nname", false, "lit\\nname", "lit\\nname", "lit\\nname"},
      {"a leading backslash is marked", "\\share\\file", false, "\\share\\file", "\\\\\\share\\\\file",
       "\\share\\file"},
      {"empty", "", false, "", "", ""},
      {"valid UTF-8 stays", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt", false,
       "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt",
       "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.txt"},
      {"newline", "lit\nname", true, "lit\\nname", "\\lit\\nname", "lit\\nname"},
      {"newline beside a backslash", "a\\b\nc", true, "a\\\\b\\nc", "\\a\\\\b\\nc", "a\\b\\nc"},
      {"tab and carriage return", "a\tb\rc", true, "a\\tb\\rc", "\\a\\tb\\rc", "a\\tb\\rc"},
      {"escape sequence", "no\033[2Jsuch", true, "no\\x1b[2Jsuch", "\\no\\x1b[2Jsuch", "no\\x1b[2Jsuch"},
      {"BEL", "a\x07", true, "a\\x07", "\\a\\x07", "a\\x07"},
      {"DEL", "a\x7F", true, "a\\x7f", "\\a\\x7f", "a\\x7f"},
      {"C1 control U+009B as its bytes",
       "evil\xC2\x9B"
       "2Jpkg",
       true, "evil\\xc2\\x9b2Jpkg", "\\evil\\xc2\\x9b2Jpkg", "evil\\xc2\\x9b2Jpkg"},
      {"last C1 control U+009F", "a\xC2\x9F", true, "a\\xc2\\x9f", "\\a\\xc2\\x9f", "a\\xc2\\x9f"},
      {"U+00A0 is no control", "a\xC2\xA0", false, "a\xC2\xA0", "a\xC2\xA0", "a\xC2\xA0"},
      {"Latin-1 byte", "bad\xFFx", true, "bad\\xffx", "\\bad\\xffx", "bad\\xffx"},
      {"cut sequence", "a\xE2\x82", true, "a\\xe2\\x82", "\\a\\xe2\\x82", "a\\xe2\\x82"},
      {"overlong slash", "\xC0\xAF", true, "\\xc0\\xaf", "\\\\xc0\\xaf", "\\xc0\\xaf"},
      {"encoded surrogate", "\xED\xA0\x80", true, "\\xed\\xa0\\x80", "\\\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"NUL", std::string("a\0b", 3), true, "a\\x00b", "\\a\\x00b", "a\\x00b"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(NeedsEscaping(c.Name), c.Needs);
    EXPECT_EQ(ShownName(c.Name), c.Shown);
    EXPECT_EQ(MarkedName(c.Name), c.Marked);
    // This holds for every row, escaped or not: the leading mark tells UnmarkName whether there
    // are escapes to undo.
    EXPECT_EQ(UnmarkName(c.Marked), c.Name);
    EXPECT_EQ(EscapeForText(c.Name), c.ForText);
    // The text form keeps single backslashes, so it cannot be turned back reliably, but it must be
    // fit to print as it is.
    EXPECT_FALSE(NeedsEscaping(c.ForText));
    // A name that needs no escaping is shown with its backslashes single. Unescaping "lit\nname",
    // written with a real backslash, would make a newline of it, so the round trip below holds
    // only for escaped names.
    if (!c.Needs) continue;
    EXPECT_EQ(EscapeName(c.Name), c.Shown);
    EXPECT_EQ(UnescapeName(c.Shown), c.Name);
  }
}

TEST(EscapeName, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  // Two backslashes followed by x41 look like escapes already. They must come back as those same
  // characters and not as the letter A.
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
    // This counts units, not bytes: MaxMessageBytes two-byte characters make a message of twice
    // the limit.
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
    // A message of exactly the limit must come back untouched, without a mark.
    if (message.size() <= MaxMessageBytes) {
      EXPECT_EQ(shortened, message);
      continue;
    }
    EXPECT_LE(shortened.size(), MaxMessageBytes);
    const std::size_t mark = shortened.find("[... ");
    ASSERT_NE(mark, std::string::npos);
    // 20 is the length of " bytes left out ...]", so markEnd is the first byte after the mark.
    const std::size_t markEnd = shortened.find(" bytes left out ...]", mark) + 20;
    const std::string start = shortened.substr(0, mark), end = shortened.substr(markEnd);
    // Whole characters of the message at both ends, and the count of what lies between.
    EXPECT_GT(start.size(), MaxMessageBytes / 4);
    // The two ends need not be equal: the start must keep more than a quarter of the limit, the
    // end more than a sixteenth.
    EXPECT_GT(end.size(), MaxMessageBytes / 16);
    // The message is one unit repeated, so a length that divides by the unit's size, together with
    // the prefix and suffix check below, shows that no character was cut.
    EXPECT_EQ(start.size() % c.Unit.size(), 0u);
    EXPECT_EQ(end.size() % c.Unit.size(), 0u);
    EXPECT_TRUE(message.starts_with(start) && message.ends_with(end));
    // Skipping the 5 bytes of "[... " and leaving off the 20 of the closing text isolates the
    // digits, which must equal the bytes dropped from the message.
    EXPECT_EQ(shortened.substr(mark + 5, markEnd - 20 - mark - 5),
              std::to_string(message.size() - start.size() - end.size()));
    EXPECT_FALSE(NeedsEscaping(shortened));
  }
}

// The first backslash is the mark. What follows is read as escaped text, where \q is unknown, so
// the whole name is refused.
TEST(MarkedName, RefusesABadEscapeAfterTheMark) { EXPECT_EQ(UnmarkName("\\bad\\q"), std::nullopt); }

// A line of fields (with tabs between them, or a width to pad to) and the
// line written: every field escaped once one needs it, none otherwise.
TEST(MarkedLine, MarksTheLineAndEscapesEveryFieldWhenOneNeedsIt) {
  // In the row padded after the escaped form, a and byte 01 become the five characters a\x01, and
  // a width of 6 adds one space. The mark in front is not counted, so columns are measured without
  // it.
  const struct {
    const char* What;
    std::vector<std::string> Fields;
    std::size_t Width;  // each field but the last padded to it, tabs between otherwise
    // False stands for output whose fields are written raw: no escapes and no mark, even when a
    // field holds a newline.
    bool Escapes;
    std::string Line;
  } cases[] = {
      {"plain fields", {"0123", "dir/a b", "pkg"}, 0, true, "0123\tdir/a b\tpkg"},
      {"a backslash alone is plain", {"0123", "lit\\nname"}, 0, true, "0123\tlit\\nname"},
      {"one field needs it: all escaped", {"0123", "a\\b", "p\nk"}, 0, true, "\\0123\ta\\\\b\tp\\nk"},
      {"a C1 control in the last field", {"x", "evil\xC2\x9B"}, 0, true, "\\x\tevil\\xc2\\x9b"},
      {"a leading backslash marks", {"\\share", "x"}, 0, true, "\\\\\\share\tx"},
      {"a later leading backslash does not", {"x", "\\share"}, 0, true, "x\t\\share"},
      {"padded after the escaped form", {"a\x01", "b"}, 6, true, "\\a\\x01 b"},
      {"padded, plain", {"ab", "c"}, 4, true, "ab  c"},
      {"a field wider than its width", {"abcdef", "g"}, 3, true, "abcdefg"},
      {"trailing spaces of a field stay", {"x", "trail "}, 0, true, "x\ttrail "},
      {"without escapes (-z)", {"0123", "a\nb\xFF"}, 0, false, "0123\ta\nb\xFF"},
      {"empty", {}, 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    MarkedLine line(c.Escapes);
    for (std::size_t i = 0; i < c.Fields.size(); ++i) {
      const bool last = i + 1 == c.Fields.size();
      if (c.Width > 0) {
        // The last field gets width 0, so a padded line does not end in spaces that belong to no
        // field.
        line.Field(c.Fields[i], last ? 0 : c.Width);
      } else {
        line.Field(c.Fields[i]);
        if (!last) line.Between("\t");
      }
    }
    EXPECT_EQ(line.Text(), c.Line);
    // With escapes on, a line that starts with a backslash is always a marked one, because a first
    // field with its own leading backslash forces the mark. Without escapes that first character
    // proves nothing.
    EXPECT_EQ(line.Marked(), !c.Line.empty() && c.Escapes && c.Line.front() == '\\');
  }
}

// The tab in the second field marks the whole line, yet the backslash in the closing text stays
// single: only fields are escaped.
TEST(MarkedLine, TextBetweenFieldsIsNeverEscaped) {
  MarkedLine line;
  line.Field("moved").Between(" (listed as ").Field("old\tname").Between(")\\");
  EXPECT_EQ(line.Text(), "\\moved (listed as old\\tname)\\");
}

TEST(TextFormat, DisplayWidthCountsCharacters) {
  EXPECT_EQ(DisplayWidth(""), 0u);
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  // Nine bytes, of two, three and four each, are three characters.
  EXPECT_EQ(DisplayWidth("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
}

// Only a count of 1 takes the singular; 0 takes the plural.
TEST(TextFormat, CountsAndHexBytes) {
  EXPECT_EQ(CountOf(0, "file", "files"), "0 files");
  EXPECT_EQ(CountOf(1, "file", "files"), "1 file");
  EXPECT_EQ(CountOf(2, "entry", "entries"), "2 entries");
  // The literal is split because \xFF followed directly by a would be read as one longer hex
  // escape. The length is given because the first byte is NUL, which would otherwise end the
  // string at once.
  EXPECT_EQ(HexBytes(std::string("\x00\x7F\x80\xFF"
                                 "a",
                                 5)),
            "007f80ff61");
  EXPECT_EQ(HexBytes(""), "");
}

}  // namespace
}  // namespace quillon::tool
