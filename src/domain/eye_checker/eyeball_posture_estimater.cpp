/*
 * Turns a pupil position within the lid contour into eyeball yaw and pitch, adds the face pose,
 * and measures how far the resulting line of sight deviates from the viewing axis. The estimate
 * first calibrates axes and landmark projections from the contour, then reads both angles against
 * them. These values live in members, so each estimate overwrites the previous eye's calibration,
 * and the ranges must be set beforehand.
 */
#include "domain/eye_checker/eyeball_posture_estimater.h"

#include <cmath>
#include <cstdint>

#include "base/ocumend_log.h"

void EyeballPostureEstimater::setRange(float rangeYawIn, float rangePitchIn) {
  rangeYaw = rangeYawIn;
  rangePitch = rangePitchIn;
}

void EyeballPostureEstimater::calibrate(const Pose & /*pose*/, const Coords &coordsContour) {
  OCU_ASSERT(coordsContour.size() == ContourId::CONTOUR_ID_COUNT);
  const Coords &c = coordsContour;
  using geometry::midpoint;
  using geometry::projection;

  centerEye = midpoint(c[3], c[9]);
  corner0 = c[0];
  corner6 = c[6];
  lid9 = c[9];
  lid3 = c[3];

  const Coord m2 = midpoint(c[2], c[10]);
  const Coord m1 = midpoint(c[1], c[11]);
  const Coord m4 = midpoint(c[4], c[8]);
  const Coord m5 = midpoint(c[5], c[7]);

  axisH = geometry::unitVector(c[0], c[6]);
  axisV = geometry::unitVector(c[9], c[3]);

  // Positions along the corner axis are signed distances from centerEye, so the centre itself is 0
  // and needs no stored mark.
  projMid2 = projection(m2, centerEye, axisH);
  projMid1 = projection(m1, centerEye, axisH);
  projCorner0 = projection(c[0], centerEye, axisH);
  projMid4 = projection(m4, centerEye, axisH);
  projMid5 = projection(m5, centerEye, axisH);
  projCorner6 = projection(c[6], centerEye, axisH);
  projLid3 = projection(c[3], centerEye, axisV);
  projLid9 = projection(c[9], centerEye, axisV);

  // Seven marks bound six yaw steps, three on each side of the centre: a range of 90 gives steps
  // of 15 and limits of -45 and 45.
  unitYaw = rangeYaw / 6.0f;
  halfPitch = rangePitch * 0.5f;
}

float EyeballPostureEstimater::yawOf(const Coord &centerPupil) const {
  float p = geometry::projection(centerPupil, centerEye, axisH);
  // Written so that a NaN position takes the corner's value.
  p = (p >= projCorner0) ? p : projCorner0;
  p = (p <= projCorner6) ? p : projCorner6;

  const float u = unitYaw;
  const float q0 = projCorner0, q1 = projMid1, q2 = projMid2;
  const float q4 = projMid4, q5 = projMid5, q6 = projCorner6;
  // Interpolates within each interval, so uneven landmark spacing still gives equal yaw steps.
  // With q0 = -30, q1 = -20 and p = -25, the result is -0.5u - 2u = -2.5u.
  if (q0 <= p && p < q1) return ((p - q1) / (q1 - q0)) * u - 2.0f * u;
  if (q1 <= p && p < q2) return ((p - q2) / (q2 - q1)) * u - u;
  if (q2 <= p && p < 0.0f) return (p / (-q2)) * u;
  if (0.0f <= p && p < q4) return (p / q4) * u;
  if (q4 <= p && p < q5) return u + ((p - q4) / (q5 - q4)) * u;
  return ((p - q5) / (q6 - q5)) * u + 2.0f * u;
}

float EyeballPostureEstimater::pitchOf(const Coord &centerPupil) const {
  float v = geometry::projection(centerPupil, centerEye, axisV);
  v = (v >= projLid9) ? v : projLid9;
  v = (v <= projLid3) ? v : projLid3;
  // Each side is scaled by its own lid distance, so either lid yields exactly half the pitch
  // range, negative at lid 9.
  return (v / (v < 0.0f ? -projLid9 : projLid3)) * halfPitch;
}

int EyeballPostureEstimater::estimate(const Pose &pose, const Coords &coordsContour,
                                      const Coord &centerPupil, PostureEyeball &posture) {
  OCU_ASSERT(coordsContour.size() == ContourId::CONTOUR_ID_COUNT);
  calibrate(pose, coordsContour);
  const float yaw = yawOf(centerPupil);
  const float pitch = pitchOf(centerPupil);

  posture.relative[0] = 0.0f;
  posture.relative[1] = yaw;
  posture.relative[2] = pitch;
  // Index order is roll, yaw, pitch. Face and eyeball angles add, so a face yaw of 10 with an
  // eyeball yaw of -10 cancels out.
  posture.absolute[0] = pose.roll + 0.0f;
  posture.absolute[1] = pose.yaw + yaw;
  posture.absolute[2] = pose.pitch + pitch;

  // The line of sight turned by the eyeball's absolute pitch, yaw and roll.
  geometry::Vec3f n{0.0f, 0.0f, -1.0f};
  n = geometry::rotateYZ(n, -posture.absolute[2]);
  n = geometry::rotateZX(n, -posture.absolute[1]);
  n = geometry::rotateXY(n, -posture.absolute[0]);
  posture.normUnit[0] = n.x;
  posture.normUnit[1] = n.y;
  posture.normUnit[2] = n.z;

  const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // The angle to the unrotated direction (0, 0, -1), converted from radians to degrees with the
  // next line.
  const float angle = std::acos(-n.z / len) * 180.0f;
  posture.angleDef = static_cast<float>(static_cast<double>(angle) / geometry::kPi);
  return ODKResultSuccess;
}
