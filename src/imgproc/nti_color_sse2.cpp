// SSE2 colour variant: the x86-64 baseline, available on every x86-64 CPU. RGB -> NV is the
// four-lane row of nti_color_lanes.h; NV -> RGB is written for SSE2 alone, its chroma products
// formed as high halves of 16-bit products where NEON narrows widened ones.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_lanes.h"
#include "imgproc/nti_color_x86.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace detail {

namespace {

using namespace x86;

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Pixels [x, x + 16) of both rows of a pair.
template <bool kNV21>
inline void nvStep16(const NvRows& r, int x) {
  const Terms128 t = chromaTerms128<kNV21>(load16(r.uv + x));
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

}  // namespace

void nv12ToRgbSse2(const NvToRgbArgs& a) { nvToRgb<false>(a); }
void nv21ToRgbSse2(const NvToRgbArgs& a) { nvToRgb<true>(a); }
void rgbToNv12Sse2(const RgbToNvArgs& a) { rgbToNvLanes<false>(a); }
void rgbToNv21Sse2(const RgbToNvArgs& a) { rgbToNvLanes<true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __x86_64__
