// SSE2 colour variant: the x86-64 baseline, available on every x86-64 CPU.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_x86.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace detail {

namespace {

using namespace x86;

// Unaligned access is required: the RGB offset 3 * x and the caller's strides need not be
// multiples of 16.
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Pixels [x, x + 16) of both rows of a pair.
template <bool kNV21>
inline void nvStep16(const NvRows& r, int x) {
  // The terms are computed once and used for both rows. x doubles as the byte offset into the
  // chroma row, so it must be even to start on a whole pair.
  const Terms128 t = chromaTerms128<kNV21>(load16(r.uv + x));
  // Unpacking a term with itself repeats each lane, giving both pixels of a pair the same chroma
  // offset.
  const __m128i rLo = _mm_unpacklo_epi16(t.r, t.r), rHi = _mm_unpackhi_epi16(t.r, t.r);
  const __m128i gLo = _mm_unpacklo_epi16(t.g, t.g), gHi = _mm_unpackhi_epi16(t.g, t.g);
  const __m128i bLo = _mm_unpacklo_epi16(t.b, t.b), bHi = _mm_unpackhi_epi16(t.b, t.b);
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* ys[2] = {r.y0, r.y1};
  uint8_t* outs[2] = {r.rgb0, r.rgb1};
  for (int row = 0; row < 2; ++row) {
    const __m128i y = load16(ys[row] + x);
    const __m128i baseLo = _mm_slli_epi16(_mm_unpacklo_epi8(y, zero), 6);
    const __m128i baseHi = _mm_slli_epi16(_mm_unpackhi_epi8(y, zero), 6);
    storeRgb16Sse2(outs[row] + 3 * x, channel16(baseLo, baseHi, rLo, rHi),
                   channel16(baseLo, baseHi, gLo, gHi), channel16(baseLo, baseHi, bLo, bHi));
  }
}

template <bool kNV21>
void nvToRgb(const NvToRgbArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const NvRows r = nvRows(a, p);
    // Outputs never share bytes with the inputs: the last step may overlap.
    rowAny<16>(
        a.width, true, [&](int x) { nvStep16<kNV21>(r, x); },
        [&](int x, int n) { nvPairScalar<kNV21>(r.y0, r.y1, r.uv, r.rgb0, r.rgb1, x, n); });
  }
}

// Four pixels from 12 bytes at the bottom of c as 32-bit lanes 0x00BBGGRR.
inline __m128i expand4(__m128i c) {
  // The low half keeps bytes 0 to 7 and the high half receives bytes 6 to 13, so each half starts
  // with two whole pixels. The masks below keep the first at bits 0 to 23 and move the second to
  // bits 32 to 55, which also discards whatever lies above the 12 input bytes.
  const __m128i x = _mm_unpacklo_epi64(c, _mm_srli_si128(c, 6));
  const __m128i lo = _mm_and_si128(x, _mm_set1_epi64x(0xFFFFFF));
  const __m128i hi = _mm_and_si128(_mm_slli_epi64(x, 8),
                                   _mm_set1_epi64x(static_cast<long long>(0x00FFFFFF00000000ULL)));
  return _mm_or_si128(lo, hi);
}

// Blue is shifted down without a mask, so the top byte of each lane must be zero, as expand4
// leaves it.
inline Yuv4 yuvOfPixels(__m128i px) {
  const __m128i m = _mm_set1_epi32(0xFF);
  return yuvOf(_mm_cvtepi32_ps(_mm_and_si128(px, m)),
               _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), m)),
               _mm_cvtepi32_ps(_mm_srli_epi32(px, 16)));
}

// Pixels [x, x + 16) of both rows of a pair.
template <bool kNV21>
inline void rgbStep16(const RgbRows& r, int x) {
  const uint8_t* ins[2] = {r.rgb0, r.rgb1};
  uint8_t* ys[2] = {r.y0, r.y1};
  __m128i cb[4], cr[4];
  for (int k = 0; k < 4; ++k) cb[k] = cr[k] = _mm_setzero_si128();
  for (int row = 0; row < 2; ++row) {
    const uint8_t* p = ins[row] + 3 * x;
    const __m128i v0 = load16(p), v1 = load16(p + 16), v2 = load16(p + 32);
    // Four pixels take 12 bytes, so the groups start at bytes 0, 12, 24 and 36 of the 48 loaded.
    // The middle two straddle a register boundary and are joined from two loads.
    const __m128i c[4] = {v0, _mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)),
                          _mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8)),
                          _mm_srli_si128(v2, 4)};
    __m128i y[4];
    for (int k = 0; k < 4; ++k) {
      const Yuv4 q = yuvOfPixels(expand4(c[k]));
      y[k] = q.y;
      cb[k] = _mm_add_epi32(cb[k], q.cb);
      cr[k] = _mm_add_epi32(cr[k], q.cr);
    }
    // Both packs saturate, but Y is at most 255 and passes through unchanged, in pixel order.
    store16(ys[row] + x, _mm_packus_epi16(_mm_packs_epi32(y[0], y[1]), _mm_packs_epi32(y[2], y[3])));
  }
  // cb[k] holds the two-row sums of columns 4k to 4k + 3, so the arguments must stay in order for
  // the eight means to match their blocks.
  const __m128i cb16 = _mm_packs_epi32(blockMeans(cb[0], cb[1]), blockMeans(cb[2], cb[3]));
  const __m128i cr16 = _mm_packs_epi32(blockMeans(cr[0], cr[1]), blockMeans(cr[2], cr[3]));
  const __m128i first = kNV21 ? cr16 : cb16;
  const __m128i second = kNV21 ? cb16 : cr16;
  // Each mean fits a byte, so the two can share a 16-bit lane. In little-endian order the low byte
  // is stored first: 0x12 and 0x34 form 0x3412 and are written as 0x12, 0x34.
  store16(r.uv + x, _mm_or_si128(first, _mm_slli_epi16(second, 8)));
}

template <bool kNV21>
void rgbToNv(const RgbToNvArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const RgbRows r = rgbRows(a, p);
    // The scalar body takes an exclusive end column n and works in steps of two, matching the
    // vector body's whole chroma pairs.
    rowAny<16>(
        a.width, true, [&](int x) { rgbStep16<kNV21>(r, x); },
        [&](int x, int n) { rgbPairScalar<kNV21>(r.rgb0, r.rgb1, r.y0, r.y1, r.uv, x, n); });
  }
}

}  // namespace

void nv12ToRgbSse2(const NvToRgbArgs& a) { nvToRgb<false>(a); }
void nv21ToRgbSse2(const NvToRgbArgs& a) { nvToRgb<true>(a); }
void rgbToNv12Sse2(const RgbToNvArgs& a) { rgbToNv<false>(a); }
void rgbToNv21Sse2(const RgbToNvArgs& a) { rgbToNv<true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __x86_64__
