// The tool helps a user who is finding their way: help for a command by
// name, the nearest name for a typo, arguments in the wrong order named as
// such, --help that reads as words, messages in the command line's terms,
// outputs that do not destroy documents, and paths alone for xargs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// A tree of three files, one of them with a newline in its name, and a
// database that knows one of them.
class HelpsTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "tree");
    WriteText(Dir / "tree" / "known.txt", "known\n");
    WriteText(Dir / "tree" / "new.txt", "new\n");
    WriteText(Dir / "tree" / "line\nbreak", "a newline in the name\n");
    fs::create_directories(Dir / "source");
    WriteText(Dir / "source" / "known.txt", "known\n");
    DataBase = Build("known.kfix", {"--package", "pk", Path("source")});
    Tree = Path("tree");
  }

  // The commands that `quillon --help` lists.
  std::vector<std::string> Commands() {
    const ToolResult help = Run({"--help"});
    std::vector<std::string> commands;
    bool inside = false;
    for (const std::string& line : Lines(help.Out)) {
      if (line == "Commands:") {
        inside = true;
      } else if (inside && (line.empty() || line[0] != ' ')) {
        inside = false;
      } else if (inside && line.size() > 2 && line[2] != ' ') {
        commands.push_back(line.substr(2, line.find(' ', 2) - 2));
      }
    }
    return commands;
  }

  std::string DataBase, Tree;
};

TEST_F(HelpsTest, HelpNamesACommandAsItsHelpOptionDoes) {
  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 10u);
  const ToolResult all = Run({"help"});
  EXPECT_EQ(all.ExitCode, 0);
  EXPECT_EQ(all.Out, Run({"--help"}).Out);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ToolResult help = Run({"help", command});
    EXPECT_EQ(help.ExitCode, 0) << help.Err;
    EXPECT_EQ(help.Out, Run({command, "--help"}).Out);
    EXPECT_TRUE(Contains(help.Out, "Usage: quillon " + command + " ")) << help.Out;
  }
  const ToolResult typo = Run({"help", "sacn"});
  EXPECT_EQ(typo.ExitCode, 2);
  EXPECT_EQ(typo.Err, "quillon: 'sacn' is not a command: did you mean 'scan'?\nTry 'quillon --help'.\n");
  EXPECT_EQ(typo.Out, "");
  EXPECT_EQ(Run({"help", "scan", "build"}).ExitCode, 2);
}

TEST_F(HelpsTest, AMistypedNameGetsTheNearestWhenItIsNearEnough) {
  const struct {
    std::vector<std::string> Arguments;
    std::string Meant;  // empty: no name is near enough
  } cases[] = {
      {{"scna"}, "scan"},
      {{"fnd", DataBase}, "find"},
      {{"verfy", DataBase}, "verify"},
      {{"ls"}, ""},
      {{"frobnicate"}, ""},
      {{"--hepl"}, "--help"},
      {{"--verison"}, "--version"},
      {{"scan", "--jsno", DataBase, Tree}, "--json"},
      {{"scan", "--uknown", DataBase, Tree}, "--unknown"},  // not --known, as near but starting otherwise
      {{"scan", "--knwon", DataBase, Tree}, "--known"},
      {{"build", "-o", Path("x.kfix"), "--packge=ab", Tree}, "--package"},
      {{"audit", "--chnaged", DataBase, Tree}, "--changed"},
      {{"merge", "-o", Path("x.kfix"), "--qiuet", DataBase}, "--quiet"},
      {{"scan", "-y", DataBase, Tree}, ""},  // one letter off every short option
      {{"scan", "--bogus", DataBase, Tree}, ""},
      {{"dump", DataBase, "--json"}, ""},  // another command's option, far from dump's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.front() + " " + (c.Arguments.size() > 1 ? c.Arguments[1] : ""));
    const ToolResult result = Run(c.Arguments);
    EXPECT_EQ(result.ExitCode, 2);
    if (c.Meant.empty()) {
      EXPECT_FALSE(Contains(result.Err, "did you mean")) << result.Err;
    } else {
      EXPECT_TRUE(Contains(result.Err, ": did you mean '" + c.Meant + "'?")) << result.Err;
    }
  }
}

TEST_F(HelpsTest, ArgumentsInTheWrongOrderAreNamedAsSuch) {
  const std::string other = Build("other.kfix", {"--package", "other", Path("source")});
  const ToolResult listed = Run({"hash", "--listing", Tree});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  const std::string listing = Path("tree.list");
  WriteText(listing, listed.Out);
  const struct {
    std::vector<std::string> Arguments;
    std::string Says;
  } cases[] = {
      {{"scan", Tree, DataBase},
       "quillon: scan: " + Tree +
           " is a directory, not a database: give the database first (quillon scan DB.kfix PATH...)\n"},
      {{"inventory", Tree, DataBase},
       "quillon: inventory: " + Tree +
           " is a directory, not a database: give the database first (quillon inventory DB.kfix PATH...)\n"},
      {{"scan", DataBase, Tree, other}, "quillon: scan: " + other + " looks like a database: give it first"},
      {{"scan", "-d", DataBase, other}, "quillon: scan: " + other + " looks like a database: give it with -d"},
      {{"inventory", "-d", DataBase, Tree, other},
       "quillon: inventory: " + other + " looks like a database: give it with -d"},
      {{"audit", DataBase, Tree}, "quillon: audit: " + DataBase + " looks like a database"},
      {{"audit", listing, DataBase}, "quillon: audit: " + DataBase + " looks like a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.front() + " " + c.Arguments[1]);
    const ToolResult result = Run(c.Arguments);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err.rfind(c.Says, 0), 0u) << result.Err;
    EXPECT_EQ(result.Out, "");
  }
  // What only starts as a database's header does, or is named in a list,
  // is a file to scan as any other.
  WriteText(Dir / "tree" / "short", "KFIX");
  const ToolResult shortFile = Run({"scan", "-q", DataBase, Path("tree/short")});
  EXPECT_EQ(shortFile.ExitCode, 0) << shortFile.Err;
  EXPECT_TRUE(Contains(shortFile.Out, "unknown")) << shortFile.Out;
  const ToolResult fromList = Run({"scan", "-q", "--files-from", "-", DataBase}, other + "\n");
  EXPECT_EQ(fromList.ExitCode, 0) << fromList.Err;
  EXPECT_TRUE(Contains(fromList.Out, other)) << fromList.Out;
}

// Every command's --help: no word of the parser's (a type, REQUIRED,
// "Excludes:") in the column of names, a word for each value, lines that
// fit 80 columns, and positionals written once with their dots.
TEST_F(HelpsTest, EveryHelpReadsAsWords) {
  // Names, then at most one placeholder in capitals (FILE, N, ALG[,ALG...]).
  const std::regex optionColumn(R"(^  -[-A-Za-z0-9]+(,--?[-A-Za-z0-9]+)*( [A-Z][A-Z0-9_\[\],.]*)?$)");
  const std::regex argumentColumn(R"(^  [A-Z][A-Z0-9_]*(\.\.\.)?$)");
  std::vector<std::string> commands = Commands();
  commands.push_back("");  // the tool's own --help
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ToolResult help = command.empty() ? Run({"--help"}) : Run({command, "--help"});
    ASSERT_EQ(help.ExitCode, 0);
    for (const char* parserWord :
         {"Excludes", "Needs:", "REQUIRED", "TEXT", "UINT", "......", "Positionals", "SUBCOMMAND"}) {
      EXPECT_FALSE(Contains(help.Out, parserWord)) << parserWord << " in\n" << help.Out;
    }
    std::string section;
    for (const std::string& line : Lines(help.Out)) {
      EXPECT_LE(line.size(), 80u) << line;
      if (!line.empty() && line[0] != ' ') section = line;
      // A heading, or a line that goes on with the help of the line before.
      if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
      const std::string column = line.substr(0, std::min(line.find("  ", 2), line.size()));
      if (section == "Options:") {
        EXPECT_TRUE(std::regex_match(column, optionColumn)) << line;
      } else if (section == "Arguments:") {
        EXPECT_TRUE(std::regex_match(column, argumentColumn)) << line;
      }
    }
  }
  const ToolResult scan = Run({"scan", "--help"});
  EXPECT_TRUE(Contains(scan.Out, "Usage: quillon scan [OPTIONS] [DB] [PATH...]\n")) << scan.Out;
  EXPECT_TRUE(Contains(scan.Out, "List only unknown files; not with --known\n")) << scan.Out;
  const ToolResult merge = Run({"merge", "--help"});
  EXPECT_TRUE(Contains(merge.Out, "  -o,--output FILE ")) << merge.Out;
  EXPECT_TRUE(Contains(merge.Out, "The database to write (required)\n")) << merge.Out;
  EXPECT_TRUE(Contains(merge.Out, "  DATABASE... ")) << merge.Out;
}

TEST_F(HelpsTest, AShortPackageNameIsToldInTheCommandLinesTerms) {
  const struct {
    std::vector<std::string> Arguments;  // after build -o OUTPUT
    std::string Output;
    std::string Error;
  } cases[] = {
      {{},
       "x.kfix",
       "quillon: build: package name \"x\" (the output file's name, as no --package gives one) must be two "
       "characters or more: name the package with --package NAME\n"},
      {{"--package", "a"}, "long.kfix", "quillon: build: package name \"a\" must be two characters or more\n"},
      {{"--package", ""}, "long.kfix", "quillon: build: package name \"\" must be two characters or more\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    std::vector<std::string> arguments{"build", "-o", Path(c.Output)};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    arguments.push_back(Path("source/known.txt"));
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err, c.Error);
    EXPECT_FALSE(fs::exists(Path(c.Output)));
  }
  // Two characters are enough, and a one-character name among others.
  EXPECT_EQ(Run({"build", "-q", "-o", Path("xy.kfix"), Path("source/known.txt")}).ExitCode, 0);
  EXPECT_EQ(Run({"build", "-q", "-o", Path("two.kfix"), "--package", "a", Path("source"), "--package", "b",
                 Path("tree/new.txt")})
                .ExitCode,
            0);
}

// build and merge replace a database, or an empty file, as they always
// did; any other file only with --force, and it stays as it was without.
TEST_F(HelpsTest, AnOutputThatIsNoDatabaseIsReplacedOnlyWithForce) {
  Bytes header(16, 0);
  const std::string magic = "KFIX";
  std::copy(magic.begin(), magic.end(), header.begin());
  const struct {
    const char* What;
    Bytes Before;
    bool Replaced;  // without --force
  } targets[] = {
      {"a document", {'n', 'o', 't', 'e', 's', '\n'}, false},
      {"the magic alone, no header", {'K', 'F', 'I', 'X'}, false},
      {"an empty file", {}, true},
      {"a damaged database", header, true},
      {"a database", ReadBytes(DataBase), true},
  };
  const std::vector<std::vector<std::string>> commands{{"build", Path("source")}, {"merge", DataBase}};
  for (const auto& command : commands) {
    for (const auto& target : targets) {
      SCOPED_TRACE(command.front() + ": " + target.What);
      const fs::path output = Dir / "output.txt";
      for (bool force : {false, true}) {
        WriteBytes(output, target.Before);
        std::vector<std::string> arguments{command.front(), "-q", "-o", output.string()};
        if (force) arguments.push_back("--force");
        arguments.push_back(command.back());
        const ToolResult result = Run(arguments);
        if (target.Replaced || force) {
          EXPECT_EQ(result.ExitCode, 0) << result.Err;
          EXPECT_EQ(Run({"verify", "-q", output.string()}).ExitCode, 0);
        } else {
          EXPECT_EQ(result.ExitCode, 2);
          EXPECT_EQ(result.Err, "quillon: " + command.front() + ": cannot write " + output.string() +
                                    ": it exists and is not a database (--force replaces it)\n");
          EXPECT_EQ(ReadBytes(output), target.Before);
        }
      }
    }
  }
}

TEST_F(HelpsTest, PathsOnlyPrintsThePathsOfTheRowsSelected) {
  const std::string known = Path("tree/known.txt"), fresh = Path("tree/new.txt"), odd = Path("tree/line\nbreak");
  const ToolResult all = Run({"scan", "-q", "--paths-only", DataBase, Tree});
  EXPECT_EQ(all.ExitCode, 0) << all.Err;
  // Text marks and escapes a name as every text line does.
  std::vector<std::string> lines = Lines(all.Out);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{known, fresh, "\\" + Path("tree/line\\nbreak")}));

  const ToolResult unknown = Run({"scan", "-q", "--unknown", "--paths-only", "-z", DataBase, Tree});
  EXPECT_EQ(unknown.ExitCode, 0) << unknown.Err;
  std::vector<std::string> names;
  std::istringstream in(unknown.Out);
  for (std::string name; std::getline(in, name, '\0');) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{odd, fresh}));
  EXPECT_EQ(unknown.Out.back(), '\0');

  const ToolResult knownOnly = Run({"scan", "-q", "--known", "--paths-only", DataBase, Tree});
  EXPECT_EQ(knownOnly.Out, known + "\n");
  for (const char* format : {"--json", "--csv"}) {
    EXPECT_EQ(Run({"scan", "--paths-only", format, DataBase, Tree}).ExitCode, 2) << format;
  }
}

}  // namespace
}  // namespace quillon::test
