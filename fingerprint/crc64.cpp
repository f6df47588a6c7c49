#include "fingerprint/crc64.h"

#include "io/little_endian.h"

namespace quillon {

namespace {

// The update is linear over GF(2) and its table is too (entry i XOR j is
// entry i XOR entry j), so the effect of one byte followed by k zero bytes is
// again a table of 256 entries. ByteThenZeros[k][b] is that effect for byte
// b: ByteThenZeros[0] is Crc64Table, and each further table steps the one
// before over one more zero byte.
//
// Eight data bytes XORed into the state and stepped together are the XOR of
// the eight tables ByteThenZeros[7 - m] indexed with byte m (slicing-by-8).
// Four lanes of eight bytes each then run side by side over blocks of 32
// bytes: every lane steps its word over the 24 bytes of the other lanes as
// over zeros, with the tables for 24 to 31 zero bytes. The lanes are
// independent, so their lookups overlap instead of waiting on each other.
constexpr std::size_t WordBytes = 8;
constexpr std::size_t LaneCount = 4;
constexpr std::size_t BlockBytes = WordBytes * LaneCount;
constexpr std::size_t TableCount = BlockBytes;
// The tables used: 0 to 7 for one word, 24 to 31 for a lane's word in a block.
constexpr std::size_t LaneTableBase = BlockBytes - WordBytes;

using Crc64Tables = std::array<std::array<std::uint64_t, 256>, TableCount>;

constexpr Crc64Tables MakeByteThenZerosTables() {
  Crc64Tables tables{};
  tables[0] = Crc64Table;
  for (std::size_t k = 1; k < TableCount; ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint64_t before = tables[k - 1][b];
      tables[k][b] = Crc64Table[before & 0xFF] ^ (before >> 8);
    }
  }
  return tables;
}

struct WordTables {
  std::array<std::array<std::uint64_t, 256>, WordBytes> Word;  // Word[m]: byte m of a word stepped alone
  std::array<std::array<std::uint64_t, 256>, WordBytes> Lane;  // Lane[m]: byte m of a lane's word in a block
};

constexpr WordTables MakeWordTables() {
  const Crc64Tables all = MakeByteThenZerosTables();
  WordTables tables{};
  for (std::size_t m = 0; m < WordBytes; ++m) {
    tables.Word[m] = all[WordBytes - 1 - m];
    tables.Lane[m] = all[LaneTableBase + WordBytes - 1 - m];
  }
  return tables;
}

// Below this length folding's fixed cost (turning its accumulators back into
// 128 bytes and taking their CRC by the tables) outweighs what it saves.
constexpr std::size_t FoldingMinSize = 1024;

// Only these 32 KiB are kept in the library; the other tables exist at build time only.
constexpr WordTables Tables = MakeWordTables();

// Two bytes at a time from the bottom of the word, so that each byte is one
// zero-extending move of a low register and the word shifts only thrice.
inline std::uint64_t StepWord(const std::array<std::array<std::uint64_t, 256>, WordBytes>& table, std::uint64_t x) {
  std::uint64_t result = table[0][x & 0xFF] ^ table[1][(x >> 8) & 0xFF];
  x >>= 16;
  result ^= table[2][x & 0xFF] ^ table[3][(x >> 8) & 0xFF];
  x >>= 16;
  result ^= table[4][x & 0xFF] ^ table[5][(x >> 8) & 0xFF];
  x >>= 16;
  return result ^ table[6][x & 0xFF] ^ table[7][x >> 8];
}

}  // namespace

std::uint64_t Crc64Reference(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) crc = Crc64Step(crc, data[i]);
  return crc;
}

std::uint64_t Crc64Update(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  if (size >= FoldingMinSize) {
    if (Crc64WideFoldingSupported()) return Crc64UpdateByWideFolding(crc, data, size);
    if (Crc64FoldingSupported()) return Crc64UpdateByFolding(crc, data, size);
  }
  return Crc64UpdateByTables(crc, data, size);
}

std::uint64_t Crc64UpdateByTables(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  const std::size_t blocks = size / BlockBytes;
  if (blocks >= 2) {
    // Lane j holds the contribution of its words so far, stepped up to the
    // place of its next word; lane 0 starts with the incoming value.
    std::uint64_t lane0 = crc;
    std::uint64_t lane1 = 0;
    std::uint64_t lane2 = 0;
    std::uint64_t lane3 = 0;
    for (std::size_t block = 0; block + 1 < blocks; ++block) {
      lane0 = StepWord(Tables.Lane, lane0 ^ DecodeFixed64(data));
      lane1 = StepWord(Tables.Lane, lane1 ^ DecodeFixed64(data + WordBytes));
      lane2 = StepWord(Tables.Lane, lane2 ^ DecodeFixed64(data + 2 * WordBytes));
      lane3 = StepWord(Tables.Lane, lane3 ^ DecodeFixed64(data + 3 * WordBytes));
      data += BlockBytes;
    }
    // In the last block the lanes stand at the places of their words one
    // after the other, so one value takes them in turn.
    crc = StepWord(Tables.Word, lane0 ^ DecodeFixed64(data));
    crc = StepWord(Tables.Word, crc ^ lane1 ^ DecodeFixed64(data + WordBytes));
    crc = StepWord(Tables.Word, crc ^ lane2 ^ DecodeFixed64(data + 2 * WordBytes));
    crc = StepWord(Tables.Word, crc ^ lane3 ^ DecodeFixed64(data + 3 * WordBytes));
    data += BlockBytes;
    size -= blocks * BlockBytes;
  }
  for (; size >= WordBytes; size -= WordBytes, data += WordBytes) {
    crc = StepWord(Tables.Word, crc ^ DecodeFixed64(data));
  }
  return Crc64Reference(crc, data, size);
}

}  // namespace quillon
