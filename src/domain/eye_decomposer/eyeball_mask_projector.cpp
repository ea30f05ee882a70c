#include "domain/eye_decomposer/eyeball_mask_projector.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/disc_span.h"
#include "base/ocumend_log.h"
#include "ntiBase/simd4.h"
#include "domain/common/row_variants.h"
#include "domain/eye_decomposer/ellipse_rows.h"
#include "image/qal_image_ops.h"

int EyeballMaskProjector::setProjector(const Coords &coordsContourLocal,
                                       const Coord &centerPupilLocal) {
  const Coords &contours = coordsContourLocal;
  OCU_CHECK_SIZE(contours, ContourId::CONTOUR_ID_COUNT);
  center = centerPupilLocal;
  dirCorner0 = geometry::unitVector(center, contours[0]);
  dirCorner6 = geometry::unitVector(center, contours[6]);
  return ODKResultSuccess;
}

void EyeballMaskProjector::calcOrientation(PostureEyeball &posture) {
  cosDefAngle = geometry::cosDeg(posture.angleDef);

  // The minor axis points where the eyeball axis leans in the image plane, measured from the
  // upward direction (0, -1): negative when it leans to +x, positive towards -x.
  const float x = posture.normUnit[0];
  const float y = posture.normUnit[1];
  const float len = std::sqrt(x * x + y * y);
  float angle = 0.0f;
  if ((x > 0.0f || x < 0.0f) && !(len <= 1e-6f)) {
    const float deg180 = std::acos(-y / len) * 180.0f;
    const float magnitude = static_cast<float>(static_cast<double>(deg180) / geometry::kPi);
    angle = (x > 0.0f) ? -magnitude : magnitude;
  }
  angleMinorAxis = angle;
  posture.angleMinorAxis = angle;
}

EyeballMaskProjector::EllipseRadii EyeballMaskProjector::radiusAlong(
    float radius, const geometry::Vec2f &dir) const {
  const float c = cosDefAngle;
  const float cosT = geometry::cosDeg(angleMinorAxis);
  const float sinT = geometry::sinDeg(angleMinorAxis);
  float u = 0.0f;
  float w = 0.0f;
  if (std::fabs(dir.y) <= 1e-6f) {
    u = radius * cosT;
    w = radius * sinT;
  } else {
    const float k = dir.x / dir.y;
    const float t = std::sqrt(radius * radius / (k * k + 1.0f));
    u = k * t * cosT - t * sinT;
    w = k * t * sinT + t * cosT;
  }
  // Rotating by the orientation puts the foreshortened part on w; dividing by the cosine of
  // the deflection undoes the foreshortening.
  EllipseRadii out;
  out.major = std::sqrt((c * (c * (u * u)) + w * w) / (c * c));
  out.minor = c * out.major;
  return out;
}

int EyeballMaskProjector::calcEllipse(PostureEyeball &posture, RadiusSet &radiusSet) {
  calcOrientation(posture);
  const EllipseRadii r0 = radiusAlong(radiusSet.radiusHalfLeft, dirCorner0);
  const EllipseRadii r6 = radiusAlong(radiusSet.radiusHalfRight, dirCorner6);
  radiusSet.radiusEllipseMajor = (r0.major + r6.major) * 0.5f;
  radiusSet.radiusEllipseMinor = (r0.minor + r6.minor) * 0.5f;
  return ODKResultSuccess;
}

int EyeballMaskProjector::getEllipseMask(SImageGray &mask, float radiusMajor,
                                         float radiusMinor) const {
  OCU_CHECK(mask.isValid());
  OCU_CHECK(mask.isFormat(OImageFormat::kOIFormatGray));
  OCU_CHECK(radiusMajor > 0.0f);
  OCU_CHECK(radiusMinor > 0.0f);
  OCU_CHECK(radiusMajor >= radiusMinor);
  OCU_CHECK(range_ops::isCoordInImage(this->center, mask.toOImage()));
  // An infinite radius (an eyeball turned edge-on) would pass the tests above and fill the
  // whole mask or a band across it.
  OCU_CHECK(std::isfinite(radiusMajor));

  projector_detail::EllipseForm form;
  form.c = geometry::cosDeg(angleMinorAxis);
  form.s = geometry::sinDeg(angleMinorAxis);
  form.major = radiusMajor;
  form.minor = radiusMinor;
  form.centerX = center.x;
  const OImage &img = mask.getOImage();
  uint8_t *const base = img.data[0];
  const ptrdiff_t stride = img.stride[0];
  const int32_t width = img.width;
  const int32_t height = img.height;
  // Only a disc around the centre can be inside: p^2 + q^2 is at least
  // (dx^2 + dy^2) / major^2 (minor <= major, and the rotation keeps lengths up to rounding
  // errors of some 1e-6), so pixels with d^2 beyond major^2, widened by a tenth of a percent
  // for the rounding, are never set. An orientation that is not finite evaluates every pixel
  // (the radius is finite, checked above).
  const double squaredReach = static_cast<double>(radiusMajor) * static_cast<double>(radiusMajor) * 1.001;
  const bool bounded = std::isfinite(form.c) && std::isfinite(form.s) && std::isfinite(squaredReach);
  for (int32_t y = 0; y < height; ++y) {
    // The centre lies inside the mask, so these differences stay within the image's size.
    const int32_t dy = y - center.y;
    ocu::ColumnSpan span{0, width};
    if (bounded) span = ocu::discSpan(squaredReach, dy, center.x, width);
    if (span.first >= span.end) continue;
    projector_detail::EllipseForm part = form;
    part.centerX = form.centerX - span.first;
    projector_detail::ellipseRow(part, static_cast<float>(dy), base + y * stride + span.first,
                                 span.end - span.first);
  }
  return ODKResultSuccess;
}

namespace projector_detail {

void ellipseRowScalar(const EllipseForm &f, float dy, uint8_t *row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const float dx = static_cast<float>(x - f.centerX);
    const float p = (f.c * dx - f.s * dy) / f.major;
    const float q = (f.s * dx + f.c * dy) / f.minor;
    if (p * p + q * q <= 1.0f) row[x] = 255;
  }
}

void ellipseRow(const EllipseForm &f, float dy, uint8_t *row, int32_t width) {
  ellipseRows().ellipseRow(f, dy, row, width);
}

const EllipseRows &ellipseRows() {
  static const EllipseRows scalar = {nti::cpu::Isa::kScalar, ellipseRowScalar};
  static const EllipseRows lanes4 = {ocu::lanes4Isa(), ellipseRowLanes<simd::Lanes4>};
  return ocu::pickRows(scalar, lanes4, kAvx2EllipseRows);
}

}  // namespace projector_detail
