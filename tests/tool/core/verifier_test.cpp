// The verifier on small files that each break one limit of the format.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/data_base_bytes.h"
#include "tool/core/data_base_contents.h"
#include "tool/core/data_base_verifier.h"

namespace quillon::test {
namespace {

using tool::DataBaseContents;
using tool::Finding;
using tool::VerifyDataBase;

// One line for each finding, in order, with offset and message. Besides explaining failures, it
// lets two lists of findings be compared as text.
std::string Describe(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings)
    text += "  @" + std::to_string(finding.Offset) + ": " + finding.Message + "\n";
  return text;
}

// Two keys and two records in byte-wise order, two packages.
RawDataBase SortedDataBase() {
  // The offsets expected of files built from this follow from its layout: a 16-byte header, two
  // keys of 5 bytes from 16, two records of 11 from 26, two package entries of 4 from 48, then
  // "alpha" at 56 and "beta" at 61. Changing a count or the first name moves them.
  RawDataBase raw;
  raw.Keys = {RawDataBase::Key(0x00000100, 5), RawDataBase::Key(0x00000001, 5)};  // stored 00 01 .. before 01 00 ..
  raw.Records = {RawDataBase::Record(0x0100, 0, 1), RawDataBase::Record(0x0001, 1, 2)};
  raw.Names = {StoredName(u"alpha"), StoredName(u"beta")};
  return raw;
}

// The bytes are taken by value, so each case changes its own copy and the example stays intact for
// the next.
Bytes Modified(Bytes bytes, const std::function<void(Bytes&)>& change) {
  change(bytes);
  return bytes;
}

// One damaged file and one finding that it must cause. The verifier may report others besides.
struct BrokenFile {
  const char* Name;
  Bytes File;
  std::uint64_t Offset;     // where the finding must point
  const char* MessagePart;  // a part of its message
};

std::vector<BrokenFile> BrokenFiles() {
  // The example has one key at 16, one record at 21, four package entries from 32 and four
  // one-byte names from 48, 52 bytes in all. The indexes patched below rely on this: b[4], b[8]
  // and b[12] are the low bytes of the three counts, b[20] is the key's length and b[29] the
  // record's package index.
  const Bytes example = ExampleDataBase();
  std::vector<BrokenFile> cases;
  cases.push_back(
      {"bad magic", Modified(example, [](Bytes& b) { b[3] = 'Y'; }), 0, "not a quillon database: bad magic"});
  cases.push_back({"short header", Bytes(example.begin(), example.begin() + 10), 0, "truncated: the header"});
  cases.push_back({"no name keys", Modified(example, [](Bytes& b) { b[4] = 0; }), 4, "NameKeysCount is 0"});
  cases.push_back({"no records", Modified(example, [](Bytes& b) { b[8] = 0; }), 8, "FilesCount is 0"});
  cases.push_back({"no packages", Modified(example, [](Bytes& b) { b[12] = 0; }), 12, "PackagesCount is 0"});
  // b[7] is the top byte of the key count, which becomes 0xFF000001. Times 5 bytes a key, that no
  // longer fits in 32 bits.
  cases.push_back({"offsets wrap", Modified(example, [](Bytes& b) { b[7] = 0xFF; }), 4, "beyond what a 32-bit"});
  // 20 keys of 5 bytes would end at 16 + 100 = 116, past the 52 bytes there are.
  cases.push_back({"key table truncated", Modified(example, [](Bytes& b) { b[4] = 20; }), 16,
                   "truncated: name key table ends past the end of the file"});
  // Three records would end at 21 + 33 = 54, only 2 bytes past the end of the file.
  cases.push_back({"record table truncated", Modified(example, [](Bytes& b) { b[8] = 3; }), 21,
                   "truncated: file record table ends past the end of the file"});
  cases.push_back({"package table truncated", Modified(example, [](Bytes& b) { b[12] = 9; }), 32,
                   "truncated: package table ends past the end of the file"});
  cases.push_back({"name area of 3 bytes", Bytes(example.begin(), example.end() - 1), 48, "the name area holds 3"});
  cases.push_back({"file under 32 bytes",
                   Modified(example,
                            [](Bytes& b) {
                              b[12] = 1;  // one package: its entry at 21 + 0 ... laid out below
                              b.resize(16 + 5);
                              b[4] = 1;
                              b[8] = 0;
                            }),
                   21, "the open reads the first 32"});
  cases.push_back({"package index out of range", Modified(example, [](Bytes& b) { b[29] = 4; }), 29,
                   "names package 4, but there are only 4"});
  // 0x30 is 48, the offset that package 0 already has. Equal offsets are refused as well as
  // falling ones, since they would leave a name without bytes.
  cases.push_back({"name offsets not ascending", Modified(example, [](Bytes& b) { b[36] = 0x30; }), 32,
                   "is not below the next one"});
  cases.push_back({"first name not at the name area", Modified(example, [](Bytes& b) { b[32] = 0x2F; }), 32,
                   "not where the name area begins"});
  // 0x40 is 64, beyond the file's 52 bytes.
  cases.push_back({"last name past the end", Modified(example, [](Bytes& b) { b[44] = 0x40; }), 44,
                   "is not below the end of the file"});
  cases.push_back({"key of length 0", Modified(example, [](Bytes& b) { b[20] = 0; }), 20, "NameLength 0"});

  RawDataBase numericKeys = SortedDataBase();
  // The swap puts 1 before 0x100, which is right by value but wrong by stored bytes: 01 00 comes
  // after 00 01.
  std::swap(numericKeys.Keys[0], numericKeys.Keys[1]);
  cases.push_back({"keys in numeric order", numericKeys.Serialize(), 16,
                   "name key table is sorted by numeric value instead of byte-wise order"});
  // The same bytes as the case before, now for the finding on the entry itself: key 1 lies at 16 +
  // 5 = 21.
  cases.push_back({"keys out of order", numericKeys.Serialize(), 21, "name key 1 is out of order"});
  RawDataBase numericRecords = SortedDataBase();
  std::swap(numericRecords.Records[0], numericRecords.Records[1]);
  cases.push_back({"records in numeric order", numericRecords.Serialize(), 26,
                   "file record table is sorted by numeric value instead of byte-wise order"});

  RawDataBase evenWide = SortedDataBase();
  // A wide name is the byte FF followed by two-byte units, so its length is always odd. Two or
  // four bytes leave half a unit over.
  evenWide.Names[1] = {0xFF, 'b'};  // wide form, even length
  cases.push_back({"wide name of even length", evenWide.Serialize(), 61, "in the wide form but 2 bytes"});
  evenWide.Names[1] = {0xFF, 'b', 0, 'c'};
  cases.push_back({"wide name of even length", evenWide.Serialize(), 61, "in the wide form but 4 bytes"});
  RawDataBase longName = SortedDataBase();
  // One byte more than the longest name allowed.
  longName.Names[1] = Bytes(256, 'x');
  cases.push_back({"name of 256 bytes", longName.Serialize(), 61, "stored in 256 bytes; at most 255"});
  RawDataBase loneSurrogate = SortedDataBase();
  loneSurrogate.Names[1] = StoredName(std::u16string(1, char16_t{0xD800}));
  cases.push_back({"lone surrogate", loneSurrogate.Serialize(), 61, "lone UTF-16 surrogate"});
  RawDataBase nulName = SortedDataBase();
  // The length is given so that the literal is not cut at its NUL. Positions count from 0, so the
  // NUL is at 1.
  nulName.Names[1] = StoredName(std::u16string(u"a\0b", 3));
  cases.push_back({"NUL in a name", nulName.Serialize(), 61, "NUL character at position 1"});
  return cases;
}

TEST(Verifier, AcceptsValidFiles) {
  EXPECT_TRUE(VerifyDataBase(ExampleDataBase()).empty()) << Describe(VerifyDataBase(ExampleDataBase()));
  const Bytes sorted = SortedDataBase().Serialize();
  EXPECT_TRUE(VerifyDataBase(sorted).empty()) << Describe(VerifyDataBase(sorted));

  DataBaseWriter writer;
  std::string error;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // The letters repeat after 26 names, but i * 7 differs for each key.
    ASSERT_TRUE(writer.AddNameKey(u"file" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), i * 7, error));
    // Multiplying by an odd constant modulo 2^64 gives 300 different hashes in no sorted order, so
    // a clean result also shows that the written table is in byte-wise order. The last value wraps
    // to 0 at i = 256.
    writer.AddFileRecord(0x9E3779B97F4A7C15ull * (i + 1), i % 3, static_cast<std::uint8_t>(i));
  }
  writer.AddPackage(u"eins");
  // The Chinese characters do not fit in one byte each, so this name covers the wide form beside
  // two plain ones.
  writer.AddPackage(u"\u00FFwide \u4E2D\u6587");
  writer.AddPackage(u"x");
  const Bytes written = Written(writer);
  EXPECT_TRUE(VerifyDataBase(written).empty()) << Describe(VerifyDataBase(written));
}

// Offset and message part must match in the same finding; a right message at a wrong place does
// not count.
TEST(Verifier, ExplainsEachViolation) {
  for (const BrokenFile& broken : BrokenFiles()) {
    const std::vector<Finding> findings = VerifyDataBase(broken.File);
    bool found = false;
    for (const Finding& finding : findings) {
      found =
          found || (finding.Offset == broken.Offset && finding.Message.find(broken.MessagePart) != std::string::npos);
    }
    EXPECT_TRUE(found) << broken.Name << ": expected \"" << broken.MessagePart << "\" at " << broken.Offset << ", got\n"
                       << Describe(findings);
  }
}

// A file of 4 GiB or more, which the library takes by the low 32 bits of its
// size: refused where they end before the name area, and said why.
TEST(Verifier, ExplainsASizeThatWrapsBeforeTheNames) {
  const Bytes example = ExampleDataBase();
  // The low 32 bits of this size are 40, which is before the name area at 48. Only the claimed
  // size is large; the bytes held are still the example's 52.
  const std::uint64_t wrapped = (std::uint64_t{1} << 32) + 40;
  const std::vector<Finding> findings = tool::VerifyLayout(DataBaseContents(example, wrapped));
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_NE(findings[0].Message.find("4 GiB or more; the library sees 40 of them"), std::string::npos)
      << Describe(findings);
  // 12 more makes the low 32 bits 52, the example's true size, and the layout is then accepted
  // although the claimed size is above 4 GiB.
  EXPECT_TRUE(tool::VerifyLayout(DataBaseContents(example, wrapped + 12)).empty());
}

TEST(Verifier, ListsRepeatedFaultsBriefly) {
  RawDataBase raw;
  // The values fall from 1000 to 901. All share the high byte 03 while the low byte falls from E8
  // to 85, so each key after the first is out of order, byte-wise as well as by value.
  for (std::uint32_t i = 0; i < 100; ++i) raw.Keys.push_back(RawDataBase::Key(1000 - i, 4));
  raw.Records = {RawDataBase::Record(1, 0, 0)};
  raw.Names = {StoredName(u"pkg")};
  const std::vector<Finding> findings = VerifyDataBase(raw.Serialize());
  ASSERT_FALSE(findings.empty());
  // The limit applies to each kind of finding. The 2 leaves room for lines beyond it, such as the
  // summary checked below.
  EXPECT_LE(findings.size(), tool::MaxFindingsPerKind + 2) << Describe(findings);
  bool summed = false;
  for (const Finding& finding : findings)
    summed = summed || finding.Message.find("more name keys out of order") != std::string::npos;
  EXPECT_TRUE(summed) << Describe(findings);
}

TEST(Verifier, WarnsOfContentHashesHeldSeveralTimes) {
  EXPECT_TRUE(tool::DuplicateHashWarnings(DataBaseContents(SortedDataBase().Serialize())).empty());

  RawDataBase raw = SortedDataBase();
  // Records 1 to 3 share a hash; the file stays valid.
  raw.Records = {RawDataBase::Record(0x0100, 0, 1), RawDataBase::Record(0x0001, 1, 2),
                 RawDataBase::Record(0x0001, 0, 3), RawDataBase::Record(0x0001, 1, 4)};
  const Bytes file = raw.Serialize();
  EXPECT_TRUE(VerifyDataBase(file).empty()) << Describe(VerifyDataBase(file));
  const std::vector<Finding> warnings = tool::DuplicateHashWarnings(DataBaseContents(file));
  ASSERT_EQ(warnings.size(), 1u) << Describe(warnings);
  // The warning points at the first record of the group: 16 for the header, two keys of 5, then
  // record 0 with its 11 bytes, which gives 37.
  EXPECT_EQ(warnings[0].Offset, 16u + 2 * 5 + 11);
  EXPECT_NE(warnings[0].Message.find("file records 1 to 3 have the same content hash 0000000000000001"),
            std::string::npos)
      << warnings[0].Message;

  // Many are listed briefly.
  RawDataBase many = SortedDataBase();
  many.Records.clear();
  for (std::uint64_t i = 0; i < 30; ++i) {
    // The shift puts i in the highest byte, which is stored last. With the other bytes 0, the
    // records rise byte-wise as i rises, and both records of a pair stay neighbours.
    many.Records.push_back(RawDataBase::Record(i << 56, 0, 0));
    many.Records.push_back(RawDataBase::Record(i << 56, 1, 0));
  }
  const std::vector<Finding> brief = tool::DuplicateHashWarnings(DataBaseContents(many.Serialize()));
  ASSERT_EQ(brief.size(), tool::MaxFindingsPerKind + 1) << Describe(brief);
  // Of 30 pairs, MaxFindingsPerKind are listed and the rest are summed up in one last line. The
  // number 20 is tied to a limit of 10 and must change with it.
  EXPECT_NE(brief.back().Message.find("20 more"), std::string::npos) << brief.back().Message;
}

TEST(Verifier, NeverReadsOutsideTheBytes) {
  // Every prefix of a valid file is checked without a crash; each that ends
  // before the last name's first byte is at fault. (A shorter last name is
  // still a name.)
  const Bytes file = SortedDataBase().Serialize();
  // The last name begins at 65 - 4 = 61. A prefix of 61 bytes holds none of it and must be at
  // fault, while one of 62 has its "b"; from there on the loop checks only that the call returns.
  const std::size_t lastName = file.size() - 4;  // "beta"
  for (std::size_t size = 0; size < file.size(); ++size) {
    // The prefix is a copy, so the bytes after the cut are not part of the buffer handed over.
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    const std::vector<Finding> findings = VerifyDataBase(prefix);
    if (size <= lastName) {
      EXPECT_FALSE(findings.empty()) << size;
    }
  }
}

TEST(Verifier, ChecksOnlyTheOwnEntriesOfACutTable) {
  // Each header promises more entries than the file holds; only those that
  // leave room for the areas after them are taken as entries, so the other
  // tables' bytes raise no faults of their own.
  const Bytes example = ExampleDataBase();
  // With 20 keys promised, the 52 bytes less 16 of header, 11 of record and 16 of package entries
  // leave 9, room for one key of 5 bytes. So key 0 is still checked, and its length of 0 reported,
  // but no record bytes are read as key 1.
  const struct {
    const char* Name;
    Bytes File;
    std::vector<std::pair<std::uint64_t, const char*>> Expected;  // every finding: offset, a part of its message
  } cases[] = {
      {"keys", Modified(example, [](Bytes& b) { b[4] = 20; }), {{16, "truncated: name key table"}}},
      {"keys, the first of length 0",
       Modified(example, [](Bytes& b) { b[4] = 20, b[20] = 0; }),
       {{16, "truncated: name key table"}, {20, "name key 0 has NameLength 0"}}},
      {"records", Modified(example, [](Bytes& b) { b[8] = 3; }), {{21, "truncated: file record table"}}},
      {"packages", Modified(example, [](Bytes& b) { b[12] = 9; }), {{32, "truncated: package table"}}},
      {"packages, two at one offset",
       Modified(example, [](Bytes& b) { b[12] = 9, b[36] = 0x30; }),
       {{32, "truncated: package table"}, {32, "package 0's name offset 48 is not below the next one, 48"}}},
  };
  for (const auto& test : cases) {
    const std::vector<Finding> findings = VerifyDataBase(test.File);
    // Here the list must match exactly, in number and order, because one finding too many is the
    // very fault looked for.
    ASSERT_EQ(findings.size(), test.Expected.size()) << test.Name << "\n" << Describe(findings);
    for (std::size_t i = 0; i < findings.size(); ++i) {
      EXPECT_EQ(findings[i].Offset, test.Expected[i].first) << test.Name << "\n" << Describe(findings);
      EXPECT_NE(findings[i].Message.find(test.Expected[i].second), std::string::npos) << test.Name << "\n"
                                                                                      << Describe(findings);
    }
  }
}

// The start of `file` that an image of it asks for, asked again until it
// holds that much.
std::span<const std::uint8_t> CheckedStart(const Bytes& file) {
  std::size_t held = 0;
  for (;;) {
    // How much is needed depends on what has been read so far, so the question is put again with
    // each longer start. The full size is passed from the beginning, since the layout is judged
    // against it.
    const std::uint64_t asked = DataBaseContents(std::span(file).first(held), file.size()).CheckedSize();
    // The loop ends because held grows on every other turn. The span returned points into `file`,
    // which must outlive it.
    if (asked <= held) return std::span(file).first(held);
    held = static_cast<std::size_t>(asked);
  }
}

TEST(Verifier, NeedsOnlyTheStartItAsksFor) {
  // Past the header of a file that is no database, and past the first 256
  // bytes of each name, nothing is asked for.
  RawDataBase longName = SortedDataBase();
  longName.Names[1] = Bytes(100000, 'x');
  const Bytes longLastName = longName.Serialize();
  const Bytes zeros(100000, 0);
  // The last name starts at 61, and only MaxPackageNameBytes of its 100000 are asked for, enough
  // to tell that it is too long.
  EXPECT_EQ(CheckedStart(longLastName).size(), 61 + MaxPackageNameBytes);
  // The zeros fail at the magic, so no table is ever asked for.
  EXPECT_EQ(CheckedStart(zeros).size(), HeaderSize);

  // The start alone gives the findings of the whole file.
  std::vector<BrokenFile> files = BrokenFiles();
  // Offset and message part are not used in this test, so these added rows leave them empty.
  files.push_back({"long last name", longLastName, 0, ""});
  files.push_back({"zeros", zeros, 0, ""});
  files.push_back({"valid", SortedDataBase().Serialize(), 0, ""});
  for (const BrokenFile& file : files) {
    // Comparing the descriptions covers offsets, messages and order together. The true size goes
    // along with the shortened bytes, so that the cut is not itself taken for truncation.
    EXPECT_EQ(Describe(VerifyDataBase(DataBaseContents(CheckedStart(file.File), file.File.size()))),
              Describe(VerifyDataBase(file.File)))
        << file.Name;
  }
}

}  // namespace
}  // namespace quillon::test
