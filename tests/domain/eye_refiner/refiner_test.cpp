// The three refinement masks: Gaussian falloff over the iris ellipse, red map, and the guided
// filter (or its copy fallback), with their refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "domain/eye_refiner/refiner.h"
#include "support/log_capture.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// Walks rows by the image's stride, not its width, so padded rows are addressed correctly. The
// int64_t casts widen before the multiplication, so the offset is not formed in int. It does no
// bounds check: callers keep x and y inside the image. Three-byte RGB pixels need bytesPerPixel 3,
// as in the red map test.
uint8_t* at(const SImage& img, int x, int y, int bytesPerPixel = 1) {
  const OImage& o = img.getOImage();
  return o.data[0] + static_cast<int64_t>(y) * o.stride[0] + static_cast<int64_t>(x) * bytesPerPixel;
}

// Writes the visible pixels and leaves any stride padding alone. The refusal tests use it to plant
// a known value that must survive the call.
void fill(SImageGray& m, uint8_t v) {
  for (int y = 0; y < m.getHeight(); ++y)
    for (int x = 0; x < m.getWidth(); ++x) *at(m, x, y) = v;
}

// Compares visible pixels, so padding cannot cause a mismatch. An image without pixels gives true,
// so callers need a mask that was really created.
bool allEqual(const SImageGray& m, uint8_t v) {
  for (int y = 0; y < m.getHeight(); ++y)
    for (int x = 0; x < m.getWidth(); ++x)
      if (*at(m, x, y) != v) return false;
  return true;
}

// Loops over the size of a and reads b at the same coordinates, so b must be at least as large as
// a.
bool sameBytes(const SImageGray& a, const SImageGray& b) {
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (*at(a, x, y) != *at(b, x, y)) return false;
  return true;
}

// Does no checking of its own, so the tests can also build sets that the mask has to refuse, such
// as a major radius below the minor one.
RadiusSet radii(float major, float minor) {
  RadiusSet r;
  r.radiusAvg = major;
  r.radiusEllipseMajor = major;
  r.radiusEllipseMinor = minor;
  return r;
}

TEST(GaussMask, PeakAtTheCentreFallingOffAlongTheEllipseAxes) {
  SImageGray mask;
  ASSERT_EQ(mask.createBySize(27, 21), ODKResultSuccess);  // odd width: stride padding
  // Far enough from every border that all the samples below, up to 6 pixels away on either axis,
  // stay inside the 27x21 mask.
  const Coord c{12, 9};
  // sigma 1: 255 * e^-0.5 = 154.66 on the ellipse. Orientation 0 puts the major axis on x;
  // 90 degrees turns it onto y.
  ASSERT_EQ(refiner::getEllipseGauseMask(radii(6, 4), c, mask, 1.0f, 0.0f), ODKResultSuccess);
  EXPECT_EQ(*at(mask, c.x, c.y), 255);
  EXPECT_EQ(*at(mask, c.x + 6, c.y), 154);
  EXPECT_EQ(*at(mask, c.x - 6, c.y), 154);
  EXPECT_EQ(*at(mask, c.x, c.y + 4), 154);
  EXPECT_EQ(*at(mask, c.x, c.y - 4), 154);
  ASSERT_EQ(refiner::getEllipseGauseMask(radii(6, 4), c, mask, 1.0f, 90.0f), ODKResultSuccess);
  EXPECT_EQ(*at(mask, c.x, c.y + 6), 154);
  EXPECT_EQ(*at(mask, c.x + 4, c.y), 154);
  // With the axes turned, 6 pixels along x is 1.5 minor radii: 255 * e^(-2.25 / 2) = 82.8. A mask
  // that ignored the angle would still give 154 here.
  EXPECT_LT(*at(mask, c.x + 6, c.y), 100);
  // Narrower sigma, lower ring: 255 * e^-2 = 34.5.
  ASSERT_EQ(refiner::getEllipseGauseMask(radii(6, 4), c, mask, 0.5f, 0.0f), ODKResultSuccess);
  EXPECT_EQ(*at(mask, c.x + 6, c.y), 34);
}

// Recomputes each pixel in double precision straight from the formula and compares it with the
// mask. The oblique angles matter: 0 and 90 degrees look the same whichever way the rotation runs,
// while -30 and 57 tell the two directions apart.
TEST(GaussMask, EveryPixelFollowsTheRotatedGaussian) {
  SImageGray mask;
  ASSERT_EQ(mask.createBySize(40, 30), ODKResultSuccess);
  struct Case {
    float major, minor, sigma, angle;
    Coord centre;
  };
  // Two of the centres are corners of the 40x30 mask, (0, 29) and (39, 0), where most of the
  // ellipse lies outside the image.
  const Case cases[] = {{9, 5, 0.8f, -30.0f, {20, 15}}, {7, 7, 1.5f, 0.0f, {0, 29}},
                        {12, 3, 1.99f, 57.0f, {39, 0}}, {5.5f, 2.5f, 0.3f, 180.0f, {7, 22}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.major << "/" << k.minor << " s" << k.sigma << " a" << k.angle);
    fill(mask, 77);  // every pixel is written
    ASSERT_EQ(refiner::getEllipseGauseMask(radii(k.major, k.minor), k.centre, mask, k.sigma, k.angle),
              ODKResultSuccess);
    const double a = k.angle * 3.141592653589793 / 180.0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        const double dx = x - k.centre.x, dy = y - k.centre.y;
        // p is the offset along the major axis and q along the minor one. At 90 degrees p becomes
        // -dy and q becomes dx, which puts the major axis on y. Since y counts rows downwards, a
        // positive angle turns the major axis towards smaller y on the right-hand side.
        const double p = std::cos(a) * dx - std::sin(a) * dy, q = std::sin(a) * dx + std::cos(a) * dy;
        const double v =
            255.0 * std::exp(-(p * p / (k.major * k.major) + q * q / (k.minor * k.minor)) /
                             (2.0 * k.sigma * k.sigma));
        // Single precision may land on the other side of an integer.
        ASSERT_NEAR(*at(mask, x, y), std::floor(v), 1.0) << x << "," << y;
      }
    }
  }
}

// Each case breaks one argument and expects three things: the error code, the failed condition in
// the log, and a mask that still holds 77 everywhere.
TEST(GaussMask, RefusalsLeaveTheMaskUntouched) {
  SImageGray mask;
  ASSERT_EQ(mask.createBySize(20, 16), ODKResultSuccess);
  // Every ordered comparison with NaN is false, so a condition phrased as what must hold refuses
  // it, whereas one phrased as what must not hold would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    RadiusSet r;
    Coord centre;
    float sigma;
    // The text of the condition as the log quotes it. Rewording a condition in the refiner means
    // changing its row here too.
    const char* line;
  };
  const Case cases[] = {
      {radii(6, 4), {8, 8}, 2.0f, "range_ops::isInRangeOO(sigma, 0.0f, 2.0f)"},
      {radii(6, 4), {8, 8}, 0.0f, "range_ops::isInRangeOO(sigma, 0.0f, 2.0f)"},
      {radii(6, 4), {8, 8}, nan, "range_ops::isInRangeOO(sigma, 0.0f, 2.0f)"},
      {radii(6, 4), {20, 8}, 1.0f, "range_ops::isCoordInImage(centerLocal, mask.toOImage())"},
      {radii(6, 4), {3, -1}, 1.0f, "range_ops::isCoordInImage(centerLocal, mask.toOImage())"},
      {radii(6, 0), {8, 8}, 1.0f, "radiusSet.radiusEllipseMinor > 0.0f"},
      {radii(6, nan), {8, 8}, 1.0f, "radiusSet.radiusEllipseMinor > 0.0f"},
      {radii(3, 4), {8, 8}, 1.0f, "radiusSet.radiusEllipseMajor >= radiusSet.radiusEllipseMinor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fill(mask, 77);
    // Declared inside the loop, so each case looks for its condition in a capture of its own.
    ocu_test::LogCapture log;
    EXPECT_EQ(refiner::getEllipseGauseMask(c.r, c.centre, mask, c.sigma, 0.0f), ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(std::string("'") + c.line + "'"));
    EXPECT_TRUE(allEqual(mask, 77));
  }
  SImageGray empty;
  ocu_test::LogCapture log;
  EXPECT_EQ(refiner::getEllipseGauseMask(radii(6, 4), {0, 0}, empty, 1.0f, 0.0f), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("'mask.isValid()'"));
  // Just inside the open interval.
  EXPECT_EQ(refiner::getEllipseGauseMask(radii(6, 4), {8, 8}, mask, 1.99f, 0.0f), ODKResultSuccess);
}

// Converting NaN or an out-of-range float to an integer type is undefined in C++, so extreme but
// accepted arguments need a defined byte for every pixel.
TEST(GaussMask, DegenerateRadiiAndAngleGiveBytesNotUndefinedValues) {
  SImageGray mask;
  ASSERT_EQ(mask.createBySize(16, 16), ODKResultSuccess);
  // Radii whose inverse squares overflow: the centre keeps its peak, the rest falls to 0.
  ASSERT_EQ(refiner::getEllipseGauseMask(radii(1e-30f, 1e-30f), {5, 6}, mask, 1.0f, 0.0f),
            ODKResultSuccess);
  // The square of 1e-30 underflows to 0 in float and its inverse is infinite. At the centre that
  // meets an offset of 0, and 0 * infinity is NaN, yet the peak must still come out as 255.
  EXPECT_EQ(*at(mask, 5, 6), 255);
  EXPECT_EQ(*at(mask, 6, 6), 0);
  EXPECT_EQ(*at(mask, 5, 7), 0);
  // An endless major axis: a band along x at the minor axis' profile.
  ASSERT_EQ(refiner::getEllipseGauseMask(radii(std::numeric_limits<float>::infinity(), 4), {5, 6},
                                         mask, 1.0f, 0.0f),
            ODKResultSuccess);
  // The inverse square of an infinite radius is 0, so the 10 columns between this pixel and the
  // centre cost nothing. The next check sits 4 rows down, one minor radius, hence 255 * e^-0.5 =
  // 154.
  EXPECT_EQ(*at(mask, 15, 6), 255);
  EXPECT_EQ(*at(mask, 0, 10), 154);
  // A sigma so small that 2 sigma^2 is 0.
  ASSERT_EQ(refiner::getEllipseGauseMask(radii(6, 4), {5, 6}, mask, 1e-30f, 0.0f), ODKResultSuccess);
  EXPECT_EQ(*at(mask, 5, 6), 255);
  EXPECT_EQ(*at(mask, 6, 6), 0);
  // An undefined orientation gives no correction anywhere.
  fill(mask, 77);
  ASSERT_EQ(refiner::getEllipseGauseMask(radii(6, 4), {5, 6}, mask, 1.0f,
                                         std::numeric_limits<float>::quiet_NaN()),
            ODKResultSuccess);
  EXPECT_TRUE(allEqual(mask, 0));
}

// The expected bytes work out as red / (green + blue) * balance * scale, truncated and clamped to
// 255. The balance matches the square root of blue / green, held between 0.5 and 1.5. For {30, 40,
// 90}, sqrt(90 / 40) = 1.5 and 30 / 130 * 1.5 * 150 = 51.92, so 51.
TEST(RedMap, ScoresRedAgainstGreenAndBlueWithTheBlueBalance) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Rgb rgb;
    float scale;
    uint8_t value;
  };
  const Case cases[] = {
      {{200, 50, 50}, 150, 255},  // 2 * 150, clamped
      {{100, 100, 100}, 150, 75},  // grey: half the scale
      {{80, 80, 80}, 100, 50},
      {{0, 0, 0}, 150, 0},
      {{100, 1, 50}, 150, 255},   // G < 2: ratio 50, balance 1.5
      {{100, 1, 0}, 150, 255},    // G < 2: ratio 0, balance 0.5, sum 1
      {{10, 100, 25}, 150, 6},    // balance 0.5
      {{30, 40, 90}, 150, 51},    // balance 1.5: 51.92 truncated
      {{30, 90, 40}, 150, 23},    // balance 2/3: 23.08
      {{255, 0, 0}, 100, 255},    // sum 0 counts as 1
      {{0, 0, 0}, inf, 0},        // no red stays 0 at any scale
      {{1, 255, 255}, inf, 255},
  };
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  // Every colour goes into one image per scale, and a case is compared only in the pass whose
  // scale equals its own. A case with a scale missing from this list would be skipped silently.
  for (float scale : {100.0f, 150.0f, inf}) {
    SImageRGB src;
    SImageGray map;
    ASSERT_EQ(src.createBySize(n, 3), ODKResultSuccess);
    ASSERT_EQ(map.createBySize(n, 3), ODKResultSuccess);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < n; ++x) {
        uint8_t* p = at(src, x, y, 3);
        p[0] = cases[x].rgb[0];
        p[1] = cases[x].rgb[1];
        p[2] = cases[x].rgb[2];
      }
    ASSERT_EQ(refiner::getRedMapMask(src, map, scale), ODKResultSuccess);
    for (int x = 0; x < n; ++x) {
      if (cases[x].scale != scale) continue;
      const Case& c = cases[x];
      for (int y = 0; y < 3; ++y)
        EXPECT_EQ(*at(map, x, y), c.value)
            << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]) << " scale " << scale;
    }
  }
}

TEST(RedMap, Refusals) {
  SImageRGB src;
  SImageGray map, narrow, empty;
  ASSERT_EQ(src.createBySize(6, 4), ODKResultSuccess);
  ASSERT_EQ(map.createBySize(6, 4), ODKResultSuccess);
  ASSERT_EQ(narrow.createBySize(4, 4), ODKResultSuccess);
  fill(map, 77);
  struct Case {
    const SImageRGB* src;
    SImageGray* map;
    float scale;
    const char* line;
  };
  SImageRGB noSrc;
  const Case cases[] = {
      {&src, &map, 99.0f, "scale >= 100.0f"},
      {&src, &map, std::numeric_limits<float>::quiet_NaN(), "scale >= 100.0f"},
      {&noSrc, &map, 150.0f, "srcRGB.isValid()"},
      {&src, &empty, 150.0f, "mapRed.isValid()"},
      {&src, &narrow, 150.0f, "srcRGB.isSameSizeWith(mapRed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ocu_test::LogCapture log;
    EXPECT_EQ(refiner::getRedMapMask(*c.src, *c.map, c.scale), ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(std::string("'") + c.line + "'"));
  }
  // Nothing refills map between the cases, so one check after the loop covers all the refused
  // calls that were given it.
  EXPECT_TRUE(allEqual(map, 77));
}

// Gaussian blob over a red disc a little smaller than it: the guide has a sharp edge.
struct GuidedFixture {
  SImageGray gauss, red, out;
  // The ASSERT macros return from the enclosing function, which must therefore return void; a
  // constructor could not use them. A failure here ends make, not the test that called it.
  void make(int w, int h) {
    ASSERT_EQ(gauss.createBySize(w, h), ODKResultSuccess);
    ASSERT_EQ(red.createBySize(w, h), ODKResultSuccess);
    ASSERT_EQ(out.createBySize(w, h), ODKResultSuccess);
    const Coord c{w / 2, h / 2};
    ASSERT_EQ(refiner::getEllipseGauseMask(radii(6, 6), c, gauss, 0.8f, 0.0f), ODKResultSuccess);
    // The disc has radius 4 against the Gaussian's 6. For a width of 32 it covers x 12 to 20 on
    // the centre row.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        *at(red, x, y) = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= 16 ? 255 : 50;
    fill(out, 77);
  }
};

TEST(GuidedMask, SmallWindowOrShortMaskIsACopyOtherwiseTheGuideShapesIt) {
  struct Case {
    int w, h;
    float radius;
    bool filtered;
  };
  // The window is 2 * radius + 1, truncated. The cases sit on both sides of each limit: window 3
  // against 4, and 15 rows against 16.
  const Case cases[] = {
      {32, 24, 1.0f, false},  // window 3
      {32, 24, 1.2f, false},  // 3.4 truncated: still 3
      {32, 24, 1.5f, true},   // window 4
      {32, 16, 2.0f, true},
      {32, 15, 2.0f, false},  // under 16 rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.radius);
    GuidedFixture f;
    f.make(c.w, c.h);
    ASSERT_EQ(refiner::getGuideFilteredMask(f.gauss, f.red, f.out, c.radius, 0.01f), ODKResultSuccess);
    EXPECT_EQ(sameBytes(f.out, f.gauss), !c.filtered);
    // An output left at 77 would also differ from the Gaussian, so the comparison above cannot
    // show by itself that the filtered cases wrote anything.
    EXPECT_FALSE(allEqual(f.out, 77));
  }
  // Filtered along the guide: across the red disc's edges (x 11/12 and 20/21 on the centre row)
  // the refined mask steps far more steeply than the Gaussian's smooth slope.
  GuidedFixture f;
  f.make(32, 24);
  ASSERT_EQ(refiner::getGuideFilteredMask(f.gauss, f.red, f.out, 3.5f, 0.01f), ODKResultSuccess);
  // Reads row 12, the centre row of a 24-row mask. Both calls pass the outer pixel first, so a
  // rise towards the disc is positive on either side.
  auto step = [](const SImageGray& m, int x0, int x1) { return int{*at(m, x1, 12)} - *at(m, x0, 12); };
  // The Gaussian goes from 148 at distance 5 to 180 at distance 4, a step of 32, so the refined
  // mask has to climb by more than 64 here.
  EXPECT_GT(step(f.out, 11, 12), 2 * step(f.gauss, 11, 12));
  EXPECT_GT(step(f.out, 21, 20), 2 * step(f.gauss, 21, 20));
  EXPECT_GT(*at(f.out, 16, 12), 200);
}

TEST(GuidedMask, Refusals) {
  GuidedFixture f;
  f.make(32, 24);
  SImageGray shorter, empty;
  ASSERT_EQ(shorter.createBySize(32, 22), ODKResultSuccess);
  struct Case {
    const SImageGray *src, *ref;
    SImageGray* dst;
    float radius;
    const char* line;
  };
  const Case cases[] = {
      {&f.gauss, &f.red, &f.out, 0.0f, "radius > 0.0f"},
      {&f.gauss, &f.red, &f.out, -1.0f, "radius > 0.0f"},
      {&empty, &f.red, &f.out, 2.0f, "maskSrc.isValid()"},
      {&f.gauss, &empty, &f.out, 2.0f, "maskRef.isValid()"},
      {&f.gauss, &f.red, &empty, 2.0f, "maskDst.isValid()"},
      {&f.gauss, &shorter, &f.out, 2.0f, "maskSrc.isSameSizeAndFormatWith(maskRef)"},
      {&f.gauss, &f.red, &shorter, 2.0f, "maskSrc.isSameSizeAndFormatWith(maskDst)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ocu_test::LogCapture log;
    EXPECT_EQ(refiner::getGuideFilteredMask(*c.src, *c.ref, *c.dst, c.radius, 0.01f),
              ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(std::string("'") + c.line + "'"));
  }
  EXPECT_TRUE(allEqual(f.out, 77));
  // The wrapper's own refusal is handed on.
  ocu_test::LogCapture log;
  // Radius 2 gives window 5 and the mask has 24 rows, so the call takes the filtering path rather
  // than the copy, and the zero last argument reaches the filter.
  EXPECT_EQ(refiner::getGuideFilteredMask(f.gauss, f.red, f.out, 2.0f, 0.0f), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("'retGuideFilter == ODKResultSuccess'"));
  EXPECT_TRUE(allEqual(f.out, 77));
}

}  // namespace
