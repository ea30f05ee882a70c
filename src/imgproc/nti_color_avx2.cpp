// AVX2 colour variant. This file alone is compiled for AVX2 (the build gives every *_avx2.cpp
// source -mavx2), so the rest of the library keeps the x86-64 baseline; the dispatch hands it
// out only when the CPU reports AVX2.
#if defined(__x86_64__)

#include <immintrin.h>

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_x86.h"
#include "imgproc/nti_row_tail.h"

namespace nti {
namespace detail {

namespace {

using namespace x86;

constexpr char Z = -128;  // shuffle index that yields a zero byte

// Planar R, G, B of 16 pixels -> packed bytes: chunk k (bytes 16k .. 16k + 15) takes from
// channel c the bytes named by kInterleave[k][c].
alignas(16) constexpr char kInterleave[3][3][16] = {
    {{0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z, 5},
     {Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z},
     {Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z}},
    {{Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10, Z},
     {5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10},
     {Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z}},
    {{Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z, Z},
     {Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z},
     {10, Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15}}};

// Four packed pixels starting at byte `base` of a 16-byte lane -> channel c as 32-bit lanes.
alignas(16) constexpr char kExpand[2][3][16] = {
    {{0, Z, Z, Z, 3, Z, Z, Z, 6, Z, Z, Z, 9, Z, Z, Z},
     {1, Z, Z, Z, 4, Z, Z, Z, 7, Z, Z, Z, 10, Z, Z, Z},
     {2, Z, Z, Z, 5, Z, Z, Z, 8, Z, Z, Z, 11, Z, Z, Z}},
    {{4, Z, Z, Z, 7, Z, Z, Z, 10, Z, Z, Z, 13, Z, Z, Z},
     {5, Z, Z, Z, 8, Z, Z, Z, 11, Z, Z, Z, 14, Z, Z, Z},
     {6, Z, Z, Z, 9, Z, Z, Z, 12, Z, Z, Z, 15, Z, Z, Z}}};

inline __m128i mask128(const char* m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}
inline __m256i mask256(const char* lo, const char* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(mask128(lo)), mask128(hi), 1);
}
inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i load2x16(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(lo)), load16(hi), 1);
}

// 16 pixels of planar R, G, B -> 48 packed bytes.
inline void storeRgb16(uint8_t* out, __m128i r, __m128i g, __m128i b) {
  for (int k = 0; k < 3; ++k) {
    const __m128i v = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(r, mask128(kInterleave[k][0])),
                     _mm_shuffle_epi8(g, mask128(kInterleave[k][1]))),
        _mm_shuffle_epi8(b, mask128(kInterleave[k][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
  }
}

// 32 bytes at out; streamed past the caches when kStream (out then 16-byte aligned).
template <bool kStream>
inline void store32(uint8_t* out, __m256i v) {
  if (kStream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
}

// 32 pixels of planar R, G, B (in order) -> 96 packed bytes.
template <bool kStream>
inline void storeRgb32(uint8_t* out, __m256i r, __m256i g, __m256i b) {
  __m256i chunk[3];
  for (int k = 0; k < 3; ++k) {
    const __m256i mr = mask256(kInterleave[k][0], kInterleave[k][0]);
    const __m256i mg = mask256(kInterleave[k][1], kInterleave[k][1]);
    const __m256i mb = mask256(kInterleave[k][2], kInterleave[k][2]);
    chunk[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, mr), _mm256_shuffle_epi8(g, mg)),
                               _mm256_shuffle_epi8(b, mb));
  }
  // chunk[k] holds chunk k of pixels 0..15 below and of pixels 16..31 above.
  store32<kStream>(out, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
  store32<kStream>(out + 32, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
  store32<kStream>(out + 64, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

inline __m256i channel32(__m256i baseLo, __m256i baseHi, __m256i termLo, __m256i termHi) {
  return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(baseLo, termLo), 6),
                             _mm256_srai_epi16(_mm256_add_epi16(baseHi, termHi), 6));
}

// Pixels [x, x + 32) of both rows of a pair. Every unpack and pack works within 128-bit lanes,
// and the lane order of the chroma terms matches the lane order of the widened luma.
template <bool kNV21, bool kStream>
inline void nvStep32(const NvRows& r, int x) {
  const __m256i uv = load32(r.uv + x);
  const __m256i even = _mm256_and_si256(uv, _mm256_set1_epi16(0xFF));
  const __m256i odd = _mm256_srli_epi16(uv, 8);
  const __m256i u = kNV21 ? odd : even;
  const __m256i v = kNV21 ? even : odd;
  const __m256i tr = _mm256_sub_epi16(
      _mm256_mulhi_epu16(_mm256_slli_epi16(v, 7), _mm256_set1_epi16(lane16(kMulR))),
      _mm256_set1_epi16(kOffR));
  const __m256i tg = _mm256_sub_epi16(
      _mm256_set1_epi16(kOffG),
      _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(u, 6), _mm256_set1_epi16(lane16(kMulGU))),
                       _mm256_mulhi_epu16(_mm256_slli_epi16(v, 6), _mm256_set1_epi16(lane16(kMulGV)))));
  const __m256i tb = _mm256_sub_epi16(
      _mm256_mulhi_epu16(_mm256_slli_epi16(u, 7), _mm256_set1_epi16(lane16(kMulB))),
      _mm256_set1_epi16(kOffB));
  const __m256i rLo = _mm256_unpacklo_epi16(tr, tr), rHi = _mm256_unpackhi_epi16(tr, tr);
  const __m256i gLo = _mm256_unpacklo_epi16(tg, tg), gHi = _mm256_unpackhi_epi16(tg, tg);
  const __m256i bLo = _mm256_unpacklo_epi16(tb, tb), bHi = _mm256_unpackhi_epi16(tb, tb);
  const __m256i zero = _mm256_setzero_si256();

  const uint8_t* ys[2] = {r.y0, r.y1};
  uint8_t* outs[2] = {r.rgb0, r.rgb1};
  for (int row = 0; row < 2; ++row) {
    const __m256i y = load32(ys[row] + x);
    const __m256i baseLo = _mm256_slli_epi16(_mm256_unpacklo_epi8(y, zero), 6);
    const __m256i baseHi = _mm256_slli_epi16(_mm256_unpackhi_epi8(y, zero), 6);
    storeRgb32<kStream>(outs[row] + 3 * x, channel32(baseLo, baseHi, rLo, rHi),
               channel32(baseLo, baseHi, gLo, gHi), channel32(baseLo, baseHi, bLo, bHi));
  }
}

// Pixels [x, x + 16): for rows narrower than one 32-pixel step.
template <bool kNV21>
inline void nvStep16(const NvRows& r, int x) {
  const Terms128 t = chromaTerms128<kNV21>(load16(r.uv + x));
  const __m128i rLo = _mm_unpacklo_epi16(t.r, t.r), rHi = _mm_unpackhi_epi16(t.r, t.r);
  const __m128i gLo = _mm_unpacklo_epi16(t.g, t.g), gHi = _mm_unpackhi_epi16(t.g, t.g);
  const __m128i bLo = _mm_unpacklo_epi16(t.b, t.b), bHi = _mm_unpackhi_epi16(t.b, t.b);
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* ys[2] = {r.y0, r.y1};
  uint8_t* outs[2] = {r.rgb0, r.rgb1};
  for (int row = 0; row < 2; ++row) {
    const __m128i y = load16(ys[row] + x);
    const __m128i baseLo = _mm_slli_epi16(_mm_unpacklo_epi8(y, zero), 6);
    const __m128i baseHi = _mm_slli_epi16(_mm_unpackhi_epi8(y, zero), 6);
    storeRgb16(outs[row] + 3 * x, channel16(baseLo, baseHi, rLo, rHi),
               channel16(baseLo, baseHi, gLo, gHi), channel16(baseLo, baseHi, bLo, bHi));
  }
}

// Destinations this large are written past the caches: they cannot stay cached anyway, and
// streaming spares the reads of every destination line before its write.
constexpr long kStreamBytes = 4L << 20;

template <bool kNV21, bool kStream>
void nvRowsToRgb(const NvToRgbArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const NvRows r = nvRows(a, p);
    // Outputs never share bytes with the inputs: the last step may overlap (and then is not
    // aligned, so it is stored normally). Rows shorter than 32 take steps of 16.
    rowAny<32>(
        a.width, true,
        [&](int x) {
          if (kStream && x % 32 == 0)
            nvStep32<kNV21, true>(r, x);
          else
            nvStep32<kNV21, false>(r, x);
        },
        [&](int, int n0) {
          rowAny<16>(
              n0, true, [&](int x) { nvStep16<kNV21>(r, x); },
              [&](int x, int n) { nvPairScalar<kNV21>(r.y0, r.y1, r.uv, r.rgb0, r.rgb1, x, n); });
        });
  }
}

template <bool kNV21>
void nvToRgb(const NvToRgbArgs& a) {
  // Every streamed step starts at 96 bytes times a whole number from a row start: 16-byte
  // aligned when the first row and the stride are.
  const bool aligned = ((reinterpret_cast<uintptr_t>(a.rgb) | static_cast<uintptr_t>(a.rgbStride)) & 15) == 0;
  if (aligned && 2L * a.rowPairs * a.rgbStride >= kStreamBytes) {
    nvRowsToRgb<kNV21, true>(a);
    // The streamed stores are ordered before whatever the caller does next.
    _mm_sfence();
  } else {
    nvRowsToRgb<kNV21, false>(a);
  }
}

// For byte inputs every value lies in [0, 255.5] (the sums are monotone in each input, so the
// extremes are at the corners of the colour cube): truncation alone gives the reference's
// clamp-then-truncate, and the clamp is left out.
inline __m256i trunc8(__m256 f) { return _mm256_cvttps_epi32(f); }

struct Yuv8 {
  __m256i y, cb, cr;
};

// Eight pixels from two lanes of four packed pixels each (lane starts given by the masks).
inline Yuv8 yuv8(__m256i px, int baseHi) {
  const __m256 R = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, mask256(kExpand[0][0], kExpand[baseHi][0])));
  const __m256 G = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, mask256(kExpand[0][1], kExpand[baseHi][1])));
  const __m256 B = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, mask256(kExpand[0][2], kExpand[baseHi][2])));
  const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), R),
                                               _mm256_mul_ps(_mm256_set1_ps(0.587f), G)),
                                 _mm256_mul_ps(_mm256_set1_ps(0.114f), B));
  const __m256 cb = _mm256_add_ps(
      _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(-0.1687f), R),
                                  _mm256_mul_ps(_mm256_set1_ps(0.3313f), G)),
                    _mm256_mul_ps(_mm256_set1_ps(0.5f), B)),
      _mm256_set1_ps(128.0f));
  const __m256 cr = _mm256_add_ps(
      _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), R),
                                  _mm256_mul_ps(_mm256_set1_ps(0.4187f), G)),
                    _mm256_mul_ps(_mm256_set1_ps(0.0813f), B)),
      _mm256_set1_ps(128.0f));
  return {trunc8(y), trunc8(cb), trunc8(cr)};
}

// Lanes packed in the order [0, 4, 1, 5 | ...] of 32-bit groups -> groups 0, 1, 2, 3 in order.
inline __m128i lowInOrder(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// Pixels [x, x + 16) of both rows of a pair, read without touching a byte past pixel x + 15.
template <bool kNV21>
inline void rgbStep16(const RgbRows& r, int x) {
  const uint8_t* ins[2] = {r.rgb0, r.rgb1};
  uint8_t* ys[2] = {r.y0, r.y1};
  __m256i cbLo = _mm256_setzero_si256(), cbHi = cbLo, crLo = cbLo, crHi = cbLo;
  for (int row = 0; row < 2; ++row) {
    const uint8_t* p = ins[row] + 3 * x;
    const Yuv8 lo = yuv8(load2x16(p, p + 12), 0);       // pixels 0..7
    const Yuv8 hi = yuv8(load2x16(p + 24, p + 32), 1);  // pixels 8..15
    const __m256i y16 = _mm256_packs_epi32(lo.y, hi.y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ys[row] + x), lowInOrder(_mm256_packus_epi16(y16, y16)));
    cbLo = _mm256_add_epi32(cbLo, lo.cb);
    cbHi = _mm256_add_epi32(cbHi, hi.cb);
    crLo = _mm256_add_epi32(crLo, lo.cr);
    crHi = _mm256_add_epi32(crHi, hi.cr);
  }
  const __m256i two = _mm256_set1_epi32(2);
  // Blocks in the order [0, 1, 4, 5 | 2, 3, 6, 7].
  const __m256i cb = _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(cbLo, cbHi), two), 2);
  const __m256i cr = _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(crLo, crHi), two), 2);
  const __m256i pairs = kNV21 ? _mm256_or_si256(cr, _mm256_slli_epi32(cb, 8))
                              : _mm256_or_si256(cb, _mm256_slli_epi32(cr, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.uv + x), lowInOrder(_mm256_packus_epi32(pairs, pairs)));
}

template <bool kNV21>
void rgbToNv(const RgbToNvArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const RgbRows r = rgbRows(a, p);
    rowAny<16>(
        a.width, true, [&](int x) { rgbStep16<kNV21>(r, x); },
        [&](int x, int n) { rgbPairScalar<kNV21>(r.rgb0, r.rgb1, r.y0, r.y1, r.uv, x, n); });
  }
}

}  // namespace

void nv12ToRgbAvx2(const NvToRgbArgs& a) { nvToRgb<false>(a); }
void nv21ToRgbAvx2(const NvToRgbArgs& a) { nvToRgb<true>(a); }
void rgbToNv12Avx2(const RgbToNvArgs& a) { rgbToNv<false>(a); }
void rgbToNv21Avx2(const RgbToNvArgs& a) { rgbToNv<true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __x86_64__
