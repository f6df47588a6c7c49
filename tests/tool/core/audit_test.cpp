// The audit's three passes over a listing, on files and listings made here.
#include "tool/core/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::tool {
namespace {

// An entry with a content hash at most. Its size and digests stay unset, so the size of 0 that the
// files in the first table carry is not compared with anything.
BaselineEntry Listed(const std::string& path, std::optional<std::uint64_t> hash) {
  BaselineEntry entry;
  entry.Path = path;
  entry.Hash = hash;
  return entry;
}

// Each file's class and listed path, then each missing path, as
// "class path [listed]" lines.
std::vector<std::string> Audit(std::vector<AuditFile> now, const std::vector<BaselineEntry>& listing) {
  // The order of calls matters: every entry is settled by its own path before any is placed, so
  // that a file still at its listed path is known before moves are looked for. Place and MissingOf
  // get the same entry with the same index, and verdicts are read only after the last Place.
  TreeAudit audit(std::move(now));
  for (const BaselineEntry& entry : listing) audit.Settle(entry);
  audit.EndSettling();
  for (std::size_t i = 0; i < listing.size(); ++i) audit.Place(listing[i], i);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < audit.Files(); ++i) {
    const AuditVerdict verdict = audit.VerdictOf(i);
    std::string line = std::string(AuditClassName(verdict.Kind)) + " " + audit.File(i).Path;
    // Only a moved file shows its listed path, as in "moved new old"; for the other classes the
    // file's own path is enough.
    if (verdict.Kind == AuditClass::Moved) line += " " + verdict.ListedPath;
    lines.push_back(line);
  }
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (const auto missing = audit.MissingOf(listing[i], i)) lines.push_back("missing " + missing->ListedPath);
  }
  return lines;
}

// An AuditFile is written as path, content hash, size, digests. A move needs equal content: "new"
// with hash 1 takes "old" with hash 1, but with hash 2 it is new and "old" is missing. Twins are
// paired in order, x with a and y with b. A copy may name a path that is still matched, as copy
// does with a, but a listed path with no file left is taken first, which is why "renamed" gets
// "was".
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
      {"a path listed twice: the first line counts",
       {{"a", 1, 0, {}}},
       {Listed("a", 1), Listed("a", 2)},
       {"matched a"}},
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

// A file with digests made from `seed`, and its size.
AuditFile Digested(const std::string& path, std::uint8_t seed, std::uint64_t size) {
  // Both digests are filled with the same byte, so a baseline can agree with one and differ from
  // the other. The content hash stays unset, which leaves the digests and the size to decide.
  AuditFile file{path, std::nullopt, size, {}};
  file.Digests.Sha256.emplace().fill(seed);
  file.Digests.Md5.emplace().fill(seed);
  return file;
}

// The size comes before the content hash here, the reverse of AuditFile. An argument of nullopt
// leaves that value out of the entry, which is different from a digest filled with 0.
BaselineEntry Baseline(const std::string& path, std::optional<std::uint64_t> size, std::optional<std::uint8_t> sha256,
                       std::optional<std::uint8_t> md5, std::optional<std::uint64_t> hash = std::nullopt) {
  BaselineEntry entry{path, size, hash, {}};
  if (sha256) entry.Digests.Sha256.emplace().fill(*sha256);
  if (md5) entry.Digests.Md5.emplace().fill(*md5);
  return entry;
}

// The order is sha256, then md5, then size. With seed 1 in the file, a baseline of sha256 1 and
// md5 2 is matched, while sha256 2 and md5 1 is modified. Size alone can prove a change, 70002
// against 70000, but equal sizes prove nothing and give no-hash. A listed content hash that the
// file now lacks counts as a change even at the same size.
TEST(TreeAuditTest, TheStrongestValueBothSidesHaveDecides) {
  const struct {
    const char* What;
    std::vector<AuditFile> Now;
    std::vector<BaselineEntry> Listing;
    std::vector<std::string> Expected;
  } cases[] = {
      {"sha256 over md5", {Digested("a", 1, 5)}, {Baseline("a", 5, 1, 2)}, {"matched a"}},
      {"sha256 that differs", {Digested("a", 1, 5)}, {Baseline("a", 5, 2, 1)}, {"modified a"}},
      {"md5 where the baseline has no sha256",
       {Digested("a", 1, 5)},
       {Baseline("a", 5, std::nullopt, 1)},
       {"matched a"}},
      {"a size that differs, no digest",
       {{"a", std::nullopt, 70002, {}}},
       {Baseline("a", 70000, std::nullopt, std::nullopt)},
       {"modified a"}},
      {"the same size, nothing to compare",
       {{"a", std::nullopt, 70000, {}}},
       {Baseline("a", 70000, std::nullopt, std::nullopt)},
       {"no-hash a"}},
      {"a listed content hash the file no longer has",
       {{"a", std::nullopt, 9, {}}},
       {Baseline("a", 9, std::nullopt, std::nullopt, 7)},
       {"modified a"}},
      {"a checksum file has no size",
       {Digested("a", 1, 5)},
       {Baseline("a", std::nullopt, 1, std::nullopt)},
       {"matched a"}},
      {"moved by its digest", {Digested("new", 3, 5)}, {Baseline("old", 5, 3, std::nullopt)}, {"moved new old"}},
      {"a leading ./ does not count", {Digested("./a", 1, 5)}, {Baseline("a", 5, 1, std::nullopt)}, {"matched ./a"}},
      {"paths as given stay apart",
       {Digested("etc/passwd", 1, 5), Digested("bin/passwd", 2, 5)},
       {Baseline("bin/passwd", 5, 2, std::nullopt), Baseline("etc/passwd", 5, 1, std::nullopt)},
       {"matched etc/passwd", "matched bin/passwd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Audit(c.Now, c.Listing), c.Expected) << c.What;
}

// The entries a baseline's lines give, as "path size sha256-first-byte".
std::vector<std::string> Read(const std::vector<std::string>& lines, BaselineFormat expected) {
  // One parser reads all the lines, because what it learns from the first ones decides how the
  // later ones are read. Lines that yield neither an entry nor an error, such as headers and
  // comments, leave no trace in the result.
  BaselineParser parser;
  std::vector<std::string> read;
  for (const std::string& line : lines) {
    const BaselineLineResult result = parser.Parse(line);
    if (const auto* failure = std::get_if<ListingError>(&result)) read.push_back("error: " + failure->Message);
    if (const auto* entry = std::get_if<BaselineEntry>(&result)) {
      // A dash stands for a size or sha256 that the line did not give; md5 and the content hash
      // are only noted as present.
      read.push_back(entry->Path + " " + (entry->Size ? std::to_string(*entry->Size) : "-") + " " +
                     (entry->Digests.Sha256 ? std::to_string((*entry->Digests.Sha256)[0]) : "-") +
                     (entry->Digests.Md5 ? " md5" : "") + (entry->Hash ? " hash" : ""));
    }
  }
  // The format is asked for after the last line, when the content has settled it.
  EXPECT_EQ(parser.Format(), expected);
  return read;
}

TEST(BaselineTest, TheFormIsToldFromTheContent) {
  // Two digits make a byte, so a sha256 of all ones starts with 0x11, the 17 in the expected
  // lines.
  const std::string sha(64, '1'), md5(32, '2');
  // The file name is the last column and keeps its own comma, so "./c,omma" stays in one piece.
  // The CR at the end is dropped.
  EXPECT_EQ(Read({"%%%% HASHDEEP-1.0", "%%%% size,md5,sha256,filename", "## Invoked from: /x", "## ",
                  "3," + md5 + "," + sha + ",./c,omma\r"},
                 BaselineFormat::Hashdeep),
            std::vector<std::string>{"./c,omma 3 17 md5"});
  // A column the parser has no use for, here tiger, is read past and does not refuse the line.
  EXPECT_EQ(Read({"%%%% HASHDEEP-1.0", "%%%% size,tiger,filename", "5,abc,a"}, BaselineFormat::Hashdeep),
            std::vector<std::string>{"a 5 -"});
  // A hashdeep line needs the line that names its columns first. Only the first 27 characters are
  // compared, which leaves the rest of the message free to change.
  EXPECT_EQ(Read({"%%%% HASHDEEP-1.0", "3,x"}, BaselineFormat::Hashdeep)[0].substr(0, 27),
            "error: a hashdeep line befo");
  // A single checksum file may mix the plain form, the tagged form and content hashes; each line
  // is told by itself.
  EXPECT_EQ(Read({"# made with sha256sum", sha + "  a", "MD5 (b) = " + md5, "0000000000000001  c"},
                 BaselineFormat::Checksums),
            (std::vector<std::string>{"a - 17", "b - - md5", "c - - hash"}));
  EXPECT_EQ(
      Read({"#quillon listing 2\thash\tsize\tsha256\tpath", "-\t9\t" + sha + "\tetc/x"}, BaselineFormat::HeadedListing),
      std::vector<std::string>{"etc/x 9 17"});
  // The blank line does not settle the format; the three tabbed fields after it do.
  EXPECT_EQ(Read({"", "0000000000000001\t9\tx"}, BaselineFormat::Listing), std::vector<std::string>{"x 9 - hash"});
  BaselineParser old;
  old.Parse("-\t9\tx");
  // A listing without a header has paths relative to the roots walked, and one line of it is
  // enough to tell.
  EXPECT_TRUE(old.NamesRelativeToRoots());
}

}  // namespace
}  // namespace quillon::tool
