// 128-bit integer steps of the AVX2 colour variant for its 16-pixel steps (x86-64 only).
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

}  // namespace
}  // namespace x86
}  // namespace detail
}  // namespace nti

#endif  // __x86_64__
