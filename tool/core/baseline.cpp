/*
 * Turns the lines of a baseline, handed over one at a time, into entries, skips or errors,
 * whatever form the baseline is written in. The first line that tells the form fixes Kind for the
 * rest of the parser's life, and that same line is then parsed like the ones after it. Each form
 * has its own reader, and the small converters bring their results to one BaselineEntry. Hashdeep
 * values mean nothing without the column line read before them, so such lines must come in file
 * order.
 */
#include "tool/core/baseline.h"

#include <charconv>

#include "tool/core/checksum_line.h"
#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

constexpr std::string_view HashdeepStart = "%%%% HASHDEEP-";
constexpr std::string_view HashdeepColumnsStart = "%%%% ";

BaselineEntry FromListing(ListingEntry&& entry) {
  return BaselineEntry{std::move(entry.Path), entry.Size, entry.Hash, entry.Digests};
}

BaselineEntry FromChecksum(ChecksumLine&& line) {
  BaselineEntry entry{std::move(line.Path), std::nullopt, std::nullopt, line.Digests};
  // ChecksumLine::Hash is 0 for a digest line, and copying that would make the entry claim a
  // content hash of 0.
  if (line.Kind == ChecksumKind::ContentHash) entry.Hash = line.Hash;
  return entry;
}

BaselineLineResult FromListingResult(ListingLineResult&& parsed) {
  if (auto* entry = std::get_if<ListingEntry>(&parsed)) return FromListing(std::move(*entry));
  if (auto* failure = std::get_if<ListingError>(&parsed)) return std::move(*failure);
  return ListingSkip{};
}

ListingError NotAChecksumLine() {
  return {"not a line of a checksum file (HEX, two spaces, NAME; or TAG (NAME) = HEX)"};
}

}  // namespace

const char* BaselineFormatName(BaselineFormat format) {
  switch (format) {
    case BaselineFormat::Undecided: return "an empty baseline";
    case BaselineFormat::Listing:
    case BaselineFormat::HeadedListing: return "a listing";
    case BaselineFormat::Hashdeep: return "a hashdeep file";
    case BaselineFormat::Checksums: return "a checksum file";
  }
  return "a listing";
}

BaselineLineResult BaselineParser::Parse(std::string_view line) {
  if (Kind == BaselineFormat::Undecided) {
    std::string_view text = line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.starts_with(HashdeepStart)) {
      Kind = BaselineFormat::Hashdeep;
    } else if (ListingParser::IsHeader(text)) {
      Kind = BaselineFormat::HeadedListing;
    } else if (text.empty() || text.front() == '#') {
      // Kind stays Undecided, so the next line is tried in turn. The header test has to come
      // first, since a listing's header starts with '#' too.
      return ListingSkip{};
    } else if (ParseChecksumLine(line)) {
      Kind = BaselineFormat::Checksums;
    } else {
      // Whatever is left counts as a listing written before headers: 16 hex digits and a tab fail
      // as a checksum line, which wants a space there. A line of no known form also lands here,
      // and the listing parser judges it.
      Kind = BaselineFormat::Listing;
    }
  }
  switch (Kind) {
    case BaselineFormat::Hashdeep: return ParseHashdeep(line);
    case BaselineFormat::Checksums: {
      std::string_view text = line;
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text.empty() || text.front() == '#') return ListingSkip{};
      auto parsed = ParseChecksumLine(line);
      if (!parsed) return NotAChecksumLine();
      return FromChecksum(std::move(*parsed));
    }
    // Both listing forms come here. Undecided cannot, because the block above either sets Kind or
    // returns.
    default: return FromListingResult(Listing.Parse(line));
  }
}

BaselineLineResult BaselineParser::ParseHashdeep(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.starts_with("##")) return ListingSkip{};
  // Tested before the column line, whose start "%%%% " is also the start of this one.
  if (line.starts_with(HashdeepStart)) {
    Columns.clear();  // files concatenated: a column line follows
    return ListingSkip{};
  }
  if (line.starts_with(HashdeepColumnsStart)) {
    // Collected apart from Columns, so a column line that is refused leaves the earlier columns as
    // they were.
    std::vector<HashdeepColumn> columns;
    std::string_view names = line.substr(HashdeepColumnsStart.size());
    for (;;) {
      const std::size_t comma = names.find(',');
      const std::string_view name = names.substr(0, comma);
      if (comma == std::string_view::npos) {
        if (name != "filename") return ListingError{"the hashdeep column line does not end with filename"};
        break;
      }
      // An unknown column is kept as Other to hold its place, or the values after it would be read
      // as the wrong columns. "size,md5,filename" gives Size and Md5; filename itself is not
      // stored.
      columns.push_back(name == "size"     ? HashdeepColumn::Size
                        : name == "md5"    ? HashdeepColumn::Md5
                        : name == "sha1"   ? HashdeepColumn::Sha1
                        : name == "sha256" ? HashdeepColumn::Sha256
                                           : HashdeepColumn::Other);
      names.remove_prefix(comma + 1);
    }
    Columns = std::move(columns);
    return ListingSkip{};
  }
  if (Columns.empty()) return ListingError{"a hashdeep line before the column line (%%%% size,...,filename)"};
  BaselineEntry entry;
  for (const HashdeepColumn column : Columns) {
    const std::size_t comma = line.find(',');
    // Columns leaves out the file name, so a comma must follow every value it stands for.
    if (comma == std::string_view::npos) return ListingError{"fewer values than the hashdeep column line names"};
    const std::string_view value = line.substr(0, comma);
    line.remove_prefix(comma + 1);
    bool read = true;
    switch (column) {
      case HashdeepColumn::Size: {
        std::uint64_t size = 0;
        const auto [stop, failure] = std::from_chars(value.data(), value.data() + value.size(), size);
        // from_chars stops at the first character that is no digit, so "12x" would pass as 12
        // without the check of stop. A number over 64 bits fails through the error code.
        read = !value.empty() && failure == std::errc{} && stop == value.data() + value.size();
        if (read) entry.Size = size;
        break;
      }
      // emplace() sets the digest before its text is checked; a bad value does no harm, as the
      // entry is then dropped whole.
      case HashdeepColumn::Md5: read = ParseHexDigest(value, entry.Digests.Md5.emplace()); break;
      case HashdeepColumn::Sha1: read = ParseHexDigest(value, entry.Digests.Sha1.emplace()); break;
      case HashdeepColumn::Sha256: read = ParseHexDigest(value, entry.Digests.Sha256.emplace()); break;
      case HashdeepColumn::Other: break;
    }
    if (!read) return ListingError{"the hashdeep value \"" + EscapeForText(value) + "\" is not of its column"};
  }
  if (line.empty()) return ListingError{"the file name is empty"};
  // What the columns left is the name, commas included: with size and md5 columns, "5,HEX,a,b.txt"
  // names "a,b.txt". Nothing is unescaped.
  entry.Path = std::string(line);
  return entry;
}

}  // namespace quillon::tool
