// What a tree holds of the databases' packages (inventory), and what changed
// in a tree since a listing of it was made (audit), through the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch = Dir / "scratch";
    fs::create_directories(Scratch);
  }

  ToolResult Run(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt) {
    return RunTool(arguments, Scratch, input);
  }

  std::string Path(const std::string& name) const { return (Dir / name).string(); }

  // Writes `count` files below `folder`, numbered from `first`, each with
  // the content "`label` N".
  void Files(const std::string& folder, const std::string& label, int first, int count) {
    fs::create_directories(Dir / folder);
    for (int i = first; i < first + count; ++i) {
      WriteText(Dir / folder / ("f" + std::to_string(i)), label + " " + std::to_string(i));
    }
  }

  std::string Build(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"build", "-q", "-o", Path(name)});
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return Path(name);
  }

  TempDir Dir;
  fs::path Scratch;
};

TEST_F(TreeTest, InventoryShowsWhichPackagesATreeHolds) {
  // 118 of the 120 files of 4.2 and 3 of the 120 of 4.1.
  Files("v42", "4.2", 0, 120);
  Files("v41", "4.1", 0, 120);
  Files("tree", "4.2", 0, 118);
  Files("tree/old", "4.1", 0, 3);
  const std::string db =
      Build("vendor.kfix", {"--package", "vendor-tools 4.2", Path("v42"), "--package", "vendor-tools 4.1", Path("v41")});

  const ToolResult text = Run({"inventory", db, Path("tree")});
  EXPECT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_EQ(text.Out, "98%    118        120        vendor-tools 4.2\n");
  EXPECT_TRUE(Contains(text.Err, "121 known by content, 0 known by name and size only, 0 unknown")) << text.Err;
  EXPECT_TRUE(Contains(text.Err, "1 of 2 package(s) present (at least 50%")) << text.Err;

  const ToolResult csv = Run({"inventory", "-q", db, Path("tree"), "--csv"});
  EXPECT_EQ(csv.Out,
            "package,records,found,share,present\r\n"
            "vendor-tools 4.2,120,118,0.9833333333333333,true\r\n"
            "vendor-tools 4.1,120,3,0.025,false\r\n");
  const ToolResult low = Run({"inventory", "-q", db, Path("tree"), "--min-share", "0.02"});
  EXPECT_EQ(Lines(low.Out).size(), 2u) << low.Out;
  const ToolResult none = Run({"inventory", "-q", db, Path("tree/old"), "--min-share", "0.5"});
  EXPECT_EQ(none.ExitCode, 1) << "no package present";
  EXPECT_EQ(none.Out, "");
}

TEST_F(TreeTest, InventoryCountsEachPackageByItsDistinctContent) {
  // pp is in both databases, with one file in common and one of its own in
  // each; q shares nothing. The tree holds p's common file twice, q's
  // second file, a file that only a name key knows and a stranger.
  Files("p1", "p", 0, 2);  // p 0, p 1
  fs::create_directories(Dir / "p2");
  WriteText(Dir / "p2" / "f0", "p 0");
  WriteText(Dir / "p2" / "f9", "p 9");
  Files("q", "q", 0, 4);
  fs::create_directories(Dir / "big");
  WriteText(Dir / "big" / "data.bin", std::string(20000, 'x'));  // over 16 KiB: no content hash
  const std::string first = Build("first.kfix", {"--package", "pp", Path("p1"), "--package", "q", Path("q"),
                                                 "--package", "data", Path("big")});
  const std::string second = Build("second.kfix", {"--package", "pp", Path("p2")});
  fs::create_directories(Dir / "tree");
  WriteText(Dir / "tree" / "one", "p 0");
  WriteText(Dir / "tree" / "again", "p 0");
  WriteText(Dir / "tree" / "q1", "q 1");
  WriteText(Dir / "tree" / "stranger", "nobody's");
  fs::copy_file(Dir / "big" / "data.bin", Dir / "tree" / "data.bin");

  const ToolResult json = Run({"inventory", "-d", first, "-d", second, Path("tree"), "--json"});
  EXPECT_EQ(json.ExitCode, 1) << json.Err;  // pp has 1 of 3, q 1 of 4: neither at 50%
  std::vector<std::string> rows;
  for (const std::string& line : Lines(json.Out)) {
    const nlohmann::json row = nlohmann::json::parse(line);
    rows.push_back(row["package"].get<std::string>() + " " + std::to_string(row["found"].get<int>()) + "/" +
                   std::to_string(row["records"].get<int>()));
  }
  // By share, then name; a package with no records at all comes last.
  EXPECT_EQ(rows, (std::vector<std::string>{"pp 1/3", "q 1/4", "data 0/0"}));
  EXPECT_TRUE(Contains(json.Err, "5 files in")) << json.Err;
  EXPECT_TRUE(Contains(json.Err, "3 known by content, 1 known by name and size only, 1 unknown")) << json.Err;

  const ToolResult missing = Run({"inventory", Path("none.kfix"), Path("tree")});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_TRUE(Contains(missing.Err, "none.kfix")) << missing.Err;
}

}  // namespace
}  // namespace quillon::test
