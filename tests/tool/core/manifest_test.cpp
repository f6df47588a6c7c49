// The build manifest: tab-separated lines of path, package and tag.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tool/core/manifest.h"

namespace quillon::tool {
namespace {

// ErrorLine chooses which half of a case counts. Line numbers start at 1, so 0 is free to mean
// that the text parses and Entries is compared; any other value means a refusal, and Entries stays
// empty.
struct ManifestCase {
  const char* Name;
  std::string Text;
  std::vector<ManifestEntry> Entries;  // when it parses
  std::size_t ErrorLine;               // when it does not: the line blamed
};

std::vector<ManifestCase> Cases() {
  return {
      {"path only", "bin/a.exe\n", {{1, "bin/a.exe", std::nullopt, std::nullopt}}, 0},
      {"all fields, spaces and UTF-8 kept",
       "dir with space/\xC3\xBC.dll\tMy Package\t42\n",
       {{1, "dir with space/\xC3\xBC.dll", "My Package", 42}},
       0},
      {"empty package keeps the default", "a\t\t7", {{1, "a", std::nullopt, 7}}, 0},
      {"comments, blank lines, CR LF and a byte order mark",
       "\xEF\xBB\xBF# inputs\r\n\r\na\tp\r\n  \tq\n",
       {{3, "a", "p", std::nullopt}, {4, "  ", "q", std::nullopt}},
       0},
      {"tag 255 and leading zeros", "a\tp\t255\nb\tp\t007\n", {{1, "a", "p", 255}, {2, "b", "p", 7}}, 0},
      {"tag too large", "a\tp\t1\nb\tp\t256\n", {}, 2},
      {"tag not a number", "a\tp\t-1\n", {}, 1},
      {"tag with a space", "a\tp\t 1\n", {}, 1},
      {"too many fields", "# x\na\tp\t1\textra\n", {}, 2},
      {"empty path", "\tp\t1\n", {}, 1},
      {"NUL byte", std::string("a\0b\n", 4), {}, 1},
      {"a disk image, and an image prefix alone", "image:disks/a.E01\tp\t3\nimage:\n", {}, 2},
      {"a disk image, with its package and tag",
       "image:disks/a b.E01\tp\t3\nimage/x\n",
       {{1, "disks/a b.E01", "p", 3, true}, {2, "image/x", std::nullopt, std::nullopt, false}},
       0},
  };
}

TEST(Manifest, ParsesEachCase) {
  for (const ManifestCase& test : Cases()) {
    const ManifestResult result = ParseManifest(test.Text);
    if (test.ErrorLine != 0) {
      // get_if gives null when the result holds entries instead, so the ASSERT ends the test
      // before the pointer is used.
      const auto* error = std::get_if<ManifestError>(&result);
      ASSERT_NE(error, nullptr) << test.Name;
      EXPECT_EQ(error->Line, test.ErrorLine) << test.Name;
      EXPECT_FALSE(error->Message.empty()) << test.Name;
      continue;
    }
    const auto* entries = std::get_if<std::vector<ManifestEntry>>(&result);
    // The std::get in the message runs only when the assertion fails, which is when the result
    // holds an error.
    ASSERT_NE(entries, nullptr) << test.Name << ": " << std::get<ManifestError>(result).Message;
    // Equal sizes must be certain before the loop, which indexes both vectors with one counter.
    ASSERT_EQ(entries->size(), test.Entries.size()) << test.Name;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      EXPECT_EQ((*entries)[i].Line, test.Entries[i].Line) << test.Name;
      EXPECT_EQ((*entries)[i].Path, test.Entries[i].Path) << test.Name;
      EXPECT_EQ((*entries)[i].Package, test.Entries[i].Package) << test.Name;
      EXPECT_EQ((*entries)[i].Tag, test.Entries[i].Tag) << test.Name;
      EXPECT_EQ((*entries)[i].Image, test.Entries[i].Image) << test.Name;
    }
  }
}

// Text without any lines is a success with no entries, not an error.
TEST(Manifest, EmptyTextHasNoEntries) {
  const ManifestResult result = ParseManifest("");
  ASSERT_TRUE(std::holds_alternative<std::vector<ManifestEntry>>(result));
  EXPECT_TRUE(std::get<std::vector<ManifestEntry>>(result).empty());
}

}  // namespace
}  // namespace quillon::tool
