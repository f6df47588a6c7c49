// Opens database files made from bytes through the exports.
#ifndef QUILLON_TESTS_DATA_BASE_FIXTURE_H_
#define QUILLON_TESTS_DATA_BASE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/disk_data_base.h"
#include "quillon/quillon.h"
#include "tests/data_base_bytes.h"
#include "tests/test_support.h"

namespace quillon::test {

struct CloseDataBase {
  void operator()(QuillonDiskDataBase* dataBase) const { CloseDiskDataBase(dataBase); }
};
using DataBaseHandle = std::unique_ptr<QuillonDiskDataBase, CloseDataBase>;

class DataBaseTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a new file and opens it; null when the open fails.
  DataBaseHandle Open(const Bytes& bytes) {
    const auto path = Dir / ("db" + std::to_string(FilesMade++) + ".kfix");
    WriteBytes(path, bytes);
    return DataBaseHandle(OpenDiskDataBase(Wide(path).c_str()));
  }

  // The file at `path` opened as the library's own object, for the searches
  // that no export offers alone; null when the open fails.
  static std::unique_ptr<DiskDataBase> OpenObject(const std::filesystem::path& path) {
    auto dataBase = std::make_unique<DiskDataBase>();
    if (!dataBase->Open(Wide(path).c_str())) return nullptr;
    return dataBase;
  }

  // Writes `bytes` to a new file and returns its path.
  std::filesystem::path File(const Bytes& bytes) {
    const auto path = Dir / ("file" + std::to_string(FilesMade++));
    WriteBytes(path, bytes);
    return path;
  }

  // The name of package `index`, or "<none>" when it cannot be read.
  static std::u16string Name(QuillonDiskDataBase* dataBase, std::uint32_t index, std::uint32_t count = 300) {
    std::vector<QuillonChar> buffer(count + 1, 0x7777);
    if (!GetPackageName(dataBase, index, buffer.data(), count)) {
      for (QuillonChar unit : buffer) EXPECT_EQ(unit, 0x7777) << "a failed read wrote to the buffer";
      return u"<none>";
    }
    return std::u16string(buffer.begin(), std::find(buffer.begin(), buffer.end(), 0));
  }

  TempDir Dir;
  int FilesMade = 0;
};

}  // namespace quillon::test

#endif  // QUILLON_TESTS_DATA_BASE_FIXTURE_H_
