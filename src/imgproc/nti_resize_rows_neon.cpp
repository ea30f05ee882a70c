// NEON resize rows (every 64-bit Arm processor has Advanced SIMD).
#include "imgproc/nti_resize_rows.h"

#if defined(__aarch64__)

#include <arm_neon.h>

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

void reduce2RowU8Neon(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* out) {
  // The source ranges are 2n bytes long, since each output uses two samples of each row.
  rowAny<16>(
      n, bytesApart(out, n, s0, 2L * n) && bytesApart(out, n, s1, 2L * n),
      [&](int x) {
        // Neighbours are added into 16-bit lanes: a pair is at most 510 and both rows together at
        // most 1020. The rounding narrow then adds 2 and shifts, so 10, 11, 12, 12 sum to 45 and
        // give 11.
        const uint16x8_t lo = vaddq_u16(vpaddlq_u8(vld1q_u8(s0 + 2 * x)), vpaddlq_u8(vld1q_u8(s1 + 2 * x)));
        const uint16x8_t hi =
            vaddq_u16(vpaddlq_u8(vld1q_u8(s0 + 2 * x + 16)), vpaddlq_u8(vld1q_u8(s1 + 2 * x + 16)));
        vst1q_u8(out + x, vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2)));
      },
      [&](int x, int end) { scalar().reduce2RowU8(s0 + 2 * x, s1 + 2 * x, end - x, out + x); });
}

void reduce2RowS16Neon(const int16_t* s0, const int16_t* s1, int n, int16_t* out) {
  // bytesApart takes bytes, not samples: n outputs fill 2n bytes and the 2n source samples fill
  // 4n.
  rowAny<8>(
      n, bytesApart(out, 2L * n, s0, 4L * n) && bytesApart(out, 2L * n, s1, 4L * n),
      [&](int x) {
        // Four 16-bit samples can sum to -131072, so the pair sums are widened to 32 bits before
        // the rows are added.
        const int32x4_t lo = vaddq_s32(vpaddlq_s16(vld1q_s16(s0 + 2 * x)), vpaddlq_s16(vld1q_s16(s1 + 2 * x)));
        const int32x4_t hi =
            vaddq_s32(vpaddlq_s16(vld1q_s16(s0 + 2 * x + 8)), vpaddlq_s16(vld1q_s16(s1 + 2 * x + 8)));
        // Rounding narrow: (s + 2) >> 2, arithmetic; a mean of four samples fits 16 bits.
        vst1q_s16(out + x, vcombine_s16(vrshrn_n_s32(lo, 2), vrshrn_n_s32(hi, 2)));
      },
      [&](int x, int end) { scalar().reduce2RowS16(s0 + 2 * x, s1 + 2 * x, end - x, out + x); });
}

// (a + b + 1) >> 1 is the rounding halving add, for bytes and for signed 16-bit samples alike.
struct BytesNeon {
  using T = uint8_t;
  using V = uint8x16_t;
  static constexpr int kLanes = 16;
  static V load(const T* p) { return vld1q_u8(p); }
  static void store(T* p, V v) { vst1q_u8(p, v); }
  // The halving add keeps the carry bit internally, so 255 and 255 give 255 rather than wrapping.
  static V half(V a, V b) { return vrhaddq_u8(a, b); }
  // Stores lo[0], hi[0], lo[1], hi[1] and so on, filling two vectors' worth of samples.
  static void storeZipped(T* p, V lo, V hi) { vst2q_u8(p, uint8x16x2_t{{lo, hi}}); }
};
struct SignedWordsNeon {
  using T = int16_t;
  using V = int16x8_t;
  static constexpr int kLanes = 8;
  static V load(const T* p) { return vld1q_s16(p); }
  static void store(T* p, V v) { vst1q_s16(p, v); }
  static V half(V a, V b) { return vrhaddq_s16(a, b); }
  static void storeZipped(T* p, V lo, V hi) { vst2q_s16(p, int16x8x2_t{{lo, hi}}); }
};

// Pairs (x, x + 1), x < srcWidth - 1, fill out[2x + 1] and out[2x + 2]; `scalarRow` takes short
// rows and rows written over their source.
template <typename L>
void doubleRowNeon(const typename L::T* r, int srcWidth, typename L::T* out,
                   void (*scalarRow)(const typename L::T*, int, typename L::T*)) {
  using T = typename L::T;
  // One fewer than the samples, because a step also loads from r + x + 1. With 17 bytes there are
  // 16 pairs: one step reads all 17 and fills out[1] to out[32], and the two ends are set apart.
  const int pairs = srcWidth - 1;
  // Output advances twice as fast as input, so over a shared buffer a step would overwrite samples
  // not yet read. Fewer pairs than lanes cannot fill even one step.
  if (pairs < L::kLanes || !bytesApart(out, 2L * srcWidth * sizeof(T), r, srcWidth * sizeof(T))) {
    scalarRow(r, srcWidth, out);
    return;
  }
  out[0] = r[0];
  out[2 * srcWidth - 1] = r[srcWidth - 1];
  // The tail handler does nothing, so this call relies on the vector steps reaching the last pair.
  // That is why short and overlapping rows must have returned already.
  rowAny<L::kLanes>(
      pairs, true,
      [&](int x) {
        const typename L::V a = L::load(r + x);
        const typename L::V b = L::load(r + x + 1);
        const typename L::V m = L::half(a, b);
        L::storeZipped(out + 2 * x + 1, L::half(m, a), L::half(m, b));
      },
      [](int, int) {});
}

template <typename L>
void nearHalfRowNeon(const typename L::T* a, const typename L::T* b, int n, typename L::T* out,
                     void (*scalarRow)(const typename L::T*, const typename L::T*, int,
                                       typename L::T*)) {
  // The length is in bytes, so ten 16-bit samples count as 20.
  const long bytes = static_cast<long>(n) * sizeof(typename L::T);
  rowAny<L::kLanes>(
      n, bytesApart(out, bytes, a, bytes) && bytesApart(out, bytes, b, bytes),
      [&](int x) {
        // The row a counts three quarters and b one quarter, by halving towards a twice. Swapping
        // a and b therefore changes the result.
        const typename L::V va = L::load(a + x);
        L::store(out + x, L::half(va, L::half(va, L::load(b + x))));
      },
      [&](int x, int end) { scalarRow(a + x, b + x, end - x, out + x); });
}

void doubleRowU8Neon(const uint8_t* r, int srcWidth, uint8_t* out) {
  // The fallback comes from the scalar table and must be the same operation for the same sample
  // type; the compiler checks only the type.
  doubleRowNeon<BytesNeon>(r, srcWidth, out, scalar().doubleRowU8);
}
void nearHalfRowU8Neon(const uint8_t* a, const uint8_t* b, int n, uint8_t* out) {
  nearHalfRowNeon<BytesNeon>(a, b, n, out, scalar().nearHalfRowU8);
}
void doubleRowS16Neon(const int16_t* r, int srcWidth, int16_t* out) {
  doubleRowNeon<SignedWordsNeon>(r, srcWidth, out, scalar().doubleRowS16);
}
void nearHalfRowS16Neon(const int16_t* a, const int16_t* b, int n, int16_t* out) {
  nearHalfRowNeon<SignedWordsNeon>(a, b, n, out, scalar().nearHalfRowS16);
}

// Every row has a NEON form here, so no entry is borrowed from the scalar table. The order must
// follow the fields of ResizeRows.
const ResizeRows kNeon = {"neon",           cpu::Isa::kNeon,    lerpRowU8Neon,
                          blendRowU16Neon,  reduce2RowU8Neon,   reduce2RowS16Neon,
                          doubleRowU8Neon,  nearHalfRowU8Neon,  doubleRowS16Neon,
                          nearHalfRowS16Neon};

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
