// A listing: one file a line, as `quillon hash --listing` writes it and
// `build --from-listing` and `audit` read it, as tab-separated fields. It
// starts with a header line that names the format and its columns:
//
//   #quillon listing 2 TAB hash TAB size TAB sha256 TAB path
//   HASH TAB SIZE TAB SHA256 TAB PATH
//
// HASH is the content hash in 16 lower-case hex digits, or "-" for a file
// that has none; SIZE the file's full size in decimal; SHA256, SHA1 and MD5
// the digests of the whole file in hex (either case read), "-" for none;
// PATH the name as the text output writes it: a line whose path or package
// needed escaping starts with a backslash, and its fields are escaped (see
// MarkedLine). PACKAGE and TAG are optional, as in a manifest. The header
// may name the columns in any order, size and path among them; a column
// whose name this reader does not know is read past, so that the format
// can grow; a line may leave off trailing package and tag fields. A header
// applies to the lines after it, up to the next (listings concatenated).
//
// A listing without a header (as written before headers) has the columns
// hash, size, path, package and tag, the last two optional. Blank lines
// and other lines starting with '#' are skipped; a CR before the line end
// is accepted.
#ifndef QUILLON_TOOL_CORE_LISTING_H_
#define QUILLON_TOOL_CORE_LISTING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon::tool {

// Longer lines are refused: no path, escaped or not, comes near it.
constexpr std::size_t MaxListingLineBytes = std::size_t{1} << 16;

// Digests of every byte of a file, as the field's files carry them; each
// absent, or its bytes.
struct FileDigests {
  std::optional<std::array<std::uint8_t, 32>> Sha256;
  std::optional<std::array<std::uint8_t, 20>> Sha1;
  std::optional<std::array<std::uint8_t, 16>> Md5;

  bool Empty() const { return !Sha256 && !Sha1 && !Md5; }
  bool operator==(const FileDigests&) const = default;
};

// Hex of either case, two digits a byte, into `bytes`; false, leaving
// `bytes` as it was, when `hex` is not exactly that long or not hex.
template <std::size_t N>
bool ParseHexDigest(std::string_view hex, std::array<std::uint8_t, N>& bytes);
// Lower-case hex of `bytes`, as the *sum tools print a digest.
template <std::size_t N>
std::string DigestHex(const std::array<std::uint8_t, N>& bytes);

struct ListingEntry {
  std::optional<std::uint64_t> Hash;  // none: the file has no content hash
  std::uint64_t Size = 0;
  std::string Path;  // the name's own bytes, unescaped
  std::optional<std::string> Package;
  std::optional<std::uint8_t> Tag;
  FileDigests Digests;
};

// The columns a listing may have; Unknown for a name this reader does not
// know, read past.
enum class ListingColumn : std::uint8_t { Hash, Size, Path, Package, Tag, Sha256, Sha1, Md5, Unknown };

// The columns of a listing without a header.
std::vector<ListingColumn> UnheadedListingColumns();

// The header of a listing with `columns`, without its line end.
std::string ListingHeader(const std::vector<ListingColumn>& columns);

// A line that holds no entry (blank, a comment, or a header).
struct ListingSkip {};

struct ListingError {
  std::string Message;
};

using ListingLineResult = std::variant<ListingEntry, ListingSkip, ListingError>;

// Reads a listing's lines in order, each without its line end: a header
// sets the columns of the lines after it.
class ListingParser {
 public:
  ListingLineResult Parse(std::string_view line);
  // Whether a header has been read: the listing names its columns.
  bool Headed() const { return HeaderSeen; }
  const std::vector<ListingColumn>& Columns() const { return Order; }

  // Takes the columns of every header among the lines of `text` (whole
  // lines, each ended by LF), as Parse of each line in turn would: what a
  // reader that starts after `text` needs to know of it, found without
  // reading the other lines.
  void FollowHeaders(std::string_view text);

  // Whether `line` is a listing's header.
  static bool IsHeader(std::string_view line);

 private:
  std::vector<ListingColumn> Order = UnheadedListingColumns();
  std::size_t Required = 3;  // the fields every line has: all but trailing package and tag
  bool HeaderSeen = false;
};

// One line of a listing without a header, without its line end; a header
// line is skipped as a comment.
ListingLineResult ParseListingLine(std::string_view line);

// The line of an entry, without its line end: in the columns of a listing
// without a header, or in `columns`.
std::string ListingLine(const ListingEntry& entry);
std::string ListingLine(const ListingEntry& entry, const std::vector<ListingColumn>& columns);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_LISTING_H_
