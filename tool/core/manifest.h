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

// The longest manifest line taken: room for any path the platforms allow
// (32,767 UTF-16 units on Windows, up to 3 bytes each in UTF-8), a package
// name and a tag. A longer line is an error, so that an input without line
// ends (a device, a binary file) stops at once.
constexpr std::size_t MaxManifestLineBytes = std::size_t{1} << 17;

// A manifest read line by line; the first malformed line ends the parse.
class ManifestParser {
 public:
  // Takes the next line without its LF; false once a line was malformed.
  bool AddLine(std::string_view line);
  // After the last line: the entries, or the first malformed line's fault.
  ManifestResult Finish();

 private:
  std::vector<ManifestEntry> Entries;
  std::optional<ManifestError> Error;
  std::size_t LineNumber = 0;
  bool FirstLineHoldsCr = false;
};

// Parses a whole manifest, as ManifestParser line by line.
ManifestResult ParseManifest(std::string_view text);

// A tag given as text: decimal 0 to 255, nothing else.
std::optional<std::uint8_t> ParseTag(std::string_view text);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_MANIFEST_H_
