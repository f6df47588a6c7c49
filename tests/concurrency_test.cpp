// Lookups on one handle from many threads at once: every result is checked
// against what a single thread computes beforehand.
//
// The handle is fresh when the threads start, so they read and keep the
// records of the first search levels side by side. The table is large
// enough that a content search leaves those levels and goes on in the file,
// and holds runs of equal hashes, so the record returned depends on the
// exact sequence of probes; the expected one comes from a plain binary
// search over the file's bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/disk_data_base.h"
#include "fingerprint/crc64.h"
#include "tests/data_base_fixture.h"

namespace quillon::test {
namespace {

constexpr std::uint32_t RecordCount = 20000;
constexpr std::uint32_t DuplicateEvery = 997;  // these hashes are stored three times
constexpr std::uint32_t ExaminedFileCount = 48;
constexpr std::uint32_t PackageCount = 40;
constexpr std::uint32_t NameKeyCount = 300;
constexpr std::uint32_t ThreadCount = 8;
constexpr std::uint32_t Rounds = 3;
constexpr std::uint32_t NameCapacity = 64;

std::uint64_t Mix(std::uint64_t value) {
  value = (value ^ (value >> 33)) * 0xFF51AFD7ED558CCDull;
  value = (value ^ (value >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return value ^ (value >> 33);
}

std::u16string PackageName(std::uint32_t index) {
  const std::string digits = std::to_string(index);
  std::u16string name = index % 3 == 0 ? u"\u043F\u0430\u043A\u0435\u0442-" : u"package-";
  return name + std::u16string(digits.begin(), digits.end());
}

// The record that the search of the stored table meets first: the same
// halving as the library's, over the bytes of the file.
bool ReferenceSearch(const Bytes& file, std::uint32_t recordsOffset, std::uint32_t count, ContentHash hash,
                     std::array<std::uint8_t, FileRecordSize>& record) {
  std::uint8_t key[FileRecordKeySize];
  EncodeFixed64(key, hash);
  std::int64_t lo = 0;
  std::int64_t hi = count;
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    const std::uint8_t* probed = file.data() + recordsOffset + FileRecordSize * static_cast<std::size_t>(mid);
    const int order = std::memcmp(probed, key, FileRecordKeySize);
    if (order == 0) {
      std::memcpy(record.data(), probed, FileRecordSize);
      return true;
    }
    if (order > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

struct HashCase {
  ContentHash Hash;
  bool Found;
  std::array<std::uint8_t, FileRecordSize> Record;
};

struct FileCase {
  WideString Path;
  bool Found;
  std::uint32_t Tag;
  std::u16string Name;
};

struct NameCase {
  WideString Path;
  std::uint32_t Size;
  bool Found;
};

// What each kind of call got wrong, counted by one thread.
struct Mismatches {
  int Files = 0;
  int Records = 0;
  int Searches = 0;
  int Packages = 0;
  int Names = 0;
};

class ConcurrencyTest : public DataBaseTest {};

TEST_F(ConcurrencyTest, LookupsOnOneHandleFromManyThreads) {
  DataBaseWriter writer;
  for (std::uint32_t p = 0; p < PackageCount; ++p) writer.AddPackage(PackageName(p));
  std::vector<ContentHash> hashes;
  for (std::uint32_t i = 0; i < RecordCount; ++i) {
    const ContentHash hash = Mix(i + 1);
    hashes.push_back(hash);
    const int copies = i % DuplicateEvery == 0 ? 3 : 1;
    for (int copy = 0; copy < copies; ++copy) {
      writer.AddFileRecord(hash, (i + static_cast<std::uint32_t>(copy)) % PackageCount,
                           static_cast<std::uint8_t>(i + 85 * static_cast<std::uint32_t>(copy)));
    }
  }
  // Examined files: the even ones are listed.
  std::vector<Bytes> contents;
  for (std::uint32_t k = 0; k < ExaminedFileCount; ++k) {
    const std::string text = "examined file " + std::to_string(k);
    contents.emplace_back(text.begin(), text.end());
    if (k % 2 == 0) {
      writer.AddFileRecord(Crc64Reference(0, contents.back().data(), contents.back().size()), k % PackageCount,
                           static_cast<std::uint8_t>(200 + k));
    }
  }
  std::string error;
  for (std::uint32_t k = 0; k < NameKeyCount; k += 2) {
    ASSERT_TRUE(writer.AddNameKey(u"name" + PackageName(k) + u".bin", 13 * k, error)) << error;
  }

  const Bytes file = Written(writer);
  const auto dataBase = Open(file);
  ASSERT_TRUE(dataBase);
  // The searches by hash alone, on a second fresh handle of the same file.
  const auto disk = OpenObject(File(file));
  ASSERT_TRUE(disk);
  const std::uint32_t keysCount = DecodeFixed32(file.data() + 4);
  const std::uint32_t filesCount = DecodeFixed32(file.data() + 8);
  const std::uint32_t recordsOffset = NameKeysOffset + NameKeySize * keysCount;

  // Everything expected, computed on this thread alone.
  std::vector<HashCase> hashCases;
  for (std::uint32_t i = 0; i < RecordCount; i += 7) {
    for (const ContentHash hash : {hashes[i], ~hashes[i]}) {
      HashCase c{hash, false, {}};
      c.Found = ReferenceSearch(file, recordsOffset, filesCount, hash, c.Record);
      hashCases.push_back(c);
    }
  }
  std::vector<FileCase> fileCases;
  for (std::uint32_t k = 0; k < ExaminedFileCount; ++k) {
    const auto path = File(contents[k]);
    std::array<std::uint8_t, FileRecordSize> record{};
    const bool found = ReferenceSearch(file, recordsOffset, filesCount,
                                       Crc64Reference(0, contents[k].data(), contents[k].size()), record);
    const FileRecord decoded = DecodeFileRecord(record.data());
    fileCases.push_back(
        {Wide(path), found, found ? decoded.Tag : 0u, found ? PackageName(decoded.PackageIndex) : std::u16string()});
  }
  EXPECT_EQ(fileCases[0].Found, true);
  EXPECT_EQ(fileCases[1].Found, false);
  std::vector<NameCase> nameCases;
  for (std::uint32_t k = 0; k < NameKeyCount; ++k) {
    const std::u16string path = u"C:\\dir\\NAME" + PackageName(k) + u".BIN";
    nameCases.push_back({Wide(std::u16string_view(path)), 13 * k, k % 2 == 0});
  }

  auto work = [&](std::uint32_t thread, Mismatches& wrong) {
    for (std::uint32_t round = 0; round < Rounds; ++round) {
      // Each thread starts somewhere else, so that different calls overlap.
      const std::size_t shift = thread * 131u + round * 17u;
      for (std::size_t n = 0; n < hashCases.size(); ++n) {
        const HashCase& c = hashCases[(n + shift) % hashCases.size()];
        std::uint32_t tag = 0x7777;
        const bool found = disk->FindFileRecord(c.Hash, &tag, nullptr, 0);
        if (found != c.Found || (found && tag != c.Record[FileRecordTagOffset])) ++wrong.Records;
        // The record found is the one probed first: its package tells it
        // from the other records of the same hash.
        QuillonChar name[NameCapacity] = {};
        const bool named = disk->FindFileRecord(c.Hash, nullptr, name, NameCapacity);
        if (named != c.Found || (named && std::u16string(name, name + std::char_traits<QuillonChar>::length(name)) !=
                                              PackageName(DecodeFileRecord(c.Record.data()).PackageIndex))) {
          ++wrong.Searches;
        }
      }
      for (std::size_t n = 0; n < fileCases.size(); ++n) {
        const FileCase& c = fileCases[(n + shift) % fileCases.size()];
        std::uint32_t tag = 0x7777;
        QuillonChar name[NameCapacity] = {};
        const QuillonBool found = FindDiskDataBaseRecord(dataBase.get(), c.Path.c_str(), &tag, name, NameCapacity);
        if (found != (c.Found ? 1 : 0) || (found && (tag != c.Tag || U16(name) != c.Name))) ++wrong.Files;
      }
      for (std::uint32_t p = 0; p < PackageCount + 2; ++p) {
        const std::uint32_t index = (p + static_cast<std::uint32_t>(shift)) % (PackageCount + 2);
        QuillonChar name[NameCapacity] = {};
        const QuillonBool read = GetPackageName(dataBase.get(), index, name, NameCapacity);
        if (read != (index < PackageCount ? 1 : 0) || (read && U16(name) != PackageName(index))) ++wrong.Packages;
      }
      for (std::size_t n = 0; n < nameCases.size(); ++n) {
        const NameCase& c = nameCases[(n + shift) % nameCases.size()];
        if (FileExistsInDataBase(dataBase.get(), c.Path.c_str(), c.Size) != (c.Found ? 1 : 0)) ++wrong.Names;
      }
    }
  };

  std::vector<Mismatches> wrong(ThreadCount);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < ThreadCount; ++t) threads.emplace_back(work, t, std::ref(wrong[t]));
  for (auto& thread : threads) thread.join();
  for (std::uint32_t t = 0; t < ThreadCount; ++t) {
    EXPECT_EQ(wrong[t].Files, 0) << "thread " << t;
    EXPECT_EQ(wrong[t].Records, 0) << "thread " << t;
    EXPECT_EQ(wrong[t].Searches, 0) << "thread " << t;
    EXPECT_EQ(wrong[t].Packages, 0) << "thread " << t;
    EXPECT_EQ(wrong[t].Names, 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace quillon::test
