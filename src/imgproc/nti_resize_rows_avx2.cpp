// AVX2 resize rows. This file alone is compiled for AVX2 (the build gives every *_avx2.cpp
// source -mavx2); the dispatch hands its table out only when the processor reports AVX2. The
// rows with no 256-bit form, and the row ends, use the SSE2 ones. The reduction by two, the
// interpolation and the blend are the lane rows of nti_resize_rows_lanes.h on the eight-lane
// set.
#include "imgproc/nti_resize_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "imgproc/nti_resize_rows_lanes.h"
#include "imgproc/nti_row_tail.h"
#include "ntiBase/simd8.h"

namespace nti {
namespace {

const ResizeRows& sse2() { return *sse2ResizeRows(); }

// The interpolation and the blend of nti_resize_rows_lanes.h on sixteen 16-bit lanes. The
// interpolation's gather is one byte shuffle per 128-bit half: it declines steps whose columns
// spread wider, or whose 16 bytes would run past the row, and the SSE2 row takes those.
struct WordLanes16 {
  static constexpr int kLanes = 32;
  static constexpr int kWords = 16;
  using H = simd::H16;
  static H load(const uint16_t* p) { return simd::loadH16(p); }
  static void storeWords(uint16_t* p, H a) { simd::storeH16(p, a); }
  static bool gather(const uint8_t* row, int width, const uint16_t* cols, H& v) {
    return simd::gatherNearPairs(row, width, cols, v);
  }
  static H splat(uint16_t x) { return simd::splat16x16(x); }
  static simd::U8 splatU(uint32_t x) { return simd::splatU8(x); }
  template <int S>
  static H narrowRoundedSigned(simd::U8 lo, simd::U8 hi) { return simd::narrowRoundedSigned32<S>(lo, hi); }
  static void store(uint8_t* p, simd::B32 b) { simd::storeBytes32(p, b); }
};

NTI_ALIGNED_LOOPS void lerpRowU8Avx2(const uint8_t* row, int srcWidth, const uint16_t* x0, const uint16_t* w, int n,
                   uint16_t* out) {
  lerpRowU8Lanes<WordLanes16>(row, srcWidth, x0, w, n, out, sse2().lerpRowU8);
}

NTI_ALIGNED_LOOPS void blendRowU16Avx2(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out) {
  blendRowU16Lanes<WordLanes16>(h0, h1, w1, n, out, sse2().blendRowU16);
}

// The reduction by two of nti_resize_rows_lanes.h on 32 bytes.
struct ByteLanes32 {
  static constexpr int kLanes = 32;
  using Sums = simd::H16;
  static simd::B32 load(const uint8_t* p) { return simd::loadBytes32(p); }
  static void store(uint8_t* p, simd::B32 b) { simd::storeBytes32(p, b); }
  static Sums pairSums(simd::B32 b) { return simd::pairSums32(b); }
  template <int S>
  static simd::B32 narrowRounded(Sums lo, Sums hi) { return simd::narrowRounded32<S>(lo, hi); }
};

void reduce2RowU8Avx2(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* out) {
  reduce2RowU8Lanes<ByteLanes32>(s0, s1, n, out, sse2().reduce2RowU8);
}

}  // namespace

const ResizeRows* avx2ResizeRows() {
  if (!cpu::supported(cpu::Isa::kAvx2)) return nullptr;
  static const ResizeRows table = [] {
    ResizeRows t = sse2();
    t.name = "avx2";
    t.isa = cpu::Isa::kAvx2;
    t.lerpRowU8 = lerpRowU8Avx2;
    t.blendRowU16 = blendRowU16Avx2;
    t.reduce2RowU8 = reduce2RowU8Avx2;
    return t;
  }();
  return &table;
}

}  // namespace nti

#else

namespace nti {
const ResizeRows* avx2ResizeRows() { return nullptr; }
}  // namespace nti

#endif
