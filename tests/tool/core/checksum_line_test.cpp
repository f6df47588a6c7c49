// The lines check reads back from hash, and the name lists of --files-from.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tool/core/checksum_line.h"
#include "tool/core/name_list.h"

namespace quillon::tool {
namespace {

// Two spaces, or a space and an asterisk, part the hash from the name. Escapes are undone only
// when the line starts with a backslash: the same characters lit\nname stay as they are on a plain
// line and become a name with a newline on a marked one.
TEST(ChecksumLine, ReadsWhatHashWrites) {
  const struct {
    const char* What;
    std::string Line;
    std::uint64_t Hash;
    std::string Path;
  } cases[] = {
      {"plain", "6c065769a1b6a38f  setup.exe", 0x6c065769a1b6a38fu, "setup.exe"},
      {"spaces in the name", "0000000000000001  read me .txt", 1, "read me .txt"},
      {"binary mark", "0000000000000001 *bin/app.exe", 1, "bin/app.exe"},
      {"CR before the line end", "0000000000000001  a.txt\r", 1, "a.txt"},
      {"backslash kept", "0000000000000001  lit\\nname", 1, "lit\\nname"},
      {"escaped newline", "\\0000000000000001  lit\\nname", 1, "lit\nname"},
      {"escaped byte", "\\ffffffffffffffff  bad\\xffx", 0xffffffffffffffffu, "bad\xFFx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto line = ParseChecksumLine(c.Line);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->Hash, c.Hash);
    EXPECT_EQ(line->Path, c.Path);
  }
}

// With NUL as the line end a name needs no escaping, so nothing in it is changed. The CR that the
// line form drops is part of the name here.
TEST(ChecksumLine, LinesEndedByNulHoldTheNamesAsTheyAre) {
  const struct {
    const char* What;
    std::string Line;
    std::string Path;
  } cases[] = {
      {"a newline", "0000000000000001  lit\nname", "lit\nname"},
      {"a leading backslash, unescaped", "0000000000000001  \\x41", "\\x41"},
      {"a CR at the end", "0000000000000001  a.txt\r", "a.txt\r"},
      {"a byte that is no UTF-8", "0000000000000001  bad\xFFx", "bad\xFFx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto line = ParseChecksumLine(c.Line, ListedNames::AsTheyAre);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->Path, c.Path);
  }
  // A marked line is no line of such a listing.
  EXPECT_EQ(ParseChecksumLine("\\0000000000000001  a", ListedNames::AsTheyAre), std::nullopt);
}

// The content hash must be exactly 16 lower-case digits, followed by the right separator and a
// name that is not empty. An unknown escape such as \q refuses the whole line.
TEST(ChecksumLine, RefusesWhatHashNeverWrites) {
  for (const std::string line :
       {"", "6c065769a1b6a38f", "6c065769a1b6a38f  ", "6C065769A1B6A38F  a", "6c065769a1b6a38  a", "6c065769a1b6a38f a",
        "6c065769a1b6a38f\ta", "\\6c065769a1b6a38f  bad\\q", "-  a"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ParseChecksumLine(line), std::nullopt);
  }
  // The length is given because a string made from the literal alone would stop at the NUL and
  // leave a valid line for "a". It is 16 digits, two spaces and three bytes, 21.
  EXPECT_EQ(ParseChecksumLine(std::string("6c065769a1b6a38f  a\0b", 21)), std::nullopt);
}

// The number of digits tells the algorithm: 16 for the content hash, 32 for md5, 40 for sha1, 64
// for sha256. Digests may be in upper case and come back from ChecksumHex in lower case, unlike
// the content hash, which is refused in upper case. In the tagged form parentheses within the name
// do not end it, as in "x (1).txt".
TEST(ChecksumLine, TheLineTellsItsAlgorithm) {
  const std::string md5(32, 'a'), sha1(40, 'B'), sha256(64, 'c');
  const struct {
    const char* What;
    std::string Line;
    ChecksumKind Kind;
    std::string Hex;
    std::string Path;
  } cases[] = {
      {"md5sum", md5 + "  a", ChecksumKind::Md5, md5, "a"},
      {"sha1sum, upper case, binary mark", sha1 + " *bin/x", ChecksumKind::Sha1, std::string(40, 'b'), "bin/x"},
      {"sha256sum", sha256 + "  read me", ChecksumKind::Sha256, sha256, "read me"},
      {"sha256sum escapes", "\\" + sha256 + "  back\\\\slash\\nnew\\rcr", ChecksumKind::Sha256, sha256,
       "back\\slash\nnew\rcr"},
      {"a tab is not escaped by the *sum tools", sha256 + "  a\tb", ChecksumKind::Sha256, sha256, "a\tb"},
      {"--tag", "SHA256 (x (1).txt) = " + sha256, ChecksumKind::Sha256, sha256, "x (1).txt"},
      {"--tag md5", "MD5 (a) = " + md5, ChecksumKind::Md5, md5, "a"},
      {"--tag sha1, escaped", "\\SHA1 (a\\nb) = " + std::string(40, 'b'), ChecksumKind::Sha1, std::string(40, 'b'),
       "a\nb"},
      {"quillon's content hash", "6c065769a1b6a38f  a", ChecksumKind::ContentHash, "6c065769a1b6a38f", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto line = ParseChecksumLine(c.Line);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->Kind, c.Kind);
    EXPECT_EQ(ChecksumHex(*line), c.Hex);
    EXPECT_EQ(line->Path, c.Path);
  }
  // Lengths of 56 and 128 belong to no kind read here. A tag must also agree with its digest, so
  // SHA256 with 32 digits is refused. The last line still has 32 characters, which leaves the g as
  // the only reason to refuse it.
  for (const std::string& line : {std::string(56, 'a') + "  sha224", std::string(128, 'a') + "  sha512",
                                  "\\" + sha256 + "  bad\\tescape", "SHA512 (a) = " + std::string(128, 'a'),
                                  "SHA256 (a) = " + md5, "SHA256 (a) " + sha256, md5.substr(1) + "g  a"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ParseChecksumLine(line), std::nullopt);
  }
}

TEST(NameList, LinesOrNulSeparated) {
  // Line mode drops a CR before the newline and skips empty lines, but leaves a backslash alone:
  // \x is a name of two characters.
  EXPECT_EQ(SplitNameList("a\nb c\r\n\n\\x\n", false), (std::vector<std::string>{"a", "b c", "\\x"}));
  EXPECT_EQ(SplitNameList("last", false), std::vector<std::string>{"last"});
  // The count of 9 takes in the literal's own closing NUL, so the text ends in three NULs. The
  // empty names between them are dropped, while the newline and the CR stay in their names.
  EXPECT_EQ(SplitNameList(std::string("a\nb\0c\r\0\0", 9), true), (std::vector<std::string>{"a\nb", "c\r"}));
  EXPECT_TRUE(SplitNameList("", true).empty());
}

}  // namespace
}  // namespace quillon::tool
