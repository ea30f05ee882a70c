// SSE2 resize rows: SSE2 is part of every x86-64 processor. Every row is a four-lane row of
// nti_resize_rows_lanes.h.
#include "imgproc/nti_resize_rows.h"

#if defined(__x86_64__)

#include "imgproc/nti_resize_rows_lanes.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace {

// The interpolation and the blend of nti_resize_rows_lanes.h on eight 16-bit lanes.
struct WordLanes8 {
  using H = simd::H8;
  static constexpr int kLanes = 16;
  // Half of kLanes: the blend builds each 16-byte store from two calls of eight words, at x and x
  // + 8.
  static constexpr int kWords = 8;
  static H load(const uint16_t* p) { return simd::loadH(reinterpret_cast<const int16_t*>(p)); }
  static void storeWords(uint16_t* p, H a) { simd::storeH(reinterpret_cast<int16_t*>(p), a); }
  // Never declines a step, so the width goes unused and the scalar row serves only the row end.
  static bool gather(const uint8_t* row, int, const uint16_t* cols, H& v) {
    v = simd::gatherPairs(row, cols);
    return true;
  }
  static H splat(uint16_t x) { return simd::splat16(x); }
  static simd::U4 splatU(uint32_t x) { return simd::splatU(x); }
  // The blend uses S = 8: with h0 = h1 = 65280, the biased sum 8323072 becomes 32512, and adding
  // 32768 back gives 65280, high byte 255.
  template <int S>
  static H narrowRoundedSigned(simd::U4 lo, simd::U4 hi) { return simd::narrowRoundedSigned<S>(lo, hi); }
  static void store(uint8_t* p, simd::B16 b) { simd::storeBytes(p, b); }
};

NTI_ALIGNED_LOOPS void lerpRowU8Sse2(const uint8_t* row, int srcWidth, const uint16_t* x0, const uint16_t* w,
                   int n, uint16_t* out) {
  // A sixteen-output step that the AVX2 gather declines arrives here with n = 16.
  lerpRowU8Lanes<WordLanes8>(row, srcWidth, x0, w, n, out, scalarResizeRows()->lerpRowU8);
}

NTI_ALIGNED_LOOPS void blendRowU16Sse2(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out) {
  blendRowU16Lanes<WordLanes8>(h0, h1, w1, n, out, scalarResizeRows()->blendRowU16);
}

// Filled by position: reduce2RowU8 and nearHalfRowU8 share a signature, so swapping them would
// still compile.
const ResizeRows kSse2 = {"sse2",           cpu::Isa::kSse2,     lerpRowU8Sse2,
                          blendRowU16Sse2,  reduce2RowU8Lanes,   reduce2RowS16Lanes,
                          doubleRowU8Lanes, nearHalfRowU8Lanes,  doubleRowS16Lanes,
                          nearHalfRowS16Lanes};

}  // namespace

// The AVX2 table starts as a copy of this one, so rows it does not replace follow changes here.
const ResizeRows* sse2ResizeRows() { return &kSse2; }

}  // namespace nti

#else

namespace nti {
const ResizeRows* sse2ResizeRows() { return nullptr; }
}  // namespace nti

#endif
