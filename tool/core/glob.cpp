#include "tool/core/glob.h"

#include <cstddef>

namespace quillon::tool {

namespace {

// Matches the set that starts at pattern[at] ('[') against `byte`; the
// pattern's place after the set, or npos when the set is not closed (then
// the '[' is a plain byte).
std::size_t MatchSet(std::string_view pattern, std::size_t at, unsigned char byte, bool& matched) {
  std::size_t i = at + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == '\\' && i + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++i]);
    unsigned char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      i += 2;
      high = static_cast<unsigned char>(pattern[i]);
      if (high == '\\' && i + 1 < pattern.size()) high = static_cast<unsigned char>(pattern[++i]);
    }
    if (low <= byte && byte <= high) found = true;
    ++i;
  }
  if (i >= pattern.size()) return std::string_view::npos;
  matched = found != negated;
  return i + 1;
}

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view text) {
  // Backtracking to the last star only: each star takes as few bytes as it
  // can, and one more each time what follows it fails, which is linear in
  // the text for each star rather than exponential.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starPattern = std::string_view::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        starPattern = ++p;
        starText = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        const std::size_t after = MatchSet(pattern, p, static_cast<unsigned char>(text[t]), matched);
        if (after != std::string_view::npos) {
          if (matched) {
            p = after;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else {
        const std::size_t literal = c == '\\' && p + 1 < pattern.size() ? p + 1 : p;
        if (pattern[literal] == text[t]) {
          p = literal + 1;
          ++t;
          continue;
        }
      }
    }
    if (starPattern == std::string_view::npos) return false;
    p = starPattern;
    t = ++starText;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quillon::tool
