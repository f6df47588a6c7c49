// The progress line is redrawn at most ten times a second, also when rows
// of the report clear it in between.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tool/support/progress_line.h"

namespace quillon::test {
namespace {

TEST(ProgressLine, ClearingDoesNotHastenTheNextDraw) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, true);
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

TEST(ProgressLine, FilesOfImagesCountTheirBytes) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, true);
    line.Update(3, 10, std::uint64_t{3} << 20, std::uint64_t{10} << 20, "disk.E01:p2:/a.dll");
  }
  const std::string drawn = err.str();
  EXPECT_NE(drawn.find("3/10 files, 3.0/10.0 MiB, "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("disk.E01:p2:/a.dll"), std::string::npos) << drawn;
}

TEST(ProgressLine, DisabledDrawsNothing) {
  std::ostringstream err;
  {
    tool::ProgressLine line(err, false);
    line.Update(1, 2, "file");
  }
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace quillon::test
