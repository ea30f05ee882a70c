// Eyeball posture of one eye from where the pupil centre sits between the eye-contour points,
// plus the small plane and space geometry it is built from.
#pragma once

#include "framework/binocular_marked.h"
#include "framework/posture_eyeball.h"

namespace geometry {

struct Vec2f {
  float x = 0.0f;
  float y = 0.0f;
};

struct Vec3f {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

constexpr double kPi = 3.141592653589793;

// float(double(deg) * pi / 180); the trigonometric functions below then work in single precision.
float degToRad(float deg);
float sinDeg(float deg);
float cosDeg(float deg);

// ((a.x + b.x + 1) / 2, (a.y + b.y + 1) / 2), truncating toward zero. The sums are formed in
// 64 bits, so coordinates at the ends of the int32 range do not overflow; the result always fits.
Coord midpoint(const Coord &a, const Coord &b);

// float(hypot(double(a.x - b.x), double(a.y - b.y))).
float distance(const Coord &a, const Coord &b);

// Unit vector from a to b, (0, 0) when the points coincide.
Vec2f unitVector(const Coord &a, const Coord &b);

// Signed length of (p - origin) along the direction d.
float projection(const Coord &p, const Coord &origin, const Vec2f &d);

// Rotations about the origin by an angle in degrees.
Vec3f rotateYZ(const Vec3f &v, float deg);  // y' = y c - z s, z' = y s + z c
Vec3f rotateZX(const Vec3f &v, float deg);  // x' = x c + z s, z' = z c - x s
Vec3f rotateXY(const Vec3f &v, float deg);  // x' = x c - y s, y' = x s + y c

}  // namespace geometry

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
