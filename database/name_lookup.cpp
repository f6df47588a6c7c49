#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "database/binary_search.h"
#include "database/disk_data_base.h"
#include "fingerprint/name_key.h"

namespace quillon {

bool DiskDataBase::FindNameKeyOfFile(const WideChar* path, std::uint32_t fileSize) const {
  // A closed database never causes a query of the file system.
  if (!IsOpen() || NameKeys.IsEmpty() || path == nullptr) return false;
  NameKey key;
  if (!MakeNameKey(path, fileSize, key)) return false;
  std::uint8_t stored[NameKeySize];
  EncodeNameKey(stored, key);
  return FindStoredNameKey(stored);
}

namespace {

// The stored key bytes as one number that ranks keys as memcmp ranks their
// bytes: the first byte is the most significant.
inline std::uint64_t KeyRank(const std::uint8_t* bytes) {
  return (std::uint64_t{bytes[0]} << 32) | (std::uint64_t{bytes[1]} << 24) | (std::uint64_t{bytes[2]} << 16) |
         (std::uint64_t{bytes[3]} << 8) | std::uint64_t{bytes[4]};
}

constexpr std::uint32_t KeyRankBits = 8 * NameKeySize;

// A range of at most this many bytes of keys is asked for whole where the
// index starts a search: its few cache lines then load side by side instead
// of one probe after the other.
constexpr std::size_t WholeRangeBytes = 2048;

// How many levels below the current probe the search asks for in advance
// (docs/benchmarks.md has what was measured).
constexpr int PrefetchLevels = 2;

// Asks for the cache lines of the probes that the search of [lo, hi) makes
// `levels` levels further down, whichever way it goes: only hints, never
// probes.
inline void PrefetchProbes(const std::uint8_t* keys, std::int32_t lo, std::int32_t hi, int levels) {
  const SearchRange range{lo, hi};
  if (range.IsEmpty()) return;
  const std::int32_t mid = range.Mid();
  if (levels == 0) {
    Prefetch(keys + std::size_t{NameKeySize} * static_cast<std::size_t>(mid));
    return;
  }
  PrefetchProbes(keys, lo, mid, levels - 1);
  PrefetchProbes(keys, mid + 1, hi, levels - 1);
}

}  // namespace

SearchRange DiskDataBase::NameSearchStart(std::uint32_t prefix) const {
  const std::atomic_ref<std::uint64_t> slot(reinterpret_cast<std::uint64_t*>(NameIndex.Data())[prefix]);
  const std::uint64_t kept = slot.load(std::memory_order_relaxed);
  if ((kept & NameIndexFilled) != 0) {
    return {static_cast<std::int32_t>((kept >> 32) & INT32_MAX), static_cast<std::int32_t>(kept & UINT32_MAX)};
  }
  // Until a probe meets a key of this prefix, the prefixes alone steer.
  const std::uint8_t* keys = NameKeys.Data();
  const std::uint32_t shift = KeyRankBits - NameIndexBits;
  auto prefixAt = [&](std::int32_t index) {
    return static_cast<std::uint32_t>(KeyRank(keys + std::size_t{NameKeySize} * static_cast<std::size_t>(index)) >>
                                      shift);
  };
  SearchRange range = SearchRange::OfTable(NameKeysCount);
  SearchWhile(
      range, [&](const SearchRange&, std::int32_t mid) -> std::optional<int> { return Order(prefixAt(mid), prefix); },
      [&](const SearchRange& at) { return prefixAt(at.Mid()) != prefix; });
  slot.store(NameIndexFilled | static_cast<std::uint64_t>(range.Lo) << 32 | static_cast<std::uint32_t>(range.Hi),
             std::memory_order_relaxed);
  return range;
}

bool DiskDataBase::FindStoredNameKey(const std::uint8_t* key) const {
  if (!IsOpen() || NameKeys.IsEmpty()) return false;
  if (NameIndexBits == 0) {
    const SearchRange table = SearchRange::OfTable(NameKeysCount);
    return FindNameKey(key, table.Lo, table.Hi);
  }
  const auto prefix = static_cast<std::uint32_t>(KeyRank(key) >> (KeyRankBits - NameIndexBits));
  const SearchRange range = NameSearchStart(prefix);
  if (range.IsEmpty()) return false;
  const std::size_t bytes = std::size_t{NameKeySize} * static_cast<std::size_t>(range.Size());
  if (bytes <= WholeRangeBytes) {
    const std::uint8_t* first = NameKeys.Data() + std::size_t{NameKeySize} * static_cast<std::size_t>(range.Lo);
    for (std::size_t at = 0; at < bytes; at += 64) Prefetch(first + at);
    Prefetch(first + bytes - 1);
  }
  return FindNameKey(key, range.Lo, range.Hi);
}

bool DiskDataBase::FindNameKey(const std::uint8_t* key, std::int32_t lo, std::int32_t hi) const {
  static_assert(NameKeySize == 5, "KeyRank takes five bytes");
  const std::uint8_t* keys = NameKeys.Data();
  const std::uint64_t wanted = KeyRank(key);
  SearchRange range{lo, hi};
  return SearchAll(range, [&](const SearchRange& at, std::int32_t mid) -> std::optional<int> {
           // The table is far larger than the caches, so most probes of a
           // search wait on memory. The probes of the next levels lie in
           // [lo, mid) or in [mid + 1, hi); asking for all of them while
           // this one waits leaves the probes and their order as they are.
           PrefetchProbes(keys, at.Lo, mid, PrefetchLevels - 1);
           PrefetchProbes(keys, mid + 1, at.Hi, PrefetchLevels - 1);
           const std::uint64_t probed = KeyRank(keys + std::size_t{NameKeySize} * static_cast<std::size_t>(mid));
           return Order(probed, wanted);
         }) == SearchEnd::Found;
}

}  // namespace quillon
