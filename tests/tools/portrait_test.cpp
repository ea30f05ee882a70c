// The synthetic portrait painter: determinism, landmark layout, painted pupils, records.
#include <gtest/gtest.h>

#if __has_include("portrait/portrait.h")
#include <cmath>
#include <nlohmann/json.hpp>

#include "portrait/portrait.h"

namespace {

using namespace ocu_portrait;

// Red level over the mean of green and blue: (200, 40, 60) gives 200 / 50 = 4, and a neutral grey
// gives 1. The tiny addend keeps a pure black disc from dividing zero by zero; it yields 0
// instead.
double redness(const std::array<double, 3>& rgb) { return rgb[0] / ((rgb[1] + rgb[2]) * 0.5 + 1e-9); }

float dist(Coord a, Coord b) { return std::hypot(float(a.x - b.x), float(a.y - b.y)); }

// Position of p along the eye's corner line, from corner 0 towards corner 6.
float along(const ocu_portrait::EyeMarks& m, Coord p) {
  const float ax = float(m.contour[6].x - m.contour[0].x), ay = float(m.contour[6].y - m.contour[0].y);
  // Scalar projection: the dot product with the corner line divided by its length, so the result
  // is in pixels. With corners (10, 20) and (50, 20), the point (30, 12) gives 20 * 40 / 40 = 20.
  // Because the line itself is the axis, the measure holds for rolled eyes too.
  return (float(p.x - m.contour[0].x) * ax + float(p.y - m.contour[0].y) * ay) / std::hypot(ax, ay);
}

TEST(Portrait, SameOptionsPaintTheSameBytesAndTheSeedChangesThem) {
  PortraitOptions o;
  o.width = 320;
  o.height = 240;
  o.faces = 2;
  o.seed = 7;
  const Portrait a = makePortrait(o), b = makePortrait(o);
  EXPECT_EQ(a.rgb, b.rgb);
  EXPECT_EQ(a.luma, b.luma);
  EXPECT_EQ(a.chroma, b.chroma);
  EXPECT_EQ(landmarksJson(a.faces), landmarksJson(b.faces));
  o.seed = 8;
  const Portrait c = makePortrait(o);
  // Only the seed differs from the first two portraits, so it must change the pixels and, with the
  // next check, the landmark geometry as well.
  EXPECT_NE(a.rgb, c.rgb);
  EXPECT_NE(landmarksJson(a.faces), landmarksJson(c.faces));
}

// The eye layout the library relies on, for upright and rolled faces.
TEST(Portrait, LandmarksFollowTheFaceAlignmentLayout) {
  for (float roll : {0.0f, 12.0f}) {
    SCOPED_TRACE(roll);
    PortraitOptions o;
    o.faces = 3;
    o.roll = roll;
    const Portrait p = makePortrait(o);
    // The size checks are fatal because the code below indexes these vectors directly.
    ASSERT_EQ(p.faces.size(), 3u);
    for (const FaceMarks& f : p.faces) {
      ASSERT_EQ(f.points.size(), size_t(kPointCount));
      // The highest index read below is 98 + 2 = 100.
      ASSERT_GE(f.points.size(), 101u);
      ASSERT_EQ(f.pointScores.size(), f.points.size());
      ASSERT_EQ(f.regionScores.size(), size_t(kRegionScoreCount));
      EXPECT_EQ(f.roll, roll);
      for (const Coord& c : f.points) {
        EXPECT_TRUE(c.x >= 0 && c.x < p.width && c.y >= 0 && c.y < p.height);
      }
      const EyeMarks* eyes[2] = {&f.left, &f.right};
      // First indices in the flat point list. The contours take 39..50 and 51..62, the pupils
      // 95..97 and 98..100, so the pupil centres sit at 96 and 99.
      const int contour[2] = {39, 51}, pupil[2] = {95, 98};
      // "Left" means the eye with the smaller x in the picture.
      EXPECT_LT(f.left.pupil[1].x, f.right.pupil[1].x);
      for (int e = 0; e < 2; ++e) {
        const EyeMarks& m = *eyes[e];
        for (int k = 0; k < 12; ++k) {
          EXPECT_EQ(f.points[contour[e] + k].x, m.contour[k].x);
          EXPECT_EQ(f.points[contour[e] + k].y, m.contour[k].y);
        }
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(f.points[pupil[e] + k].x, m.pupil[k].x);
          EXPECT_EQ(f.points[pupil[e] + k].y, m.pupil[k].y);
        }
        // Corners 0 and 6 are the two ends; 2/10, 3/9, 4/8 face each other across the opening,
        // and the opening is wider than the iris radius.
        const float width = dist(m.contour[0], m.contour[6]);
        // Facing points have indices that add up to 12.
        for (auto [a, b] : {std::pair{2, 10}, std::pair{3, 9}, std::pair{4, 8}}) {
          const float across = dist(m.contour[a], m.contour[b]);
          EXPECT_LT(across, width * 0.5f);
          EXPECT_GT(across, m.irisRadius * 1.5f);
          // Facing points must project to nearly the same place on the corner line; the tolerance
          // allows for whole-pixel coordinates.
          EXPECT_NEAR(along(m, m.contour[a]), along(m, m.contour[b]), 1.5f);
        }
        // Pupil centre in the middle of the eye, the two iris points on the border either side.
        const float l = dist(m.pupil[0], m.pupil[1]), r = dist(m.pupil[2], m.pupil[1]);
        EXPECT_NEAR(l, m.irisRadius, 1.0f);
        EXPECT_NEAR(r, m.irisRadius, 1.0f);
        // The two radius checks alone would also pass with both iris points on the same side. For
        // a radius of 10 this asks for 18.5 to 21.5 pixels between them, which only opposite
        // points reach.
        EXPECT_NEAR(dist(m.pupil[0], m.pupil[2]), 2 * m.irisRadius, 1.5f);
        EXPECT_TRUE(m.box.contains(m.pupil[1].x, m.pupil[1].y));
        // The box is exactly the bounding box of the contour.
        int32_t l0 = m.contour[0].x, r0 = l0, t0 = m.contour[0].y, b0 = t0;
        for (const Coord& c : m.contour) {
          l0 = std::min(l0, c.x);
          r0 = std::max(r0, c.x);
          t0 = std::min(t0, c.y);
          b0 = std::max(b0, c.y);
        }
        EXPECT_EQ(m.box.left, l0);
        // The right and bottom edges are inclusive: they equal the largest coordinates, not one
        // past them.
        EXPECT_EQ(m.box.right, r0);
        EXPECT_EQ(m.box.top, t0);
        EXPECT_EQ(m.box.bottom, b0);
      }
    }
  }
}

TEST(Portrait, PupilsArePaintedRedOrDarkAsAsked) {
  struct Case {
    PupilStyle style;
    bool leftRed, rightRed;
  } cases[] = {{PupilStyle::kRed, true, true},
               {PupilStyle::kDark, false, false},
               {PupilStyle::kMixed, true, false}};
  for (const Case& c : cases) {
    // NV21 and NV12 differ in the order of the two chroma bytes, so a mix-up in either layout
    // would show as a wrong colour.
    for (YuvLayout layout : {YuvLayout::kNV21, YuvLayout::kNV12}) {
      PortraitOptions o;
      o.pupil = c.style;
      o.layout = layout;
      const Portrait p = makePortrait(o);
      ASSERT_EQ(p.faces.size(), 1u);
      const EyeMarks* eyes[2] = {&p.faces[0].left, &p.faces[0].right};
      const bool red[2] = {c.leftRed, c.rightRed};
      for (int e = 0; e < 2; ++e) {
        const EyeMarks& m = *eyes[e];
        EXPECT_EQ(m.colour == PupilColour::kRed, red[e]);
        // Half the iris radius keeps the sampled disc well inside the iris, away from the chroma
        // blocks that straddle its border.
        const float cx = float(m.pupil[1].x), cy = float(m.pupil[1].y), r = m.irisRadius * 0.5f;
        const auto rgb = meanRgbInDisc(p.rgb.data(), p.width, p.height, cx, cy, r);
        const auto yuv = meanRgbInDisc(p.luma.data(), p.chroma.data(), p.yuvWidth, p.yuvHeight,
                                       layout, cx, cy, r);
        // The planes hold the same picture as the painting (chroma is shared by 2x2 blocks).
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], yuv[k], 12.0) << k;
        if (red[e]) {
          EXPECT_GT(redness(yuv), 3.0);
        } else {
          EXPECT_LT(redness(yuv), 1.4);
          // A low ratio alone would also accept a bright grey, so the red level is bounded too.
          EXPECT_LT(yuv[0], 60.0);
        }
      }
    }
  }
}

TEST(Portrait, OddSizesKeepThePaintingAndCropThePlanes) {
  PortraitOptions o;
  o.width = 101;
  o.height = 77;
  const Portrait p = makePortrait(o);
  EXPECT_EQ(p.rgb.size(), size_t(101 * 77 * 3));
  // The planes need even sizes for 2x2 chroma blocks, so 101x77 is cropped to 100x76, while the
  // RGB painting keeps its odd size.
  EXPECT_EQ(p.yuvWidth, 100);
  EXPECT_EQ(p.yuvHeight, 76);
  EXPECT_EQ(p.luma.size(), size_t(100 * 76));
  // 38 chroma rows, each with 50 interleaved pairs of bytes.
  EXPECT_EQ(p.chroma.size(), size_t(100 * 38));
  OImage img = makePortrait(o).image();
  EXPECT_EQ(img.width, 100);
  // The layout option was not set, so this also pins the default.
  EXPECT_EQ(img.format, kOIFormatNV21);
  o.width = 8;  // too small for a face
  EXPECT_TRUE(makePortrait(o).faces.empty());
}

TEST(Portrait, EvenAlignedBoxesCoverWholeChromaBlocks) {
  struct Case {
    Box in, out;
  } cases[] = {{{3, 5, 10, 12}, {2, 4, 11, 13}}, {{2, 4, 11, 13}, {2, 4, 11, 13}},
               {{0, 0, 0, 0}, {0, 0, 1, 1}}};
  for (const Case& c : cases) {
    // Edges are inclusive, so left and top go down to even values and right and bottom go up to
    // odd ones: 3..10 becomes 2..11, ten pixels wide. An aligned box stays as it is, and a single
    // pixel grows to one 2x2 block.
    const Box b = c.in.evenAligned();
    EXPECT_EQ(b.left, c.out.left);
    EXPECT_EQ(b.top, c.out.top);
    EXPECT_EQ(b.right, c.out.right);
    EXPECT_EQ(b.bottom, c.out.bottom);
    EXPECT_EQ(b.width() % 2, 0);
    EXPECT_EQ(b.height() % 2, 0);
  }
}

TEST(Portrait, LandmarkRecordsPointAtTheirOwnCopies) {
  PortraitOptions o;
  o.faces = 2;
  o.yaw = 12.5f;
  o.pitch = -3.0f;
  const Portrait p = makePortrait(o);
  ocu_tools::LandmarkRecords a(landmarksOf(p.faces));
  ocu_tools::LandmarkRecords b = a;  // deep copy
  ASSERT_EQ(a.faceInfo()->faceNum, 2);
  ASSERT_EQ(b.faceInfo()->faceNum, 2);
  for (int i = 0; i < 2; ++i) {
    const OLandmark& ra = a.faceInfo()->landmarks[i];
    const OLandmark& rb = b.faceInfo()->landmarks[i];
    // Different addresses show that the copy has its own points; the value checks below then read
    // through the copy.
    EXPECT_NE(ra.coords, rb.coords);
    EXPECT_EQ(ra.coordNum, kPointCount);
    EXPECT_EQ(ra.scoreNum, kRegionScoreCount);
    EXPECT_EQ(rb.coords[96].x, p.faces[i].left.pupil[1].x);
    EXPECT_EQ(rb.coords[99].y, p.faces[i].right.pupil[1].y);
    EXPECT_EQ(rb.coordScores[50], p.faces[i].pointScores[50]);
    EXPECT_EQ(rb.scores[11], p.faces[i].regionScores[11]);
    // The pose order is roll, yaw, pitch. The three values differ, so a swap would be noticed.
    EXPECT_EQ(ra.pose[0], 0.0f);
    EXPECT_EQ(ra.pose[1], 12.5f);
    EXPECT_EQ(ra.pose[2], -3.0f);
  }
  // A default-constructed record still gives a readable face info, with no faces in it.
  ocu_tools::LandmarkRecords none;
  EXPECT_EQ(none.faceInfo()->faceNum, 0);
}

TEST(Portrait, LandmarksJsonReadsBackExactly) {
  PortraitOptions o;
  o.faces = 2;
  o.yaw = -17.25f;
  const Portrait p = makePortrait(o);
  const nlohmann::json j = nlohmann::json::parse(landmarksJson(p.faces));
  ASSERT_EQ(j.at("faces").size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& f = j["faces"][i];
    ASSERT_EQ(f.at("points").size(), size_t(kPointCount));
    for (size_t k = 0; k < size_t(kPointCount); ++k) {
      EXPECT_EQ(f["points"][k][0].get<int>(), p.faces[i].points[k].x);
      EXPECT_EQ(f["points"][k][1].get<int>(), p.faces[i].points[k].y);
      // Compared without tolerance: the text must carry enough digits to restore the same float.
      EXPECT_EQ(f["pointScores"][k].get<float>(), p.faces[i].pointScores[k]);
    }
    for (size_t k = 0; k < size_t(kRegionScoreCount); ++k)
      EXPECT_EQ(f["regionScores"][k].get<float>(), p.faces[i].regionScores[k]);
    EXPECT_EQ(f["pose"]["yaw"].get<float>(), -17.25f);
    EXPECT_EQ(f["pose"]["roll"].get<float>(), 0.0f);
  }
  // No faces still gives a document with an empty "faces" array; at() would throw if the key were
  // missing.
  EXPECT_EQ(nlohmann::json::parse(landmarksJson({})).at("faces").size(), 0u);
}

}  // namespace

#else
// Stands in when the portrait header is not found, so the test program still reports the suite as
// skipped.
TEST(Portrait, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
