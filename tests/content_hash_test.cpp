/*
 * Checks which bytes of a file reach its content hash and which files get no hash at all. The
 * fixture writes test bytes to a real file, hashes it through a FileReader and compares the result
 * with a known value or with the reference CRC over regions worked out by hand. Files of up to
 * 16,384 bytes are hashed whole; a larger one must be an executable image and is sampled in a
 * fixed order: first block, entry block, last block, then at most 4,096 bytes from its data
 * directories. The header and directory tests change a valid image and see whether the hash fails
 * or takes in other regions.
 */
#include "fingerprint/content_hash.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "fingerprint/crc64.h"
#include "quillon/quillon.h"
#include "tests/support/pe_image.h"
#include "tests/test_support.h"

namespace quillon {
namespace {

using test::Bytes;
using test::PeImage;

class ContentHashTest : public ::testing::Test {
 protected:
  // The hash of a file holding `bytes`, or nothing when it has none.
  std::optional<ContentHash> HashOf(const Bytes& bytes) {
    const auto path = Dir / ("file" + std::to_string(FilesMade++));
    test::WriteBytes(path, bytes);
    return HashOfFile(path);
  }

  // A failed open and a failed hash both give nullopt, so a test that expects nullopt cannot tell
  // the two apart.
  static std::optional<ContentHash> HashOfFile(const std::filesystem::path& path) {
    FileReader reader;
    if (!reader.Open(test::Wide(path).c_str())) return std::nullopt;
    // An arbitrary non-zero start value, since 0 is a real hash (that of an empty file) and would
    // hide a write made on failure.
    ContentHash hash = 0x5A5A5A5A5A5A5A5Aull;
    if (!HashFileContent(reader, hash)) {
      EXPECT_EQ(hash, 0x5A5A5A5A5A5A5A5Aull) << "a failed hash wrote its result";
      return std::nullopt;
    }
    return hash;
  }

  // The CRC of the given (offset, length) regions of `bytes`, back to back:
  // what the sampled hash must come to.
  static ContentHash SampleHash(const Bytes& bytes, const std::vector<std::pair<std::size_t, std::size_t>>& regions) {
    // Order counts, because a CRC depends on the sequence of its bytes. Regions may overlap, and
    // shared bytes then go in twice: an entry block at 100 repeats most of the first block.
    Bytes sample;
    for (const auto& [offset, length] : regions) {
      sample.insert(sample.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    return Crc64Reference(0, sample.data(), sample.size());
  }

  // The first, entry and last blocks of an image whose entry block starts at `entryStart`.
  static std::vector<std::pair<std::size_t, std::size_t>> Blocks(const Bytes& bytes, std::size_t entryStart) {
    // Needs at least 4,096 bytes, or the unsigned subtraction for the last block wraps.
    return {{0, 4096}, {entryStart, 4096}, {bytes.size() - 4096, 4096}};
  }

  test::TempDir Dir;
  int FilesMade = 0;
};

TEST_F(ContentHashTest, WorkedExamples) {
  // 16,384 is the largest size hashed whole; one byte more and the file needs valid headers.
  EXPECT_EQ(HashOf(test::PatternBytes(16384)), 0x034F7DCFF82F0A39ull);
  EXPECT_EQ(HashOf(test::PatternBytes(16385)), std::nullopt);  // sampled, and no "MZ"
  EXPECT_EQ(HashOf(test::ExampleA().Data), 0x5747A923D191ABA9ull);
  EXPECT_EQ(HashOf(test::ExampleB().Data), 0xD221E5B67ED213BDull);
}

TEST_F(ContentHashTest, ExamplesMatchTheirRegions) {
  const Bytes a = test::ExampleA().Data;
  EXPECT_EQ(HashOf(a), SampleHash(a, Blocks(a, 1024)));
  const Bytes b = test::ExampleB().Data;
  auto regions = Blocks(b, 2560);
  // The directory regions of example B add up to the full 4,096 bytes: 768 + 2,048 leaves 1,280
  // for the third.
  regions.insert(regions.end(), {{768, 768}, {4096, 2048}, {6144, 1280}});
  EXPECT_EQ(HashOf(b), SampleHash(b, regions));
}

TEST_F(ContentHashTest, SmallFilesAreHashedWhole) {
  // The CRC starts from 0 and zero bytes keep it there, so files of zeros hash to 0 whatever their
  // length.
  EXPECT_EQ(HashOf({}), 0u);
  EXPECT_EQ(HashOf(Bytes(5, 0)), 0u);
  EXPECT_EQ(HashOf(Bytes(16384, 0)), 0u);
  EXPECT_EQ(HashOf({'a', 'b', 'c'}), 0x6C065769A1B6A38Full);
  Bytes high(300);
  // Bytes 0x80 to 0xFF only, which would show a table index taken from a signed char.
  for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<std::uint8_t>(0x80 + i % 128);
  EXPECT_EQ(HashOf(high), Crc64Reference(0, high.data(), high.size()));
}

TEST_F(ContentHashTest, LargeFileWithoutExecutableHeadersHasNoHash) {
  EXPECT_EQ(HashOf(test::PatternBytes(1 << 20)), std::nullopt);
}

// Header tests, each a change to example A that must fail it (or not).
TEST_F(ContentHashTest, HeaderLimits) {
  struct Case {
    const char* What;
    void (*Change)(PeImage&);
    bool Hashes;
  };
  // With the PE header at 128, the machine is at 132, the section count at 134,
  // SizeOfOptionalHeader at 148 and the entry point's RVA at 168. A table of 32 sections would end
  // at 128 + 248 + 32 * 40 = 1,656, well inside the first block, so that case tests the limit on
  // the count itself.
  const Case cases[] = {
      {"no MZ", [](PeImage& p) { p.Set16(0, 0x4D5A); }, false},
      {"negative e_lfanew", [](PeImage& p) { p.Set32(60, 0xFFFFFFF0u); }, false},
      {"e_lfanew 3848", [](PeImage& p) { p.Set32(60, 3848); }, false},
      {"no PE signature", [](PeImage& p) { p.Set32(128, 0x00004551); }, false},
      {"no sections", [](PeImage& p) { p.Set16(134, 0); }, false},
      {"32 sections", [](PeImage& p) { p.Set16(134, 32); }, false},
      {"31 sections", [](PeImage& p) { p.Set16(134, 31); }, true},
      {"entry at the end of its section", [](PeImage& p) { p.Set32(168, 0x4000); }, false},
      {"entry in no section", [](PeImage& p) { p.Set32(168, 0x100); }, false},
      {"64-bit machine reads the 64-bit layout", [](PeImage& p) { p.Set16(132, 0x8664); }, false},
      {"Itanium reads the 64-bit layout", [](PeImage& p) { p.Set16(132, 0x0200); }, false},
      {"ARM reads the 32-bit layout", [](PeImage& p) { p.Set16(132, 0x01C4); }, true},
      {"SizeOfOptionalHeader is not read", [](PeImage& p) { p.Set16(148, 0xF0); }, true},
  };
  for (const Case& c : cases) {
    PeImage image = test::ExampleA();
    c.Change(image);
    EXPECT_EQ(HashOf(image.Data).has_value(), c.Hashes) << c.What;
  }
}

// The section table must end before byte 4,096 of the file.
TEST_F(ContentHashTest, SectionTableMustEndInsideFirstBlock) {
  for (const auto& [e, hashes] : {std::pair{3807u, true}, std::pair{3808u, false}}) {
    PeImage image(20000, 4096);
    // In the 32-bit layout the section table follows 4 bytes of signature, 20 of file header and
    // 224 of optional header.
    const std::uint32_t section = e + 248;  // start + 40 = 4095, then 4096
    image.Headers(e, 0x014C, 1).Set32(e + 40, 0x1000);
    image.Set32(section + 8, 0x3000).Set32(section + 12, 0x1000).Set32(section + 20, 0x400);
    EXPECT_EQ(HashOf(image.Data).has_value(), hashes) << "e_lfanew " << e;
  }
}

// An entry point past offset 2,048 has its block start 2,048 bytes before it, so 2,049 gives 1 and
// 10,000 gives 7,952. At 2,048 or below the block starts at the entry point itself.
TEST_F(ContentHashTest, EntryBlockStart) {
  // The single section maps RVA r to file offset r, so the entry point's
  // RVA is its file offset.
  for (const auto& [entry, start] : {std::pair{2048u, 2048u}, {2049u, 1u}, {100u, 100u}, {10000u, 7952u}}) {
    PeImage image(20000, 1024);
    image.Headers(128, 0x014C, 1).Set32(168, entry).Set32(384, 0x8000).Set32(388, 0x10).Set32(396, 0x10);
    EXPECT_EQ(HashOf(image.Data), SampleHash(image.Data, Blocks(image.Data, start))) << "entry " << entry;
  }
}

// Table order decides, not address order: the second section starts lower, at 0x0800, and also
// holds 0x1000.
TEST_F(ContentHashTest, FirstOfOverlappingSectionsWins) {
  PeImage image(20000, 1024);
  image.Headers(128, 0x014C, 2).Set32(168, 0x1000);
  image.Set32(384, 0x2000).Set32(388, 0x1000).Set32(396, 0x3000);  // maps 0x1000 to 12,288
  image.Set32(424, 0x2000).Set32(428, 0x0800).Set32(436, 0x0400);  // would map it to 3,072
  EXPECT_EQ(HashOf(image.Data), SampleHash(image.Data, Blocks(image.Data, 12288 - 2048)));
}

// The import table's block is as long as its file offset, up to 2,048 bytes: 256 at 0x100, but
// 2,048 at 0x5000. A directory's Size matters only as zero or not, so a Size of 1 still gives
// 2,048 bytes. Import table, TLS and resource table share 4,096 bytes in that order, and the
// resource table gets what is left. When nothing is left it is not even mapped, so an address in
// no section does no harm.
TEST_F(ContentHashTest, DirectoryBlocks) {
  // 64-bit layout; one section maps RVA r to file offset r over [0x10, 0x8010).
  auto image = [] {
    PeImage p(40000, 1024);
    p.Headers(128, 0x8664, 1).Set32(168, 0x1000).Set32(400, 0x8000).Set32(404, 0x10).Set32(412, 0x10);
    return p;
  };
  const auto base = Blocks(image().Data, 4096 - 2048);
  struct Case {
    const char* What;
    std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>> Directories;  // entry, VA, Size
    std::vector<std::pair<std::size_t, std::size_t>> Extra;  // expected regions after the three blocks
  };
  const Case cases[] = {
      {"import table at 0x100 gives 256 bytes", {{12, {0x100, 0x4000}}}, {{0x100, 256}}},
      {"import table at 0x5000 gives 2,048 bytes", {{12, {0x5000, 8}}}, {{0x5000, 2048}}},
      {"size 0 is skipped", {{12, {0x5000, 0}}}, {}},
      {"address 0 is skipped", {{12, {0, 0x100}}}, {}},
      {"TLS after the import table", {{12, {0x3000, 1}}, {9, {0x2000, 1}}}, {{0x3000, 2048}, {0x2000, 2048}}},
      {"full sample leaves the resource table out, even in no section",
       {{12, {0x3000, 1}}, {9, {0x2000, 1}}, {2, {0x90000, 1}}},
       {{0x3000, 2048}, {0x2000, 2048}}},
      {"resource table alone gives 4,096 bytes", {{2, {0x1800, 1}}}, {{0x1800, 4096}}},
      {"resource table fills what is left", {{12, {0x3000, 1}}, {2, {0x1800, 1}}}, {{0x3000, 2048}, {0x1800, 2048}}},
      {"directories in no section need not map when skipped", {{9, {0x90000, 0}}}, {}},
  };
  for (const Case& c : cases) {
    PeImage p = image();
    for (const auto& [entry, field] : c.Directories)
      p.Set32(264 + 8 * entry, field.first).Set32(268 + 8 * entry, field.second);
    auto regions = base;
    regions.insert(regions.end(), c.Extra.begin(), c.Extra.end());
    EXPECT_EQ(HashOf(p.Data), SampleHash(p.Data, regions)) << c.What;
  }
}

// A region that cannot be read in full gives no hash, not a shorter sample. The file has 32,612
// bytes, so an entry point at 0x7F00 puts its block at 30,464 to 34,560, past the end, and an
// import table there finds only 100 of its 2,048 bytes.
TEST_F(ContentHashTest, RegionsThatCannotBeReadFailTheHash) {
  const struct {
    const char* What;
    void (*Change)(PeImage&);
  } cases[] = {
      {"import table in no section", [](PeImage& p) { p.Set32(360, 0x90000).Set32(364, 8); }},
      {"entry block past the end", [](PeImage& p) { p.Set32(168, 0x7F00); }},
      {"directory block past the end", [](PeImage& p) { p.Set32(360, 0x7F00).Set32(364, 8); }},
      {"region at 2^31 or beyond", [](PeImage& p) { p.Set32(412, 0x80000000u); }},
  };
  for (const auto& c : cases) {
    PeImage p(0x7F00 + 100, 1024);
    p.Headers(128, 0x8664, 1).Set32(168, 0x1000).Set32(400, 0x9000).Set32(404, 0x10).Set32(412, 0x10);
    // The unchanged image must hash, or the failures below would prove nothing about the change.
    ASSERT_TRUE(HashOf(p.Data).has_value());
    c.Change(p);
    EXPECT_EQ(HashOf(p.Data), std::nullopt) << c.What;
  }
}

// A section holds the addresses from its start up to, but not including, start plus virtual size.
// The offset is the distance into the section plus the raw offset: 0x10FF gives 0xFF + 0x400 =
// 0x4FF.
TEST(RvaToFileOffset, SectionBounds) {
  std::uint8_t table[2 * 40] = {};
  auto section = [&](int i, std::uint32_t virtualSize, std::uint32_t virtualAddress, std::uint32_t raw) {
    EncodeFixed32(table + 40 * i + 8, virtualSize);
    EncodeFixed32(table + 40 * i + 12, virtualAddress);
    EncodeFixed32(table + 40 * i + 20, raw);
  };
  section(0, 0x100, 0xFFFFFF80u, 0x10);  // its end wraps: holds nothing
  section(1, 0x100, 0x1000, 0x400);
  std::uint32_t offset = 7;
  EXPECT_FALSE(RvaToFileOffset(table, 2, 0xFFFFFF90u, offset));
  EXPECT_TRUE(RvaToFileOffset(table, 2, 0x10FF, offset));
  EXPECT_EQ(offset, 0x4FFu);
  EXPECT_FALSE(RvaToFileOffset(table, 2, 0x1100, offset));
  // Raw offset minus address is negative here, yet 0x50 + 0x10 must still come to 0x60.
  section(1, 0x100, 0x1000, 0x10);  // raw data below the address
  EXPECT_TRUE(RvaToFileOffset(table, 2, 0x1050, offset));
  EXPECT_EQ(offset, 0x60u);
  section(1, 0, 0x1000, 0x400);  // no virtual size: holds nothing
  EXPECT_FALSE(RvaToFileOffset(table, 2, 0x1000, offset));
}

// Sizes as the platform reports their low 32 bits, on sparse files.
TEST_F(ContentHashTest, FilesOfGigabytes) {
  const auto huge = Dir / "huge";
  test::WriteBytes(huge, {'a', 'b', 'c'});
  std::error_code failure;
  // The low 32 bits of 4 GiB + 100 are 100, so the file counts as a small one and only its first
  // 100 bytes are hashed: "abc" and the zeros added by the resize.
  std::filesystem::resize_file(huge, (std::uint64_t{4} << 30) + 100, failure);
  if (failure) GTEST_SKIP() << "no sparse files here: " << failure.message();
  Bytes first(100, 0);
  first[0] = 'a', first[1] = 'b', first[2] = 'c';
  EXPECT_EQ(HashOfFile(huge), Crc64Reference(0, first.data(), first.size()));

  const auto large = Dir / "large";
  test::WriteBytes(large, test::ExampleA().Data);
  // 3 GiB still fits in 32 bits, so this file is sampled by its true size.
  std::filesystem::resize_file(large, std::uint64_t{3} << 30, failure);
  ASSERT_FALSE(failure);
  EXPECT_EQ(HashOfFile(large), std::nullopt);  // its last block starts past 2^31
}

// The export returns 1 or 0 and writes the hash only on success. The value is set back to 1 once
// before the failing calls, so the last check covers them all: null path, missing file, directory
// and a large file without headers.
TEST_F(ContentHashTest, FileToHashExport) {
  const auto path = Dir / "abc";
  test::WriteText(path, "abc");
  std::uint64_t hash = 1;
  EXPECT_EQ(FileToHash(test::Wide(path).c_str(), &hash), 1);
  EXPECT_EQ(hash, 0x6C065769A1B6A38Full);

  hash = 1;
  EXPECT_EQ(FileToHash(nullptr, &hash), 0);
  EXPECT_EQ(FileToHash(test::Wide(path).c_str(), nullptr), 0);
  EXPECT_EQ(FileToHash(test::Wide(Dir / "missing").c_str(), &hash), 0);
  EXPECT_EQ(FileToHash(test::Wide(Dir.Path()).c_str(), &hash), 0);
  test::WriteBytes(Dir / "big", test::PatternBytes(1 << 20));
  EXPECT_EQ(FileToHash(test::Wide(Dir / "big").c_str(), &hash), 0);
  EXPECT_EQ(hash, 1u);
}

}  // namespace
}  // namespace quillon
