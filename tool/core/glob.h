// Shell-style patterns on names and paths, for the walk's --exclude: the
// same on every system (no fnmatch), and no I/O.
#ifndef QUILLON_TOOL_CORE_GLOB_H_
#define QUILLON_TOOL_CORE_GLOB_H_

#include <string_view>

namespace quillon::tool {

// Whether `text` as a whole matches `pattern`: `*` any run of bytes, `?`
// any one byte, `[...]` one byte of a set (ranges such as `a-z`, `!` or `^`
// first for the bytes not in it, `]` first for itself), a backslash the next
// byte as itself; every other byte itself. `*` and `?` match '/' too, as
// find's -path and tar's --exclude take them, so that "*/cache" matches a
// cache directory at any depth. A `[` with no closing `]` is itself.
bool GlobMatches(std::string_view pattern, std::string_view text);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_GLOB_H_
