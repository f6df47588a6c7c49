// A line of the checksum listing that `quillon hash` writes as text and
// `quillon check` reads back, as the *sum tools write theirs:
//
//   HASH SPACE SPACE PATH
//
// HASH is the content hash in 16 lower-case hex digits; a line whose name
// needed escaping starts with a backslash, and its name is escaped (see
// EscapeName). " *" in place of the two spaces (the binary mark of the
// *sum tools) is read too, and a CR before the line end is dropped. Lines
// that end with NUL (hash -z) hold the names as they are, unescaped and
// unmarked, as the *sum tools write them with -z.
#ifndef QUILLON_TOOL_CORE_CHECKSUM_LINE_H_
#define QUILLON_TOOL_CORE_CHECKSUM_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::tool {

struct ChecksumLine {
  std::uint64_t Hash = 0;
  std::string Path;  // the name's own bytes, unescaped
};

// How the names of a listing are written.
enum class ListedNames { Escaped, AsTheyAre };

// One line without its line end; nullopt when it is no such line.
std::optional<ChecksumLine> ParseChecksumLine(std::string_view line, ListedNames names = ListedNames::Escaped);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_CHECKSUM_LINE_H_
