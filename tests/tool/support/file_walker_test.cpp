// The walker's -x rule, on a tree whose devices the test gives: a machine's
// tests cannot mount a second file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/test_support.h"
#include "tool/support/file_walker.h"
#include "tool/support/platform.h"

namespace quillon::tool {
namespace {

namespace fs = std::filesystem;

class FileWalkerTest : public ::testing::Test {
 protected:
  FileWalkerTest() {
    for (const char* name : {"a.txt", "mnt/b.txt", "mnt/deeper/c.txt", "sub/d.txt"}) {
      fs::create_directories((Dir.Path() / "tree" / name).parent_path());
      test::WriteText(Dir.Path() / "tree" / name, name);
    }
  }

  // The files below the tree a walk with `options` takes, and the
  // directories it skipped; "mnt" is on a device of its own.
  std::vector<std::string> Walk(const WalkOptions& options, std::uint64_t& skipped) {
    const fs::path root = Dir.Path() / "tree";
    std::vector<std::string> files;
    FileWalker walker(
        options, [&](const fs::path& file) { files.push_back(file.lexically_relative(root).generic_string()); },
        [&](const fs::path& path, const std::string& reason) { ADD_FAILURE() << path << ": " << reason; });
    walker.LookUpIdentitiesWith([](const fs::path& path, FileIdentity& identity, std::error_code& failure) {
      if (!IdentityOf(path, identity, failure)) return false;
      if (path.filename() == "mnt") identity.Device += 1;
      return true;
    });
    walker.Walk(root);
    skipped = walker.SkippedDirectories();
    std::sort(files.begin(), files.end());
    return files;
  }

  test::TempDir Dir;
};

// A directory whose entries take many blocks of the system's listing: every
// entry comes, once, in name order, with a subdirectory among them walked
// where it sorts.
TEST(FileWalker, ADirectoryOfManyLongNamesIsListedWhole) {
  test::TempDir dir;
  const fs::path root = dir.Path() / "wide";
  fs::create_directories(root);
  const std::string padding(80, 'n');
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "f" + std::to_string(10000 + i) + padding;
    if (i == 1500) {
      fs::create_directories(root / "f11500sub");
      test::WriteText(root / "f11500sub" / "inner", "x");
    }
    test::WriteText(root / name, "x");
    expected.push_back(name);
  }
  expected.push_back("f11500sub/inner");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> files;
  FileWalker walker(
      WalkOptions{}, [&](const fs::path& file) { files.push_back(file.lexically_relative(root).generic_string()); },
      [&](const fs::path& path, const std::string& reason) { ADD_FAILURE() << path << ": " << reason; });
  walker.Walk(root);
  EXPECT_EQ(files, expected);
}

TEST_F(FileWalkerTest, OneFileSystemEntersNoDirectoryOnAnotherDevice) {
  const struct {
    const char* What;
    bool OneFileSystem;
    bool FollowSymlinks;
    std::vector<std::string> Files;
    std::uint64_t Skipped;
  } cases[] = {
      {"every device", false, false, {"a.txt", "mnt/b.txt", "mnt/deeper/c.txt", "sub/d.txt"}, 0},
      {"the root's device only", true, false, {"a.txt", "sub/d.txt"}, 1},
      {"the root's device only, links followed", true, true, {"a.txt", "sub/d.txt"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WalkOptions options;
    options.OneFileSystem = c.OneFileSystem;
    options.FollowSymlinks = c.FollowSymlinks;
    std::uint64_t skipped = 99;
    EXPECT_EQ(Walk(options, skipped), c.Files);
    EXPECT_EQ(skipped, c.Skipped);
  }
}

TEST_F(FileWalkerTest, ExcludedFilesAndDirectoriesAreCountedApart) {
  WalkOptions options;
  options.Excludes = {"*.txt"};
  std::uint64_t skipped = 99;
  EXPECT_TRUE(Walk(options, skipped).empty());
  EXPECT_EQ(skipped, 0u);
  options.Excludes = {"deeper", "sub"};
  EXPECT_EQ(Walk(options, skipped), (std::vector<std::string>{"a.txt", "mnt/b.txt"}));
  EXPECT_EQ(skipped, 2u);
}

}  // namespace
}  // namespace quillon::tool
