// The audit's three passes over a listing, on files and listings made here.
#include "tool/core/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::tool {
namespace {

BaselineEntry Listed(const std::string& path, std::optional<std::uint64_t> hash) {
  BaselineEntry entry;
  entry.Path = path;
  entry.Hash = hash;
  return entry;
}

// Each file's class and listed path, then each missing path, as
// "class path [listed]" lines.
std::vector<std::string> Audit(std::vector<AuditFile> now, const std::vector<BaselineEntry>& listing) {
  TreeAudit audit(std::move(now));
  for (const BaselineEntry& entry : listing) audit.Settle(entry);
  audit.EndSettling();
  for (std::size_t i = 0; i < listing.size(); ++i) audit.Place(listing[i], i);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < audit.Files(); ++i) {
    const AuditVerdict verdict = audit.VerdictOf(i);
    std::string line = std::string(AuditClassName(verdict.Kind)) + " " + audit.File(i).Path;
    if (verdict.Kind == AuditClass::Moved) line += " " + verdict.ListedPath;
    lines.push_back(line);
  }
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (const auto missing = audit.MissingOf(listing[i], i)) lines.push_back("missing " + missing->ListedPath);
  }
  return lines;
}

TEST(TreeAuditTest, EachFileAndEachListedPathHasOneClass) {
  const struct {
    const char* What;
    std::vector<AuditFile> Now;
    std::vector<BaselineEntry> Listing;
    std::vector<std::string> Expected;
  } cases[] = {
      {"matched, modified, no-hash",
       {{"a", 1, 0, {}}, {"b", 3, 0, {}}, {"c", std::nullopt, 0, {}}},
       {Listed("a", 1), Listed("b", 2), Listed("c", std::nullopt)},
       {"matched a", "modified b", "no-hash c"}},
      {"a file that has a hash now where the listing had none",
       {{"c", 7, 0, {}}},
       {Listed("c", std::nullopt)},
       {"modified c"}},
      {"renamed", {{"new", 1, 0, {}}}, {Listed("old", 1)}, {"moved new old"}},
      {"renamed and modified", {{"new", 2, 0, {}}}, {Listed("old", 1)}, {"new new", "missing old"}},
      {"two listed twins, both renamed",
       {{"x", 5, 0, {}}, {"y", 5, 0, {}}},
       {Listed("a", 5), Listed("b", 5)},
       {"moved x a", "moved y b"}},
      {"two listed twins, one renamed, one gone",
       {{"x", 5, 0, {}}},
       {Listed("a", 5), Listed("b", 5)},
       {"moved x a", "missing b"}},
      {"a copy of a file still there takes no path that is gone",
       {{"a", 5, 0, {}}, {"copy", 5, 0, {}}},
       {Listed("a", 5), Listed("gone", 6)},
       {"matched a", "moved copy a", "missing gone"}},
      {"a rename is preferred to a copy",
       {{"a", 5, 0, {}}, {"renamed", 5, 0, {}}},
       {Listed("a", 5), Listed("was", 5)},
       {"matched a", "moved renamed was"}},
      {"a path listed twice: the first line counts", {{"a", 1, 0, {}}}, {Listed("a", 1), Listed("a", 2)}, {"matched a"}},
      {"a path twice now: each compared with the listing",
       {{"a", 1, 0, {}}, {"a", 2, 0, {}}},
       {Listed("a", 1)},
       {"matched a", "modified a"}},
      {"a file without a hash is never moved",
       {{"n", std::nullopt, 0, {}}},
       {Listed("o", std::nullopt)},
       {"new n", "missing o"}},
      {"an empty listing", {{"a", 1, 0, {}}}, {}, {"new a"}},
      {"nothing now", {}, {Listed("a", 1), Listed("b", std::nullopt)}, {"missing a", "missing b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Audit(c.Now, c.Listing), c.Expected) << c.What;
}

}  // namespace
}  // namespace quillon::tool
