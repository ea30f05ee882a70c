// 128-bit integer steps shared by the SSE2 and AVX2 colour variants (x86-64 only).
//
// NV -> RGB in 16-bit lanes: the chroma terms of the reference, (c * k) >> 15, are formed as
// the high half of (c << s) * k' with s * k' = k / 2 exactly, so every lane holds the very
// integer the scalar product gives. Y * 64 plus a term always fits a signed 16-bit lane; the
// arithmetic shift by 6 and the unsigned saturating pack then give the reference clamp
// (negative -> 0, 16384 and above -> 255).
#pragma once

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstdint>

namespace nti {
namespace detail {
namespace x86 {
// Internal linkage: the SSE2 and the AVX2 files each compile their own copy with their flags.
namespace {

constexpr short lane16(int v) { return static_cast<short>(v > 32767 ? v - 65536 : v); }

// Chroma multipliers: r = (V << 7) * 45940 >> 16, gu = (U << 6) * 22553 >> 16,
// gv = (V << 6) * 46800 >> 16, b = (U << 7) * 58064 >> 16.
constexpr int kMulR = 45940;
constexpr int kMulGU = 22553;
constexpr int kMulGV = 46800;
constexpr int kMulB = 58064;
constexpr int kOffR = 11453;
constexpr int kOffG = 8701;
constexpr int kOffB = 14484;

struct Terms128 {
  __m128i r, g, b;
};

// Terms of 8 chroma pairs as signed offsets to Y * 64.
template <bool kNV21>
inline Terms128 chromaTerms128(__m128i uv) {
  const __m128i even = _mm_and_si128(uv, _mm_set1_epi16(0xFF));
  const __m128i odd = _mm_srli_epi16(uv, 8);
  const __m128i u = kNV21 ? odd : even;
  const __m128i v = kNV21 ? even : odd;
  const __m128i r = _mm_mulhi_epu16(_mm_slli_epi16(v, 7), _mm_set1_epi16(lane16(kMulR)));
  const __m128i gu = _mm_mulhi_epu16(_mm_slli_epi16(u, 6), _mm_set1_epi16(lane16(kMulGU)));
  const __m128i gv = _mm_mulhi_epu16(_mm_slli_epi16(v, 6), _mm_set1_epi16(lane16(kMulGV)));
  const __m128i b = _mm_mulhi_epu16(_mm_slli_epi16(u, 7), _mm_set1_epi16(lane16(kMulB)));
  return {_mm_sub_epi16(r, _mm_set1_epi16(kOffR)),
          _mm_sub_epi16(_mm_set1_epi16(kOffG), _mm_add_epi16(gu, gv)),
          _mm_sub_epi16(b, _mm_set1_epi16(kOffB))};
}

// One channel of 16 pixels from their Y * 64 halves and the pixel-wise terms.
inline __m128i channel16(__m128i baseLo, __m128i baseHi, __m128i termLo, __m128i termHi) {
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(baseLo, termLo), 6),
                          _mm_srai_epi16(_mm_add_epi16(baseHi, termHi), 6));
}

// Four pixels held as 32-bit lanes 0x00BBGGRR -> their 12 bytes at the bottom, zeros above.
inline __m128i compact4(__m128i p) {
  const __m128i lo = _mm_and_si128(p, _mm_set1_epi64x(0xFFFFFF));
  const __m128i hi =
      _mm_and_si128(_mm_srli_epi64(p, 8), _mm_set1_epi64x(static_cast<long long>(0xFFFFFF000000ULL)));
  const __m128i x = _mm_or_si128(lo, hi);
  return _mm_or_si128(_mm_move_epi64(x), _mm_slli_si128(_mm_srli_si128(x, 8), 6));
}

// 16 pixels of planar R, G, B -> 48 bytes R, G, B, R, ... with SSE2 only.
inline void storeRgb16Sse2(uint8_t* out, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rgLo = _mm_unpacklo_epi8(r, g);
  const __m128i rgHi = _mm_unpackhi_epi8(r, g);
  const __m128i bLo = _mm_unpacklo_epi8(b, zero);
  const __m128i bHi = _mm_unpackhi_epi8(b, zero);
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

}  // namespace
}  // namespace x86
}  // namespace detail
}  // namespace nti

#endif  // __x86_64__
