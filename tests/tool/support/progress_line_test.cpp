// The progress line is redrawn at most ten times a second, also when rows
// of the report clear it in between. A clock of the test's own tells each
// update's time.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tool/support/platform.h"
#include "tool/support/progress_line.h"

namespace quillon::test {
namespace {

using std::chrono::milliseconds;

// A clock that stands still until the test moves it.
struct ManualClock {
  std::chrono::steady_clock::time_point Time{std::chrono::hours(1)};
  tool::ProgressLine::Clock Reader() {
    return [this] { return Time; };
  }
};

TEST(ProgressLine, TheLastDrawAloneDecidesTheNext) {
  ManualClock clock;
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::Escapes, clock.Reader());
    const struct {
      milliseconds After;  // since the line was made
      const char* Path;
    } updates[] = {{milliseconds(0), "first"},    {milliseconds(50), "early"}, {milliseconds(99), "still-early"},
                   {milliseconds(100), "second"}, {milliseconds(150), "late"}, {milliseconds(250), "third"}};
    const auto start = clock.Time;
    for (std::size_t i = 0; i < std::size(updates); ++i) {
      clock.Time = start + updates[i].After;
      line.Update(i + 1, 100, updates[i].Path);
      line.Clear();
    }
  }
  const std::string drawn = err.str();
  for (const char* path : {"first", "second", "third"}) EXPECT_NE(drawn.find(path), std::string::npos) << path;
  for (const char* path : {"early", "late"}) EXPECT_EQ(drawn.find(path), std::string::npos) << path;
  // The rate counts from the line's start: 4 files in a tenth of a second,
  // and the 96 files left take 2.4 s at that rate.
  EXPECT_NE(drawn.find("  4% 4/100 files, 40 files/s, 0:02 left  second"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("  6% 6/100 files, 24 files/s, 0:04 left  third"), std::string::npos) << drawn;
}

// What the line says, and that it never takes more than the terminal's
// width less one column, cutting the path at its start in whole characters
// and leaving out a path that would be cut to nothing.
TEST(ProgressLine, TextFitsTheWidthAndSaysWhatIsKnown) {
  const std::string longPath = "\xC3\xA9" + std::string(100, 'x');
  const struct {
    const char* Name;
    tool::ProgressCounts Counts;
    double Seconds;
    std::string Path;
    std::size_t Width;
    std::string Expected;
  } cases[] = {
      {"still walking: no percentage, no time left",
       {10, 250, false},
       2.0,
       "a/b",
       80,
       "10/250 files found so far, 5 files/s  a/b"},
      {"total known", {50, 200, true}, 5.0, "a/b", 80, " 25% 50/200 files, 10 files/s, 0:15 left  a/b"},
      {"bytes decide the share and the time left",
       {1, 4, true, 3u << 20, 4u << 20},
       3.0,
       "img:/x",
       100,
       " 75% 1/4 files, 3.0/4.0 MiB, 0 files/s, 0:01 left  img:/x"},
      {"hours", {1, 7201, true}, 1.0, "", 80, "  0% 1/7201 files, 1 files/s, 2:00:00 left"},
      {"records", {5, 10, true, 0, 0, "records"}, 1.0, "", 80, " 50% 5/10 records, 5 records/s, 0:01 left"},
      {"a long path keeps its end in whole characters",
       {1, 2, true},
       1.0,
       longPath,
       60,
       " 50% 1/2 files, 1 files/s, 0:01 left  ..." + std::string(18, 'x')},
      {"a character of two bytes takes one column",
       {1, 2, true},
       1.0,
       longPath,
       140,
       " 50% 1/2 files, 1 files/s, 0:01 left  " + longPath},
      {"a path with no room is left out", {1, 2, true}, 1.0, "some/path", 45, " 50% 1/2 files, 1 files/s, 0:01 left"},
      {"a terminal narrower than the counts cuts them", {1, 2, true}, 1.0, "p", 12, " 50% 1/2 fi"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string text = tool::ProgressLine::Text(test.Counts, test.Seconds, test.Path, test.Width);
    EXPECT_EQ(text, test.Expected);
    std::size_t columns = 0;
    for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LT(columns, test.Width);
  }
}

TEST(ProgressLine, DrawsToTheWidthTheTerminalHasAtEachDraw) {
  ManualClock clock;
  std::size_t width = 30;
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::Escapes, clock.Reader(), [&] { return width; });
    line.Update(1, 2, "some/long/path/name");
    clock.Time += milliseconds(200);
    width = 80;
    line.Update(1, 2, "some/long/path/name");
  }
  const std::string drawn = err.str();
  // 30 columns leave no room for the path; 80 do.
  EXPECT_NE(drawn.find("\r\033[K 50% 1/2 files, 0 files/s\r"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\r\033[K 50% 1/2 files, 5 files/s, 0:00 left  some/long/path/name\r"), std::string::npos)
      << drawn;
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
  EXPECT_EQ(text.rfind(" 50% 1/2 files, ", 0), 0u) << text;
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
