// The resize rows written once on the four-lane set's byte and 16-bit lanes (ntiBase/simd4.h)
// for the SSE2 and the NEON tables: the exact halvings and doublings. Each does its scalar
// row's integer arithmetic, every intermediate fitting its lanes.
//
// Internal linkage, as for every helper an instruction set's file compiles with its own flags.
#pragma once

#include <cstdint>

#include "imgproc/nti_resize_rows.h"
#include "imgproc/nti_row_tail.h"
#include "ntiBase/simd4.h"

// The SSE2 and AVX2 tables' interpolation and blend start their loops on a 64-byte boundary
// where the compiler takes the request (GCC): the blend's loop ran 5 % slower on the x86-64
// processor measured (AMD EPYC) when the link put it 32 bytes past one, whatever its code.
#if defined(__GNUC__) && !defined(__clang__)
#define NTI_ALIGNED_LOOPS __attribute__((aligned(64), optimize("align-loops=64")))
#else
#define NTI_ALIGNED_LOOPS __attribute__((aligned(64)))
#endif

namespace nti {
namespace {

inline void reduce2RowS16Lanes(const int16_t* s0, const int16_t* s1, int n, int16_t* out) {
  // Four sums of four samples in 32-bit lanes; their rounded means fit 16 bits.
  auto four = [&](int x) {
    return pairSumsSigned(simd::loadH(s0 + 2 * x)) + pairSumsSigned(simd::loadH(s1 + 2 * x));
  };
  rowAny<8>(
      n, bytesApart(out, 2L * n, s0, 4L * n) && bytesApart(out, 2L * n, s1, 4L * n),
      [&](int x) { simd::storeH(out + x, simd::narrowRoundedSigned<2>(four(x), four(x + 4))); },
      [&](int x, int end) {
        scalarResizeRows()->reduce2RowS16(s0 + 2 * x, s1 + 2 * x, end - x, out + x);
      });
}

// The samples of the doubling rows: (a + b + 1) >> 1 is the rounded average, for bytes and
// for signed 16-bit samples alike.
struct ByteSamples {
  using T = uint8_t;
  using V = simd::B16;
  static constexpr int kLanes = 16;
  static V load(const T* p) { return simd::loadBytes(p); }
  static void store(T* p, V v) { simd::storeBytes(p, v); }
  static V half(V a, V b) { return averageRounded(a, b); }
  using Sums = simd::H8;
  static Sums pairSums(V v) { return simd::pairSums(v); }
  template <int S>
  static V narrowRounded(Sums lo, Sums hi) { return simd::narrowRounded<S>(lo, hi); }
};
struct SignedWordSamples {
  using T = int16_t;
  using V = simd::H8;
  static constexpr int kLanes = 8;
  static V load(const T* p) { return simd::loadH(p); }
  static void store(T* p, V v) { simd::storeH(p, v); }
  static V half(V a, V b) { return averageRoundedSigned(a, b); }
};

// Sums of four bytes, at most 1020, in the 16-bit lanes of L::Sums, half as many as L's bytes.
// The AVX2 table instantiates it on the eight-lane byte set (simd8.h), whose tail row is SSE2's.
template <typename L>
void reduce2RowU8Lanes(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* out,
                       void (*tailRow)(const uint8_t*, const uint8_t*, int, uint8_t*)) {
  constexpr int kHalf = L::kLanes / 2;
  auto sums = [&](int x) {
    return L::pairSums(L::load(s0 + 2 * x)) + L::pairSums(L::load(s1 + 2 * x));
  };
  rowAny<L::kLanes>(
      n, bytesApart(out, n, s0, 2L * n) && bytesApart(out, n, s1, 2L * n),
      [&](int x) { L::store(out + x, L::template narrowRounded<2>(sums(x), sums(x + kHalf))); },
      [&](int x, int end) { tailRow(s0 + 2 * x, s1 + 2 * x, end - x, out + x); });
}

// The interpolation on the 16-bit lanes of L::H, L::kWords outputs a step: (256 - w) a + w b
// of each output's source pair, gathered as one word (a low, b high). The sum is at most
// 255 * 256 and fits an unsigned 16-bit lane, as does each product. L::gather may decline a
// step (the AVX2 set's shuffle does for widely spread columns); tailRow then takes it.
template <typename L>
void lerpRowU8Lanes(const uint8_t* row, int srcWidth, const uint16_t* x0, const uint16_t* w, int n,
                    uint16_t* out,
                    void (*tailRow)(const uint8_t*, int, const uint16_t*, const uint16_t*, int,
                                    uint16_t*)) {
  using H = typename L::H;
  const H full = L::splat(256);
  rowAny<L::kWords>(
      n, false,
      [&](int x) {
        H v;
        if (!L::gather(row, srcWidth, x0 + x, v)) {
          tailRow(row, srcWidth, x0 + x, w + x, L::kWords, out + x);
          return;
        }
        const H wb = L::load(w + x);
        L::storeWords(out + x, lowBytesOf(v) * (full - wb) + highBytesOf(v) * wb);
      },
      [&](int x, int end) { tailRow(row, srcWidth, x0 + x, w + x, end - x, out + x); });
}

// The blend on the 16-bit lanes of L::H, L::kLanes output bytes a step, for the SSE2 and the
// AVX2 tables (the NEON one multiplies the unsigned words directly, see there).
// h - 32768 as signed lanes, so that one multiply-add of the pair (h0, h1) by (256 - w1, w1)
// gives s - 2^23 exactly in 32 bits, s = h0 (256 - w1) + h1 w1 <= 255 * 2^16. Its arithmetic
// shift by 8, s / 2^8 - 2^15, fits a signed 16-bit lane (the -128 undoes the narrowing's
// rounding); adding 2^15 back, wrapping, gives s / 2^8, whose high byte is s >> 16.
template <typename L>
void blendRowU16Lanes(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out,
                      void (*tailRow)(const uint16_t*, const uint16_t*, int, int, uint8_t*)) {
  using H = typename L::H;
  constexpr int kHalf = L::kLanes / 2;
  const H bias = L::splat(0x8000);
  const H weights = interleaveLow(L::splat(static_cast<uint16_t>(256 - w1)),
                                  L::splat(static_cast<uint16_t>(w1)));
  const auto unround = L::splatU(static_cast<uint32_t>(-128));
  auto words = [&](int x) {
    const H a = L::load(h0 + x) - bias;
    const H b = L::load(h1 + x) - bias;
    return L::template narrowRoundedSigned<8>(mulAddPairs(interleaveLow(a, b), weights) + unround,
                                              mulAddPairs(interleaveHigh(a, b), weights) + unround) +
           bias;
  };
  rowAny<L::kLanes>(
      n, bytesApart(out, n, h0, 2L * n) && bytesApart(out, n, h1, 2L * n),
      [&](int x) { L::store(out + x, highBytes(words(x), words(x + kHalf))); },
      [&](int x, int end) { tailRow(h0 + x, h1 + x, w1, end - x, out + x); });
}
// Pairs (x, x + 1), x < srcWidth - 1, fill out[2x + 1] and out[2x + 2]; the scalar row takes
// short rows and rows written over their source.
template <typename L>
void doubleRowLanes(const typename L::T* r, int srcWidth, typename L::T* out,
                    void (*scalarRow)(const typename L::T*, int, typename L::T*)) {
  using T = typename L::T;
  const int pairs = srcWidth - 1;
  if (pairs < L::kLanes || !bytesApart(out, 2L * srcWidth * sizeof(T), r, srcWidth * sizeof(T))) {
    scalarRow(r, srcWidth, out);
    return;
  }
  out[0] = r[0];
  out[2 * srcWidth - 1] = r[srcWidth - 1];
  rowAny<L::kLanes>(
      pairs, true,
      [&](int x) {
        const typename L::V a = L::load(r + x);
        const typename L::V b = L::load(r + x + 1);
        const typename L::V m = L::half(a, b);
        storeInterleaved(out + 2 * x + 1, L::half(m, a), L::half(m, b));
      },
      [](int, int) {});
}

template <typename L>
void nearHalfRowLanes(const typename L::T* a, const typename L::T* b, int n, typename L::T* out,
                      void (*scalarRow)(const typename L::T*, const typename L::T*, int,
                                        typename L::T*)) {
  const long bytes = static_cast<long>(n) * sizeof(typename L::T);
  rowAny<L::kLanes>(
      n, bytesApart(out, bytes, a, bytes) && bytesApart(out, bytes, b, bytes),
      [&](int x) {
        const typename L::V va = L::load(a + x);
        L::store(out + x, L::half(va, L::half(va, L::load(b + x))));
      },
      [&](int x, int end) { scalarRow(a + x, b + x, end - x, out + x); });
}

// Aligned on 64 bytes: its loop (two unaligned stores per sixteen pairs) took twice as long on
// the x86-64 processors measured (AMD EPYC) when the link put an instruction of it across a
// 64-byte boundary, whatever the code of the row.
__attribute__((aligned(64))) inline void doubleRowU8Lanes(const uint8_t* r, int srcWidth,
                                                           uint8_t* out) {
  doubleRowLanes<ByteSamples>(r, srcWidth, out, scalarResizeRows()->doubleRowU8);
}
inline void reduce2RowU8Lanes(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* out) {
  reduce2RowU8Lanes<ByteSamples>(s0, s1, n, out, scalarResizeRows()->reduce2RowU8);
}
inline void nearHalfRowU8Lanes(const uint8_t* a, const uint8_t* b, int n, uint8_t* out) {
  nearHalfRowLanes<ByteSamples>(a, b, n, out, scalarResizeRows()->nearHalfRowU8);
}
// Aligned on 64 bytes as the byte doubling: its loop took 1.4 times as long, its code
// unchanged, when the rows above it grew and moved it.
__attribute__((aligned(64))) inline void doubleRowS16Lanes(const int16_t* r, int srcWidth, int16_t* out) {
  doubleRowLanes<SignedWordSamples>(r, srcWidth, out, scalarResizeRows()->doubleRowS16);
}
inline void nearHalfRowS16Lanes(const int16_t* a, const int16_t* b, int n, int16_t* out) {
  nearHalfRowLanes<SignedWordSamples>(a, b, n, out, scalarResizeRows()->nearHalfRowS16);
}

}  // namespace
}  // namespace nti
