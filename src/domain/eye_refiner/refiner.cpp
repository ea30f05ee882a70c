#include "domain/eye_refiner/refiner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "base/disc_span.h"
#include "base/geometry.h"
#include "base/guide_filter.h"
#include "base/ocumend_log.h"
#include "base/simd4.h"
#include "domain/common/redness.h"
#include "image/qal_image_ops.h"

namespace refiner {

namespace {

// Truncation toward zero of a value meant to lie in 0 ... 255. Anything below (or not a number,
// which only degenerate settings such as an infinite scale over a black pixel produce) gives 0,
// anything above 255; the conversion itself is then always in range.
inline uint8_t toByte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(value));
}

// a * x2 where x2 = x * x: 0 when x2 is 0 even if a is infinite (a radius so small that its
// inverse square overflows), the product otherwise.
inline float weighted(float a, float x2) { return x2 == 0.0f ? 0.0f : a * x2; }

// Below this exponent 255 * exp(z) is under 1 (255 * e^-5.6 = 0.94): the byte is 0.
constexpr float kZeroExponent = -5.6f;

// The exponent -x for the bit pattern of a float x >= 0: 0 gives -0, larger patterns more
// negative exponents, so the byte of the Gaussian falls as the pattern grows.
float negativeOfBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return -x;
}

// Cells of the exponent range [-5.6, 0]: narrow enough (0.0014) that the byte changes at most
// once inside a cell, since 255 * e^z never climbs faster than 255 per unit of z.
constexpr int kGaussCells = 4096;
constexpr float kCellsPerUnit = static_cast<float>(kGaussCells) / 5.6f;

// Position of z on the cell scale, clamped to [0, kGaussCells] in floating point so that the
// scalar and the vector lookups truncate the very same value (and a NaN lands on cell 0).
inline float cellPosition(float z) {
  const float t = (z - kZeroExponent) * kCellsPerUnit;
  const float low = t >= 0.0f ? t : 0.0f;
  return low <= static_cast<float>(kGaussCells) ? low : static_cast<float>(kGaussCells);
}

// levels[v] is the smallest exponent whose byte is at least v (v = 1 ... 255), with -inf and
// +inf as the ends; the byte of z is the v with levels[v] <= z < levels[v + 1]. The levels are
// found once, at load, by bisection over the float patterns of [-5.6, 0] with the very
// exponential they stand for, so the bytes are exactly those of evaluating it.
//
// A cell is the set of exponents that cellPosition truncates to the same index; it is an
// interval, since the position never decreases as z grows. cellByte[i] is the byte at the
// lowest exponent of cell i and cellNext[i] the first level above that exponent. Two levels
// are more than two cells apart (ln(256 / 255) = 0.0039), so no cell holds a second level and
// the byte of any z >= -5.6 is cellByte[i] + (z >= cellNext[i]): two independent loads and a
// comparison, no exponential per pixel.
struct GaussLevels {
  float levels[257];
  uint8_t cellByte[kGaussCells + 1];
  float cellNext[kGaussCells + 1];

  static int cellOf(float z) { return static_cast<int>(cellPosition(z)); }

  // The byte of z from the level list alone.
  int levelOf(float z) const {
    int v = 0;
    while (v < 255 && z >= levels[v + 1]) ++v;
    return v;
  }

  GaussLevels() {
    uint32_t farBits;
    std::memcpy(&farBits, &kZeroExponent, sizeof farBits);
    farBits &= 0x7fffffffu;  // pattern of 5.6
    levels[0] = -std::numeric_limits<float>::infinity();
    levels[256] = std::numeric_limits<float>::infinity();
    for (int v = 1; v <= 255; ++v) {
      // detail::gaussByteDirect(-0) = 255 >= v and detail::gaussByteDirect(-5.6) = 0 < v.
      uint32_t lo = 0;
      uint32_t hi = farBits;
      while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (detail::gaussByteDirect(negativeOfBits(mid)) >= v) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      levels[v] = negativeOfBits(lo);
    }
    // Cell 0 starts at -5.6 itself. Cell i > 0 starts at the lowest exponent whose cell is at
    // least i: the largest pattern (most negative z) with that property, found by bisection.
    // A cell that no exponent of [-5.6, 0] reaches (only possible at the top) takes the values
    // of the cell below, which then also holds the exponents above 0.
    for (int i = 0; i <= kGaussCells; ++i) {
      float start = kZeroExponent;
      bool reached = true;
      if (i > 0) {
        if (cellOf(-0.0f) < i) {
          reached = false;
        } else {
          uint32_t atLeast = 0;      // -0 reaches cell i
          uint32_t below = farBits;  // -5.6 is in cell 0
          while (below - atLeast > 1) {
            const uint32_t mid = atLeast + (below - atLeast) / 2;
            if (cellOf(negativeOfBits(mid)) >= i) {
              atLeast = mid;
            } else {
              below = mid;
            }
          }
          start = negativeOfBits(atLeast);
        }
      }
      if (!reached) {
        cellByte[i] = cellByte[i - 1];
        cellNext[i] = cellNext[i - 1];
        continue;
      }
      const int v = levelOf(start);
      cellByte[i] = static_cast<uint8_t>(v);
      cellNext[i] = levels[v + 1];
    }
  }

  // The byte of an exponent z >= -5.6 that lies in `cell`.
  uint8_t byteIn(int cell, float z) const {
    return static_cast<uint8_t>(cellByte[cell] + (z >= cellNext[cell] ? 1 : 0));
  }
  uint8_t byteOf(float z) const { return byteIn(cellOf(z), z); }
};

const GaussLevels gaussLevels;

}  // namespace

namespace detail {

uint8_t gaussByteDirect(float z) { return toByte(std::exp(z) * 255.0f); }

float gaussLevel(int level) { return gaussLevels.levels[level < 0 ? 0 : level > 256 ? 256 : level]; }

uint8_t gaussByte(float z) { return z >= kZeroExponent ? gaussLevels.byteOf(z) : 0; }

void gaussRowScalar(const GaussForm &f, float dy, uint8_t *out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const float dx = static_cast<float>(x - f.centerX);
    const float p = f.c * dx - f.s * dy;
    const float q = f.s * dx + f.c * dy;
    const float form = weighted(f.A, p * p) + weighted(f.B, q * q);
    // Centre pixel: exp(0) even when K is infinite (sigma so small that 2 sigma^2 is 0).
    const float z = form == 0.0f ? 0.0f : f.K * form;
    // Also a z that is not a number (an orientation that is not one) gives 0.
    out[x] = gaussByte(z);
  }
}

// The exponents of four pixels with the scalar loop's operations in its order (s * dy and
// c * dy are the same products for every pixel of the row), then the cell lookups lane by
// lane; four pixels that all lie beyond the last level are zeros without a lookup.
void gaussRow(const GaussForm &f, float dy, uint8_t *out, int32_t width) {
  using namespace simd;
  const F4 c = splat(f.c);
  const F4 s = splat(f.s);
  const F4 A = splat(f.A);
  const F4 B = splat(f.B);
  const F4 K = splat(f.K);
  const F4 zero = splat(0.0f);
  const F4 far = splat(kZeroExponent);
  const F4 perUnit = splat(kCellsPerUnit);
  const F4 lastCell = splat(static_cast<float>(kGaussCells));
  const F4 sdy = s * splat(dy);
  const F4 cdy = c * splat(dy);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const F4 dx = fromInts(x - f.centerX);
    const F4 p = c * dx - sdy;
    const F4 q = s * dx + cdy;
    const F4 pp = p * p;
    const F4 qq = q * q;
    const F4 form = select(pp == zero, zero, A * pp) + select(qq == zero, zero, B * qq);
    const F4 z = select(form == zero, zero, K * form);
    const int live = bits(z >= far);
    if (live == 0) {
      std::memset(out + x, 0, 4);
      continue;
    }
    F4 t = (z - far) * perUnit;
    t = select(t >= zero, t, zero);
    t = select(t <= lastCell, t, lastCell);
    int32_t cells[4];
    truncToInt(t, cells);
    float zs[4];
    store(zs, z);
    for (int i = 0; i < 4; ++i) out[x + i] = (live >> i) & 1 ? gaussLevels.byteIn(cells[i], zs[i]) : 0;
  }
  GaussForm tail = f;
  tail.centerX = f.centerX - x;
  gaussRowScalar(tail, dy, out + x, width - x);
}

}  // namespace detail

int getEllipseGauseMask(const RadiusSet &radiusSet, const Coord &centerLocal, SImageGray &mask,
                        float sigma, float angle) {
  OCU_CHECK(mask.isValid());
  OCU_CHECK(mask.isFormat(OImageFormat::kOIFormatGray));
  OCU_CHECK(range_ops::isInRangeOO(sigma, 0.0f, 2.0f));
  OCU_CHECK(range_ops::isCoordInImage(centerLocal, mask.toOImage()));
  OCU_CHECK(radiusSet.radiusEllipseMinor > 0.0f);
  OCU_CHECK(radiusSet.radiusEllipseMajor >= radiusSet.radiusEllipseMinor);

  detail::GaussForm form;
  form.c = geometry::cosDeg(angle);
  form.s = geometry::sinDeg(angle);
  const float major = radiusSet.radiusEllipseMajor;
  const float minor = radiusSet.radiusEllipseMinor;
  form.A = 1.0f / (major * major);
  form.B = 1.0f / (minor * minor);
  form.K = -1.0f / ((sigma + sigma) * sigma);
  form.centerX = centerLocal.x;

  // Outside a disc around the centre every byte is 0, so only the disc's columns of each row
  // are evaluated. The form is at least (dx^2 + dy^2) / major^2 (minor <= major, and the
  // rotation keeps lengths up to rounding errors of some 1e-6), so beyond
  // d^2 = 5.6 * major^2 / -K the exponent lies below -5.6, where the byte is 0; the bound is
  // widened by a tenth of a percent to cover the rounding. Settings for which the bound means
  // nothing (an infinite or undefined radius, factor or orientation) evaluate every pixel.
  const OImage &img = mask.getOImage();
  uint8_t *const base = img.data[0];
  const ptrdiff_t stride = img.stride[0];
  const int32_t width = img.width;
  const int32_t height = img.height;
  const double squaredReach = 5.6 * static_cast<double>(major) * static_cast<double>(major) /
                              -static_cast<double>(form.K) * 1.001;
  const bool bounded = std::isfinite(form.K) && form.K < 0.0f && std::isfinite(major) &&
                       std::isfinite(form.c) && std::isfinite(form.s) &&
                       std::isfinite(squaredReach);
  // Columns [first, end) of row y, evaluated.
  auto evaluate = [&](int32_t y, int32_t first, int32_t end) {
    if (first >= end) return;
    detail::GaussForm part = form;
    part.centerX = form.centerX - first;
    detail::gaussRow(part, static_cast<float>(y - centerLocal.y), base + y * stride + first, end - first);
  };
  // The bytes are symmetric about the centre, exactly: negating dx and dy negates the products
  // and differences that form p and q (rounding to nearest is symmetric), and p^2, q^2 are the
  // same. So the rows below the centre are evaluated first, and a row above takes every byte
  // whose mirror image (2 cx - x, 2 cy - y) lies in the mask from there, evaluating the rest.
  const int32_t cx = centerLocal.x;
  const int32_t cy = centerLocal.y;
  for (int32_t step = 0; step < height; ++step) {
    const int32_t y = cy + step < height ? cy + step : height - 1 - step;
    // The centre lies inside the mask, so the differences stay within the mask's size.
    const int32_t dy = y - cy;
    uint8_t *row = base + y * stride;
    ocu::ColumnSpan span{0, width};
    if (bounded) span = ocu::discSpan(squaredReach, dy, cx, width);
    if (span.first >= span.end) {
      std::memset(row, 0, static_cast<size_t>(width));
      continue;
    }
    std::memset(row, 0, static_cast<size_t>(span.first));
    std::memset(row + span.end, 0, static_cast<size_t>(width - span.end));
    const int32_t mirrorY = 2 * cy - y;
    if (dy >= 0 || mirrorY >= height) {
      evaluate(y, span.first, span.end);
      continue;
    }
    // Columns whose mirror 2 cx - x lies inside the mask: x from 2 cx - (width - 1) to 2 cx.
    const int32_t lo = std::max(span.first, 2 * cx - (width - 1));
    const int32_t hi = std::min(span.end, 2 * cx + 1);
    if (lo >= hi) {
      evaluate(y, span.first, span.end);
      continue;
    }
    evaluate(y, span.first, lo);
    const uint8_t *mirror = base + mirrorY * stride;
    for (int32_t x = lo; x < hi; ++x) row[x] = mirror[2 * cx - x];
    evaluate(y, hi, span.end);
  }
  return ODKResultSuccess;
}

int getRedMapMask(const SImageRGB &srcRGB, SImageGray &mapRed, float scale) {
  OCU_CHECK(scale >= 100.0f);
  OCU_CHECK(srcRGB.isValid());
  OCU_CHECK(mapRed.isValid());
  OCU_CHECK(srcRGB.isSameSizeWith(mapRed));
  OCU_CHECK(mapRed.isFormat(OImageFormat::kOIFormatGray));
  OCU_CHECK(srcRGB.isFormat(OImageFormat::kOIFormatR8G8B8));

  const OImage &src = srcRGB.getOImage();
  const OImage &dst = mapRed.getOImage();
  for (int32_t y = 0; y < src.height; ++y) {
    detail::redMapRow(src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0],
                      dst.data[0] + static_cast<ptrdiff_t>(y) * dst.stride[0], src.width, scale);
  }
  return ODKResultSuccess;
}

namespace detail {

void redMapRowScalar(const uint8_t *rgb, uint8_t *out, int32_t width, float scale) {
  for (int32_t x = 0; x < width; ++x, rgb += 3) {
    out[x] = toByte(pixelRedness(rgb[0], rgb[1], rgb[2]) * scale);
  }
}

// The vector steps do the scalar loop's operations in its order; division and square root are
// correctly rounded in every lane, so the bytes are the same. The quotient B / G is formed for
// every lane and then replaced by B where G < 2.
void redMapRow(const uint8_t *rgb, uint8_t *out, int32_t width, float scale) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128 vScale = _mm_set1_ps(scale);
  const __m128 vHigh = _mm_set1_ps(1.5f);
  const __m128 vLow = _mm_set1_ps(0.5f);
  const __m128 vZero = _mm_setzero_ps();
  const __m128 vMax = _mm_set1_ps(255.0f);
  const __m128i vTwo = _mm_set1_epi32(2);
  const __m128i vOne = _mm_set1_epi32(1);
  const __m128i vZeroI = _mm_setzero_si128();
  const __m128i vLowByte = _mm_set1_epi32(0xff);
  for (; x + 4 <= width; x += 4) {
    // The twelve bytes of four pixels (nothing beyond them), each pixel's three as the low
    // bytes of a lane.
    const uint8_t *p = rgb + 3 * x;
    int32_t last;
    std::memcpy(&last, p + 8, sizeof last);
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                         _mm_cvtsi32_si128(last));
    const __m128i words =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                           _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
    const __m128i R = _mm_and_si128(words, vLowByte);
    const __m128i G = _mm_and_si128(_mm_srli_epi32(words, 8), vLowByte);
    const __m128i B = _mm_and_si128(_mm_srli_epi32(words, 16), vLowByte);
    const __m128 g = _mm_cvtepi32_ps(G);
    const __m128 b = _mm_cvtepi32_ps(B);
    const __m128 lowG = _mm_castsi128_ps(_mm_cmplt_epi32(G, vTwo));
    const __m128 ratio = _mm_or_ps(_mm_and_ps(lowG, b), _mm_andnot_ps(lowG, _mm_div_ps(b, g)));
    __m128 balance = _mm_sqrt_ps(ratio);
    balance = _mm_min_ps(balance, vHigh);
    balance = _mm_max_ps(balance, vLow);
    __m128i sum = _mm_add_epi32(G, B);
    sum = _mm_or_si128(sum, _mm_and_si128(_mm_cmpeq_epi32(sum, vZeroI), vOne));
    __m128 value = _mm_div_ps(_mm_cvtepi32_ps(R), _mm_cvtepi32_ps(sum));
    value = _mm_mul_ps(_mm_mul_ps(value, balance), vScale);
    // max(value, 0) gives 0 for a lane that is not a number, as the scalar clamp does.
    value = _mm_min_ps(_mm_max_ps(value, vZero), vMax);
    const __m128i v32 = _mm_cvttps_epi32(value);
    const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(v32, vZeroI), vZeroI);
    const int32_t four = _mm_cvtsi128_si32(v8);
    std::memcpy(out + x, &four, sizeof four);
  }
#elif defined(__aarch64__)
  const float32x4_t vScale = vdupq_n_f32(scale);
  const float32x4_t vHigh = vdupq_n_f32(1.5f);
  const float32x4_t vLow = vdupq_n_f32(0.5f);
  const float32x4_t vZero = vdupq_n_f32(0.0f);
  const float32x4_t vMax = vdupq_n_f32(255.0f);
  const uint32x4_t vTwo = vdupq_n_u32(2);
  const uint32x4_t vOne = vdupq_n_u32(1);
  const uint32x4_t vZeroU = vdupq_n_u32(0);
  auto four = [&](uint32x4_t R, uint32x4_t G, uint32x4_t B) {
    const float32x4_t g = vcvtq_f32_u32(G);
    const float32x4_t b = vcvtq_f32_u32(B);
    const float32x4_t ratio = vbslq_f32(vcltq_u32(G, vTwo), b, vdivq_f32(b, g));
    float32x4_t balance = vsqrtq_f32(ratio);
    balance = vminq_f32(balance, vHigh);
    balance = vmaxq_f32(balance, vLow);
    uint32x4_t sum = vaddq_u32(G, B);
    sum = vbslq_u32(vceqq_u32(sum, vZeroU), vOne, sum);
    float32x4_t value = vdivq_f32(vcvtq_f32_u32(R), vcvtq_f32_u32(sum));
    value = vmulq_f32(vmulq_f32(value, balance), vScale);
    // Lanes below 0 or not a number become 0, as the scalar clamp does.
    value = vbslq_f32(vcgtq_f32(value, vZero), value, vZero);
    value = vminq_f32(value, vMax);
    return vmovn_u32(vcvtq_u32_f32(value));
  };
  for (; x + 8 <= width; x += 8) {
    const uint8x8x3_t px = vld3_u8(rgb + 3 * x);
    const uint16x8_t R = vmovl_u8(px.val[0]);
    const uint16x8_t G = vmovl_u8(px.val[1]);
    const uint16x8_t B = vmovl_u8(px.val[2]);
    const uint16x4_t lo = four(vmovl_u16(vget_low_u16(R)), vmovl_u16(vget_low_u16(G)),
                               vmovl_u16(vget_low_u16(B)));
    const uint16x4_t hi = four(vmovl_high_u16(R), vmovl_high_u16(G), vmovl_high_u16(B));
    vst1_u8(out + x, vmovn_u16(vcombine_u16(lo, hi)));
  }
#endif
  redMapRowScalar(rgb + 3 * x, out + x, width - x, scale);
}

}  // namespace detail

int getGuideFilteredMask(const SImageGray &maskSrc, const SImageGray &maskRef,
                         SImageGray &maskDst, float radius, float eps) {
  OCU_CHECK(radius > 0.0f);
  OCU_CHECK(maskSrc.isValid());
  OCU_CHECK(maskRef.isValid());
  OCU_CHECK(maskDst.isValid());
  OCU_CHECK(maskSrc.isSameSizeAndFormatWith(maskRef));
  OCU_CHECK(maskSrc.isSameSizeAndFormatWith(maskDst));
  OCU_CHECK(maskSrc.isFormat(OImageFormat::kOIFormatGray));

  int retGuideFilter =
      algo::guideFilter(maskSrc.toOImage(), maskRef.toOImage(), maskDst.toOImage(), radius, eps);
  OCU_RETURN_IF_ERROR(retGuideFilter);
  return ODKResultSuccess;
}

}  // namespace refiner
