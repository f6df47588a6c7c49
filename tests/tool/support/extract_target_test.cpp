// The writing of extracted files below one directory: the escaped names,
// and that neither a link nor a file put in the directory while it is
// written can carry a write out of it or under another file's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tool/core/text_format.h"
#include "tool/support/extract_target.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using tool::ExtractedFile;
using tool::ExtractedName;
using tool::ExtractTarget;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, just as an empty file does, so the tests compare with contents that are not empty.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes `bytes` to `parts` below the target; the reason on failure.
std::string Put(ExtractTarget& target, const std::vector<std::string>& parts, const std::string& bytes) {
  ExtractedFile file;
  std::string error;
  // The calls run in this order and stop at the first that fails; a file that was created but not
  // finished is then dropped when `file` goes out of scope.
  if (!target.Create(parts, file, error) ||
      !file.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error) || !file.Finish(error)) {
    // An empty string means success here, so a failure that gives no reason needs a text of its
    // own.
    return error.empty() ? "failed" : error;
  }
  return "";
}

TEST(ExtractedNameTest, EscapesWhatCannotBeANameHereAndGivesTheNameBack) {
  struct Case {
    std::string Name, Written;
  };
  // A backslash is doubled so that escaped names stay distinct: a real newline becomes a backslash
  // and an n, while a name that already holds those two characters gets two backslashes before the
  // n. The byte FF is not UTF-8 and is escaped; C3 AF is a valid sequence and stays.
  const std::vector<Case> cases = {
      {"plain name.txt", "plain name.txt"},
      {".", "\\x2e"},
      {"..", "\\x2e\\x2e"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"../../etc/passwd", "..\\x2f..\\x2fetc\\x2fpasswd"},
      {"/absolute", "\\x2fabsolute"},
      {"back\\slash", "back\\\\slash"},
      {"C:\\Windows", "C:\\\\Windows"},
      {"line\nbreak", "line\\nbreak"},
      {"line\\nbreak", "line\\\\nbreak"},
      {"\\x2e\\x2e", "\\\\x2e\\\\x2e"},
      {std::string("bad\xFF", 4), "bad\\xff"},
      {"na\xC3\xAFve", "na\xC3\xAFve"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    EXPECT_EQ(ExtractedName(test.Name), test.Written);
    EXPECT_EQ(tool::UnescapeName(ExtractedName(test.Name)), test.Name);
    EXPECT_EQ(ExtractedName(test.Name).find('/'), std::string::npos);
  }
}

TEST(ExtractedPartsTest, FollowThePartitionAndThePathWithTheNameWhole) {
  tool::ImageFile file;
  // The path ends with the whole of Name, so that tail is one part with its slashes escaped, and
  // just "/Users/a/" before it is split.
  file.Location = {"disk.raw", "p2", "/Users/a/../../x"};
  file.Name = "../../x";  // one name holding slashes
  EXPECT_EQ(tool::ExtractedParts(file), (std::vector<std::string>{"p2", "Users", "a", "..\\x2f..\\x2fx"}));
  // An empty partition adds no part. Here ".." stands between slashes outside the name, so it is a
  // directory's name of its own and its dots are escaped.
  file.Location = {"disk.raw", "", "/d/../f"};
  file.Name = "f";
  EXPECT_EQ(tool::ExtractedParts(file), (std::vector<std::string>{"d", "\\x2e\\x2e", "f"}));
  EXPECT_EQ(tool::JoinedParts(tool::ExtractedParts(file)), "d/\\x2e\\x2e/f");
}

class ExtractTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Dir / "out";
    Outside = Dir / "outside";
    fs::create_directories(Outside);
    std::string error;
    ASSERT_TRUE(Target.Open(Root, error)) << error;
  }

  // Members are destroyed in reverse order, so Target goes before the directory it writes in.
  TempDir Dir;
  fs::path Root, Outside;
  ExtractTarget Target;
};

TEST_F(ExtractTargetTest, WritesBelowTheDirectoryAndNeverOverAFile) {
  EXPECT_EQ(Put(Target, {"a", "b", "f"}, "first"), "");
  EXPECT_EQ(FileBytes(Root / "a" / "b" / "f"), "first");
  EXPECT_NE(Put(Target, {"a", "b", "f"}, "second"), "");
  EXPECT_EQ(FileBytes(Root / "a" / "b" / "f"), "first");
  // A file put in a place first, by something else.
  std::ofstream(Root / "a" / "taken") << "theirs";
  // The target did not write this file itself, so the refusal has to come from what is on disk and
  // not from a record of its own writes.
  EXPECT_NE(Put(Target, {"a", "taken"}, "ours"), "");
  EXPECT_EQ(FileBytes(Root / "a" / "taken"), "theirs");
  // A file where a directory goes.
  EXPECT_NE(Put(Target, {"a", "taken", "g"}, "x"), "");
}

TEST_F(ExtractTargetTest, ALinkPutInTheDirectoryIsNotFollowed) {
  EXPECT_EQ(Put(Target, {"first"}, "x"), "");
  // In the place of a directory, of a file, and of a directory already
  // entered (the one the target keeps open for the next file).
  fs::create_directory_symlink(Outside, Root / "sub");
  const std::string linked = Put(Target, {"sub", "f"}, "escaped");
  EXPECT_NE(linked.find("symbolic link"), std::string::npos) << linked;
  fs::create_symlink(Outside / "target", Root / "file");
  // The link dangles: an open that followed it would create "target" in Outside.
  EXPECT_NE(Put(Target, {"file"}, "escaped"), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Outside / "target")));

  EXPECT_EQ(Put(Target, {"d", "e", "one"}, "1"), "");
  fs::rename(Root / "d" / "e", Root / "d" / "moved");
  fs::create_directory_symlink(Outside, Root / "d" / "e");
  Put(Target, {"d", "e", "two"}, "2");  // written into the directory it entered, or refused
  // Writing elsewhere makes the target leave d/e, so the next write there has to look the name up
  // again.
  EXPECT_EQ(Put(Target, {"d", "other", "e", "three"}, "3"), "");
  // This removes the link itself, not the directory it points to.
  fs::remove(Root / "d" / "e");
  EXPECT_EQ(Put(Target, {"d", "e", "one"}, "again"), "");  // a new directory, not the one moved away
  EXPECT_TRUE(fs::is_empty(Outside));
  EXPECT_EQ(FileBytes(Root / "d" / "moved" / "one"), "1");
  EXPECT_EQ(FileBytes(Root / "d" / "e" / "one"), "again");
}

TEST_F(ExtractTargetTest, AFileNotFinishedLeavesNothingAndZerosBecomeItsBytes) {
  {
    // The inner scope destroys the file without Finish, which must take the partial file away.
    ExtractedFile file;
    std::string error;
    ASSERT_TRUE(Target.Create({"partial"}, file, error)) << error;
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(file.Write(bytes, sizeof bytes, error)) << error;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root / "partial")));

  ExtractedFile file;
  std::string error;
  ASSERT_TRUE(Target.Create({"holes"}, file, error)) << error;
  // The zeros come once between data and once at the end, where no later write follows to extend
  // the file to its full size.
  const std::vector<std::uint8_t> zeros(100000, 0), data = {7, 8, 9};
  ASSERT_TRUE(file.Write(data.data(), data.size(), error));
  ASSERT_TRUE(file.Write(zeros.data(), zeros.size(), error));
  ASSERT_TRUE(file.Write(data.data(), data.size(), error));
  ASSERT_TRUE(file.Write(zeros.data(), zeros.size(), error));
  ASSERT_TRUE(file.Finish(error)) << error;
  // The zeros are built by count, since a literal would end at its first NUL; the whole is 3 +
  // 100000 + 3 + 100000 = 200006 bytes.
  std::string expected = "\x07\x08\x09" + std::string(100000, '\0') + "\x07\x08\x09" + std::string(100000, '\0');
  EXPECT_EQ(FileBytes(Root / "holes"), expected);
}

TEST(ExtractTargetRefusalTest, TakesOnlyANewOrEmptyDirectory) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  std::ofstream(dir / "full" / ".hidden") << "x";
  std::ofstream(dir / "file") << "x";
  // A check that follows links would find nothing here and take the name for a new one.
  fs::create_symlink(dir / "nothing", dir / "dangling");
  EXPECT_EQ(ExtractTarget::Refusal(dir / "new"), "");
  EXPECT_EQ(ExtractTarget::Refusal(dir / "empty"), "");
  EXPECT_NE(ExtractTarget::Refusal(dir / "full"), "");
  EXPECT_NE(ExtractTarget::Refusal(dir / "file"), "");
  EXPECT_NE(ExtractTarget::Refusal(dir / "dangling"), "");
  EXPECT_NE(ExtractTarget::Refusal(dir / "missing" / "new"), "");
  ExtractTarget target;
  std::string error;
  EXPECT_FALSE(target.Open(dir / "full", error));
  // The same object opens after a refusal, and Open creates the missing directory itself.
  EXPECT_TRUE(target.Open(dir / "new", error)) << error;
  EXPECT_TRUE(fs::is_directory(dir / "new"));
}

}  // namespace
}  // namespace quillon::test
