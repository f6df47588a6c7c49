// The listing parser and the audit on arbitrary text. The input is two
// listings, the files now and the listing made earlier, split at the first
// NUL byte. Besides not crashing: a parsed entry's line, written again and
// parsed again, gives the same entry; and the audit gives each file one
// class, and a listed path that is gone is either one that files moved
// from or missing, never both.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tool/core/audit.h"
#include "tool/core/baseline.h"
#include "tool/core/listing.h"
#include "tool/core/text_format.h"

namespace {

using quillon::tool::AuditClass;

// The path as the audit compares paths: without a leading "./".
std::string Key(std::string_view path) {
  while (path.size() > 2 && path.starts_with("./")) path.remove_prefix(2);
  return std::string(path);
}

quillon::tool::BaselineEntry Listed(const quillon::tool::ListingEntry& entry) {
  return {entry.Path, entry.Size, entry.Hash, {}};
}

bool SameEntry(const quillon::tool::ListingEntry& a, const quillon::tool::ListingEntry& b) {
  return a.Hash == b.Hash && a.Size == b.Size && a.Path == b.Path && a.Package == b.Package && a.Tag == b.Tag;
}

std::vector<quillon::tool::ListingEntry> Entries(std::string_view text) {
  std::vector<quillon::tool::ListingEntry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto parsed = quillon::tool::ParseListingLine(line);
    const auto* entry = std::get_if<quillon::tool::ListingEntry>(&parsed);
    if (entry == nullptr) continue;
    const auto again = quillon::tool::ParseListingLine(quillon::tool::ListingLine(*entry));
    const auto* second = std::get_if<quillon::tool::ListingEntry>(&again);
    if (second == nullptr || !SameEntry(*entry, *second)) std::abort();
    entries.push_back(*entry);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\0');
  const std::vector<quillon::tool::ListingEntry> now = Entries(text.substr(0, split));
  const std::vector<quillon::tool::ListingEntry> listing =
      split == std::string_view::npos ? std::vector<quillon::tool::ListingEntry>() : Entries(text.substr(split + 1));

  std::vector<quillon::tool::AuditFile> files;
  std::set<std::string> paths;
  for (const auto& entry : now) {
    files.push_back({entry.Path, entry.Hash, entry.Size, {}});
    paths.insert(Key(entry.Path));
  }
  quillon::tool::TreeAudit audit(files);
  for (const auto& entry : listing) audit.Settle(Listed(entry));
  audit.EndSettling();
  for (std::size_t i = 0; i < listing.size(); ++i) audit.Place(Listed(listing[i]), i);

  // Without digests, the content hash is the only value two sides share:
  // a matched or moved file has one, and it is the one listed.
  const auto sameHash = [](const quillon::tool::AuditFile& file, const quillon::tool::AuditVerdict& verdict) {
    return file.Hash && verdict.ListedValue == quillon::tool::Hex64(*file.Hash);
  };
  std::set<std::string> renamedFrom;
  for (std::size_t i = 0; i < audit.Files(); ++i) {
    const auto verdict = audit.VerdictOf(i);
    const auto& file = audit.File(i);
    if (verdict.Kind == AuditClass::Missing) std::abort();
    if (verdict.Kind == AuditClass::Moved) {
      if (!sameHash(file, verdict)) std::abort();
      if (paths.count(Key(verdict.ListedPath)) == 0) renamedFrom.insert(Key(verdict.ListedPath));
    }
    if (verdict.Kind == AuditClass::Matched &&
        (!sameHash(file, verdict) || Key(verdict.ListedPath) != Key(file.Path))) {
      std::abort();
    }
  }
  std::set<std::string> gone;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const bool there = paths.count(Key(listing[i].Path)) != 0;
    const auto missing = audit.MissingOf(Listed(listing[i]), i);
    if (missing && there) std::abort();
    if (!missing && !there) gone.insert(Key(listing[i].Path));
  }
  // The gone paths that are not missing are exactly those files moved from.
  if (gone != renamedFrom) std::abort();
  return 0;
}
