// Listing lines: what parses, what is refused, and that a written line
// reads back as the entry it came from.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "tool/core/listing.h"

namespace quillon::tool {
namespace {

// The fields of an entry are hash, size, path, package, tag and digests. A dash for the hash gives
// no value, and so does an empty package, which lets a line give a tag without a package. The size
// of 5000000000 does not fit in 32 bits. A backslash in the name is undone only on a line that
// starts with one.
TEST(Listing, ParsesEntries) {
  struct Case {
    const char* What;
    std::string Line;
    ListingEntry Entry;
  };
  const Case cases[] = {
      {"hash, size, path",
       "6c065769a1b6a38f\t1234\tbin/setup.exe",
       {0x6c065769a1b6a38fULL, 1234, "bin/setup.exe", {}, {}, {}}},
      {"no hash, size past 32 bits", "-\t5000000000\tbig.iso", {std::nullopt, 5000000000ULL, "big.iso", {}, {}, {}}},
      {"package and tag", "0000000000000001\t0\tempty\tvendor tools\t7", {1, 0, "empty", "vendor tools", 7, {}}},
      {"empty package keeps the default", "0000000000000001\t0\te\t\t7", {1, 0, "e", std::nullopt, 7, {}}},
      {"CR LF", "0000000000000001\t3\ta b\r", {1, 3, "a b", {}, {}, {}}},
      {"raw backslash in a plain line", "0000000000000001\t3\tlit\\nname", {1, 3, "lit\\nname", {}, {}, {}}},
      {"escaped name", "\\0000000000000001\t3\tlit\\nname\\xff", {1, 3, "lit\nname\xff", {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const ListingLineResult result = ParseListingLine(c.Line);
    const auto* entry = std::get_if<ListingEntry>(&result);
    // This must be fatal, since the checks below read through the pointer. The same holds for each
    // get_if in these tests.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Hash, c.Entry.Hash);
    EXPECT_EQ(entry->Size, c.Entry.Size);
    EXPECT_EQ(entry->Path, c.Entry.Path);
    EXPECT_EQ(entry->Package, c.Entry.Package);
    EXPECT_EQ(entry->Tag, c.Entry.Tag);
  }
}

// A lone CR is what remains of a blank line with a CR LF end, so it counts as blank.
TEST(Listing, SkipsBlankAndCommentLines) {
  for (const char* line : {"", "\r", "# hash\tsize\tpath"}) {
    EXPECT_TRUE(std::holds_alternative<ListingSkip>(ParseListingLine(line))) << line;
  }
}

// Limits are tried one step beyond the last good value: 18446744073709551616 is 2 to the 64th, and
// tag 256 follows 255, which the test of written lines reads back. The line with a NUL is given
// its length, 22, because the string would otherwise end before that byte and be valid.
TEST(Listing, RefusesMalformedLines) {
  struct Case {
    const char* What;
    std::string Line;
    const char* Reason;  // a part of the message
  };
  const Case cases[] = {
      {"two fields", "0000000000000001\t3", "expected hash, size and path"},
      {"six fields", "0000000000000001\t3\ta\tp\t1\tx", "more than five fields"},
      {"short hash", "abc\t3\ta", "16 lower-case hex digits"},
      {"upper-case hash", "6C065769A1B6A38F\t3\ta", "16 lower-case hex digits"},
      {"negative size", "0000000000000001\t-3\ta", "size"},
      {"size past 64 bits", "0000000000000001\t18446744073709551616\ta", "size"},
      {"empty path", "0000000000000001\t3\t", "path is empty"},
      {"bad escape", "\\0000000000000001\t3\ta\\q", "bad escape"},
      {"tag 256", "0000000000000001\t3\ta\tp\t256", "tag"},
      {"NUL byte", std::string("0000000000000001\t3\ta\0b", 22), "NUL"},
      // Found by fuzz_listing_audit: CRs at the end of a package name, of
      // which the line end takes one when the line is read again.
      {"CR in a package name", "0000000000000001\t3\ta\tpkg\r\r", "control character"},
      {"escape in a package name", "0000000000000001\t3\ta\tp\x1bkg", "control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const ListingLineResult result = ParseListingLine(c.Line);
    const auto* error = std::get_if<ListingError>(&result);
    ASSERT_NE(error, nullptr);
    // Only a part of the message is looked for, enough to show that the line was refused for the
    // intended reason and not for another.
    EXPECT_NE(error->Message.find(c.Reason), std::string::npos) << error->Message;
  }
}

// The entries are chosen for what the writer must decide. A newline in the path forces a marked
// line. So does the 0x1b in a package, since a plain line with such a byte is refused. A backslash
// alone does not need the mark in a path, and a tag without a package needs an empty field before
// it.
TEST(Listing, WrittenLinesReadBack) {
  const ListingEntry entries[] = {
      {0xfedcba9876543210ULL, 17, "dir/plain name.txt", {}, {}, {}},
      {std::nullopt, 20000, "lit\\nname", {}, {}, {}},
      {1, 1, "tab\there\nand \xff", "pkg", 255, {}},
      // On a marked line every field is escaped, the package's too.
      {3, 3, "a\nb", "p\\k", {}, {}},
      {4, 4, "x", "p\x1bk", {}, {}},
      {2, 2, "x", std::nullopt, 3, {}},
  };
  for (const ListingEntry& entry : entries) {
    const std::string line = ListingLine(entry);
    SCOPED_TRACE(line);
    // A raw newline would split the entry in two when a file is read line by line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const ListingLineResult result = ParseListingLine(line);
    const auto* back = std::get_if<ListingEntry>(&result);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Hash, entry.Hash);
    EXPECT_EQ(back->Size, entry.Size);
    EXPECT_EQ(back->Path, entry.Path);
    EXPECT_EQ(back->Package, entry.Package);
    EXPECT_EQ(back->Tag, entry.Tag);
  }
  // The exact text is checked too, since a round trip would also pass if writer and reader changed
  // together. Package and tag leave no trailing tabs when unset, and the mark stands before the
  // first field, even when that is a dash.
  EXPECT_EQ(ListingLine({0x6c065769a1b6a38fULL, 1234, "a b", {}, {}, {}}), "6c065769a1b6a38f\t1234\ta b");
  EXPECT_EQ(ListingLine({std::nullopt, 5, "a\nb", {}, {}, {}}), "\\-\t5\ta\\nb");
}

// A ListingParser keeps the columns of the header it has read, so the header has to come first,
// and each part of this test starts with a new parser.
TEST(Listing, AHeaderNamesTheColumnsOfTheLinesAfterIt) {
  // The last byte is written as "Ab" to show that a digest is read in either case and printed in
  // lower case.
  const std::string sha = std::string(62, '0') + "Ab";
  ListingParser parser;
  EXPECT_TRUE(std::holds_alternative<ListingSkip>(parser.Parse("#quillon listing 2\thash\tsize\tsha256\tpath\r")));
  EXPECT_TRUE(parser.Headed());
  ListingLineResult result = parser.Parse("-\t5\t" + sha + "\tetc/passwd");
  const auto* entry = std::get_if<ListingEntry>(&result);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Path, "etc/passwd");
  EXPECT_EQ(entry->Size, 5u);
  ASSERT_TRUE(entry->Digests.Sha256.has_value());
  EXPECT_EQ(DigestHex(*entry->Digests.Sha256), std::string(62, '0') + "ab");
  // The old form under this header is refused with the columns named.
  result = parser.Parse("0123456789abcdef\t5\tx");
  ASSERT_TRUE(std::holds_alternative<ListingError>(result));
  EXPECT_EQ(std::get<ListingError>(result).Message, "expected hash, size, sha256 and path separated by tabs");

  // Columns in another order, one this reader does not know (read past),
  // trailing package and tag left off.
  ListingParser grown;
  // A version above 2 is accepted as long as the columns can be understood. There is no hash
  // column here, so the entry has no hash, and the four fields given end at md5.
  grown.Parse("#quillon listing 3\tpath\tsize\tblake3\tmd5\tpackage\ttag");
  result = grown.Parse("a\t7\tanything\t" + std::string(32, 'f'));
  entry = std::get_if<ListingEntry>(&result);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Path, "a");
  EXPECT_EQ(entry->Hash, std::nullopt);
  EXPECT_TRUE(entry->Digests.Md5.has_value());
  EXPECT_FALSE(entry->Digests.Sha256.has_value());

  const struct {
    std::string Header;
    const char* Message;
  } bad[] = {
      {"#quillon listing x\tsize\tpath", "version"},
      {"#quillon listing 2\tsize\thash", "no path column"},
      {"#quillon listing 2\tpath\tsize\tsize", "twice"},
      {"#quillon listing 2\tpath\tsize\tSHA256", "no column name"},
  };
  // Each header goes to a parser of its own, so that no columns from an earlier one can affect the
  // answer. Names of columns are matched by case: SHA256 is refused where sha256 is read.
  for (const auto& c : bad) {
    ListingParser refusing;
    const ListingLineResult refused = refusing.Parse(c.Header);
    ASSERT_TRUE(std::holds_alternative<ListingError>(refused)) << c.Header;
    EXPECT_NE(std::get<ListingError>(refused).Message.find(c.Message), std::string::npos)
        << std::get<ListingError>(refused).Message;
  }
  ListingParser digests;
  digests.Parse("#quillon listing 2\thash\tsize\tsha1\tpath");
  // A digest one digit short of sha1's 40 is an error, while a dash in the same column means that
  // the file has none.
  EXPECT_TRUE(std::holds_alternative<ListingError>(digests.Parse("-\t1\t" + std::string(39, 'a') + "\tx")));
  EXPECT_TRUE(std::holds_alternative<ListingEntry>(digests.Parse("-\t1\t-\tx")));
}

// Every hex digit in either case is read, at every place of a digest; any
// other byte, the ones beside the digits' ranges and bytes above 0x7F
// among them, refuses the digest wherever it stands.
TEST(Listing, DigestsAreReadDigitByDigit) {
  std::array<std::uint8_t, 16> md5{};
  // Sixteen bytes take 32 digits, and this text has all ten numerals and the six letters in both
  // cases.
  ASSERT_TRUE(ParseHexDigest("0123456789abcdefABCDEF0123456789", md5));
  EXPECT_EQ(DigestHex(md5), "0123456789abcdefabcdef0123456789");
  for (const char wrong : {'g', 'G', '/', ':', '@', '`', ' ', '\xff', '\x80'}) {
    // Place 0 is the first digit of a byte, 17 the second digit of byte 8, and 31 the very last.
    for (const std::size_t place : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
      std::string hex(32, 'a');
      hex[place] = wrong;
      std::array<std::uint8_t, 16> kept{};
      // The 7 shows whether anything was written. With the wrong digit at place 31, a parser that
      // stored bytes as it went would already have put 0xaa here.
      kept[0] = 7;
      EXPECT_FALSE(ParseHexDigest(hex, kept)) << static_cast<int>(wrong) << " at " << place;
      EXPECT_EQ(kept[0], 7) << "written only on success";
    }
  }
}

// The same list of columns makes both the header and the line, and the parser must be given that
// header before the line, or it would expect the old columns.
TEST(Listing, LinesInTheColumnsOfAHeaderReadBack) {
  const std::vector<ListingColumn> columns{ListingColumn::Hash, ListingColumn::Size, ListingColumn::Sha256,
                                           ListingColumn::Md5, ListingColumn::Path};
  EXPECT_EQ(ListingHeader(columns), "#quillon listing 2\thash\tsize\tsha256\tmd5\tpath");
  // The entry has no hash and no md5, so both columns must hold a dash to keep the path in its
  // place. The tab in the path would look like one more column, which is why the line is marked
  // and the tab escaped.
  ListingEntry entry{std::nullopt, 70000, "tab\there", {}, {}, {}};
  entry.Digests.Sha256.emplace();
  entry.Digests.Sha256->fill(0xab);
  const std::string line = ListingLine(entry, columns);
  // 32 bytes of 0xab are 64 digits.
  std::string abs;
  for (int i = 0; i < 32; ++i) abs += "ab";
  EXPECT_EQ(line, "\\-\t70000\t" + abs + "\t-\ttab\\there");
  ListingParser parser;
  parser.Parse(ListingHeader(columns));
  const ListingLineResult back = parser.Parse(line);
  const auto* read = std::get_if<ListingEntry>(&back);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Path, entry.Path);
  EXPECT_EQ(read->Size, entry.Size);
  // This compares all digests at once, so it also shows that the dash for md5 came back as no
  // value and not as zeros.
  EXPECT_EQ(read->Digests, entry.Digests);
  // Without a header the old columns hold, and a header line is skipped.
  EXPECT_TRUE(std::holds_alternative<ListingSkip>(ParseListingLine(ListingHeader(columns))));
}

}  // namespace
}  // namespace quillon::tool
