// The windows through which verify and dump read a database: every fetch
// gives the file's own bytes wherever the reads jump, nothing past what is
// held, and a file that shrinks under them is an error that stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tool/support/file_bytes.h"

namespace quillon::tool {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::uint64_t Window = FileWindow::WindowSize;

Bytes Generated(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

TEST(FileWindow, FetchesTheFilesBytesWhereverTheReadsGo) {
  test::TempDir dir;
  const Bytes file = Generated(static_cast<std::size_t>(6 * Window + 1000));
  test::WriteBytes(dir.Path() / "file", file);
  FileWindow window;
  std::string error;
  ASSERT_TRUE(window.Open(dir.Path() / "file", error)) << error;
  EXPECT_TRUE(window.Fetch(0, 1).empty()) << "nothing is held before Hold";
  window.Hold(file.size() + 100);
  EXPECT_EQ(window.HeldSize(), file.size());

  // Across a window's end, at the file's end, and back and forth among more
  // places than there are windows, so that each is filled again.
  std::vector<std::pair<std::uint64_t, std::size_t>> reads = {
      {0, 16}, {Window - 5, 11}, {4095, 2}, {file.size() - 1, 1}, {file.size() - 256, 256}, {3 * Window + 7, 256}};
  for (std::uint64_t round = 0; round < 3; ++round) {
    for (std::uint64_t place = 0; place < 6; ++place) reads.emplace_back(place * Window + 100 + round, 11);
  }
  for (const auto& [offset, length] : reads) {
    const std::span<const std::uint8_t> bytes = window.Fetch(offset, length);
    ASSERT_EQ(bytes.size(), length) << offset;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset))) << offset;
  }
  EXPECT_TRUE(window.Error().empty()) << window.Error();

  const struct {
    std::uint64_t Offset;
    std::size_t Length;
  } refused[] = {{file.size(), 1}, {file.size() - 1, 2}, {0, static_cast<std::size_t>(Window) + 1}};
  for (const auto& read : refused) EXPECT_TRUE(window.Fetch(read.Offset, read.Length).empty()) << read.Offset;
  window.Hold(100);
  EXPECT_TRUE(window.Fetch(100, 1).empty());
  EXPECT_EQ(window.Fetch(99, 1).size(), 1u);
}

TEST(FileWindow, AFileThatShrinksIsAnErrorThatStays) {
  test::TempDir dir;
  const fs::path path = dir.Path() / "file";
  test::WriteBytes(path, Generated(static_cast<std::size_t>(3 * Window)));
  FileWindow window;
  std::string error;
  ASSERT_TRUE(window.Open(path, error)) << error;
  window.Hold(3 * Window);
  ASSERT_EQ(window.Fetch(0, 16).size(), 16u);
  fs::resize_file(path, Window + 10);
  EXPECT_TRUE(window.Fetch(2 * Window, 16).empty());
  EXPECT_NE(window.Error().find("the file ends at"), std::string::npos) << window.Error();
  // What was held before is refused too: the file is no longer what it was.
  EXPECT_TRUE(window.Fetch(0, 16).empty());
}

TEST(FileWindow, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  FileWindow window;
  std::string error;
  EXPECT_FALSE(window.Open(dir.Path(), error));
  EXPECT_EQ(error, "is a directory");
}

}  // namespace
}  // namespace quillon::tool
