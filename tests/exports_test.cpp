// The guards of the exports: a NULL handle fails at once and writes nothing.
#include <gtest/gtest.h>

#include "tests/data_base_fixture.h"

namespace quillon::test {
namespace {

TEST(Exports, NullHandle) {
  const WideString path = Wide(u"notepad.exe");
  // The outputs start at 0x7777, so a guard that stored a zero tag or an empty name before
  // returning 0 would show up in the last checks.
  std::uint32_t tag = 0x7777;
  QuillonChar name[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  CloseDiskDataBase(nullptr);
  EXPECT_EQ(GetFilesCount(nullptr), 0u);
  EXPECT_EQ(GetPackagesCount(nullptr), 0u);
  EXPECT_EQ(FileExistsInDataBase(nullptr, path.c_str(), 0), 0);
  EXPECT_EQ(FindDiskDataBaseRecord(nullptr, path.c_str(), &tag, name, 4), 0);
  EXPECT_EQ(GetPackageName(nullptr, 0, name, 4), 0);
  EXPECT_EQ(tag, 0x7777u);
  for (QuillonChar unit : name) EXPECT_EQ(unit, 0x7777);
}

// Success is compared with exactly 1, so a call that returned some other nonzero value would fail
// here, though a plain truth check would accept it.
TEST(Exports, ResultsAreOneOrZero) {
  TempDir dir;
  WriteBytes(dir / "db", ExampleDataBase());
  // The record lookup finds this file by its content, not by its name.
  WriteText(dir / "abc", "abc");
  DataBaseHandle dataBase(OpenDiskDataBase(Wide(dir / "db").c_str()));
  ASSERT_TRUE(dataBase);
  QuillonChar name[8];
  std::uint32_t tag = 0;
  std::uint64_t hash = 0;
  EXPECT_EQ(FindDiskDataBaseRecord(dataBase.get(), Wide(dir / "abc").c_str(), &tag, name, 8), 1);
  EXPECT_EQ(GetPackageName(dataBase.get(), 1, name, 8), 1);
  EXPECT_EQ(FileExistsInDataBase(dataBase.get(), Wide(u"NOTEPAD.EXE").c_str(), 1234), 1);
  EXPECT_EQ(FileToHash(Wide(dir / "abc").c_str(), &hash), 1);
}

}  // namespace
}  // namespace quillon::test
