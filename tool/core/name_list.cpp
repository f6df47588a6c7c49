/*
 * Cuts text into names at LF or NUL and drops empty items, so a closing separator adds no name.
 */
#include "tool/core/name_list.h"

namespace quillon::tool {

std::vector<std::string> SplitNameList(std::string_view text, bool nulSeparated) {
  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    std::string_view item = text.substr(0, end);
    // Between NULs, a CR is part of the name.
    if (!nulSeparated && !item.empty() && item.back() == '\r') item.remove_suffix(1);
    if (!item.empty()) names.emplace_back(item);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace quillon::tool
