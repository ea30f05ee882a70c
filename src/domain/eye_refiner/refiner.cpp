#include "domain/eye_refiner/refiner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/disc_span.h"
#include "base/geometry.h"
#include "base/guide_filter.h"
#include "base/ocumend_log.h"
#include "ntiBase/simd4.h"
#include "domain/common/redness.h"
#include "domain/common/row_variants.h"
#include "domain/eye_refiner/refiner_rows.h"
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

using detail::kCellsPerUnit;
using detail::kGaussCells;
using detail::kZeroExponent;

// The exponent -x for the bit pattern of a float x >= 0: 0 gives -0, larger patterns more
// negative exponents, so the byte of the Gaussian falls as the pattern grows.
float negativeOfBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return -x;
}

// Cells of the exponent range [-5.6, 0] are narrow enough (0.0014) that the byte changes at
// most once inside a cell, since 255 * e^z never climbs faster than 255 per unit of z.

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
  uint8_t cellByte[kGaussCells + 1] = {};
  float cellNext[kGaussCells + 1];
  // Both for one load: the byte in the low word, the pattern of cellNext in the high word.
  uint64_t cellPair[kGaussCells + 1];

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
    for (int i = 0; i <= kGaussCells; ++i) {
      uint32_t nextBits;
      std::memcpy(&nextBits, &cellNext[i], sizeof nextBits);
      cellPair[i] = (uint64_t{nextBits} << 32) | cellByte[i];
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

GaussCells gaussCells() { return {gaussLevels.cellPair}; }

void gaussRow(const GaussForm &f, float dy, uint8_t *out, int32_t width) {
  refinerRows().gaussRow(f, dy, out, width);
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
    // Byte x takes the mirror row's byte 2 cx - x: a reversed copy of distinct rows.
    const uint8_t *from = base + mirrorY * stride + (2 * cx - lo);
    uint8_t *to = row + lo;
    const int32_t n = hi - lo;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) simd::storeBytes(to + i, simd::reversed(simd::loadBytes(from - i - 15)));
    for (; i < n; ++i) to[i] = from[-i];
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

void redMapRow(const uint8_t *rgb, uint8_t *out, int32_t width, float scale) {
  refinerRows().redMapRow(rgb, out, width, scale);
}

const RefinerRows &refinerRows() {
  static const RefinerRows scalar = {nti::cpu::Isa::kScalar, redMapRowScalar, gaussRowScalar};
  static const RefinerRows lanes4 = {ocu::lanes4Isa(), redMapRowLanes<simd::Lanes4>,
                                     gaussRowLanes<simd::Lanes4>};
  return ocu::pickRows(scalar, lanes4, kAvx2RefinerRows);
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
