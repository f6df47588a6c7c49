// The baseline of an audit: what a tree held when it was listed, in
// whichever of the field's forms it was written, told from the content
// (never from the file's name) by its first line that is not blank or a
// comment:
//
//   a quillon listing with a header ("#quillon listing 2 ...", see
//     listing.h), or one written before headers (HASH TAB SIZE TAB PATH);
//   a hashdeep file: "%%%% HASHDEEP-1.0", then its column line
//     ("%%%% size,md5,sha256,filename"), "##" comments, and lines of
//     comma-separated values, the file name last and taken whole;
//   a checksum file of the *sum tools or of quillon hash (see
//     checksum_line.h), lines of several algorithms mixed.
//
// A listing without a header names each file inside a directory relative
// to that directory; every other form names files as they were given
// (hashdeep -l, sha256sum).
#ifndef QUILLON_TOOL_CORE_BASELINE_H_
#define QUILLON_TOOL_CORE_BASELINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tool/core/listing.h"

namespace quillon::tool {

enum class BaselineFormat : std::uint8_t { Undecided, Listing, HeadedListing, Hashdeep, Checksums };

// The name of a format in messages ("a hashdeep file").
const char* BaselineFormatName(BaselineFormat format);

// What a baseline says of one file: each value where the baseline holds it.
struct BaselineEntry {
  std::string Path;  // the name's own bytes, unescaped
  std::optional<std::uint64_t> Size;
  std::optional<std::uint64_t> Hash;  // the content hash
  FileDigests Digests;
};

using BaselineLineResult = std::variant<BaselineEntry, ListingSkip, ListingError>;

// Reads a baseline's lines in order, each without its line end.
class BaselineParser {
 public:
  BaselineLineResult Parse(std::string_view line);
  BaselineFormat Format() const { return Kind; }
  // Whether names inside a directory are relative to it (a listing
  // written before headers), not as given.
  bool NamesRelativeToRoots() const { return Kind == BaselineFormat::Listing; }
  // Whether parsing `line` may change how the lines after it are parsed:
  // the first line that tells the form, a listing's header, hashdeep's
  // column lines. A line that cannot is parsed alike by any copy of the
  // parser as the lines before it left it, so runs of such lines can be
  // parsed apart, on several threads.
  bool MayChangeWith(std::string_view line) const {
    return Kind == BaselineFormat::Undecided || (!line.empty() && (line.front() == '#' || line.front() == '%'));
  }

 private:
  BaselineLineResult ParseHashdeep(std::string_view line);

  enum class HashdeepColumn : std::uint8_t { Size, Md5, Sha1, Sha256, Other };

  BaselineFormat Kind = BaselineFormat::Undecided;
  ListingParser Listing;
  std::vector<HashdeepColumn> Columns;  // before the file name; empty until the column line
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_BASELINE_H_
