// The build manifest: one input a line, as tab-separated fields
//
//   PATH [TAB PACKAGE [TAB TAG]]
//
// PATH is a file or a directory (walked like a command-line path), or
// "image:" and the path of a disk image whose files are added, PACKAGE
// a package name in UTF-8 and TAG a number from 0 to 255. A field left out
// takes the build's default. Blank lines and lines starting with '#' are
// skipped; a UTF-8 byte order mark and CR LF line ends are accepted.
#ifndef QUILLON_TOOL_CORE_MANIFEST_H_
#define QUILLON_TOOL_CORE_MANIFEST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon::tool {

struct ManifestEntry {
  std::size_t Line = 0;
  std::string Path;
  std::optional<std::string> Package;
  std::optional<std::uint8_t> Tag;
  bool Image = false;  // PATH names a disk image ("image:PATH")
};

struct ManifestError {
  std::size_t Line = 0;
  std::string Message;
};

// The prefix of a PATH that names a disk image.
inline constexpr std::string_view ManifestImagePrefix = "image:";

using ManifestResult = std::variant<std::vector<ManifestEntry>, ManifestError>;

// Parses a whole manifest; the first malformed line ends the parse.
ManifestResult ParseManifest(std::string_view text);

// A tag given as text: decimal 0 to 255, nothing else.
std::optional<std::uint8_t> ParseTag(std::string_view text);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_MANIFEST_H_
