// The name a mistyped word most likely meant, for the "did you mean" of a
// complaint: a command or an option of the tool.
#ifndef QUILLON_TOOL_CORE_NEAREST_NAME_H_
#define QUILLON_TOOL_CORE_NEAREST_NAME_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::tool {

// The edit distance of two words: insertions, deletions, substitutions and
// swaps of two neighbouring characters count one each.
std::size_t EditDistance(std::string_view from, std::string_view to);

// The name of `names` nearest to `typed`; of several as near, the one that
// shares the longest start with it, then the first; none
// when even the nearest is too far to be what was meant: more than 2 edits,
// or more than one edit for every 3 characters of `typed` (leading dashes
// not counted), so that "-x" suggests no other short option.
std::optional<std::string> NearestName(std::string_view typed, const std::vector<std::string>& names);

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_NEAREST_NAME_H_
