// What every walking command leaves out of a tree: --exclude by name, by
// file glob and by path, and -x, with the count of directories skipped in
// each command's summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// Each test runs the tool on the tree the constructor makes and judges it by exit code, output and
// error text. Listed turns a hash listing into plain relative paths, so the expected lists need
// not know where Dir lies.
class WalkOptionsTest : public ToolFixture {
 protected:
  // Two directories are named cache, one at the top and one in sub, and each of those levels also
  // has a .tmp file. A pattern that works at one depth only therefore leaves a different list from
  // one that works at both.
  WalkOptionsTest() {
    for (const char* name : {"keep.txt", "note.tmp", "cache/c.txt", "sub/cache/d.txt", "sub/e.txt", "sub/f.tmp"}) {
      fs::create_directories((Dir / "tree" / name).parent_path());
      WriteText(Dir / "tree" / name, std::string("content of ") + name + "\n");
    }
  }

  // The paths below the tree that hash --listing takes with `options`.
  std::vector<std::string> Listed(const std::vector<std::string>& options, ToolResult& result) {
    std::vector<std::string> arguments{"hash", "--listing", Path("tree")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    result = Run(arguments);
    std::vector<std::string> paths;
    const std::string prefix = Path("tree") + "/";
    // The path is the last column, so it is what follows the last tab. A line without a tab is
    // kept whole, since npos + 1 wraps to 0, and so fails the comparison instead of vanishing from
    // it.
    for (const std::string& line : Lines(result.Out)) {
      if (line.starts_with("#")) continue;
      const std::string path = line.substr(line.rfind('\t') + 1);
      paths.push_back(path.starts_with(prefix) ? path.substr(prefix.size()) : path);
    }
    // The expected lists are written in byte order, so the order of the walk has no part in the
    // comparison.
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST_F(WalkOptionsTest, EveryWalkingCommandLeavesOutWhatIsExcludedAndSaysHowManyDirectories) {
  // The database and the baseline both come from the whole tree, before any pattern applies. That
  // is why audit and inventory have something to miss once files are left out. The baseline is
  // written beside the tree, not in it, so no walk counts it.
  const std::string dataBase = Build("db.kfix", {"--package", "pkg", Path("tree")});
  ToolResult baseline = Run({"hash", "--listing", Path("tree")});
  ASSERT_EQ(baseline.ExitCode, 0) << baseline.Err;
  WriteText(Dir / "baseline.txt", baseline.Out);

  // The last case shows how directories are counted: su[ab] skips sub and ?ache skips the top
  // cache, which makes 2. The cache inside sub is not a third, because the walk does not enter
  // sub. In the path case only tree/sub/cache matches, so cache/c.txt stays and the count is 1.
  const struct {
    const char* What;
    std::vector<std::string> Excludes;
    std::vector<std::string> Taken;
    std::string Skipped;  // the summary's note, empty when no directory was skipped
  } cases[] = {
      {"a directory's name, at any depth",
       {"--exclude", "cache"},
       {"keep.txt", "note.tmp", "sub/e.txt", "sub/f.tmp"},
       "2 directories skipped (-x, --exclude)"},
      {"a file glob, which skips no directory",
       {"--exclude", "*.tmp"},
       {"cache/c.txt", "keep.txt", "sub/cache/d.txt", "sub/e.txt"},
       ""},
      {"a path pattern, which leaves the same name elsewhere",
       {"--exclude", "*/sub/cache"},
       {"cache/c.txt", "keep.txt", "note.tmp", "sub/e.txt", "sub/f.tmp"},
       "1 directory skipped (-x, --exclude)"},
      {"two patterns, a set among them",
       {"--exclude", "su[ab]", "--exclude", "?ache"},
       {"keep.txt", "note.tmp"},
       "2 directories skipped (-x, --exclude)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ToolResult listing;
    EXPECT_EQ(Listed(c.Excludes, listing), c.Taken) << listing.Out;
    EXPECT_EQ(listing.ExitCode, 0) << listing.Err;
    // The whole error text is compared, so a listing that skipped no directory must leave it
    // empty, even when files were left out.
    EXPECT_EQ(listing.Err, c.Skipped.empty() ? "" : "quillon: hash --listing: " + c.Skipped + "\n");

    // The count is of the files taken, not of those left out: the first case gives "4 files".
    const std::string files = std::to_string(c.Taken.size()) + " files";
    const std::string note = c.Skipped.empty() ? "" : "; " + c.Skipped;
    const struct {
      const char* Command;
      std::vector<std::string> Arguments;
      std::string Summary;  // how the summary starts its count of files
      // Whether exit 1 is an answer: audit finds the files left out missing,
      // inventory a package with too few of its files.
      bool Answers = false;
    } commands[] = {
        {"scan", {"scan", dataBase, Path("tree")}, "quillon: scanned " + files + " in "},
        {"build", {"build", "-o", Path("out.kfix"), "--package", "pkg", Path("tree")}, ": " + files + " in 1 package"},
        {"inventory", {"inventory", dataBase, Path("tree")}, "quillon: inventory of " + files + " in ", true},
        {"audit", {"audit", Path("baseline.txt"), Path("tree")}, "quillon: audit of " + files + " against ", true},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(command.Command);
      std::vector<std::string> arguments = command.Arguments;
      arguments.insert(arguments.end(), c.Excludes.begin(), c.Excludes.end());
      const ToolResult result = Run(arguments);
      if (command.Answers) {
        EXPECT_NE(result.ExitCode, 2) << result.Err;
      } else {
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
      }
      const std::vector<std::string> lines = Lines(result.Err);
      // This must be fatal, because front() on an empty vector is undefined.
      ASSERT_FALSE(lines.empty()) << result.Err;
      const std::string& summary = lines.front();
      EXPECT_TRUE(Contains(summary, command.Summary)) << summary;
      EXPECT_TRUE(summary.ends_with(note)) << summary;
      // Every string ends with an empty note, so the check above proves nothing when no directory
      // was skipped. This one makes sure that the note is then absent.
      EXPECT_EQ(Contains(summary, "skipped (-x, --exclude)"), !c.Skipped.empty()) << summary;
    }
  }
  // The scan's rows are the files taken, no more.
  const ToolResult scan = Run({"scan", "-q", dataBase, Path("tree"), "--exclude", "cache", "--json"});
  // Without the two cache directories four files remain: keep.txt, note.tmp, sub/e.txt and
  // sub/f.tmp.
  EXPECT_EQ(Lines(scan.Out).size(), 4u) << scan.Out;
  EXPECT_FALSE(Contains(scan.Out, "cache")) << scan.Out;
}

// Patterns apply to what the walk finds below a path, not to the path itself. Excluding "tree"
// still gives all six files, and a file named on the command line is listed although *.txt matches
// it.
TEST_F(WalkOptionsTest, APathGivenIsTakenEvenWhenAPatternMatchesIt) {
  ToolResult result;
  EXPECT_EQ(Listed({"--exclude", "tree"}, result).size(), 6u) << result.Out;
  const ToolResult file = Run({"hash", "--listing", Path("tree/keep.txt"), "--exclude", "*.txt"});
  EXPECT_TRUE(Contains(file.Out, Path("tree/keep.txt"))) << file.Out;
}

TEST_F(WalkOptionsTest, OneFileSystemOnOneFileSystemChangesNothing) {
  for (const char* command : {"hash", "scan"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments;
    if (std::string(command) == "hash") {
      arguments = {"hash", "--listing", Path("tree")};
    } else {
      arguments = {"scan", Build("db.kfix", {"--package", "pkg", Path("tree")}), Path("tree")};
    }
    // The run without -x is the measure for the run with it, so the test needs no fixed output or
    // exit code for either command. It relies on the whole tree lying on one file system.
    const ToolResult plain = Run(arguments);
    arguments.push_back("-x");
    const ToolResult kept = Run(arguments);
    EXPECT_EQ(kept.ExitCode, plain.ExitCode);
    EXPECT_EQ(kept.Out, plain.Out);
    EXPECT_FALSE(Contains(kept.Err, "skipped")) << kept.Err;
  }
}

TEST_F(WalkOptionsTest, AnExcludeTakesOnePatternAFlag) {
  // The path after the pattern is a path to walk, not a second pattern.
  const ToolResult result = Run({"hash", "--listing", "--exclude", "cache", Path("tree")});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // Five lines are the header, which starts with #, and the four files outside the cache
  // directories.
  EXPECT_EQ(Lines(result.Out).size(), 5u) << result.Out;
}

}  // namespace
}  // namespace quillon::test
