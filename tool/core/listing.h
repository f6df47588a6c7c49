// A listing: one file a line, as `quillon hash --listing` writes it and
// `build --from-listing` and `audit` read it, as tab-separated fields
//
//   HASH TAB SIZE TAB PATH [TAB PACKAGE [TAB TAG]]
//
// HASH is the content hash in 16 lower-case hex digits, or "-" for a file
// that has none; SIZE the file's full size in decimal; PATH the name as the
// text output writes it: a line whose path or package needed escaping
// starts with a backslash, and its fields are escaped (see MarkedLine).
// PACKAGE and TAG are optional, as in a manifest. Blank lines and lines starting with '#' are
// skipped; a CR before the line end is accepted.
#ifndef QUILLON_TOOL_CORE_LISTING_H_
#define QUILLON_TOOL_CORE_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::tool {

// Longer lines are refused: no path, escaped or not, comes near it.
constexpr std::size_t MaxListingLineBytes = std::size_t{1} << 16;

struct ListingEntry {
  std::optional<std::uint64_t> Hash;  // none: the file has no content hash
  std::uint64_t Size = 0;
  std::string Path;  // the name's own bytes, unescaped
  std::optional<std::string> Package;
  std::optional<std::uint8_t> Tag;
};

// A line that holds no entry (blank, or a comment).
struct ListingSkip {};

struct ListingError {
  std::string Message;
};

using ListingLineResult = std::variant<ListingEntry, ListingSkip, ListingError>;

// One line, without its line end.
ListingLineResult ParseListingLine(std::string_view line);

// The line of an entry, without its line end.
std::string ListingLine(const ListingEntry& entry);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_LISTING_H_
