// The quillon executable end to end: build then scan, the exit codes, the
// output formats, and builds that do not finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "tests/data_base_bytes.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted to compare with a fixed list.
// Subfolders are named but not entered.
std::vector<std::string> DirectoryNames(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A tree of known files in two packages, a database built from it, and a
// second tree holding some of them as they were, renamed, changed or new.
class ToolTest : public ToolFixture {
 protected:
  // Lays out the trees so that each outcome of a scan occurs: four files known by content, two by
  // name and size, two unknown. The counts and row positions in the tests below follow from these
  // files, so adding or renaming one changes them.
  void SetUp() override {
    const fs::path known = Dir / "known", other = Dir / "other", scan = Dir / "scan";
    fs::create_directories(known / "sub dir");
    fs::create_directories(other);
    fs::create_directories(scan / "sub dir");
    WriteText(known / "alpha.txt", "alpha\n");
    WriteText(known / "bravo.txt", "bravo\n");
    // The literal is split before the "d" because a hex escape takes in every hex digit that
    // follows: "\xB6d" would be read as one oversized character.
    WriteText(known / "sub dir" /
                  "\xC3\xBCn\xC3\xAF c\xC3\xB6"
                  "d\xC3\xA9.txt",
              "charlie\n");
    // The quotes, comma and spaces in this name put the quoting of CSV and JSON to the test.
    WriteText(known / "say \"hi\", ok.txt", "delta\n");
    WriteBytes(known / "big.bin", PatternBytes(20000));  // over 16 KiB, no executable: no content hash
    WriteText(other / "tool.cfg", "echo\n");

    fs::copy_file(known / "alpha.txt", scan / "alpha.txt");
    // The bytes of bravo.txt under a name the database does not have: only the content can match.
    fs::copy_file(known / "bravo.txt", scan / "renamed.txt");
    // "CHARLIE\n" has the 8 bytes of "charlie\n" but other content, so the name and size match and
    // the content does not.
    WriteText(scan / "sub dir" /
                  "\xC3\xBCn\xC3\xAF c\xC3\xB6"
                  "d\xC3\xA9.txt",
              "CHARLIE\n");  // same name and size
    fs::copy_file(known / "say \"hi\", ok.txt", scan / "say \"hi\", ok.txt");
    // An exact copy, yet reported by name only, since the database has no content hash to compare.
    fs::copy_file(known / "big.bin", scan / "big.bin");
    fs::copy_file(other / "tool.cfg", scan / "tool.cfg");
    WriteText(scan / "new.txt", "new\n");
    // 15 bytes against the known file's 6: the name is the same, but neither size nor content
    // matches, so the file is unknown.
    WriteText(scan / "bravo.txt", "bravo, changed\n");

    // The database lies beside the trees, not in them, so a scan does not come across it.
    DataBase = (Dir / "db.kfix").string();
    // --package and --tag hold for the paths after them: files in known get package one and tag 3,
    // those in other get two and 9.
    const ToolResult built = Run({"build", "-o", DataBase, "--package", "one", "--tag", "3", (Dir / "known").string(),
                                  "--package", "two", "--tag", "9", (Dir / "other").string()});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // database that was not built.
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
  }

  std::string Root() const { return (Dir / "scan").string(); }

  std::string DataBase;
};

// Compares the whole CSV report, so the order of rows, the quoting and the line ends all count.
// Two threads are used, and the rows must still come sorted by path.
TEST_F(ToolTest, ScanReportsEachFileAsExpected) {
  const ToolResult result = Run({"scan", DataBase, Root(), "--csv", "-j", "2"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const std::string r = Root(), d = DataBase;
  // A match by name leaves tag and package empty but still names the database; an unknown file
  // leaves all of these empty. The field with quotes and a comma is enclosed and its quotes
  // doubled, while the space in "sub dir" needs no quoting.
  const std::string expected = "path,status,tag,package,database,error\r\n" + r + "/alpha.txt,content,3,one," + d +
                               ",\r\n" + r + "/big.bin,name,,," + d + ",\r\n" + r + "/bravo.txt,unknown,,,,\r\n" + r +
                               "/new.txt,unknown,,,,\r\n" + r + "/renamed.txt,content,3,one," + d + ",\r\n" + "\"" + r +
                               "/say \"\"hi\"\", ok.txt\",content,3,one," + d + ",\r\n" + r +
                               "/sub dir/\xC3\xBCn\xC3\xAF c\xC3\xB6"
                               "d\xC3\xA9.txt,name,,," +
                               d + ",\r\n" + r + "/tool.cfg,content,9,two," + d + ",\r\n";
  EXPECT_EQ(result.Out, expected);
  EXPECT_NE(result.Err.find("8 files"), std::string::npos) << result.Err;
  // Content: alpha, renamed, say "hi" and tool.cfg. Name and size: big.bin and the accented file.
  // Unknown: bravo.txt and new.txt. Together they are the 8 files.
  EXPECT_NE(result.Err.find("4 known by content, 2 known by name and size only, 2 unknown, 0 could not be read"),
            std::string::npos)
      << result.Err;
}

TEST_F(ToolTest, TextAndJsonCarryTheSameReport) {
  const ToolResult text = Run({"scan", DataBase, Root()});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  const std::vector<std::string> lines = Lines(text.Out);
  // Fatal, because the lines are indexed below. In path order 0 is alpha.txt, 2 is bravo.txt, 5 is
  // the quoted name and 6 the accented one.
  ASSERT_EQ(lines.size(), 8u) << text.Out;
  // Columns are padded so that the path starts after 23 characters in both rows checked; a dash
  // stands for a missing tag or package.
  EXPECT_EQ(lines[0], "content  3    one      " + Root() + "/alpha.txt");
  EXPECT_EQ(lines[2], "unknown  -    -        " + Root() + "/bravo.txt");

  // The database is given through -d here and as the first plain argument above; both must lead to
  // the same report.
  const ToolResult json = Run({"scan", "-d", DataBase, Root(), "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  const std::vector<std::string> objects = Lines(json.Out);
  ASSERT_EQ(objects.size(), 8u);
  const nlohmann::json quoted = nlohmann::json::parse(objects[5]);
  EXPECT_EQ(quoted["path"], Root() + "/say \"hi\", ok.txt");
  EXPECT_EQ(quoted["tag"], 3);
  EXPECT_EQ(quoted["package"], "one");
  const nlohmann::json accented = nlohmann::json::parse(objects[6]);
  EXPECT_EQ(accented["path"], Root() +
                                  "/sub dir/\xC3\xBCn\xC3\xAF c\xC3\xB6"
                                  "d\xC3\xA9.txt");
  EXPECT_EQ(accented["status"], "name");
  // Where the text has a dash and CSV an empty field, JSON has null.
  EXPECT_TRUE(accented["tag"].is_null());

  const ToolResult unknown = Run({"scan", DataBase, Root(), "--unknown", "--quiet"});
  EXPECT_EQ(unknown.ExitCode, 0);
  // With --unknown the report is cut down to bravo.txt and new.txt.
  EXPECT_EQ(Lines(unknown.Out).size(), 2u);
  // Every file of the known tree is in the database, so the filter leaves nothing. That is exit
  // code 1, as with a grep that finds no line.
  const ToolResult knownOnly = Run({"scan", DataBase, (Dir / "known").string(), "--unknown", "--quiet"});
  EXPECT_EQ(knownOnly.ExitCode, 1) << "nothing listed";
  EXPECT_EQ(knownOnly.Out, "");
}

// Scans many small files with one thread and with eight and demands the same bytes, so results
// must be put in order whatever thread finishes first.
TEST_F(ToolTest, OutputDoesNotDependOnTheThreadCount) {
  const fs::path many = Dir / "many";
  for (int i = 0; i < 300; ++i) {
    // Appended rather than "d" + std::to_string(...): g++ 12 at -O3 reports a
    // false -Wrestrict on operator+(const char*, string&&).
    std::string directory = "d";
    directory += std::to_string(i % 7);
    std::string name = "f";
    name += std::to_string(i);
    name += ".txt";
    const fs::path file = many / directory / name;
    fs::create_directories(file.parent_path());
    // Every third file, 100 of the 300, holds the content of alpha.txt and is known by it; the
    // others have a text of their own. The seven folders mix both kinds.
    WriteText(file, i % 3 == 0 ? "alpha\n" : "file " + std::to_string(i));
  }
  const ToolResult one = Run({"scan", DataBase, many.string(), Root(), "-j", "1", "--quiet"});
  const ToolResult eight = Run({"scan", DataBase, many.string(), Root(), "-j", "8", "--quiet"});
  ASSERT_EQ(one.ExitCode, 0) << one.Err;
  // 300 files made here and the 8 of the scan tree.
  EXPECT_EQ(Lines(one.Out).size(), 308u);
  EXPECT_EQ(one.Out, eight.Out);
}

TEST_F(ToolTest, NoProgressLineWhenStandardErrorIsNoTerminal) {
  const ToolResult result = Run({"scan", DataBase, Root()});
  // A progress line redraws itself with '\r', so one such character in the captured file would
  // give it away. The summary has to appear all the same.
  EXPECT_EQ(result.Err.find('\r'), std::string::npos) << result.Err;
  EXPECT_EQ(result.Err.find("files/s"), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("quillon: scanned 8 files"), std::string::npos) << result.Err;
  // --quiet drops the summary as well, leaving standard error empty.
  const ToolResult quiet = Run({"scan", DataBase, Root(), "--quiet"});
  EXPECT_EQ(quiet.Err, "");
}

// Runs each command through its outcomes. The codes follow one scheme: 0 for success or a yes, 1
// when the tool worked but the answer is no (not found, no content hash, database not valid), 2
// for wrong arguments or a file it could not use.
TEST_F(ToolTest, ExitCodes) {
  const std::string known = Root() + "/alpha.txt", fresh = Root() + "/new.txt", missing = Root() + "/missing.txt";
  const std::string big = Root() + "/big.bin";
  Bytes badMagic = ExampleDataBase();
  // Changing one byte of the magic is enough for the file to be refused.
  badMagic[3] = 'Y';
  WriteBytes(Dir / "bad.kfix", badMagic);
  const std::string bad = (Dir / "bad.kfix").string();
  const std::string fifo = (Dir / "fifo").string();
  // Opening a FIFO for reading blocks until a writer comes, and here none does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // named, never opened: a lookup must not wait on it
  // A damaged database gives 1 from info and verify, whose job is to judge it, but 2 from scan,
  // packages and dump, which need to use it. One unknown file among several makes find return 1.
  // With --size, exists takes a bare name and needs no file: "alpha\n" has 6 bytes, so 6 is a
  // match and 7 is not. After "--" the rest are paths. The byte 0xFF occurs in no valid UTF-8
  // text.
  const struct {
    std::vector<std::string> Arguments;
    int Code;
    const char* ErrorPart;  // in standard error, when not empty
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{}, 2, ""},
      {{"frobnicate"}, 2, ""},
      {{"build", "-o", (Dir / "x.kfix").string()}, 2, "nothing to add"},
      {{"build", "-o", (Dir / "x.kfix").string(), "--tag", "256", known}, 2, ""},
      {{"build", "-o", (Dir / "x.kfix").string(), "--tag", "0x10", known}, 2, "\"0x10\" is not a number"},
      {{"build", "-o", (Dir / "x.kfix").string(), known, "--package", "late"}, 2, "--package late comes after"},
      {{"build", "-o", (Dir / "x.kfix").string(), "--package", "bad\xFF", known}, 2, "not valid UTF-8"},
      {{"scan", DataBase}, 2, "no path to scan"},
      {{"scan", DataBase, Root(), "-j", "0"}, 2, ""},
      {{"scan", DataBase, "--", known}, 0, ""},
      {{"scan", (Dir / "none.kfix").string(), Root()}, 2, "none.kfix"},
      {{"scan", bad, Root()}, 2, "not a quillon database: bad magic"},
      {{"scan", DataBase, missing}, 2, "missing.txt"},
      {{"find", DataBase, known}, 0, ""},
      {{"find", DataBase, known, fresh}, 1, ""},
      {{"find", DataBase, missing}, 2, "missing.txt"},
      {{"exists", DataBase, big}, 0, ""},
      {{"exists", DataBase, fresh}, 1, ""},
      {{"exists", DataBase, "alpha.txt", "--size", "6"}, 0, ""},
      {{"exists", DataBase, "alpha.txt", "--size", "7"}, 1, ""},
      {{"exists", DataBase, missing}, 2, "missing.txt"},
      {{"packages", DataBase}, 0, ""},
      {{"packages", bad}, 2, "bad magic"},
      {{"hash", known}, 0, ""},
      {{"hash", big}, 1, "no content hash"},
      {{"hash", missing}, 2, "missing.txt"},
      {{"hash", Root()}, 2, "is a directory"},
      {{"find", DataBase, fifo}, 2, "not a regular file"},
      {{"info", DataBase}, 0, ""},
      {{"info", bad}, 1, ""},
      {{"info", (Dir / "none.kfix").string()}, 2, "none.kfix"},
      {{"verify", DataBase}, 0, ""},
      {{"verify", bad}, 1, ""},
      {{"verify", (Dir / "none.kfix").string()}, 2, "none.kfix"},
      {{"dump", DataBase}, 0, ""},
      {{"dump", DataBase, "--json"}, 2, "--json"},  // dump prints JSON anyway
      {{"dump", bad}, 2, "bad magic"},
  };
  for (const auto& test : cases) {
    const ToolResult result = Run(test.Arguments);
    // The command is rebuilt as text so that a failure says which row of the table it came from.
    std::string command;
    for (const std::string& argument : test.Arguments) command += argument + " ";
    EXPECT_EQ(result.ExitCode, test.Code) << command << "\n" << result.Out << result.Err;
    // An empty part is found at position 0 of any text, so rows with "" check the exit code alone.
    EXPECT_NE(result.Err.find(test.ErrorPart), std::string::npos) << command << "\n" << result.Err;
  }
}

TEST_F(ToolTest, LookupsAnswerOneLineAFile) {
  // Answers come in the order of the arguments: the renamed copy first, found by its content, then
  // the new file.
  const ToolResult found = Run({"find", DataBase, Root() + "/renamed.txt", Root() + "/new.txt", "--json"});
  const std::vector<std::string> lines = Lines(found.Out);
  ASSERT_EQ(lines.size(), 2u) << found.Out;
  EXPECT_EQ(nlohmann::json::parse(lines[0])["package"], "one");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], "not-found");

  const ToolResult hash = Run({"hash", Root() + "/alpha.txt"});
  const ToolResult again = Run({"hash", (Dir / "known" / "alpha.txt").string()});
  // The first 16 characters are the hash. Two copies of the same content agree there, although
  // their paths further on differ.
  EXPECT_EQ(hash.Out.substr(0, 16), again.Out.substr(0, 16));
  // The hash, two spaces and the path form the layout of checksum tools such as md5sum.
  EXPECT_EQ(hash.Out, hash.Out.substr(0, 16) + "  " + Root() + "/alpha.txt\n");

  const ToolResult packages = Run({"packages", DataBase, "--csv"});
  // Packages are numbered from 0 in the order in which the build was given them.
  EXPECT_EQ(packages.Out, "index,name\r\n0,one\r\n1,two\r\n");

  // A file without an answer keeps its row, with the reason, in CSV and JSON.
  const std::string missing = Root() + "/missing.txt", big = Root() + "/big.bin";
  const ToolResult notRead = Run({"find", DataBase, missing, "--json"});
  const nlohmann::json failed = nlohmann::json::parse(notRead.Out);
  EXPECT_EQ(failed["status"], "error");
  EXPECT_EQ(failed["path"], missing);
  EXPECT_TRUE(failed["error"].is_string());
  const ToolResult hashes = Run({"hash", Root() + "/alpha.txt", big, missing, "--csv"});
  const std::vector<std::string> rows = Lines(hashes.Out);
  // The header and one row for each of the three files, with or without a hash.
  ASSERT_EQ(rows.size(), 4u) << hashes.Out;
  // Lines cuts at '\n' alone, so the '\r' of the CSV line end is still there.
  EXPECT_EQ(rows[0], "path,hash,error\r");
  // rfind from position 0 asks whether the row starts with this text: path, empty hash, then the
  // reason in quotes. The rest of the message is left open.
  EXPECT_EQ(rows[2].rfind(big + ",,\"no content hash", 0), 0u) << rows[2];
  EXPECT_EQ(rows[3].rfind(missing + ",,", 0), 0u) << rows[3];
  // Without --csv neither file gets a row.
  EXPECT_EQ(Run({"hash", big, missing}).Out, "") << "a checksum listing lists only files with a hash";
}

// One path is a readable file and the other does not exist. The scan still reports the first,
// gives the second a row of its own and ends with code 2.
TEST_F(ToolTest, ScanListsWhatTheWalkCannotTake) {
  const std::string missing = Root() + "/missing";
  const ToolResult result = Run({"scan", DataBase, Root() + "/alpha.txt", missing, "--csv"});
  EXPECT_EQ(result.ExitCode, 2);
  const std::vector<std::string> rows = Lines(result.Out);
  ASSERT_EQ(rows.size(), 3u) << result.Out;
  // After the status come empty tag, package and database fields, then the reason, whose wording
  // is not checked.
  EXPECT_EQ(rows[2].rfind(missing + ",error,,,,", 0), 0u) << rows[2];
  // The summary counts the files, and the paths that could not be walked apart.
  EXPECT_NE(result.Err.find("scanned 1 file in"), std::string::npos) << result.Err;
  // The missing path is absent from all four counts, which add up to the 1 file scanned.
  EXPECT_NE(result.Err.find("1 known by content, 0 known by name and size only, 0 unknown, 0 could not be read; "
                            "1 path could not be walked"),
            std::string::npos)
      << result.Err;

  // An empty report is still CSV with its header line.
  const ToolResult none = Run({"scan", DataBase, (Dir / "other").string(), "--unknown", "--csv", "-q"});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_EQ(none.Out, "path,status,tag,package,database,error\r\n");
}

TEST_F(ToolTest, NameTooLongForANameKeyIsKnownByContent) {
  // 254 bytes of name and the size's two digits: more than a name key holds.
  const fs::path longName = Dir / "long" / std::string(254, 'n');
  fs::create_directories(longName.parent_path());
  // Ten bytes, so the size is written "10": 254 + 2 = 256.
  WriteText(longName, "0123456789");
  const std::string target = (Dir / "long.kfix").string();
  const ToolResult built =
      Run({"build", "-o", target, "--package", "lengthy", longName.parent_path().string(), (Dir / "other").string()});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  // The build succeeds but has to say that this file can be matched in one way only.
  EXPECT_NE(built.Err.find("known by content only"), std::string::npos) << built.Err;
  // The name cannot match, so a hit here proves that the lookup went by content.
  const ToolResult found = Run({"find", target, longName.string()});
  EXPECT_EQ(found.ExitCode, 0) << found.Out << found.Err;

  // Without a content hash as well, nothing would know the file.
  WriteBytes(longName, PatternBytes(20000));
  // At 20000 bytes the file has no content hash, and its name is still too long. The build must
  // refuse it rather than leave it out in silence.
  const ToolResult neither = Run({"build", "-o", target, longName.parent_path().string()});
  EXPECT_EQ(neither.ExitCode, 2);
  EXPECT_NE(neither.Err.find("no content hash"), std::string::npos) << neither.Err;
}

TEST_F(ToolTest, VerifyInfoAndDumpReadTheFile) {
  const ToolResult info = Run({"info", DataBase, "--json"});
  const nlohmann::json fields = nlohmann::json::parse(info.Out);
  // Five files in known and one in other give 6 name keys. big.bin has no content hash and so no
  // file record, which leaves 5.
  EXPECT_EQ(fields["name_keys"], 6);
  EXPECT_EQ(fields["file_records"], 5);
  EXPECT_EQ(fields["opens"], true);
  // Six keys of 5 bytes from offset 16 end at 46, where the record table begins.
  EXPECT_EQ(fields["areas"]["file_record_table"]["offset"], 16 + 5 * 6);

  const ToolResult dump = Run({"dump", DataBase});
  const nlohmann::json all = nlohmann::json::parse(dump.Out);
  EXPECT_EQ(all["packages"][0]["name"], "one");
  EXPECT_EQ(all["packages"][1]["name"], "two");
  EXPECT_EQ(all["file_records"].size(), 5u);
  EXPECT_EQ(all["valid"], true);

  // A table in numeric order instead of byte-wise order.
  RawDataBase raw;
  // As numbers 1 comes before 0x100, but stored with the low byte first they are 01 00 00 00 and
  // 00 01 00 00, and byte by byte the second sorts first.
  raw.Keys = {RawDataBase::Key(0x00000001, 5), RawDataBase::Key(0x00000100, 5)};
  raw.Records = {RawDataBase::Record(1, 0, 0)};
  raw.Names = {StoredName(u"pkg")};
  WriteBytes(Dir / "numeric.kfix", raw.Serialize());
  const ToolResult verify = Run({"verify", (Dir / "numeric.kfix").string()});
  EXPECT_EQ(verify.ExitCode, 1);
  // Key 1 lies one 5-byte key after offset 16, at 21. Keys count from 0, so this is the second
  // one.
  EXPECT_NE(verify.Out.find("offset 21 (0x15): name key 1 is out of order"), std::string::npos) << verify.Out;
  EXPECT_NE(verify.Out.find("sorted by numeric value"), std::string::npos) << verify.Out;
}

// Each manifest line holds a path, a package and, if wanted, a tag, parted by tabs; the line
// starting with # is a comment. The relative path other stands for the folder beside the manifest.
TEST_F(ToolTest, ManifestBuildsPackagesAndTags) {
  const std::string manifest =
      "# from the known tree\n" + (Dir / "known" / "alpha.txt").string() + "\tfirst\t11\nother\tsecond\n";
  WriteText(Dir / "inputs.txt", manifest);
  const std::string target = (Dir / "manifest.kfix").string();
  // --tag 5 serves lines that give no tag: alpha.txt keeps its own 11, while tool.cfg under other
  // gets 5.
  const ToolResult built = Run({"build", "-o", target, "--tag", "5", "--manifest", (Dir / "inputs.txt").string()});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  const ToolResult found = Run({"find", target, Root() + "/alpha.txt", Root() + "/tool.cfg", "--csv"});
  // The rows of find have no database column, unlike those of scan.
  EXPECT_EQ(found.Out, "path,status,tag,package,error\r\n" + Root() + "/alpha.txt,found,11,first,\r\n" + Root() +
                           "/tool.cfg,found,5,second,\r\n");

  // "-" takes the manifest from standard input, and the message names that source and the line.
  // The tag is what gets reported, although the path x is made up as well.
  const ToolResult fromInput = Run({"build", "-o", target, "--manifest", "-"}, std::string("x\tp\tnine\n"));
  EXPECT_EQ(fromInput.ExitCode, 2);
  EXPECT_NE(fromInput.Err.find("standard input: line 1: tag \"nine\""), std::string::npos) << fromInput.Err;
}

TEST_F(ToolTest, UnfinishedBuildsLeaveNoFileAtTheTarget) {
  // A folder for the target alone, so that a temporary file left beside it would show up in the
  // listing too.
  const fs::path targets = Dir / "targets";
  fs::create_directories(targets);
  const std::string target = (targets / "db.kfix").string();

  // Killed while it still reads its manifest.
  RunToolAndKill({"build", "-o", target, "--manifest", "-"}, (Dir / "known").string() + "\tp\t1\n");
  EXPECT_TRUE(DirectoryNames(targets).empty());

  // An input that cannot be read: nothing is written.
  const std::string missing = (Dir / "missing.txt").string();
  // One unreadable input fails the whole build, even though the known tree before it could be
  // read.
  const ToolResult unreadable = Run({"build", "-o", target, (Dir / "known").string(), missing});
  EXPECT_EQ(unreadable.ExitCode, 2);
  EXPECT_NE(unreadable.Err.find(missing), std::string::npos) << unreadable.Err;
  EXPECT_TRUE(DirectoryNames(targets).empty());
  const ToolResult skipped = Run({"build", "-o", target, "--skip-unreadable", (Dir / "known").string(), missing});
  EXPECT_EQ(skipped.ExitCode, 0) << skipped.Err;
  // The same inputs now succeed, and the folder holds the database and nothing else.
  EXPECT_EQ(DirectoryNames(targets), std::vector<std::string>{"db.kfix"});

  // A build that fails when the file is made leaves the old database alone.
  const Bytes before = ReadBytes(target);
  // A name of 300 characters is too long for a package. The target exists by now, so this shows
  // that a failed build neither replaces nor damages it.
  const ToolResult tooLong = Run({"build", "-o", target, "--package", std::string(300, 'p'), (Dir / "other").string()});
  EXPECT_EQ(tooLong.ExitCode, 2);
  EXPECT_NE(tooLong.Err.find("package name"), std::string::npos) << tooLong.Err;
  EXPECT_EQ(ReadBytes(target), before);
  EXPECT_EQ(DirectoryNames(targets), std::vector<std::string>{"db.kfix"});
}

TEST_F(ToolTest, UnusableFilesAreExplainedFromTheirStart) {
  // Zeros, and a sparse file of 3 GiB, are told from their header alone; a
  // database with a sparse tail of 3 GiB is read only as far as its tables
  // and the first bytes of its names.
  WriteBytes(Dir / "zeros.bin", Bytes(std::size_t{3} << 20, 0));
  const std::string zeros = (Dir / "zeros.bin").string();
  const std::string sparse = (Dir / "sparse.bin").string();
  WriteBytes(sparse, {});
  // The type is widened before the shift, since 3 << 30 does not fit a 32-bit int. Growing the
  // file this way writes no data, and its size is the 3221225472 that info must print.
  fs::resize_file(sparse, std::uintmax_t{3} << 30);
  const std::string tail = (Dir / "tail.kfix").string();
  WriteBytes(tail, ExampleDataBase());
  // Verify is to report 3221225421 bytes for the name of package 3, 51 fewer than the file has:
  // the whole tail counts as part of that name. The file still opens, so info returns 0.
  fs::resize_file(tail, std::uintmax_t{3} << 30);
  // A database followed by 4 GiB of zeros: the library sees its low 32
  // bits of size, the database alone.
  const std::string huge = (Dir / "huge.kfix").string();
  WriteBytes(huge, ExampleDataBase());
  // 2 to the power 32 plus the size of the database: the low 32 bits of that sum are the
  // database's size again, which is the number the messages must quote.
  fs::resize_file(huge, (std::uintmax_t{1} << 32) + ExampleDataBase().size());
  const std::string seen = std::to_string(ExampleDataBase().size());
  // Info returns 0 for the tail and huge files because they open, while verify returns 1 for both
  // because it finds a problem in them.
  const struct {
    std::vector<std::string> Arguments;
    int Code;
    std::string OutputPart;  // in standard output or error
  } cases[] = {
      {{"info", zeros}, 1, "opens         no: offset 0 (0x0): not a quillon database: bad magic"},
      {{"verify", zeros}, 1, "offset 0 (0x0): not a quillon database: bad magic"},
      {{"info", sparse}, 1, "size          3221225472 bytes"},
      {{"verify", sparse, "--json"}, 1, "\"valid\":false,\"problems\":1,\"warnings\":0}"},
      {{"dump", sparse}, 2, "bad magic"},
      {{"scan", sparse, Root()}, 2, "bad magic"},
      {{"info", tail}, 0, "opens         yes"},
      {{"verify", tail}, 1, "package 3's name is stored in 3221225421 bytes"},
      {{"info", huge}, 0, "only the low 32 bits count, so the library sees " + seen + " bytes)"},
      {{"verify", huge}, 1, "only the low 32 bits of its size count, so the library sees " + seen + " bytes"},
      {{"verify", huge, "--json"}, 1, "\"valid\":false,\"problems\":1,\"warnings\":0}"},
  };
  for (const auto& test : cases) {
    const ToolResult result = Run(test.Arguments);
    EXPECT_EQ(result.ExitCode, test.Code) << test.Arguments[0] << " " << test.Arguments[1] << "\n" << result.Err;
    // Reports go to standard output and refusals to standard error, so the text is looked for in
    // both joined together.
    EXPECT_NE((result.Out + result.Err).find(test.OutputPart), std::string::npos)
        << test.Arguments[0] << " " << test.Arguments[1] << "\n"
        << result.Out << result.Err;
  }
}

TEST_F(ToolTest, VerifyJsonEndsWithASummary) {
  RawDataBase numeric;
  // Numeric order again, so verify has something to find, while the fixture's own database serves
  // as the case without findings.
  numeric.Keys = {RawDataBase::Key(0x00000001, 5), RawDataBase::Key(0x00000100, 5)};
  numeric.Records = {RawDataBase::Record(1, 0, 0)};
  numeric.Names = {StoredName(u"pkgs")};
  WriteBytes(Dir / "numeric.kfix", numeric.Serialize());
  const struct {
    std::string File;
    bool Valid;
    std::size_t Problems;
  } cases[] = {{DataBase, true, 0}, {(Dir / "numeric.kfix").string(), false, 2}};
  for (const auto& test : cases) {
    const ToolResult result = Run({"verify", test.File, "--json"});
    EXPECT_EQ(result.ExitCode, test.Valid ? 0 : 1) << result.Err;
    const std::vector<std::string> lines = Lines(result.Out);
    // One line for each problem and a last one for the summary: 1 line for the good database, 3
    // for the other. Fatal, since the lines are indexed below.
    ASSERT_EQ(lines.size(), test.Problems + 1) << result.Out;
    for (std::size_t i = 0; i < test.Problems; ++i) {
      const nlohmann::json finding = nlohmann::json::parse(lines[i]);
      // Every finding names its file, so a line still makes sense when taken out of the output.
      EXPECT_EQ(finding["file"], test.File);
      EXPECT_TRUE(finding["offset"].is_number() && finding["message"].is_string()) << lines[i];
    }
    // Compared as parsed JSON, so the order of the fields does not matter, but a missing or an
    // extra field fails.
    const nlohmann::json summary = {
        {"file", test.File}, {"valid", test.Valid}, {"problems", test.Problems}, {"warnings", 0}};
    EXPECT_EQ(nlohmann::json::parse(lines.back()), summary) << lines.back();
  }
}

}  // namespace
}  // namespace quillon::test
