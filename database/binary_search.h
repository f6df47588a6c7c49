// The binary search of both tables, whichever memory or file its probes come
// from.
//
// The probes are part of what a lookup answers: where several entries carry
// the key, the first one probed is returned, and on a table that is not in
// order the probes decide what is found. So every search of the library
// takes its steps here, and none of them computes a probe of its own.
#ifndef QUILLON_DATABASE_BINARY_SEARCH_H_
#define QUILLON_DATABASE_BINARY_SEARCH_H_

#include <cstdint>
#include <optional>

namespace quillon {

// What is left to search: the entries [Lo, Hi), and where in the tree of
// probes of the whole table the next probe stands. Node 1 is the first
// probe; nodes 2n and 2n + 1 follow node n when its entry is greater and
// smaller than the key; Depth probes have been made.
struct SearchRange {
  std::int32_t Lo = 0;
  std::int32_t Hi = 0;
  std::uint32_t Node = 1;
  std::uint32_t Depth = 0;

  // The whole table of `count` entries. A count of 2^31 or more counts as
  // an empty table, which is never searched.
  static SearchRange OfTable(std::uint32_t count) {
    const auto entries = static_cast<std::int32_t>(count);
    return {0, entries > 0 ? entries : 0, 1, 0};
  }

  bool IsEmpty() const { return Lo >= Hi; }
  std::int32_t Size() const { return Hi - Lo; }
  // Both bounds lie in [0, 2^31), so the sum is formed without overflow.
  std::int32_t Mid() const { return Lo + (Hi - Lo) / 2; }
};

// Where `probed` ranks against `wanted`: negative, zero or positive, as
// memcmp gives it for the bytes that the two numbers rank.
inline int Order(std::uint64_t probed, std::uint64_t wanted) {
  return probed == wanted ? 0 : (probed > wanted ? 1 : -1);
}

// Asks for the cache line at `address`: only a hint, which never faults.
inline void Prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

enum class SearchEnd {
  Found,   // the entry at range.Mid() equals the key
  Absent,  // the range is empty
  Failed,  // a probe could not be read
  Paused,  // the caller's condition stopped the search before a probe
};

// Searches `range` while `goOn(range)` holds before each probe.
// `orderAt(range, mid)` compares entry `mid` with the key as memcmp ranks
// them (negative: the entry is smaller), or gives nullopt when it cannot be
// read. On Found and Paused `range` says where the search stands.
template <typename OrderAt, typename GoOn>
inline SearchEnd SearchWhile(SearchRange& range, OrderAt&& orderAt, GoOn&& goOn) {
  while (!range.IsEmpty()) {
    if (!goOn(static_cast<const SearchRange&>(range))) return SearchEnd::Paused;
    const std::int32_t mid = range.Mid();
    const std::optional<int> order = orderAt(static_cast<const SearchRange&>(range), mid);
    if (!order) return SearchEnd::Failed;
    if (*order == 0) return SearchEnd::Found;
    // Which half goes on is as hard to foretell as the key, so the step
    // is written to be taken without a branch.
    ++range.Depth;
    const bool lower = *order > 0;
    range.Hi = lower ? mid : range.Hi;
    range.Lo = lower ? range.Lo : mid + 1;
    range.Node = 2 * range.Node + (lower ? 0u : 1u);
  }
  return SearchEnd::Absent;
}

template <typename OrderAt>
inline SearchEnd SearchAll(SearchRange& range, OrderAt&& orderAt) {
  return SearchWhile(range, orderAt, [](const SearchRange&) { return true; });
}

}  // namespace quillon

#endif  // QUILLON_DATABASE_BINARY_SEARCH_H_
