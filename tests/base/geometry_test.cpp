/*
 * Checks integer midpoints, distances, unit vectors, projections and axis rotations against
 * results worked out by hand. The tests share only the two int32_t limits, which serve as
 * coordinates wherever a 32-bit sum or difference would overflow. Midpoints are compared exactly,
 * while most float results get a small tolerance.
 */
#include "base/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

}  // namespace

TEST(EyeGeometry, MidpointRoundsUpThenTruncatesTowardZero) {
  // Each coordinate is (a + b + 1) / 2: 2 and 5 give 8 / 2 = 4. With kMin twice the sum is
  // -4294967295, which needs more than 32 bits and halves to kMin + 1.
  struct Case {
    Coord a, b, mid;
  } cases[] = {
      {{2, 3}, {5, 8}, {4, 6}},
      {{-4, 0}, {0, 0}, {-1, 0}},  // -3 / 2 truncates to -1, not -2
      {{-4, -7}, {-1, -1}, {-2, -3}},
      {{kMax, kMin}, {kMax, kMin}, {kMax, kMin + 1}},
      {{kMin, kMax}, {kMax, kMin}, {0, 0}},
  };
  for (const Case &c : cases) {
    const Coord m = geometry::midpoint(c.a, c.b);
    EXPECT_EQ(m.x, c.mid.x) << c.a.x << "," << c.b.x;
    EXPECT_EQ(m.y, c.mid.y) << c.a.y << "," << c.b.y;
  }
}

TEST(EyeGeometry, DistanceUnitVectorAndProjection) {
  EXPECT_FLOAT_EQ(geometry::distance({0, 0}, {3, 4}), 5.0f);
  EXPECT_FLOAT_EQ(geometry::distance({kMin, 0}, {kMax, 0}), 4294967295.0f);

  geometry::Vec2f u = geometry::unitVector({1, 1}, {4, 5});
  EXPECT_FLOAT_EQ(u.x, 0.6f);
  EXPECT_FLOAT_EQ(u.y, 0.8f);
  // Coinciding points have length 0, so the expected answer is the zero vector and not the NaN of
  // 0 / 0.
  u = geometry::unitVector({7, -3}, {7, -3});
  EXPECT_EQ(u.x, 0.0f);
  EXPECT_EQ(u.y, 0.0f);
  u = geometry::unitVector({kMax, kMax}, {kMin, kMax});
  EXPECT_FLOAT_EQ(u.x, -1.0f);
  EXPECT_EQ(u.y, 0.0f);

  // The offset from the second point is (4, 8), so the projection is 2.4 + 6.4 = 8.8.
  EXPECT_FLOAT_EQ(geometry::projection({5, 9}, {1, 1}, {0.6f, 0.8f}), 0.6f * 4 + 0.8f * 8);
  EXPECT_FLOAT_EQ(geometry::projection({kMin, 0}, {kMax, 0}, {1.0f, 0.0f}), -4294967295.0f);
}

TEST(EyeGeometry, RotationsTurnTheAxesTheDocumentedWay) {
  struct Case {
    geometry::Vec3f (*rotate)(const geometry::Vec3f &, float);
    geometry::Vec3f in, out;
  } cases[] = {
      {geometry::rotateYZ, {0, 1, 0}, {0, 0, 1}},   // y towards z
      {geometry::rotateYZ, {5, 0, 1}, {5, -1, 0}},  // x unchanged
      {geometry::rotateZX, {0, 0, 1}, {1, 0, 0}},   // z towards x
      {geometry::rotateZX, {1, 7, 0}, {0, 7, -1}},
      {geometry::rotateXY, {1, 0, 0}, {0, 1, 0}},   // x towards y
      {geometry::rotateXY, {0, 1, 3}, {-1, 0, 3}},
  };
  for (const Case &c : cases) {
    // The float cosine of 90 degrees is not exactly 0, hence the tolerance below.
    const geometry::Vec3f r = c.rotate(c.in, 90.0f);
    EXPECT_NEAR(r.x, c.out.x, 1e-6);
    EXPECT_NEAR(r.y, c.out.y, 1e-6);
    EXPECT_NEAR(r.z, c.out.z, 1e-6);
  }
  // Degrees become radians through a double product rounded to float.
  EXPECT_EQ(geometry::degToRad(30.0f), static_cast<float>(30.0 * 3.141592653589793 / 180.0));
  EXPECT_EQ(geometry::sinDeg(30.0f), std::sin(static_cast<float>(30.0 * 3.141592653589793 / 180.0)));
}
