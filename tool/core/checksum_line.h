// A line of a checksum file, as `quillon hash` and the *sum tools write
// them and `quillon check` and `audit` read them back:
//
//   HEX SPACE SPACE NAME       (GNU form; " *" in place of the two spaces)
//   TAG SPACE ( NAME ) = HEX   (BSD form, the *sum tools' --tag)
//
// The algorithm is told by the line: by the number of hex digits in the
// GNU form (16 for the content hash, as quillon writes it, in lower case;
// 32 md5, 40 sha1, 64 sha256, in either case), by the tag (MD5, SHA1,
// SHA256) in the BSD form. A line whose name needed escaping starts with a
// backslash: a content hash line's name is escaped as quillon escapes
// names (see EscapeName); a digest line's as the *sum tools escape them:
// \\, \n and \r, nothing else. A CR before the line end is dropped. Lines
// that end with NUL (-z) hold the names as they are, unescaped and
// unmarked.
#ifndef QUILLON_TOOL_CORE_CHECKSUM_LINE_H_
#define QUILLON_TOOL_CORE_CHECKSUM_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tool/core/listing.h"

namespace quillon::tool {

// What a checksum line holds the value of.
enum class ChecksumKind : std::uint8_t { ContentHash, Md5, Sha1, Sha256 };

// The lower-case name ("sha256", "crc64" for the content hash).
std::string_view ChecksumKindName(ChecksumKind kind);

struct ChecksumLine {
  ChecksumKind Kind = ChecksumKind::ContentHash;
  std::uint64_t Hash = 0;  // the content hash, for ContentHash
  FileDigests Digests;     // the one digest, for the others
  std::string Path;        // the name's own bytes, unescaped
};

// How the names of a listing are written.
enum class ListedNames { Escaped, AsTheyAre };

// One line without its line end; nullopt when it is no such line.
std::optional<ChecksumLine> ParseChecksumLine(std::string_view line, ListedNames names = ListedNames::Escaped);

// The lower-case hex of the line's value.
std::string ChecksumHex(const ChecksumLine& line);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_CHECKSUM_LINE_H_
