/*
 * Turns the place of a file in an image into names that can be made one below the other:
 * ExtractedParts cuts the path and passes each part through ExtractedName, so that none is ".." or
 * brings in a level of its own.
 */
#include "tool/support/extract_target.h"

#include "tool/core/text_format.h"

namespace quillon::tool {

std::string ExtractedName(std::string_view name) {
  if (name == ".") return "\\x2e";
  if (name == "..") return "\\x2e\\x2e";
  std::string written;
  for (const char c : EscapeName(name)) {
    if (c == '/') {
      written += "\\x2f";
    } else {
      written += c;
    }
  }
  return written;
}

std::vector<std::string> ExtractedParts(const ImageFile& file) {
  std::vector<std::string> parts;
  if (!file.Location.Partition.empty()) parts.push_back(ExtractedName(file.Location.Partition));
  // The directories are the path without the file's own name, which may
  // itself hold a slash and is taken whole.
  const std::string& path = file.Location.Path;
  std::string_view directories(path);
  const std::string own = "/" + file.Name;
  // With Path "/etc/a/b" and Name "a/b", own is "/a/b" and "/etc" is left to cut.
  if (directories.size() >= own.size() && directories.substr(directories.size() - own.size()) == own) {
    directories.remove_suffix(own.size());
  }
  while (!directories.empty()) {
    const std::size_t slash = directories.find('/');
    const std::string_view part = directories.substr(0, slash);
    if (!part.empty()) parts.push_back(ExtractedName(part));
    // npos + 1 wraps to 0, so without this break the last part would never be removed and the loop
    // would not end.
    if (slash == std::string_view::npos) break;
    directories.remove_prefix(slash + 1);
  }
  parts.push_back(ExtractedName(file.Name));
  return parts;
}

std::string JoinedParts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

}  // namespace quillon::tool
