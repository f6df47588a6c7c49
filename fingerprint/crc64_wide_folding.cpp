// The CRC-64 of long inputs by 512-bit carry-less multiplication.
//
// The same folding as crc64_folding.cpp, eight 128-bit plane accumulators
// folded by x^128 per 128-byte chunk, but held four to a 512-bit register
// (planes 0 to 3 in one, 4 to 7 in the other), so that one VPCLMULQDQ pair
// folds four planes. The planes of a chunk come out by transposing the 8x8
// bit matrix of every 8 bytes (bit c of byte r goes to bit r of byte c) and
// gathering byte i of each of the 16 transposed words into plane i. At the
// end the same two steps in reverse, a gather and the transpose (its own
// inverse), give the 128 bytes whose planes the accumulators are.
//
// This source alone is built with the instructions of AVX-512 (F, BW, VBMI)
// and VPCLMULQDQ; it is only called where the processor has them. It uses no
// inline function of a header at run time, so none of its code is shared
// with the rest of the library.
#include "fingerprint/crc64.h"
#include "fingerprint/crc64_fold_constants.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VBMI__) && \
    defined(__VPCLMULQDQ__)
#define QUILLON_CRC64_WIDE_FOLDING 1
#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 headers start masked builtins from an undefined register,
// which it then reports as maybe uninitialized wherever they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace quillon {

#ifdef QUILLON_CRC64_WIDE_FOLDING

namespace {

constexpr std::size_t VectorBytes = 64;
constexpr int PlanesPerVector = 4;
static_assert(FoldChunkBytes == 2 * VectorBytes && FoldPlaneCount == 2 * PlanesPerVector);

// Indexes of a two-register byte permutation (bytes 64 to 127 from the
// second register).
struct GatherIndexes {
  alignas(64) std::uint8_t Bytes[VectorBytes];
};

// Planes from transposed words: byte m of the 16-byte lane of plane p is
// byte p of word m, which lies at byte 8m + p of the chunk.
consteval GatherIndexes PlanesFromWords(int firstPlane) {
  GatherIndexes indexes{};
  for (int lane = 0; lane < PlanesPerVector; ++lane) {
    for (int m = 0; m < 16; ++m) indexes.Bytes[16 * lane + m] = static_cast<std::uint8_t>(8 * m + firstPlane + lane);
  }
  return indexes;
}

// Words from planes: byte p of word m is byte m of plane p, which lies at
// byte 16p + m of the two registers of planes.
consteval GatherIndexes WordsFromPlanes(int firstWord) {
  GatherIndexes indexes{};
  for (int word = 0; word < 8; ++word) {
    for (int p = 0; p < FoldPlaneCount; ++p) {
      indexes.Bytes[8 * word + p] = static_cast<std::uint8_t>(16 * p + firstWord + word);
    }
  }
  return indexes;
}

constexpr GatherIndexes LowPlanes = PlanesFromWords(0);
constexpr GatherIndexes HighPlanes = PlanesFromWords(PlanesPerVector);
constexpr GatherIndexes LowWords = WordsFromPlanes(0);
constexpr GatherIndexes HighWords = WordsFromPlanes(8);

// The 8x8 bit matrix of each 64-bit word transposed: bit 8r + c goes to
// bit 8c + r, in three exchanges of ever larger blocks.
inline __m512i TransposeWords(__m512i x) {
  const __m512i mask1 = _mm512_set1_epi64(0x00AA00AA00AA00AAll);
  const __m512i mask2 = _mm512_set1_epi64(0x0000CCCC0000CCCCll);
  const __m512i mask3 = _mm512_set1_epi64(0x00000000F0F0F0F0ll);
  __m512i t = _mm512_and_si512(_mm512_xor_si512(x, _mm512_srli_epi64(x, 7)), mask1);
  x = _mm512_xor_si512(x, _mm512_xor_si512(t, _mm512_slli_epi64(t, 7)));
  t = _mm512_and_si512(_mm512_xor_si512(x, _mm512_srli_epi64(x, 14)), mask2);
  x = _mm512_xor_si512(x, _mm512_xor_si512(t, _mm512_slli_epi64(t, 14)));
  t = _mm512_and_si512(_mm512_xor_si512(x, _mm512_srli_epi64(x, 28)), mask3);
  return _mm512_xor_si512(x, _mm512_xor_si512(t, _mm512_slli_epi64(t, 28)));
}

inline __m512i Load(const GatherIndexes& indexes) { return _mm512_load_si512(indexes.Bytes); }

inline __m512i Fold(__m512i accumulators, __m512i constants, __m512i planes) {
  const __m512i low = _mm512_clmulepi64_epi128(accumulators, constants, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(accumulators, constants, 0x11);
  return _mm512_ternarylogic_epi64(low, high, planes, 0x96);  // the XOR of all three
}

std::uint64_t FoldChunks(std::uint64_t crc, const std::uint8_t* data, std::size_t chunks) {
  const __m512i constants =
      _mm512_broadcast_i32x4(_mm_set_epi64x(static_cast<long long>(FoldHigh), static_cast<long long>(FoldLow)));
  const __m512i lowPlanes = Load(LowPlanes);
  const __m512i highPlanes = Load(HighPlanes);
  __m512i low = _mm512_setzero_si512();   // planes 0 to 3
  __m512i high = _mm512_setzero_si512();  // planes 4 to 7
  __m512i incoming = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(crc));
  for (std::size_t chunk = 0; chunk < chunks; ++chunk, data += FoldChunkBytes) {
    const __m512i first = TransposeWords(_mm512_xor_si512(_mm512_loadu_si512(data), incoming));
    const __m512i second = TransposeWords(_mm512_loadu_si512(data + VectorBytes));
    incoming = _mm512_setzero_si512();
    low = Fold(low, constants, _mm512_permutex2var_epi8(first, lowPlanes, second));
    high = Fold(high, constants, _mm512_permutex2var_epi8(first, highPlanes, second));
  }
  std::uint8_t bytes[FoldChunkBytes];
  _mm512_storeu_si512(bytes, TransposeWords(_mm512_permutex2var_epi8(low, Load(LowWords), high)));
  _mm512_storeu_si512(bytes + VectorBytes, TransposeWords(_mm512_permutex2var_epi8(low, Load(HighWords), high)));
  return Crc64UpdateByTables(0, bytes, FoldChunkBytes);
}

}  // namespace

bool Crc64WideFoldingSupported() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("vpclmulqdq");
}

std::uint64_t Crc64UpdateByWideFolding(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  const std::size_t chunks = size / FoldChunkBytes;
  if (chunks == 0) return Crc64UpdateByTables(crc, data, size);
  crc = FoldChunks(crc, data, chunks);
  return Crc64UpdateByTables(crc, data + chunks * FoldChunkBytes, size % FoldChunkBytes);
}

#else

bool Crc64WideFoldingSupported() { return false; }

std::uint64_t Crc64UpdateByWideFolding(std::uint64_t crc, const std::uint8_t* data, std::size_t size) {
  return Crc64UpdateByTables(crc, data, size);
}

#endif

}  // namespace quillon
