// SSE2 resize rows: SSE2 is part of every x86-64 processor. The halvings and doublings are the
// four-lane rows of nti_resize_rows_lanes.h; the two rows here are written for SSE2 alone.
#include "imgproc/nti_resize_rows.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

#include "imgproc/nti_resize_rows_lanes.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

inline int pairAt(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Written by hand: the eight source pairs are gathered by word inserts here and by a table
// lookup on 64-bit Arm, which gives up on widely spread columns; no lane operation is both.
// Eight outputs from their eight source pairs, each read as one 16-bit word: a in the low
// byte, b in the high one. (256 - w) a + w b <= 255 * 256 fits an unsigned 16-bit lane, and so
// does each product.
void lerpRowU8Sse2(const uint8_t* row, int srcWidth, const uint16_t* x0, const uint16_t* w,
                   int n, uint16_t* out) {
  const __m128i low = _mm_set1_epi16(0xff);
  const __m128i full = _mm_set1_epi16(256);
  rowAny<8>(
      n, false,
      [&](int x) {
        __m128i v = _mm_cvtsi32_si128(pairAt(row + x0[x]));
        v = _mm_insert_epi16(v, pairAt(row + x0[x + 1]), 1);
        v = _mm_insert_epi16(v, pairAt(row + x0[x + 2]), 2);
        v = _mm_insert_epi16(v, pairAt(row + x0[x + 3]), 3);
        v = _mm_insert_epi16(v, pairAt(row + x0[x + 4]), 4);
        v = _mm_insert_epi16(v, pairAt(row + x0[x + 5]), 5);
        v = _mm_insert_epi16(v, pairAt(row + x0[x + 6]), 6);
        v = _mm_insert_epi16(v, pairAt(row + x0[x + 7]), 7);
        const __m128i wb = load(w + x);
        const __m128i a = _mm_and_si128(v, low);
        const __m128i b = _mm_srli_epi16(v, 8);
        store(out + x, _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(full, wb)),
                                     _mm_mullo_epi16(b, wb)));
      },
      [&](int x, int end) {
        scalarResizeRows()->lerpRowU8(row, srcWidth, x0 + x, w + x, end - x, out + x);
      });
}

// Written by hand: SSE2 has no 32-bit lane multiply, so the blend is one 16-bit multiply-add
// of biased samples here and widening multiplies on 64-bit Arm.
// h - 32768 as a signed lane, so that one multiply-add of the pair (h0, h1) by (256 - w1, w1)
// gives h0 (256 - w1) + h1 w1 - 32768 * 256 exactly in 32 bits.
inline __m128i blend4(__m128i pairs, __m128i weights) {
  return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), _mm_set1_epi32(1 << 23)),
                        16);
}

void blendRowU16Sse2(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) |
                                                              static_cast<uint32_t>(256 - w1)));
  auto eight = [&](int x) {
    const __m128i a = _mm_xor_si128(load(h0 + x), bias);
    const __m128i b = _mm_xor_si128(load(h1 + x), bias);
    return _mm_packs_epi32(blend4(_mm_unpacklo_epi16(a, b), weights),
                           blend4(_mm_unpackhi_epi16(a, b), weights));
  };
  rowAny<16>(
      n, bytesApart(out, n, h0, 2L * n) && bytesApart(out, n, h1, 2L * n),
      [&](int x) { store(out + x, _mm_packus_epi16(eight(x), eight(x + 8))); },
      [&](int x, int end) {
        scalarResizeRows()->blendRowU16(h0 + x, h1 + x, w1, end - x, out + x);
      });
}

const ResizeRows kSse2 = {"sse2",           cpu::Isa::kSse2,     lerpRowU8Sse2,
                          blendRowU16Sse2,  reduce2RowU8Lanes,   reduce2RowS16Lanes,
                          doubleRowU8Lanes, nearHalfRowU8Lanes,  doubleRowS16Lanes,
                          nearHalfRowS16Lanes};

}  // namespace

const ResizeRows* sse2ResizeRows() { return &kSse2; }

}  // namespace nti

#else

namespace nti {
const ResizeRows* sse2ResizeRows() { return nullptr; }
}  // namespace nti

#endif
