// Projects the circle model of the iris, seen from an eyeball turned by its posture, into an
// ellipse in eye-sample coordinates, and rasterises filled ellipses into grey masks.
#pragma once

#include <cstdint>

#include "base/geometry.h"
#include "base/shared_img.h"
#include "framework/binocular_marked.h"
#include "framework/posture_eyeball.h"
#include "framework/processor_context.h"

class EyeballMaskProjector {
 public:
  struct EllipseRadii {
    float major = 0.0f;
    float minor = 0.0f;
  };

  // Needs the 12 local contour points; stores the pupil centre and the directions from it to
  // the two eye corners.
  [[nodiscard]] int setProjector(const Coords &coordsContourLocal, const Coord &centerPupilLocal);

  // Orientation of the ellipse from the posture (also stored in posture.angleMinorAxis) and its
  // radii from the two measured half radii, written into radiusSet. Always succeeds; an eyeball
  // turned by 90 degrees gives infinite or undefined radii, which getEllipseMask refuses.
  [[nodiscard]] int calcEllipse(PostureEyeball &posture, RadiusSet &radiusSet);

  // Sets to 255 every pixel of the grey mask inside the ellipse around the pupil centre; other
  // pixels keep their values.
  [[nodiscard]] int getEllipseMask(SImageGray &mask, float radiusMajor, float radiusMinor) const;

  // Steps of calcEllipse, usable on their own.
  void calcOrientation(PostureEyeball &posture);
  EllipseRadii radiusAlong(float radius, const geometry::Vec2f &dir) const;

  geometry::Vec2f dirCorner0;
  geometry::Vec2f dirCorner6;
  Coord center = {0, 0};
  float cosDefAngle = 0.0f;
  float angleMinorAxis = 0.0f;  // degrees, from the image's upward direction
};

namespace projector_detail {

// A filled ellipse: rotation cosine and sine, the two radii and the centre's column.
struct EllipseForm {
  float c = 1.0f;
  float s = 0.0f;
  float major = 1.0f;
  float minor = 1.0f;
  int32_t centerX = 0;
};

// One mask row dy rows from the centre: 255 into every pixel inside the ellipse, the others
// untouched. The plain loop is the reference; ellipseRow gives exactly its bytes four pixels at
// a time.
void ellipseRowScalar(const EllipseForm &form, float dy, uint8_t *row, int32_t width);
void ellipseRow(const EllipseForm &form, float dy, uint8_t *row, int32_t width);

}  // namespace projector_detail
