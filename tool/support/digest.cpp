/*
 * Ties each digest algorithm to its name, tag and length through one constant table, and turns
 * digests into text. Lists are parsed against the same table, so an accepted name is the one
 * DigestName gives back. The line builders take values already written as text and add only the
 * file name, escaped where needed, leaving out the line end. Nothing is kept between calls.
 */
#include "tool/support/digest.h"

#include <algorithm>

namespace quillon::tool {

namespace {

struct DigestFacts {
  DigestAlgorithm Algorithm;
  std::string_view Name;
  std::string_view Tag;
  std::size_t Length;
};

// The one table of the algorithms' names and lengths.
constexpr DigestFacts Algorithms[] = {
    {DigestAlgorithm::Crc64, "crc64", "CRC64", 8},
    {DigestAlgorithm::Sha256, "sha256", "SHA256", 32},
    {DigestAlgorithm::Sha1, "sha1", "SHA1", 20},
    {DigestAlgorithm::Md5, "md5", "MD5", 16},
};

const DigestFacts& FactsOf(DigestAlgorithm algorithm) {
  // The result is dereferenced without a check against the end, so every enumerator must have a
  // row in the table.
  return *std::find_if(std::begin(Algorithms), std::end(Algorithms),
                       [&](const DigestFacts& facts) { return facts.Algorithm == algorithm; });
}

// The name as the *sum tools write it on a line that ends with a newline.
std::string SumToolsName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (const char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view DigestName(DigestAlgorithm algorithm) { return FactsOf(algorithm).Name; }
std::string_view DigestTag(DigestAlgorithm algorithm) { return FactsOf(algorithm).Tag; }
std::size_t DigestLength(DigestAlgorithm algorithm) { return FactsOf(algorithm).Length; }

bool ParseDigestList(std::string_view text, std::vector<DigestAlgorithm>& algorithms, std::string& error) {
  std::vector<DigestAlgorithm> parsed;
  for (std::size_t start = 0;;) {
    // Without a further comma the name runs to the end of the text: "md5,sha1" gives commas at 3
    // and 8, and 8, the size, ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view name = text.substr(start, comma - start);
    const auto* known = std::find_if(std::begin(Algorithms), std::end(Algorithms),
                                     [&](const DigestFacts& facts) { return facts.Name == name; });
    // Empty text, a doubled comma and a trailing one all arrive here as an empty name, which no
    // row matches.
    if (known == std::end(Algorithms)) {
      error = name.empty() ? "an empty name in the list of digests"
                           : "unknown digest '" + std::string(name) + "' (crc64, sha256, sha1 or md5)";
      return false;
    }
    if (std::find(parsed.begin(), parsed.end(), known->Algorithm) != parsed.end()) {
      error = "digest '" + std::string(name) + "' named twice";
      return false;
    }
    parsed.push_back(known->Algorithm);
    if (comma == text.size()) break;
    start = comma + 1;
  }
  // Assigned only once the whole list has passed, so a refusal leaves the caller's vector as it
  // was.
  algorithms = std::move(parsed);
  return true;
}

std::string DigestValue::Hex() const {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(Length * 2);
  for (std::size_t i = 0; i < Length; ++i) {
    // High half first: 0xA7 gives 'a', then '7'.
    out += Digits[Bytes[i] >> 4];
    out += Digits[Bytes[i] & 0x0F];
  }
  return out;
}

bool SumToolsEscape(std::string_view name) { return name.find_first_of("\\\n\r") != std::string_view::npos; }

std::string SumLine(const std::vector<std::string>& values, std::string_view name, bool nulEnded) {
  const bool escaped = !nulEnded && SumToolsEscape(name);
  // One backslash marks the whole line, ahead of the first value, however many values follow: the
  // name a\b gives \HEX  a\\b.
  std::string line = escaped ? "\\" : "";
  for (const std::string& value : values) {
    line += value;
    line += "  ";
  }
  line += escaped ? SumToolsName(name) : std::string(name);
  return line;
}

std::string TaggedSumLine(DigestAlgorithm algorithm, std::string_view value, std::string_view name, bool nulEnded) {
  const bool escaped = !nulEnded && SumToolsEscape(name);
  std::string line = escaped ? "\\" : "";
  // The marking backslash stands before the tag, not beside the name.
  line += DigestTag(algorithm);
  line += " (";
  line += escaped ? SumToolsName(name) : std::string(name);
  line += ") = ";
  line += value;
  return line;
}

}  // namespace quillon::tool
