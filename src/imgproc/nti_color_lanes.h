// The colour conversions written once over a colour lane set: ColorLanes4 below (ntiBase/simd4.h)
// for the SSE2 and the NEON variants, the eight-lane one of the AVX2 variant beside it. NV -> RGB in 16-bit lanes: every chroma term is the reference's integer
// (c * k) >> 15, Y * 64 plus a term always fits a signed 16-bit lane, and the saturating
// narrowing shift by 6 is the reference clamp (negative -> 0, 16384 and above -> 255).
// RGB -> NV: the reference's single-precision operations in its order, lane by lane.
//
// Internal linkage, as for every helper an instruction set's file compiles with its own flags.
#pragma once

#include <type_traits>

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_row_tail.h"
#include "ntiBase/simd4.h"
#if defined(__AVX2__)
#include "ntiBase/simd8.h"
#endif

namespace nti {
namespace detail {
namespace {

// What the colour rows take from a lane set besides the operations found by argument lookup:
// kPixels pixels per NV -> RGB step, kGroups vectors of kCount float lanes per 16-pixel
// RGB -> NV step, and a narrower set (or void) for rows shorter than one step.
struct ColorLanes4 {
  using B = simd::B16;
  using H = simd::H8;
  using F = simd::F4;
  using U = simd::U4;
  using Narrower = void;
  static constexpr int kPixels = 16;
  static constexpr int kGroups = 4;
  static constexpr bool kStreams = false;
  static B loadBytes(const uint8_t* p) { return simd::loadBytes(p); }
  static H splat16(uint16_t x) { return simd::splat16(x); }
  static F splat(float x) { return simd::splat(x); }
  static U splatU(uint32_t x) { return simd::splatU(x); }
  template <bool kStream>
  static void storeRgb(uint8_t* out, B r, B g, B b) { simd::storeRgb16(out, r, g, b); }
  static void streamFence() {}
  static void storeLuma(const F (&y)[4], uint8_t* out) { simd::storeByteLanes4(y[0], y[1], y[2], y[3], out); }
  // The rounded means of the eight 2x2 blocks, first's and second's interleaved.
  static void storeBlockMeans(const U (&first)[4], const U (&second)[4], uint8_t* out) {
    const H f = simd::narrowRoundedSigned<2>(pairSums(first[0], first[1]), pairSums(first[2], first[3]));
    const H s = simd::narrowRoundedSigned<2>(pairSums(second[0], second[1]), pairSums(second[2], second[3]));
    simd::storeBytePairs(out, f, s);
  }
};

#if defined(__AVX2__)
struct ColorLanes8 {
  using B = simd::B32;
  using H = simd::H16;
  using F = simd::F8;
  using U = simd::U8;
  using Narrower = ColorLanes4;
  static constexpr int kPixels = 32;
  static constexpr int kGroups = 2;
  static constexpr bool kStreams = true;
  static B loadBytes(const uint8_t* p) { return simd::loadBytes32(p); }
  static H splat16(uint16_t x) { return simd::splat16x16(x); }
  static F splat(float x) { return simd::Lanes8::splat(x); }
  static U splatU(uint32_t x) { return simd::splatU8(x); }
  template <bool kStream>
  static void storeRgb(uint8_t* out, B r, B g, B b) { simd::storeRgb32<kStream>(out, r, g, b); }
  // The streamed stores are ordered before whatever the caller does next.
  static void streamFence() { _mm_sfence(); }
  static void storeLuma(const F (&y)[2], uint8_t* out) { simd::storeByteLanes2(y[0], y[1], out); }
  static void storeBlockMeans(const U (&first)[2], const U (&second)[2], uint8_t* out) {
    simd::storeBlockMeanPairs(first[0], first[1], second[0], second[1], out);
  }
};
#endif

// Pixels [x, x + L::kPixels) of both rows of a pair and their chroma pairs.
template <class L, bool kNV21, bool kStream>
inline void nvStepLanes(const NvRows& r, int x) {
  using H = typename L::H;
  // Unqualified calls: argument lookup finds each set's overloads (simd8.h's sit in an unnamed
  // namespace, which qualified lookup in simd does not reach past simd4.h's).
  using simd::mulShift15;
  using simd::narrowShiftSaturate;
  using simd::shiftLeft;
  H even, odd;
  loadPairs(r.uv + x, even, odd);
  const H u = kNV21 ? odd : even;
  const H v = kNV21 ? even : odd;
  const H tr = mulShift15<2940160>(v) - L::splat16(11453);
  const H tg = L::splat16(8701) - (mulShift15<721696>(u) + mulShift15<1497600>(v));
  const H tb = mulShift15<3716096>(u) - L::splat16(14484);
  // Each term serves both pixels of its pair.
  const H t[3][2] = {{interleaveLow(tr, tr), interleaveHigh(tr, tr)},
                     {interleaveLow(tg, tg), interleaveHigh(tg, tg)},
                     {interleaveLow(tb, tb), interleaveHigh(tb, tb)}};
  const uint8_t* ys[2] = {r.y0, r.y1};
  uint8_t* outs[2] = {r.rgb0, r.rgb1};
  for (int row = 0; row < 2; ++row) {
    const typename L::B y = L::loadBytes(ys[row] + x);
    const H baseLo = shiftLeft<6>(widenLow(y));
    const H baseHi = shiftLeft<6>(widenHigh(y));
    typename L::B c[3];
    for (int ch = 0; ch < 3; ++ch)
      c[ch] = narrowShiftSaturate<6>(baseLo + t[ch][0], baseHi + t[ch][1]);
    L::template storeRgb<kStream>(outs[row] + 3 * x, c[0], c[1], c[2]);
  }
}

// Pixels [0, n) of a pair, n below L::kPixels: the narrower set's steps, then the scalar code.
template <class L, bool kNV21>
inline void nvShortRow(const NvRows& r, int n) {
  using N = typename L::Narrower;
  if constexpr (std::is_void<N>::value) {
    nvPairScalar<kNV21>(r.y0, r.y1, r.uv, r.rgb0, r.rgb1, 0, n);
  } else {
    rowAny<N::kPixels>(
        n, true, [&](int x) { nvStepLanes<N, kNV21, false>(r, x); },
        [&](int, int m) { nvShortRow<N, kNV21>(r, m); });
  }
}

template <class L, bool kNV21, bool kStream>
void nvRowsLanes(const NvToRgbArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const NvRows r = nvRows(a, p);
    // Outputs never share bytes with the inputs: the last step may overlap (and then is not
    // aligned, so it is stored normally).
    rowAny<L::kPixels>(
        a.width, true,
        [&](int x) {
          if (kStream && x % L::kPixels == 0)
            nvStepLanes<L, kNV21, true>(r, x);
          else
            nvStepLanes<L, kNV21, false>(r, x);
        },
        [&](int, int n) { nvShortRow<L, kNV21>(r, n); });
  }
}

// Destinations this large are written past the caches where the set can: they cannot stay
// cached anyway, and streaming spares the reads of every destination line before its write.
constexpr long kStreamBytes = 4L << 20;

template <class L, bool kNV21>
void nvToRgbLanes(const NvToRgbArgs& a) {
  if constexpr (L::kStreams) {
    // Every streamed step starts at 3 kPixels bytes times a whole number from a row start:
    // 16-byte aligned when the first row and the stride are.
    const bool aligned =
        ((reinterpret_cast<uintptr_t>(a.rgb) | static_cast<uintptr_t>(a.rgbStride)) & 15) == 0;
    if (aligned && 2L * a.rowPairs * a.rgbStride >= kStreamBytes) {
      nvRowsLanes<L, kNV21, true>(a);
      L::streamFence();
      return;
    }
  }
  nvRowsLanes<L, kNV21, false>(a);
}

// Pixels [x, x + 16) of both rows of a pair. For byte inputs every value lies in [0, 255.5]
// (the sums are monotone in each input, so the extremes are at the corners of the colour
// cube): truncation alone gives the reference's clamp-then-truncate.
template <class L, bool kNV21>
inline void rgbStep16Lanes(const RgbRows& r, int x) {
  using F = typename L::F;
  using U = typename L::U;
  constexpr int kG = L::kGroups;
  const F kYr = L::splat(0.299f), kYg = L::splat(0.587f), kYb = L::splat(0.114f);
  const F kBr = L::splat(-0.1687f), kBg = L::splat(0.3313f), kBb = L::splat(0.5f);
  const F kRr = L::splat(0.5f), kRg = L::splat(0.4187f), kRb = L::splat(0.0813f);
  const F kMid = L::splat(128.0f);
  const uint8_t* ins[2] = {r.rgb0, r.rgb1};
  uint8_t* ys[2] = {r.y0, r.y1};
  U cb[kG], cr[kG];
  for (int k = 0; k < kG; ++k) cb[k] = cr[k] = L::splatU(0);
  for (int row = 0; row < 2; ++row) {
    F R[kG], G[kG], B[kG], Y[kG];
    loadRgb16(ins[row] + 3 * x, R, G, B);
    for (int k = 0; k < kG; ++k) {
      Y[k] = (kYr * R[k] + kYg * G[k]) + kYb * B[k];
      const F Cb = ((kBr * R[k] - kBg * G[k]) + kBb * B[k]) + kMid;
      const F Cr = ((kRr * R[k] - kRg * G[k]) - kRb * B[k]) + kMid;
      cb[k] = cb[k] + truncU(Cb);
      cr[k] = cr[k] + truncU(Cr);
    }
    L::storeLuma(Y, ys[row] + x);
  }
  if (kNV21)
    L::storeBlockMeans(cr, cb, r.uv + x);
  else
    L::storeBlockMeans(cb, cr, r.uv + x);
}

template <class L, bool kNV21>
void rgbToNvLanes(const RgbToNvArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const RgbRows r = rgbRows(a, p);
    rowAny<16>(
        a.width, true, [&](int x) { rgbStep16Lanes<L, kNV21>(r, x); },
        [&](int x, int n) { rgbPairScalar<kNV21>(r.rgb0, r.rgb1, r.y0, r.y1, r.uv, x, n); });
  }
}

}  // namespace
}  // namespace detail
}  // namespace nti
