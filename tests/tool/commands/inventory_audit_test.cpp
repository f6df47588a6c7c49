// What a tree holds of the databases' packages (inventory), and what changed
// in a tree since a listing of it was made (audit), through the executable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/data_base_bytes.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

class TreeTest : public ToolFixture {
 protected:
  void SetUp() override {}

  // Writes `count` files below `folder`, numbered from `first`, each with
  // the content "`label` N".
  void Files(const std::string& folder, const std::string& label, int first, int count) {
    fs::create_directories(Dir / folder);
    for (int i = first; i < first + count; ++i) {
      // Appended rather than "f" + ...: g++ 12 at -O3 reports a false
      // -Wrestrict on operator+(const char*, string&&).
      std::string name = "f";
      name += std::to_string(i);
      WriteText(Dir / folder / name, label + " " + std::to_string(i));
    }
  }
};

TEST_F(TreeTest, InventoryShowsWhichPackagesATreeHolds) {
  // 118 of the 120 files of 4.2 and 3 of the 120 of 4.1.
  Files("v42", "4.2", 0, 120);
  Files("v41", "4.1", 0, 120);
  Files("tree", "4.2", 0, 118);
  Files("tree/old", "4.1", 0, 3);
  const std::string db = Build(
      "vendor.kfix", {"--package", "vendor-tools 4.2", Path("v42"), "--package", "vendor-tools 4.1", Path("v41")});

  const ToolResult text = Run({"inventory", db, Path("tree")});
  EXPECT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_EQ(text.Out, "98%   118 of 120          vendor-tools 4.2\n");
  EXPECT_TRUE(Contains(text.Err, "121 known by content, 0 known by name and size only, 0 unknown")) << text.Err;
  EXPECT_TRUE(Contains(text.Err, "1 of 2 packages present (at least 50%")) << text.Err;

  const ToolResult csv = Run({"inventory", "-q", db, Path("tree"), "--csv"});
  EXPECT_EQ(csv.Out,
            "package,records,found,share,present,status\r\n"
            "vendor-tools 4.2,120,118,0.9833333333333333,true,present\r\n"
            "vendor-tools 4.1,120,3,0.025,false,partly-present\r\n");
  const ToolResult low = Run({"inventory", "-q", db, Path("tree"), "--min-share", "0.02"});
  EXPECT_EQ(Lines(low.Out).size(), 2u) << low.Out;
  const ToolResult none = Run({"inventory", "-q", db, Path("tree/old"), "--min-share", "0.5"});
  EXPECT_EQ(none.ExitCode, 1) << "no package present";
  EXPECT_EQ(none.Out, "");
}

TEST_F(TreeTest, InventoryCountsEachPackageByItsDistinctContent) {
  // pp is in both databases, with one file in common and one of its own in
  // each; q shares nothing. The tree holds p's common file twice, q's
  // second file, a file that only a name key knows and a stranger.
  Files("p1", "p", 0, 2);  // p 0, p 1
  fs::create_directories(Dir / "p2");
  WriteText(Dir / "p2" / "f0", "p 0");
  WriteText(Dir / "p2" / "f9", "p 9");
  Files("q", "q", 0, 4);
  fs::create_directories(Dir / "big");
  WriteText(Dir / "big" / "data.bin", std::string(20000, 'x'));  // over 16 KiB: no content hash
  const std::string first = Build(
      "first.kfix", {"--package", "pp", Path("p1"), "--package", "q", Path("q"), "--package", "data", Path("big")});
  const std::string second = Build("second.kfix", {"--package", "pp", Path("p2")});
  fs::create_directories(Dir / "tree");
  WriteText(Dir / "tree" / "one", "p 0");
  WriteText(Dir / "tree" / "again", "p 0");
  WriteText(Dir / "tree" / "q1", "q 1");
  WriteText(Dir / "tree" / "stranger", "nobody's");
  fs::copy_file(Dir / "big" / "data.bin", Dir / "tree" / "data.bin");

  const ToolResult json = Run({"inventory", "-d", first, "-d", second, Path("tree"), "--json"});
  EXPECT_EQ(json.ExitCode, 1) << json.Err;  // pp has 1 of 3, q 1 of 4: neither at 50%
  std::vector<std::string> rows;
  for (const std::string& line : Lines(json.Out)) {
    const nlohmann::json row = nlohmann::json::parse(line);
    rows.push_back(row["package"].get<std::string>() + " " + std::to_string(row["found"].get<int>()) + "/" +
                   std::to_string(row["records"].get<int>()));
  }
  // By share, then name; a package with no records at all comes last.
  EXPECT_EQ(rows, (std::vector<std::string>{"pp 1/3", "q 1/4", "data 0/0"}));
  EXPECT_TRUE(Contains(json.Err, "5 files in")) << json.Err;
  EXPECT_TRUE(Contains(json.Err, "3 known by content, 1 known by name and size only, 1 unknown")) << json.Err;

  // The paths may come from a list, as scan takes them.
  WriteText(Dir / "paths.list", Path("tree") + "\n");
  const ToolResult listed = Run({"inventory", "-d", first, "-d", second, "--files-from", Path("paths.list"), "--json"});
  EXPECT_EQ(listed.Out, json.Out) << listed.Err;

  const ToolResult missing = Run({"inventory", Path("none.kfix"), Path("tree")});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_TRUE(Contains(missing.Err, "none.kfix")) << missing.Err;
}

// Two databases of enough records that the record tables are counted in
// several ranges of hashes at once (a range is tens of thousands of
// records), with hashes of several packages, hashes held twice by one
// package, and hashes in both databases: every count is the one the
// records say, at any thread count, for one database and for two.
TEST_F(TreeTest, InventoryCountsLargeTablesAsTheirRecordsSay) {
  Files("tree", "tree", 0, 40);
  const ToolResult hashed = Run({"hash", "--listing", Path("tree")});
  ASSERT_EQ(hashed.ExitCode, 0) << hashed.Err;
  std::vector<std::uint64_t> treeHashes;
  for (const std::string& line : Lines(hashed.Out)) {
    if (!line.starts_with("#")) treeHashes.push_back(std::stoull(line.substr(0, 16), nullptr, 16));
  }
  ASSERT_EQ(treeHashes.size(), 40u);
  const std::set<std::uint64_t> inTree(treeHashes.begin(), treeHashes.end());

  constexpr std::uint32_t Packages = 41;  // the last holds tree files only
  DataBaseWriter writers[2];
  for (DataBaseWriter& writer : writers) {
    for (std::uint32_t p = 0; p < Packages; ++p) {
      const std::string name = p + 1 < Packages ? "pkg " + std::to_string(p) : "tree only";
      writer.AddPackage(std::u16string(name.begin(), name.end()));
    }
    writer.AddNameKey(NameKey{1, 5});
  }
  // For each database alone and for both: package -> its distinct hashes.
  std::map<std::uint32_t, std::set<std::uint64_t>> held[3];
  const auto add = [&](int db, std::uint64_t hash, std::uint32_t package) {
    writers[db].AddFileRecord(hash, package, static_cast<std::uint8_t>(hash % 7));
    held[db][package].insert(hash);
    held[2][package].insert(hash);
  };
  std::uint64_t state = 12345;
  const auto random = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 11;
  };
  for (int i = 0; i < 150000; ++i) {
    const std::uint64_t hash = random();
    const auto package = static_cast<std::uint32_t>(random() % (Packages - 1));
    const int db = i % 3 == 0 ? 1 : 0;
    add(db, hash, package);
    if (i % 11 == 0) add(db, hash, package);                                                // twice in one package
    if (i % 13 == 0) add(db, hash, static_cast<std::uint32_t>(random() % (Packages - 1)));  // and maybe another
    if (i % 17 == 0) add(1 - db, hash, package);                                            // in both databases
  }
  for (std::size_t i = 0; i < treeHashes.size(); ++i) {
    add(i % 2 == 0 ? 0 : 1, treeHashes[i], static_cast<std::uint32_t>(i % 6));
    if (i % 3 == 0) add(0, treeHashes[i], Packages - 1);
  }
  // Runs of one hash longer than a few hundred records, one a tree file's.
  const std::uint64_t common = random();
  for (std::uint32_t n = 0; n < 700; ++n) {
    add(0, treeHashes[1], n % (Packages - 1));
    add(static_cast<int>(n % 2), common, n % 7);
  }
  WriteBytes(Dir / "first.kfix", Written(writers[0]));
  WriteBytes(Dir / "second.kfix", Written(writers[1]));

  const auto expected = [&](int which) {
    std::map<std::string, std::string> counts;
    for (const auto& [package, hashes] : held[which]) {
      const auto found = std::count_if(hashes.begin(), hashes.end(), [&](std::uint64_t h) { return inTree.count(h); });
      const std::string name = package + 1 < Packages ? "pkg " + std::to_string(package) : "tree only";
      counts[name] = std::to_string(found) + "/" + std::to_string(hashes.size());
    }
    return counts;
  };
  const auto counted = [](const ToolResult& json) {
    std::map<std::string, std::string> counts;
    for (const std::string& row : Lines(json.Out)) {
      const nlohmann::json parsed = nlohmann::json::parse(row);
      counts[parsed["package"].get<std::string>()] =
          std::to_string(parsed["found"].get<int>()) + "/" + std::to_string(parsed["records"].get<int>());
    }
    return counts;
  };
  for (const char* jobs : {"1", "3", "16"}) {
    const ToolResult one = Run({"inventory", "-q", "-j", jobs, Path("first.kfix"), Path("tree"), "--json"});
    EXPECT_EQ(one.ExitCode, 0) << one.Err;  // "tree only" is present
    EXPECT_EQ(counted(one), expected(0)) << "-j " << jobs;
    const ToolResult two = Run(
        {"inventory", "-q", "-j", jobs, "-d", Path("first.kfix"), "-d", Path("second.kfix"), Path("tree"), "--json"});
    EXPECT_EQ(two.ExitCode, 0) << two.Err;
    EXPECT_EQ(counted(two), expected(2)) << "-j " << jobs;
  }
}

// A record table out of order is refused, whichever way it would be
// counted, in the words of verify, and nothing is reported of it.
TEST_F(TreeTest, InventoryRefusesARecordTableOutOfOrder) {
  Files("p", "p", 0, 3);
  const std::string db = Build("bad.kfix", {"--package", "pp", Path("p")});
  // Three records after the header and three name keys: the first and the
  // last change places.
  Bytes bytes = ReadBytes(Dir / "bad.kfix");
  const std::size_t records = 16 + 3 * 5;
  std::swap_ranges(bytes.begin() + records, bytes.begin() + records + 11, bytes.begin() + records + 22);
  WriteBytes(Dir / "bad.kfix", bytes);
  for (const char* jobs : {"1", "4"}) {
    const ToolResult result = Run({"inventory", "-q", "-j", jobs, db, Path("p")});
    EXPECT_EQ(result.ExitCode, 2) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_TRUE(Contains(result.Err, "out of order")) << result.Err;
  }
}

// A tree of six files (two with the same content, one without a content
// hash) and the listing of it made before each case changes it.
class AuditTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    Tree = Dir / "tree";
    fs::create_directories(Tree / "sub");
    WriteText(Tree / "a", "alpha");
    WriteText(Tree / "b", "bravo");
    WriteText(Tree / "c", "charlie");
    WriteText(Tree / "sub" / "same1", "twin");
    WriteText(Tree / "sub" / "same2", "twin");
    WriteText(Tree / "big", std::string(20000, 'z'));  // over 16 KiB: no content hash
    const ToolResult listed = Run({"hash", "--listing", Tree.string()});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    WriteText(Dir / "before.list", listed.Out);
  }

  // Audit lines ("STATUS   PATH (listed as PATH)") with each path inside
  // the tree: a listing names the files as the walk reached them.
  std::string InTree(const std::string& lines) const {
    std::string inTree;
    for (const std::string& line : Lines(lines)) {
      const bool marked = line.front() == '\\';
      const std::size_t start = marked ? 10 : 9;
      std::string rest = line.substr(start);
      const std::size_t listed = rest.find(" (listed as ");
      if (listed != std::string::npos) rest.insert(listed + 12, Tree.string() + "/");
      inTree += line.substr(0, start) + Tree.string() + "/" + rest + "\n";
    }
    return inTree;
  }

  fs::path Tree;
};

TEST_F(AuditTest, EachChangeHasItsClass) {
  const struct {
    const char* What;
    void (*Change)(const fs::path& tree);
    std::string Lines;  // with --changed: everything but the matched files
    const char* Summary;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, "", "6 matched, 0 moved, 0 modified, 0 new, 0 no-hash, 0 missing"},
      {"moved", [](const fs::path& t) { fs::rename(t / "a", t / "sub" / "a2"); }, "moved    sub/a2 (listed as a)\n",
       "5 matched, 1 moved"},
      {"modified", [](const fs::path& t) { WriteText(t / "b", "bravo!"); }, "modified b\n", "0 moved, 1 modified"},
      {"new", [](const fs::path& t) { WriteText(t / "d", "delta"); }, "new      d\n", "1 new"},
      {"missing", [](const fs::path& t) { fs::remove(t / "c"); }, "missing  c\n", "1 missing"},
      {"renamed and modified",
       [](const fs::path& t) {
         fs::remove(t / "c");
         WriteText(t / "c2", "charlie!");
       },
       "new      c2\nmissing  c\n", "0 moved, 0 modified, 1 new, 0 no-hash, 1 missing"},
      {"one of two listed twins gone", [](const fs::path& t) { fs::remove(t / "sub" / "same2"); },
       "missing  sub/same2\n", "5 matched, 0 moved"},
      {"one of two listed twins renamed", [](const fs::path& t) { fs::rename(t / "sub" / "same2", t / "twin"); },
       "moved    twin (listed as sub/same2)\n", "5 matched, 1 moved, 0 modified, 0 new, 0 no-hash, 0 missing"},
      {"a copy of a file still there", [](const fs::path& t) { fs::copy_file(t / "a", t / "a-copy"); },
       "moved    a-copy (listed as a)\n", "6 matched, 1 moved"},
      {"contents swapped",
       [](const fs::path& t) {
         WriteText(t / "a", "bravo");
         WriteText(t / "b", "alpha");
       },
       "modified a\nmodified b\n", "4 matched, 0 moved, 2 modified"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.Change(Tree);
    const ToolResult result = Run({"audit", "--changed", Path("before.list"), Tree.string()});
    // The file over 16 KiB, without a content hash, is matched by its digest.
    EXPECT_EQ(result.ExitCode, c.Lines.empty() ? 0 : 1) << c.What << ": " << result.Err;
    EXPECT_EQ(result.Out, InTree(c.Lines)) << c.What;
    EXPECT_TRUE(Contains(result.Err, c.Summary)) << c.What << ": " << result.Err;
    fs::remove_all(Tree);
  }
}

TEST_F(AuditTest, AuditsInEveryFormatAndAgainstAnotherListing) {
  fs::remove(Tree / "big");
  const ToolResult listed = Run({"hash", "--listing", Tree.string()});
  WriteText(Dir / "before.list", listed.Out);
  const ToolResult same = Run({"audit", Path("before.list"), Tree.string()});
  EXPECT_EQ(same.ExitCode, 0) << same.Err;
  EXPECT_EQ(same.Out, InTree("matched  a\nmatched  b\nmatched  c\nmatched  sub/same1\nmatched  sub/same2\n"));

  fs::rename(Tree / "a", Tree / "a2");
  WriteText(Tree / "b", "bravo!");
  fs::remove(Tree / "c");
  const ToolResult csv = Run({"audit", "-q", "--csv", "--changed", Path("before.list"), Tree.string()});
  EXPECT_EQ(csv.ExitCode, 1);
  const std::vector<std::string> rows = Lines(csv.Out);
  ASSERT_EQ(rows.size(), 4u) << csv.Out;
  // The last column names the value compared.
  EXPECT_EQ(rows[0], "status,path,listed_path,hash,listed_hash,digest\r");
  const std::string t = Tree.string() + "/";
  EXPECT_TRUE(rows[1].starts_with("moved," + t + "a2," + t + "a,")) << rows[1];
  EXPECT_TRUE(rows[1].ends_with(",sha256\r")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("modified," + t + "b," + t + "b,")) << rows[2];
  EXPECT_TRUE(rows[3].starts_with("missing,," + t + "c,,")) << rows[3];

  // Two listings, with no file touched: the same answer; either may come
  // from standard input.
  const ToolResult after = Run({"hash", "--listing", Tree.string()});
  WriteText(Dir / "after.list", after.Out);
  const ToolResult lists = Run({"audit", "-q", "--csv", "--changed", Path("before.list"), Path("after.list")});
  EXPECT_EQ(lists.ExitCode, 1);
  EXPECT_EQ(lists.Out, csv.Out);
  const ToolResult piped = Run({"audit", "-q", "--csv", "--changed", "-", Path("after.list")}, listed.Out);
  EXPECT_EQ(piped.Out, csv.Out) << piped.Err;
  const ToolResult json = Run({"audit", "-q", "--json", Path("after.list"), "-"}, after.Out);
  EXPECT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(Lines(json.Out).size(), 4u);
  EXPECT_EQ(nlohmann::json::parse(Lines(json.Out)[0])["status"], "matched");
}

// Baselines long enough that their lines are parsed in many runs on several
// threads, in each form, with lines that change how the lines after them
// are read (a header, hashdeep's column lines) among them, and one that is
// not an entry far from the start: every thread count gives the answer and
// the complaint of one thread.
TEST_F(AuditTest, LongBaselinesGiveOneAnswerAtAnyThreadCount) {
  struct Listed {
    std::string Hash, Size, Sha256, Path;
  };
  std::vector<Listed> tree;
  const Bytes before = ReadBytes(Dir / "before.list");
  for (const std::string& line : Lines(std::string(before.begin(), before.end()))) {
    if (line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u) << line;
    tree.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  const auto gone = [](int i) {
    char hex[65];
    std::snprintf(hex, sizeof hex, "%016x%016x%016x%016x", i, i * 7, i * 13, i * 31);
    return Listed{std::string(hex, 16), std::to_string(100 + i), hex,
                  "/gone/dir" + std::to_string(i % 9) + "/f" + std::to_string(i)};
  };
  std::string listing = "#quillon listing 2\thash\tsize\tsha256\tpath\n";
  std::string hashdeep = "%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n## made by hand\n";
  std::string checksums;
  for (int i = 0; i < 6000; ++i) {
    const Listed entry = gone(i);
    if (i == 3000) {
      // The same columns in another order, and hashdeep's second file.
      listing += "#quillon listing 2\tsize\thash\tpath\tsha256\n";
      hashdeep += "%%%% HASHDEEP-1.0\n%%%% sha256,size,filename\n";
    }
    listing += i < 3000 ? entry.Hash + "\t" + entry.Size + "\t" + entry.Sha256 + "\t" + entry.Path + "\n"
                        : entry.Size + "\t" + entry.Hash + "\t" + entry.Path + "\t" + entry.Sha256 + "\n";
    hashdeep += i < 3000 ? entry.Size + "," + entry.Sha256.substr(0, 32) + "," + entry.Sha256 + "," + entry.Path + "\n"
                         : entry.Sha256 + "," + entry.Size + "," + entry.Path + "\n";
    checksums += entry.Sha256 + "  " + entry.Path + "\n";
    if (i == 4500) {
      for (const Listed& file : tree) {
        listing += file.Size + "\t" + file.Hash + "\t" + file.Path + "\t" + file.Sha256 + "\n";
        hashdeep += file.Sha256 + "," + file.Size + "," + file.Path + "\n";
        checksums += file.Sha256 + "  " + file.Path + "\n";
      }
    }
  }
  std::string broken = listing;
  std::size_t at = 0;
  for (int line = 1; line < 5000; ++line) at = broken.find('\n', at) + 1;
  broken.insert(at, "not\ta line\n");  // line 5000

  const struct {
    const char* What;
    std::string Text;
    int ExitCode;
  } cases[] = {
      {"a listing", listing, 1},
      {"a hashdeep file", hashdeep, 1},
      {"a checksum file", checksums, 1},
      {"a listing with a line that is not an entry", broken, 2},
  };
  for (const auto& c : cases) {
    WriteText(Dir / "long.list", c.Text);
    const ToolResult one = Run({"audit", "-q", "-j", "1", Path("long.list"), Tree.string()});
    EXPECT_EQ(one.ExitCode, c.ExitCode) << c.What << ": " << one.Err;
    if (c.ExitCode == 1) {
      EXPECT_EQ(Lines(one.Out).size(), 6000u + tree.size()) << c.What;
      EXPECT_TRUE(Contains(one.Out, "matched  " + tree.front().Path + "\n")) << c.What;
    } else {
      EXPECT_TRUE(Contains(one.Err, "long.list: line 5000: ")) << c.What << ": " << one.Err;
    }
    for (const char* jobs : {"2", "4", "16"}) {
      const ToolResult many = Run({"audit", "-q", "-j", jobs, Path("long.list"), Tree.string()});
      EXPECT_EQ(many.ExitCode, one.ExitCode) << c.What << " -j " << jobs;
      EXPECT_EQ(many.Out, one.Out) << c.What << " -j " << jobs;
      EXPECT_EQ(many.Err, one.Err) << c.What << " -j " << jobs;
    }
  }
}

TEST_F(AuditTest, MovedFilesInLongBaselinesGiveOneAnswerInEveryFormatAtAnyThreadCount) {
  // The tree's lines by path, each as hash, size, sha256, path.
  std::map<std::string, std::string> valuesOf;
  const Bytes before = ReadBytes(Dir / "before.list");
  for (const std::string& line : Lines(std::string(before.begin(), before.end()))) {
    if (line.starts_with("#")) continue;
    const std::size_t tab = line.rfind('\t');
    valuesOf[line.substr(tab + 1)] = line.substr(0, tab + 1);
  }
  const std::string a = (Tree / "a").string(), same1 = (Tree / "sub" / "same1").string();
  ASSERT_TRUE(valuesOf.count(a) == 1 && valuesOf.count(same1) == 1) << before.data();
  // a is listed only under paths that are gone: it was renamed to the
  // first, and the second is missing; sub/same2 is not listed, and its twin
  // is, late, under its own path: a copy of it.
  std::string listing = "#quillon listing 2\thash\tsize\tsha256\tpath\n";
  for (int i = 0; i < 3000; ++i) {
    char hex[65];
    std::snprintf(hex, sizeof hex, "%016x%016x%016x%016x", i, i * 7, i * 13, i * 31);
    listing +=
        std::string(hex, 16) + "\t" + std::to_string(100 + i) + "\t" + hex + "\t/gone/f" + std::to_string(i) + "\n";
    if (i == 100) {
      for (const char* name : {"b", "c", "big"})
        listing += valuesOf[(Tree / name).string()] + (Tree / name).string() + "\n";
    }
    if (i == 1500) listing += valuesOf[a] + "/gone/renamed-a\n";
    if (i == 2500) listing += valuesOf[a] + "/gone/renamed-a2\n";
    if (i == 2900) listing += valuesOf[same1] + same1 + "\n";
  }
  WriteText(Dir / "long.list", listing);

  const ToolResult text = Run({"audit", "-q", "-j", "1", Path("long.list"), Tree.string()});
  EXPECT_EQ(text.ExitCode, 1) << text.Err;
  EXPECT_TRUE(Contains(text.Out, "moved    " + a + " (listed as /gone/renamed-a)\n")) << text.Out.substr(0, 400);
  EXPECT_TRUE(Contains(text.Out, "moved    " + (Tree / "sub" / "same2").string() + " (listed as " + same1 + ")\n"));
  EXPECT_TRUE(Contains(text.Out, "missing  /gone/renamed-a2\n"));
  EXPECT_FALSE(Contains(text.Out, "missing  /gone/renamed-a\n"));
  EXPECT_EQ(Lines(text.Out).size(), 6u + 3001u);
  // --changed: the moved files and the missing paths; CSV and JSON: every
  // row, and CSV's header.
  const std::map<std::string, std::size_t> rows{{"--changed", 3003}, {"--csv", 3008}, {"--json", 3007}};
  for (const auto& [format, lines] : rows) {
    const ToolResult one = Run({"audit", "-q", format, "-j", "1", Path("long.list"), Tree.string()});
    EXPECT_EQ(one.ExitCode, 1) << format << ": " << one.Err;
    EXPECT_EQ(Lines(one.Out).size(), lines) << format;
    for (const char* jobs : {"2", "4", "16"}) {
      const ToolResult many = Run({"audit", "-q", format, "-j", jobs, Path("long.list"), Tree.string()});
      EXPECT_EQ(many.ExitCode, one.ExitCode) << format << " -j " << jobs;
      EXPECT_EQ(many.Out, one.Out) << format << " -j " << jobs;
      EXPECT_EQ(many.Err, one.Err) << format << " -j " << jobs;
    }
  }
}

TEST_F(AuditTest, NamesThatNeedEscapingAndListingsThatAreNot) {
  WriteText(Tree / "tab\there", "tabbed");
  const ToolResult listed = Run({"hash", "--listing", Tree.string()});
  WriteText(Dir / "before.list", listed.Out);
  fs::rename(Tree / "tab\there", Tree / "line\nbreak");
  const ToolResult moved = Run({"audit", "-q", "--changed", Path("before.list"), Tree.string()});
  EXPECT_EQ(moved.Out, InTree("\\moved    line\\nbreak (listed as tab\\there)\n"));

  const struct {
    std::string Listing;
    const char* Message;
  } bad[] = {
      {"0123456789abcdef\t5\n", "bad.list: line 1: expected hash, size and path"},
      {"# made before\n0123456789abcdef\tfive\tx\n", "bad.list: line 2: size \"five\""},
  };
  for (const auto& c : bad) {
    WriteText(Dir / "bad.list", c.Listing);
    const ToolResult result = Run({"audit", Path("bad.list"), Tree.string()});
    EXPECT_EQ(result.ExitCode, 2) << c.Message;
    EXPECT_EQ(result.Out, "") << c.Message;
    EXPECT_TRUE(Contains(result.Err, c.Message)) << result.Err;
  }
  const ToolResult missing = Run({"audit", Path("none.list"), Tree.string()});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_TRUE(Contains(missing.Err, "cannot read listing")) << missing.Err;
}

TEST_F(AuditTest, AFileThatCannotBeReadIsAnErrorNeverMissing) {
  if (geteuid() == 0) {
    // HostileTest.AuditTellsAFileThatCannotBeReadFromAMissingOne makes opens
    // fail for root too, by running out of descriptors.
    GTEST_SKIP() << "root reads a file whatever its permissions";
  }
  fs::permissions(Tree / "b", fs::perms::none);
  const ToolResult text = Run({"audit", "--changed", Path("before.list"), Tree.string()});
  const ToolResult csv = Run({"audit", "-q", "--csv", "--changed", Path("before.list"), Tree.string()});
  fs::permissions(Tree / "b", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(text.ExitCode, 2) << text.Err;
  EXPECT_EQ(text.Out, "error    b (Permission denied)\n");
  EXPECT_TRUE(Contains(text.Err, "b: Permission denied\n")) << text.Err;
  EXPECT_TRUE(Contains(text.Err, "0 new, 0 no-hash, 0 missing; 1 could not be read")) << text.Err;
  EXPECT_EQ(csv.ExitCode, 2) << csv.Err;
  const std::vector<std::string> rows = Lines(csv.Out);
  ASSERT_EQ(rows.size(), 3u) << csv.Out;
  EXPECT_TRUE(rows[1].starts_with("error," + Tree.string() + "/b," + Tree.string() + "/b,,"))
      << "listed, with its listed hash: " << rows[1];
}

}  // namespace
}  // namespace quillon::test
