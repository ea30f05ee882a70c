// The row loops on four lanes: SSE2 on x86-64 (part of every such processor), Advanced SIMD on
// 64-bit Arm (always present). The table rows, the reduction and the enlargement have no
// eight-lane form: the AVX2 table takes them from here.
#include "imgproc/nti_box_filter_rows.h"

#if defined(__SSE2__) || defined(__aarch64__)

#include <cstdint>

#include "imgproc/nti_box_filter_rows_lanes.h"
#include "imgproc/nti_row_tail.h"
#include "ntiBase/simd4.h"

namespace nti {
namespace {

using simd::B16;
using simd::F4;
using simd::H8;
using simd::Lanes4;
using simd::U4;

// cur[i] = above[i] + p for the four entries at `at`.
inline void storeOnAbove(const uint32_t* above, uint32_t* cur, int at, U4 p) {
  storeU(cur + at, simd::loadU(above + at) + p);
}

// Running sums of sixteen bytes from the carry on, in four vectors; the carry becomes the
// last. The sums of eight bytes fit 16 bits: they are formed there and widened after.
inline void byteSums(B16 x, U4& carry, U4 (&p)[4]) {
  const H8 lo = prefix(widenLow(x));
  const H8 hi = prefix(widenHigh(x));
  p[0] = widenLow(lo) + carry;
  p[1] = widenHigh(lo) + carry;
  carry = lastLane(p[1]);
  p[2] = widenLow(hi) + carry;
  p[3] = widenHigh(hi) + carry;
  carry = lastLane(p[3]);
}

// Running sums of sixteen products of bytes (lo and hi, at most 255 * 255 each), widened first.
inline void productSums(H8 lo, H8 hi, U4& carry, U4 (&p)[4]) {
  p[0] = prefix(widenLow(lo)) + carry;
  p[1] = prefix(widenHigh(lo)) + lastLane(p[0]);
  p[2] = prefix(widenLow(hi)) + lastLane(p[1]);
  p[3] = prefix(widenHigh(hi)) + lastLane(p[2]);
  carry = lastLane(p[3]);
}

inline void storeSums(const uint32_t* above, uint32_t* cur, int at, const U4 (&p)[4]) {
  for (int i = 0; i < 4; ++i) storeOnAbove(above, cur, at + 4 * i, p[i]);
}

void tableRowU8Lanes(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur) {
  U4 carry = simd::splatU(0);
  cur[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    U4 p[4];
    byteSums(simd::loadBytes(src + c), carry, p);
    storeSums(above, cur, c + 1, p);
  }
  uint32_t run = firstLane(carry);
  for (; c < n; ++c) {
    run += src[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

void tableRowU8AndSquareLanes(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur,
                              const uint32_t* aboveSq, uint32_t* curSq) {
  U4 carry = simd::splatU(0);
  U4 carrySq = simd::splatU(0);
  cur[0] = 0;
  curSq[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const B16 x = simd::loadBytes(src + c);
    U4 p[4], q[4];
    byteSums(x, carry, p);
    storeSums(above, cur, c + 1, p);
    const H8 lo = widenLow(x);
    const H8 hi = widenHigh(x);
    productSums(lo * lo, hi * hi, carrySq, q);
    storeSums(aboveSq, curSq, c + 1, q);
  }
  uint32_t run = firstLane(carry);
  uint32_t runSq = firstLane(carrySq);
  for (; c < n; ++c) {
    const uint32_t v = src[c];
    run += v;
    runSq += v * v;
    cur[c + 1] = above[c + 1] + run;
    curSq[c + 1] = aboveSq[c + 1] + runSq;
  }
}

void tableRowU8ProductLanes(const uint8_t* a, const uint8_t* b, int n, const uint32_t* above,
                            uint32_t* cur) {
  U4 carry = simd::splatU(0);
  cur[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const B16 xa = simd::loadBytes(a + c);
    const B16 xb = simd::loadBytes(b + c);
    U4 q[4];
    productSums(widenLow(xa) * widenLow(xb), widenHigh(xa) * widenHigh(xb), carry, q);
    storeSums(above, cur, c + 1, q);
  }
  uint32_t run = firstLane(carry);
  for (; c < n; ++c) {
    run += static_cast<uint32_t>(a[c]) * b[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

void halveRowU8Lanes(const uint8_t* src, int n, uint8_t* out) {
  auto step = [&](int x) {
    B16 even, odd;
    simd::loadEvenOdd(src + 2 * x, even, odd);
    // (a * 128 + b * 128 + 128) >> 8 is the rounded average (a + b + 1) >> 1.
    simd::storeBytes(out + x, averageRounded(even, odd));
  };
  rowAny<16>(n, bytesApart(out, n, src, 2 * n), step, [&](int x, int end) {
    scalarBoxFilterRows()->halveRowU8(src + 2 * x, end - x, out + x);
  });
}

void blendRowsU8Lanes(const uint8_t* t0, const uint8_t* t1, int w0, int n, uint8_t* out) {
  const H8 v0 = simd::splat16(static_cast<uint16_t>(w0));
  const H8 v1 = simd::splat16(static_cast<uint16_t>(256 - w0));
  const H8 half = simd::splat16(128);
  // At most 255 * 256 + 128: every sum fits an unsigned 16-bit lane.
  auto step = [&](int x) {
    const B16 a = simd::loadBytes(t0 + x);
    const B16 b = simd::loadBytes(t1 + x);
    const H8 lo = widenLow(a) * v0 + widenLow(b) * v1 + half;
    const H8 hi = widenHigh(a) * v0 + widenHigh(b) * v1 + half;
    simd::storeBytes(out + x, highBytes(lo, hi));
  };
  rowAny<16>(n, bytesApart(out, n, t0, n) && bytesApart(out, n, t1, n), step,
             [&](int x, int end) {
               scalarBoxFilterRows()->blendRowsU8(t0 + x, t1 + x, w0, end - x, out + x);
             });
}

void doubleRowF32Lanes(const float* s, const float* w0, const float* w1, int d0, int d1,
                       float* out) {
  const BoxFilterRows& scalar = *scalarBoxFilterRows();
  int d = d0;
  if ((d & 1) != 0 && d < d1) {
    scalar.doubleRowF32(s, w0, w1, d, d + 1, out);
    ++d;
  }
  // From an even d = 2m the left taps run m - 1, m, m, m + 1, m + 1, ...: pairs of
  // consecutive samples interleaved.
  for (; d + 8 <= d1; d += 8) {
    const int m = d >> 1;
    const F4 a = simd::load(s + m - 1);
    const F4 b = simd::load(s + m);
    const F4 c = simd::load(s + m + 1);
    simd::store(out + d, interleaveLow(a, b) * simd::load(w0 + d) +
                             interleaveLow(b, c) * simd::load(w1 + d));
    simd::store(out + d + 4, interleaveHigh(a, b) * simd::load(w0 + d + 4) +
                                 interleaveHigh(b, c) * simd::load(w1 + d + 4));
  }
  if (d < d1) scalar.doubleRowF32(s, w0, w1, d, d1, out);
}

#if defined(__SSE2__)
constexpr const char* kName = "sse2";
constexpr cpu::Isa kIsa = cpu::Isa::kSse2;
#else
constexpr const char* kName = "neon";
constexpr cpu::Isa kIsa = cpu::Isa::kNeon;
#endif

const BoxFilterRows kLanes4 = {
    kName,
    kIsa,
    tableRowU8Lanes,
    tableRowU8AndSquareLanes,
    tableRowU8ProductLanes,
    windowSumRowLanes<Lanes4, scalarBoxFilterRows>,
    windowMeanRowLanes<Lanes4, scalarBoxFilterRows>,
    coefficientRowLanes<Lanes4, scalarBoxFilterRows>,
    outputRowLanes<Lanes4, scalarBoxFilterRows>,
    outputRowBlendLanes<Lanes4, scalarBoxFilterRows>,
    halveRowU8Lanes,
    blendRowsU8Lanes,
    doubleRowF32Lanes,
};

}  // namespace

#if defined(__SSE2__)
const BoxFilterRows* sse2BoxFilterRows() { return &kLanes4; }
const BoxFilterRows* neonBoxFilterRows() { return nullptr; }
#else
const BoxFilterRows* sse2BoxFilterRows() { return nullptr; }
const BoxFilterRows* neonBoxFilterRows() { return &kLanes4; }
#endif

}  // namespace nti

#else

namespace nti {
const BoxFilterRows* sse2BoxFilterRows() { return nullptr; }
const BoxFilterRows* neonBoxFilterRows() { return nullptr; }
}  // namespace nti

#endif
