// Databases as every command takes them, through the executable: one rule
// for which files are used and one wording when one is not, the package
// names verify refuses refused by merge, diff and inventory too, diff of a
// content hash held by many records or by one record stored twice, and the
// memory of the commands that stream the tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/data_base_bytes.h"
#include "tests/test_support.h"
#include "tests/tool/commands/tool_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

std::string Digits4(std::uint32_t value) {
  std::string digits = std::to_string(value);
  return std::string(4 - digits.size(), '0') + digits;
}

class TablesTest : public ToolFixture {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "tree");
    WriteText(Dir / "tree" / "file", "some content\n");
    WriteBytes(Dir / "good.kfix", ExampleDataBase());
  }

  // What verify says of `file` first, without the file's name: the reason
  // every other command gives for not using it.
  std::string VerifyReason(const std::string& file) {
    const ToolResult verified = Run({"verify", file});
    EXPECT_EQ(verified.ExitCode, 1) << verified.Out;
    const std::vector<std::string> lines = Lines(verified.Out);
    if (lines.empty() || lines[0].rfind(file + ": ", 0) != 0) {
      ADD_FAILURE() << verified.Out;
      return "";
    }
    return lines[0].substr(file.size() + 2);
  }
};

TEST_F(TablesTest, EveryCommandRefusesADataBaseCutShortInOneWording) {
  // The example cut to 49 bytes: the library opens it, but its name area
  // holds 1 byte of the 4 the format needs, so the last package's name
  // cannot be read. No command uses it, each in the same words.
  const Bytes example = ExampleDataBase();
  const std::string cut = Path("cut.kfix"), good = Path("good.kfix"), tree = Path("tree");
  WriteBytes(cut, Bytes(example.begin(), example.begin() + 49));
  const std::string reason = VerifyReason(cut);
  ASSERT_TRUE(Contains(reason, "offset 48 (0x30): truncated: the name area holds 1 bytes")) << reason;
  const std::string refusal = "cannot use database " + cut + ": " + reason;
  const std::vector<std::vector<std::string>> cases = {
      {"find", cut, Path("tree/file")},
      {"exists", cut, Path("tree/file")},
      {"packages", cut},
      {"scan", cut, tree},
      {"scan", "-d", good, "-d", cut, tree},
      {"inventory", cut, tree},
      {"merge", "-o", Path("out.kfix"), good, cut},
      {"diff", good, cut},
      {"diff", cut, good},
  };
  for (const auto& arguments : cases) {
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 2) << arguments[0] << "\n" << result.Out << result.Err;
    EXPECT_EQ(result.Err, "quillon: " + arguments[0] + ": " + refusal + "\n") << arguments[0];
    EXPECT_EQ(result.Out, "") << arguments[0];
  }
  EXPECT_FALSE(fs::exists(Path("out.kfix")));
  const ToolResult info = Run({"info", cut});
  EXPECT_EQ(info.ExitCode, 1);
  EXPECT_TRUE(Contains(info.Out, "opens         no: " + reason + "\n")) << info.Out;
}

TEST_F(TablesTest, MergeDiffAndInventoryRefuseThePackageNamesVerifyRefuses) {
  // Names the library reads without complaint, but altered: a lone
  // surrogate, 261 bytes of which 256 are read, and a name that starts in
  // the name key table. Each is refused with verify's words.
  const auto withPackage = [](Bytes stored, std::vector<std::uint32_t> offsets = {}) {
    RawDataBase raw;
    raw.Keys = {RawDataBase::Key(1, 5)};
    raw.Records = {RawDataBase::Record(0x77, 1, 3)};
    raw.Names = {StoredName(u"alpha"), std::move(stored)};
    raw.NameOffsets = std::move(offsets);
    return raw.Serialize();
  };
  const struct {
    const char* What;
    Bytes File;
    const char* MessagePart;
  } cases[] = {
      {"a lone surrogate", withPackage(StoredName(u"\xDC00x")), "lone UTF-16 surrogate"},
      {"a name of 261 bytes", withPackage(Bytes(261, 'n')), "stored in 261 bytes"},
      {"a name outside the name area", withPackage(StoredName(u"beta"), {20, 48}), "not where the name area begins"},
  };
  const std::string good = Path("good.kfix");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string bad = Path("bad.kfix");
    WriteBytes(bad, c.File);
    const std::string reason = VerifyReason(bad);
    EXPECT_TRUE(Contains(reason, c.MessagePart)) << reason;
    const std::vector<std::vector<std::string>> commands = {
        {"merge", "-o", Path("out.kfix"), good, bad}, {"diff", good, bad}, {"inventory", bad, Path("tree")}};
    for (const auto& arguments : commands) {
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.ExitCode, 2) << arguments[0];
      EXPECT_EQ(result.Err, "quillon: " + arguments[0] + ": cannot use database " + bad + ": " + reason + "\n");
    }
    EXPECT_FALSE(fs::exists(Path("out.kfix")));
  }
}

// A database of one package, "pkgs", one name key and the records given
// as they are to be stored.
Bytes RecordsAsStored(const std::vector<std::array<std::uint8_t, FileRecordSize>>& records,
                      const std::vector<std::u16string>& packages = {u"pkgs"}) {
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(1, 5)};
  raw.Records = records;
  for (const auto& package : packages) raw.Names.push_back(StoredName(package));
  return raw.Serialize();
}

TEST_F(TablesTest, DiffTakesARecordStoredTwiceAsOne) {
  const auto record = [](std::uint8_t tag) { return RawDataBase::Record(0x99, 0, tag); };
  const struct {
    const char* What;
    std::vector<std::array<std::uint8_t, FileRecordSize>> Old, New;
    int Code;
    std::string Rows;  // the CSV rows after the heading
  } cases[] = {
      {"stored twice on the new side", {record(1)}, {record(1), record(1)}, 0, ""},
      {"stored twice on the old side", {record(1), record(1)}, {record(1)}, 0, ""},
      {"a new tag stored twice",
       {record(1)},
       {record(2), record(2)},
       1,
       "tag-changed,0000000000000099,pkgs,2,pkgs,1,\r\n"},
      {"a new tag beside the old, twice",
       {record(1)},
       {record(2), record(1), record(2)},
       1,
       "added,0000000000000099,pkgs,2,,,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteBytes(Path("old.kfix"), RecordsAsStored(c.Old));
    WriteBytes(Path("new.kfix"), RecordsAsStored(c.New));
    const ToolResult result = Run({"diff", Path("old.kfix"), Path("new.kfix"), "--csv"});
    EXPECT_EQ(result.ExitCode, c.Code) << result.Err;
    EXPECT_EQ(result.Out, "change,hash,package,tag,old_package,old_tag,count\r\n" + c.Rows);
  }
}

TEST_F(TablesTest, DiffPairsTheRecordsOfAHashHeldByManyAsItPairsAFew) {
  // One content hash held by 1,000 records before, each in a package of
  // its own with tag 0; after, every record is stored twice: 600 stay as
  // they were, 200 keep their package under tag 5, 200 leave for 240 new
  // packages. That is 200 tag changes, 200 moves (in stored order) and 40
  // additions.
  constexpr std::uint64_t Hash = 0x5151;
  std::vector<std::u16string> oldPackages, newPackages;
  std::vector<std::array<std::uint8_t, FileRecordSize>> before, after;
  for (std::uint16_t i = 0; i < 1000; ++i) {
    const std::string name = "p" + Digits4(i);
    oldPackages.emplace_back(name.begin(), name.end());
    before.push_back(RawDataBase::Record(Hash, i, 0));
  }
  newPackages = oldPackages;
  for (std::uint16_t j = 0; j < 240; ++j) {
    const std::string name = "q" + Digits4(j);
    newPackages.emplace_back(name.begin(), name.end());
  }
  for (std::uint16_t i = 0; i < 800; ++i) {
    const auto record = RawDataBase::Record(Hash, i, static_cast<std::uint8_t>(i < 600 ? 0 : 5));
    after.insert(after.end(), {record, record});
  }
  for (std::uint16_t j = 0; j < 240; ++j) {
    const auto record = RawDataBase::Record(Hash, static_cast<std::uint16_t>(1000 + j), 0);
    after.insert(after.end(), {record, record});
  }
  WriteBytes(Path("old.kfix"), RecordsAsStored(before, oldPackages));
  WriteBytes(Path("new.kfix"), RecordsAsStored(after, newPackages));

  std::string expected = "change,hash,package,tag,old_package,old_tag,count\r\n";
  for (std::uint32_t j = 0; j < 240; ++j) expected += "package-added,,q" + Digits4(j) + ",,,,\r\n";
  const std::string hash = "0000000000005151";
  for (std::uint32_t i = 600; i < 800; ++i) {
    expected += "tag-changed," + hash + ",p" + Digits4(i) + ",5,p" + Digits4(i) + ",0,\r\n";
  }
  for (std::uint32_t k = 0; k < 200; ++k) {
    expected += "moved," + hash + ",q" + Digits4(k) + ",0,p" + Digits4(800 + k) + ",0,\r\n";
  }
  for (std::uint32_t j = 200; j < 240; ++j) expected += "added," + hash + ",q" + Digits4(j) + ",0,,,\r\n";
  const ToolResult csv = Run({"diff", Path("old.kfix"), Path("new.kfix"), "--csv"});
  EXPECT_EQ(csv.ExitCode, 1) << csv.Err;
  EXPECT_EQ(csv.Out, expected);

  const ToolResult json = Run({"diff", Path("old.kfix"), Path("new.kfix"), "--json"});
  const std::vector<std::string> lines = Lines(json.Out);
  ASSERT_FALSE(lines.empty());
  const nlohmann::json summary = nlohmann::json::parse(lines.back());
  EXPECT_EQ(summary["records_added"], 40);
  EXPECT_EQ(summary["records_removed"], 0);
  EXPECT_EQ(summary["records_moved"], 200);
  EXPECT_EQ(summary["tags_changed"], 200);
}

TEST_F(TablesTest, MergeAndDiffHoldNoKeyTable) {
  // 4 million name keys, 20 MB of them: merge and diff stream the tables a
  // piece at a time, and stay within 12 MiB of what the tool takes to
  // start, where holding the keys of one input would not.
  if (UnderSanitizers) GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
  constexpr std::uint32_t Keys = 4'000'000;
  Bytes file(HeaderSize);
  EncodeHeader(file.data(), {DataBaseMagic, Keys, 1, 1});
  file.reserve(HeaderSize + std::size_t{NameKeySize} * Keys + 64);
  for (std::uint32_t i = 0; i < Keys; ++i) {
    // Stored bytes that ascend: the counter's bytes, most significant first.
    file.insert(file.end(), {static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                             static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 5});
  }
  const auto record = RawDataBase::Record(0x1234, 0, 1);
  file.insert(file.end(), record.begin(), record.end());
  const auto nameOffset = static_cast<std::uint32_t>(file.size() + PackageEntrySize);
  file.insert(file.end(), {static_cast<std::uint8_t>(nameOffset), static_cast<std::uint8_t>(nameOffset >> 8),
                           static_cast<std::uint8_t>(nameOffset >> 16), static_cast<std::uint8_t>(nameOffset >> 24)});
  const Bytes name = StoredName(u"keys");
  file.insert(file.end(), name.begin(), name.end());
  const std::string keys = Path("keys.kfix");
  WriteBytes(keys, file);
  file = Bytes();

  constexpr long MostAboveStartKiB = 12 << 10;
  const std::vector<std::vector<std::string>> cases = {{"diff", keys, keys},
                                                       {"merge", "-q", "-o", Path("out.kfix"), keys, keys}};
  for (const auto& arguments : cases) {
    const ToolResult start = RunLimitedTool({"info", Path("good.kfix")}, Scratch, {0, 60});
    const ToolResult result = RunLimitedTool(arguments, Scratch, {0, 120});
    EXPECT_EQ(result.ExitCode, 0) << arguments[0] << ": " << result.Err;
    EXPECT_LT(result.PeakMemoryKiB, start.PeakMemoryKiB + MostAboveStartKiB) << arguments[0];
  }
  EXPECT_EQ(ReadBytes(Path("out.kfix")), ReadBytes(keys)) << "one input, merged with itself, is itself";
}

}  // namespace
}  // namespace quillon::test
