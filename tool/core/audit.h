// An audit: the files of a tree (or of a second listing) now, against a
// listing made earlier, each file in one class:
//
//   matched   listed under its path, with its size and value
//   moved     its path is not listed, but its value is, under another path
//   modified  listed under its path, with another size or value
//   new       neither its path nor its value is listed
//   no-hash   listed under its path with the same size, but the listing
//             holds neither a digest nor a content hash to compare
//   missing   a listed path that is not there now, and that no moved file
//             came from
//
// A file is compared by the strongest value both sides have: SHA-256, then
// SHA-1, then MD5, then the content hash; a size that differs, where both
// sides have one, makes it modified whatever the values. A listed content
// hash that the file now lacks (or the other way round) is a change too.
// Paths are compared without a leading "./" (a tree walked from ".", a
// listing made with `sha256sum *`).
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

#include "tool/core/baseline.h"
#include "tool/core/listing.h"

namespace quillon::tool {

enum class AuditClass { Matched, Moved, Modified, New, NoHash, Missing };
constexpr std::size_t AuditClassCount = 6;

// The name each class has in every output.
const char* AuditClassName(AuditClass kind);

// The values a file is compared by, weakest to strongest.
enum class Evidence : std::uint8_t { None, ContentHash, Md5, Sha1, Sha256 };

// The name of a value as --digest names it ("sha256", "crc64"); empty for None.
const char* EvidenceName(Evidence evidence);

// A file as it is now.
struct AuditFile {
  std::string Path;
  std::optional<std::uint64_t> Hash;  // none: the file has no content hash
  std::optional<std::uint64_t> Size;  // none: its source gives no size
  FileDigests Digests;
};

// The hex of a file's `evidence`, or nullopt where it has none.
std::optional<std::string> EvidenceHex(const std::optional<std::uint64_t>& hash, const FileDigests& digests,
                                       Evidence evidence);

// What the audit says of a file, or of a listed path that is missing.
struct AuditVerdict {
  AuditClass Kind = AuditClass::New;
  std::string ListedPath;                  // where it is listed; empty for new
  Evidence By = Evidence::None;            // the value compared, or the listed entry's strongest
  std::optional<std::string> ListedValue;  // the listing's value of it, where a listed entry is involved
};

class TreeAudit {
 public:
  // Takes the files now; a path that comes twice counts once (the first).
  explicit TreeAudit(std::vector<AuditFile> now);

  // The listing is read three times, each time every entry in its order,
  // each with a number of its own that is the same in every pass (its line,
  // say): the first pass settles the paths that are there now, the second
  // places the moved files, the third names the missing paths.
  void Settle(const BaselineEntry& listed) { Settle(listed, FileOfPath(listed.Path)); }
  void EndSettling();
  void Place(const BaselineEntry& listed, std::uint64_t sequence) { Place(listed, sequence, FileOfPath(listed.Path)); }
  std::optional<AuditVerdict> MissingOf(const BaselineEntry& listed, std::uint64_t sequence) const {
    return MissingOf(listed, sequence, FileOfPath(listed.Path));
  }

  // The first file now under a listed path, as paths are compared; Files()
  // for none. It reads only what the constructor made, so that it may be
  // called on any thread at any time, and an entry's file looked up ahead
  // of the passes below, which take it in place of the path.
  std::size_t FileOfPath(std::string_view listedPath) const;
  void Settle(const BaselineEntry& listed, std::size_t file);
  void Place(const BaselineEntry& listed, std::uint64_t sequence, std::size_t file);
  // Whether Place may do anything with the entry: false for one whose
  // values no file left unlisted by the first pass has. It reads only what
  // EndSettling made, so that it may be called on any thread during the
  // second pass, to pass on to Place only the entries that count.
  bool MayPlace(const BaselineEntry& listed) const;
  // Reads only what the second pass made: it may be called on any thread
  // during the third.
  std::optional<AuditVerdict> MissingOf(const BaselineEntry& listed, std::uint64_t sequence, std::size_t file) const;

  // After the second pass: what each file now is, in the order given.
  std::size_t Files() const { return Now.size(); }
  const AuditFile& File(std::size_t index) const { return Now[index]; }
  AuditVerdict VerdictOf(std::size_t index) const;

 private:
  enum class State : std::uint8_t { Unlisted, Settled };

  std::vector<AuditFile> Now;
  std::vector<AuditVerdict> Verdicts;
  std::vector<State> States;
  // The files of each path, as paths are compared: the first and the last,
  // Files() in a free slot; the others follow NextOfPath.
  struct PathSlot {
    std::uint64_t Hash;
    std::size_t First, Last;
  };
  PathSlot& SlotOf(std::string_view key, std::uint64_t hash);
  const PathSlot& SlotOf(std::string_view key, std::uint64_t hash) const;
  std::vector<PathSlot> ByPath;         // a power of two of them, at least twice Files()
  std::vector<std::size_t> NextOfPath;  // the next file of the same path, or Files()
  // After the first pass: the files not listed by path, by each value
  // they have (its kind, then its bytes), with how many of them have been
  // given a listed path.
  struct Unlisted {
    std::vector<std::size_t> Files;
    std::size_t Placed = 0;
    std::optional<std::string> FirstListedPath;
  };
  Unlisted* GroupOf(const std::optional<std::uint64_t>& hash, const FileDigests& digests, Evidence& by);
  const Unlisted* GroupOf(const std::optional<std::uint64_t>& hash, const FileDigests& digests, Evidence& by) const;
  std::unordered_map<std::string, Unlisted> ByValue;
  std::uint8_t IndexedKinds = 0;                    // a bit for each Evidence some unlisted file is indexed by
  std::unordered_set<std::uint64_t> PlacedEntries;  // the entries a moved file came from
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_CORE_AUDIT_H_
