// Standard input as every command takes it: given once a command, an error
// when closed (and never mistaken for a file the tool opened in its place),
// and, as a pipe, read once however often the command goes over it; and a
// standard output that cannot be written, a failure of every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// A tree of two files, a database of it, and its listing.
class StandardInputTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "tree");
    WriteText(Dir / "tree" / "a", "alpha");
    WriteText(Dir / "tree" / "b", "bravo");
    DataBase = Build("db.kfix", {"--package", "pk", Path("tree")});
    const ToolResult listed = Run({"hash", "--listing", Path("tree")});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    Listing = listed.Out;
    WriteText(Dir / "tree.list", Listing);
  }

  std::string DataBase, Listing;
};

TEST_F(StandardInputTest, IsGivenOnceACommand) {
  const std::string output = Path("out.kfix");
  const std::vector<std::vector<std::string>> commands = {
      {"build", "-o", output, "--from-listing", "-", "--from-listing", "-"},
      {"build", "-o", output, "--from-listing", "-", "--manifest", "-"},
      {"build", "-o", output, "--manifest", "-", "--manifest", "-"},
      {"hash", "-", "-"},
      {"hash", "-", "--files-from", "-"},
      {"find", DataBase, "-", "--files-from", "-"},
      {"exists", DataBase, "-", "-"},
      {"audit", "-", "-"},
  };
  for (const auto& command : commands) {
    const ToolResult result = Run(command, Listing);
    EXPECT_EQ(result.ExitCode, 2) << command[0] << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, ": standard input (-) can be given once only, here as ")) << result.Err;
    EXPECT_EQ(result.Out, "") << command[0];
    EXPECT_FALSE(fs::exists(output)) << command[0];
  }
}

TEST_F(StandardInputTest, AClosedStandardInputIsAnErrorWhereverItIsNeeded) {
  const std::string output = Path("out.kfix");
  const std::vector<std::vector<std::string>> needing = {
      {"hash", "-"},
      {"hash", Path("tree/a"), "-"},
      {"hash", "--files-from", "-"},
      {"find", DataBase, "-"},
      {"exists", DataBase, "-"},  // the database's own descriptor took 0, and was looked up
      {"scan", DataBase, "--files-from", "-"},
      {"inventory", DataBase, "--files-from", "-"},
      {"check", "-"},
      {"build", "-o", output, "--from-listing", "-"},
      {"build", "-o", output, "--manifest", "-"},
      {"audit", "-", Path("tree")},
      {"audit", Path("tree.list"), "-"},
  };
  for (const auto& command : needing) {
    const ToolResult result = RunToolWithStandardInput(InputGiven::Closed, command, Scratch);
    EXPECT_EQ(result.ExitCode, 2) << command[0] << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, ": standard input is closed\n")) << command[0] << ": " << result.Err;
    EXPECT_EQ(result.Out, "") << command[0];
    EXPECT_FALSE(fs::exists(output)) << command[0];
  }
  // A command that does not read standard input runs as well without it,
  // the files it opens in places of their own.
  const std::vector<std::vector<std::string>> notNeeding = {
      {"hash", Path("tree/a"), Path("tree/b")},
      {"exists", DataBase, Path("tree/a")},
      {"audit", Path("tree.list"), Path("tree")},
  };
  for (const auto& command : notNeeding) {
    const ToolResult open = Run(command);
    const ToolResult closed = RunToolWithStandardInput(InputGiven::Closed, command, Scratch);
    EXPECT_EQ(open.ExitCode, 0) << command[0] << ": " << open.Err;
    EXPECT_EQ(closed.ExitCode, 0) << command[0] << ": " << closed.Err;
    EXPECT_EQ(closed.Out, open.Out) << command[0];
  }
}

TEST_F(StandardInputTest, AListingThroughAPipeIsReadOnceForEveryPass) {
  // Audit goes over its listing three times: a pipe named as a file, as
  // `cat L | quillon audit /dev/stdin TREE` names it, gives its lines once.
  fs::remove(Dir / "tree" / "b");
  WriteText(Dir / "tree" / "c", "charlie");
  for (const std::string& listing : {std::string("/dev/stdin"), std::string("-")}) {
    const ToolResult result =
        RunToolWithStandardInput(InputGiven::Pipe, {"audit", "--changed", listing, Path("tree")}, Scratch, Listing);
    EXPECT_EQ(result.ExitCode, 1) << listing << ": " << result.Err;
    EXPECT_EQ(result.Out, "new      " + Path("tree") + "/c\nmissing  " + Path("tree") + "/b\n") << listing;
    EXPECT_TRUE(Contains(result.Err, "1 matched, 0 moved, 0 modified, 1 new, 0 no-hash, 1 missing")) << result.Err;
  }
  // Listings read once through a pipe, as before.
  const ToolResult built = RunToolWithStandardInput(
      InputGiven::Pipe, {"build", "-q", "-o", Path("piped.kfix"), "--from-listing", "/dev/stdin"}, Scratch, Listing);
  EXPECT_EQ(built.ExitCode, 0) << built.Err;
  const ToolResult found = Run({"find", Path("piped.kfix"), Path("tree/a")});
  EXPECT_EQ(found.ExitCode, 0) << found.Err;
}

TEST_F(StandardInputTest, AnOutputThatCannotBeWrittenIsAFailureOfEveryCommand) {
  // Each command answers on standard output; none may say it is done when
  // its answer went nowhere, the help and the version included.
  const std::vector<std::vector<std::string>> commands = {
      {"hash", Path("tree/a")},
      {"hash", "--digest", "sha256", Path("tree/a")},
      {"hash", "--listing", Path("tree")},
      {"find", DataBase, Path("tree/a")},
      {"exists", DataBase, Path("tree/a")},
      {"packages", DataBase},
      {"info", DataBase},
      {"verify", DataBase},
      {"dump", DataBase},
      {"diff", DataBase, DataBase},
      {"scan", "-q", DataBase, Path("tree")},
      {"inventory", "-q", DataBase, Path("tree")},
      {"audit", "-q", Path("tree.list"), Path("tree")},
      {"--version"},
      {"--help"},
      {"help", "scan"},
      {"scan", "--help"},
  };
  for (const auto& command : commands) {
    const ToolResult result = RunToolWithUnwritableOutput(command, Scratch);
    EXPECT_EQ(result.ExitCode, 2) << command[0] << ": " << result.Err;
    EXPECT_TRUE(Contains(result.Err, "quillon: cannot write the output\n")) << command[0] << ": " << result.Err;
  }
}

}  // namespace
}  // namespace quillon::test
