// Keeping databases: parallel builds, the one-record-a-hash rule, listings,
// merge and diff, through the executable.
#include <gtest/gtest.h>

#include <filesystem>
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two trees that share some content, and helpers to build from them.
class UpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch = Dir / "scratch";
    fs::create_directories(Scratch);
    fs::create_directories(Dir / "a");
    fs::create_directories(Dir / "b");
    WriteText(Dir / "a" / "passwd", "root:x:0:0\n");
    WriteText(Dir / "a" / "hosts", "127.0.0.1 localhost\n");
    WriteText(Dir / "b" / "passwd", "root:x:0:0\n");  // the content of a/passwd
    WriteText(Dir / "b" / "copy", "127.0.0.1 localhost\n");  // the content of a/hosts
    WriteText(Dir / "b" / "group", "root:x:0:\n");
  }

  ToolResult Run(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt) {
    return RunTool(arguments, Scratch, input);
  }

  std::string Path(const std::string& name) const { return (Dir / name).string(); }

  // Builds `name` from the arguments after -o; asserts that it worked.
  std::string Build(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"build", "-q", "-o", Path(name)});
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return Path(name);
  }

  TempDir Dir;
  fs::path Scratch;
};

TEST_F(UpkeepTest, TheFirstInputKeepsContentThatSeveralHave) {
  const std::string ab = Path("ab.kfix");
  const ToolResult built = Run({"build", "-o", ab, "--package", "first", "--tag", "1", Path("a"), "--package",
                                "second", "--tag", "2", Path("b"), "--list-duplicates"});
  ASSERT_EQ(built.ExitCode, 0) << built.Err;
  EXPECT_TRUE(Contains(built.Err, "5 files in 2 package(s), 3 file records")) << built.Err;
  EXPECT_TRUE(Contains(built.Err, "2 file(s) have the content of an earlier file")) << built.Err;
  EXPECT_TRUE(Contains(built.Err, "2 of them left to an earlier package")) << built.Err;
  EXPECT_EQ(built.Out, Path("b") + "/copy\tfirst\n" + Path("b") + "/passwd\tfirst\n");

  const struct {
    std::string File;
    const char* Package;
    const char* Tag;
  } cases[] = {{"b/passwd", "first", "1"}, {"a/passwd", "first", "1"}, {"b/copy", "first", "1"},
               {"b/group", "second", "2"}};
  for (const auto& c : cases) {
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
  const ToolResult twice = Run({"build", "-o", Path("aa.kfix"), "--package", "one", Path("a"), Path("a")});
  EXPECT_TRUE(Contains(twice.Err, "2 file(s) have the content of an earlier file and keep no record of their own, "
                                  "0 of them left to an earlier package")) << twice.Err;
  EXPECT_TRUE(Contains(twice.Err, "2 name keys")) << "each name key once: " << twice.Err;
}

TEST_F(UpkeepTest, EveryThreadCountWritesTheSameBytes) {
  const fs::path many = Dir / "many";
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
  const std::string all = Build("all.kfix", {"--package", "many", many.string()});
  EXPECT_EQ(ReadBytes(one), ReadBytes(eight));
  EXPECT_EQ(ReadBytes(one), ReadBytes(all));
  EXPECT_EQ(Run({"verify", one}).ExitCode, 0);
}

TEST_F(UpkeepTest, AListingBuildsWhatTheFilesBuild) {
  const ToolResult listed = Run({"hash", "--listing", Path("a"), Path("b") + "/group"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  // Relative to a directory given, as given for a file.
  EXPECT_EQ(Lines(listed.Out).size(), 3u) << listed.Out;
  EXPECT_TRUE(Contains(listed.Out, "\t20\thosts\n")) << listed.Out;
  EXPECT_TRUE(Contains(listed.Out, "\t10\t" + Path("b") + "/group\n")) << listed.Out;
  WriteText(Dir / "a.list", listed.Out);

  const std::string fromFiles = Build("files.kfix", {"--package", "pk", "--tag", "5", Path("a"), Path("b") + "/group"});
  const std::string fromListing = Build("listing.kfix", {"--package", "pk", "--tag", "5", "--from-listing", Path("a.list")});
  EXPECT_EQ(ReadBytes(fromFiles), ReadBytes(fromListing));
  const std::string fromInput = (Dir / "stdin.kfix").string();
  const ToolResult piped = Run({"build", "-q", "-o", fromInput, "--package", "pk", "--tag", "5", "--from-listing", "-"},
                               listed.Out);
  ASSERT_EQ(piped.ExitCode, 0) << piped.Err;
  EXPECT_EQ(ReadBytes(fromFiles), ReadBytes(fromInput));

  // Package and tag columns, a file without a hash, an escaped name.
  const std::string columns =
      "# made elsewhere\n"
      "0123456789abcdef\t100\tbin/tool.exe\tvendor\t7\n"
      "-\t30000\tdata/big.bin\n"
      "\\fedcba9876543210\t5\tname\\twith a tab\tvendor\n";
  const ToolResult made = Run({"build", "-o", Path("columns.kfix"), "--package", "fallback", "--from-listing", "-"},
                              columns);
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  EXPECT_TRUE(Contains(made.Err, "3 files in 2 package(s), 2 file records, 3 name keys")) << made.Err;
  const nlohmann::json dump = nlohmann::json::parse(Run({"dump", Path("columns.kfix"), "--json"}).Out);
  ASSERT_EQ(dump["file_records"].size(), 2u);
  // In the order of the stored bytes: 10 32 ... before ef cd ...
  EXPECT_EQ(dump["file_records"][0]["content_hash"], "fedcba9876543210");
  EXPECT_EQ(dump["file_records"][0]["tag"], 0);
  EXPECT_EQ(dump["file_records"][1]["content_hash"], "0123456789abcdef");
  EXPECT_EQ(dump["file_records"][1]["tag"], 7);
}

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
      {"package not UTF-8", "0123456789abcdef\t5\tx\tbad\xFF\n", "line 1: package name \"bad\\xff\" is not valid UTF-8"},
      {"a line past the limit", "0123456789abcdef\t5\t" + std::string(70000, 'x') + "\n", "line 1: the line is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    const ToolResult result = Run({"build", "-o", Path("bad.kfix"), "--from-listing", "-"}, c.Listing);
    EXPECT_EQ(result.ExitCode, 2) << c.What;
    EXPECT_TRUE(Contains(result.Err, std::string("standard input: ") + c.Message)) << c.What << ": " << result.Err;
    EXPECT_FALSE(fs::exists(Dir / "bad.kfix")) << c.What;
  }
  const ToolResult missing = Run({"build", "-o", Path("bad.kfix"), "--from-listing", Path("none.list")});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_TRUE(Contains(missing.Err, "cannot read listing")) << missing.Err;
}

}  // namespace
}  // namespace quillon::test
