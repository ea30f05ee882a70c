#include "domain/eye_decomposer/eyeball_mask_projector.h"

#include <cmath>
#include <cstdint>

#include "base/ocumend_log.h"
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

  const float c = geometry::cosDeg(angleMinorAxis);
  const float s = geometry::sinDeg(angleMinorAxis);
  const OImage &img = mask.getOImage();
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t *row = img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
    // The centre lies inside the mask, so these differences stay within the image's size.
    const float dy = static_cast<float>(y - center.y);
    for (int32_t x = 0; x < img.width; ++x) {
      const float dx = static_cast<float>(x - center.x);
      const float p = (c * dx - s * dy) / radiusMajor;
      const float q = (s * dx + c * dy) / radiusMinor;
      if (p * p + q * q <= 1.0f) row[x] = 255;
    }
  }
  return ODKResultSuccess;
}
