// Eyeball posture of one eye from where the pupil centre sits between the eye-contour points.
#pragma once

#include "base/geometry.h"
#include "framework/binocular_marked.h"
#include "framework/posture_eyeball.h"

// Maps the pupil centre's position along the eye's horizontal and vertical axes to a yaw and a
// pitch of the eyeball (piecewise linear through the contour points' midpoints), adds the face
// pose and measures how far the resulting eyeball axis is turned from the line of sight.
class EyeballPostureEstimater {
 public:
  // The configured ranges: the corners map to -rangeYaw/2 and +rangeYaw/2, the lids to
  // -rangePitch/2 and +rangePitch/2.
  void setRange(float rangeYawIn, float rangePitchIn);

  // Fills the positions below from the 12 contour points; the pose is not used.
  void calibrate(const Pose &pose, const Coords &coordsContour);

  // Calibrates, then fills every field of `posture` but angleMinorAxis. Degenerate contours
  // give IEEE infinities or NaN, which fail the checker's angle comparison.
  [[nodiscard]] int estimate(const Pose &pose, const Coords &coordsContour,
                             const Coord &centerPupil, PostureEyeball &posture);

  // Yaw and pitch of the eyeball for a pupil centre, from the calibrated positions.
  float yawOf(const Coord &centerPupil) const;
  float pitchOf(const Coord &centerPupil) const;

  Coord centerEye = {0, 0};
  Coord corner0 = {0, 0};
  Coord corner6 = {0, 0};
  Coord lid9 = {0, 0};
  Coord lid3 = {0, 0};
  float projMid2 = 0.0f;
  float projMid1 = 0.0f;
  float projMid4 = 0.0f;
  float projMid5 = 0.0f;
  float projCorner0 = 0.0f;
  float projCorner6 = 0.0f;
  float projLid3 = 0.0f;
  float projLid9 = 0.0f;
  geometry::Vec2f axisH;  // contour point 0 towards point 6
  geometry::Vec2f axisV;  // contour point 9 towards point 3
  float rangeYaw = 0.0f;
  float rangePitch = 0.0f;
  float unitYaw = 0.0f;
  float halfPitch = 0.0f;
};
