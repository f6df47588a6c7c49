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
constexpr std::size_t MostFields = 5;

// The fields of a line, up to one past the most a line may have (so that a
// line with too many is told), without taking memory for them.
struct Fields {
  std::array<std::string_view, MostFields + 1> At;
  std::size_t Count = 0;
  std::size_t size() const { return Count; }
  std::string_view operator[](std::size_t i) const { return At[i]; }
};

Fields SplitTabs(std::string_view line) {
  Fields fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.At[fields.Count++] = line.substr(0, tab);
    if (tab == std::string_view::npos || fields.Count == fields.At.size()) return fields;
    line.remove_prefix(tab + 1);
  }
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base) {
  Number value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || failure != std::errc{} || stop != end) return std::nullopt;
  return value;
}

bool IsLowerHex(std::string_view text) {
  return text.size() == HashDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

ListingLineResult ParseListingLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return ListingSkip{};
  const bool escaped = line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  if (line.find('\0') != std::string_view::npos) return ListingError{"the line holds a NUL byte"};

  const Fields fields = SplitTabs(line);
  if (fields.size() < 3) return ListingError{"expected hash, size and path separated by tabs"};
  if (fields.size() > MostFields) return ListingError{"more than five fields (hash, size, path, package, tag)"};

  ListingEntry entry;
  if (fields[0] != "-") {
    if (!IsLowerHex(fields[0]))
      return ListingError{"hash \"" + EscapeForText(fields[0]) + "\" is not 16 lower-case hex digits or -"};
    entry.Hash = ParseNumber<std::uint64_t>(fields[0], 16);
  }
  const auto size = fields[1].find_first_not_of("0123456789") == std::string_view::npos
                        ? ParseNumber<std::uint64_t>(fields[1], 10)
                        : std::nullopt;
  if (!size) return ListingError{"size \"" + EscapeForText(fields[1]) + "\" is not a decimal number of bytes"};
  entry.Size = *size;

  if (escaped) {
    auto path = UnescapeName(fields[2]);
    if (!path) return ListingError{"the escaped path \"" + EscapeForText(fields[2]) + "\" has a bad escape"};
    entry.Path = std::move(*path);
  } else {
    entry.Path = std::string(fields[2]);
  }
  if (entry.Path.empty()) return ListingError{"the path is empty"};

  if (fields.size() > 3 && !fields[3].empty()) {
    // On a plain line a package name is written as it is, so a control
    // character in it (a CR before the line end, say) would not read back;
    // a marked line escapes every field.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
    if (escaped) {
      auto package = UnescapeName(fields[3]);
      if (!package)
        return ListingError{"the escaped package name \"" + EscapeForText(fields[3]) + "\" has a bad escape"};
      entry.Package = std::move(*package);
    } else if (std::any_of(fields[3].begin(), fields[3].end(), control)) {
      return ListingError{"package name \"" + EscapeForText(fields[3]) + "\" holds a control character"};
    } else {
      entry.Package = std::string(fields[3]);
    }
  }
  if (fields.size() > 4 && !fields[4].empty()) {
    entry.Tag = ParseTag(fields[4]);
    if (!entry.Tag) return ListingError{"tag \"" + EscapeForText(fields[4]) + "\" is not a number from 0 to 255"};
  }
  return entry;
}

std::string ListingLine(const ListingEntry& entry) {
  MarkedLine line;
  line.Field(entry.Hash ? Hex64(*entry.Hash) : "-").Between("\t").Field(std::to_string(entry.Size));
  line.Between("\t").Field(entry.Path);
  if (entry.Package || entry.Tag) line.Between("\t").Field(entry.Package.value_or(""));
  if (entry.Tag) line.Between("\t").Field(std::to_string(*entry.Tag));
  return line.Text();
}

}  // namespace quillon::tool
