#include "tool/core/audit.h"

#include <utility>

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

namespace {

// A file listed under its path, with `listedHash`.
AuditVerdict Compared(const AuditFile& file, const std::optional<std::uint64_t>& listedHash) {
  const AuditClass kind = !file.Hash                ? AuditClass::NoHash
                          : file.Hash == listedHash ? AuditClass::Matched
                                                    : AuditClass::Modified;
  return {kind, file.Path, listedHash};
}

}  // namespace

TreeAudit::TreeAudit(std::vector<AuditFile> now)
    : Now(std::move(now)), Verdicts(Now.size()), States(Now.size(), State::Unlisted) {
  ByPath.reserve(Now.size());
  for (std::size_t i = 0; i < Now.size(); ++i) ByPath.emplace(Now[i].Path, i);
}

void TreeAudit::Settle(const ListingEntry& listed) {
  const auto at = ByPath.find(listed.Path);
  if (at == ByPath.end()) return;
  const std::size_t index = at->second;
  if (States[index] == State::Settled) return;  // the path listed twice: the first line counts
  States[index] = State::Settled;
  Verdicts[index] = Compared(Now[index], listed.Hash);
}

void TreeAudit::EndSettling() {
  for (std::size_t i = 0; i < Now.size(); ++i) {
    // A path that came twice among the files now is settled by its first.
    const std::size_t first = ByPath.find(Now[i].Path)->second;
    if (first != i && States[first] == State::Settled) {
      States[i] = State::Settled;
      Verdicts[i] = Compared(Now[i], Verdicts[first].ListedHash);
      continue;
    }
    if (States[i] == State::Unlisted && Now[i].Hash) ByHash[*Now[i].Hash].Files.push_back(i);
  }
}

void TreeAudit::Place(const ListingEntry& listed, std::uint64_t sequence) {
  if (!listed.Hash) return;
  const auto at = ByHash.find(*listed.Hash);
  if (at == ByHash.end()) return;
  Unlisted& files = at->second;
  if (!files.FirstListedPath) files.FirstListedPath = listed.Path;
  const bool gone = ByPath.find(listed.Path) == ByPath.end();
  if (!gone || files.Placed == files.Files.size()) return;
  // Renamed: the file takes this listed path's place.
  AuditVerdict& verdict = Verdicts[files.Files[files.Placed++]];
  verdict = {AuditClass::Moved, listed.Path, listed.Hash};
  PlacedEntries.insert(sequence);
}

std::optional<AuditVerdict> TreeAudit::MissingOf(const ListingEntry& listed, std::uint64_t sequence) const {
  if (ByPath.find(listed.Path) != ByPath.end() || PlacedEntries.count(sequence) != 0) return std::nullopt;
  return AuditVerdict{AuditClass::Missing, listed.Path, listed.Hash};
}

AuditVerdict TreeAudit::VerdictOf(std::size_t index) const {
  if (States[index] == State::Settled || Verdicts[index].Kind == AuditClass::Moved) return Verdicts[index];
  // Not listed by path and given no gone path: a copy of a file whose path
  // is still listed, or new.
  if (const auto& hash = Now[index].Hash) {
    if (const auto at = ByHash.find(*hash); at != ByHash.end() && at->second.FirstListedPath) {
      return {AuditClass::Moved, *at->second.FirstListedPath, hash};
    }
  }
  return {AuditClass::New, "", std::nullopt};
}

}  // namespace quillon::tool
