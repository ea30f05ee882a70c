// SSE2 resize rows: SSE2 is part of every x86-64 processor.
#include "imgproc/nti_resize_rows.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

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

// Column pair sums of 16 bytes as 8 lanes of 16 bits.
inline __m128i pairSums8(__m128i v) {
  return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xff)), _mm_srli_epi16(v, 8));
}

void reduce2RowU8Sse2(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* out) {
  const __m128i two = _mm_set1_epi16(2);
  auto eight = [&](int x) {
    const __m128i s = _mm_add_epi16(pairSums8(load(s0 + 2 * x)), pairSums8(load(s1 + 2 * x)));
    return _mm_srli_epi16(_mm_add_epi16(s, two), 2);
  };
  rowAny<16>(
      n, bytesApart(out, n, s0, 2L * n) && bytesApart(out, n, s1, 2L * n),
      [&](int x) { store(out + x, _mm_packus_epi16(eight(x), eight(x + 8))); },
      [&](int x, int end) {
        scalarResizeRows()->reduce2RowU8(s0 + 2 * x, s1 + 2 * x, end - x, out + x);
      });
}

void reduce2RowS16Sse2(const int16_t* s0, const int16_t* s1, int n, int16_t* out) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i two = _mm_set1_epi32(2);
  auto four = [&](int x) {
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(load(s0 + 2 * x), ones),
                                    _mm_madd_epi16(load(s1 + 2 * x), ones));
    return _mm_srai_epi32(_mm_add_epi32(s, two), 2);
  };
  rowAny<8>(
      n, bytesApart(out, 2L * n, s0, 4L * n) && bytesApart(out, 2L * n, s1, 4L * n),
      [&](int x) { store(out + x, _mm_packs_epi32(four(x), four(x + 4))); },
      [&](int x, int end) {
        scalarResizeRows()->reduce2RowS16(s0 + 2 * x, s1 + 2 * x, end - x, out + x);
      });
}

// (a + b + 1) >> 1 of 16 bytes, or of 8 signed 16-bit samples: the unsigned average, for the
// latter of a + 32768 and b + 32768 less 32768 (the 65536 added to the sum is even, so the
// rounding is the same). Zip interleaves the low or the high halves of two vectors.
struct BytesSse2 {
  using T = uint8_t;
  static constexpr int kLanes = 16;
  static __m128i half(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
  static __m128i zipLo(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
  static __m128i zipHi(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
};
struct SignedWordsSse2 {
  using T = int16_t;
  static constexpr int kLanes = 8;
  static __m128i half(__m128i a, __m128i b) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    return _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)), bias);
  }
  static __m128i zipLo(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
  static __m128i zipHi(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
};

// Pairs (x, x + 1), x < srcWidth - 1, fill out[2x + 1] and out[2x + 2]; `scalar` takes short
// rows and rows written over their source.
template <typename L>
void doubleRowSse2(const typename L::T* r, int srcWidth, typename L::T* out,
                   void (*scalar)(const typename L::T*, int, typename L::T*)) {
  using T = typename L::T;
  constexpr int N = L::kLanes;
  const int pairs = srcWidth - 1;
  if (pairs < N || !bytesApart(out, 2L * srcWidth * sizeof(T), r, srcWidth * sizeof(T))) {
    scalar(r, srcWidth, out);
    return;
  }
  out[0] = r[0];
  out[2 * srcWidth - 1] = r[srcWidth - 1];
  rowAny<N>(
      pairs, true,
      [&](int x) {
        const __m128i a = load(r + x);
        const __m128i b = load(r + x + 1);
        const __m128i m = L::half(a, b);
        const __m128i lo = L::half(m, a);
        const __m128i hi = L::half(m, b);
        store(out + 2 * x + 1, L::zipLo(lo, hi));
        store(out + 2 * x + 1 + N, L::zipHi(lo, hi));
      },
      [](int, int) {});
}

template <typename L>
void nearHalfRowSse2(const typename L::T* a, const typename L::T* b, int n, typename L::T* out,
                     void (*scalar)(const typename L::T*, const typename L::T*, int,
                                    typename L::T*)) {
  const long bytes = static_cast<long>(n) * sizeof(typename L::T);
  rowAny<L::kLanes>(
      n, bytesApart(out, bytes, a, bytes) && bytesApart(out, bytes, b, bytes),
      [&](int x) {
        const __m128i va = load(a + x);
        store(out + x, L::half(va, L::half(va, load(b + x))));
      },
      [&](int x, int end) { scalar(a + x, b + x, end - x, out + x); });
}

void doubleRowU8Sse2(const uint8_t* r, int srcWidth, uint8_t* out) {
  doubleRowSse2<BytesSse2>(r, srcWidth, out, scalarResizeRows()->doubleRowU8);
}
void nearHalfRowU8Sse2(const uint8_t* a, const uint8_t* b, int n, uint8_t* out) {
  nearHalfRowSse2<BytesSse2>(a, b, n, out, scalarResizeRows()->nearHalfRowU8);
}
void doubleRowS16Sse2(const int16_t* r, int srcWidth, int16_t* out) {
  doubleRowSse2<SignedWordsSse2>(r, srcWidth, out, scalarResizeRows()->doubleRowS16);
}
void nearHalfRowS16Sse2(const int16_t* a, const int16_t* b, int n, int16_t* out) {
  nearHalfRowSse2<SignedWordsSse2>(a, b, n, out, scalarResizeRows()->nearHalfRowS16);
}

const ResizeRows kSse2 = {"sse2",           cpu::Isa::kSse2,    lerpRowU8Sse2,
                          blendRowU16Sse2,  reduce2RowU8Sse2,   reduce2RowS16Sse2,
                          doubleRowU8Sse2,  nearHalfRowU8Sse2,  doubleRowS16Sse2,
                          nearHalfRowS16Sse2};

}  // namespace

const ResizeRows* sse2ResizeRows() { return &kSse2; }

}  // namespace nti

#else

namespace nti {
const ResizeRows* sse2ResizeRows() { return nullptr; }
}  // namespace nti

#endif
