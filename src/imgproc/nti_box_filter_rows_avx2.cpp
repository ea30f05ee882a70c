// AVX2 row loops. This file alone is compiled for AVX2 (the build gives every *_avx2.cpp source
// -mavx2); the dispatch hands its table out only when the processor reports AVX2. Kernels with
// no 256-bit form, and the row ends shorter than a step, use the SSE2 ones.
#include "imgproc/nti_box_filter_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "imgproc/nti_row_tail.h"

namespace nti {
namespace {

inline __m256i load8(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

const BoxFilterRows& sse2() { return *sse2BoxFilterRows(); }

// The window rows read other arrays than they write: the last step may overlap.
void windowSumRowAvx2(const uint32_t* top, const uint32_t* bottom, int k, int w, int32_t* out) {
  rowAny<8>(
      w, false,
      [&](int x) {
        const __m256i s = _mm256_add_epi32(
            _mm256_sub_epi32(_mm256_sub_epi32(load8(bottom + x + k), load8(top + x + k)),
                             load8(bottom + x)),
            load8(top + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), s);
      },
      [&](int x, int n) { sse2().windowSumRow(top + x, bottom + x, k, n - x, out + x); });
}

void windowMeanRowAvx2(const float* top, const float* bottom, int k, int w, float divisor,
                       float* out) {
  const __m256 d = _mm256_set1_ps(divisor);
  rowAny<8>(
      w, false,
      [&](int x) {
        const __m256 s = _mm256_add_ps(
            _mm256_sub_ps(
                _mm256_sub_ps(_mm256_loadu_ps(bottom + x + k), _mm256_loadu_ps(top + x + k)),
                _mm256_loadu_ps(bottom + x)),
            _mm256_loadu_ps(top + x));
        _mm256_storeu_ps(out + x, _mm256_div_ps(s, d));
      },
      [&](int x, int n) {
        sse2().windowMeanRow(top + x, bottom + x, k, n - x, divisor, out + x);
      });
}

void coefficientRowAvx2(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                        const int32_t* sIp, int w, float inv, float nEps, float* a, float* b) {
  const __m256 vInv = _mm256_set1_ps(inv);
  const __m256 vEps = _mm256_set1_ps(nEps);
  const __m256 one = _mm256_set1_ps(1.0f);
  rowAny<8>(
      w, false,
      [&](int x) {
        const __m256 fI = _mm256_cvtepi32_ps(load8(sI + x));
        const __m256 fp = _mm256_cvtepi32_ps(load8(sp + x));
        const __m256 m = _mm256_mul_ps(vInv, fI);
        const __m256 v = _mm256_sub_ps(_mm256_add_ps(vEps, _mm256_cvtepi32_ps(load8(sII + x))),
                                       _mm256_mul_ps(m, fI));
        const __m256 c = _mm256_sub_ps(_mm256_cvtepi32_ps(load8(sIp + x)), _mm256_mul_ps(m, fp));
        const __m256 ax = _mm256_mul_ps(c, _mm256_div_ps(one, v));
        _mm256_storeu_ps(a + x, ax);
        _mm256_storeu_ps(b + x, _mm256_sub_ps(fp, _mm256_mul_ps(ax, fI)));
      },
      [&](int x, int n) {
        sse2().coefficientRow(sI + x, sII + x, sp + x, sIp + x, n - x, inv, nEps, a + x, b + x);
      });
}

inline __m256i sampleAvx2(__m256 A, __m256 B, __m256i g32) {
  const __m256 q = _mm256_add_ps(_mm256_add_ps(B, _mm256_set1_ps(0.5f)),
                                 _mm256_mul_ps(A, _mm256_cvtepi32_ps(g32)));
  const __m256 lo = _mm256_max_ps(q, _mm256_setzero_ps());
  return _mm256_cvttps_epi32(_mm256_min_ps(lo, _mm256_set1_ps(255.0f)));
}

// 32 samples per step: lanes come out of the 128-bit-lane packs in the order 0 2 1 3, put
// back by one permute.
inline void store32(uint8_t* q, __m256i s0, __m256i s1, __m256i s2, __m256i s3) {
  const __m256i p01 = _mm256_packs_epi32(s0, s1);
  const __m256i p23 = _mm256_packs_epi32(s2, s3);
  const __m256i p = _mm256_packus_epi16(p01, p23);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permutevar8x32_epi32(p, order));
}

inline __m256i guide8(const uint8_t* g) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
}

// 32 samples at x from the enlarged means ab(at, A, B) of eight samples at a time.
template <typename RowAB>
inline void outputStepAvx2(RowAB ab, const uint8_t* g, int x, uint8_t* q) {
  __m256i s[4];
  for (int i = 0; i < 4; ++i) {
    const int at = x + 8 * i;
    __m256 A, B;
    ab(at, A, B);
    s[i] = sampleAvx2(A, B, guide8(g + at));
  }
  store32(q + x, s[0], s[1], s[2], s[3]);
}

// The output rows may be written over their guide row: then the end goes to the SSE2 loop.
void outputRowAvx2(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q) {
  auto ab = [&](int at, __m256& a, __m256& b) {
    a = _mm256_loadu_ps(A + at);
    b = _mm256_loadu_ps(B + at);
  };
  rowAny<32>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepAvx2(ab, g, x, q); },
      [&](int x, int n) { sse2().outputRow(A + x, B + x, g + x, n - x, q + x); });
}

void outputRowBlendAvx2(const float* a0, const float* a1, const float* b0, const float* b1,
                        float w0, float w1, const uint8_t* g, int w, uint8_t* q) {
  const __m256 v0 = _mm256_set1_ps(w0);
  const __m256 v1 = _mm256_set1_ps(w1);
  auto ab = [&](int at, __m256& a, __m256& b) {
    a = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a0 + at), v0),
                      _mm256_mul_ps(_mm256_loadu_ps(a1 + at), v1));
    b = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(b0 + at), v0),
                      _mm256_mul_ps(_mm256_loadu_ps(b1 + at), v1));
  };
  rowAny<32>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepAvx2(ab, g, x, q); },
      [&](int x, int n) {
        sse2().outputRowBlend(a0 + x, a1 + x, b0 + x, b1 + x, w0, w1, g + x, n - x, q + x);
      });
}

}  // namespace

const BoxFilterRows* avx2BoxFilterRows() {
  if (!cpu::supported(cpu::Isa::kAvx2)) return nullptr;
  static const BoxFilterRows table = [] {
    // The table rows are prefix sums and the reduction and enlargement loops byte or pair
    // shuffles; 256-bit forms gain little over the 128-bit ones.
    BoxFilterRows t = *sse2BoxFilterRows();
    t.name = "avx2";
    t.isa = cpu::Isa::kAvx2;
    t.windowSumRow = windowSumRowAvx2;
    t.windowMeanRow = windowMeanRowAvx2;
    t.coefficientRow = coefficientRowAvx2;
    t.outputRow = outputRowAvx2;
    t.outputRowBlend = outputRowBlendAvx2;
    return t;
  }();
  return &table;
}

}  // namespace nti

#else

namespace nti {
const BoxFilterRows* avx2BoxFilterRows() { return nullptr; }
}  // namespace nti

#endif
