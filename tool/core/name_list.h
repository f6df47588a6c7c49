// A list of names, as --files-from reads it: one a line (a CR before the
// line end dropped), or separated by NUL bytes as `find -print0` writes
// them. Empty items are skipped; names are taken byte for byte, unescaped.
#ifndef QUILLON_TOOL_CORE_NAME_LIST_H_
#define QUILLON_TOOL_CORE_NAME_LIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillon::tool {

std::vector<std::string> SplitNameList(std::string_view text, bool nulSeparated);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_NAME_LIST_H_
