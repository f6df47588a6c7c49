// The library from many threads at once: content hashes of many files, and
// several handles on one database file, each used by a thread of its own
// while other threads open and close more. Every thread must see exactly
// what one thread alone sees. The ThreadSanitizer run of this suite checks
// that nothing is shared that should not be.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fingerprint/crc64.h"
#include "tests/data_base_fixture.h"
#include "tests/support/pe_image.h"

namespace quillon::test {
namespace {

constexpr int Threads = 8;

struct HashResult {
  QuillonBool Result;
  std::uint64_t Hash;
  bool operator==(const HashResult&) const = default;
};

HashResult HashOf(const WideString& path) {
  std::uint64_t hash = 0x7777;
  const QuillonBool result = FileToHash(path.c_str(), &hash);
  return {result, hash};
}

// Runs `work(thread)` on `Threads` threads at once and waits for them all.
template <typename Work>
void OnManyThreads(Work work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
}

class ParallelUseTest : public DataBaseTest {};

TEST_F(ParallelUseTest, FileToHashOnManyFilesAgreesWithOneThread) {
  std::vector<WideString> paths;
  // Whole files of many sizes, executables of both layouts, and files that
  // have no hash: a large file without headers, a directory, a missing file.
  for (std::size_t size : {0u, 1u, 3u, 100u, 4095u, 4096u, 10000u, 16383u, 16384u}) {
    Bytes bytes = PatternBytes(size);
    if (size != 0) bytes[0] = static_cast<std::uint8_t>(size);
    paths.push_back(Wide(File(bytes)));
  }
  paths.push_back(Wide(File(ExampleA().Data)));
  paths.push_back(Wide(File(ExampleB().Data)));
  PeImage withTls = ExampleB();
  withTls.Set32(340, 0);  // TLS directory skipped: the resource block grows
  paths.push_back(Wide(File(withTls.Data)));
  paths.push_back(Wide(File(PatternBytes(16385))));
  paths.push_back(Wide(Dir.Path()));
  paths.push_back(Wide(Dir / "missing"));

  std::vector<HashResult> expected;
  for (const WideString& path : paths) expected.push_back(HashOf(path));
  EXPECT_EQ(expected[1].Result, 1);
  EXPECT_EQ(expected[paths.size() - 3].Result, 0);  // the large file without headers

  std::atomic<int> mismatches{0};
  OnManyThreads([&](int thread) {
    for (int round = 0; round < 20; ++round) {
      for (std::size_t k = 0; k < paths.size(); ++k) {
        // Each thread walks the files from a different place.
        const std::size_t i =
            (k + static_cast<std::size_t>(thread) * 3 + static_cast<std::size_t>(round)) % paths.size();
        if (!(HashOf(paths[i]) == expected[i])) ++mismatches;
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
}

// Everything one handle answers, as one value that threads can compare.
struct Answers {
  std::uint32_t Files = 0;
  std::uint32_t Packages = 0;
  std::vector<QuillonBool> Exists;
  std::vector<std::u16string> Names;
  std::vector<std::pair<std::uint32_t, std::u16string>> Records;
  bool operator==(const Answers&) const = default;
};

class SameFileTest : public DataBaseTest {
 protected:
  void SetUp() override {
    DataBaseWriter writer;
    std::string error;
    for (std::uint32_t i = 0; i < 500; ++i) ASSERT_TRUE(writer.AddNameKey(u"name" + Digits(i), i, error));
    for (std::uint32_t i = 0; i < 30; ++i) writer.AddPackage(u"package \u00E9" + Digits(i * 7));
    for (std::uint32_t i = 0; i < 20; ++i) {
      Bytes content = PatternBytes(10 + 31 * i);
      content[0] = static_cast<std::uint8_t>(i);
      Examined.push_back(Wide(File(content)));
      writer.AddFileRecord(Crc64Reference(0, content.data(), content.size()), i, static_cast<std::uint8_t>(i * 3));
    }
    for (std::uint32_t i = 0; i < 5000; ++i) writer.AddFileRecord(0xD1B54A32D192ED03ull * (i + 1), i % 30, 1);
    Examined.push_back(Wide(File(PatternBytes(16385))));  // no hash
    DataBasePath = Wide(File(Written(writer)));
  }

  static std::u16string Digits(std::uint32_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
  }

  Answers AnswersOf(QuillonDiskDataBase* dataBase) const {
    Answers answers;
    answers.Files = GetFilesCount(dataBase);
    answers.Packages = GetPackagesCount(dataBase);
    for (std::uint32_t i = 0; i < 520; i += 3) {
      answers.Exists.push_back(
          FileExistsInDataBase(dataBase, Wide(std::u16string_view(u"dir\\NAME" + Digits(i))).c_str(), i));
    }
    for (std::uint32_t i = 0; i <= answers.Packages; ++i) answers.Names.push_back(Name(dataBase, i));
    for (const WideString& path : Examined) {
      std::uint32_t tag = 0x7777;
      QuillonChar name[64] = {};
      const QuillonBool found = FindDiskDataBaseRecord(dataBase, path.c_str(), &tag, name, 64);
      answers.Records.emplace_back(found == 1 ? tag : 0x7777, found == 1 ? U16(name) : u"<none>");
    }
    return answers;
  }

  WideString DataBasePath;
  std::vector<WideString> Examined;
};

TEST_F(SameFileTest, HandlesOnOneFileUsedFromDifferentThreads) {
  Answers expected;
  {
    DataBaseHandle dataBase(OpenDiskDataBase(DataBasePath.c_str()));
    ASSERT_TRUE(dataBase);
    expected = AnswersOf(dataBase.get());
  }
  ASSERT_EQ(expected.Packages, 30u);
  EXPECT_EQ(expected.Names[29], u"package \u00E9" + Digits(29 * 7));
  EXPECT_EQ(expected.Records[19], std::make_pair(57u, u"package \u00E9" + Digits(19 * 7)));
  EXPECT_EQ(expected.Records[20].second, u"<none>");

  // Half of the threads keep one handle each for the whole test; the other
  // half open a handle of their own for every round and close it after.
  std::atomic<int> mismatches{0};
  std::atomic<int> failedOpens{0};
  OnManyThreads([&](int thread) {
    DataBaseHandle kept;
    if (thread % 2 == 0) kept.reset(OpenDiskDataBase(DataBasePath.c_str()));
    for (int round = 0; round < 6; ++round) {
      DataBaseHandle fresh;
      if (!kept) fresh.reset(OpenDiskDataBase(DataBasePath.c_str()));
      QuillonDiskDataBase* dataBase = kept ? kept.get() : fresh.get();
      if (dataBase == nullptr) {
        ++failedOpens;
        continue;
      }
      if (!(AnswersOf(dataBase) == expected)) ++mismatches;
    }
  });
  EXPECT_EQ(failedOpens.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quillon::test
