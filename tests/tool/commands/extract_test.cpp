// extract end to end, on images that the tests make with the file system
// tools of the system: what lands below the directory, with which bytes
// (as icat reads them) and which digests (as sha256sum computes them of
// the files written), and that nothing lands anywhere else, whatever the
// names inside the image hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/generated_bytes.h"
#include "tests/support/pe_image.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"
#include "tool/core/text_format.h"
#include "tool/support/digest.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// What a command prints on its standard output, byte for byte.
std::string ShellOutput(const std::string& command) {
  const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\" LC_ALL=C.UTF-8 " + command + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

bool HasTools(const std::vector<std::string>& programs, std::string& missing) {
  for (const std::string& program : programs) {
    const std::string probe = "PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + program + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) missing += (missing.empty() ? "" : ", ") + program;
  }
  return missing.empty();
}

// icat and fls come with sleuthkit, mke2fs and debugfs with e2fsprogs, the
// FAT tools with dosfstools and mtools.
#define SKIP_WITHOUT_TOOLS(...)                                                                               \
  do {                                                                                                        \
    std::string missing;                                                                                      \
    if (!HasTools({__VA_ARGS__}, missing)) GTEST_SKIP() << "cannot make the test images without " << missing; \
  } while (false)

std::string Text(const nlohmann::json& value) {
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The SHA-256 that sha256sum gives of `path`.
std::string Sha256Sum(const fs::path& path) { return ShellOutput("sha256sum < " + Quote(path.string())).substr(0, 64); }

// Every entry below `root`, as paths relative to it, links not followed.
std::set<std::string> Entries(const fs::path& root) {
  std::set<std::string> entries;
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    entries.insert(it->path().lexically_relative(root).string());
  }
  return entries;
}

// The cells of a CSV record of the manifest (RFC 4180; no line breaks in
// its fields, which names hold escaped).
std::vector<std::string> CsvCells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  return cells;
}

// One row of extract's JSON output.
struct Row {
  std::string Status, ImagePath, Written, Sha256, Error, Verdict;
  std::uint64_t Size = 0;
  std::string Address;
  bool Deleted = false;
};

std::vector<Row> Rows(const std::string& out) {
  std::vector<Row> rows;
  for (const std::string& line : Lines(out)) {
    const nlohmann::json row = nlohmann::json::parse(line);
    Row taken;
    taken.Status = Text(row["status"]);
    // Names come back as their bytes where they needed escaping.
    const auto name = [&](const char* key) {
      const std::string bytes = std::string(key) + "_bytes";
      if (!row.contains(bytes)) return Text(row[key]);
      std::string raw;
      const std::string hex = Text(row[bytes]);
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      return raw;
    };
    taken.ImagePath = name("image_path");
    taken.Written = name("written");
    taken.Sha256 = Text(row["sha256"]);
    taken.Error = Text(row["error"]);
    taken.Verdict = Text(row["verdict"]);
    taken.Size = row["size"].is_number() ? row["size"].get<std::uint64_t>() : 0;
    taken.Address = Text(row["address"]);
    taken.Deleted = row["deleted"] == true;
    rows.push_back(taken);
  }
  return rows;
}

class ExtractTest : public ToolFixture {
 protected:
  void SetUp() override {
    Tree = Dir / "tree";
    fs::create_directories(Tree / "docs" / "deeper");
    WriteText(Tree / "known.txt", "a file the database knows\n");
    WriteBytes(Tree / "tool.exe", ExampleB().Data);
    WriteText(Tree / "docs" / "notes.txt", "notes\n");
    WriteText(Tree / "docs" / "empty.txt", "");
    // More than one piece of the copy (256 KiB), and a run of zeros inside.
    Bytes large = PatternBytes(700000);
    std::fill(large.begin() + 300000, large.begin() + 600000, std::uint8_t{0});
    WriteBytes(Tree / "docs" / "deeper" / "large.bin", large);
    const fs::path known = Dir / "known";
    fs::create_directories(known);
    fs::copy_file(Tree / "known.txt", known / "known.txt");
    fs::copy_file(Tree / "tool.exe", known / "tool.exe");
    DataBase = Build("known.kfix", {"--package", "known", "--tag", "3", known.string()});
  }

  std::string MakeExt(const std::string& name, const fs::path& root, const std::string& type = "ext4",
                      const std::string& size = "8M") {
    const std::string image = (Dir / name).string();
    Shell("mke2fs -q -F -b 1024 -t " + type + " -d " + Quote(root.string()) + " " + Quote(image) + " " + size,
          "e2fsprogs");
    return image;
  }

  // Runs extract with --json; the rows.
  ToolResult Extract(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"extract", "-q", DataBase, "--json"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return Run(all);
  }

  // Each written row's file holds the bytes icat reads at its address and
  // has the digest of its row; no file below `out` lacks a row.
  void ExpectWrittenAsRead(const std::string& image, const fs::path& out, const std::vector<Row>& rows) {
    std::set<std::string> files;
    for (const Row& row : rows) {
      if (row.Status != "written") continue;
      SCOPED_TRACE(row.ImagePath);
      const fs::path written = out / row.Written;
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << written;
      EXPECT_EQ(FileBytes(written), ShellOutput("icat " + Quote(image) + " " + row.Address));
      EXPECT_EQ(row.Sha256, Sha256Sum(written));
      EXPECT_EQ(row.Size, fs::file_size(written));
      EXPECT_TRUE(files.insert(row.Written).second) << "written twice";
    }
    for (const std::string& entry : Entries(out)) {
      if (fs::is_regular_file(fs::symlink_status(out / entry))) {
        EXPECT_TRUE(files.count(entry)) << entry << " has no row";
      }
    }
  }

  fs::path Tree;
  std::string DataBase;
};

TEST_F(ExtractTest, CopiesTheChosenFilesWithTheirBytesAndDigests) {
  SKIP_WITHOUT_TOOLS("mke2fs", "icat", "sha256sum");
  const std::string image = MakeExt("tree.ext4", Tree);
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    std::vector<std::string> Flags;
    std::set<std::string> Written;
  };
  const std::set<std::string> unknown = {"docs/deeper/large.bin", "docs/empty.txt", "docs/notes.txt"};
  const std::set<std::string> known = {"known.txt", "tool.exe"};
  std::set<std::string> all = unknown;
  all.insert(known.begin(), known.end());
  const std::vector<Case> cases = {{{}, unknown}, {{"--unknown"}, unknown}, {{"--known"}, known}, {{"--all"}, all}};
  int run = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Flags.empty() ? "default" : test.Flags[0]);
    const fs::path out = Dir / ("out" + std::to_string(run));
    const fs::path manifest = Dir / ("manifest" + std::to_string(run++) + ".csv");
    std::vector<std::string> arguments{"--image", image, "-o", out.string(), "--manifest", manifest.string()};
    arguments.insert(arguments.end(), test.Flags.begin(), test.Flags.end());
    const ToolResult result = Extract(arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    const std::vector<Row> rows = Rows(result.Out);
    std::set<std::string> written;
    for (const Row& row : rows) {
      EXPECT_EQ(row.Status, "written") << row.ImagePath;
      EXPECT_EQ("/" + row.Written, row.ImagePath);
      EXPECT_EQ(row.Verdict == "unknown", unknown.count(row.Written) == 1) << row.Written;
      written.insert(row.Written);
    }
    EXPECT_EQ(written, test.Written);
    std::set<std::string> files;
    for (const std::string& entry : Entries(out)) {
      if (fs::is_regular_file(out / entry)) files.insert(entry);
    }
    EXPECT_EQ(files, test.Written);
    ExpectWrittenAsRead(image, out, rows);
    // The large file, with its hole, is the tree's, byte for byte.
    if (test.Written.count("docs/deeper/large.bin")) {
      EXPECT_EQ(FileBytes(out / "docs/deeper/large.bin"), FileBytes(Tree / "docs/deeper/large.bin"));
    }

    // The manifest: a line for each file written, with the digest that
    // sha256sum gives of it.
    const std::vector<std::string> lines = Lines(FileBytes(manifest));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "image,partition,image_path,address,deleted,verdict,size,sha256,written\r");
    std::set<std::string> listed;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> cells = CsvCells(lines[i]);
      ASSERT_EQ(cells.size(), 9u) << lines[i];
      EXPECT_EQ(cells[0], image);
      EXPECT_EQ(cells[2], "/" + cells[8]);
      EXPECT_EQ(cells[4], "false");
      EXPECT_EQ(cells[6], std::to_string(fs::file_size(out / cells[8]))) << cells[8];
      EXPECT_EQ(cells[7], Sha256Sum(out / cells[8])) << cells[8];
      EXPECT_EQ(FileBytes(out / cells[8]), ShellOutput("icat " + Quote(image) + " " + cells[3]));
      listed.insert(cells[8]);
    }
    EXPECT_EQ(listed, test.Written);
  }
}

// Names inside the image that would reach out of the directory (a name
// holding "../", one that starts with a slash, a directory named "../.."),
// and names that a careless escaping would make one: each lands below the
// directory under its escaped form, which gives the name back, and nothing
// is written anywhere else.
// A name as extract writes a part that holds slashes: each one as \x2f.
std::string EscapedSlashes(const std::string& name) {
  std::string escaped;
  for (const char c : name) escaped += c == '/' ? std::string("\\x2f") : std::string(1, c);
  return escaped;
}

TEST_F(ExtractTest, HostileNamesStayInsideTheDirectory) {
  SKIP_WITHOUT_TOOLS("mke2fs", "icat", "sha256sum");
  const fs::path hostile = Dir / "hostile";
  // An absolute name that points into the test's own directory, which is
  // watched below, in place of a name of its length.
  const std::string absolute = (Dir / "abs.t").string();
  const std::string absoluteStandIn(absolute.size(), 'A');
  fs::create_directories(hostile / "DDDDDDDDDDDDD");
  WriteText(hostile / "FFFFFFFFFFFFFFFFFF", "up and out\n");        // becomes ../../../outside
  WriteText(hostile / absoluteStandIn, "absolute\n");               // becomes the absolute name
  WriteText(hostile / "DDDDDDDDDDDDD" / "inner", "under a dir\n");  // its directory becomes ../../evil
  WriteText(hostile / "back\\slash", "backslash\n");
  WriteText(hostile / "a\nb", "newline\n");
  WriteText(hostile / "a\\nb", "backslash and n\n");     // not the newline's name
  WriteText(hostile / "\\x2e\\x2e", "looks escaped\n");  // not ".."
  WriteText(hostile / "...", "three dots\n");
  std::ofstream(hostile / std::string("bad\xFF\x01"
                                      "bytes"))
      << "bytes\n";
  const std::string image = MakeExt("hostile.ext2", hostile, "ext2", "4M");
  ASSERT_FALSE(HasFatalFailure());
  {
    // Names no tool writes, put in the image's directory blocks in place of
    // names of the same length (ext2 keeps no checksums of them).
    std::string bytes = FileBytes(image);
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"FFFFFFFFFFFFFFFFFF", "../../../outside.t"},
                                                          {absoluteStandIn, absolute},
                                                          {"DDDDDDDDDDDDD", "../../evil.dd"}}) {
      const std::size_t at = bytes.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << from;
      bytes.replace(at, from.size(), to);
    }
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The directory two levels down, so that "../.." from it is still inside
  // the test's own; everything else of it is watched.
  const fs::path out = Dir / "a" / "b" / "out";
  fs::create_directories(out.parent_path());
  const auto outside = [&] {
    std::set<std::string> entries = Entries(Dir.Path());
    std::erase_if(entries, [](const std::string& entry) {
      return entry.rfind("a/b/out", 0) == 0 || entry.rfind("scratch", 0) == 0;
    });
    return entries;
  };
  const std::set<std::string> before = outside();

  const ToolResult result = Extract({"--image", image, "-o", out.string(), "--all"});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  EXPECT_EQ(outside(), before);
  const std::vector<Row> rows = Rows(result.Out);
  ExpectWrittenAsRead(image, out, rows);

  const std::map<std::string, std::string> expected = {
      {"/../../../outside.t", "..\\x2f..\\x2f..\\x2foutside.t"},
      {"/" + absolute, EscapedSlashes(absolute)},
      {"/../../evil.dd/inner", "\\x2e\\x2e/\\x2e\\x2e/evil.dd/inner"},
      {"/back\\slash", "back\\\\slash"},
      {"/a\nb", "a\\nb"},
      {"/a\\nb", "a\\\\nb"},
      {"/\\x2e\\x2e", "\\\\x2e\\\\x2e"},
      {"/...", "..."},
      {std::string("/bad\xFF\x01"
                   "bytes"),
       "bad\\xff\\x01bytes"},
  };
  std::map<std::string, std::string> written;
  for (const Row& row : rows) {
    EXPECT_EQ(row.Status, "written") << row.ImagePath << ": " << row.Error;
    written[row.ImagePath] = row.Written;
    // Each part of the written path gives back the part of the image's path.
    std::string back;
    std::stringstream parts(row.Written);
    for (std::string part; std::getline(parts, part, '/');) {
      const std::optional<std::string> name = tool::UnescapeName(part);
      ASSERT_TRUE(name.has_value()) << part;
      back += "/" + *name;
    }
    EXPECT_EQ(back, row.ImagePath);
  }
  EXPECT_EQ(written, expected);
}

TEST_F(ExtractTest, RefusesADirectoryThatHoldsAnythingAndWritesNothingOver) {
  SKIP_WITHOUT_TOOLS("mke2fs");
  const std::string image = MakeExt("tree.ext4", Tree);
  ASSERT_FALSE(HasFatalFailure());
  const fs::path out = Dir / "out";
  ASSERT_EQ(Extract({"--image", image, "-o", out.string()}).ExitCode, 0);
  // The same directory again: refused, and what the first run wrote stays.
  WriteText(out / "docs" / "notes.txt", "changed by the examiner\n");
  const std::set<std::string> first = Entries(out);
  const ToolResult again = Extract({"--image", image, "-o", out.string(), "--all"});
  EXPECT_EQ(again.ExitCode, 2);
  EXPECT_TRUE(again.Out.empty()) << again.Out;
  EXPECT_TRUE(Contains(again.Err, "it is not empty")) << again.Err;
  EXPECT_EQ(Entries(out), first);
  EXPECT_EQ(FileBytes(out / "docs" / "notes.txt"), "changed by the examiner\n");

  // A directory that holds only a link to another: refused, and the other
  // stays empty.
  const fs::path elsewhere = Dir / "elsewhere";
  const fs::path linked = Dir / "linked";
  fs::create_directories(elsewhere);
  fs::create_directories(linked);
  fs::create_directory_symlink(elsewhere, linked / "docs");
  EXPECT_EQ(Extract({"--image", image, "-o", linked.string()}).ExitCode, 2);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Not a directory, or one whose parent is missing.
  WriteText(Dir / "file", "x");
  for (const fs::path& bad : {Dir / "file", Dir / "missing" / "out"}) {
    const ToolResult refused = Extract({"--image", image, "-o", bad.string()});
    EXPECT_EQ(refused.ExitCode, 2) << bad;
    EXPECT_TRUE(Contains(refused.Err, "cannot extract into")) << refused.Err;
  }
  EXPECT_FALSE(fs::exists(Dir / "missing"));
  EXPECT_EQ(FileBytes(Dir / "file"), "x");

  // A manifest inside the directory would take the place of a file of it.
  const fs::path fresh = Dir / "fresh";
  const ToolResult inside = Extract({"--image", image, "-o", fresh.string(), "--manifest", (fresh / "m.csv").string()});
  EXPECT_EQ(inside.ExitCode, 2);
  EXPECT_TRUE(Contains(inside.Err, "inside the directory")) << inside.Err;
  EXPECT_FALSE(fs::exists(fresh));
}

// Two files of the image that come to the same path below the directory
// (a directory whose name holds a slash, beside the directories that its
// parts name): the first is written, the second is an error row, and the
// first keeps its bytes; the exit is 2.
TEST_F(ExtractTest, AFileWhosePlaceIsTakenIsAnErrorRowAndNothingIsWrittenOver) {
  SKIP_WITHOUT_TOOLS("mke2fs");
  const fs::path tree = Dir / "clash";
  fs::create_directories(tree / "d" / "e");
  fs::create_directories(tree / "dXe");
  WriteText(tree / "d" / "e" / "f", "the first\n");
  WriteText(tree / "dXe" / "f", "the second\n");
  const std::string image = MakeExt("clash.ext2", tree, "ext2", "4M");
  ASSERT_FALSE(HasFatalFailure());
  std::string bytes = FileBytes(image);
  const std::size_t at = bytes.find("dXe");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = '/';
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;

  const fs::path out = Dir / "out";
  const ToolResult result = Extract({"--image", image, "-o", out.string(), "--all"});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  const std::vector<Row> rows = Rows(result.Out);
  ASSERT_EQ(rows.size(), 2u) << result.Out;
  EXPECT_EQ(rows[0].Status, "written");
  EXPECT_EQ(rows[0].ImagePath, "/d/e/f");
  EXPECT_EQ(rows[1].Status, "error");
  EXPECT_EQ(rows[1].ImagePath, "/d/e/f");
  EXPECT_TRUE(Contains(rows[1].Error, "nothing is written over")) << rows[1].Error;
  EXPECT_EQ(FileBytes(out / "d" / "e" / "f"), "the first\n");
  EXPECT_TRUE(Contains(result.Err, "/d/e/f: cannot write d/e/f")) << result.Err;
}

// A file that the image cannot give whole (its blocks lie past the end of a
// cut image) is an error row, exit 2, and leaves nothing behind.
TEST_F(ExtractTest, AFileThatCannotBeReadIsAnErrorRowAndLeavesNothing) {
  SKIP_WITHOUT_TOOLS("mke2fs", "debugfs");
  const fs::path tree = Dir / "cut";
  fs::create_directories(tree);
  WriteText(tree / "small.txt", "small\n");
  const std::string image = MakeExt("cut.ext2", tree, "ext2", "8M");
  ASSERT_FALSE(HasFatalFailure());
  // A file written last, whose blocks come after the small one's, and an
  // image cut before them.
  WriteBytes(Dir / "big.bin", PatternBytes(3 << 20));
  Shell("debugfs -w -R " + Quote("write " + (Dir / "big.bin").string() + " big.bin") + " " + Quote(image), "e2fsprogs");
  const std::string blocks = ShellOutput("debugfs -R " + Quote("blocks big.bin") + " " + Quote(image));
  ASSERT_FALSE(blocks.empty());
  const long first = std::stol(blocks);
  ASSERT_GT(first, 0);
  fs::resize_file(image, static_cast<std::uintmax_t>(first + 16) * 1024);

  const fs::path out = Dir / "out";
  const ToolResult result = Extract({"--image", image, "-o", out.string(), "--all"});
  EXPECT_EQ(result.ExitCode, 2) << result.Out << result.Err;
  std::map<std::string, std::string> status;
  for (const Row& row : Rows(result.Out)) status[row.ImagePath] = row.Status;
  EXPECT_EQ(status["/small.txt"], "written") << result.Out;
  EXPECT_EQ(status["/big.bin"], "error") << result.Out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "big.bin")));
  EXPECT_EQ(FileBytes(out / "small.txt"), "small\n");
}

// --deleted brings back a deleted file whose content is still there, as
// icat reads it; without it, the file is only counted.
TEST_F(ExtractTest, DeletedFilesComeBackWithTheirContent) {
  SKIP_WITHOUT_TOOLS("mkfs.fat", "mcopy", "mdel", "icat");
  const std::string image = (Dir / "deleted.fat").string();
  Shell("mkfs.fat -C " + Quote(image) + " 8192", "dosfstools");
  Shell("mcopy -s -i " + Quote(image) + " " + Quote((Tree / "docs").string()) + " ::/", "mtools");
  Shell("mdel -i " + Quote(image) + " ::/docs/deeper/large.bin", "mtools");
  ASSERT_FALSE(HasFatalFailure());

  const ToolResult without = Run({"extract", DataBase, "--image", image, "-o", Path("without"), "--json"});
  EXPECT_EQ(without.ExitCode, 0) << without.Err;
  EXPECT_TRUE(Contains(without.Err, "1 deleted file (--deleted takes them)")) << without.Err;
  for (const Row& row : Rows(without.Out)) EXPECT_FALSE(row.Deleted) << row.ImagePath;

  const fs::path out = Dir / "with";
  const ToolResult with = Extract({"--image", image, "-o", out.string(), "--deleted"});
  ASSERT_EQ(with.ExitCode, 0) << with.Err;
  const std::vector<Row> rows = Rows(with.Out);
  ExpectWrittenAsRead(image, out, rows);
  std::size_t deleted = 0;
  for (const Row& row : rows) {
    if (!row.Deleted) continue;
    ++deleted;
    // FAT keeps the name but its first letter.
    EXPECT_EQ(row.Written.rfind("docs/deeper/", 0), 0u) << row.Written;
    EXPECT_EQ(FileBytes(out / row.Written), FileBytes(Tree / "docs/deeper/large.bin"));
  }
  EXPECT_EQ(deleted, 1u) << with.Out;
  const ToolResult text = Run({"extract", "-q", DataBase, "--image", image, "-o", Path("text"), "--deleted"});
  EXPECT_TRUE(Contains(text.Out, "arge.bin (deleted)\n")) << text.Out;
}

// A file past 4 GiB, which the library's reader does not reach (its positions
// end at 2 GiB, its size at 32 bits), is copied whole (sparse in the image and
// below the directory).
TEST_F(ExtractTest, AFileLargerThanFourGibibytesIsCopiedWhole) {
  SKIP_WITHOUT_TOOLS("mke2fs");
  const fs::path tree = Dir / "large";
  fs::create_directories(tree);
  const fs::path source = tree / "huge.bin";
  const std::string head = "head", tail = "tail past two gibibytes";
  const std::uint64_t tailAt = (std::uint64_t{1} << 32) + 4096;  // past 32 bits too
  {
    std::ofstream file(source, std::ios::binary);
    file << head;
    file.seekp(static_cast<std::streamoff>(tailAt));
    file << tail;
  }
  const std::string image = MakeExt("large.ext4", tree, "ext4", "5G");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path out = Dir / "out";
  const ToolResult result = Extract({"--image", image, "-o", out.string(), "--all"});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  const std::vector<Row> rows = Rows(result.Out);
  ASSERT_EQ(rows.size(), 1u) << result.Out;
  const std::uint64_t size = fs::file_size(source);
  EXPECT_EQ(rows[0].Size, size);
  ASSERT_EQ(fs::file_size(out / "huge.bin"), size);

  // The file is zeros but for its head and its tail: its SHA-256 is taken
  // of those bytes made here (sha256sum would read 2 GiB from the disk), and
  // the copy holds them where it holds data at all.
  const auto expectedAt = [&](std::uint64_t at) -> char {
    if (at < head.size()) return head[at];
    if (at >= tailAt && at < tailAt + tail.size()) return tail[at - tailAt];
    return '\0';
  };
  tool::Digest digest;
  std::string error;
  ASSERT_TRUE(digest.Start(tool::DigestAlgorithm::Sha256, error)) << error;
  std::vector<char> piece(1 << 20);
  for (std::uint64_t at = 0; at < size; at += piece.size()) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    // Zeros, and the head and the tail where they fall in this piece.
    std::fill(piece.begin(), piece.end(), '\0');
    if (at == 0 || at + count > tailAt) {
      for (std::size_t i = 0; i < count; ++i) piece[i] = expectedAt(at + i);
    }
    ASSERT_TRUE(digest.Update(piece.data(), count));
  }
  tool::DigestValue value;
  ASSERT_TRUE(digest.Finish(value));
  EXPECT_EQ(rows[0].Sha256, value.Hex());

  const int fd = ::open((out / "huge.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint64_t dataBytes = 0;
  for (off_t at = 0;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    ASSERT_GT(hole, data);
    std::vector<char> bytes(static_cast<std::size_t>(hole - data));
    ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), data), static_cast<ssize_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[i], expectedAt(static_cast<std::uint64_t>(data) + i)) << "at " << data + static_cast<off_t>(i);
    }
    dataBytes += bytes.size();
    at = hole;
  }
  ::close(fd);
  EXPECT_GT(dataBytes, 0u);
  EXPECT_LT(dataBytes, std::uint64_t{64} << 20);  // holes, not 2 GiB of zeros
}

}  // namespace
}  // namespace quillon::test
