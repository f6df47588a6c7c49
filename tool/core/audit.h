// An audit: the files of a tree (or of a second listing) now, against a
// listing made earlier, each file in one class:
//
//   matched   listed under its path, with its hash
//   moved     its path is not listed, but its hash is, under another path
//   modified  listed under its path, with another hash
//   new       neither its path nor its hash is listed
//   no-hash   listed under its path, but the file now has no content hash
//   missing   a listed path that is not there now, and that no moved file
//             came from
//
// The files now are held (as a scan holds the tree it walks); the listing
// is read twice as a stream, an entry at a time, so that its length costs
// no memory beyond the files now. The first pass settles every listed path
// that is there now; after it, the files whose path is not listed are
// known, the second pass finds where they were listed, and the third names
// the listed paths that are gone and that no moved file came from. A moved
// file takes a listed path that is gone if it can (a rename), and otherwise
// the first path its hash is listed under (a copy).
#ifndef QUILLON_TOOL_CORE_AUDIT_H_
#define QUILLON_TOOL_CORE_AUDIT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tool/core/listing.h"

namespace quillon::tool {

enum class AuditClass { Matched, Moved, Modified, New, NoHash, Missing };
constexpr std::size_t AuditClassCount = 6;

// The name each class has in every output.
const char* AuditClassName(AuditClass kind);

// A file as it is now.
struct AuditFile {
  std::string Path;
  std::optional<std::uint64_t> Hash;  // none: the file has no content hash
  std::uint64_t Size = 0;
};

// What the audit says of a file, or of a listed path that is missing.
struct AuditVerdict {
  AuditClass Kind = AuditClass::New;
  std::string ListedPath;                   // where it is listed; empty for new
  std::optional<std::uint64_t> ListedHash;  // the listing's hash, where a listed entry is involved
};

class TreeAudit {
 public:
  // Takes the files now; a path that comes twice counts once (the first).
  explicit TreeAudit(std::vector<AuditFile> now);

  // The listing is read three times, each time every entry in its order,
  // numbered from 0: the first pass settles the paths that are there now,
  // the second places the moved files, the third names the missing paths.
  void Settle(const ListingEntry& listed);
  void EndSettling();
  void Place(const ListingEntry& listed, std::uint64_t sequence);
  std::optional<AuditVerdict> MissingOf(const ListingEntry& listed, std::uint64_t sequence) const;

  // After the second pass: what each file now is, in the order given.
  std::size_t Files() const { return Now.size(); }
  const AuditFile& File(std::size_t index) const { return Now[index]; }
  AuditVerdict VerdictOf(std::size_t index) const;

 private:
  enum class State : std::uint8_t { Unlisted, Settled };

  std::vector<AuditFile> Now;
  std::vector<AuditVerdict> Verdicts;
  std::vector<State> States;
  std::unordered_map<std::string_view, std::size_t> ByPath;
  // After the first pass: the files not listed by path that have a hash,
  // by hash, with how many of them have been given a listed path.
  struct Unlisted {
    std::vector<std::size_t> Files;
    std::size_t Placed = 0;
    std::optional<std::string> FirstListedPath;
  };
  std::unordered_map<std::uint64_t, Unlisted> ByHash;
  std::unordered_set<std::uint64_t> PlacedEntries;  // the entries a moved file came from
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_AUDIT_H_
