// File names as Linux trees hold them, through the executable: names that
// are not UTF-8 are hashed, looked up, scanned and built like any other,
// and every output and message shows them escaped, so that nothing raw
// reaches a terminal and no two names print the same. Also the usual ways
// of handing over names: "-", --files-from, -0 and -z.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "io/unicode.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"
#include "tool/core/text_format.h"

namespace quillon::test {
namespace {

// A name as a marked line starts with it: the backslash, then its escaped
// form. Appended rather than "\\" + ...: g++ 12 at -O3 reports a false
// -Wrestrict on operator+(const char*, string&&).
std::string Marked(const std::string& name) {
  std::string marked = "\\";
  marked += tool::EscapeName(name);
  return marked;
}

namespace fs = std::filesystem;

std::vector<std::string> Split(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, end);) lines.push_back(line);
  return lines;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint point = DecodeUtf8At(text, i);
    if (point.Length == 0) return false;
    i += point.Length;
  }
  return true;
}

// A tree whose names are a Latin-1 name, a name with a byte that is no
// UTF-8, and two names that print alike unless escaped: a backslash and
// "n", and a newline.
class NamesTest : public ToolFixture {
 protected:
  void SetUp() override {
    Tree = Dir.Path() / "tree";
    fs::create_directories(Tree);
    WriteText(Tree / "caf\xE9.txt", "latin");
    WriteText(Tree / "bad\xFFx", "x");
    WriteText(Tree / "lit\\nname", "backslash");
    WriteText(Tree / "lit\nname", "newline");
    DataBase = (Dir.Path() / "names.kfix").string();
    const ToolResult built = Run({"build", "-o", DataBase, "--package", "names", Tree.string()});
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
    EXPECT_NE(built.Err.find("4 files"), std::string::npos) << built.Err;
  }

  std::string In(const std::string& name) const { return (Tree / name).string(); }

  fs::path Tree;
  std::string DataBase;
};

TEST_F(NamesTest, NamesThatAreNotUtf8AreHashedAndFound) {
  for (const std::string name : {"caf\xE9.txt", "bad\xFFx"}) {
    SCOPED_TRACE(tool::EscapeName(name));
    const ToolResult hash = Run({"hash", In(name)});
    EXPECT_EQ(hash.ExitCode, 0) << hash.Err;
    EXPECT_EQ(Run({"find", DataBase, In(name)}).ExitCode, 0);
    EXPECT_EQ(Run({"exists", DataBase, In(name)}).ExitCode, 0);
  }
  // The Latin-1 name has the name key of the same name in UTF-8.
  EXPECT_EQ(Run({"exists", DataBase, "caf\xC3\xA9.txt", "--size", "5"}).ExitCode, 0);
  EXPECT_EQ(Run({"exists", DataBase, "caf\xE9.txt", "--size", "5"}).ExitCode, 0);
}

TEST_F(NamesTest, TextLinesMarkAndEscapeTheNamesThatNeedIt) {
  const ToolResult hash = Run({"hash", In("bad\xFFx"), In("lit\\nname"), In("lit\nname")});
  ASSERT_EQ(hash.ExitCode, 0) << hash.Err;
  const std::vector<std::string> lines = Split(hash.Out);
  ASSERT_EQ(lines.size(), 3u) << hash.Out;
  const std::string tree = Tree.string();
  EXPECT_EQ(lines[0].substr(0, 1) + lines[0].substr(17), "\\  " + tree + "/bad\\xffx");
  // The backslash and "n" are written as they are; the newline is escaped
  // to the same two characters, and its line is marked.
  EXPECT_EQ(lines[1].substr(16), "  " + tree + "/lit\\nname") << "a backslash alone is written as it is";
  EXPECT_EQ(lines[2].substr(0, 1) + lines[2].substr(17), "\\  " + tree + "/lit\\nname");

  const ToolResult scan = Run({"scan", DataBase, Tree.string(), "-q"});
  ASSERT_EQ(scan.ExitCode, 0) << scan.Err;
  const std::vector<std::string> rows = Split(scan.Out);
  ASSERT_EQ(rows.size(), 4u) << scan.Out;
  EXPECT_EQ(rows[0].rfind("\\content", 0), 0u) << rows[0];
  EXPECT_NE(rows[0].find(tree + "/bad\\xffx"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find(tree + "/caf\\xe9.txt"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[2].rfind("\\content", 0), 0u) << rows[2];  // the newline sorts before the backslash
  EXPECT_EQ(rows[3].rfind("content", 0), 0u) << rows[3];
  EXPECT_EQ(rows[2].substr(1), rows[3]) << "alike but for the mark";
}

TEST_F(NamesTest, CsvAndJsonKeepEveryNameApart) {
  const ToolResult csv = Run({"scan", DataBase, Tree.string(), "--csv"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
  EXPECT_TRUE(IsUtf8(csv.Out));
  const std::string tree = Tree.string();
  const std::vector<std::string> rows = Split(csv.Out);
  ASSERT_EQ(rows.size(), 5u) << csv.Out;
  EXPECT_EQ(rows[1].rfind(Marked(tree) + "/bad\\xffx,content,", 0), 0u) << rows[1];
  EXPECT_EQ(rows[3].rfind(Marked(tree) + "/lit\\nname,content,", 0), 0u) << rows[3];
  EXPECT_EQ(rows[4].rfind(tree + "/lit\\nname,content,", 0), 0u) << rows[4];

  const ToolResult json = Run({"scan", DataBase, Tree.string(), "--json"});
  const std::vector<std::string> objects = Split(json.Out);
  ASSERT_EQ(objects.size(), 4u) << json.Out;
  const std::string names[] = {"bad\xFFx", "caf\xE9.txt", "lit\nname", "lit\\nname"};
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json row = nlohmann::json::parse(objects[i]);
    const std::string path = tree + "/" + names[i];
    EXPECT_EQ(row["path"], tool::ShownName(path)) << objects[i];
    EXPECT_EQ(row.contains("path_bytes"), i != 3) << objects[i];
    if (row.contains("path_bytes")) {
      EXPECT_EQ(FromHex(row["path_bytes"]), path);
      // The bytes name the file again.
      EXPECT_EQ(Run({"find", DataBase, FromHex(row["path_bytes"])}).ExitCode, 0);
    }
  }
}

TEST_F(NamesTest, InspectingCommandsNameTheirFileAsEveryJsonDoes) {
  const std::string odd = (Dir.Path() / "d\xE9j\xE0.kfix").string();
  fs::copy_file(DataBase, odd);
  const struct {
    std::vector<std::string> Arguments;
    std::size_t Line;  // the line of the output that names the file
  } cases[] = {{{"info", "--json", odd}, 0}, {{"verify", "--json", odd}, 0}, {{"dump", odd}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.front());
    const ToolResult result = Run(c.Arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_TRUE(IsUtf8(result.Out));
    const nlohmann::json object = c.Arguments.front() == "dump" ? nlohmann::json::parse(result.Out)
                                                                : nlohmann::json::parse(Split(result.Out)[c.Line]);
    EXPECT_EQ(object["file"], tool::ShownName(odd)) << result.Out;
    EXPECT_EQ(FromHex(object["file_bytes"]), odd) << result.Out;
  }
  const nlohmann::json plain = nlohmann::json::parse(Run({"info", "--json", DataBase}).Out);
  EXPECT_FALSE(plain.contains("file_bytes"));
}

TEST_F(NamesTest, ScanAndBuildTakeTheNamesAsTheyAre) {
  // A database built from the tree lists each name once: a second build
  // from a copy finds them all by content.
  const std::string copy = (Dir.Path() / "copy.kfix").string();
  ASSERT_EQ(Run({"build", "-o", copy, Tree.string()}).ExitCode, 0);
  const ToolResult scan = Run({"scan", "-d", DataBase, "-d", copy, Tree.string(), "--known", "--json", "-q"});
  EXPECT_EQ(scan.ExitCode, 0) << scan.Err;
  EXPECT_EQ(Split(scan.Out).size(), 4u) << scan.Out;
  const ToolResult packages = Run({"packages", copy});
  EXPECT_EQ(packages.Out, "0      copy\n");
}

TEST_F(NamesTest, MessagesEscapeNames) {
  const std::string odd = (Dir.Path() / "no\033[2Jsuch\nfile").string();
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"hash", odd},
                                                    {"find", DataBase, odd},
                                                    {"exists", DataBase, odd},
                                                    {"scan", DataBase, odd},
                                                    {"build", "-o", DataBase, "--package", "pk", odd},
                                                    {"info", odd}}) {
    const ToolResult result = Run(arguments);
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err.find('\033'), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("no\\x1b[2Jsuch\\nfile"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out.find('\033'), std::string::npos) << result.Out;
  }
  // A name inside a reason too: the directory a loop leads back to.
  const fs::path loopy = Dir.Path() /
                         "no\033[2Jsuch\n\xFF"
                         "dir";
  fs::create_directories(loopy);
  fs::create_directory_symlink(".", loopy / "loop");
  const ToolResult scan = Run({"scan", "-L", DataBase, loopy.string()});
  EXPECT_EQ(scan.ExitCode, 2);
  for (const std::string& shown : {scan.Err, scan.Out}) {
    EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
    EXPECT_NE(shown.find("loop: the same directory as " + tool::EscapeName(loopy.string())), std::string::npos)
        << shown;
  }
}

TEST_F(NamesTest, CheckReadsWhatHashWrote) {
  const std::vector<std::string> files = {In("bad\xFFx"), In("caf\xE9.txt"), In("lit\\nname"), In("lit\nname")};
  std::vector<std::string> hashArguments = {"hash"};
  hashArguments.insert(hashArguments.end(), files.begin(), files.end());
  const ToolResult listing = Run(hashArguments);
  ASSERT_EQ(listing.ExitCode, 0) << listing.Err;
  const std::string listingFile = (Dir.Path() / "listing.txt").string();
  WriteText(listingFile, listing.Out);

  const ToolResult fine = Run({"check", listingFile});
  EXPECT_EQ(fine.ExitCode, 0) << fine.Err;
  const std::vector<std::string> lines = Split(fine.Out);
  ASSERT_EQ(lines.size(), 4u) << fine.Out;
  EXPECT_EQ(lines[0], Marked(files[0]) + ": OK");
  EXPECT_EQ(lines[2], files[2] + ": OK");
  EXPECT_EQ(lines[3], Marked(files[3]) + ": OK");

  // One file changed, one gone: named, counted, exit 1, in sha256sum -c's words.
  WriteText(files[1], "LATIN");
  fs::remove(files[3]);
  const ToolResult changed = Run({"check", listingFile});
  EXPECT_EQ(changed.ExitCode, 1);
  const std::vector<std::string> after = Split(changed.Out);
  ASSERT_EQ(after.size(), 4u) << changed.Out;
  EXPECT_EQ(after[1], Marked(files[1]) + ": FAILED");
  EXPECT_EQ(after[3], Marked(files[3]) + ": FAILED open or read");
  EXPECT_NE(changed.Err.find("WARNING: 1 listed file could not be read\n"), std::string::npos) << changed.Err;
  EXPECT_NE(changed.Err.find("WARNING: 1 computed checksum did NOT match\n"), std::string::npos) << changed.Err;
  EXPECT_NE(changed.Err.find("quillon: " + tool::EscapeName(files[3]) + ": No such file or directory\n"),
            std::string::npos)
      << "why it is missing: " << changed.Err;

  const ToolResult quiet = Run({"check", "--quiet", listingFile});
  EXPECT_EQ(quiet.ExitCode, 1);
  EXPECT_EQ(Split(quiet.Out).size(), 2u) << quiet.Out;
  const ToolResult status = Run({"check", "--status", "-"}, listing.Out);
  EXPECT_EQ(status.ExitCode, 1);
  EXPECT_EQ(status.Out + status.Err, "");

  // No checksum line at all: a failed check, as sha256sum -c says it.
  const ToolResult malformed = Run({"check", "-"}, std::string("not a listing\n"));
  EXPECT_EQ(malformed.ExitCode, 1);
  EXPECT_NE(malformed.Err.find("standard input: no properly formatted checksum lines found"), std::string::npos)
      << malformed.Err;
}

// Sets TMPDIR for the tool while the object lives.
class TemporaryDirectoryFor {
 public:
  explicit TemporaryDirectoryFor(const fs::path& directory) { setenv("TMPDIR", directory.c_str(), 1); }
  ~TemporaryDirectoryFor() { unsetenv("TMPDIR"); }
};

TEST_F(NamesTest, StandardInputIsAFileUnderTheNameDash) {
  const fs::path temporary = Dir.Path() / "tmp";
  fs::create_directories(temporary);
  const TemporaryDirectoryFor tmp(temporary);
  const ToolResult fromFile = Run({"hash", In("bad\xFFx")});
  const ToolResult fromInput = Run({"hash", "-"}, std::string("x"));
  ASSERT_EQ(fromInput.ExitCode, 0) << fromInput.Err;
  EXPECT_EQ(fromInput.Out, fromFile.Out.substr(1, 16) + "  -\n");
  const ToolResult found = Run({"find", DataBase, "-", "--csv"}, std::string("latin"));
  EXPECT_EQ(found.Out, "path,status,tag,package,error\r\n-,found,0,names,\r\n");
  const ToolResult named = Run({"exists", DataBase, "-"}, std::string("x"));
  EXPECT_EQ(named.ExitCode, 1) << "looked up as a file named - of 1 byte";
  EXPECT_EQ(named.Out, "not-found  1           -\n");
  EXPECT_TRUE(fs::is_empty(temporary)) << "the copy of standard input is removed";

  const ToolResult twice = Run({"hash", "-", "-"}, std::string("x"));
  EXPECT_EQ(twice.ExitCode, 2);
  EXPECT_NE(twice.Err.find("once"), std::string::npos) << twice.Err;
  const ToolResult both = Run({"hash", "-", "--files-from", "-"}, std::string("x"));
  EXPECT_EQ(both.ExitCode, 2);
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(NamesTest, AKillWhileStandardInputIsCopiedLeavesNoFile) {
  const fs::path temporary = Dir.Path() / "tmp";
  fs::create_directories(temporary);
  const TemporaryDirectoryFor tmp(temporary);
  // Killed once the copy is open: a descriptor of the process names a file
  // in the temporary directory.
  const auto copyIsOpen = [&](int process) {
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", failure)) {
      const std::string target = fs::read_symlink(entry.path(), failure).string();
      if (target.rfind(temporary.string(), 0) == 0) return true;
    }
    return false;
  };
  for (const char* command : {"hash", "find"}) {
    std::vector<std::string> arguments{command};
    if (std::string(command) == "find") arguments.push_back(DataBase);
    arguments.push_back("-");
    RunToolAndKill(arguments, "part of a file", copyIsOpen);
    EXPECT_TRUE(fs::is_empty(temporary)) << command << ": " << fs::directory_iterator(temporary)->path();
  }
}

TEST_F(NamesTest, FilesFromListsOneALineOrNulSeparated) {
  const std::string lines = In("caf\xE9.txt") + "\n" + In("lit\\nname") + "\r\n\n";
  const std::string nuls = In("lit\nname") + std::string(1, '\0') + In("bad\xFFx") + std::string(1, '\0');
  const struct {
    const char* What;
    std::vector<std::string> Arguments;
    std::string Input;
    std::size_t Rows;
  } cases[] = {
      {"lines on standard input", {"hash", "--files-from", "-"}, lines, 2},
      {"NUL-separated", {"hash", "--files-from", "-", "-0"}, nuls, 2},
      {"arguments and a list", {"find", DataBase, In("bad\xFFx"), "--files-from", "-", "-0"}, nuls, 3},
      {"exists", {"exists", DataBase, "--files-from", "-"}, lines, 2},
      {"scan", {"scan", DataBase, "--files-from", "-", "-0", "-q"}, nuls, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const ToolResult result = Run(c.Arguments, c.Input);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(Split(result.Out).size(), c.Rows) << result.Out;
  }
  const std::string list = (Dir.Path() / "list.txt").string();
  WriteText(list, lines);
  EXPECT_EQ(Split(Run({"hash", "--files-from", list}).Out).size(), 2u);
  const ToolResult missing = Run({"hash", "--files-from", (Dir.Path() / "none.txt").string()});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_NE(missing.Err.find("none.txt"), std::string::npos) << missing.Err;
  const ToolResult nothing = Run({"hash", "--files-from", "-"}, std::string("\n"));
  EXPECT_EQ(nothing.ExitCode, 2);
  EXPECT_NE(nothing.Err.find("no file"), std::string::npos) << nothing.Err;
}

TEST_F(NamesTest, ZeroEndsOutputLinesWithNul) {
  const ToolResult hash = Run({"hash", "-z", In("lit\nname"), In("caf\xE9.txt")});
  ASSERT_EQ(hash.ExitCode, 0) << hash.Err;
  EXPECT_EQ(hash.Out.back(), '\0');
  // The names as they are, as sha256sum -z writes them: the NUL alone ends
  // each.
  EXPECT_EQ(Split(hash.Out, '\0'),
            (std::vector<std::string>{Run({"hash", In("lit\nname")}).Out.substr(1, 16) + "  " + In("lit\nname"),
                                      Run({"hash", In("caf\xE9.txt")}).Out.substr(1, 16) + "  " + In("caf\xE9.txt")}));
  const ToolResult find = Run({"find", "-z", DataBase, In("bad\xFFx")});
  EXPECT_EQ(find.Out, "found      0    names    " + In("bad\xFFx") + '\0');
  const ToolResult scan = Run({"scan", DataBase, Tree.string(), "-z", "--json", "-q"});
  EXPECT_EQ(Split(scan.Out, '\0').size(), 4u);
  EXPECT_EQ(scan.Out.back(), '\0');
  // check -z reads what hash -z wrote, names with a newline, a leading
  // backslash or a CR at the end included, and answers in kind.
  const std::string odd = In("\\odd\r");
  WriteText(odd, "odd");
  const ToolResult listing = Run({"hash", "-z", In("bad\xFFx"), In("lit\nname"), odd});
  const std::string listingFile = (Dir.Path() / "zero.txt").string();
  WriteText(listingFile, listing.Out);
  const ToolResult checked = Run({"check", "-z", listingFile});
  EXPECT_EQ(checked.ExitCode, 0) << checked.Err;
  EXPECT_EQ(checked.Out, In("bad\xFFx") + ": OK" + '\0' + In("lit\nname") + ": OK" + '\0' + odd + ": OK" + '\0');
  EXPECT_EQ(Run({"scan", DataBase, Tree.string(), "-z", "--csv"}).ExitCode, 2) << "CSV records end with CR LF";
}

// The command line in the tool's words: each fault named once, with the
// command it belongs to and where to read more.
TEST_F(NamesTest, UsageErrorsSpeakLikeTheTool) {
  const fs::path fifo = Dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = In("bad\xFFx");
  const struct {
    std::vector<std::string> Arguments;
    std::string Error;  // all of standard error
  } cases[] = {
      {{}, "quillon: no command given\nTry 'quillon --help'.\n"},
      {{"frobnicate"}, "quillon: 'frobnicate' is not a command\nTry 'quillon --help'.\n"},
      {{"--bogus"}, "quillon: unknown option '--bogus'\nTry 'quillon --help'.\n"},
      {{"scan", DataBase, Tree.string(), "--jobs", "0"},
       "quillon: scan: --jobs: 0 is not in 1..1024\nTry 'quillon scan --help'.\n"},
      {{"hash", "-y.txt"},
       "quillon: hash: unknown option '-y.txt' (a file of that name goes after --, or as ./-y.txt)\n"
       "Try 'quillon hash --help'.\n"},
      {{"hash"}, "quillon: hash: no file to look up: give files, - for standard input, or --files-from\n"},
      {{"check", "a", "b"}, "quillon: check: unexpected argument 'b'\nTry 'quillon check --help'.\n"},
      {{"build", "-o"}, "quillon: build: --output: needs a value\nTry 'quillon build --help'.\n"},
      {{"dump", DataBase, "--json"}, "quillon: dump: unknown option '--json'\nTry 'quillon dump --help'.\n"},
      {{"build", "-o", DataBase, "--package", "aa", "--package", "bb", file},
       "quillon: build: --package aa is followed by --package bb before any path: give the paths of each\n"},
      {{"build", "-o", DataBase, "--tag", "1", "--tag", "2", file},
       "quillon: build: --tag 1 is followed by --tag 2 before any path: give the paths of each\n"},
      {{"build", "-o", DataBase, file, "--package", "zz"},
       "quillon: build: --package zz comes after the last path and applies to nothing: give it before the paths it "
       "is for\n"},
      {{"build", "-o", DataBase, file, "--tag", "3"},
       "quillon: build: --tag 3 comes after the last path and applies to nothing: give it before the paths it is "
       "for\n"},
      {{"build", "-o", DataBase, "--manifest", "-"}, "quillon: build: nothing to add: the manifest lists no input\n"},
      // The same words for the same fault in every command.
      {{"hash", fifo.string()}, "quillon: " + fifo.string() + ": not a regular file\n"},
      {{"exists", DataBase, fifo.string()},
       "quillon: " + fifo.string() + ": not a regular file (give --size to look up a name without a file)\n"},
      {{"hash", Tree.string()}, "quillon: " + Tree.string() + ": is a directory\n"},
      {{"exists", DataBase, Tree.string()},
       "quillon: " + Tree.string() + ": is a directory (give --size to look up a name without a file)\n"},
  };
  for (const auto& c : cases) {
    std::string command;
    for (const std::string& argument : c.Arguments) command += argument + " ";
    SCOPED_TRACE(command);
    const ToolResult result = Run(c.Arguments, std::string());
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err, c.Error);
  }
  const ToolResult find = Run({"find", DataBase, fifo.string()});
  EXPECT_NE(find.Err.find(": not a regular file\n"), std::string::npos) << find.Err;
  const ToolResult scan = Run({"scan", DataBase, fifo.string()});
  EXPECT_NE(scan.Err.find(": not a regular file\n"), std::string::npos) << scan.Err;
}

TEST_F(NamesTest, OneOfAThingIsSingular) {
  const std::string one = (Dir.Path() / "one.kfix").string();
  const ToolResult built = Run({"build", "-o", one, "--package", "pk", In("bad\xFFx")});
  EXPECT_NE(built.Err.find(": 1 file in 1 package, 1 file record, 1 name key\n"), std::string::npos) << built.Err;
  const ToolResult scan = Run({"scan", one, In("bad\xFFx")});
  EXPECT_NE(scan.Err.find("scanned 1 file in"), std::string::npos) << scan.Err;
  EXPECT_EQ(Run({"build", "-o", one, "-q", In("bad\xFFx")}).Err, "");
  const ToolResult verify = Run({"verify", "-q", one});
  EXPECT_EQ(verify.ExitCode, 0);
  EXPECT_EQ(verify.Out, "");
}

TEST_F(NamesTest, BuildLeavesOutItsOwnOutput) {
  // Rebuilt inside the tree it lists, with a temporary file of an earlier
  // build beside it: neither is added.
  const std::string inside = (Tree / "self.kfix").string();
  ASSERT_EQ(Run({"build", "-o", inside, "--package", "pk", Tree.string()}).ExitCode, 0);
  WriteText(inside + ".tmp-123", "left over");
  const ToolResult again = Run({"build", "-o", inside, "--package", "pk", Tree.string()});
  ASSERT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_NE(again.Err.find(": 4 files in"), std::string::npos) << again.Err;
  const ToolResult relative = Run({"build", "-o", inside, "--package", "pk", Tree.string() + "/."});
  EXPECT_NE(relative.Err.find(": 4 files in"), std::string::npos) << relative.Err;
}

TEST_F(NamesTest, BuildThroughALinkLeavesOutTheFileItPointsTo) {
  // -o is a link inside the tree to the database, also inside the tree: the
  // walk skips the link, and the build leaves out the file it writes.
  const fs::path target = Tree / "kept" / "real.kfix";
  fs::create_directories(target.parent_path());
  ASSERT_EQ(Run({"build", "-o", target.string(), "--package", "pk", In("bad\xFFx")}).ExitCode, 0);
  const fs::path link = Tree / "current.kfix";
  fs::create_symlink(target, link);
  const ToolResult built = Run({"build", "-o", link.string(), "--package", "pk", Tree.string()});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  EXPECT_NE(built.Err.find(": 4 files in"), std::string::npos) << built.Err;
  EXPECT_TRUE(fs::is_symlink(link));
}

// Each command's help says what it takes, in words: no type names of the
// parser (TEXT, UINT, ranges) as placeholders.
TEST_F(NamesTest, HelpTextsSpeakInWords) {
  const struct {
    const char* Command;
    std::vector<std::string> Says;
  } cases[] = {
      {"build", {"--tag N ", "--package NAME ", "-o,--output FILE "}},
      {"scan", {"--files-from LIST ", "-j,--jobs N ", "-d,--database DATABASE "}},
      {"find", {"Files to look up by content; - for standard input"}},
      {"exists", {"--size BYTES ", "Files to look up by name and size"}},
      {"hash", {"Files to hash; - for standard input"}},
      {"check", {"  LISTING ", "(required)", "--status "}},
      {"dump", {"Print the whole database as one JSON document"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    const ToolResult help = Run({c.Command, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    for (const std::string& words : c.Says) EXPECT_NE(help.Out.find(words), std::string::npos) << words;
    for (const char* typeWord : {"TEXT", "UINT", "INT", "FLOAT", ":0-255", ":POSITIVE", "[0-9]"}) {
      EXPECT_EQ(help.Out.find(typeWord), std::string::npos) << typeWord << " in\n" << help.Out;
    }
  }
  EXPECT_EQ(Run({"hash", "--help"}).Out.find("look up"), std::string::npos) << "hash looks nothing up";
  EXPECT_EQ(Run({"dump", "--help"}).Out.find("--json"), std::string::npos);
}

TEST_F(NamesTest, ManifestPackageNamesThatCannotBeStoredGiveTheirLine) {
  const std::string manifest = (Dir.Path() / "inputs.txt").string();
  WriteText(manifest, In("bad\xFFx") + "\tgood\n" + In("caf\xE9.txt") + "\t" + std::string(300, 'p') + "\n");
  const ToolResult result = Run({"build", "-o", (Dir.Path() / "m.kfix").string(), "--manifest", manifest});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_NE(result.Err.find("inputs.txt: line 2: package name"), std::string::npos) << result.Err;
}

// Package names that a terminal would act on: one with the C1 control CSI
// (U+009B, which clears the screen as "2J" follows), one with ESC and BEL
// (which set a window's title). Every output writes them by the rule that
// it writes a file's name by.
class PackageNamesTest : public ToolFixture {
 protected:
  static constexpr const char* Csi =
      "evil\xC2\x9B"
      "2Jpkg";
  static constexpr const char* Title = "esc\x1B]0;title\x07pkg";
  // Their escaped forms, and their bytes in hex.
  static constexpr const char* CsiShown = "evil\\xc2\\x9b2Jpkg";
  static constexpr const char* TitleShown = "esc\\x1b]0;title\\x07pkg";
  static constexpr const char* CsiBytes = "6576696cc29b324a706b67";
  static constexpr const char* TitleBytes = "6573631b5d303b7469746c6507706b67";

  void SetUp() override {
    Tree = Dir / "tree";
    fs::create_directories(Tree);
    WriteText(Tree / "csi.txt", "csi");
    WriteText(Tree / "lit\\name.txt", "backslash");
    WriteText(Tree / "title.txt", "title");
    DataBase =
        Build("evil.kfix", {"--package", Csi, In("csi.txt"), In("lit\\name.txt"), "--package", Title, In("title.txt")});
  }

  std::string In(const std::string& name) const { return (Tree / name).string(); }

  fs::path Tree;
  std::string DataBase;
};

TEST_F(PackageNamesTest, EveryOutputEscapesThem) {
  const std::string empty = Build("empty.kfix", {"--package", "other", (Dir / "scratch").string()});
  const std::vector<std::string> runs[] = {
      {"scan", DataBase, Tree.string(), "-q"},
      {"find", DataBase, In("csi.txt"), In("title.txt")},
      {"packages", DataBase},
      {"inventory", DataBase, Tree.string(), "-q"},
  };
  for (const std::vector<std::string>& run : runs) {
    for (const char* format : {"", "--csv", "--json"}) {
      std::vector<std::string> arguments = run;
      if (*format != '\0') arguments.push_back(format);
      SCOPED_TRACE(run.front() + " " + format);
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.ExitCode, 0) << result.Err;
      for (std::string line : Split(result.Out)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_FALSE(tool::NeedsEscaping(line)) << tool::EscapeName(line);
        if (*format == '\0' && (Contains(line, CsiShown) || Contains(line, TitleShown))) {
          EXPECT_EQ(line.front(), '\\') << "a text line that escapes is marked: " << line;
        }
      }
      if (std::string(format) == "--json") {
        // The escaped form under the column's name, the bytes beside it.
        for (const char* part : {"\"evil\\\\xc2\\\\x9b2Jpkg\"", "\"esc\\\\x1b]0;title\\\\x07pkg\""}) {
          EXPECT_TRUE(Contains(result.Out, part)) << part << " in " << result.Out;
        }
        for (const char* bytes : {CsiBytes, TitleBytes}) {
          EXPECT_TRUE(Contains(result.Out, "_bytes\":\"" + std::string(bytes) + "\"")) << result.Out;
        }
      } else {
        // CSV fields marked as a name column's are; text fields escaped.
        const std::string mark = *format == '\0' ? "" : "\\";
        EXPECT_TRUE(Contains(result.Out, mark + CsiShown)) << result.Out;
        EXPECT_TRUE(Contains(result.Out, mark + TitleShown)) << result.Out;
      }
    }
  }
  // diff escaped them already, and still does.
  const ToolResult diff = Run({"diff", empty, DataBase});
  EXPECT_EQ(diff.ExitCode, 1) << diff.Err;
  EXPECT_TRUE(Contains(diff.Out, std::string("package added: ") + CsiShown + "\n")) << diff.Out;
  EXPECT_FALSE(tool::NeedsEscaping(diff.Out.substr(0, diff.Out.find('\n')))) << diff.Out;
}

TEST_F(PackageNamesTest, AMarkedLineEscapesEveryField) {
  // The path holds a backslash only, its package needs escaping: on the
  // marked line the backslash is escaped too, so that a reader that
  // unescapes each field of a marked line gets the path back.
  const ToolResult scan = Run({"scan", DataBase, In("lit\\name.txt"), "-q"});
  ASSERT_EQ(scan.ExitCode, 0) << scan.Err;
  const std::vector<std::string> lines = Split(scan.Out);
  ASSERT_EQ(lines.size(), 1u) << scan.Out;
  EXPECT_EQ(lines[0], std::string("\\content  0    ") + CsiShown + "  " + Tree.string() + "/lit\\\\name.txt");
  // The same path beside a plain package stays as it is.
  const std::string plain = Build("plain.kfix", {"--package", "plain", In("lit\\name.txt")});
  EXPECT_EQ(Run({"scan", plain, In("lit\\name.txt"), "-q"}).Out,
            "content  0    plain    " + Tree.string() + "/lit\\name.txt\n");

  // merge --list-duplicates, build --list-duplicates and a listing: one
  // rule, each field escaped when one needs it.
  const std::string again = Build("again.kfix", {"--package", "again", In("csi.txt")});
  const ToolResult merged = Run({"merge", "-q", "--list-duplicates", "-o", Path("merged.kfix"), DataBase, again});
  ASSERT_EQ(merged.ExitCode, 0) << merged.Err;
  const std::vector<std::string> left = Split(merged.Out);
  ASSERT_EQ(left.size(), 1u) << merged.Out;
  EXPECT_EQ(left[0].substr(0, 1) + left[0].substr(17), "\\\t" + tool::EscapeName(again) + "\tagain\t" + CsiShown);
  const ToolResult built = Run({"build", "-q", "--list-duplicates", "-o", Path("dup.kfix"), "--package", Title,
                                In("title.txt"), "--package", "second", Dir.Path().string() + "/tree/./title.txt"});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  EXPECT_EQ(built.Out, "\\" + Tree.string() + "/./title.txt\t" + TitleShown + "\n");
}

TEST_F(PackageNamesTest, NamesKeepTheirTrailingSpaces) {
  // "trail " and its sibling "trail": the hash line names the first, so
  // that check compares it and not the sibling.
  WriteText(Tree / "trail ", "spaced");
  WriteText(Tree / "trail", "other");
  const ToolResult hash = Run({"hash", "--", In("trail ")});
  ASSERT_EQ(hash.ExitCode, 0) << hash.Err;
  ASSERT_EQ(hash.Out.size(), 16 + 2 + In("trail ").size() + 1) << hash.Out;
  EXPECT_TRUE(hash.Out.ends_with("  " + In("trail ") + "\n")) << hash.Out;
  const std::string listing = Path("listing.txt");
  WriteText(listing, hash.Out);
  const ToolResult checked = Run({"check", listing});
  EXPECT_EQ(checked.ExitCode, 0) << checked.Out << checked.Err;
  EXPECT_EQ(checked.Out, In("trail ") + ": OK\n");

  const ToolResult zero = Run({"hash", "-z", "--", In("trail ")});
  EXPECT_TRUE(zero.Out.ends_with("  " + In("trail ") + '\0')) << zero.Out;
  const ToolResult find = Run({"find", DataBase, In("trail ")});
  EXPECT_EQ(find.Out, "not-found  -    -" + std::string(17, ' ') + In("trail ") + "\n");
  // A package name's trailing spaces too.
  const std::string spaced = Build("spaced.kfix", {"--package", "pk  ", In("trail ")});
  EXPECT_EQ(Run({"packages", spaced}).Out, "0      pk  \n");
  EXPECT_EQ(Run({"find", spaced, In("trail ")}).Out, "found      0    pk       " + In("trail ") + "\n");
}

}  // namespace
}  // namespace quillon::test
