/*
 * Reads one line of a checksum file into a ChecksumLine and writes its value back as hex.
 * ParseChecksumLine takes off the CR and the escape mark, then tells the tagged form from the GNU
 * form by the first character. Both forms end in ReadValue and ReadName, which are given the kind
 * found, because it decides how the value is checked and how an escaped name is undone. A failure
 * at any step gives nullopt, and the half-filled line is dropped. No state is kept between lines.
 */
#include "tool/core/checksum_line.h"

#include <charconv>

#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

constexpr std::size_t HashDigits = 16;

// A name as the *sum tools escape it: \\, \n and \r; nullopt for any
// other escape.
std::optional<std::string> UnescapeSumName(std::string_view text) {
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    // Steps onto the escaped character, so the second of two backslashes cannot start an escape of
    // its own. A lone backslash at the end is refused.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': name += '\\'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: return std::nullopt;
    }
  }
  return name;
}

// The value `hex` as `kind`'s, into `line`; false when it is not one.
bool ReadValue(ChecksumKind kind, std::string_view hex, ChecksumLine& line) {
  line.Kind = kind;
  switch (kind) {
    case ChecksumKind::ContentHash:
      // from_chars would also take upper case and fewer digits, so both are ruled out first.
      // Sixteen hex digits always fit in 64 bits, which is why its result needs no check.
      if (hex.size() != HashDigits || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
      std::from_chars(hex.data(), hex.data() + hex.size(), line.Hash, 16);
      return true;
    case ChecksumKind::Md5: return ParseHexDigest(hex, line.Digests.Md5.emplace());
    case ChecksumKind::Sha1: return ParseHexDigest(hex, line.Digests.Sha1.emplace());
    case ChecksumKind::Sha256: return ParseHexDigest(hex, line.Digests.Sha256.emplace());
  }
  return false;
}

// The kind a GNU line's value of `digits` hex digits is of.
std::optional<ChecksumKind> KindOfLength(std::size_t digits) {
  switch (digits) {
    case 16: return ChecksumKind::ContentHash;
    case 32: return ChecksumKind::Md5;
    case 40: return ChecksumKind::Sha1;
    case 64: return ChecksumKind::Sha256;
    default: return std::nullopt;
  }
}

// The name as the line writes it, unescaped where the line is marked.
bool ReadName(ChecksumKind kind, std::string_view written, bool escaped, ChecksumLine& line) {
  if (escaped) {
    auto unescaped = kind == ChecksumKind::ContentHash ? UnescapeName(written) : UnescapeSumName(written);
    if (!unescaped) return false;
    line.Path = std::move(*unescaped);
  } else {
    line.Path = std::string(written);
  }
  // Checked on the unescaped name, the bytes that callers get.
  return !line.Path.empty() && line.Path.find('\0') == std::string::npos;
}

// "SHA256 (NAME) = HEX".
std::optional<ChecksumLine> ParseTagged(std::string_view line, bool escaped) {
  constexpr struct {
    std::string_view Tag;
    ChecksumKind Kind;
  } Tags[] = {{"SHA256", ChecksumKind::Sha256}, {"SHA1", ChecksumKind::Sha1}, {"MD5", ChecksumKind::Md5}};
  for (const auto& tag : Tags) {
    // The first substr cannot throw, since starts_with has shown the line to be at least as long
    // as the tag; the second gives less than two characters on a short line, which then does not
    // match.
    if (!line.starts_with(tag.Tag) || line.substr(tag.Tag.size()).substr(0, 2) != " (") continue;
    const std::string_view rest = line.substr(tag.Tag.size() + 2);
    // The last ") = " ends the name, as the hex after it cannot hold one: "MD5 (a) = b) = HEX"
    // names "a) = b".
    const std::size_t close = rest.rfind(") = ");
    if (close == std::string_view::npos) return std::nullopt;
    ChecksumLine entry;
    if (!ReadValue(tag.Kind, rest.substr(close + 4), entry) ||
        !ReadName(tag.Kind, rest.substr(0, close), escaped, entry))
      return std::nullopt;
    return entry;
  }
  return std::nullopt;
}

}  // namespace

std::string_view ChecksumKindName(ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::ContentHash: return "crc64";
    case ChecksumKind::Md5: return "md5";
    case ChecksumKind::Sha1: return "sha1";
    case ChecksumKind::Sha256: return "sha256";
  }
  return "crc64";
}

std::optional<ChecksumLine> ParseChecksumLine(std::string_view line, ListedNames names) {
  const bool asTheyAre = names == ListedNames::AsTheyAre;
  // With AsTheyAre a CR at the end or a backslash at the start belongs to the name or makes the
  // line invalid, so neither is taken off.
  if (!asTheyAre && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool escaped = !asTheyAre && !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  // Neither letter is a hex digit, so no GNU line is lost by this choice.
  if (!line.empty() && (line.front() == 'S' || line.front() == 'M')) return ParseTagged(line, escaped);
  const std::size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
  // Room for two separators and one character of name: 32 digits need a line of at least 35. This
  // also keeps the two index reads below inside the line.
  if (digits == std::string_view::npos || line.size() < digits + 3) return std::nullopt;
  const auto kind = KindOfLength(digits);
  if (!kind) return std::nullopt;
  if (line[digits] != ' ' || (line[digits + 1] != ' ' && line[digits + 1] != '*')) return std::nullopt;
  ChecksumLine entry;
  // Only two separators are skipped, so further spaces belong to the name. Sixteen digits with
  // upper case among them get this far and are refused by ReadValue.
  if (!ReadValue(*kind, line.substr(0, digits), entry) || !ReadName(*kind, line.substr(digits + 2), escaped, entry))
    return std::nullopt;
  return entry;
}

// The digest that Kind names must be set, as it is dereferenced unchecked. ReadValue sets it for
// every line that parses.
std::string ChecksumHex(const ChecksumLine& line) {
  switch (line.Kind) {
    case ChecksumKind::ContentHash: return Hex64(line.Hash);
    case ChecksumKind::Md5: return DigestHex(*line.Digests.Md5);
    case ChecksumKind::Sha1: return DigestHex(*line.Digests.Sha1);
    case ChecksumKind::Sha256: return DigestHex(*line.Digests.Sha256);
  }
  return "";
}

}  // namespace quillon::tool
