// The colour conversions written once on the four-lane set (ntiBase/simd4.h) for the SSE2 and
// the NEON variants. NV -> RGB in 16-bit lanes: every chroma term is the reference's integer
// (c * k) >> 15, Y * 64 plus a term always fits a signed 16-bit lane, and the saturating
// narrowing shift by 6 is the reference clamp (negative -> 0, 16384 and above -> 255).
// RGB -> NV: the reference's single-precision operations in its order, lane by lane.
//
// Internal linkage, as for every helper an instruction set's file compiles with its own flags.
#pragma once

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_row_tail.h"
#include "ntiBase/simd4.h"

namespace nti {
namespace detail {
namespace {

// Pixels [x, x + 16) of both rows of a pair and their eight chroma pairs.
template <bool kNV21>
inline void nvStep16Lanes(const NvRows& r, int x) {
  using simd::B16;
  using simd::H8;
  H8 even, odd;
  simd::loadPairs(r.uv + x, even, odd);
  const H8 u = kNV21 ? odd : even;
  const H8 v = kNV21 ? even : odd;
  const H8 tr = simd::mulShift15<2940160>(v) - simd::splat16(11453);
  const H8 tg = simd::splat16(8701) - (simd::mulShift15<721696>(u) + simd::mulShift15<1497600>(v));
  const H8 tb = simd::mulShift15<3716096>(u) - simd::splat16(14484);
  // Each term serves both pixels of its pair.
  const H8 t[3][2] = {{interleaveLow(tr, tr), interleaveHigh(tr, tr)},
                      {interleaveLow(tg, tg), interleaveHigh(tg, tg)},
                      {interleaveLow(tb, tb), interleaveHigh(tb, tb)}};
  const uint8_t* ys[2] = {r.y0, r.y1};
  uint8_t* outs[2] = {r.rgb0, r.rgb1};
  for (int row = 0; row < 2; ++row) {
    const B16 y = simd::loadBytes(ys[row] + x);
    const H8 baseLo = simd::shiftLeft<6>(widenLow(y));
    const H8 baseHi = simd::shiftLeft<6>(widenHigh(y));
    B16 c[3];
    for (int ch = 0; ch < 3; ++ch)
      c[ch] = simd::narrowShiftSaturate<6>(baseLo + t[ch][0], baseHi + t[ch][1]);
    storeRgb16(outs[row] + 3 * x, c[0], c[1], c[2]);
  }
}

template <bool kNV21>
void nvToRgbLanes(const NvToRgbArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const NvRows r = nvRows(a, p);
    // Outputs never share bytes with the inputs: the last step may overlap.
    rowAny<16>(
        a.width, true, [&](int x) { nvStep16Lanes<kNV21>(r, x); },
        [&](int x, int n) { nvPairScalar<kNV21>(r.y0, r.y1, r.uv, r.rgb0, r.rgb1, x, n); });
  }
}

// Pixels [x, x + 16) of both rows of a pair. For byte inputs every value lies in [0, 255.5]
// (the sums are monotone in each input, so the extremes are at the corners of the colour
// cube): truncation alone gives the reference's clamp-then-truncate.
template <bool kNV21>
inline void rgbStep16Lanes(const RgbRows& r, int x) {
  using simd::F4;
  using simd::U4;
  const F4 kYr = simd::splat(0.299f), kYg = simd::splat(0.587f), kYb = simd::splat(0.114f);
  const F4 kBr = simd::splat(-0.1687f), kBg = simd::splat(0.3313f), kBb = simd::splat(0.5f);
  const F4 kRr = simd::splat(0.5f), kRg = simd::splat(0.4187f), kRb = simd::splat(0.0813f);
  const F4 kMid = simd::splat(128.0f);
  const uint8_t* ins[2] = {r.rgb0, r.rgb1};
  uint8_t* ys[2] = {r.y0, r.y1};
  U4 cb[4], cr[4];
  for (int k = 0; k < 4; ++k) cb[k] = cr[k] = simd::splatU(0);
  for (int row = 0; row < 2; ++row) {
    F4 R[4], G[4], B[4], Y[4];
    simd::loadRgb16(ins[row] + 3 * x, R, G, B);
    for (int k = 0; k < 4; ++k) {
      Y[k] = (kYr * R[k] + kYg * G[k]) + kYb * B[k];
      const F4 Cb = ((kBr * R[k] - kBg * G[k]) + kBb * B[k]) + kMid;
      const F4 Cr = ((kRr * R[k] - kRg * G[k]) - kRb * B[k]) + kMid;
      cb[k] = cb[k] + truncU(Cb);
      cr[k] = cr[k] + truncU(Cr);
    }
    storeByteLanes4(Y[0], Y[1], Y[2], Y[3], ys[row] + x);
  }
  // The rounded means of the eight 2x2 blocks.
  const simd::H8 cb8 = simd::narrowRoundedSigned<2>(pairSums(cb[0], cb[1]), pairSums(cb[2], cb[3]));
  const simd::H8 cr8 = simd::narrowRoundedSigned<2>(pairSums(cr[0], cr[1]), pairSums(cr[2], cr[3]));
  storeBytePairs(r.uv + x, kNV21 ? cr8 : cb8, kNV21 ? cb8 : cr8);
}

template <bool kNV21>
void rgbToNvLanes(const RgbToNvArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const RgbRows r = rgbRows(a, p);
    rowAny<16>(
        a.width, true, [&](int x) { rgbStep16Lanes<kNV21>(r, x); },
        [&](int x, int n) { rgbPairScalar<kNV21>(r.rgb0, r.rgb1, r.y0, r.y1, r.uv, x, n); });
  }
}

}  // namespace
}  // namespace detail
}  // namespace nti
