#include "domain/eye_checker/eyeball_posture_estimater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/ocumend_log.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// A level eye 60 pixels wide: corners (0, 20) and (60, 20), lids 28 pixels apart at the centre
// (30, 20). Along the horizontal axis the lid midpoints project to -20, -10, 10, 20, the corners
// to -30 and 30; points 3 and 9 project to 14 and -14 on the upward vertical axis.
Coords levelEye() {
  return {{0, 20},  {10, 12}, {20, 8},  {30, 6},  {40, 8},  {50, 12},
          {60, 20}, {50, 28}, {40, 32}, {30, 34}, {20, 32}, {10, 28}};
}

constexpr float kRangeYaw = 60.0f;    // unitYaw 10
constexpr float kRangePitch = 40.0f;  // halfPitch 20

PostureEyeball estimateFor(const Coords &contour, Coord pupil, Pose pose = {}) {
  EyeballPostureEstimater est;
  est.setRange(kRangeYaw, kRangePitch);
  PostureEyeball posture;
  EXPECT_EQ(est.estimate(pose, contour, pupil, posture), ODKResultSuccess);
  return posture;
}

double degrees(double rad) { return rad * 180.0 / 3.141592653589793; }
double radians(double deg) { return deg * 3.141592653589793 / 180.0; }

}  // namespace

TEST(EyeballPostureEstimater, CalibrateOrdersTheContourPositions) {
  EyeballPostureEstimater est;
  est.setRange(kRangeYaw, kRangePitch);
  est.calibrate(Pose{}, levelEye());
  EXPECT_EQ(est.centerEye.x, 30);
  EXPECT_EQ(est.centerEye.y, 20);
  EXPECT_FLOAT_EQ(est.axisH.x, 1.0f);
  EXPECT_FLOAT_EQ(est.axisH.y, 0.0f);
  EXPECT_FLOAT_EQ(est.axisV.x, 0.0f);
  EXPECT_FLOAT_EQ(est.axisV.y, -1.0f);
  EXPECT_FLOAT_EQ(est.projCorner0, -30.0f);
  EXPECT_FLOAT_EQ(est.projMid1, -20.0f);
  EXPECT_FLOAT_EQ(est.projMid2, -10.0f);
  EXPECT_FLOAT_EQ(est.projMid4, 10.0f);
  EXPECT_FLOAT_EQ(est.projMid5, 20.0f);
  EXPECT_FLOAT_EQ(est.projCorner6, 30.0f);
  EXPECT_FLOAT_EQ(est.projLid3, 14.0f);
  EXPECT_FLOAT_EQ(est.projLid9, -14.0f);
  EXPECT_FLOAT_EQ(est.unitYaw, 10.0f);
  EXPECT_FLOAT_EQ(est.halfPitch, 20.0f);
}

TEST(EyeballPostureEstimater, PupilAtTheEyeCentreLooksStraightAhead) {
  const PostureEyeball p = estimateFor(levelEye(), {30, 20});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.relative[i], 0.0f);
    EXPECT_EQ(p.absolute[i], 0.0f);
  }
  EXPECT_EQ(p.normUnit[0], 0.0f);
  EXPECT_EQ(p.normUnit[1], 0.0f);
  EXPECT_EQ(p.normUnit[2], -1.0f);
  EXPECT_EQ(p.angleDef, 0.0f);
  EXPECT_EQ(p.angleMinorAxis, 0.0f);  // left to the projector
}

TEST(EyeballPostureEstimater, YawIsPiecewiseLinearThroughTheLidMidpoints) {
  struct Case {
    int x;
    float yaw;
  } cases[] = {
      {-100, -30.0f}, {0, -30.0f}, {5, -25.0f}, {10, -20.0f}, {15, -15.0f}, {20, -10.0f},
      {25, -5.0f},    {30, 0.0f},  {35, 5.0f},  {40, 10.0f},  {45, 15.0f},  {50, 20.0f},
      {55, 25.0f},    {60, 30.0f}, {61, 30.0f}, {kMax, 30.0f}, {kMin, -30.0f},
  };
  for (const Case &c : cases) {
    const PostureEyeball p = estimateFor(levelEye(), {c.x, 20});
    EXPECT_FLOAT_EQ(p.relative[1], c.yaw) << "x=" << c.x;
    EXPECT_FLOAT_EQ(p.relative[2], 0.0f) << "x=" << c.x;
  }
  // The corners give exactly half the configured range.
  EXPECT_EQ(estimateFor(levelEye(), {60, 20}).relative[1], kRangeYaw / 2);
  EXPECT_EQ(estimateFor(levelEye(), {0, 20}).relative[1], -kRangeYaw / 2);
}

TEST(EyeballPostureEstimater, PitchFollowsTheLidsAndStopsAtThem) {
  struct Case {
    int y;
    float pitch;
  } cases[] = {
      {20, 0.0f}, {13, 10.0f}, {6, 20.0f}, {0, 20.0f}, {kMin, 20.0f},
      {27, -10.0f}, {34, -20.0f}, {50, -20.0f}, {kMax, -20.0f},
  };
  for (const Case &c : cases) {
    const PostureEyeball p = estimateFor(levelEye(), {30, c.y});
    EXPECT_FLOAT_EQ(p.relative[2], c.pitch) << "y=" << c.y;
    EXPECT_FLOAT_EQ(p.relative[1], 0.0f) << "y=" << c.y;
  }
  EXPECT_EQ(estimateFor(levelEye(), {30, -5}).relative[2], kRangePitch / 2);
}

TEST(EyeballPostureEstimater, FacePoseAddsToTheEyeballRotation) {
  // Face yaw 30 with the pupil at the centre.
  PostureEyeball p = estimateFor(levelEye(), {30, 20}, Pose{0.0f, 30.0f, 0.0f});
  EXPECT_EQ(p.relative[1], 0.0f);
  EXPECT_EQ(p.absolute[1], 30.0f);
  EXPECT_NEAR(p.angleDef, 30.0f, 2e-5);
  EXPECT_NEAR(p.normUnit[0], 0.5f, 1e-6);
  EXPECT_NEAR(p.normUnit[1], 0.0f, 1e-6);
  EXPECT_NEAR(p.normUnit[2], -std::cos(radians(30.0)), 1e-6);

  // Yaw a and pitch b turn the axis by acos(cos a cos b) whatever the roll.
  const float yaw = 20.0f + 10.0f;    // face 20, pupil half-way to the inner lid midpoint
  const float pitch = -10.0f - 10.0f; // face -10, pupil half-way down to point 9
  for (float roll : {0.0f, 15.0f, -40.0f}) {
    p = estimateFor(levelEye(), {40, 27}, Pose{roll, 20.0f, -10.0f});
    EXPECT_FLOAT_EQ(p.absolute[0], roll);
    EXPECT_FLOAT_EQ(p.absolute[1], yaw);
    EXPECT_FLOAT_EQ(p.absolute[2], pitch);
    const double z = -std::cos(radians(yaw)) * std::cos(radians(pitch));
    EXPECT_NEAR(p.normUnit[2], z, 1e-6) << roll;
    EXPECT_NEAR(std::hypot(p.normUnit[0], p.normUnit[1]), std::sqrt(1 - z * z), 1e-6) << roll;
    EXPECT_NEAR(p.angleDef, degrees(std::acos(-z)), 1e-4) << roll;
  }
  // Without roll: a positive yaw turns the axis towards +x, a positive pitch towards -y.
  p = estimateFor(levelEye(), {40, 27}, Pose{0.0f, 20.0f, 30.0f});
  EXPECT_GT(p.normUnit[0], 0.0f);
  EXPECT_LT(p.normUnit[1], 0.0f);
  EXPECT_NEAR(p.normUnit[1], -std::sin(radians(20.0)), 1e-6);
}

TEST(EyeballPostureEstimater, DegenerateInputGivesNaNThatFailsTheAngleTest) {
  const float threshold = 180.0f;
  {
    // Coincident corners: no horizontal axis, 0 / 0 in the last yaw interval.
    Coords c = levelEye();
    c[0] = {30, 20};
    c[6] = {30, 20};
    const PostureEyeball p = estimateFor(c, {30, 20});
    EXPECT_TRUE(std::isnan(p.relative[1]));
    EXPECT_TRUE(std::isnan(p.absolute[1]));
    EXPECT_TRUE(std::isnan(p.normUnit[0]));
    EXPECT_TRUE(std::isnan(p.normUnit[2]));
    EXPECT_TRUE(std::isnan(p.angleDef));
    EXPECT_FALSE(p.angleDef <= threshold);
  }
  {
    // Coincident points 3 and 9: no vertical axis.
    Coords c = levelEye();
    c[3] = {30, 20};
    c[9] = {30, 20};
    const PostureEyeball p = estimateFor(c, {30, 20});
    EXPECT_TRUE(std::isnan(p.relative[2]));
    EXPECT_FALSE(p.angleDef <= threshold);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (Pose pose : {Pose{0, nan, 0}, Pose{0, 0, nan}, Pose{0, inf, 0}, Pose{0, 0, -inf}}) {
    const PostureEyeball p = estimateFor(levelEye(), {30, 20}, pose);
    EXPECT_FALSE(p.angleDef <= threshold) << pose.yaw << "," << pose.pitch;
  }
}

TEST(EyeballPostureEstimater, ExtremeCoordinatesStayDefined) {
  // Every point at one of the int32 extremes: differences up to 2^32 must not overflow.
  Coords c(12, Coord{kMax, kMax});
  c[0] = {kMin, 0};
  c[6] = {kMax, 0};
  c[3] = {0, kMin};
  c[9] = {0, kMax};
  for (Coord pupil : {Coord{kMin, kMin}, Coord{kMax, kMax}, Coord{0, 0}}) {
    const PostureEyeball p = estimateFor(c, pupil);
    // Whatever comes out is an IEEE value; the yaw cannot leave the configured range.
    EXPECT_FALSE(p.relative[1] < -kRangeYaw / 2 - 1e-3f);
    EXPECT_FALSE(p.relative[1] > kRangeYaw / 2 + 1e-3f);
  }
}
