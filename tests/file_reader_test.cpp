/*
 * Exercises FileReader against real files in a temporary directory: opening by wide path, reading
 * exact byte counts at absolute positions, and reporting the size. Each test makes its own reader,
 * and state is carried within a test from one Open to the next, so the order of calls matters
 * there. Refusals are checked as closely as successes, because a failed Open must leave the reader
 * closed and the caller's size alone. Some tests build only on Windows, where share modes, device
 * names and long paths need cases of their own.
 */
#include "io/file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace quillon {
namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own directory and a fresh
// "ten". Every byte of that file is the digit of its own position, so the bytes read show where a
// read really began.
class FileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { test::WriteText(Dir / "ten", "0123456789"); }
  test::WideString Path(std::string_view name) const { return test::Wide(Dir / name); }
  test::TempDir Dir;
};

TEST_F(FileReaderTest, NewReaderIsClosed) {
  FileReader reader;
  std::uint8_t byte = 0;
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.Size(), 0u);
  // A count of zero does not excuse a closed reader, whereas an open one accepts it.
  EXPECT_FALSE(reader.ReadAt(0, &byte, 0));
  EXPECT_FALSE(reader.ReadAt(0, &byte, 1));
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
}

TEST_F(FileReaderTest, OpenWithSizeReportsWhatSizeGives) {
  FileReader reader;
  std::uint32_t size = 7;
  ASSERT_TRUE(reader.Open(Path("ten").c_str(), size));
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(reader.Size(), 10u);
  size = 7;
  EXPECT_FALSE(reader.Open(Path("missing").c_str(), size));
  EXPECT_EQ(size, 7u) << "untouched on failure";
  // The reader still had "ten" open before this failed call, so being closed now shows that the
  // old file was given up.
  EXPECT_FALSE(reader.IsOpen());
}

// Each read is exactly the bytes asked for at the position asked for,
// whatever was read before it, or a failure.
TEST_F(FileReaderTest, ReadsExactCountsAtAbsolutePositions) {
  FileReader reader;
  ASSERT_TRUE(reader.Open(Path("ten").c_str()));
  EXPECT_EQ(reader.Size(), 10u);
  std::uint8_t buffer[16] = {};
  EXPECT_TRUE(reader.ReadAt(0, buffer, 6));
  EXPECT_EQ(std::string(buffer, buffer + 6), "012345");
  EXPECT_TRUE(reader.ReadAt(7, buffer, 3));
  EXPECT_EQ(std::string(buffer, buffer + 3), "789");
  EXPECT_TRUE(reader.ReadAt(3, buffer, 2)) << "an earlier position after a later one";
  EXPECT_EQ(std::string(buffer, buffer + 2), "34");
  // Position 6 plus 10 bytes would end at 16 in a file of 10, and a partial read counts as
  // failure.
  EXPECT_FALSE(reader.ReadAt(6, buffer, 10)) << "4 bytes remain";
  EXPECT_FALSE(reader.ReadAt(7, buffer, 4));
  EXPECT_FALSE(reader.ReadAt(10, buffer, 1));
  EXPECT_FALSE(reader.ReadAt(2000, buffer, 1)) << "beyond the end, below the limit";
  EXPECT_TRUE(reader.ReadAt(10, buffer, 0));
  // A zero count is not held to the end of the file: 2000 is far past byte 10 and still succeeds.
  EXPECT_TRUE(reader.ReadAt(2000, buffer, 0));
  // The null buffer is refused even though no byte would be stored in it.
  EXPECT_FALSE(reader.ReadAt(0, nullptr, 0));
}

TEST_F(FileReaderTest, PositionsFrom2GiBCannotBeReached) {
  FileReader reader;
  ASSERT_TRUE(reader.Open(Path("ten").c_str()));
  std::uint8_t buffer[4];
  // 0x80000000 is the first position refused and 0x7FFFFFFF, tried below, the last accepted. The
  // zero count shows that the position itself is refused, not the missing bytes.
  for (std::uint32_t position : {0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(reader.ReadAt(position, buffer, 0));
    EXPECT_FALSE(reader.ReadAt(position, buffer, 1));
  }
  EXPECT_TRUE(reader.ReadAt(0x7FFFFFFFu, buffer, 0));
  // A refused position leaves the reader as it was.
  EXPECT_TRUE(reader.ReadAt(1, buffer, 1));
  EXPECT_EQ(buffer[0], '1');
}

TEST_F(FileReaderTest, OpensOnlyExistingRegularFiles) {
  FileReader reader;
  EXPECT_FALSE(reader.Open(nullptr));
  EXPECT_FALSE(reader.Open(Path("missing").c_str()));
  EXPECT_FALSE(reader.Open(test::Wide(Dir.Path()).c_str()));
  EXPECT_FALSE(reader.IsOpen());
#if !defined(_WIN32)
  // A FIFO is refused at once rather than blocking the open.
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(reader.Open(Path("fifo").c_str()));
  // This path exists and opens without blocking, but it is a character device, not a regular file.
  EXPECT_FALSE(reader.Open(u"/dev/null"));
  // 0xD800 is a high surrogate with no low one after it, so the name is not valid UTF-16.
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_FALSE(reader.Open(loneSurrogate));
  const char16_t escapedMissing[] = {u'/', 0xDCFF, 0};  // the byte 0xFF, but no such file
  EXPECT_FALSE(reader.Open(escapedMissing));
#endif
}

TEST_F(FileReaderTest, ReopenClosesTheOldFile) {
  test::WriteText(Dir / "other", "xy");
  FileReader reader;
  ASSERT_TRUE(reader.Open(Path("ten").c_str()));
  ASSERT_TRUE(reader.Open(Path("other").c_str()));
  EXPECT_EQ(reader.Size(), 2u);
  EXPECT_FALSE(reader.Open(Path("missing").c_str()));
  EXPECT_FALSE(reader.IsOpen());
  // Closing a reader that is already closed must be harmless, and so must doing it twice.
  reader.Close();
  reader.Close();
}

TEST_F(FileReaderTest, TwoReadersOnOneFile) {
  FileReader first;
  FileReader second;
  ASSERT_TRUE(first.Open(Path("ten").c_str()));
  ASSERT_TRUE(second.Open(Path("ten").c_str()));
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  // The reads go to opposite ends of the file, so a position shared between the readers would show
  // in the bytes.
  EXPECT_TRUE(first.ReadAt(9, &a, 1));
  EXPECT_TRUE(second.ReadAt(0, &b, 1));
  EXPECT_EQ(a, '9');
  EXPECT_EQ(b, '0');
}

#if defined(_WIN32)
// Files are shared for reading only: a writer elsewhere keeps the reader
// out, and an open reader keeps writers out.
TEST_F(FileReaderTest, ShareModeAdmitsReadersOnly) {
  const auto path = Path("ten");
  // The writer itself shares both reading and writing, so the refusal below can only come from the
  // reader not sharing with writers.
  const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  FileReader reader;
  EXPECT_FALSE(reader.Open(path.c_str()));
  ::CloseHandle(writer);
  ASSERT_TRUE(reader.Open(path.c_str()));
  const HANDLE late = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(late, INVALID_HANDLE_VALUE);
  if (late != INVALID_HANDLE_VALUE) ::CloseHandle(late);
}
#endif

#if defined(_WIN32)
// A device, a console or a pipe opens with CreateFileW as a file does, and
// would read as an empty file or block: only a file on a disk is taken.
TEST_F(FileReaderTest, RefusesDevicesAndPipes) {
  // The process id keeps the pipe names of test runs going on at the same time apart.
  const std::wstring pipeName = L"\\\\.\\pipe\\quillon-file-reader-" + std::to_wstring(::GetCurrentProcessId());
  // An outbound pipe lets its client read, so the reader's request for read access is not by
  // itself a reason for the open to fail.
  const HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::wstring devices[] = {L"NUL", L"nul", L"\\\\.\\NUL", Path("NUL"), pipeName};
  for (const std::wstring& path : devices) {
    FileReader reader;
    std::uint32_t size = 7;
    EXPECT_FALSE(reader.Open(path.c_str(), size)) << path;
    EXPECT_FALSE(reader.IsOpen()) << path;
    EXPECT_EQ(size, 7u) << path;
  }
  ::CloseHandle(pipe);
}

// An absolute path of MAX_PATH characters or more opens as a shorter one
// does, whichever separators it has and with "." and ".." in it. The tree is
// made and removed through the \\?\ form, which has no such limit.
TEST_F(FileReaderTest, OpensAbsolutePathsPastMaxPath) {
  const std::wstring longPrefix = L"\\\\?\\";
  // The prefixed form is passed on without turning slashes round, so the path must have
  // backslashes before the prefix is added.
  std::wstring directory = std::filesystem::path(Dir.Path()).make_preferred().wstring();
  ASSERT_EQ(directory[1], L':') << "a drive path";
  std::vector<std::wstring> made;
  const std::wstring part(60, L'd');
  // The 9 is the length of "\long.txt". The loop stops once one more unnumbered part and the file
  // name reach 330 characters, well past the 260 of MAX_PATH.
  while (directory.size() + 1 + part.size() + 9 < 330) {
    directory += L"\\" + part + std::to_wstring(made.size());
    ASSERT_TRUE(::CreateDirectoryW((longPrefix + directory).c_str(), nullptr)) << directory;
    made.push_back(directory);
  }
  directory += L"\\" + part;
  ASSERT_TRUE(::CreateDirectoryW((longPrefix + directory).c_str(), nullptr)) << directory;
  made.push_back(directory);
  const std::wstring file = directory + L"\\long.txt";
  ASSERT_GE(file.size(), 330u);
  // The roundabout path below needs the parent of the last directory, hence two entries.
  ASSERT_GE(made.size(), 2u);
  const HANDLE writer =
      ::CreateFileW((longPrefix + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(writer, "0123456789", 10, &written, nullptr));
  ::CloseHandle(writer);

  std::wstring forward = file;
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  // The parent's length plus one for the separator is skipped, which leaves the name of the last
  // directory alone.
  const std::wstring last = made.back().substr(made[made.size() - 2].size() + 1);
  // Goes through ".", into the last directory, back out with ".." and in again, so it names the
  // same file.
  const std::wstring roundabout = made[made.size() - 2] + L"\\.\\" + last + L"\\..\\" + last + L"\\long.txt";
  for (const std::wstring& path : {file, forward, roundabout}) {
    FileReader reader;
    std::uint32_t size = 0;
    ASSERT_TRUE(reader.Open(path.c_str(), size)) << path;
    EXPECT_EQ(size, 10u);
    std::uint8_t buffer[4] = {};
    EXPECT_TRUE(reader.ReadAt(6, buffer, 4));
    EXPECT_EQ(std::string(buffer, buffer + 4), "6789");
  }
  FileReader reader;
  EXPECT_FALSE(reader.Open((directory + L"\\missing.txt").c_str()));
  EXPECT_FALSE(reader.Open(directory.c_str())) << "a directory";

  ::DeleteFileW((longPrefix + file).c_str());
  // Deepest first, since RemoveDirectoryW removes only empty directories; the file had to go
  // before them.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::RemoveDirectoryW((longPrefix + *it).c_str());
}
#endif

TEST_F(FileReaderTest, NonAsciiNames) {
  // The escapes are UTF-8 characters of two, three and four bytes; the last needs a surrogate pair
  // in UTF-16.
  const auto path = Dir.Path() / std::filesystem::u8path("\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80.txt");
  test::WriteText(path, "x");
  FileReader reader;
  EXPECT_TRUE(reader.Open(test::Wide(path).c_str()));
  EXPECT_EQ(reader.Size(), 1u);
}

TEST_F(FileReaderTest, SizeIsLow32Bits) {
  const auto path = Dir / "sparse";
  test::WriteText(path, "x");
  std::error_code failure;
  // 5 GiB is 4 GiB + 1 GiB, and the 4 GiB lie above bit 31, so Size gives 1 GiB, or 1 << 30.
  std::filesystem::resize_file(path, std::uint64_t{5} << 30, failure);
  if (failure) GTEST_SKIP() << "no sparse files here: " << failure.message();
  FileReader reader;
  ASSERT_TRUE(reader.Open(test::Wide(path).c_str()));
  EXPECT_EQ(reader.Size(), 1u << 30);
}

}  // namespace
}  // namespace quillon
