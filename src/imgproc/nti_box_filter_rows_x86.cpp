// SSE2 and AVX2 row loops. SSE2 is part of every x86-64 processor; the AVX2 functions carry
// their own target attribute and are only handed out when the processor reports AVX2.
#include "imgproc/nti_box_filter_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

namespace nti {
namespace {

// True when the byte ranges [a, a + na) and [b, b + nb) do not overlap: a vector step may then
// write outputs a second time without changing what it reads.
inline bool bytesApart(const void* a, long na, const void* b, long nb) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa + static_cast<uintptr_t>(na) <= pb || pb + static_cast<uintptr_t>(nb) <= pa;
}

// ---------------------------------------------------------------- SSE2

// Inclusive prefix sum of four 32-bit lanes plus the carry in every lane.
inline __m128i prefix4(__m128i v, __m128i carry) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
  return _mm_add_epi32(v, carry);
}

inline __m128i lastLane(__m128i v) { return _mm_shuffle_epi32(v, 0xFF); }

// Inclusive prefix sum of eight 16-bit lanes (no lane exceeds 8 * 255).
inline __m128i prefix8x16(__m128i v) {
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

// Stores cur[i] = above[i] + p for four lanes at index c + 1 ...
inline void storeRow(const uint32_t* above, uint32_t* cur, int at, __m128i p) {
  const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + at), _mm_add_epi32(up, p));
}

void tableRowU8Sse2(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = zero;
  cur[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
    const __m128i lo = prefix8x16(_mm_unpacklo_epi8(x, zero));
    const __m128i hi = prefix8x16(_mm_unpackhi_epi8(x, zero));
    const __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, zero), carry);
    const __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, zero), carry);
    carry = lastLane(p1);
    const __m128i p2 = _mm_add_epi32(_mm_unpacklo_epi16(hi, zero), carry);
    const __m128i p3 = _mm_add_epi32(_mm_unpackhi_epi16(hi, zero), carry);
    carry = lastLane(p3);
    storeRow(above, cur, c + 1, p0);
    storeRow(above, cur, c + 5, p1);
    storeRow(above, cur, c + 9, p2);
    storeRow(above, cur, c + 13, p3);
  }
  uint32_t run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  for (; c < n; ++c) {
    run += src[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

// Squares (or products) of eight 8-bit pairs as 16-bit lanes, prefix-summed in 32 bits.
inline void productPrefix(__m128i a16, __m128i b16, __m128i& carry, __m128i& q0, __m128i& q1) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i prod = _mm_mullo_epi16(a16, b16);  // at most 255 * 255: fits unsigned 16 bits
  q0 = prefix4(_mm_unpacklo_epi16(prod, zero), carry);
  q1 = prefix4(_mm_unpackhi_epi16(prod, zero), lastLane(q0));
  carry = lastLane(q1);
}

void tableRowU8AndSquareSse2(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur,
                             const uint32_t* aboveSq, uint32_t* curSq) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = zero;
  __m128i carrySq = zero;
  cur[0] = 0;
  curSq[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
    const __m128i lo16 = _mm_unpacklo_epi8(x, zero);
    const __m128i hi16 = _mm_unpackhi_epi8(x, zero);
    const __m128i lo = prefix8x16(lo16);
    const __m128i hi = prefix8x16(hi16);
    const __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, zero), carry);
    const __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, zero), carry);
    carry = lastLane(p1);
    const __m128i p2 = _mm_add_epi32(_mm_unpacklo_epi16(hi, zero), carry);
    const __m128i p3 = _mm_add_epi32(_mm_unpackhi_epi16(hi, zero), carry);
    carry = lastLane(p3);
    storeRow(above, cur, c + 1, p0);
    storeRow(above, cur, c + 5, p1);
    storeRow(above, cur, c + 9, p2);
    storeRow(above, cur, c + 13, p3);
    __m128i q0, q1, q2, q3;
    productPrefix(lo16, lo16, carrySq, q0, q1);
    productPrefix(hi16, hi16, carrySq, q2, q3);
    storeRow(aboveSq, curSq, c + 1, q0);
    storeRow(aboveSq, curSq, c + 5, q1);
    storeRow(aboveSq, curSq, c + 9, q2);
    storeRow(aboveSq, curSq, c + 13, q3);
  }
  uint32_t run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  uint32_t runSq = static_cast<uint32_t>(_mm_cvtsi128_si32(carrySq));
  for (; c < n; ++c) {
    const uint32_t v = src[c];
    run += v;
    runSq += v * v;
    cur[c + 1] = above[c + 1] + run;
    curSq[c + 1] = aboveSq[c + 1] + runSq;
  }
}

void tableRowU8ProductSse2(const uint8_t* a, const uint8_t* b, int n, const uint32_t* above,
                           uint32_t* cur) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = zero;
  cur[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const __m128i xa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c));
    const __m128i xb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c));
    __m128i q0, q1, q2, q3;
    productPrefix(_mm_unpacklo_epi8(xa, zero), _mm_unpacklo_epi8(xb, zero), carry, q0, q1);
    productPrefix(_mm_unpackhi_epi8(xa, zero), _mm_unpackhi_epi8(xb, zero), carry, q2, q3);
    storeRow(above, cur, c + 1, q0);
    storeRow(above, cur, c + 5, q1);
    storeRow(above, cur, c + 9, q2);
    storeRow(above, cur, c + 13, q3);
  }
  uint32_t run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  for (; c < n; ++c) {
    run += static_cast<uint32_t>(a[c]) * b[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

inline __m128i load4(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

void windowSumRowSse2(const uint32_t* top, const uint32_t* bottom, int k, int w, int32_t* out) {
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i s = _mm_add_epi32(
        _mm_sub_epi32(_mm_sub_epi32(load4(bottom + x + k), load4(top + x + k)), load4(bottom + x)),
        load4(top + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), s);
  }
  for (; x < w; ++x) out[x] = static_cast<int32_t>(bottom[x + k] - top[x + k] - bottom[x] + top[x]);
}

void windowMeanRowSse2(const float* top, const float* bottom, int k, int w, float divisor,
                       float* out) {
  const __m128 d = _mm_set1_ps(divisor);
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128 s = _mm_add_ps(
        _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(bottom + x + k), _mm_loadu_ps(top + x + k)),
                   _mm_loadu_ps(bottom + x)),
        _mm_loadu_ps(top + x));
    _mm_storeu_ps(out + x, _mm_div_ps(s, d));
  }
  for (; x < w; ++x) out[x] = (((bottom[x + k] - top[x + k]) - bottom[x]) + top[x]) / divisor;
}

void coefficientRowSse2(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                        const int32_t* sIp, int w, float inv, float nEps, float* a, float* b) {
  const __m128 vInv = _mm_set1_ps(inv);
  const __m128 vEps = _mm_set1_ps(nEps);
  const __m128 one = _mm_set1_ps(1.0f);
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128 fI = _mm_cvtepi32_ps(load4(sI + x));
    const __m128 fp = _mm_cvtepi32_ps(load4(sp + x));
    const __m128 m = _mm_mul_ps(vInv, fI);
    const __m128 v = _mm_sub_ps(_mm_add_ps(vEps, _mm_cvtepi32_ps(load4(sII + x))), _mm_mul_ps(m, fI));
    const __m128 c = _mm_sub_ps(_mm_cvtepi32_ps(load4(sIp + x)), _mm_mul_ps(m, fp));
    const __m128 ax = _mm_mul_ps(c, _mm_div_ps(one, v));
    _mm_storeu_ps(a + x, ax);
    _mm_storeu_ps(b + x, _mm_sub_ps(fp, _mm_mul_ps(ax, fI)));
  }
  if (x < w) scalarBoxFilterRows()->coefficientRow(sI + x, sII + x, sp + x, sIp + x, w - x, inv,
                                                   nEps, a + x, b + x);
}

// Four samples: clamp((B + 0.5) + A * g) to 0 ... 255, NaN to 0 (max returns its second
// operand when either is NaN), truncated.
inline __m128i sampleSse2(__m128 A, __m128 B, __m128i g32) {
  const __m128 q = _mm_add_ps(_mm_add_ps(B, _mm_set1_ps(0.5f)), _mm_mul_ps(A, _mm_cvtepi32_ps(g32)));
  const __m128 lo = _mm_max_ps(q, _mm_setzero_ps());
  return _mm_cvttps_epi32(_mm_min_ps(lo, _mm_set1_ps(255.0f)));
}

// Steps of 16 over [0, w). The row end: when the row holds 16 samples or more and q shares no
// byte with g, one more step over the last 16 samples, which writes some of them a second time
// with the same values; otherwise the scalar loop, which forms the same single-precision sum.
template <typename RowAB>
void outputStepSse2(RowAB ab, const uint8_t* g, int x, uint8_t* q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i gx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
  const __m128i g16lo = _mm_unpacklo_epi8(gx, zero);
  const __m128i g16hi = _mm_unpackhi_epi8(gx, zero);
  __m128i s[4];
  const __m128i gs[4] = {_mm_unpacklo_epi16(g16lo, zero), _mm_unpackhi_epi16(g16lo, zero),
                         _mm_unpacklo_epi16(g16hi, zero), _mm_unpackhi_epi16(g16hi, zero)};
  for (int i = 0; i < 4; ++i) {
    __m128 A, B;
    ab(x + 4 * i, A, B);
    s[i] = sampleSse2(A, B, gs[i]);
  }
  const __m128i packed =
      _mm_packus_epi16(_mm_packs_epi32(s[0], s[1]), _mm_packs_epi32(s[2], s[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x), packed);
}

// The first index the vector steps leave to the scalar loop.
template <typename RowAB>
int outputLoopSse2(RowAB ab, const uint8_t* g, int w, uint8_t* q) {
  int x = 0;
  for (; x + 16 <= w; x += 16) outputStepSse2(ab, g, x, q);
  if (x < w && w >= 16 && bytesApart(q, w, g, w)) {
    outputStepSse2(ab, g, w - 16, q);
    x = w;
  }
  return x;
}

void outputRowSse2(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q) {
  const int done = outputLoopSse2(
      [&](int x, __m128& a, __m128& b) {
        a = _mm_loadu_ps(A + x);
        b = _mm_loadu_ps(B + x);
      },
      g, w, q);
  if (done < w) scalarBoxFilterRows()->outputRow(A + done, B + done, g + done, w - done, q + done);
}

void outputRowBlendSse2(const float* a0, const float* a1, const float* b0, const float* b1,
                        float w0, float w1, const uint8_t* g, int w, uint8_t* q) {
  const __m128 v0 = _mm_set1_ps(w0);
  const __m128 v1 = _mm_set1_ps(w1);
  const int done = outputLoopSse2(
      [&](int x, __m128& a, __m128& b) {
        a = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(a0 + x), v0), _mm_mul_ps(_mm_loadu_ps(a1 + x), v1));
        b = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(b0 + x), v0), _mm_mul_ps(_mm_loadu_ps(b1 + x), v1));
      },
      g, w, q);
  if (done < w)
    scalarBoxFilterRows()->outputRowBlend(a0 + done, a1 + done, b0 + done, b1 + done, w0, w1,
                                          g + done, w - done, q + done);
}

void halveRowU8Sse2(const uint8_t* src, int n, uint8_t* out) {
  const __m128i lowBytes = _mm_set1_epi16(0x00ff);
  auto step = [&](int x) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
    const __m128i even = _mm_packus_epi16(_mm_and_si128(v0, lowBytes), _mm_and_si128(v1, lowBytes));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
    // (a * 128 + b * 128 + 128) >> 8 is the rounded average (a + b + 1) >> 1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(even, odd));
  };
  int x = 0;
  for (; x + 16 <= n; x += 16) step(x);
  // The row end as one more step over the last 16 outputs, when they can be written twice.
  if (x < n && n >= 16 && bytesApart(out, n, src, 2 * n)) {
    step(n - 16);
    x = n;
  }
  if (x < n) scalarBoxFilterRows()->halveRowU8(src + 2 * x, n - x, out + x);
}

void blendRowsU8Sse2(const uint8_t* t0, const uint8_t* t1, int w0, int n, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v0 = _mm_set1_epi16(static_cast<int16_t>(w0));
  const __m128i v1 = _mm_set1_epi16(static_cast<int16_t>(256 - w0));
  const __m128i half = _mm_set1_epi16(128);
  // At most 255 * 256 + 128: every sum fits an unsigned 16-bit lane.
  auto step = [&](int x) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t0 + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t1 + x));
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), v0),
                                    _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), v1)), half), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), v0),
                                    _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), v1)), half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  };
  int x = 0;
  for (; x + 16 <= n; x += 16) step(x);
  if (x < n && n >= 16 && bytesApart(out, n, t0, n) && bytesApart(out, n, t1, n)) {
    step(n - 16);
    x = n;
  }
  if (x < n) scalarBoxFilterRows()->blendRowsU8(t0 + x, t1 + x, w0, n - x, out + x);
}

void doubleRowF32Sse2(const float* s, const float* w0, const float* w1, int d0, int d1,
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
    const __m128 a = _mm_loadu_ps(s + m - 1);
    const __m128 b = _mm_loadu_ps(s + m);
    const __m128 c = _mm_loadu_ps(s + m + 1);
    const __m128 left0 = _mm_unpacklo_ps(a, b), left1 = _mm_unpackhi_ps(a, b);
    const __m128 right0 = _mm_unpacklo_ps(b, c), right1 = _mm_unpackhi_ps(b, c);
    _mm_storeu_ps(out + d, _mm_add_ps(_mm_mul_ps(left0, _mm_loadu_ps(w0 + d)),
                                      _mm_mul_ps(right0, _mm_loadu_ps(w1 + d))));
    _mm_storeu_ps(out + d + 4, _mm_add_ps(_mm_mul_ps(left1, _mm_loadu_ps(w0 + d + 4)),
                                          _mm_mul_ps(right1, _mm_loadu_ps(w1 + d + 4))));
  }
  if (d < d1) scalar.doubleRowF32(s, w0, w1, d, d1, out);
}

const BoxFilterRows kSse2 = {
    "sse2",           cpu::Isa::kSse2, tableRowU8Sse2,    tableRowU8AndSquareSse2, tableRowU8ProductSse2,
    windowSumRowSse2, windowMeanRowSse2, coefficientRowSse2,      outputRowSse2,
    outputRowBlendSse2, halveRowU8Sse2,  blendRowsU8Sse2,         doubleRowF32Sse2,
};

// ---------------------------------------------------------------- AVX2
#define OCU_AVX2 __attribute__((target("avx2")))

OCU_AVX2 inline __m256i load8(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

OCU_AVX2 void windowSumRowAvx2(const uint32_t* top, const uint32_t* bottom, int k, int w,
                               int32_t* out) {
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i s = _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(load8(bottom + x + k), load8(top + x + k)),
                         load8(bottom + x)),
        load8(top + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), s);
  }
  if (x < w) {
    // The SSE2 tail is legacy-encoded: leaving the upper halves of the ymm registers dirty
    // would make every one of its instructions pay a state-merge penalty.
    _mm256_zeroupper();
    windowSumRowSse2(top + x, bottom + x, k, w - x, out + x);
  }
}

OCU_AVX2 void windowMeanRowAvx2(const float* top, const float* bottom, int k, int w, float divisor,
                                float* out) {
  const __m256 d = _mm256_set1_ps(divisor);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256 s = _mm256_add_ps(
        _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(bottom + x + k), _mm256_loadu_ps(top + x + k)),
                      _mm256_loadu_ps(bottom + x)),
        _mm256_loadu_ps(top + x));
    _mm256_storeu_ps(out + x, _mm256_div_ps(s, d));
  }
  if (x < w) {
    // The SSE2 tail is legacy-encoded: leaving the upper halves of the ymm registers dirty
    // would make every one of its instructions pay a state-merge penalty.
    _mm256_zeroupper();
    windowMeanRowSse2(top + x, bottom + x, k, w - x, divisor, out + x);
  }
}

OCU_AVX2 void coefficientRowAvx2(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                                 const int32_t* sIp, int w, float inv, float nEps, float* a,
                                 float* b) {
  const __m256 vInv = _mm256_set1_ps(inv);
  const __m256 vEps = _mm256_set1_ps(nEps);
  const __m256 one = _mm256_set1_ps(1.0f);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256 fI = _mm256_cvtepi32_ps(load8(sI + x));
    const __m256 fp = _mm256_cvtepi32_ps(load8(sp + x));
    const __m256 m = _mm256_mul_ps(vInv, fI);
    const __m256 v = _mm256_sub_ps(_mm256_add_ps(vEps, _mm256_cvtepi32_ps(load8(sII + x))),
                                   _mm256_mul_ps(m, fI));
    const __m256 c = _mm256_sub_ps(_mm256_cvtepi32_ps(load8(sIp + x)), _mm256_mul_ps(m, fp));
    const __m256 ax = _mm256_mul_ps(c, _mm256_div_ps(one, v));
    _mm256_storeu_ps(a + x, ax);
    _mm256_storeu_ps(b + x, _mm256_sub_ps(fp, _mm256_mul_ps(ax, fI)));
  }
  if (x < w) {
    // The SSE2 tail is legacy-encoded: leaving the upper halves of the ymm registers dirty
    // would make every one of its instructions pay a state-merge penalty.
    _mm256_zeroupper();
    coefficientRowSse2(sI + x, sII + x, sp + x, sIp + x, w - x, inv, nEps, a + x, b + x);
  }
}

OCU_AVX2 inline __m256i sampleAvx2(__m256 A, __m256 B, __m256i g32) {
  const __m256 q = _mm256_add_ps(_mm256_add_ps(B, _mm256_set1_ps(0.5f)),
                                 _mm256_mul_ps(A, _mm256_cvtepi32_ps(g32)));
  const __m256 lo = _mm256_max_ps(q, _mm256_setzero_ps());
  return _mm256_cvttps_epi32(_mm256_min_ps(lo, _mm256_set1_ps(255.0f)));
}

// 32 samples per step: lanes come out of the 128-bit-lane packs in the order 0 2 1 3, put
// back by one permute.
OCU_AVX2 inline void store32(uint8_t* q, __m256i s0, __m256i s1, __m256i s2, __m256i s3) {
  const __m256i p01 = _mm256_packs_epi32(s0, s1);
  const __m256i p23 = _mm256_packs_epi32(s2, s3);
  const __m256i p = _mm256_packus_epi16(p01, p23);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permutevar8x32_epi32(p, order));
}

OCU_AVX2 inline __m256i guide8(const uint8_t* g) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
}

OCU_AVX2 void outputRowAvx2(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q) {
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    __m256i s[4];
    for (int i = 0; i < 4; ++i) {
      const int at = x + 8 * i;
      s[i] = sampleAvx2(_mm256_loadu_ps(A + at), _mm256_loadu_ps(B + at), guide8(g + at));
    }
    store32(q + x, s[0], s[1], s[2], s[3]);
  }
  if (x < w && w >= 32 && bytesApart(q, w, g, w)) {
    // The row end as one more step over the last 32 samples, written twice alike.
    const int at = w - 32;
    __m256i s[4];
    for (int i = 0; i < 4; ++i) {
      const int p = at + 8 * i;
      s[i] = sampleAvx2(_mm256_loadu_ps(A + p), _mm256_loadu_ps(B + p), guide8(g + p));
    }
    store32(q + at, s[0], s[1], s[2], s[3]);
    x = w;
  }
  if (x < w) {
    // The SSE2 tail is legacy-encoded: leaving the upper halves of the ymm registers dirty
    // would make every one of its instructions pay a state-merge penalty.
    _mm256_zeroupper();
    outputRowSse2(A + x, B + x, g + x, w - x, q + x);
  }
}

OCU_AVX2 void outputRowBlendAvx2(const float* a0, const float* a1, const float* b0,
                                 const float* b1, float w0, float w1, const uint8_t* g, int w,
                                 uint8_t* q) {
  const __m256 v0 = _mm256_set1_ps(w0);
  const __m256 v1 = _mm256_set1_ps(w1);
  auto step = [&](int x) OCU_AVX2 {
    __m256i s[4];
    for (int i = 0; i < 4; ++i) {
      const int at = x + 8 * i;
      const __m256 A = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a0 + at), v0),
                                     _mm256_mul_ps(_mm256_loadu_ps(a1 + at), v1));
      const __m256 B = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(b0 + at), v0),
                                     _mm256_mul_ps(_mm256_loadu_ps(b1 + at), v1));
      s[i] = sampleAvx2(A, B, guide8(g + at));
    }
    store32(q + x, s[0], s[1], s[2], s[3]);
  };
  int x = 0;
  for (; x + 32 <= w; x += 32) step(x);
  if (x < w && w >= 32 && bytesApart(q, w, g, w)) {
    // The row end as one more step over the last 32 samples, written twice alike.
    step(w - 32);
    x = w;
  }
  if (x < w) {
    // The SSE2 tail is legacy-encoded: leaving the upper halves of the ymm registers dirty
    // would make every one of its instructions pay a state-merge penalty.
    _mm256_zeroupper();
    outputRowBlendSse2(a0 + x, a1 + x, b0 + x, b1 + x, w0, w1, g + x, w - x, q + x);
  }
}

// The table rows are prefix sums and the reduction and enlargement loops byte or pair shuffles;
// 256-bit forms gain little over the 128-bit ones, so the AVX2 variant keeps the SSE2 loops.
const BoxFilterRows kAvx2 = {
    "avx2",           cpu::Isa::kAvx2, tableRowU8Sse2,    tableRowU8AndSquareSse2, tableRowU8ProductSse2,
    windowSumRowAvx2, windowMeanRowAvx2, coefficientRowAvx2,      outputRowAvx2,
    outputRowBlendAvx2, halveRowU8Sse2,  blendRowsU8Sse2,         doubleRowF32Sse2,
};

}  // namespace

const BoxFilterRows* sse2BoxFilterRows() { return &kSse2; }

const BoxFilterRows* avx2BoxFilterRows() {
  static const bool has = cpu::supported(cpu::Isa::kAvx2);
  return has ? &kAvx2 : nullptr;
}

}  // namespace nti

#else

namespace nti {
const BoxFilterRows* sse2BoxFilterRows() { return nullptr; }
const BoxFilterRows* avx2BoxFilterRows() { return nullptr; }
}  // namespace nti

#endif
