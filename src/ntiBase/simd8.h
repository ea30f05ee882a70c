// Eight-lane vectors of single-precision floats: the sibling of simd4.h for AVX2, with the same
// operations and the same promise (every operation is the IEEE single-precision operation of
// the scalar code, lane by lane, nothing fused). A row written as a template over its lane set
// gives the same values with Lanes4 and Lanes8.
//
// Only translation units compiled for AVX2 include this header, and everything in it has
// internal linkage: an out-of-line copy of an AVX2 function can then never be the one that a
// unit for a lesser instruction set links to.
#pragma once

#include <cstdint>
#include <cstring>

#if !defined(__AVX2__)
#error "simd8.h is for translation units compiled with AVX2"
#endif

#include <immintrin.h>

#include "ntiBase/interleave_rounds.h"
#include "ntiBase/simd4.h"

namespace simd {
namespace {

struct F8 {
  __m256 v;
};
struct M8 {
  __m256 v;
};

inline F8 operator+(F8 a, F8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline F8 operator-(F8 a, F8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline F8 operator*(F8 a, F8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline F8 operator/(F8 a, F8 b) { return {_mm256_div_ps(a.v, b.v)}; }
inline F8 sqrt(F8 a) { return {_mm256_sqrt_ps(a.v)}; }
// Ordered comparisons: false for a lane that is not a number, as the scalar operators are.
inline M8 operator<(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline M8 operator<=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
inline M8 operator>(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline M8 operator>=(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
inline M8 operator==(F8 a, F8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
inline M8 operator&(M8 a, M8 b) { return {_mm256_and_ps(a.v, b.v)}; }
inline M8 operator|(M8 a, M8 b) { return {_mm256_or_ps(a.v, b.v)}; }
inline M8 operator~(M8 a) {
  return {_mm256_xor_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(-1)))};
}
inline F8 select(M8 m, F8 a, F8 b) { return {_mm256_blendv_ps(b.v, a.v, m.v)}; }
inline int bits(M8 m) { return _mm256_movemask_ps(m.v); }

// Eight 32-bit integer lanes, wrapping as unsigned C arithmetic does (simd4.h's U4).
struct U8 {
  __m256i v;
};
inline U8 operator+(U8 a, U8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline U8 operator-(U8 a, U8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline void storeU(uint32_t* p, U8 a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }
// Four vectors of toBytes values (clamped lanes, 0 ... 255) as 32 bytes, a's first: the packs
// work within 128-bit halves and leave the groups of four in the order 0 2 4 6 1 3 5 7, which
// one permute puts back.
inline void storeByteLanes4(F8 a, F8 b, F8 c, F8 d, uint8_t* out) {
  const __m256i ab = _mm256_packs_epi32(_mm256_cvttps_epi32(a.v), _mm256_cvttps_epi32(b.v));
  const __m256i cd = _mm256_packs_epi32(_mm256_cvttps_epi32(c.v), _mm256_cvttps_epi32(d.v));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
}

// Thirty-two bytes: the sixteen-byte set's operations on both halves of a register, each half
// working on its own block of 32 pixels (a step covers 64).
struct B32 {
  __m256i v;
};
inline B32 operator&(B32 a, B32 b) { return {_mm256_and_si256(a.v, b.v)}; }
inline B32 differ(B32 a, B32 b) {
  return {_mm256_xor_si256(_mm256_cmpeq_epi8(a.v, b.v), _mm256_set1_epi32(-1))};
}
// The thirty-two bytes as one row of 32 (simd4.h's B16 and H8 at twice the width; the names
// carry the width, as unqualified lookup cannot reach these overloads beside simd4.h's): sixteen
// 16-bit lanes, and the narrowing that puts the packs' in-half order back into row order.
inline B32 loadBytes32(const uint8_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
inline void storeBytes32(uint8_t* p, B32 b) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), b.v); }
struct H16 {
  __m256i v;
};
inline H16 operator+(H16 a, H16 b) { return {_mm256_add_epi16(a.v, b.v)}; }
// Bytes 2i and 2i + 1 summed in lane i (at most 510: the signed saturation never applies).
inline H16 pairSums32(B32 b) { return {_mm256_maddubs_epi16(b.v, _mm256_set1_epi8(1))}; }
// (v + 2^(S - 1)) >> S of lo's lanes, then of hi's, as 32 bytes in that order.
template <int S>
inline B32 narrowRounded32(H16 lo, H16 hi) {
  const __m256i half = _mm256_set1_epi16(1 << (S - 1));
  const __m256i p = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo.v, half), S),
                                        _mm256_srli_epi16(_mm256_add_epi16(hi.v, half), S));
  return {_mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0))};
}
// The sixteen-lane forms of the four-lane set's word operations (simd4.h says what each
// does). The multiply-adds and the signed narrowing act within each 128-bit half, as the
// interleaves below do, so an interleave followed by a narrowing keeps the lanes in order;
// highBytes puts its halves back in order.
inline H16 loadH16(const uint16_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
inline U8 mulAddPairs(H16 a, H16 w) { return {_mm256_madd_epi16(a.v, w.v)}; }
template <int S>
inline H16 narrowRoundedSigned32(U8 lo, U8 hi) {
  const __m256i half = _mm256_set1_epi32(1 << (S - 1));
  return {_mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo.v, half), S),
                             _mm256_srai_epi32(_mm256_add_epi32(hi.v, half), S))};
}
inline B32 highBytes(H16 lo, H16 hi) {
  const __m256i p = _mm256_packus_epi16(_mm256_srli_epi16(lo.v, 8), _mm256_srli_epi16(hi.v, 8));
  return {_mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0))};
}
inline void storeH16(uint16_t* p, H16 a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }
inline H16 operator*(H16 a, H16 b) { return {_mm256_mullo_epi16(a.v, b.v)}; }
inline H16 lowBytesOf(H16 a) { return {_mm256_and_si256(a.v, _mm256_set1_epi16(0xff))}; }
inline H16 highBytesOf(H16 a) { return {_mm256_srli_epi16(a.v, 8)}; }
// The words of gatherPairs (simd4.h) at cols[0 ... 15], by one byte shuffle per 128-bit half:
// only when each group of eight columns lies within 14 of its first one and the 16 bytes from
// that one lie within the row's width bytes. False, v untouched, otherwise.
inline bool gatherNearPairs(const uint8_t* row, int width, const uint16_t* cols, H16& v) {
  const int base0 = cols[0];
  const int base1 = cols[8];
  const __m256i limit = _mm256_set1_epi16(14);
  const __m256i bases = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(base0))),
      _mm_set1_epi16(static_cast<int16_t>(base1)), 1);
  const __m256i rel =
      _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols)), bases);
  const bool near =
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(rel, limit), limit)) == -1;
  if (!near || base0 + 16 > width || base1 + 16 > width) return false;
  const __m256i idx = _mm256_or_si256(
      rel, _mm256_slli_epi16(_mm256_add_epi16(rel, _mm256_set1_epi16(1)), 8));
  const __m256i src = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base1)), 1);
  v = {_mm256_shuffle_epi8(src, idx)};
  return true;
}

struct ByteSum32 {
  __m256i v = _mm256_setzero_si256();
  void add(B32 b) { v = _mm256_add_epi64(v, _mm256_sad_epu8(b.v, _mm256_setzero_si256())); }
  uint64_t total() const {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
};

struct Bytes32 {
  using B = B32;
  using Sum = ByteSum32;
  static constexpr int kStep = 64;
  static __m256i load2(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
  }
  // Pixels 0 ... 31 in the low halves, 32 ... 63 in the high halves, each block apart by the
  // five interleaving rounds of the sixteen-byte set (in-half unpacks): c[2 ch + half] holds
  // pixels 16 half ... 16 half + 15 of each block.
  static void loadRgb(const uint8_t* p, B (&c)[6]) {
    __m256i v[6];
    for (int i = 0; i < 6; ++i) v[i] = load2(p + 16 * i, p + 96 + 16 * i);
    interleaveRounds(
        v, [](__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); },
        [](__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); });
    for (int i = 0; i < 6; ++i) c[i] = {v[i]};
  }
  static B maskBytes(const uint8_t* p, int half) { return {load2(p + 16 * half, p + 32 + 16 * half)}; }
  static B zero() { return {_mm256_setzero_si256()}; }
  static B all() { return {_mm256_set1_epi32(-1)}; }
  // Byte i of the low half is pixel 16 half + i, of the high half pixel 32 + 16 half + i.
  static B freshFrom(int half, int first) {
    const __m256i index = _mm256_add_epi8(
        _mm256_set1_epi8(static_cast<char>(16 * half)),
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 32, 33, 34, 35, 36,
                         37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47));
    return {_mm256_cmpgt_epi8(index, _mm256_set1_epi8(static_cast<char>(first - 1)))};
  }
};

struct Lanes8 {
  using F = F8;
  using M = M8;
  static constexpr int kCount = 8;
  static F splat(float x) { return {_mm256_set1_ps(x)}; }
  static F load(const float* p) { return {_mm256_loadu_ps(p)}; }
  static void store(float* p, F a) { _mm256_storeu_ps(p, a.v); }
  // float(first + i) in lane i; first + 7 must not overflow.
  static F fromInts(int32_t first) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return {_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(first), steps))};
  }
  using U = U8;
  static U loadU(const uint32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
  static F fromInt32s(const int32_t* p) {
    return {_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))};
  }
  static F fromBytes(const uint8_t* p) {
    return {_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))))};
  }
  // Eight R8G8B8 pixels (24 bytes, nothing read beyond them) as three vectors of channels:
  // bytes 0 ... 15 and 8 ... 23 in the two halves, each pixel's byte picked into its lane.
  static void loadRgb(const uint8_t* p, F& r, F& g, F& b) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    const __m256i pickR = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,
                                           4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
    const __m256i pickG = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,
                                           5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1);
    const __m256i pickB = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,
                                           6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
    r = {_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pickR))};
    g = {_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pickG))};
    b = {_mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pickB))};
  }
  // Truncation toward zero; only for lanes within the int range (callers clamp first).
  static void truncToInt(F a, int32_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvttps_epi32(a.v));
  }
  // "v > 0 ? (v >= 255 ? 255 : v) : 0" in every lane, 0 for a lane that is not a number.
  // (the maximum and the minimum are those choices exactly, as in simd4.h).
  static F clampToByteRange(F v) {
    return {_mm256_min_ps(_mm256_max_ps(v.v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f))};
  }
  // "v > 0 ? (v >= 255 ? 255 : trunc(v)) : 0" in every lane.
  static void toBytes(F v, int32_t* out) { truncToInt(clampToByteRange(v), out); }
  // toBytes stored as eight bytes at out.
  static void toByteLanes(F v, uint8_t* out) {
    const __m256i w = _mm256_cvttps_epi32(clampToByteRange(v).v);
    const __m256i h = _mm256_packs_epi32(w, w);
    const __m256i b = _mm256_packus_epi16(h, h);
    const __m128i eight =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), eight);
  }
  // True when each of the eight bytes at p is at most t (0 ... 255).
  static bool allAtMost(const uint8_t* p, int t) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i top = _mm_set1_epi8(static_cast<char>(t));
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, top), top)) & 0xff) == 0xff;
  }
  static bool noneSet(const uint8_t* p) {
    uint64_t eight;
    std::memcpy(&eight, p, sizeof eight);
    return eight == 0;
  }

  static F byteValue(F v) { return {_mm256_cvtepi32_ps(_mm256_cvttps_epi32(clampToByteRange(v).v))}; }
  // The eight pixels' bytes: r, g, b packed into bytes 0 ... 7, 8 ... 15 of one register and b
  // into another, interleaved by byte shuffles into the 24 bytes, and merged into the 24 bytes
  // at dst by a byte mask that repeats each lane's mask three times.
  static void storeRgbWhere(F r, F g, F b, M where, uint8_t* dst) {
    const __m256i ri = _mm256_cvttps_epi32(r.v);
    const __m256i gi = _mm256_cvttps_epi32(g.v);
    const __m256i bi = _mm256_cvttps_epi32(b.v);
    // Bytes of the eight lanes of v in order: low half's four, then high half's four.
    auto bytes8 = [](__m256i v) {
      const __m256i h = _mm256_packs_epi32(v, v);
      const __m256i p = _mm256_packus_epi16(h, h);
      return _mm_unpacklo_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
    };
    const __m128i rg = _mm_unpacklo_epi64(bytes8(ri), bytes8(gi));  // r0..r7 g0..g7
    const __m128i bb = bytes8(bi);                                    // b0..b7
    const __m128i m32 = _mm_castps_si128(_mm256_castps256_ps128(where.v));
    const __m128i m32hi = _mm_castps_si128(_mm256_extractf128_ps(where.v, 1));
    // One byte per lane: 0xff or 0.
    const __m128i m8 = _mm_packs_epi16(_mm_packs_epi32(m32, m32hi), _mm_setzero_si128());
    // Output bytes 0 ... 15: pixels 0 ... 4 and red of pixel 5; 16 ... 23: the rest.
    const __m128i lo = _mm_or_si128(
        _mm_shuffle_epi8(rg, _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5)),
        _mm_shuffle_epi8(bb, _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
    const __m128i hi = _mm_or_si128(
        _mm_shuffle_epi8(rg, _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(bb, _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
    const __m128i maskLo =
        _mm_shuffle_epi8(m8, _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5));
    const __m128i maskHi =
        _mm_shuffle_epi8(m8, _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m128i oldLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i oldHi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_blendv_epi8(oldLo, lo, maskLo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_blendv_epi8(oldHi, hi, maskHi));
  }

  struct I {
    __m256i v;
  };
  static I truncToIntV(F a) { return {_mm256_cvttps_epi32(a.v)}; }
  // The low words of table[idx] as integers and the high words as float patterns: two
  // four-element gathers, then the words of each kind brought together in lane order.
  static void gatherPairs(const uint64_t* table, I idx, I& low, F& high) {
    const auto* t = reinterpret_cast<const long long*>(table);
    const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(t, _mm256_castsi256_si128(idx.v), 8));
    const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(t, _mm256_extracti128_si256(idx.v, 1), 8));
    // Per half: a's two words, then b's; the 64-bit units are then put in the order a0 a1 b0 b1.
    const __m256d lo = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256d hi = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    low = {_mm256_castpd_si256(_mm256_permute4x64_pd(lo, _MM_SHUFFLE(3, 1, 2, 0)))};
    high = {_mm256_castpd_ps(_mm256_permute4x64_pd(hi, _MM_SHUFFLE(3, 1, 2, 0)))};
  }
  static I incrementWhere(I a, M m) {
    return {_mm256_sub_epi32(a.v, _mm256_castps_si256(m.v))};
  }
  static void storeLowBytes(I a, M keep, uint8_t* out) {
    const __m256i w = _mm256_and_si256(a.v, _mm256_castps_si256(keep.v));
    const __m256i h = _mm256_packs_epi32(w, w);
    const __m256i b = _mm256_packus_epi16(h, h);
    const __m128i eight =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), eight);
  }
};

// The colour rows' eight-lane operations (imgproc/nti_color_lanes.h): simd4.h's sixteen-bit
// and byte operations at twice the width. Unpacks and packs work within 128-bit halves; the
// rows pair them so that each half keeps its own pixels, and only the stores put the halves
// back in row order.
inline H16 operator-(H16 a, H16 b) { return {_mm256_sub_epi16(a.v, b.v)}; }
inline H16 splat16x16(uint16_t x) { return {_mm256_set1_epi16(static_cast<int16_t>(x))}; }
inline H16 widenLow(B32 b) { return {_mm256_unpacklo_epi8(b.v, _mm256_setzero_si256())}; }
inline H16 widenHigh(B32 b) { return {_mm256_unpackhi_epi8(b.v, _mm256_setzero_si256())}; }
inline H16 interleaveLow(H16 a, H16 b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
inline H16 interleaveHigh(H16 a, H16 b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
template <int S>
inline H16 shiftLeft(H16 a) { return {_mm256_slli_epi16(a.v, S)}; }
// simd4.h's mulShift15: (c * K) >> 15 of lanes c < 256, exactly.
template <uint32_t K>
inline H16 mulShift15(H16 c) {
  constexpr int s = productShift(K);
  static_assert(s < 8 && (K >> s << s) == K, "K must be k 2^s with k < 2^16 and s < 8");
  return {_mm256_mulhi_epu16(_mm256_slli_epi16(c.v, s + 1), _mm256_set1_epi16(static_cast<int16_t>(K >> s)))};
}
// Per half: lo's lanes, then hi's, shifted right by S (arithmetic) and clamped to bytes. With
// lo and hi the widened low and high bytes of one B32, the bytes come back in its order.
template <int S>
inline B32 narrowShiftSaturate(H16 lo, H16 hi) {
  return {_mm256_packus_epi16(_mm256_srai_epi16(lo.v, S), _mm256_srai_epi16(hi.v, S))};
}
// Thirty-two bytes at p as the sixteen at even and the sixteen at odd offsets, widened.
inline void loadPairs(const uint8_t* p, H16& even, H16& odd) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  even = {_mm256_and_si256(v, _mm256_set1_epi16(0xFF))};
  odd = {_mm256_srli_epi16(v, 8)};
}
// Thirty-two pixels of planar R, G, B (in row order) as 96 bytes R, G, B, R, ...: byte shuffles
// build, per half, the three 16-byte chunks of its sixteen pixels, and 128-bit permutes join
// them. Streamed past the caches when kStream (out then 16-byte aligned).
template <bool kStream>
inline void storeRgb32(uint8_t* out, B32 r, B32 g, B32 b) {
  constexpr char Z = -128;  // a zero byte
  // Chunk k takes from channel c the bytes named by kInterleave[k][c].
  alignas(16) static constexpr char kInterleave[3][3][16] = {
      {{0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z, 5},
       {Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z},
       {Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z}},
      {{Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10, Z},
       {5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10},
       {Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z}},
      {{Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z, Z},
       {Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z},
       {10, Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15}}};
  auto mask = [](const char* m) {
    const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(h), h, 1);
  };
  __m256i chunk[3];
  for (int k = 0; k < 3; ++k)
    chunk[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r.v, mask(kInterleave[k][0])),
                                               _mm256_shuffle_epi8(g.v, mask(kInterleave[k][1]))),
                               _mm256_shuffle_epi8(b.v, mask(kInterleave[k][2])));
  auto store = [out](int at, __m256i v) {
    if (kStream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + at), _mm256_castsi256_si128(v));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + at + 16), _mm256_extracti128_si256(v, 1));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), v);
    }
  };
  // chunk[k] holds chunk k of pixels 0 ... 15 below and of pixels 16 ... 31 above.
  store(0, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
  store(32, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
  store(64, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}
// Truncation toward zero of lanes within 0 ... 2^31.
inline U8 truncU(F8 a) { return {_mm256_cvttps_epi32(a.v)}; }
inline U8 splatU8(uint32_t x) { return {_mm256_set1_epi32(static_cast<int32_t>(x))}; }
// Sixteen R8G8B8 pixels (48 bytes, nothing read beyond them): pixel 8i + j in lane j of vector i.
inline void loadRgb16(const uint8_t* p, F8 (&r)[2], F8 (&g)[2], F8 (&b)[2]) {
  Lanes8::loadRgb(p, r[0], g[0], b[0]);
  Lanes8::loadRgb(p + 24, r[1], g[1], b[1]);
}
// Two vectors of byte values (0 ... 255, truncated) as 16 bytes, a's first.
inline void storeByteLanes2(F8 a, F8 b, uint8_t* out) {
  const __m256i w = _mm256_packs_epi32(_mm256_cvttps_epi32(a.v), _mm256_cvttps_epi32(b.v));
  // Groups of four in the order a0 b0 a0 b0 | a1 b1 a1 b1.
  const __m256i p = _mm256_packus_epi16(w, w);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(p, order)));
}
// The rounded means (s + 2) >> 2 of the eight 2x2 blocks of sixteen pixels whose column sums
// over two rows are in a (pixels 0 ... 7) and b (8 ... 15), as sixteen bytes first0 second0
// first1 ...: the horizontal adds give the blocks in the order 0 1 4 5 | 2 3 6 7, and the
// permute of the packed pairs puts them back.
inline void storeBlockMeanPairs(U8 firstA, U8 firstB, U8 secondA, U8 secondB, uint8_t* out) {
  const __m256i two = _mm256_set1_epi32(2);
  const __m256i first = _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(firstA.v, firstB.v), two), 2);
  const __m256i second = _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(secondA.v, secondB.v), two), 2);
  const __m256i pairs = _mm256_or_si256(first, _mm256_slli_epi32(second, 8));
  const __m256i packed = _mm256_packus_epi32(pairs, pairs);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order)));
}

}  // namespace
}  // namespace simd
