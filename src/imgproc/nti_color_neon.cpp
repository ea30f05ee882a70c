// NEON colour variant for aarch64, where NEON is always present.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace detail {

namespace {

// Chroma terms of 8 pairs: the reference products (c * k) >> 15 with k = k' << s are formed as
// (c * k') >> (15 - s), which is the same integer. Y * 64 plus a term fits a signed 16-bit lane,
// and the saturating narrowing shift by 6 is the reference clamp.
struct Terms {
  // One signed lane per chroma pair. The widest term is b, from -14484 at u = 0 to 28918 - 14484 =
  // 14434 at u = 255, so adding the largest Y * 64, 16320, peaks at 30754 and stays below 32767.
  int16x8_t r, g, b;
};

// The shift count of vshrn_n_u32 must be a compile-time constant, hence the switch; a count other
// than 5, 6 or 7 is treated as 10. The narrowing keeps just the low 16 bits, so k and the shift
// must leave a result below 65536.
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
  // Reading the unsigned results as signed is valid because they stay below 32768: the largest of
  // the four is 255 * 3629 >> 5 = 28918.
  const int16x8_t r = vreinterpretq_s16_u16(mulShift(v, 11485, 7));   // (v * 2940160) >> 15
  const int16x8_t gu = vreinterpretq_s16_u16(mulShift(u, 22553, 10)); // (u * 721696) >> 15
  const int16x8_t gv = vreinterpretq_s16_u16(mulShift(v, 2925, 6));   // (v * 1497600) >> 15
  const int16x8_t b = vreinterpretq_s16_u16(mulShift(u, 3629, 5));    // (u * 3716096) >> 15
  // Neutral chroma 128 leaves just the rounding half in each channel: for r, (128 * 11485 >> 7) -
  // 11453 = 32, so Y = 100 gives (6400 + 32) >> 6 = 100.
  return {vsubq_s16(r, vdupq_n_s16(11453)), vsubq_s16(vdupq_n_s16(8701), vaddq_s16(gu, gv)),
          vsubq_s16(b, vdupq_n_s16(14484))};
}

inline uint8x16_t channel16(int16x8_t baseLo, int16x8_t baseHi, int16x8_t t) {
  // A chroma pair colours two neighbouring pixels, so zipping t with itself repeats its lanes as
  // t0, t0, t1, t1 and so on, in step with the sixteen Y values.
  const int16x8_t tLo = vzip1q_s16(t, t);
  const int16x8_t tHi = vzip2q_s16(t, t);
  return vcombine_u8(vqshrun_n_s16(vaddq_s16(baseLo, tLo), 6),
                     vqshrun_n_s16(vaddq_s16(baseHi, tHi), 6));
}

template <bool kNV21>
inline void nvStep16(const NvRows& r, int x) {
  // The pixel column x is also the byte offset into the chroma row, since two pixels share two
  // chroma bytes. It must be even, or U and V would change places.
  const uint8x8x2_t uv = vld2_u8(r.uv + x);
  const Terms t = kNV21 ? chromaTerms(uv.val[1], uv.val[0]) : chromaTerms(uv.val[0], uv.val[1]);
  const uint8_t* ys[2] = {r.y0, r.y1};
  uint8_t* outs[2] = {r.rgb0, r.rgb1};
  for (int row = 0; row < 2; ++row) {
    const uint8x16_t y = vld1q_u8(ys[row] + x);
    // The widening shift gives Y * 64 directly, at most 16320, on the same scale as the chroma
    // terms.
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

// For byte inputs every value lies in [0, 255.5] (the sums are monotone in each input, so the
// extremes are at the corners of the colour cube): truncation alone gives the reference's
// clamp-then-truncate.
inline uint32x4_t trunc4(float32x4_t f) { return vcvtq_u32_f32(f); }

// Values stay in 32-bit lanes so that rgbStep16 can add up the chroma of two rows without widening
// again.
struct Yuv4 {
  uint32x4_t y, cb, cr;
};

// Separate multiplies and adds in the reference order; never a fused multiply-add.
inline Yuv4 yuvOf(uint32x4_t r, uint32x4_t g, uint32x4_t b) {
  const float32x4_t R = vcvtq_f32_u32(r);
  const float32x4_t G = vcvtq_f32_u32(g);
  const float32x4_t B = vcvtq_f32_u32(b);
  // A fused step rounds once where the reference rounds twice, and a sum close to an integer could
  // then truncate to a different byte.
  const float32x4_t y = vaddq_f32(vaddq_f32(vmulq_n_f32(R, 0.299f), vmulq_n_f32(G, 0.587f)),
                                  vmulq_n_f32(B, 0.114f));
  const float32x4_t cb = vaddq_f32(
      vaddq_f32(vsubq_f32(vmulq_n_f32(R, -0.1687f), vmulq_n_f32(G, 0.3313f)), vmulq_n_f32(B, 0.5f)),
      vdupq_n_f32(128.0f));
  // Pure red gives the upper extreme, 127.5 + 128 = 255.5, which truncates to 255 and still fits a
  // byte.
  const float32x4_t cr = vaddq_f32(
      vsubq_f32(vsubq_f32(vmulq_n_f32(R, 0.5f), vmulq_n_f32(G, 0.4187f)), vmulq_n_f32(B, 0.0813f)),
      vdupq_n_f32(128.0f));
  return {trunc4(y), trunc4(cb), trunc4(cr)};
}

template <bool kNV21>
inline void rgbStep16(const RgbRows& r, int x) {
  const uint8_t* ins[2] = {r.rgb0, r.rgb1};
  uint8_t* ys[2] = {r.y0, r.y1};
  uint32x4_t cb[4], cr[4];
  // The chroma sums are cleared once per step, not per row, because they collect both rows of each
  // 2x2 block.
  for (int k = 0; k < 4; ++k) cb[k] = cr[k] = vdupq_n_u32(0);
  for (int row = 0; row < 2; ++row) {
    const uint8x16x3_t px = vld3q_u8(ins[row] + 3 * x);
    const uint16x8_t c16[3][2] = {{vmovl_u8(vget_low_u8(px.val[0])), vmovl_high_u8(px.val[0])},
                                  {vmovl_u8(vget_low_u8(px.val[1])), vmovl_high_u8(px.val[1])},
                                  {vmovl_u8(vget_low_u8(px.val[2])), vmovl_high_u8(px.val[2])}};
    uint16x4_t y4[4];
    for (int k = 0; k < 4; ++k) {
      // k walks the sixteen pixels in quarters: h picks the 8-lane half and high its upper four
      // lanes, so k = 2 holds pixels 8 to 11 and k = 3 pixels 12 to 15.
      const int h = k / 2;
      const bool high = (k & 1) != 0;
      const uint32x4_t R = high ? vmovl_high_u16(c16[0][h]) : vmovl_u16(vget_low_u16(c16[0][h]));
      const uint32x4_t G = high ? vmovl_high_u16(c16[1][h]) : vmovl_u16(vget_low_u16(c16[1][h]));
      const uint32x4_t B = high ? vmovl_high_u16(c16[2][h]) : vmovl_u16(vget_low_u16(c16[2][h]));
      const Yuv4 q = yuvOf(R, G, B);
      y4[k] = vmovn_u32(q.y);
      cb[k] = vaddq_u32(cb[k], q.cb);
      cr[k] = vaddq_u32(cr[k], q.cr);
    }
    // These narrowing moves drop the high bits without saturating, which loses nothing because Y
    // never exceeds 255.
    vst1q_u8(ys[row] + x, vcombine_u8(vmovn_u16(vcombine_u16(y4[0], y4[1])),
                                      vmovn_u16(vcombine_u16(y4[2], y4[3]))));
  }
  const uint32x4_t two = vdupq_n_u32(2);
  // The lanes already hold column sums of both rows; the pairwise add joins neighbouring columns
  // into four-pixel block sums. Adding 2 before the shift rounds: 100, 101, 101, 101 sum to 403,
  // and 405 >> 2 = 101.
  const uint32x4_t cbA = vshrq_n_u32(vaddq_u32(vpaddq_u32(cb[0], cb[1]), two), 2);
  const uint32x4_t cbB = vshrq_n_u32(vaddq_u32(vpaddq_u32(cb[2], cb[3]), two), 2);
  const uint32x4_t crA = vshrq_n_u32(vaddq_u32(vpaddq_u32(cr[0], cr[1]), two), 2);
  const uint32x4_t crB = vshrq_n_u32(vaddq_u32(vpaddq_u32(cr[2], cr[3]), two), 2);
  const uint8x8_t cb8 = vmovn_u16(vcombine_u16(vmovn_u32(cbA), vmovn_u32(cbB)));
  const uint8x8_t cr8 = vmovn_u16(vcombine_u16(vmovn_u32(crA), vmovn_u32(crB)));
  uint8x8x2_t uv;
  uv.val[0] = kNV21 ? cr8 : cb8;
  uv.val[1] = kNV21 ? cb8 : cr8;
  vst2_u8(r.uv + x, uv);
}

template <bool kNV21>
void rgbToNv(const RgbToNvArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const RgbRows r = rgbRows(a, p);
    // Both bodies start at even columns and give the same bytes, so a column may be covered by
    // either, or twice, as long as the outputs do not overlap the RGB input.
    rowAny<16>(
        a.width, true, [&](int x) { rgbStep16<kNV21>(r, x); },
        [&](int x, int n) { rgbPairScalar<kNV21>(r.rgb0, r.rgb1, r.y0, r.y1, r.uv, x, n); });
  }
}

}  // namespace

// The template flag changes nothing but the order of the chroma bytes: false puts U first, true
// puts V first.
void nv12ToRgbNeon(const NvToRgbArgs& a) { nvToRgb<false>(a); }
void nv21ToRgbNeon(const NvToRgbArgs& a) { nvToRgb<true>(a); }
void rgbToNv12Neon(const RgbToNvArgs& a) { rgbToNv<false>(a); }
void rgbToNv21Neon(const RgbToNvArgs& a) { rgbToNv<true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __aarch64__
