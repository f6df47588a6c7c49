// The rows an examiner's report is made of: scan's size and digest columns,
// find by a content hash's value, and an inventory that says which packages
// it cannot assess and never takes an empty file for a package's.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/generated_bytes.h"
#include "tests/support/pe_image.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Packages of every status, and a tree of some of their files:
//   zeros   an empty file and a file over 16 KiB (no content hash): it has
//           no record but the empty file's, and is built first, so that the
//           empty file's record is its own;
//   tools   three files and an empty one; the tree holds one of the three;
//   libs    two files, both in the tree;
//   docs    two files, none in the tree.
class InventoryTest : public ToolFixture {
 protected:
  void SetUp() override {
    Package("zeros", {{"empty", ""}, {"large.bin", std::string(20000, 'L')}});
    Package("tools", {{"t1", "tool 1"}, {"t2", "tool 2"}, {"t3", "tool 3"}, {"none", ""}});
    Package("libs", {{"l1", "lib 1"}, {"l2", "lib 2"}});
    Package("docs", {{"d1", "doc 1"}, {"d2", "doc 2"}});
    fs::create_directories(Dir / "tree");
    WriteText(Dir / "tree" / "t1", "tool 1");
    WriteText(Dir / "tree" / "l1", "lib 1");
    WriteText(Dir / "tree" / "l2", "lib 2");
    for (const char* name : {"e1", "e2", "e3"}) WriteText(Dir / "tree" / name, "");
    const ToolResult built =
        Run({"build", "-o", Path("db.kfix"), "--package", "zeros", Path("zeros"), "--package", "tools", Path("tools"),
             "--package", "libs", Path("libs"), "--package", "docs", Path("docs")});
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
    BuildSummary = built.Err;
  }

  void Package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(Dir / name);
    for (const auto& [file, content] : files) WriteText(Dir / name / file, content);
  }

  std::string BuildSummary;
};

TEST_F(InventoryTest, BuildSaysHowManyEmptyFilesItAdded) {
  EXPECT_TRUE(Contains(BuildSummary,
                       "; 2 empty files (or of NUL bytes only), whose content hash is every such "
                       "file's and tells of no package"))
      << BuildSummary;
  // One empty file, one form of the words.
  fs::create_directories(Dir / "one");
  WriteText(Dir / "one" / "e", "");
  const ToolResult one = Run({"build", "-o", Path("one.kfix"), Path("one")});
  EXPECT_TRUE(Contains(one.Err, "; 1 empty file (or of NUL bytes only)")) << one.Err;
  // A tree without one says nothing of them.
  const ToolResult none = Run({"build", "-o", Path("none.kfix"), Path("libs")});
  EXPECT_FALSE(Contains(none.Err, "empty")) << none.Err;
}

TEST_F(InventoryTest, EveryPackageHasAStatusAndTheEmptyFileCountsForNone) {
  // zeros would be 100% present by the empty files alone, and tools would
  // count its empty record among those found.
  const ToolResult csv = Run({"inventory", Path("db.kfix"), Path("tree"), "--csv"});
  EXPECT_EQ(csv.ExitCode, 0) << csv.Err;
  EXPECT_EQ(csv.Out,
            "package,records,found,share,present,status\r\n"
            "libs,2,2,1.0,true,present\r\n"
            "tools,3,1,0.3333333333333333,false,partly-present\r\n"
            "docs,2,0,0.0,false,absent\r\n"
            "zeros,0,0,,,not-assessable\r\n");
  EXPECT_TRUE(Contains(csv.Err, "6 files in")) << csv.Err;
  EXPECT_TRUE(Contains(csv.Err,
                       ": 3 known by content, 0 known by name and size only, 0 unknown, 3 empty or of NUL "
                       "bytes only (evidence of no package), 0 could not be read; 1 of 4 packages present "
                       "(at least 50% of their records found), 1 not assessable by content"))
      << csv.Err;

  const ToolResult json = Run({"inventory", "-q", Path("db.kfix"), Path("tree"), "--json"});
  const std::vector<std::string> rows = Lines(json.Out);
  ASSERT_EQ(rows.size(), 4u) << json.Out;
  const nlohmann::json zeros = nlohmann::json::parse(rows[3]);
  EXPECT_EQ(zeros["package"], "zeros");
  EXPECT_TRUE(zeros["share"].is_null()) << rows[3];
  EXPECT_TRUE(zeros["present"].is_null()) << rows[3];
  EXPECT_EQ(zeros["status"], "not-assessable");

  // Text lists the present packages, or with --all every one with its
  // status; a package without records has no share.
  const ToolResult text = Run({"inventory", "-q", Path("db.kfix"), Path("tree")});
  EXPECT_EQ(text.Out, "100%  2 of 2              libs\n");
  const ToolResult all = Run({"inventory", "-q", Path("db.kfix"), Path("tree"), "--all"});
  EXPECT_EQ(all.Out,
            "100%  2 of 2              present         libs\n"
            "33%   1 of 3              partly-present  tools\n"
            "0%    0 of 2              absent          docs\n"
            "-     0 of 0              not-assessable  zeros\n");
}

TEST_F(InventoryTest, TheShareThatMakesAPackagePresentDecidesPartly) {
  struct Case {
    const char* MinShare;
    std::vector<std::string> Statuses;  // libs, tools, docs, zeros
    int ExitCode;
  };
  const std::vector<Case> cases = {
      // None found is absent, even where any share would do.
      {"0", {"present", "present", "absent", "not-assessable"}, 0},
      {"0.3", {"present", "present", "absent", "not-assessable"}, 0},
      {"1", {"present", "partly-present", "absent", "not-assessable"}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.MinShare);
    const ToolResult result =
        Run({"inventory", "-q", Path("db.kfix"), Path("tree"), "--json", "--min-share", test.MinShare});
    EXPECT_EQ(result.ExitCode, test.ExitCode) << result.Err;
    std::vector<std::string> statuses;
    for (const std::string& line : Lines(result.Out)) statuses.push_back(nlohmann::json::parse(line)["status"]);
    EXPECT_EQ(statuses, test.Statuses);
  }
  // A tree of empty files alone holds no package.
  fs::create_directories(Dir / "blank");
  WriteText(Dir / "blank" / "e", "");
  const ToolResult blank = Run({"inventory", "-q", Path("db.kfix"), Path("blank"), "--min-share", "0.01"});
  EXPECT_EQ(blank.ExitCode, 1) << blank.Out;
  EXPECT_EQ(blank.Out, "");
}

// find --hash looks a content hash up by its value, as hash prints it.
class FindHashTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "known");
    WriteText(Dir / "known" / "a.txt", "alpha\n");
    WriteText(Dir / "known" / "b.txt", "bravo\n");
    DataBase = Build("db.kfix", {"--package", "pkg", "--tag", "4", Path("known")});
  }

  // The content hash of a file, as hash prints it.
  std::string HashOf(const std::string& file) {
    const ToolResult hashed = Run({"hash", file});
    EXPECT_EQ(hashed.ExitCode, 0) << hashed.Err;
    return hashed.Out.substr(0, 16);
  }

  std::string DataBase;
};

TEST_F(FindHashTest, AHashGivesTheRowAFileWithItGives) {
  const std::string a = HashOf(Path("known/a.txt")), b = HashOf(Path("known/b.txt"));
  WriteText(Dir / "other.txt", "not known\n");
  const std::string other = HashOf(Path("other.txt"));
  std::string upper = b;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The files first, then each hash in the order given, named as hash
  // prints it.
  const ToolResult text = Run({"find", DataBase, Path("known/a.txt"), "--hash", a, "--hash", upper, "--hash", other});
  EXPECT_EQ(text.ExitCode, 1) << text.Err;  // one is not found
  EXPECT_EQ(Lines(text.Out), (std::vector<std::string>{
                                 "found      4    pkg      " + Path("known/a.txt"),
                                 "found      4    pkg      " + a,
                                 "found      4    pkg      " + b,
                                 "not-found  -    -        " + other,
                             }));

  // Without files, and in CSV and JSON as for a file.
  const ToolResult csv = Run({"find", DataBase, "--hash", a, "--csv"});
  EXPECT_EQ(csv.ExitCode, 0) << csv.Err;
  EXPECT_EQ(csv.Out, "path,status,tag,package,error\r\n" + a + ",found,4,pkg,\r\n");
  const ToolResult file = Run({"find", DataBase, Path("known/a.txt"), "--json"});
  const ToolResult json = Run({"find", DataBase, "--hash", a, "--json"});
  nlohmann::json byFile = nlohmann::json::parse(file.Out), byHash = nlohmann::json::parse(json.Out);
  EXPECT_EQ(byHash["path"], a);
  byFile.erase("path");
  byHash.erase("path");
  EXPECT_EQ(byHash, byFile);
}

TEST_F(FindHashTest, WhatIsNoHashIsRefused) {
  for (const std::string bad :
       {"12", "0123456789abcdef0", "0123456789abcdeg", "", " 0123456789abcdef", "0x23456789abcdef"}) {
    SCOPED_TRACE(bad);
    const ToolResult result = Run({"find", DataBase, "--hash", bad});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_TRUE(Contains(result.Err, "is not a content hash: give its 16 hex digits")) << result.Err;
  }
  const ToolResult nothing = Run({"find", DataBase});
  EXPECT_EQ(nothing.ExitCode, 2);
  EXPECT_TRUE(Contains(nothing.Err, "--hash")) << nothing.Err;
}

// A tree of every kind of verdict and a database of part of it:
//   known/abc       "abc", known by content (its digests are the published
//                   vectors of "abc")
//   known/tool.exe  an executable over 16 KiB, known by its sampled hash
//   known/big.bin   over 16 KiB, no executable: known by name and size
//   known/large.bin 600,000 bytes, more than one piece of a streamed read
//   known/empty     the empty file
//   stranger        unknown
class ScanColumnsTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "tree" / "known");
    WriteText(Dir / "tree" / "known" / "abc", "abc");
    WriteBytes(Dir / "tree" / "known" / "tool.exe", ExampleB().Data);
    WriteBytes(Dir / "tree" / "known" / "big.bin", PatternBytes(20000));
    WriteBytes(Dir / "tree" / "known" / "large.bin", PatternBytes(600000));
    WriteText(Dir / "tree" / "known" / "empty", "");
    DataBase = Build("db.kfix", {"--package", "pkg", "--tag", "2", Path("tree/known")});
    WriteText(Dir / "tree" / "stranger", "nobody's");
  }

  // The value of `column` of each CSV row of a scan, by its path.
  std::map<std::string, std::string> Column(const std::vector<std::string>& arguments, const std::string& column) {
    std::vector<std::string> all{"scan", "-q", DataBase, Path("tree"), "--json"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ToolResult result = Run(all);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    std::map<std::string, std::string> values;
    for (const std::string& line : Lines(result.Out)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      const nlohmann::json& value = row.at(column);
      values[row["path"].get<std::string>().substr(Path("tree").size())] = value.is_null() ? "null"
                                                                           : value.is_string()
                                                                               ? value.get<std::string>()
                                                                               : value.dump();
    }
    return values;
  }

  // A file's digest as hash prints it.
  std::string DigestOf(const std::string& algorithm, const std::string& file) {
    const ToolResult hashed = Run({"hash", "--digest", algorithm, file});
    EXPECT_EQ(hashed.ExitCode, 0) << hashed.Err;
    return hashed.Out.substr(0, hashed.Out.find(' '));
  }

  std::string DataBase;
};

TEST_F(ScanColumnsTest, WithoutTheFlagsTheRowsAreAsBefore) {
  const ToolResult text = Run({"scan", "-q", DataBase, Path("tree/known/abc"), Path("tree/stranger")});
  EXPECT_EQ(text.Out, "content  2    pkg      " + Path("tree/known/abc") + "\nunknown  -    -        " +
                          Path("tree/stranger") + "\n");
  const ToolResult csv = Run({"scan", "-q", DataBase, Path("tree/stranger"), "--csv"});
  EXPECT_EQ(csv.Out, "path,status,tag,package,database,error\r\n" + Path("tree/stranger") + ",unknown,,,,\r\n");
}

TEST_F(ScanColumnsTest, TheVerdictIsTheSameWithDigests) {
  // Every column scan gives without digests, for every file.
  for (const char* column : {"status", "tag", "package", "database", "error"}) {
    SCOPED_TRACE(column);
    const auto plain = Column({}, column);
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_EQ(Column({"--digest", "sha256"}, column), plain);
    EXPECT_EQ(Column({"--digest", "md5,sha1", "--size", "-j", "3"}, column), plain);
  }
  const auto status = Column({"--digest", "sha256"}, "status");
  EXPECT_EQ(status.at("/known/tool.exe"), "content");
  EXPECT_EQ(status.at("/known/big.bin"), "name");
  EXPECT_EQ(status.at("/stranger"), "unknown");
}

TEST_F(ScanColumnsTest, DigestsAreOfEveryByteAndSizesAreFull) {
  // The published vectors of "abc".
  EXPECT_EQ(Column({"--digest", "sha256"}, "sha256").at("/known/abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Column({"--digest", "sha1"}, "sha1").at("/known/abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Column({"--digest", "md5"}, "md5").at("/known/abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Every file as hash digests it, several digests at once.
  const auto sha256 = Column({"--digest", "sha1,sha256"}, "sha256");
  for (const char* file : {"/known/tool.exe", "/known/big.bin", "/known/large.bin", "/known/empty", "/stranger"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(sha256.at(file), DigestOf("sha256", Path("tree") + file));
  }
  // crc64 is the content hash, null for a file that has none.
  const auto crc64 = Column({"--digest", "crc64"}, "crc64");
  EXPECT_EQ(crc64.at("/known/abc"), DigestOf("crc64", Path("tree/known/abc")));
  EXPECT_EQ(crc64.at("/known/tool.exe"), DigestOf("crc64", Path("tree/known/tool.exe")));
  EXPECT_EQ(crc64.at("/known/big.bin"), "null");
  // The full size, as a number.
  const auto size = Column({"--size"}, "size");
  EXPECT_EQ(size.at("/known/large.bin"), "600000");
  EXPECT_EQ(size.at("/known/empty"), "0");
  EXPECT_EQ(Column({"--size", "--digest", "md5"}, "size"), size);
}

TEST_F(ScanColumnsTest, TextColumnsStayAligned) {
  const ToolResult text = Run({"scan", "-q", DataBase, Path("tree/known/abc"), Path("tree/known/big.bin"),
                               Path("tree/known/large.bin"), Path("tree/missing"), "--size", "--digest", "md5,crc64"});
  EXPECT_EQ(text.ExitCode, 2);
  EXPECT_EQ(Lines(text.Out),
            (std::vector<std::string>{
                "content  2    pkg      3             900150983cd24fb0d6963f7d28e17f72  " +
                    DigestOf("crc64", Path("tree/known/abc")) + "  " + Path("tree/known/abc"),
                "name     -    -        20000         " + DigestOf("md5", Path("tree/known/big.bin")) +
                    "  -                 " + Path("tree/known/big.bin"),
                "name     -    -        600000        " + DigestOf("md5", Path("tree/known/large.bin")) +
                    "  -                 " + Path("tree/known/large.bin"),
                // What could not be read has no size and no digest.
                "error    -    -        -             -                                 -                 " +
                    Path("tree/missing") + " (No such file or directory)",
            }));
  const ToolResult csv = Run({"scan", "-q", DataBase, Path("tree/missing"), "--csv", "--size", "--digest", "sha1"});
  EXPECT_EQ(Lines(csv.Out),
            (std::vector<std::string>{"path,status,tag,package,database,error,size,sha1\r",
                                      Path("tree/missing") + ",error,,,,No such file or directory,,\r"}));
}

TEST_F(ScanColumnsTest, ABadDigestIsRefused) {
  for (const char* bad : {"sha512", "sha256,", "md5,md5", ""}) {
    SCOPED_TRACE(bad);
    const ToolResult result = Run({"scan", "-q", DataBase, Path("tree"), "--digest", bad});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_TRUE(Contains(result.Err, "digest")) << result.Err;
  }
}

}  // namespace
}  // namespace quillon::test
