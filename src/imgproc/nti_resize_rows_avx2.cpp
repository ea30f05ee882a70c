// AVX2 resize rows. This file alone is compiled for AVX2 (the build gives every *_avx2.cpp
// source -mavx2); the dispatch hands its table out only when the processor reports AVX2. The
// rows with no 256-bit form, and the row ends, use the SSE2 ones. The reduction by two is the
// lane row of nti_resize_rows_lanes.h on the eight-lane byte set; the interpolation and the
// blend are written by hand, as their SSE2 and NEON rows are.
#include "imgproc/nti_resize_rows.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "imgproc/nti_resize_rows_lanes.h"
#include "imgproc/nti_row_tail.h"
#include "ntiBase/simd8.h"

namespace nti {
namespace {

const ResizeRows& sse2() { return *sse2ResizeRows(); }

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Sixteen outputs as two groups of eight: each group's source pairs lie within 16 bytes from
// its first column when the columns advance by less than two per output, and one byte shuffle
// per 128-bit lane then gathers them as 16-bit words (a low, b high). Steps whose columns spread
// wider, or whose 16 bytes would run past the row, go to the SSE2 row.
void lerpRowU8Avx2(const uint8_t* row, int srcWidth, const uint16_t* x0, const uint16_t* w, int n,
                   uint16_t* out) {
  const __m256i low = _mm256_set1_epi16(0xff);
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i limit = _mm256_set1_epi16(14);
  const __m256i one = _mm256_set1_epi16(1);
  rowAny<16>(
      n, false,
      [&](int x) {
        const int base0 = x0[x];
        const int base1 = x0[x + 8];
        const __m256i cols = load(x0 + x);
        const __m256i bases = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(base0))),
            _mm_set1_epi16(static_cast<int16_t>(base1)), 1);
        const __m256i rel = _mm256_sub_epi16(cols, bases);
        const bool near =
            _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(rel, limit), limit)) == -1;
        if (!near || base0 + 16 > srcWidth || base1 + 16 > srcWidth) {
          sse2().lerpRowU8(row, srcWidth, x0 + x, w + x, 16, out + x);
          return;
        }
        const __m256i idx = _mm256_or_si256(rel, _mm256_slli_epi16(_mm256_add_epi16(rel, one), 8));
        const __m256i src = _mm256_inserti128_si256(
            _mm256_castsi128_si256(load128(row + base0)), load128(row + base1), 1);
        const __m256i v = _mm256_shuffle_epi8(src, idx);
        const __m256i wb = load(w + x);
        const __m256i a = _mm256_and_si256(v, low);
        const __m256i b = _mm256_srli_epi16(v, 8);
        store(out + x, _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(full, wb)),
                                        _mm256_mullo_epi16(b, wb)));
      },
      [&](int x, int end) { sse2().lerpRowU8(row, srcWidth, x0 + x, w + x, end - x, out + x); });
}

// See the SSE2 row: h - 32768 as signed lanes and one multiply-add per pair.
inline __m256i blend8(__m256i pairs, __m256i weights) {
  return _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(pairs, weights), _mm256_set1_epi32(1 << 23)), 16);
}

void blendRowU16Avx2(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out) {
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(w1) << 16) | static_cast<uint32_t>(256 - w1)));
  // Sixteen results in order: the in-lane unpacks and the in-lane pack undo each other.
  auto sixteen = [&](int x) {
    const __m256i a = _mm256_xor_si256(load(h0 + x), bias);
    const __m256i b = _mm256_xor_si256(load(h1 + x), bias);
    return _mm256_packs_epi32(blend8(_mm256_unpacklo_epi16(a, b), weights),
                              blend8(_mm256_unpackhi_epi16(a, b), weights));
  };
  rowAny<32>(
      n, bytesApart(out, n, h0, 2L * n) && bytesApart(out, n, h1, 2L * n),
      [&](int x) {
        const __m256i p = _mm256_packus_epi16(sixteen(x), sixteen(x + 16));
        store(out + x, _mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0)));
      },
      [&](int x, int end) { sse2().blendRowU16(h0 + x, h1 + x, w1, end - x, out + x); });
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
