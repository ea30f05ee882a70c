// SSE2 row loops: SSE2 is part of every x86-64 processor.
#include "imgproc/nti_box_filter_rows.h"
#include "imgproc/nti_row_tail.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

namespace nti {
namespace {

// ---------------------------------------------------------------- SSE2

// Inclusive prefix sum of four 32-bit lanes plus the carry in every lane.
inline __m128i prefix4(__m128i v, __m128i carry) {
  // The byte shifts move the lanes up by one and then by two, filling with zeros. Lanes 1 2 3 4
  // become 1 3 5 7 and then 1 3 6 10, to which the carry is added.
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
  return _mm_add_epi32(v, carry);
}

// The selector 0xFF picks lane 3 for all four positions, which turns the end of one prefix into
// the carry of the next.
inline __m128i lastLane(__m128i v) { return _mm_shuffle_epi32(v, 0xFF); }

// Inclusive prefix sum of eight 16-bit lanes (no lane exceeds 8 * 255).
inline __m128i prefix8x16(__m128i v) {
  // Three doublings, by one, two and four lanes, cover eight lanes. The total is at most 2040, so
  // 16 bits suffice for plain samples, though not for their squares.
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

// Stores cur[i] = above[i] + p for four lanes at index c + 1 ...
inline void storeRow(const uint32_t* above, uint32_t* cur, int at, __m128i p) {
  // The accesses are unaligned because callers pass at = c + 1, past the leading zero of the row.
  const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + at), _mm_add_epi32(up, p));
}

// Sums eight samples at a time in 16 bits and widens only afterwards, which takes fewer steps than
// four prefixes in 32 bits. Samples beyond the last whole group of 16 are added one by one from
// the carry.
void tableRowU8Sse2(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = zero;
  cur[0] = 0;
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
    // Interleaving with zero widens the bytes to unsigned 16-bit lanes. The prefix of each half
    // starts again from zero, so the carry has to be added later.
    const __m128i lo = prefix8x16(_mm_unpacklo_epi8(x, zero));
    const __m128i hi = prefix8x16(_mm_unpackhi_epi8(x, zero));
    // p0 and p1 take the same carry, because lo already runs across all eight samples. With
    // samples all 1 and carry 0, p0 is 1 to 4 and p1 is 5 to 8.
    const __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, zero), carry);
    const __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, zero), carry);
    // The carry must be renewed between the halves: p2 and p3 continue from the eighth sample, and
    // p3 then gives the start of the next step.
    carry = lastLane(p1);
    const __m128i p2 = _mm_add_epi32(_mm_unpacklo_epi16(hi, zero), carry);
    const __m128i p3 = _mm_add_epi32(_mm_unpackhi_epi16(hi, zero), carry);
    carry = lastLane(p3);
    storeRow(above, cur, c + 1, p0);
    storeRow(above, cur, c + 5, p1);
    storeRow(above, cur, c + 9, p2);
    storeRow(above, cur, c + 13, p3);
  }
  // All lanes of the carry are equal, so the lowest one is the running sum; it is 0 if no whole
  // group was processed.
  uint32_t run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  for (; c < n; ++c) {
    run += src[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

// Squares (or products) of eight 8-bit pairs as 16-bit lanes, prefix-summed in 32 bits.
inline void productPrefix(__m128i a16, __m128i b16, __m128i& carry, __m128i& q0, __m128i& q1) {
  const __m128i zero = _mm_setzero_si128();
  // Only the low halves of the products are kept, which loses nothing within this bound.
  const __m128i prod = _mm_mullo_epi16(a16, b16);  // at most 255 * 255: fits unsigned 16 bits
  // Unpacking with zero treats the products as unsigned; 65025 would turn negative under sign
  // extension. The prefix is formed in 32 bits because two such products already exceed a 16-bit
  // lane.
  q0 = prefix4(_mm_unpacklo_epi16(prod, zero), carry);
  q1 = prefix4(_mm_unpackhi_epi16(prod, zero), lastLane(q0));
  carry = lastLane(q1);
}

// One load of the samples feeds both tables. The sums use the 16-bit prefix and the squares go
// through productPrefix, each with its own carry and row above.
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
    // The prefixes go into new variables because the widened samples lo16 and hi16 are needed
    // again below for the squares.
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
    // The order of the two calls matters: the first advances carrySq past eight samples, and the
    // second continues from there.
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

// Like the squares, but with factors from two rows; productPrefix does the multiplication, the
// summation and the carry.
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

// Both table rows need at least w + k entries, since bottom[x + k] and top[x + k] are read for
// every x below w.
void windowSumRowSse2(const uint32_t* top, const uint32_t* bottom, int k, int w, int32_t* out) {
  rowAny<4>(
      w, false,
      [&](int x) {
        // Wrapped table entries do no harm: the four terms combine modulo 2^32, so the result is
        // exact whenever the true window sum fits an int32_t.
        const __m128i s = _mm_add_epi32(
            _mm_sub_epi32(_mm_sub_epi32(load4(bottom + x + k), load4(top + x + k)),
                          load4(bottom + x)),
            load4(top + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), s);
      },
      [&](int x, int n) { scalarBoxFilterRows()->windowSumRow(top + x, bottom + x, k, n - x, out + x); });
}

// Float rounding makes the grouping part of the result, so the steps copy the scalar expression,
// and the row end calls the scalar loop itself.
void windowMeanRowSse2(const float* top, const float* bottom, int k, int w, float divisor,
                       float* out) {
  const __m128 d = _mm_set1_ps(divisor);
  rowAny<4>(
      w, false,
      [&](int x) {
        const __m128 s = _mm_add_ps(
            _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(bottom + x + k), _mm_loadu_ps(top + x + k)),
                       _mm_loadu_ps(bottom + x)),
            _mm_loadu_ps(top + x));
        // Divides instead of multiplying by a reciprocal, which could round differently.
        _mm_storeu_ps(out + x, _mm_div_ps(s, d));
      },
      [&](int x, int n) {
        scalarBoxFilterRows()->windowMeanRow(top + x, bottom + x, k, n - x, divisor, out + x);
      });
}

// Takes window sums and keeps b on that scale too. With inv = 0.5, nEps = 2, sI = 4, sII = 10, sp
// = 6 and sIp = 14: m = 2, v = 12 - 8 = 4, c = 14 - 12 = 2, a = 0.5 and b = 4.
void coefficientRowSse2(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                        const int32_t* sIp, int w, float inv, float nEps, float* a, float* b) {
  const __m128 vInv = _mm_set1_ps(inv);
  const __m128 vEps = _mm_set1_ps(nEps);
  const __m128 one = _mm_set1_ps(1.0f);
  rowAny<4>(
      w, false,
      [&](int x) {
        const __m128 fI = _mm_cvtepi32_ps(load4(sI + x));
        const __m128 fp = _mm_cvtepi32_ps(load4(sp + x));
        const __m128 m = _mm_mul_ps(vInv, fI);
        // nEps is added to sII before m * fI is subtracted; the other order could round
        // differently from the scalar loop.
        const __m128 v =
            _mm_sub_ps(_mm_add_ps(vEps, _mm_cvtepi32_ps(load4(sII + x))), _mm_mul_ps(m, fI));
        const __m128 c = _mm_sub_ps(_mm_cvtepi32_ps(load4(sIp + x)), _mm_mul_ps(m, fp));
        // The reciprocal is a full division, not the estimate of _mm_rcp_ps, whose result is only
        // approximate.
        const __m128 ax = _mm_mul_ps(c, _mm_div_ps(one, v));
        _mm_storeu_ps(a + x, ax);
        _mm_storeu_ps(b + x, _mm_sub_ps(fp, _mm_mul_ps(ax, fI)));
      },
      [&](int x, int n) {
        scalarBoxFilterRows()->coefficientRow(sI + x, sII + x, sp + x, sIp + x, n - x, inv, nEps,
                                              a + x, b + x);
      });
}

// Four samples: clamp((B + 0.5) + A * g) to 0 ... 255, NaN to 0 (max returns its second
// operand when either is NaN), truncated.
inline __m128i sampleSse2(__m128 A, __m128 B, __m128i g32) {
  const __m128 q = _mm_add_ps(_mm_add_ps(B, _mm_set1_ps(0.5f)), _mm_mul_ps(A, _mm_cvtepi32_ps(g32)));
  // The operand order matters: with zero first, a NaN in q would be passed on.
  const __m128 lo = _mm_max_ps(q, _mm_setzero_ps());
  // The conversion truncates whatever the rounding mode, so the 0.5 added above decides the
  // rounding. A q of 258.3 is first limited to 255.
  return _mm_cvttps_epi32(_mm_min_ps(lo, _mm_set1_ps(255.0f)));
}

// One step of 16 samples at x; the row end is rowAny's (the scalar loop forms the same
// single-precision sum).
template <typename RowAB>
void outputStepSse2(RowAB ab, const uint8_t* g, int x, uint8_t* q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i gx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
  const __m128i g16lo = _mm_unpacklo_epi8(gx, zero);
  const __m128i g16hi = _mm_unpackhi_epi8(gx, zero);
  __m128i s[4];
  // The guide samples are widened in column order, so gs[i] belongs to columns x + 4 * i onward,
  // the same ones ab is asked for below.
  const __m128i gs[4] = {_mm_unpacklo_epi16(g16lo, zero), _mm_unpackhi_epi16(g16lo, zero),
                         _mm_unpacklo_epi16(g16hi, zero), _mm_unpackhi_epi16(g16hi, zero)};
  for (int i = 0; i < 4; ++i) {
    __m128 A, B;
    ab(x + 4 * i, A, B);
    s[i] = sampleSse2(A, B, gs[i]);
  }
  // The values already lie in 0 ... 255, so neither saturating pack changes them; both keep the
  // column order.
  const __m128i packed =
      _mm_packus_epi16(_mm_packs_epi32(s[0], s[1]), _mm_packs_epi32(s[2], s[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x), packed);
}

// The lambda supplies the enlarged means as they are; the sample arithmetic is shared with the
// blended row through outputStepSse2.
void outputRowSse2(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q) {
  auto ab = [&](int x, __m128& a, __m128& b) {
    a = _mm_loadu_ps(A + x);
    b = _mm_loadu_ps(B + x);
  };
  // The output may lie over the guide row, and then columns already written must not be read again
  // as guide samples.
  rowAny<16>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepSse2(ab, g, x, q); },
      [&](int x, int n) { scalarBoxFilterRows()->outputRow(A + x, B + x, g + x, n - x, q + x); });
}

void outputRowBlendSse2(const float* a0, const float* a1, const float* b0, const float* b1,
                        float w0, float w1, const uint8_t* g, int w, uint8_t* q) {
  const __m128 v0 = _mm_set1_ps(w0);
  const __m128 v1 = _mm_set1_ps(w1);
  auto ab = [&](int x, __m128& a, __m128& b) {
    // The blend rounds both products before adding them, as the scalar loop does, so a column
    // gives the same value in a step or in the row end.
    a = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(a0 + x), v0), _mm_mul_ps(_mm_loadu_ps(a1 + x), v1));
    b = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(b0 + x), v0), _mm_mul_ps(_mm_loadu_ps(b1 + x), v1));
  };
  rowAny<16>(
      w, bytesApart(q, w, g, w), [&](int x) { outputStepSse2(ab, g, x, q); },
      [&](int x, int n) {
        scalarBoxFilterRows()->outputRowBlend(a0 + x, a1 + x, b0 + x, b1 + x, w0, w1, g + x,
                                              n - x, q + x);
      });
}

void halveRowU8Sse2(const uint8_t* src, int n, uint8_t* out) {
  const __m128i lowBytes = _mm_set1_epi16(0x00ff);
  auto step = [&](int x) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
    // Masking keeps the even bytes and the shift by 8 the odd ones. Both leave values up to 255 in
    // the 16-bit lanes, so the packs do not saturate.
    const __m128i even = _mm_packus_epi16(_mm_and_si128(v0, lowBytes), _mm_and_si128(v1, lowBytes));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
    // (a * 128 + b * 128 + 128) >> 8 is the rounded average (a + b + 1) >> 1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(even, odd));
  };
  // The source spans twice the output length, hence 2 * n here and the offset 2 * x for the scalar
  // end.
  rowAny<16>(n, bytesApart(out, n, src, 2 * n), step, [&](int x, int end) {
    scalarBoxFilterRows()->halveRowU8(src + 2 * x, end - x, out + x);
  });
}

void blendRowsU8Sse2(const uint8_t* t0, const uint8_t* t1, int w0, int n, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v0 = _mm_set1_epi16(static_cast<int16_t>(w0));
  // The two weights add up to 256, so equal samples stay unchanged: 255 in both rows gives (65280
  // + 128) >> 8 = 255.
  const __m128i v1 = _mm_set1_epi16(static_cast<int16_t>(256 - w0));
  const __m128i half = _mm_set1_epi16(128);
  // At most 255 * 256 + 128: every sum fits an unsigned 16-bit lane.
  auto step = [&](int x) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t0 + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t1 + x));
    // The sums may exceed 32767 and look negative as signed lanes, so the shift has to be the
    // logical one; the low 16 bits of the products are the same either way.
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), v0),
                                    _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), v1)), half), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), v0),
                                    _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), v1)), half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  };
  rowAny<16>(n, bytesApart(out, n, t0, n) && bytesApart(out, n, t1, n), step,
             [&](int x, int end) {
               scalarBoxFilterRows()->blendRowsU8(t0 + x, t1 + x, w0, end - x, out + x);
             });
}

void doubleRowF32Sse2(const float* s, const float* w0, const float* w1, int d0, int d1,
                      float* out) {
  const BoxFilterRows& scalar = *scalarBoxFilterRows();
  int d = d0;
  // The interleaving below holds only from an even d, so an odd start is given to the scalar loop
  // for one output.
  if ((d & 1) != 0 && d < d1) {
    scalar.doubleRowF32(s, w0, w1, d, d + 1, out);
    ++d;
  }
  // From an even d = 2m the left taps run m - 1, m, m, m + 1, m + 1, ...: pairs of
  // consecutive samples interleaved.
  for (; d + 8 <= d1; d += 8) {
    // For d = 2, m is 1 and the first load starts at s[0]. The last load ends at s[m + 4], the
    // right tap of output d + 7.
    const int m = d >> 1;
    const __m128 a = _mm_loadu_ps(s + m - 1);
    const __m128 b = _mm_loadu_ps(s + m);
    const __m128 c = _mm_loadu_ps(s + m + 1);
    // The low halves give the left taps m - 1, m, m, m + 1 and the high halves m + 1, m + 2, m +
    // 2, m + 3. The right taps come from b and c in the same way, one sample further on.
    const __m128 left0 = _mm_unpacklo_ps(a, b), left1 = _mm_unpackhi_ps(a, b);
    const __m128 right0 = _mm_unpacklo_ps(b, c), right1 = _mm_unpackhi_ps(b, c);
    _mm_storeu_ps(out + d, _mm_add_ps(_mm_mul_ps(left0, _mm_loadu_ps(w0 + d)),
                                      _mm_mul_ps(right0, _mm_loadu_ps(w1 + d))));
    _mm_storeu_ps(out + d + 4, _mm_add_ps(_mm_mul_ps(left1, _mm_loadu_ps(w0 + d + 4)),
                                          _mm_mul_ps(right1, _mm_loadu_ps(w1 + d + 4))));
  }
  // Fewer than eight outputs remain. The arrays keep their origin because the scalar loop derives
  // the taps from the absolute d.
  if (d < d1) scalar.doubleRowF32(s, w0, w1, d, d1, out);
}

// The order of the entries is that of the fields in BoxFilterRows.
const BoxFilterRows kSse2 = {
    "sse2",           cpu::Isa::kSse2, tableRowU8Sse2,    tableRowU8AndSquareSse2, tableRowU8ProductSse2,
    windowSumRowSse2, windowMeanRowSse2, coefficientRowSse2,      outputRowSse2,
    outputRowBlendSse2, halveRowU8Sse2,  blendRowsU8Sse2,         doubleRowF32Sse2,
};

}  // namespace

// avx2BoxFilterRows copies this table and replaces five entries, so a change to the table rows,
// halving, blending or doubling here also takes effect under AVX2.
const BoxFilterRows* sse2BoxFilterRows() { return &kSse2; }


}  // namespace nti

#else

namespace nti {
const BoxFilterRows* sse2BoxFilterRows() { return nullptr; }
}  // namespace nti

#endif
