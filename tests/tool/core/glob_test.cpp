// The patterns of the walk's --exclude.
#include <gtest/gtest.h>

#include <string>

#include "tool/core/glob.h"

namespace quillon::tool {
namespace {

TEST(Glob, MatchesAsShellPatterns) {
  const struct {
    const char* Pattern;
    std::string Text;
    bool Matches;
  } cases[] = {
      {"cache", "cache", true},
      {"cache", "caches", false},
      {"cache", "cach", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything/at/all", true},
      {"*.o", "main.o", true},
      {"*.o", "main.c", false},
      {"*.o", ".o", true},
      {"*.o", "main.o.d", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a**c", "abc", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?.txt", "a.txt", true},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[^a-c]", "b", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?x", "?x", true},
      {"[\\]]", "]", true},
      {"*/cache", "tree/cache", true},
      {"*/cache", "tree/a/b/cache", true},
      {"*/cache", "cache", false},
      {"tree/*/x", "tree/a/b/x", true},
      {"tree/a", "tree/a", true},
      {"tree/a", "tree/ab", false},
      {"*cache*", "my-cache-dir", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
      {"[\x80-\xFF]", "\xC3", true},
      {"*a*a*a*a*a*a*a*b", std::string(64, 'a'), false},
  };
  // The last case guards against backtracking: there are over 600 million ways to pick seven of 64
  // letters for its seven a's, so a matcher that tried them all would seem to hang before it
  // answered false.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Pattern) + " against " + c.Text);
    EXPECT_EQ(GlobMatches(c.Pattern, c.Text), c.Matches);
  }
}

}  // namespace
}  // namespace quillon::tool
