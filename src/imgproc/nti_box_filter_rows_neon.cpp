// NEON row loops for 64-bit Arm, where NEON is always present.
#include "imgproc/nti_box_filter_rows.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>

#include "imgproc/nti_row_tail.h"

namespace nti {
namespace {

// Inclusive prefix sum of four 32-bit lanes plus the carry in every lane.
inline uint32x4_t prefix4(uint32x4_t v, uint32x4_t carry) {
  // The zero vector supplies the lanes that vextq_u32 shifts in from below.
  const uint32x4_t zero = vdupq_n_u32(0);
  // Each add folds in a copy moved up, first by one lane and then by two, so two adds complete the
  // prefix. Lanes 1 2 3 4 become 1 3 5 7, then 1 3 6 10.
  v = vaddq_u32(v, vextq_u32(zero, v, 3));
  v = vaddq_u32(v, vextq_u32(zero, v, 2));
  return vaddq_u32(v, carry);
}

// The top lane of an inclusive prefix is the running sum so far. It is copied to all four lanes
// because prefix4 adds the carry lane by lane.
inline uint32x4_t lastLane(uint32x4_t v) { return vdupq_laneq_u32(v, 3); }

// Callers pass at = c + 1, since column 0 of a table row holds the leading zero. The additions
// wrap modulo 2^32, as in the scalar row.
inline void storeRow(const uint32_t* above, uint32_t* cur, int at, uint32x4_t p) {
  vst1q_u32(cur + at, vaddq_u32(vld1q_u32(above + at), p));
}

// Sixteen 16-bit values (two vectors) prefix-summed into four 32-bit vectors, stored on top of
// the row above.
inline void prefixStore16(uint16x8_t lo, uint16x8_t hi, uint32x4_t& carry, const uint32_t* above,
                          uint32_t* cur, int at) {
  // The four prefixes form a chain: each needs the last lane of the one before, so they cannot be
  // reordered. The samples are widened to 32 bits before any addition, so 16-bit products cannot
  // overflow while being summed.
  const uint32x4_t q0 = prefix4(vmovl_u16(vget_low_u16(lo)), carry);
  const uint32x4_t q1 = prefix4(vmovl_u16(vget_high_u16(lo)), lastLane(q0));
  const uint32x4_t q2 = prefix4(vmovl_u16(vget_low_u16(hi)), lastLane(q1));
  const uint32x4_t q3 = prefix4(vmovl_u16(vget_high_u16(hi)), lastLane(q2));
  // The carry is passed by reference and has to leave here as the sum up to the sixteenth value,
  // because the next step continues from it.
  carry = lastLane(q3);
  storeRow(above, cur, at, q0);
  storeRow(above, cur, at + 4, q1);
  storeRow(above, cur, at + 8, q2);
  storeRow(above, cur, at + 12, q3);
}

// Whole groups of 16 samples go through prefixStore16, and the rest continue one by one from the
// carry. With n = 20 the step writes cur[1] to cur[16] and the loop cur[17] to cur[20]; with n = 0
// only cur[0] is written.
void tableRowU8Neon(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur) {
  uint32x4_t carry = vdupq_n_u32(0);
  cur[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const uint8x16_t x = vld1q_u8(src + c);
    prefixStore16(vmovl_u8(vget_low_u8(x)), vmovl_u8(vget_high_u8(x)), carry, above, cur, c + 1);
  }
  // All lanes of the carry are equal, so any lane gives the running sum; it is still 0 when the
  // row was shorter than 16 samples.
  uint32_t run = vgetq_lane_u32(carry, 0);
  for (; c < n; ++c) {
    run += src[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

// Both tables are built from one load of the samples, but each keeps its own carry and its own row
// above. Mixing up the two carries would corrupt every later column of the row.
void tableRowU8AndSquareNeon(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur,
                             const uint32_t* aboveSq, uint32_t* curSq) {
  uint32x4_t carry = vdupq_n_u32(0);
  uint32x4_t carrySq = vdupq_n_u32(0);
  cur[0] = 0;
  curSq[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const uint8x16_t x = vld1q_u8(src + c);
    prefixStore16(vmovl_u8(vget_low_u8(x)), vmovl_u8(vget_high_u8(x)), carry, above, cur, c + 1);
    // vmull_u8 widens to 16 bits while multiplying. The largest square, 255 * 255 = 65025, still
    // fits an unsigned lane.
    prefixStore16(vmull_u8(vget_low_u8(x), vget_low_u8(x)),
                  vmull_u8(vget_high_u8(x), vget_high_u8(x)), carrySq, aboveSq, curSq, c + 1);
  }
  uint32_t run = vgetq_lane_u32(carry, 0);
  uint32_t runSq = vgetq_lane_u32(carrySq, 0);
  for (; c < n; ++c) {
    const uint32_t v = src[c];
    run += v;
    runSq += v * v;
    cur[c + 1] = above[c + 1] + run;
    curSq[c + 1] = aboveSq[c + 1] + runSq;
  }
}

// The same scheme as the table of squares, with the two factors taken from different rows. With a
// and b the same row it gives the table of squares.
void tableRowU8ProductNeon(const uint8_t* a, const uint8_t* b, int n, const uint32_t* above,
                           uint32_t* cur) {
  uint32x4_t carry = vdupq_n_u32(0);
  cur[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const uint8x16_t xa = vld1q_u8(a + c);
    const uint8x16_t xb = vld1q_u8(b + c);
    // Only the products are formed in 16 bits; prefixStore16 sums them in 32 bits, since two large
    // products already exceed 65535.
    prefixStore16(vmull_u8(vget_low_u8(xa), vget_low_u8(xb)),
                  vmull_u8(vget_high_u8(xa), vget_high_u8(xb)), carry, above, cur, c + 1);
  }
  uint32_t run = vgetq_lane_u32(carry, 0);
  for (; c < n; ++c) {
    run += static_cast<uint32_t>(a[c]) * b[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

// Both table rows are read up to index w + k - 1, so they need at least w + k entries.
void windowSumRowNeon(const uint32_t* top, const uint32_t* bottom, int k, int w, int32_t* out) {
  rowAny<4>(
      w, false,
      [&](int x) {
        // The table entries may have wrapped around, yet the differences stay right modulo 2^32.
        // For example 4 - 4294967290 gives 10, so the result is exact whenever the true window sum
        // fits an int32_t.
        const uint32x4_t s = vaddq_u32(
            vsubq_u32(vsubq_u32(vld1q_u32(bottom + x + k), vld1q_u32(top + x + k)),
                      vld1q_u32(bottom + x)),
            vld1q_u32(top + x));
        vst1q_s32(out + x, vreinterpretq_s32_u32(s));
      },
      [&](int x, int n) { scalarBoxFilterRows()->windowSumRow(top + x, bottom + x, k, n - x, out + x); });
}

// The float counterpart of windowSumRowNeon. Here the order of the operations matters, since each
// one rounds.
void windowMeanRowNeon(const float* top, const float* bottom, int k, int w, float divisor,
                       float* out) {
  const float32x4_t d = vdupq_n_f32(divisor);
  rowAny<4>(
      w, false,
      [&](int x) {
        // The nesting follows the scalar expression exactly; regrouping it, say as two differences
        // subtracted, could change the last bits.
        const float32x4_t s = vaddq_f32(
            vsubq_f32(vsubq_f32(vld1q_f32(bottom + x + k), vld1q_f32(top + x + k)),
                      vld1q_f32(bottom + x)),
            vld1q_f32(top + x));
        // A true division, because multiplying by a precomputed 1 / divisor could round
        // differently from the scalar loop.
        vst1q_f32(out + x, vdivq_f32(s, d));
      },
      [&](int x, int n) {
        scalarBoxFilterRows()->windowMeanRow(top + x, bottom + x, k, n - x, divisor, out + x);
      });
}

// Works on window sums, not means, so v and c are both scaled by the sample count and the factor
// cancels in a. With inv = 0.25, nEps = 3, sI = sp = 10 and sII = sIp = 30: m = 2.5, v = 33 - 25 =
// 8, c = 5, a = 0.625 and b = 3.75.
void coefficientRowNeon(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                        const int32_t* sIp, int w, float inv, float nEps, float* a, float* b) {
  const float32x4_t vInv = vdupq_n_f32(inv);
  const float32x4_t vEps = vdupq_n_f32(nEps);
  const float32x4_t one = vdupq_n_f32(1.0f);
  rowAny<4>(
      w, false,
      [&](int x) {
        const float32x4_t fI = vcvtq_f32_s32(vld1q_s32(sI + x));
        const float32x4_t fp = vcvtq_f32_s32(vld1q_s32(sp + x));
        const float32x4_t m = vmulq_f32(vInv, fI);
        // The product is rounded before the subtraction. A fused vfmsq_f32 would round once and
        // break the equality with the other variants.
        const float32x4_t v =
            vsubq_f32(vaddq_f32(vEps, vcvtq_f32_s32(vld1q_s32(sII + x))), vmulq_f32(m, fI));
        const float32x4_t c = vsubq_f32(vcvtq_f32_s32(vld1q_s32(sIp + x)), vmulq_f32(m, fp));
        // The reciprocal is taken first and then multiplied, as in the scalar loop; c / v directly
        // could differ in the last bit.
        const float32x4_t ax = vmulq_f32(c, vdivq_f32(one, v));
        vst1q_f32(a + x, ax);
        vst1q_f32(b + x, vsubq_f32(fp, vmulq_f32(ax, fI)));
      },
      [&](int x, int n) {
        scalarBoxFilterRows()->coefficientRow(sI + x, sII + x, sp + x, sIp + x, n - x, inv, nEps,
                                              a + x, b + x);
      });
}

// clamp((B + 0.5) + A * g): maxnm turns NaN into 0, the conversion truncates toward zero.
inline int32x4_t sampleNeon(float32x4_t A, float32x4_t B, uint32x4_t g32) {
  // The 0.5 is added to B before the product, in the scalar order. With the later truncation it
  // rounds to nearest: 12.7 becomes 13.2 and then 13.
  const float32x4_t q =
      vaddq_f32(vaddq_f32(B, vdupq_n_f32(0.5f)), vmulq_f32(A, vcvtq_f32_u32(g32)));
  const float32x4_t lo = vmaxnmq_f32(q, vdupq_n_f32(0.0f));
  // The minimum comes after NaN has been removed, so the conversion only receives values from 0 to
  // 255.
  return vcvtq_s32_f32(vminq_f32(lo, vdupq_n_f32(255.0f)));
}

// The callable ab(x, A, B) supplies the coefficients of four samples from column x, which lets the
// direct and the blended row share this step. All 16 guide samples are loaded before the store, so
// q may be the guide row itself within a step.
template <typename RowAB>
void outputStepNeon(RowAB ab, const uint8_t* g, int x, uint8_t* q) {
  const uint8x16_t gx = vld1q_u8(g + x);
  const uint16x8_t glo = vmovl_u8(vget_low_u8(gx));
  const uint16x8_t ghi = vmovl_u8(vget_high_u8(gx));
  const uint32x4_t gs[4] = {vmovl_u16(vget_low_u16(glo)), vmovl_u16(vget_high_u16(glo)),
                            vmovl_u16(vget_low_u16(ghi)), vmovl_u16(vget_high_u16(ghi))};
  int32x4_t s[4];
  for (int i = 0; i < 4; ++i) {
    float32x4_t A, B;
    ab(x + 4 * i, A, B);
    s[i] = sampleNeon(A, B, gs[i]);
  }
  // The samples already lie in 0 ... 255, so the saturating narrowings change no value and serve
  // only to pack 32 bits down to 8.
  const uint16x8_t p01 = vcombine_u16(vqmovun_s32(s[0]), vqmovun_s32(s[1]));
  const uint16x8_t p23 = vcombine_u16(vqmovun_s32(s[2]), vqmovun_s32(s[3]));
  vst1q_u8(q + x, vcombine_u8(vqmovn_u16(p01), vqmovn_u16(p23)));
}

void outputRowNeon(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q) {
  auto ab = [&](int x, float32x4_t& a, float32x4_t& b) {
    a = vld1q_f32(A + x);
    b = vld1q_f32(B + x);
  };
  // When q lies over g, a step that went back over finished columns would read outputs as guide
  // samples; bytesApart tells rowAny whether the two rows are separate.
  rowAny<16>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepNeon(ab, g, x, q); },
      [&](int x, int n) { scalarBoxFilterRows()->outputRow(A + x, B + x, g + x, n - x, q + x); });
}

void outputRowBlendNeon(const float* a0, const float* a1, const float* b0, const float* b1,
                        float w0, float w1, const uint8_t* g, int w, uint8_t* q) {
  const float32x4_t v0 = vdupq_n_f32(w0);
  const float32x4_t v1 = vdupq_n_f32(w1);
  auto ab = [&](int x, float32x4_t& a, float32x4_t& b) {
    // Two rounded products and one sum, as in the scalar blend, then handed to the same step as
    // the direct row.
    a = vaddq_f32(vmulq_f32(vld1q_f32(a0 + x), v0), vmulq_f32(vld1q_f32(a1 + x), v1));
    b = vaddq_f32(vmulq_f32(vld1q_f32(b0 + x), v0), vmulq_f32(vld1q_f32(b1 + x), v1));
  };
  rowAny<16>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepNeon(ab, g, x, q); },
      [&](int x, int n) {
        scalarBoxFilterRows()->outputRowBlend(a0 + x, a1 + x, b0 + x, b1 + x, w0, w1, g + x,
                                              n - x, q + x);
      });
}

void halveRowU8Neon(const uint8_t* src, int n, uint8_t* out) {
  auto step = [&](int x) {
    // vld2q_u8 splits 32 source bytes into the even samples, val[0], and the odd ones, val[1]. For
    // the pair 10 and 13 the average is (10 + 13 + 1) >> 1 = 12.
    const uint8x16x2_t v = vld2q_u8(src + 2 * x);
    // (a * 128 + b * 128 + 128) >> 8 is the rounded average (a + b + 1) >> 1.
    vst1q_u8(out + x, vrhaddq_u8(v.val[0], v.val[1]));
  };
  // The source range is 2 * n bytes, twice the output, and the scalar end therefore starts at src
  // + 2 * x.
  rowAny<16>(n, bytesApart(out, n, src, 2 * n), step, [&](int x, int end) {
    scalarBoxFilterRows()->halveRowU8(src + 2 * x, end - x, out + x);
  });
}

void blendRowsU8Neon(const uint8_t* t0, const uint8_t* t1, int w0, int n, uint8_t* out) {
  // The weights need 16 bits because w0 may be 256, which selects t0 unchanged. With w0 = 64,
  // samples 100 and 200 give (6400 + 38400 + 128) >> 8 = 175.
  const uint16_t v0 = static_cast<uint16_t>(w0);
  const uint16_t v1 = static_cast<uint16_t>(256 - w0);
  const uint16x8_t half = vdupq_n_u16(128);
  // At most 255 * 256 + 128: every sum fits an unsigned 16-bit lane.
  auto step = [&](int x) {
    const uint8x16_t a = vld1q_u8(t0 + x);
    const uint8x16_t b = vld1q_u8(t1 + x);
    const uint16x8_t lo = vaddq_u16(
        vmlaq_n_u16(vmulq_n_u16(vmovl_u8(vget_low_u8(a)), v0), vmovl_u8(vget_low_u8(b)), v1), half);
    const uint16x8_t hi = vaddq_u16(
        vmlaq_n_u16(vmulq_n_u16(vmovl_u8(vget_high_u8(a)), v0), vmovl_u8(vget_high_u8(b)), v1), half);
    vst1q_u8(out + x, vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8)));
  };
  // The output must be apart from both inputs, since either one would be read again by a repeated
  // step.
  rowAny<16>(n, bytesApart(out, n, t0, n) && bytesApart(out, n, t1, n), step,
             [&](int x, int end) {
               scalarBoxFilterRows()->blendRowsU8(t0 + x, t1 + x, w0, end - x, out + x);
             });
}

void doubleRowF32Neon(const float* s, const float* w0, const float* w1, int d0, int d1,
                      float* out) {
  const BoxFilterRows& scalar = *scalarBoxFilterRows();
  int d = d0;
  // One scalar output brings an odd start to an even d, which the pairing below relies on. As d0
  // is at least 1, d is then at least 2 and s + m - 1 does not fall before s.
  if ((d & 1) != 0 && d < d1) {
    scalar.doubleRowF32(s, w0, w1, d, d + 1, out);
    ++d;
  }
  // From an even d = 2m the left taps run m - 1, m, m, m + 1, m + 1, ...: pairs of
  // consecutive samples interleaved.
  for (; d + 8 <= d1; d += 8) {
    const int m = d >> 1;
    // The three loads cover s[m - 1] to s[m + 4], and s[m + 4] is the right tap of output d + 7,
    // so nothing beyond the taps of these eight outputs is read.
    const float32x4_t a = vld1q_f32(s + m - 1);
    const float32x4_t b = vld1q_f32(s + m);
    const float32x4_t c = vld1q_f32(s + m + 1);
    vst1q_f32(out + d, vaddq_f32(vmulq_f32(vzip1q_f32(a, b), vld1q_f32(w0 + d)),
                                 vmulq_f32(vzip1q_f32(b, c), vld1q_f32(w1 + d))));
    vst1q_f32(out + d + 4, vaddq_f32(vmulq_f32(vzip2q_f32(a, b), vld1q_f32(w0 + d + 4)),
                                     vmulq_f32(vzip2q_f32(b, c), vld1q_f32(w1 + d + 4))));
  }
  // The pointers are not moved here, unlike in the other row ends: the tap index follows from d
  // itself, so the scalar loop needs the absolute range.
  if (d < d1) scalar.doubleRowF32(s, w0, w1, d, d1, out);
}

// The initializers are positional and must follow the order of the fields in BoxFilterRows.
const BoxFilterRows kNeon = {
    "neon",           cpu::Isa::kNeon, tableRowU8Neon,    tableRowU8AndSquareNeon, tableRowU8ProductNeon,
    windowSumRowNeon, windowMeanRowNeon, coefficientRowNeon,      outputRowNeon,
    outputRowBlendNeon, halveRowU8Neon,  blendRowsU8Neon,         doubleRowF32Neon,
};

}  // namespace

const BoxFilterRows* neonBoxFilterRows() { return &kNeon; }

}  // namespace nti

#else

namespace nti {
// The null entry keeps the slot for NEON in the dispatch table on other processors.
const BoxFilterRows* neonBoxFilterRows() { return nullptr; }
}  // namespace nti

#endif
