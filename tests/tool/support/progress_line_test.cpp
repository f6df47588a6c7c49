// The progress line is redrawn at most ten times a second, also when rows
// of the report clear it in between.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tool/support/platform.h"
#include "tool/support/progress_line.h"

namespace quillon::test {
namespace {

TEST(ProgressLine, ClearingDoesNotHastenTheNextDraw) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::Escapes);
    line.Update(1, 100, "first");
    line.Clear();
    line.Update(2, 100, "second");  // at once: not drawn
    line.Clear();
    line.Update(3, 100, "third");
  }
  const std::string drawn = err.str();
  EXPECT_NE(drawn.find("1/100 files"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("second"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("third"), std::string::npos) << drawn;
}

TEST(ProgressLine, DisabledDrawsNothing) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::None);
    line.Update(1, 2, "file");
  }
  EXPECT_EQ(err.str(), "");
}

TEST(ProgressLine, CarriageReturnsAloneCoverTheOldLine) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::CarriageReturns);
    line.Update(1, 2, "a/long/name");
  }
  const std::string drawn = err.str();
  EXPECT_EQ(drawn.find('\033'), std::string::npos) << drawn;
  const std::size_t at = drawn.find("a/long/name");
  ASSERT_NE(at, std::string::npos) << drawn;
  // Drawn after a carriage return, and cleared at the end with as many
  // spaces as the line had.
  const std::string text = drawn.substr(1, at + 10);
  EXPECT_EQ(text.rfind("1/2 files, ", 0), 0u) << text;
  EXPECT_EQ(drawn, "\r" + text + "\r" + std::string(text.size(), ' ') + "\r");
}

TEST(ProgressLine, OnlyATerminalTypeThatKnowsEscapesGetsThem) {
  EXPECT_FALSE(tool::TerminalTypeTakesEscapes(nullptr));
  EXPECT_FALSE(tool::TerminalTypeTakesEscapes(""));
  EXPECT_FALSE(tool::TerminalTypeTakesEscapes("dumb"));
  EXPECT_TRUE(tool::TerminalTypeTakesEscapes("xterm-256color"));
  EXPECT_TRUE(tool::TerminalTypeTakesEscapes("linux"));
}

TEST(ProgressLine, NamesAreEscaped) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::Escapes);
    line.Update(1, 2, "no\033[2Jsuch\nfile");
  }
  EXPECT_NE(err.str().find("no\\x1b[2Jsuch\\nfile"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace quillon::test
