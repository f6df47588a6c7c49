/*
 * Compares files as they are now with an earlier listing and gives each file, and each listed path
 * that has gone, a class and the value that decided it. The constructor indexes the files by path,
 * and Settle compares each listed entry with the files under its path. EndSettling then indexes
 * the files still unlisted by each value they have, which Place uses to match entries to moved
 * files. MissingOf and VerdictOf read the result, so they need every Place call done. Files are
 * passed around as indexes into Now, and Now.size() stands for no file.
 */
#include "tool/core/audit.h"

#include <utility>

#include "tool/core/text_format.h"

namespace quillon::tool {

const char* AuditClassName(AuditClass kind) {
  switch (kind) {
    case AuditClass::Matched: return "matched";
    case AuditClass::Moved: return "moved";
    case AuditClass::Modified: return "modified";
    case AuditClass::New: return "new";
    case AuditClass::NoHash: return "no-hash";
    case AuditClass::Missing: return "missing";
  }
  return "new";
}

const char* EvidenceName(Evidence evidence) {
  switch (evidence) {
    case Evidence::None: return "";
    case Evidence::ContentHash: return "crc64";
    case Evidence::Md5: return "md5";
    case Evidence::Sha1: return "sha1";
    case Evidence::Sha256: return "sha256";
  }
  return "";
}

namespace {

// Loops take the first usable kind, so this order decides which value wins. Compared also relies
// on the content hash being last.
constexpr Evidence StrongestFirst[] = {Evidence::Sha256, Evidence::Sha1, Evidence::Md5, Evidence::ContentHash};

// Bytes dereferences the chosen value without a check, so a caller asks here first.
bool Has(const std::optional<std::uint64_t>& hash, const FileDigests& digests, Evidence evidence) {
  switch (evidence) {
    case Evidence::None: return false;
    case Evidence::ContentHash: return hash.has_value();
    case Evidence::Md5: return digests.Md5.has_value();
    case Evidence::Sha1: return digests.Sha1.has_value();
    case Evidence::Sha256: return digests.Sha256.has_value();
  }
  return false;
}

// The value's bytes, as a key.
std::string Bytes(const std::optional<std::uint64_t>& hash, const FileDigests& digests, Evidence evidence) {
  // The length is passed explicitly, so zero bytes inside a digest stay in the string.
  const auto raw = [](const auto& value) {
    return std::string(reinterpret_cast<const char*>(value.data()), value.size());
  };
  switch (evidence) {
    case Evidence::None: return "";
    case Evidence::ContentHash: {
      std::string bytes(8, '\0');
      // Lowest byte first, whatever the machine's byte order: 0x0102 gives 02 01 and then six zero
      // bytes.
      for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(*hash >> (8 * i));
      return bytes;
    }
    case Evidence::Md5: return raw(*digests.Md5);
    case Evidence::Sha1: return raw(*digests.Sha1);
    case Evidence::Sha256: return raw(*digests.Sha256);
  }
  return "";
}

// The leading kind byte keeps values of different kinds apart in one map: a content hash gives 9
// bytes, 1 and then its eight.
std::string KeyOf(const std::optional<std::uint64_t>& hash, const FileDigests& digests, Evidence evidence) {
  return static_cast<char>(evidence) + Bytes(hash, digests, evidence);
}

Evidence StrongestOf(const std::optional<std::uint64_t>& hash, const FileDigests& digests) {
  for (const Evidence evidence : StrongestFirst) {
    if (Has(hash, digests, evidence)) return evidence;
  }
  return Evidence::None;
}

// The path as paths are compared: without a leading "./".
std::string_view PathKey(std::string_view path) {
  while (path.size() > 2 && path.starts_with("./")) path.remove_prefix(2);
  // "././a" ends as "a", while a bare "./" keeps both characters rather than becoming empty. The
  // view points into the caller's string, which must outlive it.
  return path;
}

AuditVerdict Listed(AuditClass kind, const BaselineEntry& listed, Evidence by) {
  return {kind, listed.Path, by, EvidenceHex(listed.Hash, listed.Digests, by)};
}

// A file listed under its path as `listed`.
AuditVerdict Compared(const AuditFile& file, const BaselineEntry& listed) {
  for (const Evidence evidence : StrongestFirst) {
    // The content hash is left to the code below, because there a hash on one side only counts as
    // a change, whereas a digest on one side only is passed over.
    if (evidence == Evidence::ContentHash) break;
    if (Has(file.Hash, file.Digests, evidence) && Has(listed.Hash, listed.Digests, evidence)) {
      // A size missing on either side does not count as a difference. With sizes 10 and 12 the
      // file is modified even if the digests agree.
      const bool same = (!file.Size || !listed.Size || *file.Size == *listed.Size) &&
                        Bytes(file.Hash, file.Digests, evidence) == Bytes(listed.Hash, listed.Digests, evidence);
      return Listed(same ? AuditClass::Matched : AuditClass::Modified, listed, evidence);
    }
  }
  // From here on the two sides share no digest, so size is tried first and then the content hash.
  const Evidence listedBest = StrongestOf(listed.Hash, listed.Digests);
  if (file.Size && listed.Size && *file.Size != *listed.Size) return Listed(AuditClass::Modified, listed, listedBest);
  if (listed.Hash) {
    // A content hash the file no longer has: it changed.
    const bool same = file.Hash == listed.Hash;
    // Comparing the optionals makes an absent hash unequal to a listed one.
    return Listed(same ? AuditClass::Matched : AuditClass::Modified, listed, Evidence::ContentHash);
  }
  if (listedBest == Evidence::None) {
    // The listing held no content hash: the file had none then, so one now
    // is a change; without one, nothing is there to compare.
    return Listed(file.Hash ? AuditClass::Modified : AuditClass::NoHash, listed, Evidence::None);
  }
  // A digest that the files now were not given (another listing without it).
  return Listed(AuditClass::NoHash, listed, listedBest);
}

}  // namespace

std::optional<std::string> EvidenceHex(const std::optional<std::uint64_t>& hash, const FileDigests& digests,
                                       Evidence evidence) {
  if (!Has(hash, digests, evidence)) return std::nullopt;
  switch (evidence) {
    case Evidence::ContentHash: return Hex64(*hash);
    case Evidence::Md5: return DigestHex(*digests.Md5);
    case Evidence::Sha1: return DigestHex(*digests.Sha1);
    case Evidence::Sha256: return DigestHex(*digests.Sha256);
    case Evidence::None: break;
  }
  return std::nullopt;
}

TreeAudit::TreeAudit(std::vector<AuditFile> now)
    : Now(std::move(now)), Verdicts(Now.size()), States(Now.size(), State::Unlisted), NextOfPath(Now.size()) {
  // A power of two lets SlotOf wrap with a mask, and the spare half guarantees a free slot to end
  // each probe. For 20 files the size goes 16, 32, 64.
  std::size_t slots = 16;
  while (slots < 2 * Now.size()) slots *= 2;
  ByPath.assign(slots, PathSlot{0, Now.size(), Now.size()});
  for (std::size_t i = 0; i < Now.size(); ++i) {
    NextOfPath[i] = Now.size();
    const std::string_view key = PathKey(Now[i].Path);
    PathSlot& slot = SlotOf(key, std::hash<std::string_view>{}(key));
    if (slot.First == Now.size()) {
      slot = {std::hash<std::string_view>{}(key), i, i};
    } else {
      // Appending at the tail keeps files of one path in input order, with First still the
      // earliest.
      NextOfPath[slot.Last] = i;
      slot.Last = i;
    }
  }
}

TreeAudit::PathSlot& TreeAudit::SlotOf(std::string_view key, std::uint64_t hash) {
  return const_cast<PathSlot&>(std::as_const(*this).SlotOf(key, hash));
}

const TreeAudit::PathSlot& TreeAudit::SlotOf(std::string_view key, std::uint64_t hash) const {
  // Open addressing with linear probes, at most half the slots taken: the
  // slot of the path, or the free slot where it would go.
  const std::size_t mask = ByPath.size() - 1;
  // The loop has no bound of its own and ends because free slots remain. With 16 slots, a hash of
  // 31 starts at 15 and goes on at 0.
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const PathSlot& slot = ByPath[at];
    if (slot.First == Now.size() || (slot.Hash == hash && PathKey(Now[slot.First].Path) == key)) return slot;
  }
}

std::size_t TreeAudit::FileOfPath(std::string_view listedPath) const {
  const std::string_view key = PathKey(listedPath);
  // A free slot holds Now.size() in First, so an unknown path needs no separate test.
  return SlotOf(key, std::hash<std::string_view>{}(key)).First;
}

void TreeAudit::Settle(const BaselineEntry& listed, std::size_t file) {
  if (file >= Now.size() || States[file] == State::Settled) return;  // listed twice: the first line counts
  // Each file now under the path (a path given twice) is compared.
  for (std::size_t index = file; index < Now.size(); index = NextOfPath[index]) {
    States[index] = State::Settled;
    Verdicts[index] = Compared(Now[index], listed);
  }
}

// Call once, after the last Settle and before the first Place: a file settled later would stay in
// the index, and a second call would add each index twice.
void TreeAudit::EndSettling() {
  for (std::size_t i = 0; i < Now.size(); ++i) {
    if (States[i] != State::Unlisted) continue;
    for (const Evidence evidence : StrongestFirst) {
      if (!Has(Now[i].Hash, Now[i].Digests, evidence)) continue;
      ByValue[KeyOf(Now[i].Hash, Now[i].Digests, evidence)].Files.push_back(i);
      // Sha256 has the value 4, so it sets bit 16. GroupOf uses the mask to skip kinds that no
      // unlisted file has.
      IndexedKinds |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(evidence));
    }
  }
}

TreeAudit::Unlisted* TreeAudit::GroupOf(const std::optional<std::uint64_t>& hash, const FileDigests& digests,
                                        Evidence& by) {
  return const_cast<Unlisted*>(std::as_const(*this).GroupOf(hash, digests, by));
}

const TreeAudit::Unlisted* TreeAudit::GroupOf(const std::optional<std::uint64_t>& hash, const FileDigests& digests,
                                              Evidence& by) const {
  // The strongest value that both the entry and some file now have.
  for (const Evidence evidence : StrongestFirst) {
    if (!Has(hash, digests, evidence) || (IndexedKinds & (1u << static_cast<unsigned>(evidence))) == 0) continue;
    by = evidence;
    const auto at = ByValue.find(KeyOf(hash, digests, evidence));
    // The search stops at the first shared kind, found or not: an entry whose SHA-256 misses is
    // not tried by its MD5.
    return at == ByValue.end() ? nullptr : &at->second;
  }
  return nullptr;
}

bool TreeAudit::MayPlace(const BaselineEntry& listed) const {
  Evidence by = Evidence::None;
  return GroupOf(listed.Hash, listed.Digests, by) != nullptr;
}

void TreeAudit::Place(const BaselineEntry& listed, std::uint64_t sequence, std::size_t file) {
  Evidence by = Evidence::None;
  Unlisted* files = GroupOf(listed.Hash, listed.Digests, by);
  if (files == nullptr) return;
  // Recorded even when the listed path still exists, since VerdictOf names this path for copies
  // that get no gone path.
  if (!files->FirstListedPath) files->FirstListedPath = listed.Path;
  // The entry's own file is still there, so its path is not free to be given to a moved file.
  if (file < Now.size()) return;
  // A file indexed by several values may have been placed by another.
  while (files->Placed < files->Files.size() && Verdicts[files->Files[files->Placed]].Kind == AuditClass::Moved) {
    ++files->Placed;
  }
  // More gone paths than files with this value: the entry stays unplaced and MissingOf reports it.
  if (files->Placed == files->Files.size()) return;
  // Renamed: the file takes this listed path's place.
  Verdicts[files->Files[files->Placed++]] = Listed(AuditClass::Moved, listed, by);
  // MissingOf looks up the same number in the third pass, so numbers must be unique and stable
  // across passes.
  PlacedEntries.insert(sequence);
}

std::optional<AuditVerdict> TreeAudit::MissingOf(const BaselineEntry& listed, std::uint64_t sequence,
                                                 std::size_t file) const {
  if (file < Now.size() || PlacedEntries.count(sequence) != 0) return std::nullopt;
  return Listed(AuditClass::Missing, listed, StrongestOf(listed.Hash, listed.Digests));
}

AuditVerdict TreeAudit::VerdictOf(std::size_t index) const {
  // Place leaves a renamed file's state as Unlisted, so its Moved verdict is what marks it as
  // decided.
  if (States[index] == State::Settled || Verdicts[index].Kind == AuditClass::Moved) return Verdicts[index];
  // Not listed by path and given no gone path: a copy of a file whose path
  // is still listed, or new.
  const AuditFile& file = Now[index];
  Evidence by = Evidence::None;
  if (const Unlisted* files = GroupOf(file.Hash, file.Digests, by); files != nullptr && files->FirstListedPath) {
    // The file's own hex serves as the listed value, because both produced the same key.
    return {AuditClass::Moved, *files->FirstListedPath, by, EvidenceHex(file.Hash, file.Digests, by)};
  }
  return {AuditClass::New, "", Evidence::None, std::nullopt};
}

}  // namespace quillon::tool
