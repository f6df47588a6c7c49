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
  // The rate counts from the line's start: 4 files in a tenth of a second.
  EXPECT_NE(drawn.find("4/100 files, 40 files/s  second"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("6/100 files, 24 files/s  third"), std::string::npos) << drawn;
}

TEST(ProgressLine, LongPathsKeepTheirEndInWholeCharacters) {
  ManualClock clock;
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::Escapes, clock.Reader());
    // 61 bytes: the cut after the first byte lands inside the two-byte
    // character, which goes whole.
    line.Update(1, 1, "\xC3\xA9" + std::string(59, 'x'));
  }
  EXPECT_NE(err.str().find("files/s  ..." + std::string(59, 'x') + "\r"), std::string::npos) << err.str();
}

TEST(ProgressLine, FilesOfImagesCountTheirBytes) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, tool::ProgressStyle::Escapes);
    line.Update(3, 10, std::uint64_t{3} << 20, std::uint64_t{10} << 20, "disk.E01:p2:/a.dll");
  }
  const std::string drawn = err.str();
  EXPECT_NE(drawn.find("3/10 files, 3.0/10.0 MiB, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("disk.E01:p2:/a.dll"), std::string::npos) << drawn;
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
