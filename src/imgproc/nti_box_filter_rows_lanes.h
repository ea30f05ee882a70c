// The vector row loops of the window sums and of the guided filter, written once over a lane
// set (simd::Lanes4, simd::Lanes8) and instantiated by each instruction set's unit. Every row
// does its scalar loop's operations in its order; the ends of rows shorter than a step go to
// the narrower table `Tail` (the scalar one under four lanes, the four-lane one under eight).
//
// Everything here has internal linkage: a unit compiled for AVX2 must not lend its copy of a
// row to a unit for a lesser instruction set.
#pragma once

#include <cstdint>

#include "imgproc/nti_box_filter_rows.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace {

// A row's table of rows for its ends.
using TailRows = const BoxFilterRows* (*)();

template <typename L, TailRows Tail>
void windowSumRowLanes(const uint32_t* top, const uint32_t* bottom, int k, int w, int32_t* out) {
  rowAny<L::kCount>(
      w, false,
      [&](int x) {
        const typename L::U s = L::loadU(bottom + x + k) - L::loadU(top + x + k) -
                                L::loadU(bottom + x) + L::loadU(top + x);
        storeU(reinterpret_cast<uint32_t*>(out + x), s);
      },
      [&](int x, int n) { Tail()->windowSumRow(top + x, bottom + x, k, n - x, out + x); });
}

template <typename L, TailRows Tail>
void windowMeanRowLanes(const float* top, const float* bottom, int k, int w, float divisor,
                        float* out) {
  const typename L::F d = L::splat(divisor);
  rowAny<L::kCount>(
      w, false,
      [&](int x) {
        const typename L::F s =
            ((L::load(bottom + x + k) - L::load(top + x + k)) - L::load(bottom + x)) +
            L::load(top + x);
        L::store(out + x, s / d);
      },
      [&](int x, int n) { Tail()->windowMeanRow(top + x, bottom + x, k, n - x, divisor, out + x); });
}

template <typename L, TailRows Tail>
void coefficientRowLanes(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                         const int32_t* sIp, int w, float inv, float nEps, float* a, float* b) {
  using F = typename L::F;
  const F vInv = L::splat(inv);
  const F vEps = L::splat(nEps);
  const F one = L::splat(1.0f);
  rowAny<L::kCount>(
      w, false,
      [&](int x) {
        const F fI = L::fromInt32s(sI + x);
        const F fp = L::fromInt32s(sp + x);
        const F m = vInv * fI;
        const F v = (vEps + L::fromInt32s(sII + x)) - m * fI;
        const F c = L::fromInt32s(sIp + x) - m * fp;
        const F ax = c * (one / v);
        L::store(a + x, ax);
        L::store(b + x, fp - ax * fI);
      },
      [&](int x, int n) {
        Tail()->coefficientRow(sI + x, sII + x, sp + x, sIp + x, n - x, inv, nEps, a + x, b + x);
      });
}

// Four vectors of samples at x: clamp((B + 0.5) + A * g) to 0 ... 255, NaN to 0, truncated,
// with the enlarged means of each vector from ab(at, A, B).
template <typename L, typename RowAB>
inline void outputStepLanes(RowAB ab, const uint8_t* g, int x, uint8_t* q) {
  using F = typename L::F;
  const F half = L::splat(0.5f);
  F s[4];
  for (int i = 0; i < 4; ++i) {
    const int at = x + L::kCount * i;
    F A, B;
    ab(at, A, B);
    s[i] = L::clampToByteRange((B + half) + A * L::fromBytes(g + at));
  }
  storeByteLanes4(s[0], s[1], s[2], s[3], q + x);
}

// The output rows may be written over their guide row: then the end goes to the narrower rows.
template <typename L, TailRows Tail>
void outputRowLanes(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q) {
  auto ab = [&](int at, typename L::F& a, typename L::F& b) {
    a = L::load(A + at);
    b = L::load(B + at);
  };
  rowAny<4 * L::kCount>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepLanes<L>(ab, g, x, q); },
      [&](int x, int n) { Tail()->outputRow(A + x, B + x, g + x, n - x, q + x); });
}

template <typename L, TailRows Tail>
void outputRowBlendLanes(const float* a0, const float* a1, const float* b0, const float* b1,
                         float w0, float w1, const uint8_t* g, int w, uint8_t* q) {
  const typename L::F v0 = L::splat(w0);
  const typename L::F v1 = L::splat(w1);
  auto ab = [&](int at, typename L::F& a, typename L::F& b) {
    a = L::load(a0 + at) * v0 + L::load(a1 + at) * v1;
    b = L::load(b0 + at) * v0 + L::load(b1 + at) * v1;
  };
  rowAny<4 * L::kCount>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepLanes<L>(ab, g, x, q); },
      [&](int x, int n) {
        Tail()->outputRowBlend(a0 + x, a1 + x, b0 + x, b1 + x, w0, w1, g + x, n - x, q + x);
      });
}

}  // namespace
}  // namespace nti
