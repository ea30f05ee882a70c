// NEON colour variant for aarch64, where NEON is always present. RGB -> NV is the four-lane row
// of nti_color_lanes.h; NV -> RGB is written for NEON alone (see the SSE2 file why).
#if defined(__aarch64__)

#include <arm_neon.h>

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_lanes.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace detail {

namespace {

// Chroma terms of 8 pairs: the reference products (c * k) >> 15 with k = k' << s are formed as
// (c * k') >> (15 - s), which is the same integer. Y * 64 plus a term fits a signed 16-bit lane,
// and the saturating narrowing shift by 6 is the reference clamp.
struct Terms {
  int16x8_t r, g, b;
};

inline uint16x8_t mulShift(uint16x8_t c, uint16_t k, int shiftSel) {
  const uint32x4_t lo = vmull_n_u16(vget_low_u16(c), k);
  const uint32x4_t hi = vmull_high_n_u16(c, k);
  switch (shiftSel) {
    case 5:
      return vcombine_u16(vshrn_n_u32(lo, 5), vshrn_n_u32(hi, 5));
    case 6:
      return vcombine_u16(vshrn_n_u32(lo, 6), vshrn_n_u32(hi, 6));
    case 7:
      return vcombine_u16(vshrn_n_u32(lo, 7), vshrn_n_u32(hi, 7));
    default:
      return vcombine_u16(vshrn_n_u32(lo, 10), vshrn_n_u32(hi, 10));
  }
}

inline Terms chromaTerms(uint8x8_t u8, uint8x8_t v8) {
  const uint16x8_t u = vmovl_u8(u8);
  const uint16x8_t v = vmovl_u8(v8);
  const int16x8_t r = vreinterpretq_s16_u16(mulShift(v, 11485, 7));   // (v * 2940160) >> 15
  const int16x8_t gu = vreinterpretq_s16_u16(mulShift(u, 22553, 10)); // (u * 721696) >> 15
  const int16x8_t gv = vreinterpretq_s16_u16(mulShift(v, 2925, 6));   // (v * 1497600) >> 15
  const int16x8_t b = vreinterpretq_s16_u16(mulShift(u, 3629, 5));    // (u * 3716096) >> 15
  return {vsubq_s16(r, vdupq_n_s16(11453)), vsubq_s16(vdupq_n_s16(8701), vaddq_s16(gu, gv)),
          vsubq_s16(b, vdupq_n_s16(14484))};
}

inline uint8x16_t channel16(int16x8_t baseLo, int16x8_t baseHi, int16x8_t t) {
  const int16x8_t tLo = vzip1q_s16(t, t);
  const int16x8_t tHi = vzip2q_s16(t, t);
  return vcombine_u8(vqshrun_n_s16(vaddq_s16(baseLo, tLo), 6),
                     vqshrun_n_s16(vaddq_s16(baseHi, tHi), 6));
}

template <bool kNV21>
inline void nvStep16(const NvRows& r, int x) {
  const uint8x8x2_t uv = vld2_u8(r.uv + x);
  const Terms t = kNV21 ? chromaTerms(uv.val[1], uv.val[0]) : chromaTerms(uv.val[0], uv.val[1]);
  const uint8_t* ys[2] = {r.y0, r.y1};
  uint8_t* outs[2] = {r.rgb0, r.rgb1};
  for (int row = 0; row < 2; ++row) {
    const uint8x16_t y = vld1q_u8(ys[row] + x);
    const int16x8_t baseLo = vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(y), 6));
    const int16x8_t baseHi = vreinterpretq_s16_u16(vshll_high_n_u8(y, 6));
    uint8x16x3_t rgb;
    rgb.val[0] = channel16(baseLo, baseHi, t.r);
    rgb.val[1] = channel16(baseLo, baseHi, t.g);
    rgb.val[2] = channel16(baseLo, baseHi, t.b);
    vst3q_u8(outs[row] + 3 * x, rgb);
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

void nv12ToRgbNeon(const NvToRgbArgs& a) { nvToRgb<false>(a); }
void nv21ToRgbNeon(const NvToRgbArgs& a) { nvToRgb<true>(a); }
void rgbToNv12Neon(const RgbToNvArgs& a) { rgbToNvLanes<false>(a); }
void rgbToNv21Neon(const RgbToNvArgs& a) { rgbToNvLanes<true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __aarch64__
