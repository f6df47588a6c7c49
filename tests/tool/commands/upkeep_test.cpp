// Keeping databases: parallel builds, the one-record-a-hash rule, listings,
// merge and diff, through the executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/data_base_bytes.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// std::to_string yields ASCII digits, so copying each char into a char16_t gives the same
// characters in UTF-16, with no conversion needed.
std::u16string Utf16Digits(std::uint32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Two trees that share some content, and helpers to build from them.
class UpkeepTest : public ToolFixture {
 protected:
  // Five files hold three distinct contents, of 11, 20 and 10 bytes. The tests below count on
  // these numbers: files, duplicates, records and the sizes in a listing.
  void SetUp() override {
    fs::create_directories(Dir / "a");
    fs::create_directories(Dir / "b");
    WriteText(Dir / "a" / "passwd", "root:x:0:0\n");
    WriteText(Dir / "a" / "hosts", "127.0.0.1 localhost\n");
    WriteText(Dir / "b" / "passwd", "root:x:0:0\n");         // the content of a/passwd
    WriteText(Dir / "b" / "copy", "127.0.0.1 localhost\n");  // the content of a/hosts
    // One character short of passwd, so this is the one content that tree b does not share with
    // tree a.
    WriteText(Dir / "b" / "group", "root:x:0:\n");
  }
};

// Builds a and b in both orders and then a twice, to pin down that the order on the command line
// decides which package owns shared content.
TEST_F(UpkeepTest, TheFirstInputKeepsContentThatSeveralHave) {
  const std::string ab = Path("ab.kfix");
  const ToolResult built = Run({"build", "-o", ab, "--package", "first", "--tag", "1", Path("a"), "--package", "second",
                                "--tag", "2", Path("b"), "--list-duplicates"});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  // Two files from a and three from b make 5; b/passwd and b/copy bring no new content, which
  // leaves 3 records.
  EXPECT_TRUE(Contains(built.Err, "5 files in 2 packages, 3 file records")) << built.Err;
  EXPECT_TRUE(Contains(built.Err, "2 files have the content of an earlier file")) << built.Err;
  EXPECT_TRUE(Contains(built.Err, "2 of them left to an earlier package")) << built.Err;
  // Each line is the duplicate's path, a tab and the package that kept the content. Inside b the
  // paths come in name order, so copy stands before passwd.
  EXPECT_EQ(built.Out, Path("b") + "/copy\tfirst\n" + Path("b") + "/passwd\tfirst\n");

  const struct {
    std::string File;
    const char* Package;
    const char* Tag;
  } cases[] = {
      {"b/passwd", "first", "1"}, {"a/passwd", "first", "1"}, {"b/copy", "first", "1"}, {"b/group", "second", "2"}};
  for (const auto& c : cases) {
    // find goes by content: b/passwd and b/copy were given under the second package, yet they are
    // reported with the package and tag of the first. Only b/group, whose content is new, belongs
    // to the second.
    const ToolResult found = Run({"find", ab, Path(c.File), "--csv"});
    EXPECT_TRUE(Contains(found.Out, std::string("found,") + c.Tag + "," + c.Package + ",")) << c.File << found.Out;
  }
  const ToolResult verified = Run({"verify", ab});
  EXPECT_EQ(verified.Out, ab + ": valid\n");

  // In the other order the other package keeps them; the same content twice
  // in one package is one record too, and left to no other package.
  const ToolResult reversed =
      Run({"build", "-o", Path("ba.kfix"), "--package", "second", Path("b"), "--package", "first", Path("a")});
  ASSERT_EQ(reversed.ExitCode, 0) << reversed.Err;
  EXPECT_TRUE(Contains(Run({"find", Path("ba.kfix"), Path("a/passwd")}).Out, "second"));
  // The second walk of a meets passwd and hosts again, so 2 files are duplicates. The record they
  // repeat is in their own package, so the count left to an earlier package stays 0.
  const ToolResult twice = Run({"build", "-o", Path("aa.kfix"), "--package", "one", Path("a"), Path("a")});
  EXPECT_TRUE(Contains(twice.Err,
                       "2 files have the content of an earlier file and keep no record of their own, "
                       "0 of them left to an earlier package"))
      << twice.Err;
  EXPECT_TRUE(Contains(twice.Err, "2 name keys")) << "each name key once: " << twice.Err;
}

TEST_F(UpkeepTest, EveryThreadCountWritesTheSameBytes) {
  const fs::path many = Dir / "many";
  // Contents come round every 1700 files, so 0 to 1599 occur three times and 1600 to 1699 twice.
  // As 1700 % 13 is 10, the repeats fall in other directories: f0, f1700 and f3400 lie in d0, d10
  // and d7.
  for (int i = 0; i < 5000; ++i) {
    std::string directory = "d";
    directory += std::to_string(i % 13);
    std::string name = "f";
    name += std::to_string(i);
    const fs::path file = many / directory / name;
    fs::create_directories(file.parent_path());
    // Some content repeats, across directories and so across the batches.
    WriteText(file, "content " + std::to_string(i % 1700));
  }
  const std::string one = Build("one.kfix", {"-j", "1", "--package", "many", many.string()});
  const std::string eight = Build("eight.kfix", {"-j", "8", "--package", "many", many.string()});
  // Without -j the tool picks its own number of threads, which must not show in the output either.
  const std::string all = Build("all.kfix", {"--package", "many", many.string()});
  // Whole files are compared, so any order that depended on which thread finished first, in the
  // records, name keys or packages, would fail here.
  EXPECT_EQ(ReadBytes(one), ReadBytes(eight));
  EXPECT_EQ(ReadBytes(one), ReadBytes(all));
  EXPECT_EQ(Run({"verify", one}).ExitCode, 0);
}

// Takes the listing that hash prints, builds from it by file and by standard input, and wants the
// bytes of a direct build. A second, handwritten listing then covers the optional columns.
TEST_F(UpkeepTest, AListingBuildsWhatTheFilesBuild) {
  const ToolResult listed = Run({"hash", "--listing", Path("a"), Path("b") + "/group"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  // A header, then each path as the walk reached it from the path given.
  EXPECT_EQ(Lines(listed.Out).size(), 4u) << listed.Out;
  EXPECT_TRUE(listed.Out.starts_with("#quillon listing 2\thash\tsize\tsha256\tpath\n")) << listed.Out;
  // 20 is the size of a/hosts and 10, checked below, that of b/group; the tabs on both sides tie
  // the number to a whole field.
  EXPECT_TRUE(Contains(listed.Out, "\t20\t")) << listed.Out;
  EXPECT_TRUE(Contains(listed.Out, "\t" + Path("a") + "/hosts\n")) << listed.Out;
  EXPECT_TRUE(Contains(listed.Out, "\t10\t")) << listed.Out;
  EXPECT_TRUE(Contains(listed.Out, "\t" + Path("b") + "/group\n")) << listed.Out;
  WriteText(Dir / "a.list", listed.Out);

  // The listing that hash printed has no package or tag column, so both builds get the same
  // --package and --tag; with other values the bytes would differ.
  const std::string fromFiles = Build("files.kfix", {"--package", "pk", "--tag", "5", Path("a"), Path("b") + "/group"});
  const std::string fromListing =
      Build("listing.kfix", {"--package", "pk", "--tag", "5", "--from-listing", Path("a.list")});
  EXPECT_EQ(ReadBytes(fromFiles), ReadBytes(fromListing));
  const std::string fromInput = (Dir / "stdin.kfix").string();
  // A listing named "-" is read from standard input, which Run feeds from its second argument.
  const ToolResult piped =
      Run({"build", "-q", "-o", fromInput, "--package", "pk", "--tag", "5", "--from-listing", "-"}, listed.Out);
  ASSERT_EQ(piped.ExitCode, 0) << piped.Err;
  EXPECT_EQ(ReadBytes(fromFiles), ReadBytes(fromInput));

  // Package and tag columns, a file without a hash, an escaped name.
  const std::string columns =
      "# made elsewhere\n"
      "0123456789abcdef\t100\tbin/tool.exe\tvendor\t7\n"
      "-\t30000\tdata/big.bin\n"
      "\\fedcba9876543210\t5\tname\\twith a tab\tvendor\n";
  const ToolResult made =
      Run({"build", "-o", Path("columns.kfix"), "--package", "fallback", "--from-listing", "-"}, columns);
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  // The entry with "-" for a hash adds a name key but no record, hence 3 files and 3 keys against
  // 2 records. It also names no package and falls to "fallback", which with "vendor" makes 2
  // packages.
  EXPECT_TRUE(Contains(made.Err, "3 files in 2 packages, 2 file records, 3 name keys")) << made.Err;
  const nlohmann::json dump = nlohmann::json::parse(Run({"dump", Path("columns.kfix")}).Out);
  ASSERT_EQ(dump["file_records"].size(), 2u);
  // In the order of the stored bytes: 10 32 ... before ef cd ...
  EXPECT_EQ(dump["file_records"][0]["content_hash"], "fedcba9876543210");
  // This line ends after its package column and the command has no --tag, so the tag is 0. The
  // other record takes the 7 from its own line.
  EXPECT_EQ(dump["file_records"][0]["tag"], 0);
  EXPECT_EQ(dump["file_records"][1]["content_hash"], "0123456789abcdef");
  EXPECT_EQ(dump["file_records"][1]["tag"], 7);
}

// Each listing has one fault, and the message must name the source, the line and, for most faults,
// the offending field. The size case begins with a comment line to show that comments count
// towards line numbers.
TEST_F(UpkeepTest, MalformedListingsStopTheBuildBeforeAnythingIsWritten) {
  const struct {
    const char* What;
    std::string Listing;
    const char* Message;
  } cases[] = {
      {"two fields", "0123456789abcdef\t5\n", "line 1: expected hash, size and path"},
      {"upper-case hash", "0123456789ABCDEF\t5\tx\n", "line 1: hash \"0123456789ABCDEF\""},
      {"bad size", "# comment\n0123456789abcdef\t5k\tx\n", "line 2: size \"5k\""},
      {"bad tag", "0123456789abcdef\t5\tx\tpkg\t256\n", "line 1: tag \"256\""},
      {"bad escape", "\\0123456789abcdef\t5\tx\\q\n", "line 1: the escaped path"},
      {"package not UTF-8", "0123456789abcdef\t5\tx\tbad\xFF\n",
       "line 1: package name \"bad\\xff\" is not valid UTF-8"},
      {"a line past the limit", "0123456789abcdef\t5\t" + std::string(70000, 'x') + "\n",
       "line 1 is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // All cases use the same output name, so the check that bad.kfix does not exist would also
    // catch a file left by an earlier case.
    const ToolResult result = Run({"build", "-o", Path("bad.kfix"), "--from-listing", "-"}, c.Listing);
    EXPECT_EQ(result.ExitCode, 2) << c.What;
    EXPECT_TRUE(Contains(result.Err, std::string("standard input: ") + c.Message)) << c.What << ": " << result.Err;
    EXPECT_FALSE(fs::exists(Dir / "bad.kfix")) << c.What;
  }
  // A listing that cannot be opened gives the same exit code, 2, as one that cannot be parsed.
  const ToolResult missing = Run({"build", "-o", Path("bad.kfix"), "--from-listing", Path("none.list")});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_TRUE(Contains(missing.Err, "cannot read listing")) << missing.Err;
}

// A listing long enough to be read in many pieces: hashes that come again
// (in later pieces too), names and sizes that come again (equal name keys),
// 300 packages in turn and lines of none (the fallback), a header halfway
// that reorders the columns, files without a hash and escaped names.
std::string LongListing(std::uint32_t lines) {
  std::string listing = "#quillon listing 2\thash\tsize\tpath\tpackage\ttag\n";
  // Sixteen hexadecimal digits and the terminating null that snprintf writes.
  char hash[17];
  for (std::uint32_t i = 0; i < lines; ++i) {
    // The header takes a line of its own: entry i stands on line i + 2 before it and on line i + 3
    // from it on. It has no tag column, so entries of the second half carry no tag.
    if (i == lines / 2) listing += "#quillon listing 2\tsize\tpath\thash\tpackage\n";
    // Every fifth entry takes the number of a much earlier one: entry 9 repeats entry 1, and entry
    // 39,999 repeats 7,999. The multiplier is odd, so modulo 2^64 different numbers give different
    // hashes, and these planned repeats are the only ones.
    const std::uint64_t mixed = (i % 5 == 4 ? i / 5 : i) * 0x9E3779B97F4A7C15ull;
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(mixed));
    const std::string hashField = i % 101 == 0 ? "-" : hash;
    // A marked line escapes its fields: here a tab in the name.
    const std::string mark = i % 211 == 0 ? "\\" : "";
    // File names come round every 3000 entries and sizes every 10. As 3000 is a multiple of 10,
    // both repeat together: entries 7 and 3007 are both file7.bin of size 7, in dir7 and dir4. The
    // escape adds the two characters \t, not a real tab, which would split the field.
    const std::string path =
        "dir" + std::to_string(i % 13) + "/file" + std::to_string(i % 3000) + (mark.empty() ? "" : "\\tx") + ".bin";
    const std::string size = std::to_string(i % 10);
    // 7 and 300 have no common factor, so skipping each seventh entry still leaves every one of
    // the 300 names in use once the listing is long enough.
    const std::string package = i % 7 == 0 ? "" : "package " + std::to_string(i % 300);
    // The fields must follow the header in force: hash, size, path, package and tag before the
    // middle, then size, path, hash and package. The tag is kept below 256 because larger ones are
    // refused.
    if (i < lines / 2) {
      listing += mark + hashField + "\t" + size + "\t" + path + "\t" + package + "\t" + std::to_string(i % 256) + "\n";
    } else {
      listing += mark + size + "\t" + path + "\t" + hashField + "\t" + package + "\n";
    }
  }
  return listing;
}

// Runs the same long listing with 1, 3 and 8 jobs and holds the database, the listed duplicates
// and the summary to those of the first run.
TEST_F(UpkeepTest, AListingBuildsTheSameDatabaseOnOneThreadAndOnMany) {
  WriteText(Dir / "long.list", LongListing(40'000));  // about 2 MB
  std::vector<ToolResult> results;
  for (const char* jobs : {"1", "3", "8"}) {
    results.push_back(Run({"build", "-j", jobs, "-o", Path(std::string("j") + jobs + ".kfix"), "--package", "fallback",
                           "--list-duplicates", "--from-listing", Path("long.list")}));
    ASSERT_EQ(results.back().ExitCode, 0) << results.back().Err;
  }
  // The 300 named packages and the fallback make 301. Headers are not files, so the count is
  // exactly the 40,000 entries.
  EXPECT_TRUE(Contains(results[0].Err, "40000 files in 301 packages")) << results[0].Err;
  EXPECT_TRUE(Contains(results[0].Err, "have the content of an earlier file")) << results[0].Err;
  const Bytes one = ReadBytes(Dir / "j1.kfix");
  for (const char* jobs : {"3", "8"}) {
    EXPECT_TRUE(ReadBytes(Dir / (std::string("j") + jobs + ".kfix")) == one) << "-j " << jobs;
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    // Equal text means the same duplicates, credited to the same packages and in the same order,
    // whichever thread read them.
    EXPECT_EQ(results[i].Out, results[0].Out) << "the duplicates listed";
    // The summary, after the output's name.
    const auto summary = [](const std::string& err) { return err.substr(err.find(".kfix: ")); };
    EXPECT_EQ(summary(results[i].Err), summary(results[0].Err));
  }
}

// A line that stops the build far into a listing is told by its own number
// on any number of threads, and so is a package that cannot be stored
// where a line first names it.
TEST_F(UpkeepTest, ALineFarIntoAListingStopsTheBuildWithItsNumber) {
  const std::string listing = LongListing(30'000);
  // Holds the offset after each newline too, so the last element is the listing's size and
  // starts[line] also works for the last line.
  std::vector<std::size_t> starts{0};
  for (std::size_t at = listing.find('\n'); at != std::string::npos; at = listing.find('\n', at + 1))
    starts.push_back(at + 1);
  // The listing's line n (from 1) starts at starts[n - 1].
  const auto replaced = [&](std::size_t line, const std::string& text) {
    // Swaps exactly one line for another, newline included, so all later lines keep their numbers
    // and the expected message can name the line directly.
    return listing.substr(0, starts[line - 1]) + text + "\n" + listing.substr(starts[line]);
  };
  const struct {
    const char* What;
    std::string Listing;
    std::string Message;
  } cases[] = {
      {"a bad size", replaced(24'001, "7x\tname\t0123456789abcdef"), "line 24001: size \"7x\""},
      {"a package not UTF-8", replaced(20'002, "5\tname\t0123456789abcdef\tbad\xFF"),
       "line 20002: package name \"bad\\xff\" is not valid UTF-8"},
      {"a line past the limit", replaced(9'999, std::string(70'000, 'x')), "line 9999 is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    WriteText(Dir / "bad.list", c.Listing);
    // One job and eight must give the same line number, although a thread that starts in the
    // middle of a listing has not itself counted the lines before its piece.
    for (const char* jobs : {"1", "8"}) {
      const ToolResult result = Run({"build", "-j", jobs, "-o", Path("bad.kfix"), "--from-listing", Path("bad.list")});
      EXPECT_EQ(result.ExitCode, 2) << c.What;
      EXPECT_TRUE(Contains(result.Err, Path("bad.list") + ": " + c.Message))
          << c.What << ", -j " << jobs << ": " << result.Err;
      EXPECT_FALSE(fs::exists(Dir / "bad.kfix")) << c.What;
    }
  }
}

// Databases made in the test process, record by record.
struct Contents {
  // A package's position here is the index that Records use, so reordering the names changes what
  // the records mean.
  std::vector<std::u16string> Packages;
  std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint8_t>> Records;  // hash, package, tag
  // Cases that leave out Keys all get this same key, which is why merging two of them is expected
  // to give one name key.
  std::vector<NameKey> Keys{NameKey{1, 5}};
};

// Packages go in first and in order, so that the indexes in Records match. A hash given twice is
// stored twice, which the merge and verify tests need. Returns the path of the written file, ready
// to be an argument.
std::string Make(const TempDir& dir, const std::string& name, const Contents& contents) {
  DataBaseWriter writer;
  for (const auto& package : contents.Packages) writer.AddPackage(package);
  for (const auto& [hash, package, tag] : contents.Records) writer.AddFileRecord(hash, package, tag);
  for (const NameKey& key : contents.Keys) writer.AddNameKey(key);
  WriteBytes(dir / name, Written(writer));
  return (dir / name).string();
}

// The earliest record of a hash wins, whether the later one is in the same input or the next, and
// packages are joined by name.
TEST_F(UpkeepTest, MergeKeepsEveryPackageRecordAndNameKeyOnce) {
  const struct {
    const char* What;
    Contents First, Second;
    // What the merged database holds: package names, and each record as
    // "hash package tag", in stored order.
    std::vector<std::string> Packages;
    std::vector<std::string> Records;
    std::size_t NameKeys;
    const char* Summary;
  } cases[] = {
      {"same content in two packages of one input",
       {{u"p1", u"p2"}, {{0x11, 0, 1}, {0x11, 1, 2}, {0x22, 1, 3}}},
       {{u"p3"}, {{0x33, 0, 4}}},
       {"p1", "p2", "p3"},
       {"0000000000000011 p1 1", "0000000000000022 p2 3", "0000000000000033 p3 4"},
       1,
       "1 record left out, its content hash kept"},
      {"same content in two inputs",
       {{u"old"}, {{0x11, 0, 1}}, {NameKey{1, 5}, NameKey{2, 5}}},
       {{u"new"}, {{0x11, 0, 9}, {0x22, 0, 9}}, {NameKey{2, 5}, NameKey{3, 5}}},
       {"old", "new"},
       {"0000000000000011 old 1", "0000000000000022 new 9"},
       3,
       "1 record left out, its content hash kept"},
      {"a package in both inputs",
       {{u"shared", u"only-a"}, {{0x11, 0, 1}, {0x22, 1, 1}}},
       {{u"only-b", u"shared"}, {{0x33, 1, 2}, {0x44, 0, 2}}},
       {"shared", "only-a", "only-b"},
       {"0000000000000011 shared 1", "0000000000000022 only-a 1", "0000000000000033 shared 2",
        "0000000000000044 only-b 2"},
       1,
       "4 file records"},
  };
  for (const auto& c : cases) {
    // Each case writes over the files of the one before, so a, b and merged always belong to the
    // current case.
    const std::string a = Make(Dir, "a.kfix", c.First), b = Make(Dir, "b.kfix", c.Second);
    const std::string merged = Path("merged.kfix");
    const ToolResult result = Run({"merge", "-o", merged, a, b});
    ASSERT_EQ(result.ExitCode, 0) << c.What << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, c.Summary)) << c.What << ": " << result.Err;
    EXPECT_EQ(Run({"verify", merged}).ExitCode, 0) << c.What;
    const nlohmann::json dump = nlohmann::json::parse(Run({"dump", merged}).Out);
    std::vector<std::string> packages, records;
    for (const auto& package : dump["packages"]) packages.push_back(package["name"]);
    for (const auto& record : dump["file_records"]) {
      // The index is turned back into a name, so the comparison shows that records were
      // renumbered. In the third case "shared" is index 1 in the second input but 0 in the result.
      // at() throws on an index outside the package list.
      records.push_back(record["content_hash"].get<std::string>() + " " +
                        packages.at(record["package_index"].get<std::size_t>()) + " " +
                        std::to_string(record["tag"].get<int>()));
    }
    EXPECT_EQ(packages, c.Packages) << c.What;
    EXPECT_EQ(records, c.Records) << c.What;
    // Keys are joined as a set: {1, 2} and {2, 3} give 3.
    EXPECT_EQ(dump["name_keys"].size(), c.NameKeys) << c.What;
  }

  // Listed: the hash, the database and package it was left out of, and the
  // package that kept it.
  const std::string a = Make(Dir, "a.kfix", {{u"old"}, {{0x11, 0, 1}}});
  const std::string b = Make(Dir, "b.kfix", {{u"new"}, {{0x11, 0, 9}}});
  // -q silences the summary on the error stream but not the duplicates, which are the requested
  // output.
  const ToolResult listed = Run({"merge", "-q", "-o", Path("m.kfix"), a, b, "--list-duplicates"});
  EXPECT_EQ(listed.Out, "0000000000000011\t" + b + "\tnew\told\n");
  EXPECT_EQ(listed.Err, "");
}

TEST_F(UpkeepTest, MergeRefusesFaultyInputsAndResultsPastTheLimitsBeforeWriting) {
  RawDataBase unsorted;
  // Stored little-endian these are 01 00 00 00 and 00 01 00 00, so byte by byte the second belongs
  // first. Entries start at offset 16 and a name key takes 5 bytes, which puts key 1 at offset 21.
  unsorted.Keys = {RawDataBase::Key(0x00000001, 5), RawDataBase::Key(0x00000100, 5)};  // numeric order
  unsorted.Records = {RawDataBase::Record(1, 0, 0)};
  unsorted.Names = {StoredName(u"pkgs")};
  WriteBytes(Dir / "unsorted.kfix", unsorted.Serialize());
  RawDataBase badIndex;
  badIndex.Keys = {RawDataBase::Key(1, 5)};
  // One 5-byte key after the 16 bytes of header puts the records at 21. A record takes 11 bytes,
  // so record 1 starts at 32, and its package index follows the 8-byte hash at offset 40.
  badIndex.Records = {RawDataBase::Record(1, 0, 0), RawDataBase::Record(2, 3, 0)};
  badIndex.Names = {StoredName(u"pkgs")};
  WriteBytes(Dir / "index.kfix", badIndex.Serialize());
  Bytes badMagic = ExampleDataBase();
  badMagic[0] = 'Q';
  WriteBytes(Dir / "magic.kfix", badMagic);

  // Each database alone keeps within 65,536 packages. The prefixes a and b make all names differ,
  // so none can be joined and the merge needs 80,000.
  Contents many, others;
  for (std::uint32_t i = 0; i < 40000; ++i) {
    // Appended rather than u"a" + ...: g++ 12 at -O3 reports a false
    // -Wrestrict on operator+(const char16_t*, u16string&&).
    many.Packages.emplace_back(u"a").append(Utf16Digits(i));
    others.Packages.emplace_back(u"b").append(Utf16Digits(i));
  }
  many.Records = {{1, 0, 0}};
  others.Records = {{2, 0, 0}};
  const std::string good = Make(Dir, "good.kfix", {{u"pkgs"}, {{5, 0, 0}}});
  const std::string manyPackages = Make(Dir, "many.kfix", many), otherPackages = Make(Dir, "others.kfix", others);

  const struct {
    std::vector<std::string> Inputs;
    std::string Message;
  } cases[] = {
      {{good, Path("unsorted.kfix")},
       "cannot use database " + Path("unsorted.kfix") + ": offset 21 (0x15): name key 1 is out of order"},
      {{good, Path("index.kfix")},
       "cannot use database " + Path("index.kfix") +
           ": offset 40 (0x28): file record 1 names package 3, but there are only 1 packages"},
      {{Path("magic.kfix"), good},
       "cannot use database " + Path("magic.kfix") + ": offset 0 (0x0): not a quillon database: bad magic"},
      {{manyPackages, otherPackages}, "80000 packages: a database holds at most 65536"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"merge", "-o", Path("out.kfix")};
    arguments.insert(arguments.end(), c.Inputs.begin(), c.Inputs.end());
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 2) << c.Message;
    EXPECT_TRUE(Contains(result.Err, c.Message)) << result.Err;
    EXPECT_FALSE(fs::exists(Dir / "out.kfix")) << c.Message;
    // No partly written temporary file may be left in the directory either.
    for (const auto& entry : fs::directory_iterator(Dir.Path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(UpkeepTest, AFaultInAnInputsLastEntriesLeavesTheOutputAsItWas) {
  // 150,000 records, more than a megabyte, so that much of the result has
  // gone to the disk before the merge meets the fault; records are stored
  // in the byte-wise order of their little-endian hashes, so the hash of
  // record i holds i's bytes most significant first.
  const auto storedInOrder = [](std::uint64_t i) {
    std::uint64_t hash = 0;
    // Reverses the eight bytes. For i = 0x0102 the hash is 0x0201000000000000, which little-endian
    // storage writes as 00 00 00 00 00 00 01 02, so byte-wise order is the order of i.
    for (int b = 0; b < 8; ++b) hash = (hash << 8) | ((i >> (8 * b)) & 0xFF);
    return hash;
  };
  constexpr std::uint64_t Count = 150000;
  RawDataBase base;
  base.Keys = {RawDataBase::Key(1, 5), RawDataBase::Key(2, 5)};
  base.Names = {StoredName(u"pkgs")};
  for (std::uint64_t i = 1; i <= Count; ++i) base.Records.push_back(RawDataBase::Record(storedInOrder(i), 0, 0));
  // Copied once base is complete, so each variant is sound but for the one entry changed below.
  RawDataBase unsorted = base, badIndex = base, badKey = base;
  // The hash of i = 3 sorts far before that of its neighbour, 149,999. Record 149,999 starts at 16
  // + 2 * 5 + 149,999 * 11 = 1,650,015.
  unsorted.Records.back() = RawDataBase::Record(storedInOrder(3), 0, 0);
  // Keeps the hash this place already had, so the order is right and only the package index is at
  // fault, 8 bytes into the record at 1,650,023.
  badIndex.Records.back() = RawDataBase::Record(storedInOrder(Count), 4, 0);
  // Key 1 starts at 21, and its length follows the 4-byte hash at 25.
  badKey.Keys.back() = RawDataBase::Key(2, 0);
  WriteBytes(Dir / "unsorted.kfix", unsorted.Serialize());
  WriteBytes(Dir / "index.kfix", badIndex.Serialize());
  WriteBytes(Dir / "key.kfix", badKey.Serialize());
  // Its one hash sorts after all those in base, so it is new to any merge with them.
  const std::string good = Make(Dir, "good.kfix", {{u"other"}, {{storedInOrder(Count + 1), 0, 0}}});
  const struct {
    const char* Input;
    std::string Message;
  } cases[] = {
      {"unsorted.kfix", "offset 1650015 (0x192d5f): file record 149999 is out of order"},
      {"index.kfix", "offset 1650023 (0x192d67): file record 149999 names package 4"},
      {"key.kfix", "offset 25 (0x19): name key 1 has NameLength 0"},
  };
  // The output already exists, so a failed merge must leave the old file's bytes in place, not
  // merely avoid creating a new one.
  const std::string output = Make(Dir, "out.kfix", {{u"before"}, {{0x77, 0, 0}}});
  const Bytes before = ReadBytes(output);
  for (const auto& c : cases) {
    // Listing duplicates makes the merge work in another order, so each fault is tried both ways.
    for (const bool listed : {false, true}) {
      std::vector<std::string> arguments{"merge", "-o", output, good, Path(c.Input)};
      if (listed) arguments.push_back("--list-duplicates");
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.ExitCode, 2) << c.Input;
      EXPECT_TRUE(Contains(result.Err, "merge: cannot use database " + Path(c.Input) + ": " + c.Message)) << result.Err;
      // Even with --list-duplicates nothing is printed before the fault is found, so a caller gets
      // no partial list from a failed merge.
      EXPECT_EQ(result.Out, "") << c.Input;
      EXPECT_EQ(ReadBytes(output), before) << c.Input;
      for (const auto& entry : fs::directory_iterator(Dir.Path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
      }
    }
  }

  // Sound, the same inputs make the same bytes whether the header is
  // written first (after a counting pass, as --list-duplicates has it) or
  // last; the result holds fewer entries than the inputs together.
  WriteBytes(Dir / "sound.kfix", base.Serialize());
  const std::string twice = Path("twice.kfix");
  // The second copy of sound.kfix adds nothing: 300,001 records go in and 150,001 come out. The
  // name key in good is one that base has as well, which leaves 2.
  ASSERT_EQ(Run({"merge", "-q", "-o", output, Path("sound.kfix"), good, Path("sound.kfix")}).ExitCode, 0);
  const ToolResult listed =
      Run({"merge", "-q", "-o", twice, Path("sound.kfix"), good, Path("sound.kfix"), "--list-duplicates"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  EXPECT_EQ(ReadBytes(output), ReadBytes(twice));
  EXPECT_EQ(Run({"verify", output}).ExitCode, 0);
  const nlohmann::json info = nlohmann::json::parse(Run({"dump", output}).Out);
  EXPECT_EQ(info["file_records"].size(), Count + 1);
  EXPECT_EQ(info["name_keys"].size(), 2u);
}

TEST_F(UpkeepTest, VerifyWarnsOfEverySharedHashInATableLargerThanItsReads) {
  // 40,000 pairs of records that share a hash: 880,000 bytes of records,
  // which verify reads a window at a time; every pair is one warning.
  Contents pairs{{u"pairs"}, {}};
  for (std::uint64_t i = 1; i <= 40000; ++i) {
    pairs.Records.emplace_back(i << 20, 0, 0);
    // Only the tag differs from the record above, so the pair shares a hash without being
    // identical.
    pairs.Records.emplace_back(i << 20, 0, 1);
  }
  const std::string file = Make(Dir, "pairs.kfix", pairs);
  const ToolResult verified = Run({"verify", file});
  // Shared hashes are warnings, not errors, so the exit code stays 0.
  EXPECT_EQ(verified.ExitCode, 0) << verified.Out << verified.Err;
  EXPECT_TRUE(Contains(verified.Out, "warning: file records 0 to 1 have the same content hash")) << verified.Out;
  // Ten of the 40,000 hashes are told one by one and the other 39,990 only counted.
  EXPECT_TRUE(Contains(verified.Out, "... and 39990 more content hashes held by several records")) << verified.Out;
}

TEST_F(UpkeepTest, DiffTellsWhatChanged) {
  const Contents before{{u"tools", u"drivers", u"gone"},
                        {{0x11, 0, 1}, {0x22, 0, 1}, {0x33, 1, 2}, {0x44, 2, 3}, {0x55, 0, 1}},
                        {NameKey{1, 5}, NameKey{2, 5}}};
  // The packages change places, so tools goes from index 0 to 1. Records 0x11 and 0x55 stay in
  // tools with the same tag and must not be reported, which holds only if packages are compared by
  // name.
  const Contents after{{u"drivers", u"tools", u"fresh"},
                       {{0x11, 1, 1}, {0x22, 1, 7}, {0x33, 2, 2}, {0x66, 2, 4}, {0x55, 1, 1}},
                       {NameKey{2, 5}, NameKey{3, 5}, NameKey{4, 5}}};
  const std::string old = Make(Dir, "old.kfix", before), fresh = Make(Dir, "new.kfix", after);

  const ToolResult csv = Run({"diff", old, fresh, "--csv"});
  // Exit codes tell the outcomes apart: 0 for the same content, 1 for a difference and 2 for an
  // input that cannot be used.
  EXPECT_EQ(csv.ExitCode, 1) << csv.Err;
  // Rows for records come in hash order, and fields that do not apply stay empty. Name keys {1, 2}
  // against {2, 3, 4} are only counted: 2 added and 1 removed.
  EXPECT_EQ(csv.Out,
            "change,hash,package,tag,old_package,old_tag,count\r\n"
            "package-added,,fresh,,,,\r\n"
            "package-removed,,,,gone,,\r\n"
            "tag-changed,0000000000000022,tools,7,tools,1,\r\n"
            "moved,0000000000000033,fresh,2,drivers,2,\r\n"
            "removed,0000000000000044,,,gone,3,\r\n"
            "added,0000000000000066,fresh,4,,,\r\n"
            "name-keys-added,,,,,,2\r\n"
            "name-keys-removed,,,,,,1\r\n");

  const ToolResult text = Run({"diff", old, fresh});
  EXPECT_EQ(text.ExitCode, 1);
  // The move of 0x33 counts twice, as moved out of drivers and as moved in to fresh. Packages are
  // listed by name, those added or removed included.
  EXPECT_EQ(text.Out,
            "package added: fresh\n"
            "package removed: gone\n"
            "drivers: 0 records added, 0 removed, 0 moved in, 1 moved out, 0 tags changed\n"
            "fresh: 1 records added, 0 removed, 1 moved in, 0 moved out, 0 tags changed\n"
            "gone: 0 records added, 1 removed, 0 moved in, 0 moved out, 0 tags changed\n"
            "tools: 0 records added, 0 removed, 0 moved in, 0 moved out, 1 tags changed\n"
            "name keys: 2 added, 1 removed\n" +
                old + " and " + fresh + " differ\n");

  const ToolResult json = Run({"diff", old, fresh, "--json"});
  const std::vector<std::string> lines = Lines(json.Out);
  // The eight changes that the CSV shows and, as the last line, a summary object.
  ASSERT_EQ(lines.size(), 9u) << json.Out;
  const nlohmann::json summary = nlohmann::json::parse(lines.back());
  EXPECT_EQ(summary["same"], false);
  EXPECT_EQ(summary["records_moved"], 1);
  EXPECT_EQ(summary["tags_changed"], 1);

  // The same content in other bytes (packages in another order, a name key
  // stored twice) is no change; an input that cannot be used is an error.
  const std::string reordered = Make(Dir, "reordered.kfix",
                                     {{u"drivers", u"gone", u"tools"},
                                      {{0x11, 2, 1}, {0x22, 2, 1}, {0x33, 0, 2}, {0x44, 1, 3}, {0x55, 2, 1}},
                                      {NameKey{2, 5}, NameKey{1, 5}, NameKey{2, 5}}});
  // Makes sure the two files really differ in bytes; otherwise the check below would prove nothing
  // about comparing content.
  ASSERT_NE(ReadBytes(reordered), ReadBytes(old));
  const ToolResult same = Run({"diff", old, reordered});
  EXPECT_EQ(same.ExitCode, 0) << same.Out << same.Err;
  EXPECT_TRUE(Contains(same.Out, "hold the same content")) << same.Out;
  const ToolResult missing = Run({"diff", old, Path("none.kfix")});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_TRUE(Contains(missing.Err, "diff: cannot use database " + Path("none.kfix") + ": ")) << missing.Err;
}

}  // namespace
}  // namespace quillon::test
