// Listing lines: what parses, what is refused, and that a written line
// reads back as the entry it came from.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tool/core/listing.h"

namespace quillon::tool {
namespace {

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
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Hash, c.Entry.Hash);
    EXPECT_EQ(entry->Size, c.Entry.Size);
    EXPECT_EQ(entry->Path, c.Entry.Path);
    EXPECT_EQ(entry->Package, c.Entry.Package);
    EXPECT_EQ(entry->Tag, c.Entry.Tag);
  }
}

TEST(Listing, SkipsBlankAndCommentLines) {
  for (const char* line : {"", "\r", "# hash\tsize\tpath"}) {
    EXPECT_TRUE(std::holds_alternative<ListingSkip>(ParseListingLine(line))) << line;
  }
}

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
    EXPECT_NE(error->Message.find(c.Reason), std::string::npos) << error->Message;
  }
}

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
  EXPECT_EQ(ListingLine({0x6c065769a1b6a38fULL, 1234, "a b", {}, {}, {}}), "6c065769a1b6a38f\t1234\ta b");
  EXPECT_EQ(ListingLine({std::nullopt, 5, "a\nb", {}, {}, {}}), "\\-\t5\ta\\nb");
}

}  // namespace
}  // namespace quillon::tool
