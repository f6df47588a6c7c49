/*
 * Turns manifest text into entries line by line and keeps the first fault as a value.
 * ParseManifest cuts the text at each LF and feeds AddLine until it returns false; Finish then
 * gives the entries or the fault. Finish moves the entries out, so it is called once, last.
 */
#include "tool/core/manifest.h"

#include <charconv>

namespace quillon::tool {

namespace {

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

// Read into a wider type so that 256 is seen and refused rather than wrapped to 0. Signs and
// blanks fail; leading zeros pass, "007" being 7.
std::optional<std::uint8_t> ParseTag(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc{} || stop != end || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

bool ManifestParser::AddLine(std::string_view line) {
  if (Error) return false;
  // Skipped lines count too, so numbers in messages match the text.
  ++LineNumber;
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  if (LineNumber == 1 && line.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
    line.remove_prefix(ByteOrderMark.size());
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Tested after the closing CR is gone, so CR LF line ends do not set it.
  if (LineNumber == 1) FirstLineHoldsCr = line.find('\r') != std::string_view::npos;
  if (line.empty() || line.front() == '#') return true;
  if (line.find('\0') != std::string_view::npos) {
    Error = ManifestError{LineNumber, "holds a NUL byte"};
    return false;
  }

  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() > 3) {
    Error = ManifestError{LineNumber, "has " + std::to_string(fields.size()) +
                                          " tab-separated fields; expected PATH, PACKAGE and TAG at most"};
    return false;
  }
  ManifestEntry entry;
  entry.Line = LineNumber;
  std::string_view path = fields[0];
  if (path.starts_with(ManifestImagePrefix)) {
    entry.Image = true;
    path.remove_prefix(ManifestImagePrefix.size());
  }
  entry.Path = std::string(path);
  // Tested after the prefix is removed, so "image:" alone is refused too.
  if (entry.Path.empty()) {
    Error = ManifestError{LineNumber, "has an empty path"};
    return false;
  }
  // An empty field counts as left out: path, two tabs, 7 sets only the tag.
  if (fields.size() > 1 && !fields[1].empty()) entry.Package = std::string(fields[1]);
  if (fields.size() > 2 && !fields[2].empty()) {
    entry.Tag = ParseTag(fields[2]);
    if (!entry.Tag) {
      Error = ManifestError{LineNumber, "tag \"" + std::string(fields[2]) + "\" is not a number from 0 to 255"};
      return false;
    }
  }
  Entries.push_back(std::move(entry));
  return true;
}

ManifestResult ParseManifest(std::string_view text) {
  ManifestParser parser;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (!parser.AddLine(text.substr(0, newline))) break;
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return parser.Finish();
}

// The CR fault goes before Error, since lines run together may already have failed for a
// misleading reason, such as a bad tag.
ManifestResult ManifestParser::Finish() {
  // A manifest that ends on its first line (or fails there) with carriage
  // returns in it: its lines end with CR alone.
  if (LineNumber == 1 && FirstLineHoldsCr) {
    return ManifestError{1, "ends its lines with CR alone; lines end with LF or CR LF"};
  }
  if (Error) return *Error;
  return std::move(Entries);
}

}  // namespace quillon::tool
