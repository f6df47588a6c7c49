#include "fingerprint/crc64.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "tests/support/generated_bytes.h"
#include "tests/test_support.h"

namespace quillon {
namespace {

std::uint64_t CrcOf(std::string_view text) {
  return Crc64Update(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Crc64, TableFollowsItsRule) {
  EXPECT_EQ(Crc64Table[0], 0u);
  EXPECT_EQ(Crc64Table[1], 0x42F0E1EBA9EA3693ull);
  EXPECT_EQ(Crc64Table[2], 0x85E1C3D753D46D26ull);
  EXPECT_EQ(Crc64Table[3], 0xC711223CFA3E5BB5ull);
  EXPECT_EQ(Crc64Table[255], 0x9AFCE626CE85B507ull);
}

TEST(Crc64, CheckValues) {
  EXPECT_EQ(CrcOf(""), 0u);
  EXPECT_EQ(CrcOf("a"), 0x548F120162451C62ull);
  EXPECT_EQ(CrcOf("abc"), 0x6C065769A1B6A38Full);
  EXPECT_EQ(CrcOf("123456789"), 0x733F076B5E63C481ull);
  EXPECT_EQ(CrcOf(std::string(4096, '\0') + "abc"), 0x6C065769A1B6A38Full);
  EXPECT_EQ(CrcOf(std::string(16384, '\0')), 0u);
}

// Every length, alignment and split gives the value of the byte-at-a-time
// definition, over bytes that include 0x80 and above.
TEST(Crc64, FastPathMatchesDefinition) {
  const test::Bytes data = test::ScrambledBytes(70000, 0x9E3779B97F4A7C15ull);
  for (std::size_t offset : {0u, 1u, 3u, 7u, 8u, 13u}) {
    for (std::size_t length = 0; length < 300; ++length) {
      ASSERT_EQ(Crc64Update(0, data.data() + offset, length), Crc64Reference(0, data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
    for (std::size_t length : {1023u, 4096u, 4099u, 16384u, 65535u}) {
      ASSERT_EQ(Crc64Update(0x0123456789ABCDEFull, data.data() + offset, length),
                Crc64Reference(0x0123456789ABCDEFull, data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  const std::uint64_t whole = Crc64Reference(0, data.data(), 20000);
  for (std::size_t split : {1u, 15u, 16u, 4097u, 19999u}) {
    EXPECT_EQ(Crc64Update(Crc64Update(0, data.data(), split), data.data() + split, 20000 - split), whole);
  }
}

// The fast path takes blocks of four 8-byte lanes when there are at least two
// of them, then single words, then bytes: the lengths around each of those
// steps, from incoming values that set every bit of the lanes' start.
TEST(Crc64, LaneAndWordBoundariesMatchDefinition) {
  const test::Bytes data = test::PatternBytes(20000);
  for (std::uint64_t start : {0x0ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull}) {
    for (std::size_t length : {7u,  8u,  9u,   31u,  32u,  33u,    63u,    64u,    65u,    71u,    72u,   95u,
                               96u, 97u, 127u, 128u, 129u, 16383u, 16384u, 16385u, 16415u, 16416u, 16417u}) {
      for (std::size_t offset : {0u, 5u}) {
        EXPECT_EQ(Crc64Update(start, data.data() + offset, length), Crc64Reference(start, data.data() + offset, length))
            << "start " << start << " length " << length << " offset " << offset;
      }
    }
  }
}

// Folding takes 128-byte chunks into eight plane accumulators and hands the
// rest to the tables: each way on its own, on lengths around the chunks and
// the folding threshold, from incoming values that reach every byte of the
// first chunk's first word.
TEST(Crc64, EachWayMatchesDefinition) {
  const test::Bytes data = test::ScrambledBytes(20000, 0x2545F4914F6CDD1Dull);
  struct Way {
    const char* Name;
    std::uint64_t (*Update)(std::uint64_t, const std::uint8_t*, std::size_t);
  };
  std::vector<Way> ways = {{"tables", Crc64UpdateByTables}};
  if (Crc64FoldingSupported()) ways.push_back({"folding", Crc64UpdateByFolding});
  if (Crc64WideFoldingSupported()) ways.push_back({"wide folding", Crc64UpdateByWideFolding});
  for (const Way& way : ways) {
    for (std::uint64_t start : {0x0ull, 0xFFFFFFFFFFFFFFFFull, 0x0123456789ABCDEFull}) {
      for (std::size_t length : {0u, 1u, 127u, 128u, 129u, 255u, 256u, 383u, 1023u, 1024u, 1025u, 1151u, 12288u, 14000u,
                                 16383u, 16384u, 16511u, 19872u}) {
        for (std::size_t offset : {0u, 1u, 31u}) {
          ASSERT_EQ(way.Update(start, data.data() + offset, length),
                    Crc64Reference(start, data.data() + offset, length))
              << way.Name << " start " << start << " length " << length << " offset " << offset;
        }
      }
    }
  }
  // A single bit anywhere in a chunk, so that every plane and every place of each is seen alone.
  for (const Way& way : ways) {
    if (way.Update == Crc64UpdateByTables) continue;
    for (std::size_t bit = 0; bit < 8 * 256; bit += 3) {
      test::Bytes one(256 + 40, 0);
      one[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
      ASSERT_EQ(way.Update(0, one.data(), one.size()), Crc64Reference(0, one.data(), one.size()))
          << way.Name << " bit " << bit;
    }
  }
}

}  // namespace
}  // namespace quillon
