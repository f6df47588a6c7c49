// The CRC-64 of long inputs by carry-less multiplication.
//
// Let Z(s) = Crc64Step(s, 0), the step over a zero byte. Crc64Step is linear
// over GF(2) in the state and the byte together: Crc64Step(s, b) is
// Z(s) ^ Crc64Table[b], and Crc64Table[b] is the XOR of Crc64Table[1 << i]
// over the set bits i of b. So the CRC from 0 of bytes b_0 ... b_(n-1) is the
// XOR, over every byte k and every set bit i of b_k, of Z^(n-1-k) applied to
// Crc64Table[1 << i]. Taken bit position by bit position, it is the XOR over
// i of D_i(Z) applied to Crc64Table[1 << i], where the polynomial D_i has the
// coefficient of x^(n-1-k) equal to bit i of b_k: bit plane i of the input,
// read as a polynomial with the first byte highest.
//
// D_i(Z) does not change when D_i is replaced by its remainder modulo a
// polynomial A with A(Z) = 0 (StepAnnihilator, in crc64_fold_constants.h).
// So eight 128-bit accumulators, one a plane, take the input 128 bytes at a time,
//     acc_i <- acc_i * x^128 + (plane i of the next 128 bytes)   (mod A),
// which is two carry-less multiplications per accumulator. At the end the
// accumulators are turned back into 128 bytes whose bit planes they are: the
// CRC from 0 of those bytes, by the tables, is the state after the chunks, and
// the tables take the remaining bytes from there.
//
// An incoming value c is the same as starting from 0 with c's eight
// little-endian bytes XORed into the first eight input bytes, as in the
// tables' word step; so it is XORed into the first chunk as it is loaded.
#include "fingerprint/crc64.h"
#include "fingerprint/crc64_fold_constants.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLON_CRC64_FOLDING 1
#include <immintrin.h>
#endif

namespace quillon {

#ifdef QUILLON_CRC64_FOLDING

namespace {

constexpr std::size_t ChunkBytes = FoldChunkBytes;
constexpr int PlaneCount = FoldPlaneCount;

// The fold's constants are proved here, once for both ways of folding.
static_assert(AnnihilatesTheStep(StepAnnihilator));

__attribute__((target("avx2,pclmul"))) inline __m128i Fold(__m128i accumulator, __m128i constants, __m128i plane) {
  const __m128i low = _mm_clmulepi64_si128(accumulator, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(accumulator, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), plane);
}

// The 128 bytes whose bit plane i is accumulators[i]: byte j has bit i set
// when bit j of accumulators[i] is.
__attribute__((target("avx2"))) void BytesOfPlanes(const __m128i (&accumulators)[PlaneCount],
                                                   std::uint8_t (&bytes)[ChunkBytes]) {
  // Byte r of a broadcast 32-bit word goes to bytes 8r to 8r+7, each of
  // which then keeps one of its bits.
  const __m256i spread =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bitOfByte = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  __m256i out[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int plane = 0; plane < PlaneCount; ++plane) {
    alignas(16) std::uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), accumulators[plane]);
    const __m256i planeBit = _mm256_set1_epi8(static_cast<char>(1 << plane));
    for (int quarter = 0; quarter < 4; ++quarter) {
      const __m256i spreadWord = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(words[quarter])), spread);
      const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spreadWord, bitOfByte), bitOfByte);
      out[quarter] = _mm256_or_si256(out[quarter], _mm256_and_si256(set, planeBit));
    }
  }
  for (int quarter = 0; quarter < 4; ++quarter) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 32 * quarter), out[quarter]);
  }
}

__attribute__((target("avx2,pclmul"))) std::uint64_t FoldChunks(std::uint64_t crc, const std::uint8_t* data,
                                                                std::size_t chunks) {
  const __m128i constants = _mm_set_epi64x(static_cast<long long>(FoldHigh), static_cast<long long>(FoldLow));
  __m128i accumulators[PlaneCount];
  for (__m128i& accumulator : accumulators) accumulator = _mm_setzero_si128();
  __m256i incoming = _mm256_set_epi64x(0, 0, 0, static_cast<long long>(crc));
  for (std::size_t chunk = 0; chunk < chunks; ++chunk, data += ChunkBytes) {
    const auto* vectors = reinterpret_cast<const __m256i*>(data);
    __m256i v0 = _mm256_xor_si256(_mm256_loadu_si256(vectors), incoming);
    __m256i v1 = _mm256_loadu_si256(vectors + 1);
    __m256i v2 = _mm256_loadu_si256(vectors + 2);
    __m256i v3 = _mm256_loadu_si256(vectors + 3);
    incoming = _mm256_setzero_si256();
    // The top bit of every byte is plane 7; doubling the bytes brings up the next plane.
#pragma GCC unroll 8
    for (int plane = PlaneCount - 1; plane >= 0; --plane) {
      const std::uint64_t m0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(v0));
      const std::uint64_t m1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(v1));
      const std::uint64_t m2 = static_cast<std::uint32_t>(_mm256_movemask_epi8(v2));
      const std::uint64_t m3 = static_cast<std::uint32_t>(_mm256_movemask_epi8(v3));
      v0 = _mm256_add_epi8(v0, v0);
      v1 = _mm256_add_epi8(v1, v1);
      v2 = _mm256_add_epi8(v2, v2);
      v3 = _mm256_add_epi8(v3, v3);
      const __m128i bits =
          _mm_set_epi64x(static_cast<long long>(m2 | (m3 << 32)), static_cast<long long>(m0 | (m1 << 32)));
      accumulators[plane] = Fold(accumulators[plane], constants, bits);
    }
  }
  std::uint8_t bytes[ChunkBytes];
  BytesOfPlanes(accumulators, bytes);
  return Crc64UpdateByTables(0, bytes, ChunkBytes);
}

}  // namespace

bool Crc64FoldingSupported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul"); }

std::uint64_t Crc64UpdateByFolding(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  const std::size_t chunks = size / ChunkBytes;
  if (chunks == 0) return Crc64UpdateByTables(crc, data, size);
  crc = FoldChunks(crc, data, chunks);
  return Crc64UpdateByTables(crc, data + chunks * ChunkBytes, size % ChunkBytes);
}

#else

bool Crc64FoldingSupported() { return false; }

std::uint64_t Crc64UpdateByFolding(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  return Crc64UpdateByTables(crc, data, size);
}

#endif

}  // namespace quillon
