// The database reader on arbitrary bytes: the input is written as a database
// file and opened through the export; when it opens, every export runs on
// it. Package names go to heap buffers of exactly the capacity passed, so
// that a write past the end is caught.
//
// Mutations keep most inputs databases that open: after libFuzzer's own
// mutation, three times in four the header gets the magic and counts whose
// tables fit in the input, and then half of those get sorted tables, so
// that searches also find what they look for. From an empty corpus the
// target reaches every lookup, not only the refusals of the open.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "database/disk_data_base.h"
#include "fuzz/fuzz_support.h"
#include "quillon/quillon.h"

namespace {

using quillon::fuzz::WideString;

// Every package index below this is read, then a few beyond.
constexpr std::uint32_t IndexesRead = 64;
constexpr std::uint32_t BufferCounts[] = {0, 1, 2, 3, 4, 7, 128, 300};

struct Fixture {
  std::string DataBasePath;
  WideString DataBaseWidePath;
  // Files whose content is looked up: an empty file (hash 0), "abc" and
  // "a", whose hashes the seeds and the dictionary hold, and 100 bytes.
  std::vector<WideString> Examined;
  std::vector<WideString> Names;

  Fixture() {
    DataBasePath = quillon::fuzz::ScratchPath("input.kfix");
    DataBaseWidePath = quillon::fuzz::ScratchWidePath("input.kfix");
    const std::vector<std::uint8_t> contents[] = {{}, {'a', 'b', 'c'}, {'a'}, std::vector<std::uint8_t>(100, 0x5A)};
    int index = 0;
    for (const auto& content : contents) {
      const std::string name = "examined" + std::to_string(index++);
      quillon::fuzz::WriteWholeFile(quillon::fuzz::ScratchPath(name), content.data(), content.size());
      Examined.push_back(quillon::fuzz::ScratchWidePath(name));
    }
    Examined.push_back(quillon::fuzz::ScratchWidePath("missing"));
    for (const char16_t* name : {u"C:\\Windows\\NOTEPAD.EXE", u"notepad.exe", u"a", u"", u"dir\\"}) {
      Names.emplace_back(name);
    }
  }
};

const Fixture& GetFixture() {
  static const Fixture fixture;
  return fixture;
}

// A package name into a buffer of exactly `count` units.
void ReadName(QuillonDiskDataBase* dataBase, std::uint32_t index, std::uint32_t count) {
  std::vector<QuillonChar> buffer(count);
  const QuillonBool read = GetPackageName(dataBase, index, count == 0 ? nullptr : buffer.data(), count);
  if (read != 0 && read != 1) std::abort();
  if (read == 1) {
    // A name that was read ends in a 0 unit inside the buffer.
    if (count == 0 || std::find(buffer.begin(), buffer.end(), QuillonChar{0}) == buffer.end()) std::abort();
  }
}

void ReadNames(QuillonDiskDataBase* dataBase, std::uint32_t packages) {
  std::vector<std::uint32_t> indexes;
  for (std::uint32_t i = 0; i < std::min(packages, IndexesRead); ++i) indexes.push_back(i);
  for (std::uint32_t index : {packages - 1, packages, packages + 1, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) {
    indexes.push_back(index);
  }
  for (std::uint32_t index : indexes) {
    for (std::uint32_t count : BufferCounts) ReadName(dataBase, index, count);
  }
  // The one buffer that is larger than it says it is: nothing past the count is written.
  std::vector<QuillonChar> buffer(8, 0x7777);
  if (GetPackageName(dataBase, 0, buffer.data(), 4) == 1 && buffer[4] != 0x7777) std::abort();
}

void LookUpContent(QuillonDiskDataBase* dataBase, const Fixture& fixture) {
  for (const WideString& path : fixture.Examined) {
    std::uint32_t tag = 0xFFFFFFFFu;
    if (FindDiskDataBaseRecord(dataBase, path.c_str(), nullptr, nullptr, 0) > 1) std::abort();
    const QuillonBool withTag = FindDiskDataBaseRecord(dataBase, path.c_str(), &tag, nullptr, 0);
    if (withTag > 1 || (withTag == 1 && tag > 0xFF)) std::abort();
    for (std::uint32_t count : BufferCounts) {
      std::vector<QuillonChar> buffer(count);
      if (FindDiskDataBaseRecord(dataBase, path.c_str(), &tag, count == 0 ? nullptr : buffer.data(), count) > 1) {
        std::abort();
      }
    }
  }
}

void LookUpNames(QuillonDiskDataBase* dataBase, const Fixture& fixture) {
  for (const WideString& name : fixture.Names) {
    for (std::uint32_t fileSize : {0u, 7u, 1234u, 0xFFFFFFFEu}) {
      if (FileExistsInDataBase(dataBase, name.c_str(), fileSize) > 1) std::abort();
    }
  }
  // A size asked from the file system, of a file that exists.
  if (FileExistsInDataBase(dataBase, fixture.DataBaseWidePath.c_str(), QUILLON_ASK_FILE_SYSTEM_SIZE) > 1) {
    std::abort();
  }
}

// The plain binary search over the input's bytes, with the probes of the
// format: the entry that it meets first, or -1. The library's searches,
// whatever they keep in memory, must give the same answer on any table,
// sorted or not.
std::int64_t PlainSearch(const std::uint8_t* data, std::uint64_t tableOffset, std::uint32_t count,
                         std::uint32_t entrySize, const std::uint8_t* key, std::uint32_t keySize) {
  std::int64_t lo = 0;
  std::int64_t hi = static_cast<std::int32_t>(count) > 0 ? count : 0;
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    const int order = std::memcmp(data + tableOffset + entrySize * static_cast<std::uint64_t>(mid), key, keySize);
    if (order == 0) return mid;
    if (order > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

// Keys and hashes to search for: a few stored ones, so that searches end in
// a match, and bytes that are likely absent.
std::vector<std::uint64_t> EntriesToSearch(std::uint32_t count) {
  std::vector<std::uint64_t> entries;
  for (std::uint64_t entry :
       {std::uint64_t{0}, std::uint64_t{count / 2}, std::uint64_t{count / 3}, std::uint64_t{count - 1}}) {
    if (entry < count) entries.push_back(entry);
  }
  return entries;
}

// The name search on stored keys and their neighbours, against the plain search.
void LookUpStoredKeys(const quillon::DiskDataBase& object, const std::uint8_t* data) {
  const quillon::Header header = quillon::DecodeHeader(data);
  for (std::uint64_t entry : EntriesToSearch(header.NameKeysCount)) {
    std::uint8_t key[quillon::NameKeySize];
    std::memcpy(key, data + quillon::NameKeysOffset + quillon::NameKeySize * entry, sizeof key);
    for (int variant = 0; variant < 3; ++variant) {
      if (variant == 1) key[quillon::NameKeyLengthOffset] ^= 1;
      if (variant == 2) key[0] ^= 0x80;
      const bool expected = PlainSearch(data, quillon::NameKeysOffset, header.NameKeysCount, quillon::NameKeySize, key,
                                        quillon::NameKeySize) >= 0;
      if (object.FindStoredNameKey(key) != expected) std::abort();
    }
  }
}

// The content search on stored hashes and their neighbours, against the
// plain search: found or not, the tag, and the package name read.
void LookUpRecords(QuillonDiskDataBase* dataBase, const quillon::DiskDataBase& object, const std::uint8_t* data) {
  const quillon::Header header = quillon::DecodeHeader(data);
  const quillon::AreaOffsets offsets = quillon::AreaOffsetsOf(header);
  for (std::uint64_t entry : EntriesToSearch(header.FilesCount)) {
    const std::uint64_t at = offsets.FileRecordsOffset + quillon::FileRecordSize * entry;
    const quillon::ContentHash stored = quillon::DecodeFixed64(data + at);
    for (const quillon::ContentHash hash : {stored, stored ^ 1, stored ^ (std::uint64_t{1} << 63)}) {
      std::uint8_t key[quillon::FileRecordKeySize];
      quillon::EncodeFixed64(key, hash);
      const std::int64_t expected = PlainSearch(data, offsets.FileRecordsOffset, header.FilesCount,
                                                quillon::FileRecordSize, key, quillon::FileRecordKeySize);
      std::uint32_t tag = 0xFFFFFFFFu;
      const bool found = object.FindFileRecord(hash, &tag, nullptr, 0);
      if (found != (expected >= 0)) std::abort();
      if (!found) continue;
      const quillon::FileRecord record = quillon::DecodeFileRecord(
          data + offsets.FileRecordsOffset + quillon::FileRecordSize * static_cast<std::uint64_t>(expected));
      if (tag != record.Tag) std::abort();
      for (std::uint32_t count : BufferCounts) {
        std::vector<QuillonChar> byRecord(count + 1, 0x7777);
        std::vector<QuillonChar> byIndex(count + 1, 0x7777);
        QuillonChar* const named = count == 0 ? nullptr : byRecord.data();
        const bool read = object.FindFileRecord(hash, &tag, named, count);
        const bool indexRead =
            GetPackageName(dataBase, record.PackageIndex, count == 0 ? nullptr : byIndex.data(), count) == 1;
        if (count != 0 && (read != indexRead || byRecord != byIndex)) std::abort();
      }
    }
  }
}

// Sorts `count` entries of `size` bytes at `table` by their first `keySize`
// bytes, as the writer stores them.
template <std::size_t Size>
void SortTable(std::uint8_t* table, std::uint32_t count, std::size_t keySize) {
  std::vector<std::array<std::uint8_t, Size>> entries(count);
  std::memcpy(entries.data(), table, Size * count);
  std::sort(entries.begin(), entries.end(),
            [keySize](const auto& a, const auto& b) { return std::memcmp(a.data(), b.data(), keySize) < 0; });
  std::memcpy(table, entries.data(), Size * count);
}

// A header whose magic is right and whose tables end inside the input's
// `size` bytes, with counts drawn from `random`; false when the input
// cannot hold one of each.
bool MakeOpenable(std::uint8_t* data, std::size_t size, std::minstd_rand& random) {
  constexpr std::size_t Least = quillon::OpenReadSize + quillon::NameKeySize + quillon::FileRecordSize +
                                quillon::PackageEntrySize + quillon::MinNameAreaSize;
  if (size < Least) return false;
  std::size_t room = std::min<std::size_t>(size, 1u << 20) - Least;
  const auto draw = [&](std::uint32_t entrySize) {
    const auto most = static_cast<std::uint32_t>(room / entrySize / 2);
    const std::uint32_t count = 1 + (most == 0 ? 0 : static_cast<std::uint32_t>(random() % (most + 1)));
    room -= std::size_t{entrySize} * (count - 1);
    return count;
  };
  quillon::Header header;
  header.Magic = quillon::DataBaseMagic;
  header.NameKeysCount = draw(quillon::NameKeySize);
  header.FilesCount = draw(quillon::FileRecordSize);
  header.PackagesCount = draw(quillon::PackageEntrySize);
  quillon::EncodeHeader(data, header);
  if (random() % 2 == 0) {
    const quillon::AreaOffsets offsets = quillon::AreaOffsetsOf(header);
    SortTable<quillon::NameKeySize>(data + quillon::NameKeysOffset, header.NameKeysCount, quillon::NameKeySize);
    SortTable<quillon::FileRecordSize>(data + offsets.FileRecordsOffset, header.FilesCount, quillon::FileRecordKeySize);
  }
  return true;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  std::minstd_rand random(seed);
  if (random() % 4 == 0) return size;
  // Room for a header and a few entries of each table, where the input may grow.
  constexpr std::size_t Small = 96;
  if (size < Small && maxSize >= Small) {
    std::memset(data + size, 0, Small - size);
    size = Small;
  }
  MakeOpenable(data, size, random);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& fixture = GetFixture();
  quillon::fuzz::WriteWholeFile(fixture.DataBasePath, data, size);
  QuillonDiskDataBase* dataBase = OpenDiskDataBase(fixture.DataBaseWidePath.c_str());
  if (dataBase == nullptr) return 0;
  // The open read 32 bytes, so the input has at least that many.
  if (size < quillon::OpenReadSize) std::abort();

  const std::uint32_t files = GetFilesCount(dataBase);
  const std::uint32_t packages = GetPackagesCount(dataBase);
  // Counts come back as stored, and an open database has none that is 0.
  if (files != quillon::DecodeFixed32(data + 8) || packages != quillon::DecodeFixed32(data + 12)) std::abort();
  if (files == 0 || packages == 0) std::abort();

  ReadNames(dataBase, packages);
  LookUpContent(dataBase, fixture);
  LookUpNames(dataBase, fixture);
  // The searches by stored bytes, on the library's object opened on the same
  // file: every table lies whole in the input, before the name area.
  quillon::DiskDataBase object;
  if (!object.Open(fixture.DataBaseWidePath.c_str())) std::abort();
  LookUpStoredKeys(object, data);
  LookUpRecords(dataBase, object, data);
  CloseDiskDataBase(dataBase);
  return 0;
}
