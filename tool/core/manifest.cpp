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

std::optional<std::uint8_t> ParseTag(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc{} || stop != end || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

ManifestResult ParseManifest(std::string_view text) {
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark) text.remove_prefix(ByteOrderMark.size());

  std::vector<ManifestEntry> entries;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.find('\0') != std::string_view::npos) return ManifestError{lineNumber, "holds a NUL byte"};

    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() > 3) {
      return ManifestError{lineNumber, "has " + std::to_string(fields.size()) +
                                           " tab-separated fields; expected PATH, PACKAGE and TAG at most"};
    }
    ManifestEntry entry;
    entry.Line = lineNumber;
    std::string_view path = fields[0];
    if (path.starts_with(ManifestImagePrefix)) {
      entry.Image = true;
      path.remove_prefix(ManifestImagePrefix.size());
    }
    entry.Path = std::string(path);
    if (entry.Path.empty()) return ManifestError{lineNumber, "has an empty path"};
    if (fields.size() > 1 && !fields[1].empty()) entry.Package = std::string(fields[1]);
    if (fields.size() > 2 && !fields[2].empty()) {
      entry.Tag = ParseTag(fields[2]);
      if (!entry.Tag) {
        return ManifestError{lineNumber, "tag \"" + std::string(fields[2]) + "\" is not a number from 0 to 255"};
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quillon::tool
