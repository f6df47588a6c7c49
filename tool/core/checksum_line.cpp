#include "tool/core/checksum_line.h"

#include <charconv>

#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

constexpr std::size_t HashDigits = 16;

}  // namespace

std::optional<ChecksumLine> ParseChecksumLine(std::string_view line, ListedNames names) {
  const bool asTheyAre = names == ListedNames::AsTheyAre;
  if (!asTheyAre && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool escaped = !asTheyAre && !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  if (line.size() < HashDigits + 3) return std::nullopt;
  const std::string_view digits = line.substr(0, HashDigits);
  if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  if (line[HashDigits] != ' ' || (line[HashDigits + 1] != ' ' && line[HashDigits + 1] != '*')) return std::nullopt;
  ChecksumLine entry;
  std::from_chars(digits.data(), digits.data() + digits.size(), entry.Hash, 16);
  const std::string_view path = line.substr(HashDigits + 2);
  if (escaped) {
    auto unescaped = UnescapeName(path);
    if (!unescaped) return std::nullopt;
    entry.Path = std::move(*unescaped);
  } else {
    entry.Path = std::string(path);
  }
  if (entry.Path.empty() || entry.Path.find('\0') != std::string::npos) return std::nullopt;
  return entry;
}

}  // namespace quillon::tool
