// Four-lane vectors of single-precision floats for the row loops of the kernels and of the eye
// processors: SSE2 on x86-64, Advanced SIMD on AArch64, plain arrays elsewhere.
//
// Every operation is the IEEE single-precision operation of the scalar code, lane by lane:
// addition, subtraction, multiplication, division and square root are correctly rounded in every
// lane, and nothing is ever fused (a multiply and an add stay two roundings). A loop written with
// these operations in the order of its scalar reference therefore gives exactly the reference's
// values. Comparisons give lane masks; `select` picks by mask, so both sides of a scalar `?:`
// are computed for every lane and must be harmless where unused (a division by zero is: the
// floating-point exceptions are masked and the lane is discarded).
#pragma once

#include <cstdint>
#include <cstring>

#include "ntiBase/interleave_rounds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace simd {

#if defined(__SSE2__)

struct F4 {
  __m128 v;
};
struct M4 {
  __m128 v;
};

inline F4 splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline F4 make(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 sqrt(F4 a) { return {_mm_sqrt_ps(a.v)}; }
inline M4 operator<(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline M4 operator<=(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline M4 operator>(F4 a, F4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline M4 operator>=(F4 a, F4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline M4 operator==(F4 a, F4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline M4 operator&(M4 a, M4 b) { return {_mm_and_ps(a.v, b.v)}; }
inline M4 operator|(M4 a, M4 b) { return {_mm_or_ps(a.v, b.v)}; }
inline M4 operator~(M4 a) { return {_mm_xor_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(-1)))}; }
inline F4 select(M4 m, F4 a, F4 b) {
  return {_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))};
}
// Bit i set when lane i is set.
inline int bits(M4 m) { return _mm_movemask_ps(m.v); }
// Truncation toward zero; only for lanes within the int range (callers clamp first).
inline void truncToInt(F4 a, int32_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(a.v));
}
// Four bytes as floats.
// float(first), float(first + 1), float(first + 2), float(first + 3), each rounded as a
// scalar int-to-float conversion is; first + 3 must not overflow.
inline F4 fromInts(int32_t first) {
  return {_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3)))};
}
inline F4 fromBytes(const uint8_t* p) {
  int32_t four;
  std::memcpy(&four, p, sizeof four);
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
  return {_mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero))};
}

#elif defined(__aarch64__)

struct F4 {
  float32x4_t v;
};
struct M4 {
  uint32x4_t v;
};

inline F4 splat(float x) { return {vdupq_n_f32(x)}; }
inline F4 load(const float* p) { return {vld1q_f32(p)}; }
inline void store(float* p, F4 a) { vst1q_f32(p, a.v); }
inline F4 make(float a, float b, float c, float d) {
  const float lanes[4] = {a, b, c, d};
  return {vld1q_f32(lanes)};
}
inline F4 operator+(F4 a, F4 b) { return {vaddq_f32(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {vsubq_f32(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {vmulq_f32(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {vdivq_f32(a.v, b.v)}; }
inline F4 sqrt(F4 a) { return {vsqrtq_f32(a.v)}; }
inline M4 operator<(F4 a, F4 b) { return {vcltq_f32(a.v, b.v)}; }
inline M4 operator<=(F4 a, F4 b) { return {vcleq_f32(a.v, b.v)}; }
inline M4 operator>(F4 a, F4 b) { return {vcgtq_f32(a.v, b.v)}; }
inline M4 operator>=(F4 a, F4 b) { return {vcgeq_f32(a.v, b.v)}; }
inline M4 operator==(F4 a, F4 b) { return {vceqq_f32(a.v, b.v)}; }
inline M4 operator&(M4 a, M4 b) { return {vandq_u32(a.v, b.v)}; }
inline M4 operator|(M4 a, M4 b) { return {vorrq_u32(a.v, b.v)}; }
inline M4 operator~(M4 a) { return {vmvnq_u32(a.v)}; }
inline F4 select(M4 m, F4 a, F4 b) { return {vbslq_f32(m.v, a.v, b.v)}; }
inline int bits(M4 m) {
  const uint32x4_t weights = {1, 2, 4, 8};
  return static_cast<int>(vaddvq_u32(vandq_u32(m.v, weights)));
}
inline void truncToInt(F4 a, int32_t* out) { vst1q_s32(out, vcvtq_s32_f32(a.v)); }
inline F4 fromInts(int32_t first) {
  const int32x4_t steps = {0, 1, 2, 3};
  return {vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(first), steps))};
}
inline F4 fromBytes(const uint8_t* p) {
  uint32_t four;
  std::memcpy(&four, p, sizeof four);
  const uint8x8_t b = vreinterpret_u8_u32(vdup_n_u32(four));
  return {vcvtq_f32_u32(vmovl_u16(vget_low_u16(vmovl_u8(b))))};
}

#else

}  // namespace simd
#include <cmath>
namespace simd {

struct F4 {
  float v[4];
};
struct M4 {
  bool v[4];
};

#define OCU_SIMD4_LANES(expr)              \
  do {                                     \
    for (int i = 0; i < 4; ++i) expr;      \
  } while (0)

inline F4 splat(float x) { return {{x, x, x, x}}; }
inline F4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store(float* p, F4 a) { OCU_SIMD4_LANES(p[i] = a.v[i]); }
inline F4 make(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline F4 operator+(F4 a, F4 b) { F4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] + b.v[i]); return r; }
inline F4 operator-(F4 a, F4 b) { F4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] - b.v[i]); return r; }
inline F4 operator*(F4 a, F4 b) { F4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] * b.v[i]); return r; }
inline F4 operator/(F4 a, F4 b) { F4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] / b.v[i]); return r; }
inline F4 sqrt(F4 a) { F4 r; OCU_SIMD4_LANES(r.v[i] = std::sqrt(a.v[i])); return r; }
inline M4 operator<(F4 a, F4 b) { M4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] < b.v[i]); return r; }
inline M4 operator<=(F4 a, F4 b) { M4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] <= b.v[i]); return r; }
inline M4 operator>(F4 a, F4 b) { M4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] > b.v[i]); return r; }
inline M4 operator>=(F4 a, F4 b) { M4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] >= b.v[i]); return r; }
inline M4 operator==(F4 a, F4 b) { M4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] == b.v[i]); return r; }
inline M4 operator&(M4 a, M4 b) { M4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] && b.v[i]); return r; }
inline M4 operator|(M4 a, M4 b) { M4 r; OCU_SIMD4_LANES(r.v[i] = a.v[i] || b.v[i]); return r; }
inline M4 operator~(M4 a) { M4 r; OCU_SIMD4_LANES(r.v[i] = !a.v[i]); return r; }
inline F4 select(M4 m, F4 a, F4 b) { F4 r; OCU_SIMD4_LANES(r.v[i] = m.v[i] ? a.v[i] : b.v[i]); return r; }
inline int bits(M4 m) { int r = 0; OCU_SIMD4_LANES(r |= m.v[i] ? 1 << i : 0); return r; }
inline void truncToInt(F4 a, int32_t* out) { OCU_SIMD4_LANES(out[i] = static_cast<int32_t>(a.v[i])); }
inline F4 fromInts(int32_t first) {
  F4 r;
  OCU_SIMD4_LANES(r.v[i] = static_cast<float>(first + i));
  return r;
}
inline F4 fromBytes(const uint8_t* p) {
  return {{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
           static_cast<float>(p[3])}};
}

#undef OCU_SIMD4_LANES

#endif

// Four R8G8B8 pixels (12 bytes, nothing read beyond them) as three vectors of channels.
#if defined(__SSE2__)
inline void loadRgb(const uint8_t* p, F4& r, F4& g, F4& b) {
  // Bytes 0 ... 11 in one register, then each pixel's three bytes as the low bytes of a lane.
  int32_t last;
  std::memcpy(&last, p + 8, sizeof last);
  const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                       _mm_cvtsi32_si128(last));
  const __m128i words = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                                           _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
  const __m128i low = _mm_set1_epi32(0xff);
  r = {_mm_cvtepi32_ps(_mm_and_si128(words, low))};
  g = {_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 8), low))};
  b = {_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 16), low))};
}
#elif defined(__aarch64__)
inline void loadRgb(const uint8_t* p, F4& r, F4& g, F4& b) {
  uint32_t last;
  std::memcpy(&last, p + 8, sizeof last);
  const uint8x16_t v = vcombine_u8(vld1_u8(p), vreinterpret_u8_u32(vdup_n_u32(last)));
  // Table indices past 15 give zero bytes: each lane picks its pixel's channel byte.
  const uint8x16_t pickR = {0, 255, 255, 255, 3, 255, 255, 255, 6, 255, 255, 255, 9, 255, 255, 255};
  const uint8x16_t pickG = {1, 255, 255, 255, 4, 255, 255, 255, 7, 255, 255, 255, 10, 255, 255, 255};
  const uint8x16_t pickB = {2, 255, 255, 255, 5, 255, 255, 255, 8, 255, 255, 255, 11, 255, 255, 255};
  r = {vcvtq_f32_u32(vreinterpretq_u32_u8(vqtbl1q_u8(v, pickR)))};
  g = {vcvtq_f32_u32(vreinterpretq_u32_u8(vqtbl1q_u8(v, pickG)))};
  b = {vcvtq_f32_u32(vreinterpretq_u32_u8(vqtbl1q_u8(v, pickB)))};
}
#else
inline void loadRgb(const uint8_t* p, F4& r, F4& g, F4& b) {
  r = make(p[0], p[3], p[6], p[9]);
  g = make(p[1], p[4], p[7], p[10]);
  b = make(p[2], p[5], p[8], p[11]);
}
#endif

// "v > 0 ? (v >= 255 ? 255 : v) : 0" in every lane, so 0 for a lane that is not a number. The
// vector maximum is that first choice exactly (it gives its second operand, +0, for a lane
// that is not a number and for -0), and the minimum of a number the second.
#if defined(__SSE2__)
inline F4 clampToByteRange(F4 v) {
  return {_mm_min_ps(_mm_max_ps(v.v, _mm_setzero_ps()), _mm_set1_ps(255.0f))};
}
#elif defined(__aarch64__)
inline F4 clampToByteRange(F4 v) {
  return {vminq_f32(vmaxnmq_f32(v.v, vdupq_n_f32(0.0f)), vdupq_n_f32(255.0f))};
}
#else
inline F4 clampToByteRange(F4 v) {
  const F4 zero = splat(0.0f);
  const F4 top = splat(255.0f);
  return select(v >= top, top, select(v > zero, v, zero));
}
#endif

// The scalar byte conversion "v > 0 ? (v >= 255 ? 255 : trunc(v)) : 0" in every lane.
inline void toBytes(F4 v, int32_t* out) { truncToInt(clampToByteRange(v), out); }

// toBytes for four lanes stored as four bytes at out.
inline void toByteLanes(F4 v, uint8_t* out) {
  const F4 clamped = clampToByteRange(v);
#if defined(__SSE2__)
  const __m128i w = _mm_cvttps_epi32(clamped.v);
  const __m128i b = _mm_packus_epi16(_mm_packs_epi32(w, w), w);
  const int32_t four = _mm_cvtsi128_si32(b);
  std::memcpy(out, &four, sizeof four);
#elif defined(__aarch64__)
  const uint16x4_t w = vqmovun_s32(vcvtq_s32_f32(clamped.v));
  const uint8x8_t b = vqmovn_u16(vcombine_u16(w, w));
  const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(b), 0);
  std::memcpy(out, &four, sizeof four);
#else
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(static_cast<int32_t>(clamped.v[i]));
#endif
}

// Sixteen bytes, for integer sums over pixels selected by masks.
#if defined(__SSE2__)
struct B16 {
  __m128i v;
};
inline B16 loadBytes(const uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline B16 zeroBytes() { return {_mm_setzero_si128()}; }
inline B16 operator&(B16 a, B16 b) { return {_mm_and_si128(a.v, b.v)}; }
// 0xff in the bytes where a and b differ, 0 elsewhere.
inline B16 differ(B16 a, B16 b) {
  return {_mm_xor_si128(_mm_cmpeq_epi8(a.v, b.v), _mm_set1_epi32(-1))};
}
// 0xff in byte i where offset + i >= first (offset + i and first within 0 ... 127).
inline B16 bytesFrom(int offset, int first) {
  const __m128i index = _mm_add_epi8(_mm_set1_epi8(static_cast<char>(offset)),
                                     _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  return {_mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(first - 1)))};
}
// Thirty-two R8G8B8 pixels (96 bytes, nothing read beyond them) as their channels: c[0], c[1]
// the red of pixels 0 ... 15 and 16 ... 31, c[2], c[3] green, c[4], c[5] blue, by the
// interleaving rounds of interleave_rounds.h.
inline void loadRgb32(const uint8_t* p, B16 (&c)[6]) {
  __m128i v[6];
  for (int i = 0; i < 6; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  interleaveRounds(
      v, [](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); },
      [](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });
  for (int i = 0; i < 6; ++i) c[i] = {v[i]};
}
inline void storeBytes(uint8_t* p, B16 b) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b.v); }
// The sixteen bytes in reverse order: dwords reversed, then the words in each dword, then the
// bytes in each word.
inline B16 reversed(B16 b) {
  __m128i v = _mm_shuffle_epi32(b.v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return {_mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8))};
}
// A running sum of bytes: every byte added to one of two 64-bit lanes.
struct ByteSum {
  __m128i v = _mm_setzero_si128();
  void add(B16 b) { v = _mm_add_epi64(v, _mm_sad_epu8(b.v, _mm_setzero_si128())); }
  uint64_t total() const {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
  }
};
#elif defined(__aarch64__)
struct B16 {
  uint8x16_t v;
};
inline B16 loadBytes(const uint8_t* p) { return {vld1q_u8(p)}; }
inline B16 zeroBytes() { return {vdupq_n_u8(0)}; }
inline B16 operator&(B16 a, B16 b) { return {vandq_u8(a.v, b.v)}; }
inline B16 differ(B16 a, B16 b) { return {vmvnq_u8(vceqq_u8(a.v, b.v))}; }
inline B16 bytesFrom(int offset, int first) {
  const uint8x16_t steps = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8x16_t index = vaddq_u8(vdupq_n_u8(static_cast<uint8_t>(offset)), steps);
  return {vcgeq_u8(index, vdupq_n_u8(static_cast<uint8_t>(first)))};
}
inline void loadRgb32(const uint8_t* p, B16 (&c)[6]) {
  const uint8x16x3_t lo = vld3q_u8(p);
  const uint8x16x3_t hi = vld3q_u8(p + 48);
  c[0] = {lo.val[0]};
  c[1] = {hi.val[0]};
  c[2] = {lo.val[1]};
  c[3] = {hi.val[1]};
  c[4] = {lo.val[2]};
  c[5] = {hi.val[2]};
}
inline void storeBytes(uint8_t* p, B16 b) { vst1q_u8(p, b.v); }
inline B16 reversed(B16 b) {
  const uint8x16_t halves = vrev64q_u8(b.v);
  return {vextq_u8(halves, halves, 8)};
}
// Pairs of bytes go into 16-bit lanes, which are emptied into 32-bit ones every 128 additions,
// before they can carry.
struct ByteSum {
  uint16x8_t low = vdupq_n_u16(0);
  uint32x4_t high = vdupq_n_u32(0);
  int pending = 0;
  void add(B16 b) {
    low = vpadalq_u8(low, b.v);
    if (++pending == 128) {
      high = vpadalq_u16(high, low);
      low = vdupq_n_u16(0);
      pending = 0;
    }
  }
  uint64_t total() const { return vaddlvq_u32(high) + vaddlvq_u16(low); }
};
#else
struct B16 {
  uint8_t v[16];
};
inline B16 loadBytes(const uint8_t* p) {
  B16 r;
  std::memcpy(r.v, p, 16);
  return r;
}
inline B16 zeroBytes() { return B16{}; }
inline B16 operator&(B16 a, B16 b) {
  for (int i = 0; i < 16; ++i) a.v[i] = static_cast<uint8_t>(a.v[i] & b.v[i]);
  return a;
}
inline B16 differ(B16 a, B16 b) {
  for (int i = 0; i < 16; ++i) a.v[i] = a.v[i] != b.v[i] ? 0xff : 0;
  return a;
}
inline B16 bytesFrom(int offset, int first) {
  B16 r;
  for (int i = 0; i < 16; ++i) r.v[i] = offset + i >= first ? 0xff : 0;
  return r;
}
inline void storeBytes(uint8_t* p, B16 b) { std::memcpy(p, b.v, 16); }
inline B16 reversed(B16 b) {
  B16 r;
  for (int i = 0; i < 16; ++i) r.v[i] = b.v[15 - i];
  return r;
}
inline void loadRgb32(const uint8_t* p, B16 (&c)[6]) {
  for (int px = 0; px < 32; ++px)
    for (int ch = 0; ch < 3; ++ch) c[2 * ch + px / 16].v[px % 16] = p[3 * px + ch];
}
struct ByteSum {
  uint64_t sum = 0;
  void add(B16 b) {
    for (uint8_t x : b.v) sum += x;
  }
  uint64_t total() const { return sum; }
};
#endif

// The shift s of K = k 2^s with k < 2^16, for the exact products (c * K) >> 15 of mulShift15.
constexpr int productShift(uint32_t K, int s = 0) {
  return (K >> s) < 65536u ? s : productShift(K, s + 1);
}

// Integer lanes of the kernel rows (window sums, summed-area tables, blends, resampling): 16-bit
// lanes H8 and 32-bit lanes U4, both wrapping as unsigned C arithmetic does, and the
// float-lane helpers those rows need. Only built where a vector unit is: a kernel has its plain
// C reference for the other processors.
#if defined(__SSE2__)
struct H8 {
  __m128i v;
};
struct U4 {
  __m128i v;
};
inline H8 widenLow(B16 b) { return {_mm_unpacklo_epi8(b.v, _mm_setzero_si128())}; }
inline H8 widenHigh(B16 b) { return {_mm_unpackhi_epi8(b.v, _mm_setzero_si128())}; }
inline H8 splat16(uint16_t x) { return {_mm_set1_epi16(static_cast<int16_t>(x))}; }
inline H8 operator+(H8 a, H8 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline H8 operator*(H8 a, H8 b) { return {_mm_mullo_epi16(a.v, b.v)}; }
// Lane i holds lanes 0 ... i of a added up.
inline H8 prefix(H8 a) {
  __m128i v = _mm_add_epi16(a.v, _mm_slli_si128(a.v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return {_mm_add_epi16(v, _mm_slli_si128(v, 8))};
}
// The high byte of every lane of lo, then of hi.
inline B16 highBytes(H8 lo, H8 hi) {
  return {_mm_packus_epi16(_mm_srli_epi16(lo.v, 8), _mm_srli_epi16(hi.v, 8))};
}
// (a + b + 1) >> 1 in every byte.
inline B16 averageRounded(B16 a, B16 b) { return {_mm_avg_epu8(a.v, b.v)}; }
// Thirty-two bytes at p split into the sixteen at even and the sixteen at odd offsets.
inline void loadEvenOdd(const uint8_t* p, B16& even, B16& odd) {
  const __m128i lowBytes = _mm_set1_epi16(0x00ff);
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  even = {_mm_packus_epi16(_mm_and_si128(v0, lowBytes), _mm_and_si128(v1, lowBytes))};
  odd = {_mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8))};
}
inline U4 loadU(const uint32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline U4 splatU(uint32_t x) { return {_mm_set1_epi32(static_cast<int32_t>(x))}; }
inline void storeU(uint32_t* p, U4 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline U4 operator+(U4 a, U4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline U4 operator-(U4 a, U4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline U4 widenLow(H8 a) { return {_mm_unpacklo_epi16(a.v, _mm_setzero_si128())}; }
inline U4 widenHigh(H8 a) { return {_mm_unpackhi_epi16(a.v, _mm_setzero_si128())}; }
inline U4 prefix(U4 a) {
  const __m128i v = _mm_add_epi32(a.v, _mm_slli_si128(a.v, 4));
  return {_mm_add_epi32(v, _mm_slli_si128(v, 8))};
}
// Lane 3 in every lane, and lane 0 alone.
inline U4 lastLane(U4 a) { return {_mm_shuffle_epi32(a.v, 0xFF)}; }
inline uint32_t firstLane(U4 a) { return static_cast<uint32_t>(_mm_cvtsi128_si32(a.v)); }
inline F4 fromInt32s(const int32_t* p) {
  return {_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
}
// Lanes a0 b0 a1 b1, and a2 b2 a3 b3.
inline F4 interleaveLow(F4 a, F4 b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
// Four vectors of toBytes values (clamped lanes, 0 ... 255) as sixteen bytes, a's first.
inline void storeByteLanes4(F4 a, F4 b, F4 c, F4 d, uint8_t* out) {
  const __m128i ab = _mm_packs_epi32(_mm_cvttps_epi32(a.v), _mm_cvttps_epi32(b.v));
  const __m128i cd = _mm_packs_epi32(_mm_cvttps_epi32(c.v), _mm_cvttps_epi32(d.v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ab, cd));
}
inline H8 loadH(const int16_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void storeH(int16_t* p, H8 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
// (a + b + 1) >> 1 of the lanes as signed: the unsigned average of a + 32768 and b + 32768,
// less 32768 (the 65536 added to the sum is even, so the rounding is the same).
inline H8 averageRoundedSigned(H8 a, H8 b) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  return {_mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(a.v, bias), _mm_xor_si128(b.v, bias)), bias)};
}
// a0 b0 a1 b1 ... at p: twice the lanes of a vector.
inline void storeInterleaved(uint8_t* p, B16 a, B16 b) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(a.v, b.v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi8(a.v, b.v));
}
inline void storeInterleaved(int16_t* p, H8 a, H8 b) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(a.v, b.v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), _mm_unpackhi_epi16(a.v, b.v));
}
// Sums of neighbouring pairs: bytes 2i and 2i + 1 in lane i; signed 16-bit lanes 2i and
// 2i + 1 as a signed 32-bit lane i.
inline H8 pairSums(B16 b) {
  return {_mm_add_epi16(_mm_and_si128(b.v, _mm_set1_epi16(0xff)), _mm_srli_epi16(b.v, 8))};
}
inline U4 pairSumsSigned(H8 a) { return {_mm_madd_epi16(a.v, _mm_set1_epi16(1))}; }
// (v + 2^(S - 1)) >> S of lo's lanes, then of hi's, narrowed: unsigned 16-bit lanes to bytes,
// signed 32-bit lanes (arithmetic shift) to 16 bits. The sum must fit its lane and the result
// the narrower one.
template <int S>
inline B16 narrowRounded(H8 lo, H8 hi) {
  const __m128i half = _mm_set1_epi16(1 << (S - 1));
  return {_mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo.v, half), S),
                           _mm_srli_epi16(_mm_add_epi16(hi.v, half), S))};
}
template <int S>
inline H8 narrowRoundedSigned(U4 lo, U4 hi) {
  const __m128i half = _mm_set1_epi32(1 << (S - 1));
  return {_mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo.v, half), S),
                          _mm_srai_epi32(_mm_add_epi32(hi.v, half), S))};
}
inline H8 operator-(H8 a, H8 b) { return {_mm_sub_epi16(a.v, b.v)}; }
template <int S>
inline H8 shiftLeft(H8 a) { return {_mm_slli_epi16(a.v, S)}; }
inline H8 interleaveLow(H8 a, H8 b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
inline H8 interleaveHigh(H8 a, H8 b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
// Lanes 2i and 2i + 1 of a times those of w, as signed 16-bit lanes, added up in the signed
// 32-bit lane i: exact, since each product fits 31 bits.
// SSE2 alone: the NEON blend row multiplies the unsigned words directly.
inline U4 mulAddPairs(H8 a, H8 w) { return {_mm_madd_epi16(a.v, w.v)}; }
// Lane i: the two bytes at row + cols[i] as one 16-bit word, the first low, by word inserts.
// SSE2 alone, as mulAddPairs.
inline H8 gatherPairs(const uint8_t* row, const uint16_t* cols) {
  auto pairAt = [row](uint16_t c) {
    uint16_t v;
    std::memcpy(&v, row + c, 2);
    return static_cast<int>(v);
  };
  __m128i v = _mm_cvtsi32_si128(pairAt(cols[0]));
  v = _mm_insert_epi16(v, pairAt(cols[1]), 1);
  v = _mm_insert_epi16(v, pairAt(cols[2]), 2);
  v = _mm_insert_epi16(v, pairAt(cols[3]), 3);
  v = _mm_insert_epi16(v, pairAt(cols[4]), 4);
  v = _mm_insert_epi16(v, pairAt(cols[5]), 5);
  v = _mm_insert_epi16(v, pairAt(cols[6]), 6);
  return {_mm_insert_epi16(v, pairAt(cols[7]), 7)};
}
// The low and the high byte of every lane, as lanes.
inline H8 lowBytesOf(H8 a) { return {_mm_and_si128(a.v, _mm_set1_epi16(0xff))}; }
inline H8 highBytesOf(H8 a) { return {_mm_srli_epi16(a.v, 8)}; }
// (c * K) >> 15 of lanes c < 256, exactly, with K = k 2^s (k < 2^16, s < 8): the high half of
// the 16-bit product (c << (s + 1)) * k.
template <uint32_t K>
inline H8 mulShift15(H8 c) {
  constexpr int s = productShift(K);
  static_assert(s < 8 && (K >> s << s) == K, "K must be k 2^s with k < 2^16 and s < 8");
  return {_mm_mulhi_epu16(_mm_slli_epi16(c.v, s + 1), _mm_set1_epi16(static_cast<int16_t>(K >> s)))};
}
// The signed lanes of lo, then of hi, shifted right by S (arithmetic) and clamped to bytes.
template <int S>
inline B16 narrowShiftSaturate(H8 lo, H8 hi) {
  return {_mm_packus_epi16(_mm_srai_epi16(lo.v, S), _mm_srai_epi16(hi.v, S))};
}
// Sixteen bytes at p as the eight at even and the eight at odd offsets, widened.
inline void loadPairs(const uint8_t* p, H8& even, H8& odd) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  even = {_mm_and_si128(v, _mm_set1_epi16(0xFF))};
  odd = {_mm_srli_epi16(v, 8)};
}
// Sixteen pixels of planar R, G, B as 48 bytes R, G, B, R, ...: each four pixels gathered in
// 32-bit lanes 0x00BBGGRR, compacted to 12 bytes, and the four groups joined.
inline void storeRgb16(uint8_t* out, B16 r, B16 g, B16 b) {
  auto compact4 = [](__m128i p) {
    const __m128i lo = _mm_and_si128(p, _mm_set1_epi64x(0xFFFFFF));
    const __m128i hi = _mm_and_si128(_mm_srli_epi64(p, 8),
                                     _mm_set1_epi64x(static_cast<long long>(0xFFFFFF000000ULL)));
    const __m128i x = _mm_or_si128(lo, hi);
    return _mm_or_si128(_mm_move_epi64(x), _mm_slli_si128(_mm_srli_si128(x, 8), 6));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i rgLo = _mm_unpacklo_epi8(r.v, g.v);
  const __m128i rgHi = _mm_unpackhi_epi8(r.v, g.v);
  const __m128i bLo = _mm_unpacklo_epi8(b.v, zero);
  const __m128i bHi = _mm_unpackhi_epi8(b.v, zero);
  const __m128i c0 = compact4(_mm_unpacklo_epi16(rgLo, bLo));
  const __m128i c1 = compact4(_mm_unpackhi_epi16(rgLo, bLo));
  const __m128i c2 = compact4(_mm_unpacklo_epi16(rgHi, bHi));
  const __m128i c3 = compact4(_mm_unpackhi_epi16(rgHi, bHi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                   _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                   _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}
// Truncation toward zero of lanes within 0 ... 2^31.
inline U4 truncU(F4 a) { return {_mm_cvttps_epi32(a.v)}; }
// [a0 + a1, a2 + a3, b0 + b1, b2 + b3].
inline U4 pairSums(U4 a, U4 b) {
  const __m128 fa = _mm_castsi128_ps(a.v);
  const __m128 fb = _mm_castsi128_ps(b.v);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return {_mm_add_epi32(even, odd)};
}
// Sixteen bytes first0 second0 first1 second1 ... from lanes that hold 0 ... 255.
inline void storeBytePairs(uint8_t* p, H8 first, H8 second) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(first.v, _mm_slli_epi16(second.v, 8)));
}
// Sixteen R8G8B8 pixels (48 bytes) as four vectors per channel: pixel 4i + j in lane j of
// vector i. Each group of four pixels (12 bytes) is shifted to the bottom of a register and
// spread into 32-bit lanes 0x00BBGGRR.
inline void loadRgb16(const uint8_t* p, F4 (&r)[4], F4 (&g)[4], F4 (&b)[4]) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i c[4] = {v0, _mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)),
                        _mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8)),
                        _mm_srli_si128(v2, 4)};
  const __m128i m = _mm_set1_epi32(0xFF);
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_unpacklo_epi64(c[k], _mm_srli_si128(c[k], 6));
    const __m128i lo = _mm_and_si128(x, _mm_set1_epi64x(0xFFFFFF));
    const __m128i hi = _mm_and_si128(_mm_slli_epi64(x, 8),
                                     _mm_set1_epi64x(static_cast<long long>(0x00FFFFFF00000000ULL)));
    const __m128i px = _mm_or_si128(lo, hi);
    r[k] = {_mm_cvtepi32_ps(_mm_and_si128(px, m))};
    g[k] = {_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), m))};
    b[k] = {_mm_cvtepi32_ps(_mm_srli_epi32(px, 16))};
  }
}
#elif defined(__aarch64__)
struct H8 {
  uint16x8_t v;
};
struct U4 {
  uint32x4_t v;
};
inline H8 widenLow(B16 b) { return {vmovl_u8(vget_low_u8(b.v))}; }
inline H8 widenHigh(B16 b) { return {vmovl_u8(vget_high_u8(b.v))}; }
inline H8 splat16(uint16_t x) { return {vdupq_n_u16(x)}; }
inline H8 operator+(H8 a, H8 b) { return {vaddq_u16(a.v, b.v)}; }
inline H8 operator*(H8 a, H8 b) { return {vmulq_u16(a.v, b.v)}; }
inline H8 prefix(H8 a) {
  const uint16x8_t zero = vdupq_n_u16(0);
  uint16x8_t v = vaddq_u16(a.v, vextq_u16(zero, a.v, 7));
  v = vaddq_u16(v, vextq_u16(zero, v, 6));
  return {vaddq_u16(v, vextq_u16(zero, v, 4))};
}
inline B16 highBytes(H8 lo, H8 hi) { return {vcombine_u8(vshrn_n_u16(lo.v, 8), vshrn_n_u16(hi.v, 8))}; }
inline B16 averageRounded(B16 a, B16 b) { return {vrhaddq_u8(a.v, b.v)}; }
inline void loadEvenOdd(const uint8_t* p, B16& even, B16& odd) {
  const uint8x16x2_t v = vld2q_u8(p);
  even = {v.val[0]};
  odd = {v.val[1]};
}
inline U4 loadU(const uint32_t* p) { return {vld1q_u32(p)}; }
inline U4 splatU(uint32_t x) { return {vdupq_n_u32(x)}; }
inline void storeU(uint32_t* p, U4 a) { vst1q_u32(p, a.v); }
inline U4 operator+(U4 a, U4 b) { return {vaddq_u32(a.v, b.v)}; }
inline U4 operator-(U4 a, U4 b) { return {vsubq_u32(a.v, b.v)}; }
inline U4 widenLow(H8 a) { return {vmovl_u16(vget_low_u16(a.v))}; }
inline U4 widenHigh(H8 a) { return {vmovl_u16(vget_high_u16(a.v))}; }
inline U4 prefix(U4 a) {
  const uint32x4_t zero = vdupq_n_u32(0);
  const uint32x4_t v = vaddq_u32(a.v, vextq_u32(zero, a.v, 3));
  return {vaddq_u32(v, vextq_u32(zero, v, 2))};
}
inline U4 lastLane(U4 a) { return {vdupq_laneq_u32(a.v, 3)}; }
inline uint32_t firstLane(U4 a) { return vgetq_lane_u32(a.v, 0); }
inline F4 fromInt32s(const int32_t* p) { return {vcvtq_f32_s32(vld1q_s32(p))}; }
inline F4 interleaveLow(F4 a, F4 b) { return {vzip1q_f32(a.v, b.v)}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {vzip2q_f32(a.v, b.v)}; }
inline void storeByteLanes4(F4 a, F4 b, F4 c, F4 d, uint8_t* out) {
  const uint16x8_t ab = vcombine_u16(vqmovun_s32(vcvtq_s32_f32(a.v)), vqmovun_s32(vcvtq_s32_f32(b.v)));
  const uint16x8_t cd = vcombine_u16(vqmovun_s32(vcvtq_s32_f32(c.v)), vqmovun_s32(vcvtq_s32_f32(d.v)));
  vst1q_u8(out, vcombine_u8(vqmovn_u16(ab), vqmovn_u16(cd)));
}
inline H8 loadH(const int16_t* p) { return {vreinterpretq_u16_s16(vld1q_s16(p))}; }
inline void storeH(int16_t* p, H8 a) { vst1q_s16(p, vreinterpretq_s16_u16(a.v)); }
inline H8 averageRoundedSigned(H8 a, H8 b) {
  return {vreinterpretq_u16_s16(vrhaddq_s16(vreinterpretq_s16_u16(a.v), vreinterpretq_s16_u16(b.v)))};
}
inline void storeInterleaved(uint8_t* p, B16 a, B16 b) { vst2q_u8(p, uint8x16x2_t{{a.v, b.v}}); }
inline void storeInterleaved(int16_t* p, H8 a, H8 b) {
  vst2q_s16(p, int16x8x2_t{{vreinterpretq_s16_u16(a.v), vreinterpretq_s16_u16(b.v)}});
}
inline H8 pairSums(B16 b) { return {vpaddlq_u8(b.v)}; }
inline U4 pairSumsSigned(H8 a) { return {vreinterpretq_u32_s32(vpaddlq_s16(vreinterpretq_s16_u16(a.v)))}; }
template <int S>
inline B16 narrowRounded(H8 lo, H8 hi) {
  return {vcombine_u8(vrshrn_n_u16(lo.v, S), vrshrn_n_u16(hi.v, S))};
}
template <int S>
inline H8 narrowRoundedSigned(U4 lo, U4 hi) {
  const int16x8_t n = vcombine_s16(vrshrn_n_s32(vreinterpretq_s32_u32(lo.v), S),
                                   vrshrn_n_s32(vreinterpretq_s32_u32(hi.v), S));
  return {vreinterpretq_u16_s16(n)};
}
inline H8 operator-(H8 a, H8 b) { return {vsubq_u16(a.v, b.v)}; }
template <int S>
inline H8 shiftLeft(H8 a) { return {vshlq_n_u16(a.v, S)}; }
inline H8 interleaveLow(H8 a, H8 b) { return {vzip1q_u16(a.v, b.v)}; }
inline H8 interleaveHigh(H8 a, H8 b) { return {vzip2q_u16(a.v, b.v)}; }
// The 32-bit products c * k, shifted right by 15 - s and narrowed.
template <uint32_t K>
inline H8 mulShift15(H8 c) {
  constexpr int s = productShift(K);
  static_assert(s < 8 && (K >> s << s) == K, "K must be k 2^s with k < 2^16 and s < 8");
  constexpr uint16_t k = static_cast<uint16_t>(K >> s);
  return {vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(c.v), k), 15 - s),
                       vshrn_n_u32(vmull_high_n_u16(c.v, k), 15 - s))};
}
template <int S>
inline B16 narrowShiftSaturate(H8 lo, H8 hi) {
  return {vcombine_u8(vqshrun_n_s16(vreinterpretq_s16_u16(lo.v), S),
                      vqshrun_n_s16(vreinterpretq_s16_u16(hi.v), S))};
}
inline void loadPairs(const uint8_t* p, H8& even, H8& odd) {
  const uint8x8x2_t v = vld2_u8(p);
  even = {vmovl_u8(v.val[0])};
  odd = {vmovl_u8(v.val[1])};
}
inline void storeRgb16(uint8_t* out, B16 r, B16 g, B16 b) {
  vst3q_u8(out, uint8x16x3_t{{r.v, g.v, b.v}});
}
inline U4 truncU(F4 a) { return {vcvtq_u32_f32(a.v)}; }
inline U4 pairSums(U4 a, U4 b) { return {vpaddq_u32(a.v, b.v)}; }
inline void storeBytePairs(uint8_t* p, H8 first, H8 second) {
  vst2_u8(p, uint8x8x2_t{{vmovn_u16(first.v), vmovn_u16(second.v)}});
}
inline void loadRgb16(const uint8_t* p, F4 (&r)[4], F4 (&g)[4], F4 (&b)[4]) {
  const uint8x16x3_t px = vld3q_u8(p);
  F4* out[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    const uint16x8_t lo = vmovl_u8(vget_low_u8(px.val[c]));
    const uint16x8_t hi = vmovl_high_u8(px.val[c]);
    out[c][0] = {vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo)))};
    out[c][1] = {vcvtq_f32_u32(vmovl_high_u16(lo))};
    out[c][2] = {vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi)))};
    out[c][3] = {vcvtq_f32_u32(vmovl_high_u16(hi))};
  }
}
#endif

// The sixteen-byte set for rows over pixels selected by masks, as one type (simd8.h has the
// thirty-two-byte one): a step covers kStep pixels, whose channels loadRgb gives as six
// vectors c[2 ch + half]; maskBytes(p, half) and freshFrom(half, first) give the mask bytes and
// the "pixel index >= first" bytes in the same pixel order as c[2 ch + half].
struct Bytes16 {
  using B = B16;
  using Sum = ByteSum;
  static constexpr int kStep = 32;
  static void loadRgb(const uint8_t* p, B (&c)[6]) { loadRgb32(p, c); }
  static B maskBytes(const uint8_t* p, int half) { return loadBytes(p + 16 * half); }
  static B zero() { return zeroBytes(); }
  static B all() { return bytesFrom(0, 0); }
  static B freshFrom(int half, int first) { return bytesFrom(16 * half, first); }
};

// The four-lane set as one type, so that a row written once as a template over its lane set
// (simd8.h has the eight-lane one) is instantiated for each instruction set. The arithmetic,
// comparisons, select, sqrt and bits are found by argument lookup; what has no vector argument
// goes through these members.
struct Lanes4 {
  using F = F4;
  using M = M4;
  static constexpr int kCount = 4;
  static F splat(float x) { return simd::splat(x); }
  static F load(const float* p) { return simd::load(p); }
  static void store(float* p, F a) { simd::store(p, a); }
  static F fromInts(int32_t first) { return simd::fromInts(first); }
  static F fromBytes(const uint8_t* p) { return simd::fromBytes(p); }
  static void loadRgb(const uint8_t* p, F& r, F& g, F& b) { simd::loadRgb(p, r, g, b); }
  static void truncToInt(F a, int32_t* out) { simd::truncToInt(a, out); }
  static void toBytes(F v, int32_t* out) { simd::toBytes(v, out); }
  static void toByteLanes(F v, uint8_t* out) { simd::toByteLanes(v, out); }
  static F clampToByteRange(F v) { return simd::clampToByteRange(v); }
#if defined(__SSE2__) || defined(__aarch64__)
  using U = U4;
  static U loadU(const uint32_t* p) { return simd::loadU(p); }
  static F fromInt32s(const int32_t* p) { return simd::fromInt32s(p); }
#endif
  // True when each of the kCount bytes at p is at most t.
  static bool allAtMost(const uint8_t* p, int t) {
    return p[0] <= t && p[1] <= t && p[2] <= t && p[3] <= t;
  }
  // True when none of the kCount mask bytes at p is set.
  static bool noneSet(const uint8_t* p) {
    uint32_t four;
    std::memcpy(&four, p, sizeof four);
    return four == 0;
  }

  // The byte value of toBytes as a float: 0 ... 255, truncated.
  static F byteValue(F v) {
    int32_t t[4];
    simd::truncToInt(clampToByteRange(v), t);
    return simd::make(static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2]),
                      static_cast<float>(t[3]));
  }
  // trunc(r), trunc(g), trunc(b) (lanes within 0 ... 255) as the three bytes of each R8G8B8
  // pixel whose lane is set in `where`; the other pixels' bytes are not touched.
  static void storeRgbWhere(F r, F g, F b, M where, uint8_t* dst) {
    int32_t rt[4], gt[4], bt[4];
    simd::truncToInt(r, rt);
    simd::truncToInt(g, gt);
    simd::truncToInt(b, bt);
    const int set = bits(where);
    for (int i = 0; i < 4; ++i) {
      if (!((set >> i) & 1)) continue;
      dst[3 * i] = static_cast<uint8_t>(rt[i]);
      dst[3 * i + 1] = static_cast<uint8_t>(gt[i]);
      dst[3 * i + 2] = static_cast<uint8_t>(bt[i]);
    }
  }

  // Integer lanes, for table lookups by a computed index.
  struct I {
    int32_t v[4];
  };
  static I truncToIntV(F a) {
    I r;
    simd::truncToInt(a, r.v);
    return r;
  }
  // The low words of table[idx] as integers and the high words as float patterns.
  static void gatherPairs(const uint64_t* table, I idx, I& low, F& high) {
    float h[4];
    for (int i = 0; i < 4; ++i) {
      const uint64_t pair = table[idx.v[i]];
      low.v[i] = static_cast<int32_t>(static_cast<uint32_t>(pair));
      const uint32_t bits = static_cast<uint32_t>(pair >> 32);
      std::memcpy(&h[i], &bits, sizeof bits);
    }
    high = simd::load(h);
  }
  // a + 1 in the lanes of m.
  static I incrementWhere(I a, M m) {
    const int set = bits(m);
    for (int i = 0; i < 4; ++i) a.v[i] += (set >> i) & 1;
    return a;
  }
  // The low byte of each lane of keep (lanes hold 0 ... 255), 0 in the others.
  static void storeLowBytes(I a, M keep, uint8_t* out) {
    const int set = bits(keep);
    for (int i = 0; i < 4; ++i) out[i] = (set >> i) & 1 ? static_cast<uint8_t>(a.v[i]) : 0;
  }
};

}  // namespace simd
