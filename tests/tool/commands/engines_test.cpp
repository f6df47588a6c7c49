// What the tool's shared parts give every command, as a user sees it: rows
// that come while the walk goes on, in memory that does not grow with the
// tree, a progress line on the terminal that never wraps it, and options
// that mean one thing in every command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Empty files, `perDirectory` in each of `directories` folders below `root`.
void MakeTree(const fs::path& root, int directories, int perDirectory, const std::string& stem = "f") {
  for (int d = 0; d < directories; ++d) {
    const fs::path directory = root / ("d" + std::to_string(d));
    fs::create_directories(directory);
    for (int f = 0; f < perDirectory; ++f) {
      const std::string name = (directory / (stem + std::to_string(f))).string();
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
  }
}

// The columns of what a terminal shows of `text`, one a character.
std::size_t ColumnsOf(const std::string& text) {
  std::size_t columns = 0;
  for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

class EnginesTest : public ToolFixture {};

// 300,000 files take no more memory to scan than 3,000, but for a little:
// the scan holds a window of the walk, not the tree.
TEST_F(EnginesTest, ScanMemoryDoesNotGrowWithTheTree) {
  if (UnderSanitizers) GTEST_SKIP() << "the sanitizers' runtime takes memory of its own";
  MakeTree(Dir / "small", 3, 1000);
  MakeTree(Dir / "large", 300, 1000);
  if (HasFatalFailure()) return;
  WriteText(Dir / "known.txt", "known\n");
  const std::string dataBase = Build("db.kfix", {"--package", "pkg", Path("known.txt")});
  const ToolResult small = RunLimitedTool({"scan", "-q", "-j", "4", dataBase, Path("small")}, Scratch, {0, 600});
  const ToolResult large = RunLimitedTool({"scan", "-q", "-j", "4", dataBase, Path("large")}, Scratch, {0, 600});
  ASSERT_EQ(small.ExitCode, 0) << small.Err;
  ASSERT_EQ(large.ExitCode, 0) << large.Err;
  EXPECT_EQ(Lines(small.Out).size(), 3000u);
  EXPECT_EQ(Lines(large.Out).size(), 300000u);
  EXPECT_LE(large.PeakMemoryKiB - small.PeakMemoryKiB, 16 * 1024)
      << small.PeakMemoryKiB << " KiB for 3,000 files, " << large.PeakMemoryKiB << " KiB for 300,000";
}

// Every command that can run long draws its progress line on a terminal of
// 80 columns, and no line it draws is wider, whatever the paths.
TEST_F(EnginesTest, LongCommandsShowProgressThatFitsTheTerminal) {
  const fs::path tree = Dir / std::string(70, 'n') / std::string(70, 'm');
  // More files than the commands' windows hold (4,096), so that the walk
  // waits for the first results and a line is drawn before it ends, however
  // fast the machine.
  MakeTree(tree, 4, 1100, std::string(60, 'x'));
  if (HasFatalFailure()) return;
  const std::string dataBase = Build("db.kfix", {"--package", "pkg", (tree / "d0").string()});
  // Databases of more name keys than the table walks show progress for.
  MakeTree(Dir / "keys", 1, 5000, "k");
  if (HasFatalFailure()) return;
  const std::string whole = Build("whole.kfix", {"--package", "all", Path("keys")});
  const std::string listing = Path("listing.txt");
  {
    const ToolResult listed = Run({"hash", "--listing", tree.string()});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    WriteText(listing, listed.Out);
  }
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
  } commands[] = {
      {"scan", {"scan", "-j", "2", dataBase, tree.string()}},
      {"build", {"build", "-o", Path("new.kfix"), tree.string()}},
      {"hash --listing", {"hash", "--listing", tree.string()}},
      {"audit", {"audit", listing, tree.string()}},
      {"inventory", {"inventory", dataBase, tree.string()}},
      {"merge", {"merge", "-o", Path("merged.kfix"), dataBase, whole}},
      {"diff", {"diff", dataBase, whole}},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.Name);
    const ToolResult result = RunToolOnTerminal(command.Arguments, Scratch, 80);
    EXPECT_LE(result.ExitCode, 1) << result.Err;
    // The terminal's lines: whatever a carriage return or a line end ends,
    // with the erase-line sequence taken out.
    std::size_t drawn = 0;
    std::string line;
    for (std::size_t i = 0; i <= result.Err.size(); ++i) {
      const char c = i < result.Err.size() ? result.Err[i] : '\r';
      if (c != '\r' && c != '\n') {
        line += c;
        continue;
      }
      if (const std::size_t erase = line.find("\033[K"); erase != std::string::npos) line.erase(erase, 3);
      if (Contains(line, "/s")) {
        ++drawn;
        EXPECT_LT(ColumnsOf(line), 80u) << line;
      }
      line.clear();
    }
    EXPECT_GE(drawn, 1u) << result.Err;
  }
}

// One image a --image, in scan as in build: a path after it is a path
// again, not a second image.
TEST_F(EnginesTest, ImageTakesOneImageAFlag) {
  fs::create_directories(Dir / "tree");
  WriteText(Dir / "tree" / "a.txt", "alpha\n");
  WriteText(Dir / "not-an-image.img", std::string(4096, 'z'));
  const std::string dataBase = Build("db.kfix", {"--package", "pkg", Path("tree")});
  const ToolResult result = Run({"scan", "-q", dataBase, "--image", Path("not-an-image.img"), Path("tree"), "--json"});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  const std::vector<std::string> rows = Lines(result.Out);
  ASSERT_EQ(rows.size(), 2u) << result.Out;
  EXPECT_TRUE(Contains(rows[0], "\"path\":\"" + Path("tree/a.txt") + "\"")) << rows[0];
  EXPECT_TRUE(Contains(rows[0], "\"status\":\"content\"")) << rows[0];
  EXPECT_TRUE(Contains(rows[1], "\"status\":\"error\"")) << rows[1];
  EXPECT_TRUE(Contains(rows[1], "\"image\":\"" + Path("not-an-image.img") + "\"")) << rows[1];
}

}  // namespace
}  // namespace quillon::test
