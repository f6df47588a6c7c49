// --html FILE of scan, inventory, audit and diff through the executable:
// the page beside an unchanged usual output, written only where a
// command's output may go. (The page in a browser: tests/tool/browser.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

// The bytes come back as they are on disk, since binary mode translates nothing. A file that is
// absent or cannot be opened gives an empty string, not an error, so callers that need a page
// check for emptiness first.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page's data block, parsed.
nlohmann::json PageData(const std::string& page) {
  // The block is cut from the end of this opening tag to the first closing script tag after it. A
  // closing tag that came unescaped from a package or file name would therefore end the cut early,
  // and the parse would throw on the truncated text.
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const std::size_t start = page.find(open);
  // With no data block the result is a JSON null. The callers keep it const, and looking up a key
  // in a const null throws, so a page without data fails the test.
  if (start == std::string::npos) return nullptr;
  const std::size_t end = page.find("</script>", start);
  return nlohmann::json::parse(page.substr(start + open.size(), end - start - open.size()));
}

// A database of one package, a tree with one of its files, a stranger
// with a name that is markup and one that is not UTF-8, and a listing.
class HtmlReportTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "pkg");
    fs::create_directories(Dir / "tree");
    WriteText(Dir / "pkg" / "one", "one");
    WriteText(Dir / "pkg" / "two", "two");
    DataBase = Build("db.kfix", {"--package", "</script><b>p</b>", Path("pkg")});
    WriteText(Dir / "tree" / "one", "one");
    WriteText(Dir / "tree" / "<img src=x onerror=alert(1)>.txt", "img");
    WriteText(Dir / "tree" / "bad\xFF.txt", "bad");
    const ToolResult listing = Run({"hash", "--listing", Path("tree")});
    ASSERT_EQ(listing.ExitCode, 0) << listing.Err;
    // The listing is taken while tree/one still holds "one". The rewrite after it must stay last:
    // it makes that file differ from both the listing and the package's copy.
    WriteText(Dir / "tree.listing", listing.Out);
    WriteText(Dir / "tree" / "one", "changed");
    Page = Path("report.html");
  }

  // The commands with --html, each with what it is given.
  std::vector<std::vector<std::string>> Commands() const {
    // Two positions matter to the tests: element 0 is the command name, also expected as the
    // page's "kind", and element 1 is an input that is a regular file, which gets hard-linked and
    // offered as the output. A new entry has to keep both.
    return {{"scan", DataBase, Path("tree")},
            {"inventory", DataBase, Path("tree")},
            {"audit", Path("tree.listing"), Path("tree")},
            {"diff", DataBase, DataBase}};
  }

  std::string DataBase, Page;
};

TEST_F(HtmlReportTest, ThePageComesBesideTheUsualOutputUnchanged) {
  for (std::vector<std::string> command : Commands()) {
    // The empty string stands for the default text output and adds no argument. Each command thus
    // runs in three formats, once without --html and once with it.
    for (const char* format : {"", "--json", "--csv"}) {
      std::vector<std::string> plain = command;
      if (*format != '\0') plain.push_back(format);
      const ToolResult without = Run(plain);
      // The page of the previous round goes first, so that a run that writes none is caught by the
      // emptiness check below.
      fs::remove(Page);
      plain.insert(plain.end(), {"--html", Page});
      const ToolResult with = Run(plain);
      EXPECT_EQ(with.ExitCode, without.ExitCode) << command[0] << " " << format << ": " << with.Err;
      EXPECT_EQ(with.Out, without.Out) << command[0] << " " << format;
      const std::string page = ReadWhole(Page);
      ASSERT_FALSE(page.empty()) << command[0] << " " << format;
      const nlohmann::json data = PageData(page);
      EXPECT_EQ(data["kind"], command[0]);
    }
  }
}

TEST_F(HtmlReportTest, ThePageHoldsTheRowsOfJsonWithNamesInTheirShownForm) {
  const ToolResult json = Run({"scan", "-q", DataBase, Path("tree"), "--json"});
  const ToolResult html = Run({"scan", "-q", DataBase, Path("tree"), "--html", Page});
  ASSERT_EQ(html.ExitCode, 0) << html.Err;
  const std::string page = ReadWhole(Page);
  // Both searches cover the whole page, the data block included, so markup from a file or package
  // name may not appear raw even inside the JSON.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>p"), std::string::npos);
  const nlohmann::json data = PageData(page);
  const std::vector<std::string> lines = Lines(json.Out);
  ASSERT_EQ(data["rows"].size(), lines.size());
  // Cells are found by column title, so the order of the columns may change without breaking the
  // test. Both returns must have the same type, as the lambda's return type is deduced from them.
  const auto column = [&](const std::string& name) {
    for (std::size_t i = 0; i < data["columns"].size(); ++i) {
      if (data["columns"][i] == name) return i;
    }
    return data["columns"].size();
  };
  // Row i is held against line i, so the page must also keep the order of the JSON output.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json row = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(data["rows"][i][column("path")], row["path"]) << lines[i];
    EXPECT_EQ(data["rows"][i][column("status")], row["status"]) << lines[i];
    EXPECT_EQ(data["rows"][i][column("package")], row["package"]) << lines[i];
  }
  // The C++ literal stands for bad\\xff.txt in the page: the byte 0xFF is shown as \xff, and JSON
  // then doubles the backslash.
  EXPECT_TRUE(Contains(page, "bad\\\\xff.txt")) << "the name as text shows it, in a JSON string";
  // The tree's file of the package was changed after the listing was made.
  EXPECT_TRUE(Contains(page, "<dd data-count=\"content\">0</dd>"));
  // The three are the changed "one", the name with markup and the name that is not UTF-8.
  EXPECT_TRUE(Contains(page, "<dd data-count=\"unknown\">3</dd>"));
}

TEST_F(HtmlReportTest, ThePageIsWrittenOnlyWhereAnOutputMayGo) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(Dir / "folder");
  const struct {
    std::string Target, Says;
  } targets[] = {
      {fifo, "not a regular file"},
      {Path("folder"), "is a directory"},
      {"-", "not -"},
  };
  for (std::vector<std::string> command : Commands()) {
    for (const auto& target : targets) {
      std::vector<std::string> arguments = command;
      arguments.insert(arguments.end(), {"--html", target.Target});
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.ExitCode, 2) << command[0] << " " << target.Target << ": " << result.Err;
      EXPECT_TRUE(Contains(result.Err, target.Says)) << command[0] << ": " << result.Err;
      EXPECT_EQ(result.Out, "") << command[0] << ": refused before anything is read";
    }
    // One of the command's own inputs, under its name or another.
    const std::string input = command[1];
    // A hard link is a second name for the same file, so comparing paths as text would not find
    // the clash. The link from the previous command is removed first because creating one over an
    // existing name throws.
    const std::string other = Path("other-name");
    fs::remove(other);
    fs::create_hard_link(input, other);
    for (const std::string& target : {input, other}) {
      const std::string before = ReadWhole(input);
      std::vector<std::string> arguments = command;
      arguments.insert(arguments.end(), {"--html", target});
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.ExitCode, 2) << command[0] << " " << target << ": " << result.Err;
      EXPECT_TRUE(Contains(result.Err, "also an input")) << command[0] << ": " << result.Err;
      EXPECT_EQ(ReadWhole(input), before) << command[0];
    }
  }
}

// The same scan exits 0 when its page can be written, so the 2 here comes from the page alone.
TEST_F(HtmlReportTest, APageThatCannotBeWrittenFailsTheCommandAndLeavesNoFile) {
  const std::string missing = Path("no-such-folder/report.html");
  const ToolResult result = Run({"scan", "-q", DataBase, Path("tree"), "--html", missing});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "cannot write")) << result.Err;
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace quillon::test
