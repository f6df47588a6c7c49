// The files of a disk image and the reader of their bytes, which must read
// as the library's FileReader reads a file on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/content_hash.h"
#include "io/file_reader.h"
#include "tests/support/pe_image.h"
#include "tests/test_support.h"
#include "tool/support/disk_image.h"
#include "tool/support/disk_image_source.h"
#include "tool/support/image_files.h"

namespace quillon::tool {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::PatternBytes;
using test::TempDir;
using test::WriteBytes;

// A file that holds `head` and then a hole up to `size` bytes.
void WriteSparse(const fs::path& path, const Bytes& head, std::uint64_t size) {
  WriteBytes(path, head);
  fs::resize_file(path, size);
}

// An ext4 image of `tree`, made with mke2fs (e2fsprogs), which needs no mounting.
void MakeExt4(const fs::path& tree, const std::string& image) {
  const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" mke2fs -q -F -t ext4 -d '" + tree.string() + "' '" +
                              image + "' 16M >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (the tests need e2fsprogs)";
}

class DiskImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("PATH=\"$PATH:/usr/sbin:/sbin\" command -v mke2fs >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "cannot make the test images without mke2fs (e2fsprogs)";
    }
    Tree = Dir / "tree";
    fs::create_directories(Tree / "dir");
    WriteBytes(Tree / "ten.bin", PatternBytes(10));
    WriteBytes(Tree / "dir" / "whole.bin", PatternBytes(70000));  // sampled, no executable: no hash
    WriteBytes(Tree / "dir" / "tool.exe", test::ExampleB().Data);
    // 4 GiB + 100 bytes: its 32-bit size is 100, and it hashes as its first 100 bytes.
    WriteSparse(Tree / "wraps.bin", PatternBytes(4096), (std::uint64_t{1} << 32) + 100);
    // An executable of 3 GiB: its last block lies past 2^31, which no read reaches.
    WriteSparse(Tree / "far.exe", test::ExampleA().Data, std::uint64_t{3} << 30);
    Image = (Dir / "tree.ext4").string();
    MakeExt4(Tree, Image);
  }

  // The files of the image, by their path inside it.
  std::map<std::string, ImageFile> Walk() {
    std::map<std::string, ImageFile> files;
    DiskImageWalker walker(
        ImageChoice{}, [&](ImageFile file) { files[file.Location.Path] = std::move(file); },
        [&](const ImageLocation& where, const std::string& reason) {
          ADD_FAILURE() << where.Display() << ": " << reason;
        },
        [](const ImageLocation&, const std::string&) {});
    walker.Walk(Image, "tree.ext4");
    return files;
  }

  TempDir Dir;
  fs::path Tree;
  std::string Image;
};

TEST_F(DiskImageTest, WalksInNameOrderWithFullSizes) {
  const std::map<std::string, ImageFile> files = Walk();
  std::vector<std::string> order;
  DiskImageWalker walker(
      ImageChoice{}, [&](ImageFile file) { order.push_back(file.Location.Display()); },
      [](const ImageLocation&, const std::string&) {}, [](const ImageLocation&, const std::string&) {});
  walker.Walk(Image, "disk");
  EXPECT_EQ(order, (std::vector<std::string>{"disk:/dir/tool.exe", "disk:/dir/whole.bin", "disk:/far.exe",
                                             "disk:/ten.bin", "disk:/wraps.bin"}));
  EXPECT_EQ(files.at("/wraps.bin").Size, (std::uint64_t{1} << 32) + 100);
  EXPECT_EQ(files.at("/wraps.bin").Name, "wraps.bin");
}

// Every read rule of the FileReader, on a file of 10 bytes.
TEST_F(DiskImageTest, ReaderReadsAsTheFileReader) {
  const std::map<std::string, ImageFile> files = Walk();
  ImageFileReader reader;
  std::string error;
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.Size(), 0u);
  ASSERT_TRUE(reader.Open(files.at("/ten.bin"), error)) << error;
  EXPECT_EQ(reader.Size(), 10u);

  std::uint8_t bytes[16] = {};
  EXPECT_TRUE(reader.ReadAt(0, bytes, 0));
  EXPECT_TRUE(reader.ReadAt(12, bytes, 0));  // no bytes asked for, none missing
  EXPECT_FALSE(reader.ReadAt(0, nullptr, 0));
  EXPECT_TRUE(reader.ReadAt(0, bytes, 6));
  EXPECT_EQ(Bytes(bytes, bytes + 6), PatternBytes(6));
  ASSERT_TRUE(reader.ReadAt(5, bytes, 5));
  EXPECT_EQ(bytes[0], 5);
  EXPECT_FALSE(reader.ReadAt(6, bytes, 10));  // 4 bytes remain
  EXPECT_TRUE(reader.Failure().empty()) << reader.Failure();
  EXPECT_FALSE(reader.ReadAt(10, bytes, 1));
  EXPECT_FALSE(reader.ReadAt(FileReader::PositionLimit, bytes, 1));
  EXPECT_FALSE(reader.ReadAt(FileReader::PositionLimit, bytes, 0));
  EXPECT_FALSE(reader.ReadAt(0xFFFFFFFFu, bytes, 1));

  reader.Close();
  EXPECT_FALSE(reader.ReadAt(0, bytes, 1));
  EXPECT_EQ(reader.Size(), 0u);
}

// The image's bytes through the library's hashing code give what the
// library gives for the same file on disk, sizes of 4 GiB and more included.
TEST_F(DiskImageTest, HashesMatchTheFilesOnDisk) {
  const std::map<std::string, ImageFile> files = Walk();
  ASSERT_EQ(files.size(), 5u);
  for (const auto& [path, file] : files) {
    SCOPED_TRACE(path);
    const fs::path onDisk = Tree / path.substr(1);
    FileReader diskReader;
    ASSERT_TRUE(diskReader.Open(test::Wide(onDisk).c_str()));
    ContentHash expected = 1;
    const bool diskHashed = HashFileContent(diskReader, expected);

    const auto reader = std::make_unique<ImageFileReader>();
    LibraryString name;
    ExaminedFile facts;
    std::string error;
    ASSERT_TRUE(ExamineImageFile(file, *reader, name, facts, error)) << error;
    EXPECT_EQ(facts.Size, diskReader.Size());
    EXPECT_EQ(facts.Hash.has_value(), diskHashed);
    if (diskHashed && facts.Hash) {
      EXPECT_EQ(*facts.Hash, expected);
    }
  }
  // Neither fails by chance: the 3 GiB executable cannot be hashed at all,
  // the wrapped size hashes its first 100 bytes.
  ExaminedFile far, wraps;
  LibraryString name;
  std::string error;
  ImageFileReader reader;
  ASSERT_TRUE(ExamineImageFile(files.at("/far.exe"), reader, name, far, error)) << error;
  EXPECT_FALSE(far.Hash.has_value());
  ASSERT_TRUE(ExamineImageFile(files.at("/wraps.bin"), reader, name, wraps, error)) << error;
  EXPECT_EQ(wraps.Size, 100u);
  ASSERT_TRUE(wraps.Hash.has_value());
}

// Bytes that a cut image no longer holds are an error with the image's
// reason, not a file without a hash.
TEST_F(DiskImageTest, BytesACutImageLacksAreAnError) {
  const fs::path tree = Dir / "cut tree";
  fs::create_directories(tree);
  Bytes executable = test::ExampleB().Data;
  const Bytes rest = PatternBytes(3000000);  // no zero blocks, which would be holes; its end lies past the cut
  executable.insert(executable.end(), rest.begin(), rest.end());
  WriteBytes(tree / "late.exe", executable);
  const std::string image = (Dir / "cut.ext4").string();
  MakeExt4(tree, image);
  ASSERT_FALSE(HasFatalFailure());
  fs::resize_file(image, 2000000);

  std::vector<ImageFile> files;
  DiskImageWalker walker(
      ImageChoice{}, [&](ImageFile file) { files.push_back(std::move(file)); },
      [](const ImageLocation&, const std::string&) {}, [](const ImageLocation&, const std::string&) {});
  walker.Walk(image, "cut.ext4");
  ASSERT_EQ(files.size(), 1u);
  ImageFileReader reader;
  LibraryString name;
  ExaminedFile facts{1, 2};
  std::string error;
  EXPECT_FALSE(ExamineImageFile(files[0], reader, name, facts, error));
  EXPECT_NE(error.find("cannot read the file from the image"), std::string::npos) << error;
  EXPECT_EQ(facts.Hash, std::optional<std::uint64_t>(2));  // written only on success
}

// The names of an E01 set's segments, as the acquiring tools number them:
// E01 to E99, then EAA to EZZ, FAA and on to ZZZ.
TEST(EwfSegmentNameTest, NumbersAsTheAcquiringToolsDo) {
  struct Case {
    const char* First;
    unsigned Number;
    const char* Name;  // "" past the last
  };
  const Case cases[] = {
      {"dir/disk.E01", 1, "dir/disk.E01"},
      {"dir/disk.E01", 2, "dir/disk.E02"},
      {"disk.E01", 10, "disk.E10"},
      {"disk.E01", 99, "disk.E99"},
      {"disk.E01", 100, "disk.EAA"},
      {"disk.E01", 101, "disk.EAB"},
      {"disk.E01", 126, "disk.EBA"},
      {"disk.E01", 775, "disk.EZZ"},
      {"disk.E01", 776, "disk.FAA"},
      {"disk.e01", 100, "disk.eaa"},
      {"disk.s01", 7, "disk.s07"},
      {"disk.E01", 14971, "disk.ZZZ"},
      {"disk.E01", 14972, ""},
      {"disk.E01", 0, ""},
      {"01", 2, ""},
      {"disk.701", 2, ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(EwfSegmentName(test.First, test.Number), test.Name) << test.First << " " << test.Number;
  }
}

}  // namespace
}  // namespace quillon::tool
