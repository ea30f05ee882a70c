// The eye found from a point on its pupil, with no face: painted eyes of every size from a
// close-up to a small face, red and dark, with and without the pupil's radius; red spots that
// are not eyes; and the library's record built from a lone eye or a pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "face_finder/eye_at.h"
#include "portrait/portrait.h"
#include "support/eye_boxes.h"

using namespace ocu_tools;

namespace {

ocu_portrait::Portrait portrait(int32_t width, int32_t height, int32_t faceWidth, float roll,
                                ocu_portrait::PupilColour pupil, float gaze = 0.0f) {
  return ocu_test::paintOneFace({width, height, width / 2, height / 2, faceWidth, roll, gaze, pupil, 5});
}

PixelView viewOf(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
  return PixelView{rgb.data(), width, height, width * 3, 3};
}

PointF centreOf(const ocu_portrait::EyeMarks& e) {
  return {static_cast<double>(e.pupil[1].x), static_cast<double>(e.pupil[1].y)};
}

double eyeWidth(const ocu_portrait::EyeMarks& e) {
  return std::hypot(e.contour[6].x - e.contour[0].x, e.contour[6].y - e.contour[0].y);
}

void paintDisc(std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF c, double r,
               const uint8_t (&colour)[3]) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (std::hypot(x - c.x, y - c.y) <= r)
        for (int k = 0; k < 3; ++k)
          rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
              static_cast<size_t>(k)] = colour[k];
}

}  // namespace

// Painted eyes from a close-up (eyes 150 pixels wide) to a small face (eyes about 15 wide),
// upright and tilted, looking ahead and aside: found from a point on the pupil, with the pupil
// centre within 2 pixels, the iris radius within a third, the corners within a fifth of the
// eye's width of the painted ones, and confident scores.
TEST(EyeAt, PaintedEyesOfEverySizeAreFoundFromTheirPupil) {
  struct Case {
    int32_t width, height, faceWidth;
    float roll, gaze;
    ocu_portrait::PupilColour pupil;
  } cases[] = {
      {900, 700, 1100, 0, 0, ocu_portrait::PupilColour::kRed},   // a close-up of the eyes
      {640, 560, 320, 0, 0, ocu_portrait::PupilColour::kRed},
      {640, 560, 320, 0, 0, ocu_portrait::PupilColour::kDark},
      {640, 560, 320, 12, 0, ocu_portrait::PupilColour::kRed},
      {640, 560, 320, 0, 0.5f, ocu_portrait::PupilColour::kRed},
      {320, 280, 110, 0, 0, ocu_portrait::PupilColour::kRed},    // a small face
  };
  for (const Case& c : cases) {
    const ocu_portrait::Portrait p = portrait(c.width, c.height, c.faceWidth, c.roll, c.pupil, c.gaze);
    ASSERT_EQ(p.faces.size(), 1u);
    const PixelView view = viewOf(p.rgb, p.width, p.height);
    const ocu_portrait::EyeMarks* truth[2] = {&p.faces[0].left, &p.faces[0].right};
    for (int e = 0; e < 2; ++e)
      for (bool withRadius : {false, true}) {
        SCOPED_TRACE(testing::Message() << "face " << c.faceWidth << " roll " << c.roll << " gaze "
                                        << c.gaze << (e ? " right" : " left") << " eye"
                                        << (withRadius ? " with its radius" : ""));
        const ocu_portrait::EyeMarks& t = *truth[e];
        const double w = eyeWidth(t);
        const LocalEye found = eyeAt(view, centreOf(t), withRadius ? t.pupilRadius : 0.0);
        ASSERT_TRUE(found.found) << found.why << " (painted eye " << w << " pixels wide)";
        EXPECT_LE(std::hypot(found.eye.pupil.x - t.pupil[1].x, found.eye.pupil.y - t.pupil[1].y),
                  2.0);
        EXPECT_NEAR(found.eye.irisRadius, t.irisRadius, t.irisRadius / 3.0);
        for (size_t k : {size_t{0}, size_t{6}})
          EXPECT_LE(std::hypot(found.eye.contour[k].x - t.contour[k].x,
                               found.eye.contour[k].y - t.contour[k].y),
                    0.2 * w)
              << "corner " << k;
        EXPECT_GT(found.eye.score, 0.5);
        EXPECT_GT(found.openingScore, 0.5);
      }
  }
}

// What is not an eye is refused, whatever its colour: a red disc painted on the cheek, on a
// uniform red cloth and on a dark background (a red light), a point on plain skin, and a point
// outside the picture. The reason is said.
TEST(EyeAt, RedSpotsThatAreNotEyesAreRefused) {
  const ocu_portrait::Portrait p = portrait(640, 560, 320, 0, ocu_portrait::PupilColour::kRed);
  const ocu_portrait::EyeMarks& left = p.faces[0].left;
  const double r = left.pupilRadius;
  const PointF cheek{centreOf(left).x, centreOf(left).y + 2.2 * eyeWidth(left)};
  const uint8_t red[3] = {205, 40, 45};
  std::vector<uint8_t> spotted = p.rgb;
  paintDisc(spotted, p.width, p.height, cheek, r, red);

  const int32_t side = 200;
  std::vector<uint8_t> cloth(static_cast<size_t>(side) * side * 3), night(cloth.size());
  for (size_t i = 0; i < cloth.size(); i += 3) {
    cloth[i] = 170;
    cloth[i + 1] = 30;
    cloth[i + 2] = 40;
    night[i] = night[i + 1] = night[i + 2] = 12;
  }
  const uint8_t deeper[3] = {120, 15, 25}, lamp[3] = {255, 40, 30};
  const PointF middle{side / 2.0, side / 2.0};
  paintDisc(cloth, side, side, middle, 6.0, deeper);
  paintDisc(night, side, side, middle, 5.0, lamp);

  struct Case {
    const char* what;
    PixelView view;
    PointF point;
    double radius;
  } cases[] = {
      {"red spot on the cheek", viewOf(spotted, p.width, p.height), cheek, 0.0},
      {"red spot on the cheek, radius given", viewOf(spotted, p.width, p.height), cheek, r},
      {"plain skin", viewOf(p.rgb, p.width, p.height), {cheek.x + 3 * r, cheek.y}, 0.0},
      {"red patch on red cloth", viewOf(cloth, side, side), middle, 0.0},
      {"red light in the dark", viewOf(night, side, side), middle, 5.0},
      {"outside the picture", viewOf(p.rgb, p.width, p.height), {-40.0, 10.0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LocalEye e = eyeAt(c.view, c.point, c.radius);
    EXPECT_FALSE(e.found) << "found an eye " << e.eye.width << " pixels wide, iris " << e.eye.irisRadius;
    EXPECT_FALSE(e.why.empty());
  }
}

// The record of a lone eye: 106 points, all inside the image; the eye's contour and pupil in
// its side's places with its scores; the other eye a placeholder on the corner farthest from
// it, with zero scores and zero iris radius, so that the library's score, size and iris checks
// all refuse it; a neutral pose and a note that says so. A pair keeps both eyes, and the roll
// of the line through its pupils.
TEST(EyeAt, RecordsOfALoneEyeAndOfAPair) {
  const ocu_portrait::Portrait p = portrait(640, 560, 320, 8, ocu_portrait::PupilColour::kRed);
  const PixelView view = viewOf(p.rgb, p.width, p.height);
  const LocalEye left = eyeAt(view, centreOf(p.faces[0].left));
  const LocalEye right = eyeAt(view, centreOf(p.faces[0].right));
  ASSERT_TRUE(left.found && right.found);

  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "lone left eye" : "lone right eye");
    const LocalEye& eye = side == 0 ? left : right;
    const FaceLandmarks lm = recordOfEyes(side == 0 ? &eye : nullptr, side == 1 ? &eye : nullptr,
                                          p.width, p.height);
    ASSERT_EQ(lm.points.size(), 106u);
    ASSERT_EQ(lm.pointScores.size(), 106u);
    ASSERT_EQ(lm.regionScores.size(), 12u);
    for (const Coord& c : lm.points) {
      EXPECT_GE(c.x, 0);
      EXPECT_GE(c.y, 0);
      EXPECT_LT(c.x, p.width);
      EXPECT_LT(c.y, p.height);
    }
    const size_t contour = side == 0 ? 39 : 51, pupil = side == 0 ? 95 : 98;
    const size_t otherContour = side == 0 ? 51 : 39, otherPupil = side == 0 ? 98 : 95;
    EXPECT_EQ(lm.points[pupil + 1].x, std::lround(eye.eye.pupil.x));
    EXPECT_EQ(lm.points[pupil + 1].y, std::lround(eye.eye.pupil.y));
    EXPECT_EQ(lm.points[contour + 6].x, std::lround(eye.eye.contour[6].x));
    EXPECT_FLOAT_EQ(lm.regionScores[4 + static_cast<size_t>(side)], static_cast<float>(eye.openingScore));
    EXPECT_FLOAT_EQ(lm.regionScores[8 + static_cast<size_t>(side)], static_cast<float>(eye.eye.score));
    EXPECT_EQ(lm.regionScores[5 - static_cast<size_t>(side)], 0.0f);
    EXPECT_EQ(lm.regionScores[9 - static_cast<size_t>(side)], 0.0f);
    EXPECT_FALSE(isPlaceholderEye(lm, side));
    EXPECT_TRUE(isPlaceholderEye(lm, 1 - side));
    // The placeholder sits on the corner farthest from the eye, every point of it alike.
    const Coord corner = lm.points[otherPupil];
    EXPECT_TRUE((corner.x == 0 || corner.x == p.width - 1) && (corner.y == 0 || corner.y == p.height - 1));
    EXPECT_GT(std::hypot(corner.x - eye.eye.pupil.x, corner.y - eye.eye.pupil.y), 0.5 * std::hypot(p.width, p.height));
    for (size_t k = 0; k < 12; ++k) {
      EXPECT_EQ(lm.points[otherContour + k].x, corner.x);
      EXPECT_EQ(lm.points[otherContour + k].y, corner.y);
      EXPECT_EQ(lm.pointScores[otherContour + k], 0.0f);
    }
    EXPECT_EQ(lm.pose[0], 0.0f);
    EXPECT_EQ(lm.pose[1], 0.0f);
    EXPECT_EQ(lm.pose[2], 0.0f);
    EXPECT_NE(lm.note.find("placeholder"), std::string::npos) << lm.note;
  }

  const FaceLandmarks pair = recordOfEyes(&left, &right, p.width, p.height);
  EXPECT_FALSE(isPlaceholderEye(pair, 0));
  EXPECT_FALSE(isPlaceholderEye(pair, 1));
  EXPECT_NEAR(pair.pose[0], 8.0, 2.0);
  EXPECT_EQ(pair.pose[1], 0.0f);
  EXPECT_EQ(pair.pose[2], 0.0f);
  EXPECT_GT(pair.regionScores[4], 0.0f);
  EXPECT_GT(pair.regionScores[5], 0.0f);
}
