/*
 * Exercises the steps that turn an eyeball posture into a filled ellipse on a grey mask.
 * setProjector stores the centre and the unit directions to contour points 0 and 6, calcEllipse
 * derives the orientation and writes the two ellipse radii into the RadiusSet, and getEllipseMask
 * paints the ellipse. Centre and orientation travel inside the projector while the radii are
 * passed by the caller, so setProjector goes first, and calcEllipse is run even where a test
 * paints radii of its own. Refusals are judged by the return code, and in several tests also by
 * the logged expression and an unchanged mask.
 */
#include "domain/eye_decomposer/eyeball_mask_projector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "support/log_capture.h"

namespace {

// The difference between these two is 2^32 - 1, which does not fit in int32_t; they show whether
// corner offsets are computed in a wider type.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Twelve local contour points with the corners at c0 and c6; the others do not matter here.
Coords contourWithCorners(Coord c0, Coord c6) {
  Coords c(12, Coord{10, 10});
  c[0] = c0;
  c[6] = c6;
  return c;
}

// The third component is fixed at -1, so the vector is not scaled to length one; the expected
// orientations follow from nx and ny alone.
PostureEyeball postureOf(float nx, float ny, float angleDef) {
  PostureEyeball p;
  p.normUnit[0] = nx;
  p.normUnit[1] = ny;
  p.normUnit[2] = -1.0f;
  p.angleDef = angleDef;
  return p;
}

// Keeps radiusAvg in step with the halves, 6 and 4 giving 5. The ellipse radii are not set here,
// since calcEllipse fills them in.
RadiusSet halfRadii(float left, float right) {
  RadiusSet r;
  r.radiusHalfLeft = left;
  r.radiusHalfRight = right;
  r.radiusAvg = (left + right) * 0.5f;
  return r;
}

// EXPECT is used because ASSERT needs a function returning void. Callers count on a new mask
// holding zeros: they compare it with rows of '.' without clearing it first.
SImageGray makeMask(int width, int height) {
  SImageGray mask;
  EXPECT_EQ(mask.createBySize(width, height), ODKResultSuccess);
  return mask;
}

// Rows of the mask as text: '#' for 255, '.' for 0, '?' otherwise.
std::vector<std::string> picture(const SImageGray &mask) {
  std::vector<std::string> rows;
  for (int y = 0; y < mask.getHeight(); ++y) {
    std::string row;
    for (int x = 0; x < mask.getWidth(); ++x) {
      // SImageGray::at takes the row first, the reverse of Coord's x, y order.
      const uint8_t v = *mask.at(y, x);
      row += v == 255 ? '#' : v == 0 ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(EyeballMaskProjector, SetProjectorNeedsTwelvePoints) {
  EyeballMaskProjector proj;
  // An empty contour and the two counts next to twelve: the size must match exactly, so a longer
  // contour is refused as well.
  for (size_t n : {0u, 11u, 13u}) {
    ocu_test::LogCapture cap;
    EXPECT_EQ(proj.setProjector(Coords(n, Coord{1, 1}), {5, 5}), ODKResultCheckFailed);
    EXPECT_TRUE(cap.contains("wrong contours.size(=" + std::to_string(n) + ")!")) << n;
  }
  // From centre (5, 4), corner 0 lies at (-3, 4) with length 5, giving (-0.6, 0.8). Corner 6 lies
  // at (9, 9), giving 9 / sqrt(162) for both parts.
  ASSERT_EQ(proj.setProjector(contourWithCorners({2, 8}, {14, 13}), {5, 4}), ODKResultSuccess);
  EXPECT_EQ(proj.center.x, 5);
  EXPECT_EQ(proj.center.y, 4);
  EXPECT_FLOAT_EQ(proj.dirCorner0.x, -0.6f);
  EXPECT_FLOAT_EQ(proj.dirCorner0.y, 0.8f);
  EXPECT_FLOAT_EQ(proj.dirCorner6.x, 9.0f / std::sqrt(81.0f + 81.0f));
  EXPECT_FLOAT_EQ(proj.dirCorner6.y, 9.0f / std::sqrt(81.0f + 81.0f));

  // A corner on the centre has no direction; extreme coordinates do not overflow.
  ASSERT_EQ(proj.setProjector(contourWithCorners({kMin, kMin}, {kMax, kMax}), {kMin, kMin}),
            ODKResultSuccess);
  // Corner 0 coincides with the centre, so its length is zero and the direction stays (0, 0)
  // instead of becoming NaN. Corner 6 is 2^32 - 1 away on both axes; equal offsets give sqrt(0.5).
  EXPECT_EQ(proj.dirCorner0.x, 0.0f);
  EXPECT_EQ(proj.dirCorner0.y, 0.0f);
  EXPECT_FLOAT_EQ(proj.dirCorner6.x, std::sqrt(0.5f));
}

TEST(EyeballMaskProjector, OrientationSigns) {
  // Where x is not zero and the vector is long enough, the angles equal -atan2(nx, -ny) in
  // degrees: (0.5, -0.5) gives -45 and (-0.5, 0.5) gives 135. By that formula (0, 1) would be 180
  // degrees off, hence the separate rule for x = 0.
  struct Case {
    float nx, ny, angle;
  } cases[] = {
      {0.0f, -1.0f, 0.0f},    // pointing up
      {0.0f, 1.0f, 0.0f},     // x = 0 is exactly 0 whatever y
      {-0.0f, 0.3f, 0.0f},
      {1.0f, 0.0f, -90.0f},   // leaning to +x: negative
      {-1.0f, 0.0f, 90.0f},   // leaning to -x: positive
      {0.5f, -0.5f, -45.0f},
      {-0.5f, 0.5f, 135.0f},
      {0.3f, 0.3f * std::sqrt(3.0f), -150.0f},
      {1e-7f, -5e-7f, 0.0f},  // too short to have a direction
  };
  for (const Case &c : cases) {
    EyeballMaskProjector proj;
    ASSERT_EQ(proj.setProjector(contourWithCorners({0, 10}, {20, 10}), {10, 10}), ODKResultSuccess);
    PostureEyeball posture = postureOf(c.nx, c.ny, 20.0f);
    RadiusSet radii = halfRadii(5.0f, 5.0f);
    ASSERT_EQ(proj.calcEllipse(posture, radii), ODKResultSuccess);
    EXPECT_NEAR(proj.angleMinorAxis, c.angle, 1e-4) << c.nx << "," << c.ny;
    EXPECT_EQ(posture.angleMinorAxis, proj.angleMinorAxis);
    // The tolerance above would let a tiny angle through; the special cases must yield zero
    // itself.
    if (c.angle == 0.0f) {
      EXPECT_EQ(proj.angleMinorAxis, 0.0f);
    }
    // angleDef is in degrees. The expected value is converted in double and narrowed to float
    // before the cosine.
    EXPECT_FLOAT_EQ(proj.cosDefAngle, std::cos(static_cast<float>(20.0 * 3.141592653589793 / 180.0)));
  }
}

TEST(EyeballMaskProjector, FrontalEyeballGivesACircleOfTheMeanRadius) {
  // A circle measures the same along any direction, so the corners must not matter. The last pair
  // puts corner 0 on the centre, and its zero direction must still give 5.
  const Coord corners[][2] = {{{0, 10}, {20, 10}}, {{1, 3}, {19, 16}}, {{9, 0}, {11, 20}}, {{10, 10}, {0, 0}}};
  for (const auto &cs : corners) {
    for (float nx : {0.0f, 0.4f, -0.8f}) {
      EyeballMaskProjector proj;
      ASSERT_EQ(proj.setProjector(contourWithCorners(cs[0], cs[1]), {10, 10}), ODKResultSuccess);
      PostureEyeball posture = postureOf(nx, -0.3f, 0.0f);
      RadiusSet radii = halfRadii(6.0f, 4.0f);
      ASSERT_EQ(proj.calcEllipse(posture, radii), ODKResultSuccess);
      EXPECT_NEAR(radii.radiusEllipseMajor, 5.0f, 1e-5);
      EXPECT_NEAR(radii.radiusEllipseMinor, 5.0f, 1e-5);
      EXPECT_EQ(radii.radiusHalfLeft, 6.0f);  // inputs stay
      EXPECT_EQ(radii.radiusAvg, 5.0f);
    }
  }
}

TEST(EyeballMaskProjector, TurnedEyeballForeshortensAlongTheMinorAxis) {
  // cos 60 = 0.5. Minor axis vertical (orientation 0): a horizontal corner direction measures
  // the major radius, a vertical one the foreshortened minor radius.
  EyeballMaskProjector proj;
  ASSERT_EQ(proj.setProjector(contourWithCorners({0, 10}, {20, 10}), {10, 10}), ODKResultSuccess);
  PostureEyeball up = postureOf(0.0f, -1.0f, 60.0f);
  // radiusAlong receives just a length and a direction, so the posture has to reach it through the
  // projector; calcOrientation must therefore run before it.
  proj.calcOrientation(up);
  // Along x the length 4 is the major radius, so the minor is 4 x 0.5 = 2. Along y the same 4 is
  // already foreshortened, so the major is 4 / 0.5 = 8.
  EyeballMaskProjector::EllipseRadii r = proj.radiusAlong(4.0f, {1.0f, 0.0f});
  EXPECT_NEAR(r.major, 4.0f, 1e-5);
  EXPECT_NEAR(r.minor, 2.0f, 1e-5);
  r = proj.radiusAlong(4.0f, {0.0f, 1.0f});
  EXPECT_NEAR(r.major, 8.0f, 1e-5);
  EXPECT_NEAR(r.minor, 4.0f, 1e-5);
  // Level corner directions take the horizontal branch; just above it the general one agrees.
  const EyeballMaskProjector::EllipseRadii level = proj.radiusAlong(4.0f, {1.0f, 0.0f});
  // Exact equality shows that a slope of 1e-6 still counts as level, also when pointing to -x. At
  // 3e-6 a tolerance is allowed, because the result comes from different arithmetic.
  r = proj.radiusAlong(4.0f, {-1.0f, 1e-6f});
  EXPECT_EQ(r.major, level.major);
  EXPECT_EQ(r.minor, level.minor);
  r = proj.radiusAlong(4.0f, {1.0f, 3e-6f});
  EXPECT_NEAR(r.major, level.major, 1e-4);

  // An eyeball turned sideways by 60 degrees: minor axis horizontal (orientation -90), the
  // horizontal half radii 6 and 4 are foreshortened, so the major radius is 5 / cos 60.
  PostureEyeball side = postureOf(std::sin(1.0471976f), 0.0f, 60.0f);
  RadiusSet radii = halfRadii(6.0f, 4.0f);
  ASSERT_EQ(proj.calcEllipse(side, radii), ODKResultSuccess);
  EXPECT_NEAR(side.angleMinorAxis, -90.0f, 1e-4);
  EXPECT_NEAR(radii.radiusEllipseMajor, 10.0f, 1e-4);
  EXPECT_NEAR(radii.radiusEllipseMinor, 5.0f, 1e-4);
}

TEST(EyeballMaskProjector, EdgeOnEyeballIsRefusedWhenDrawn) {
  EyeballMaskProjector proj;
  ASSERT_EQ(proj.setProjector(contourWithCorners({0, 10}, {20, 10}), {10, 10}), ODKResultSuccess);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // At 90 degrees the cosine is about zero: the sideways posture divides by it for the major
  // radius, the upright one multiplies by it for the minor. NaN passes through the arithmetic.
  // calcEllipse accepts these postures, and the refusal comes from the radius checks of
  // getEllipseMask.
  for (PostureEyeball posture : {postureOf(1.0f, 0.0f, 90.0f), postureOf(0.0f, -1.0f, 90.0f),
                                 postureOf(nan, nan, nan), postureOf(0.0f, -1.0f, nan)}) {
    RadiusSet radii = halfRadii(6.0f, 4.0f);
    ASSERT_EQ(proj.calcEllipse(posture, radii), ODKResultSuccess);
    // The centre (10, 10) lies inside 21 x 21, so the radii are the sole reason for the refusal.
    SImageGray mask = makeMask(21, 21);
    EXPECT_EQ(proj.getEllipseMask(mask, radii.radiusEllipseMajor, radii.radiusEllipseMinor),
              ODKResultCheckFailed)
        << radii.radiusEllipseMajor << " " << radii.radiusEllipseMinor;
    for (const std::string &row : picture(mask)) EXPECT_EQ(row, std::string(21, '.'));
  }
}

TEST(EyeballMaskProjector, MaskCoversTheEllipseAndNothingElse) {
  EyeballMaskProjector proj;
  ASSERT_EQ(proj.setProjector(contourWithCorners({0, 20}, {40, 20}), {20, 20}), ODKResultSuccess);
  PostureEyeball posture = postureOf(0.0f, -1.0f, 0.0f);
  RadiusSet radii = halfRadii(5.0f, 5.0f);
  // Run for its orientation of 0; the radii 5 and 5 it computes are not the ones painted below.
  ASSERT_EQ(proj.calcEllipse(posture, radii), ODKResultSuccess);
  SImageGray mask = makeMask(41, 41);
  ASSERT_EQ(proj.getEllipseMask(mask, 10.0f, 5.0f), ODKResultSuccess);
  // The border belongs to the ellipse: distances of exactly 10 along x and 5 along y are filled,
  // and one pixel further is not.
  EXPECT_EQ(*mask.at(20, 30), 255);  // (x 30, y 20): end of the major axis
  EXPECT_EQ(*mask.at(20, 10), 255);
  EXPECT_EQ(*mask.at(25, 20), 255);  // end of the vertical minor axis
  EXPECT_EQ(*mask.at(26, 20), 0);
  EXPECT_EQ(*mask.at(20, 31), 0);
  EXPECT_EQ(*mask.at(14, 20), 0);
}

TEST(EyeballMaskProjector, SmallEllipsesMatchHandDrawnMasks) {
  // Major 2, minor 1 around (2, 2): orientation 0 lays the major axis along x; +90 along y.
  struct Case {
    float nx;
    std::vector<std::string> rows;
  } cases[] = {
      {0.0f, {".....", "..#..", "#####", "..#..", "....."}},
      {-1.0f, {"..#..", "..#..", ".###.", "..#..", "..#.."}},
  };
  for (const Case &c : cases) {
    EyeballMaskProjector proj;
    ASSERT_EQ(proj.setProjector(contourWithCorners({0, 2}, {4, 2}), {2, 2}), ODKResultSuccess);
    // The second component is chosen to fit nx: (0, -1) gives orientation 0 and (-1, 0) gives +90.
    PostureEyeball p = postureOf(c.nx, c.nx == 0.0f ? -1.0f : 0.0f, 0.0f);
    RadiusSet r = halfRadii(1.0f, 1.0f);
    ASSERT_EQ(proj.calcEllipse(p, r), ODKResultSuccess);
    SImageGray small = makeMask(5, 5);
    ASSERT_EQ(proj.getEllipseMask(small, 2.0f, 1.0f), ODKResultSuccess);
    // With the major axis along x, pixel (0, 2) gives 4/4 = 1 and is filled, while (1, 1) gives
    // 1/4 + 1/1 = 1.25 and stays empty.
    EXPECT_EQ(picture(small), c.rows) << c.nx;
  }
}

TEST(EyeballMaskProjector, PixelsOutsideTheEllipseKeepTheirValues) {
  EyeballMaskProjector proj;
  ASSERT_EQ(proj.setProjector(contourWithCorners({0, 2}, {4, 2}), {2, 2}), ODKResultSuccess);
  SImageGray mask = makeMask(6, 5);
  *mask.at(0, 0) = 255;
  *mask.at(4, 5) = 7;
  *mask.at(2, 3) = 9;  // inside: becomes 255
  // Painting writes 255 inside and does not clear the rest, so the mask may already hold content.
  // The 255 in the corner and the 7 survive.
  ASSERT_EQ(proj.getEllipseMask(mask, 2.0f, 1.0f), ODKResultSuccess);
  EXPECT_EQ(picture(mask), (std::vector<std::string>{"#.....", "..#...", "#####.", "..#...", ".....?"}));
  // The picture shows '?' for any value other than 0 and 255, so the byte itself is compared too.
  EXPECT_EQ(*mask.at(4, 5), 7);
}

TEST(EyeballMaskProjector, MaskRefusals) {
  EyeballMaskProjector proj;
  ASSERT_EQ(proj.setProjector(contourWithCorners({0, 2}, {4, 2}), {2, 2}), ODKResultSuccess);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN fails a "greater than zero" test because comparisons with it are false. Infinity passes
  // the sign and order checks, so it takes the isfinite check to stop it; a finite major then
  // bounds the minor.
  struct Case {
    float major, minor;
    const char *logged;
  } cases[] = {
      {0.0f, 1.0f, "radiusMajor > 0.0f"},     {-2.0f, 1.0f, "radiusMajor > 0.0f"},
      {nan, 1.0f, "radiusMajor > 0.0f"},      {2.0f, 0.0f, "radiusMinor > 0.0f"},
      {2.0f, nan, "radiusMinor > 0.0f"},      {1.0f, 2.0f, "radiusMajor >= radiusMinor"},
      {inf, 1.0f, "std::isfinite(radiusMajor)"}, {inf, inf, "std::isfinite(radiusMajor)"},
  };
  for (const Case &c : cases) {
    SImageGray mask = makeMask(5, 5);
    ocu_test::LogCapture cap;
    EXPECT_EQ(proj.getEllipseMask(mask, c.major, c.minor), ODKResultCheckFailed) << c.logged;
    EXPECT_TRUE(cap.contains(std::string("expression: '") + c.logged + "' failed!")) << c.logged;
    for (const std::string &row : picture(mask)) EXPECT_EQ(row, ".....");
  }
  {
    SImageGray empty;
    ocu_test::LogCapture cap;
    EXPECT_EQ(proj.getEllipseMask(empty, 2.0f, 1.0f), ODKResultCheckFailed);
    EXPECT_TRUE(cap.contains("expression: 'mask.isValid()' failed!"));
  }
  // Centre outside the mask: refused, nothing drawn.
  for (Coord centre : {Coord{5, 2}, Coord{2, 5}, Coord{-1, 2}, Coord{kMin, kMax}}) {
    ASSERT_EQ(proj.setProjector(contourWithCorners({0, 2}, {4, 2}), centre), ODKResultSuccess);
    SImageGray mask = makeMask(5, 5);
    ocu_test::LogCapture cap;
    EXPECT_EQ(proj.getEllipseMask(mask, 2.0f, 1.0f), ODKResultCheckFailed);
    EXPECT_TRUE(cap.contains(
        "expression: 'range_ops::isCoordInImage(this->center, mask.toOImage())' failed!"));
    for (const std::string &row : picture(mask)) EXPECT_EQ(row, ".....");
  }
}
