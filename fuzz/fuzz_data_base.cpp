// The database reader on arbitrary bytes: the input is written as a database
// file and opened through the export; when it opens, every export runs on
// it. Package names go to heap buffers of exactly the capacity passed, so
// that a write past the end is caught.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
    const std::vector<std::uint8_t> contents[] = {
        {}, {'a', 'b', 'c'}, {'a'}, std::vector<std::uint8_t>(100, 0x5A)};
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

void LookUpNames(QuillonDiskDataBase* dataBase, const Fixture& fixture, const std::uint8_t* data, std::size_t size) {
  for (const WideString& name : fixture.Names) {
    for (std::uint32_t fileSize : {0u, 7u, 1234u, 0xFFFFFFFEu}) {
      if (FileExistsInDataBase(dataBase, name.c_str(), fileSize) > 1) std::abort();
    }
  }
  // A size asked from the file system, of a file that exists.
  if (FileExistsInDataBase(dataBase, fixture.DataBaseWidePath.c_str(), QUILLON_ASK_FILE_SYSTEM_SIZE) > 1) {
    std::abort();
  }
  // The stored keys themselves, so that the searches also end in a match:
  // the first key of the file and the one in the middle of the table.
  const auto* handle = reinterpret_cast<const quillon::DiskDataBase*>(dataBase);
  const std::uint32_t keys = quillon::DecodeFixed32(data + 4);
  const auto count = static_cast<std::int32_t>(std::min<std::uint32_t>(keys, INT32_MAX));
  for (std::uint64_t entry : {std::uint64_t{0}, std::uint64_t{keys / 2}}) {
    const std::uint64_t at = quillon::NameKeysOffset + quillon::NameKeySize * entry;
    if (at + quillon::NameKeySize <= size) handle->FindNameKey(data + at, 0, count);
  }
}

// The stored hashes of a few records, so that record searches also succeed
// and go on to the package names.
void LookUpRecords(QuillonDiskDataBase* dataBase, const std::uint8_t* data, std::size_t size) {
  const auto* handle = reinterpret_cast<const quillon::DiskDataBase*>(dataBase);
  const quillon::Header header = quillon::DecodeHeader(data);
  const quillon::AreaOffsets offsets = quillon::AreaOffsetsOf(header);
  for (std::uint64_t entry : {std::uint64_t{0}, std::uint64_t{header.FilesCount / 2}, std::uint64_t{header.FilesCount - 1}}) {
    const std::uint64_t at = offsets.FileRecordsOffset + quillon::FileRecordSize * entry;
    if (at + quillon::FileRecordKeySize > size) continue;
    const quillon::ContentHash hash = quillon::DecodeFixed64(data + at);
    std::uint32_t tag = 0;
    for (std::uint32_t count : BufferCounts) {
      std::vector<QuillonChar> buffer(count);
      handle->FindFileRecord(hash, &tag, count == 0 ? nullptr : buffer.data(), count);
    }
  }
}

}  // namespace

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
  LookUpNames(dataBase, fixture, data, size);
  LookUpRecords(dataBase, data, size);
  CloseDiskDataBase(dataBase);
  return 0;
}
