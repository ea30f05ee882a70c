// NEON resize rows (every 64-bit Arm processor has Advanced SIMD). The halvings and doublings
// are the four-lane rows of nti_resize_rows_lanes.h; the two rows here are written for NEON
// alone.
#include "imgproc/nti_resize_rows.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include "imgproc/nti_resize_rows_lanes.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace {

// Computes the resize rows several samples at a time with NEON and gives the same values as the
// scalar rows. Each row function hands rowAny a vector step and a tail handler, and most tails
// call the scalar row with the pointers moved on to the first sample left. Where a vector step
// could read past the row or overwrite its own source, the work goes to scalar code or rowAny is
// told of the overlap. The doubling and near-half rows are written once as templates over a small
// set of lane operations, for bytes and for signed 16-bit samples.
const ResizeRows& scalar() { return *scalarResizeRows(); }

// Written by hand for now: the SSE2 and AVX2 rows gather their pairs through lane operations
// (nti_resize_rows_lanes.h) that the four-lane set has not been given for NEON yet, whose
// table lookup would need checking under the emulator. Not timed against that form.
// Eight outputs whose source pairs lie within 16 bytes of the first column are gathered by one
// table lookup as 16-bit words (a low, b high); wider steps, or 16 bytes past the row, are
// scalar. (256 - w) a + w b <= 255 * 256 fits an unsigned 16-bit lane.
void lerpRowU8Neon(const uint8_t* row, int srcWidth, const uint16_t* x0, const uint16_t* w, int n,
                   uint16_t* out) {
  const uint16x8_t full = vdupq_n_u16(256);
  rowAny<8>(
      n, false,
      [&](int x) {
        const int base = x0[x];
        const uint16x8_t rel = vsubq_u16(vld1q_u16(x0 + x), vdupq_n_u16(static_cast<uint16_t>(base)));
        // The pair of the farthest column sits at rel and rel + 1, so rel may be at most 14 to
        // stay inside the 16 loaded bytes. Columns 0, 2, ... 14 just pass, while a step of 3
        // reaches 21 and fails. The second test keeps the load itself inside the row.
        if (vmaxvq_u16(rel) > 14 || base + 16 > srcWidth) {
          // Only these eight outputs go to the scalar row; the next group is tested afresh.
          scalar().lerpRowU8(row, srcWidth, x0 + x, w + x, 8, out + x);
          return;
        }
        // Each 16-bit lane holds two byte indices: rel = 3 becomes 0x0403, which fetches byte 3
        // into the low half and byte 4 into the high half. With rel at most 14 the two never mix.
        const uint16x8_t idx = vorrq_u16(rel, vshlq_n_u16(vaddq_u16(rel, vdupq_n_u16(1)), 8));
        const uint16x8_t v =
            vreinterpretq_u16_u8(vqtbl1q_u8(vld1q_u8(row + base), vreinterpretq_u8_u16(idx)));
        const uint16x8_t wb = vld1q_u16(w + x);
        const uint16x8_t a = vandq_u16(v, vdupq_n_u16(0xff));
        const uint16x8_t b = vshrq_n_u16(v, 8);
        vst1q_u16(out + x, vmlaq_u16(vmulq_u16(a, vsubq_u16(full, wb)), b, wb));
      },
      [&](int x, int end) { scalar().lerpRowU8(row, srcWidth, x0 + x, w + x, end - x, out + x); });
}

// Written by hand: NEON multiplies unsigned words into 32-bit lanes, which the biased signed
// multiply-add of pairs of the SSE2 and AVX2 rows (nti_resize_rows_lanes.h) would only lengthen.
// Not timed against that form: no 64-bit Arm processor was at hand, only an emulator.
void blendRowU16Neon(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out) {
  const uint16_t a = static_cast<uint16_t>(256 - w1);
  const uint16_t b = static_cast<uint16_t>(w1);
  // The products need 32-bit lanes, since 65280 * 256 does not fit 16 bits. The narrowing shift
  // truncates as the scalar row does, and leaves at most 255, so the later narrowing to bytes
  // loses nothing.
  auto eight = [&](int x) {
    const uint16x8_t p = vld1q_u16(h0 + x);
    const uint16x8_t q = vld1q_u16(h1 + x);
    const uint32x4_t lo = vmlal_n_u16(vmull_n_u16(vget_low_u16(p), a), vget_low_u16(q), b);
    const uint32x4_t hi = vmlal_n_u16(vmull_n_u16(vget_high_u16(p), a), vget_high_u16(q), b);
    return vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16));
  };
  rowAny<16>(
      n, bytesApart(out, n, h0, 2L * n) && bytesApart(out, n, h1, 2L * n),
      [&](int x) { vst1q_u8(out + x, vcombine_u8(vmovn_u16(eight(x)), vmovn_u16(eight(x + 8)))); },
      [&](int x, int end) { scalar().blendRowU16(h0 + x, h1 + x, w1, end - x, out + x); });
}

const ResizeRows kNeon = {"neon",           cpu::Isa::kNeon,     lerpRowU8Neon,
                          blendRowU16Neon,  reduce2RowU8Lanes,   reduce2RowS16Lanes,
                          doubleRowU8Lanes, nearHalfRowU8Lanes,  doubleRowS16Lanes,
                          nearHalfRowS16Lanes};

}  // namespace

const ResizeRows* neonResizeRows() { return &kNeon; }

}  // namespace nti

#else

namespace nti {
// Other processors still link this function, and the null leaves the NEON slot of the dispatch
// table empty.
const ResizeRows* neonResizeRows() { return nullptr; }
}  // namespace nti

#endif
