/*
 * Finds a likely meant name for a mistyped word. NearestName measures each candidate with
 * EditDistance, drops those beyond a limit set by the word's length, and settles ties by the
 * shared start.
 */
#include "tool/core/nearest_name.h"

#include <algorithm>

namespace quillon::tool {

std::size_t EditDistance(std::string_view from, std::string_view to) {
  // Three rows of the table of distances between prefixes: a swap looks two
  // rows back.
  std::vector<std::size_t> before(to.size() + 1), previous(to.size() + 1), current(to.size() + 1);
  for (std::size_t j = 0; j <= to.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // A swap costs one edit: "hlep" to "help" is 1, where two substitutions would make 2.
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Moves the rows on: the one just filled becomes `previous`, and the oldest is reused as
    // scratch.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[to.size()];
}

std::optional<std::string> NearestName(std::string_view typed, const std::vector<std::string>& names) {
  const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  // Whole division: "-x" allows 0 edits, "--hlep" 1, six letters or more 2.
  const std::size_t most = std::min<std::size_t>(2, letters / 3);
  // Of names as near, the one that starts as `typed` does for longest:
  // "--uknown" meant "--unknown" rather than "--known".
  const auto sharedStart = [typed](const std::string& name) {
    return static_cast<std::size_t>(std::mismatch(typed.begin(), typed.end(), name.begin(), name.end()).first -
                                    typed.begin());
  };
  std::optional<std::string> nearest;
  std::size_t nearestDistance = 0, nearestShared = 0;
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(typed, name);
    if (distance == 0 || distance > most) continue;
    const std::size_t shared = sharedStart(name);
    // An equal candidate loses, so the first in the list stays.
    if (nearest && (distance > nearestDistance || (distance == nearestDistance && shared <= nearestShared))) continue;
    nearest = name;
    nearestDistance = distance;
    nearestShared = shared;
  }
  return nearest;
}

}  // namespace quillon::tool
