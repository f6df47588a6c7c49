/*
 * Reads and writes the tab-separated lines of a file listing. Parse splits a line into views and
 * walks its fields beside the parser's column order. Each accepted header replaces that order, so
 * the lines of one listing go through one parser, in sequence. Both forms of ListingLine write
 * through MarkedLine, which settles for a whole line whether its fields are escaped, and Parse
 * undoes this when it meets a leading backslash. The header and its reader share one table of
 * column names.
 */
#include "tool/core/listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "tool/core/manifest.h"
#include "tool/core/text_format.h"

namespace quillon::tool {

namespace {

constexpr std::size_t HashDigits = 16;
// The most fields a line is split into: a column this reader does not
// know still takes its place.
constexpr std::size_t MostFields = 32;
// The closing space is part of the match, and the version follows it directly. A line without that
// space is skipped like other '#' lines.
constexpr std::string_view HeaderStart = "#quillon listing ";

// The fields of a line, up to one past the most a line may have (so that a
// line with too many is told), without taking memory for them.
struct Fields {
  // Views into the line given to SplitTabs, so they last only as long as its bytes. Slots from
  // Count on are empty views.
  std::array<std::string_view, MostFields + 1> At;
  std::size_t Count = 0;
  std::size_t size() const { return Count; }
  std::string_view operator[](std::size_t i) const { return At[i]; }
};

// Gives at least one field: an empty line yields one empty field, and "a", two tabs, "b" yields
// three, the middle one empty.
Fields SplitTabs(std::string_view line) {
  Fields fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.At[fields.Count++] = line.substr(0, tab);
    // The count test also keeps the next write inside the array. A line of 40 fields comes back
    // with Count 33 and its rest dropped; that is enough to refuse it, since a header may name 31
    // columns at most.
    if (tab == std::string_view::npos || fields.Count == fields.At.size()) return fields;
    line.remove_prefix(tab + 1);
  }
}

// The whole text must be the number: std::from_chars skips no blanks and stops at the first
// character it cannot use, so "12x" leaves `stop` short of `end` and gives nothing. A value too
// large for Number is reported through `failure`.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base) {
  Number value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || failure != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// Exactly 16 digits always fit 64 bits, so a field that passes here cannot overflow in
// ParseNumber.
bool IsLowerHex(std::string_view text) {
  return text.size() == HashDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct ColumnName {
  ListingColumn Column;
  std::string_view Name;
};
// Read in both directions: Parse looks a header's name up here, and NameOf finds the name for
// headers and messages. Unknown has no row, which is why NameOf needs its "?" fallback.
constexpr ColumnName ColumnNames[] = {
    {ListingColumn::Hash, "hash"},       {ListingColumn::Size, "size"}, {ListingColumn::Path, "path"},
    {ListingColumn::Package, "package"}, {ListingColumn::Tag, "tag"},   {ListingColumn::Sha256, "sha256"},
    {ListingColumn::Sha1, "sha1"},       {ListingColumn::Md5, "md5"},
};

std::string_view NameOf(ListingColumn column) {
  for (const ColumnName& known : ColumnNames) {
    if (known.Column == column) return known.Name;
  }
  return "?";
}

// Only a run of these at the end of the order may be left off a line; see how Parse sets Required.
bool Optional(ListingColumn column) { return column == ListingColumn::Package || column == ListingColumn::Tag; }

// "hash, size and path".
std::string NamesOf(const std::vector<ListingColumn>& columns, std::size_t count, const char* last) {
  std::string names;
  for (std::size_t i = 0; i < count; ++i) {
    // `last` stands before the final name only. Three columns with " and " give "hash, size and
    // path"; passing ", " gives a flat list. `count` may be less than the number of columns but
    // not more.
    if (i > 0) names += i + 1 == count ? last : ", ";
    names += NameOf(columns[i]);
  }
  return names;
}

// Words up to nine, digits from ten on: five columns read as "five", 12 as "12".
std::string CountWord(std::size_t count) {
  constexpr const char* Words[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  return count < std::size(Words) ? Words[count] : std::to_string(count);
}

// A digest field: hex of the digest's length, or "-" for none.
template <std::size_t N>
std::optional<std::string> ReadDigest(std::string_view field, std::string_view name,
                                      std::optional<std::array<std::uint8_t, N>>& digest) {
  // The result is the complaint, so nullopt means the field was accepted. For a field that is "-"
  // or empty, `digest` keeps its value, which is absent in a fresh entry.
  if (field == "-" || field.empty()) return std::nullopt;
  std::array<std::uint8_t, N> bytes{};
  if (!ParseHexDigest(field, bytes)) {
    // Two hex digits a byte: an N of 32 asks for 64 digits.
    return std::string(name) + " \"" + EscapeForText(field) + "\" is not " + std::to_string(2 * N) + " hex digits or -";
  }
  digest = bytes;
  return std::nullopt;
}

// Each byte's value as a hex digit, or -1: a digest's digits are read by
// table, without a branch that random digits mispredict.
constexpr std::array<std::int8_t, 256> HexValues = [] {
  std::array<std::int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    // The element type is signed so that -1 survives as the mark of a character that is no digit.
    // '7' maps to 7, and both 'b' and 'B' map to 11.
    values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                          : -1);
  }
  return values;
}();

// Plain char may be signed. Without the cast a byte from 0x80 up could become a negative number
// and index far outside the table.
int HexValue(char c) { return HexValues[static_cast<unsigned char>(c)]; }

}  // namespace

// Reads every digit before judging any, into a local array, and copies that to `bytes` only on
// success. This is how a failure leaves the caller's array as it was.
template <std::size_t N>
bool ParseHexDigest(std::string_view hex, std::array<std::uint8_t, N>& bytes) {
  if (hex.size() != 2 * N) return false;
  std::array<std::uint8_t, N> read{};
  int invalid = 0;  // the sign bit of any digit that is not one
  for (std::size_t i = 0; i < N; ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    // Valid digits are 0 to 15 and never set the sign bit; -1 sets it, and OR keeps it set to the
    // end of the loop. One test afterwards covers all the digits.
    invalid |= high | low;
    // "a3" becomes 10 << 4 | 3 = 163. After a bad digit the byte is meaningless, but `read` is
    // then thrown away.
    read[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if (invalid < 0) return false;
  bytes = read;
  return true;
}

template <std::size_t N>
std::string DigestHex(const std::array<std::uint8_t, N>& bytes) {
  return HexBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// The template bodies live in this file, so other files can link only against the lengths
// instantiated here: 16 bytes for MD5, 20 for SHA-1, 32 for SHA-256. Another length needs its own
// pair of lines.
template bool ParseHexDigest(std::string_view, std::array<std::uint8_t, 16>&);
template bool ParseHexDigest(std::string_view, std::array<std::uint8_t, 20>&);
template bool ParseHexDigest(std::string_view, std::array<std::uint8_t, 32>&);
template std::string DigestHex(const std::array<std::uint8_t, 16>&);
template std::string DigestHex(const std::array<std::uint8_t, 20>&);
template std::string DigestHex(const std::array<std::uint8_t, 32>&);

// Must agree with the order in which the one-argument ListingLine writes its fields, and with the
// parser's initial Required of 3, which leaves out package and tag.
std::vector<ListingColumn> UnheadedListingColumns() {
  return {ListingColumn::Hash, ListingColumn::Size, ListingColumn::Path, ListingColumn::Package, ListingColumn::Tag};
}

std::string ListingHeader(const std::vector<ListingColumn>& columns) {
  std::string header(HeaderStart);
  // Parse checks that the version is a number but does not compare its value.
  header += '2';
  for (const ListingColumn column : columns) (header += '\t') += NameOf(column);
  return header;
}

bool ListingParser::IsHeader(std::string_view line) { return line.starts_with(HeaderStart); }

// Entry lines never change the parser's state, so handing it only the headers leaves it as reading
// every line would.
void ListingParser::FollowHeaders(std::string_view text) {
  // A header starts a line: at the start of `text` or after an LF. Its
  // first character is rare in other lines, so it is looked for first.
  for (std::size_t at = text.find(HeaderStart); at != std::string_view::npos; at = text.find(HeaderStart, at + 1)) {
    // The same words inside a line, in a path for instance, are no header; the search goes on one
    // character later.
    if (at > 0 && text[at - 1] != '\n') continue;
    const std::size_t end = text.find('\n', at);
    // A header that Parse refuses leaves the columns as they were.
    Parse(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }
}

// A header may change the parser; any other line is only read against the current order. The first
// fault found ends the line with a message, and no partly filled entry is returned.
ListingLineResult ListingParser::Parse(std::string_view line) {
  // Drops one CR only, before any other test, so that it ends up neither in the last field nor in
  // a header's last column name.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (IsHeader(line)) {
    const Fields fields = SplitTabs(line.substr(HeaderStart.size()));
    if (!ParseNumber<unsigned>(fields[0], 10)) return ListingError{"the header's version is not a number"};
    // The version takes one of the 32 places, which leaves 31 for columns.
    if (fields.size() > MostFields) return ListingError{"the header names more than 31 columns"};
    // Built apart from Order, so a header refused halfway leaves the previous columns in force.
    std::vector<ListingColumn> order;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const std::string_view name = fields[i];
      // A well-formed name that is not in the table is accepted as Unknown. An empty name, as a
      // trailing tab makes, or one with capitals is refused.
      if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string_view::npos)
        return ListingError{"the header's column \"" + EscapeForText(name) + "\" is no column name"};
      ListingColumn column = ListingColumn::Unknown;
      for (const ColumnName& known : ColumnNames) {
        if (known.Name == name) column = known.Column;
      }
      // Unknown may occur many times, since its fields are ignored. A known column given twice
      // would let the later field overwrite the earlier.
      if (column != ListingColumn::Unknown && std::find(order.begin(), order.end(), column) != order.end())
        return ListingError{"the header names the column " + std::string(name) + " twice"};
      order.push_back(column);
    }
    for (const ListingColumn needed : {ListingColumn::Size, ListingColumn::Path}) {
      if (std::find(order.begin(), order.end(), needed) == order.end())
        return ListingError{"the header has no " + std::string(NameOf(needed)) + " column"};
    }
    Order = std::move(order);
    // Counts back over trailing optional columns: size, path, package, tag gives 2, while package,
    // size, path gives 3, because a package in front cannot be left off without shifting the rest.
    // Size and path are never optional, so the loop stops at the later of them.
    Required = Order.size();
    while (Required > 0 && Optional(Order[Required - 1])) --Required;
    HeaderSeen = true;
    return ListingSkip{};
  }
  if (line.empty() || line.front() == '#') return ListingSkip{};
  // The mark belongs to the line, not to its first field, so it is removed before the split.
  const bool escaped = line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  if (line.find('\0') != std::string_view::npos) return ListingError{"the line holds a NUL byte"};

  const Fields fields = SplitTabs(line);
  if (fields.size() < Required)
    return ListingError{"expected " + NamesOf(Order, Required, " and ") + " separated by tabs"};
  // Past this test each field has a column, which keeps Order[i] in range below. It also catches
  // the cut-off count of 33 from SplitTabs.
  if (fields.size() > Order.size()) {
    return ListingError{"more than " + CountWord(Order.size()) + " fields (" + NamesOf(Order, Order.size(), ", ") +
                        ")"};
  }

  // On a plain line a field is written as it is, so a control character
  // in a package name (a CR before the line end, say) would not read back;
  // a marked line escapes every field.
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
  ListingEntry entry;
  bool sized = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    std::optional<std::string> failure;
    switch (Order[i]) {
      case ListingColumn::Hash:
        if (field != "-") {
          // Checked before the conversion because std::from_chars in base 16 would also take
          // capitals and shorter numbers.
          if (!IsLowerHex(field))
            return ListingError{"hash \"" + EscapeForText(field) + "\" is not 16 lower-case hex digits or -"};
          entry.Hash = ParseNumber<std::uint64_t>(field, 16);
        }
        break;
      case ListingColumn::Size: {
        // An empty field passes the digit test and fails in ParseNumber, as does
        // 18446744073709551616, one more than 64 bits hold.
        const auto size = field.find_first_not_of("0123456789") == std::string_view::npos
                              ? ParseNumber<std::uint64_t>(field, 10)
                              : std::nullopt;
        if (!size) return ListingError{"size \"" + EscapeForText(field) + "\" is not a decimal number of bytes"};
        entry.Size = *size;
        sized = true;
        break;
      }
      case ListingColumn::Path:
        if (escaped) {
          auto path = UnescapeName(field);
          if (!path) return ListingError{"the escaped path \"" + EscapeForText(field) + "\" has a bad escape"};
          entry.Path = std::move(*path);
        } else {
          entry.Path = std::string(field);
        }
        if (entry.Path.empty()) return ListingError{"the path is empty"};
        break;
      case ListingColumn::Package:
        // An empty field means no package, which lets a tag follow it: path, two tabs, 7.
        if (field.empty()) break;
        if (escaped) {
          auto package = UnescapeName(field);
          if (!package)
            return ListingError{"the escaped package name \"" + EscapeForText(field) + "\" has a bad escape"};
          entry.Package = std::move(*package);
        } else if (std::any_of(field.begin(), field.end(), control)) {
          return ListingError{"package name \"" + EscapeForText(field) + "\" holds a control character"};
        } else {
          entry.Package = std::string(field);
        }
        break;
      case ListingColumn::Tag:
        if (field.empty()) break;
        entry.Tag = ParseTag(field);
        if (!entry.Tag) return ListingError{"tag \"" + EscapeForText(field) + "\" is not a number from 0 to 255"};
        break;
      case ListingColumn::Sha256: failure = ReadDigest(field, "sha256", entry.Digests.Sha256); break;
      case ListingColumn::Sha1: failure = ReadDigest(field, "sha1", entry.Digests.Sha1); break;
      case ListingColumn::Md5: failure = ReadDigest(field, "md5", entry.Digests.Md5); break;
      case ListingColumn::Unknown: break;
    }
    if (failure) return ListingError{std::move(*failure)};
  }
  if (!sized || entry.Path.empty()) return ListingError{"expected " + NamesOf(Order, Required, " and ")};
  return entry;
}

// Uses a fresh parser, so every line is read in the default columns. Headers are caught first
// because Parse would report a malformed one as an error instead of skipping it.
ListingLineResult ParseListingLine(std::string_view line) {
  if (ListingParser::IsHeader(line)) return ListingSkip{};
  ListingParser parser;
  return parser.Parse(line);
}

std::string ListingLine(const ListingEntry& entry) {
  MarkedLine line;
  line.Field(entry.Hash ? Hex64(*entry.Hash) : "-").Between("\t").Field(std::to_string(entry.Size));
  line.Between("\t").Field(entry.Path);
  // With a tag but no package, an empty field is still written; otherwise the tag would be read as
  // the package.
  if (entry.Package || entry.Tag) line.Between("\t").Field(entry.Package.value_or(""));
  if (entry.Tag) line.Between("\t").Field(std::to_string(*entry.Tag));
  return line.Text();
}

// Writes one field for every column, so no line is shorter than its header. A missing hash or
// digest becomes "-", a missing package or tag an empty field.
std::string ListingLine(const ListingEntry& entry, const std::vector<ListingColumn>& columns) {
  MarkedLine line;
  const auto digest = [](const auto& value) { return value ? DigestHex(*value) : std::string("-"); };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Tabs go in through Between and are never escaped, while a tab inside a name is, so the two
    // cannot be confused.
    if (i > 0) line.Between("\t");
    switch (columns[i]) {
      case ListingColumn::Hash: line.Field(entry.Hash ? Hex64(*entry.Hash) : "-"); break;
      case ListingColumn::Size: line.Field(std::to_string(entry.Size)); break;
      case ListingColumn::Path: line.Field(entry.Path); break;
      case ListingColumn::Package: line.Field(entry.Package.value_or("")); break;
      case ListingColumn::Tag: line.Field(entry.Tag ? std::to_string(*entry.Tag) : ""); break;
      case ListingColumn::Sha256: line.Field(digest(entry.Digests.Sha256)); break;
      case ListingColumn::Sha1: line.Field(digest(entry.Digests.Sha1)); break;
      case ListingColumn::Md5: line.Field(digest(entry.Digests.Md5)); break;
      // Holds the column's place, so the fields after it stay under their own names.
      case ListingColumn::Unknown: line.Field("-"); break;
    }
  }
  return line.Text();
}

}  // namespace quillon::tool
