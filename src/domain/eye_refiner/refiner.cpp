#include "domain/eye_refiner/refiner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/guide_filter.h"
#include "base/ocumend_log.h"
#include "domain/eye_checker/eyeball_posture_estimater.h"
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

// Below this exponent 255 * exp(z) is under 1 (255 * e^-5.6 = 0.94), so the truncated value is
// 0 without evaluating the exponential; most of an eye rectangle lies out there.
constexpr float kZeroExponent = -5.6f;

}  // namespace

int getEllipseGauseMask(const RadiusSet &radiusSet, const Coord &centerLocal, SImageGray &mask,
                        float sigma, float angle) {
  OCU_CHECK(mask.isValid());
  OCU_CHECK(mask.isFormat(OImageFormat::kOIFormatGray));
  OCU_CHECK(range_ops::isInRangeOO(sigma, 0.0f, 2.0f));
  OCU_CHECK(range_ops::isCoordInImage(centerLocal, mask.toOImage()));
  OCU_CHECK(radiusSet.radiusEllipseMinor > 0.0f);
  OCU_CHECK(radiusSet.radiusEllipseMajor >= radiusSet.radiusEllipseMinor);

  const float c = geometry::cosDeg(angle);
  const float s = geometry::sinDeg(angle);
  const float major = radiusSet.radiusEllipseMajor;
  const float minor = radiusSet.radiusEllipseMinor;
  const float A = 1.0f / (major * major);
  const float B = 1.0f / (minor * minor);
  const float K = -1.0f / ((sigma + sigma) * sigma);

  const OImage &img = mask.getOImage();
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t *row = img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
    // The centre lies inside the mask, so the differences stay within the mask's size.
    const float dy = static_cast<float>(y - centerLocal.y);
    for (int32_t x = 0; x < img.width; ++x) {
      const float dx = static_cast<float>(x - centerLocal.x);
      const float p = c * dx - s * dy;
      const float q = s * dx + c * dy;
      const float form = weighted(A, p * p) + weighted(B, q * q);
      // Centre pixel: exp(0) even when K is infinite (sigma so small that 2 sigma^2 is 0).
      const float z = form == 0.0f ? 0.0f : K * form;
      row[x] = z < kZeroExponent ? 0 : toByte(std::exp(z) * 255.0f);
    }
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
    const uint8_t *px = src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0];
    uint8_t *out = dst.data[0] + static_cast<ptrdiff_t>(y) * dst.stride[0];
    for (int32_t x = 0; x < src.width; ++x, px += 3) {
      const int R = px[0];
      const int G = px[1];
      const int B = px[2];
      // Blue against green tells a magenta-red pupil from a skin or orange tone.
      const float ratio = G < 2 ? static_cast<float>(B)
                                : static_cast<float>(B) / static_cast<float>(G);
      float balance = std::sqrt(ratio);
      balance = std::min(balance, 1.5f);
      balance = std::max(balance, 0.5f);
      int sum = G + B;
      if (sum == 0) sum = 1;
      const float value = static_cast<float>(R) / static_cast<float>(sum) * balance * scale;
      out[x] = toByte(value);
    }
  }
  return ODKResultSuccess;
}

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
