// The tool's face finder and landmark builder: on painted portraits, whose true points and pose
// are known, and on real photographs from an installed package (tests/tools/photo_set.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "face_finder/face_finder.h"
#include "face_finder/photo_set.h"
#include "portrait/portrait.h"

using namespace ocu_tools;

namespace {

// One model load for the whole test program (about a second).
ShapeFinder* finder() {
  static std::unique_ptr<ShapeFinder> f = [] {
    std::string error;
    auto p = openShapeFinder(defaultFaceModelPath(), 2048, error);
    return p;
  }();
  return f.get();
}

#define NEED_FINDER()                                                              \
  if (!finder()) GTEST_SKIP() << "no face finder: built without dlib or no model at " \
                              << defaultFaceModelPath()

// The real photo set comes from an installed package (scripts/photos); without it the test says
// where it looked.
#define NEED_PHOTO_SET(dir)                                       \
  NEED_FINDER();                                                  \
  const std::string dir = photoSetDir(OCU_BINARY_DIR);            \
  if (!std::filesystem::exists(dir + "/sample1.jpg"))             \
  GTEST_SKIP() << "no photos in " << dir << " (scripts/photos " << OCU_BINARY_DIR << ")"

struct Found {
  std::vector<FaceFinding> faces;
  std::vector<std::string> notes;
};

Found findIn(const ocu_portrait::Portrait& p) {
  std::vector<uint8_t> grey(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (size_t i = 0; i < grey.size(); ++i)
    grey[i] = static_cast<uint8_t>(std::lround(0.299 * p.rgb[3 * i] + 0.587 * p.rgb[3 * i + 1] +
                                               0.114 * p.rgb[3 * i + 2]));
  Found f;
  std::string error;
  const PixelView g{grey.data(), p.width, p.height, p.width, 1};
  const PixelView c{p.rgb.data(), p.width, p.height, p.width * 3, 3};
  EXPECT_TRUE(findFaces(*finder(), g, c, f.faces, f.notes, error)) << error;
  return f;
}

double dist(Coord a, Coord b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)); }

// Painted faces at set angles and sizes. The pupil centre is found within 1.5 pixels and the
// iris radius within a pixel on red and dark pupils alike; the lids of upright frontal faces
// within 4.5 pixels and the roll within 5 degrees. The shape model puts the painted eyes' corners
// several pixels inside their long pointed tips, and the painter turns a face by shifting its
// features without any nose, so neither corners nor painted yaw and pitch are held to a bound.
TEST(LandmarkBuilder, PaintedPortraitsGiveTheirPupilsLidsAndRoll) {
  NEED_FINDER();
  struct Case {
    int32_t faceWidth;
    float roll, yaw, pitch;
    ocu_portrait::PupilColour pupil;
  } cases[] = {
      {320, 0, 0, 0, ocu_portrait::PupilColour::kRed},
      {320, 0, 0, 0, ocu_portrait::PupilColour::kDark},
      {260, 8, 0, 0, ocu_portrait::PupilColour::kRed},
      {300, -6, 0, 0, ocu_portrait::PupilColour::kDark},
      {320, 0, 15, 0, ocu_portrait::PupilColour::kRed},
      {320, 0, -20, 0, ocu_portrait::PupilColour::kRed},
      {320, 0, 0, 12, ocu_portrait::PupilColour::kRed},
      {320, 0, 0, -12, ocu_portrait::PupilColour::kDark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.faceWidth << " roll " << c.roll << " yaw "
                                    << c.yaw << " pitch " << c.pitch);
    ocu_portrait::PortraitOptions o;
    o.width = 640;
    o.height = 560;
    o.seed = 3;
    ocu_portrait::FacePlacement s;
    s.centerX = 320;
    s.centerY = 290;
    s.faceWidth = c.faceWidth;
    s.roll = c.roll;
    s.yaw = c.yaw;
    s.pitch = c.pitch;
    s.left = s.right = c.pupil;
    o.facePlacements.push_back(s);
    const ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
    const Found f = findIn(p);
    ASSERT_EQ(f.faces.size(), 1u);
    const FaceLandmarks& lm = f.faces[0].landmarks;
    const ocu_portrait::EyeMarks* truth[2] = {&p.faces[0].left, &p.faces[0].right};
    const size_t contourFirst[2] = {39, 51}, pupilFirst[2] = {95, 98};
    const bool frontal = c.yaw == 0 && c.pitch == 0 && c.roll == 0;
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(e == 0 ? "left eye" : "right eye");
      double worstLid = 0;
      for (size_t k = 0; k < 12; ++k)
        if (k % 6 != 0)
          worstLid = std::max(worstLid, dist(lm.points[contourFirst[e] + k], truth[e]->contour[k]));
      if (frontal) {
        EXPECT_LE(worstLid, 4.5);
      }
      EXPECT_LE(dist(lm.points[pupilFirst[e] + 1], truth[e]->pupil[1]), 1.5);
      EXPECT_NEAR(f.faces[0].eyes[e].irisRadius, truth[e]->irisRadius, 1.0);
      EXPECT_GT(f.faces[0].eyes[e].score, 0.5);
    }
    EXPECT_NEAR(lm.pose[0], c.roll, 5.0);
  }
}

// The pose fit on the generic shape itself, turned, bowed and rolled and projected with the
// perspective of a camera a metre away: the angles come back within 3 degrees (the fit is
// orthographic), with the signs of the painted portraits.
TEST(LandmarkBuilder, PoseOfAProjectedGenericFace) {
  const double kPi = 3.14159265358979323846;
  const float angles[][3] = {{0, 0, 0}, {0, 25, 0}, {0, -25, 0}, {0, 0, 15}, {10, -15, -10}};
  for (const auto& a : angles) {
    SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
    const double roll = a[0] * kPi / 180, psi = -a[1] * kPi / 180, phi = a[2] * kPi / 180;
    Shape68 s;
    for (const ModelPoint& m : kPoseModel) {
      // R = Rz(roll) Ry(psi) Rx(phi) applied to the model point.
      double x = m.x, y = m.y, z = m.z;
      double y1 = y * std::cos(phi) - z * std::sin(phi), z1 = y * std::sin(phi) + z * std::cos(phi);
      double x2 = x * std::cos(psi) + z1 * std::sin(psi), z2 = -x * std::sin(psi) + z1 * std::cos(psi);
      double x3 = x2 * std::cos(roll) - y1 * std::sin(roll), y3 = x2 * std::sin(roll) + y1 * std::cos(roll);
      const double f = 1000.0 / (1000.0 + z2);  // camera a metre away
      s.points[static_cast<size_t>(m.index)] = {400 + 2.0 * x3 * f, 300 + 2.0 * y3 * f};
    }
    float pose[3];
    poseFromShape(s, pose);
    EXPECT_NEAR(pose[0], a[0], 3.0);
    EXPECT_NEAR(pose[1], a[1], 3.0);
    EXPECT_NEAR(pose[2], a[2], 3.0);
  }
}

// The real photo set: every frontal face of the group photos is found, both its pupils are painted
// red, and on the red version the iris is found where it was found on the dark original (within
// 1.5 pixels) for at least half of the eyes; narrowed, blurred eyes still mislead the search.
TEST(LandmarkBuilder, RealPhotosFacesFoundAndPupilsFoundRedOrDark) {
  NEED_PHOTO_SET(dir);
  std::vector<SetFace> set;
  std::string error;
  ASSERT_TRUE(loadPhotoSet(dir, *finder(), {64}, set, error)) << error;
  // The faces that look at the camera with the head turned by less than about 30 degrees.
  const char* const frontal[] = {"sample1-f2", "sample3-f0", "sample3-f1", "sample5-f0",
                                 "sample5-f2", "sample5-f3", "sample6-f0", "sample6-f2",
                                 "sample6-f3"};
  int same15 = 0, eyes = 0;
  for (const char* name : frontal) {
    SCOPED_TRACE(name);
    const auto it = std::find_if(set.begin(), set.end(), [&](const SetFace& f) { return f.name == name; });
    ASSERT_NE(it, set.end());
    ASSERT_GT(it->eyeWidth, 40.0);
    const std::vector<uint8_t> grey = greyOf(it->red, it->width, it->height);
    std::vector<FaceFinding> red;
    std::vector<std::string> notes;
    ASSERT_TRUE(findFaces(*finder(), {grey.data(), it->width, it->height, it->width, 1},
                          {it->red.data(), it->width, it->height, it->width * 3, 3}, red, notes, error));
    const auto same = std::find_if(red.begin(), red.end(), [&](const FaceFinding& r) {
      return std::hypot(r.eyes[0].pupil.x - it->pupils[0].centre.x,
                        r.eyes[0].pupil.y - it->pupils[0].centre.y) < it->eyeWidth * 0.5;
    });
    ASSERT_NE(same, red.end());
    for (int e = 0; e < 2; ++e) {
      EXPECT_GT(it->pupils[e].paintedPixels, 20) << "eye " << e;
      ++eyes;
      same15 += std::hypot(same->eyes[e].pupil.x - it->pupils[e].centre.x,
                           same->eyes[e].pupil.y - it->pupils[e].centre.y) <= 1.5;
      EXPECT_GT(rednessInDisc(it->red, it->width, it->height, it->pupils[e].centre,
                              0.8 * it->pupils[e].pupilRadius), 2.0)
          << "eye " << e;
    }
  }
  std::printf("iris found at the same place red and dark: %d of %d eyes\n", same15, eyes);
  EXPECT_GE(2 * same15, eyes);
}

// The pose of the real set's faces, found on the dark originals enlarged to the quality table's
// eye widths: the three clearly turned faces (heads turned by more than about 30 degrees) read at
// least 5 degrees more yaw than any open frontal face reads yaw or pitch, so that one pose
// threshold can keep the frontal faces and refuse the turned ones.
TEST(LandmarkBuilder, RealPhotosTurnedFacesReadMorePoseThanFrontalOnes) {
  NEED_PHOTO_SET(dir);
  std::vector<SetFace> set;
  std::string error;
  ASSERT_TRUE(loadPhotoSet(dir, *finder(), {44, 64, 84, 104}, set, error)) << error;
  const std::set<std::string> frontal = {"sample1-f2", "sample3-f0", "sample3-f1",
                                         "sample5-f0", "sample5-f2", "sample5-f3",
                                         "sample6-f0", "sample6-f2", "sample6-f3"};
  const std::set<std::string> turned = {"sample4-f1", "sample5-f1", "sample5-f4"};
  double frontalMax = 0.0, turnedMin = 1e9;
  size_t seen = 0;
  for (const SetFace& f : set) {
    const float* pose = f.found.landmarks.pose;
    if (frontal.count(f.name)) {
      frontalMax = std::max({frontalMax, std::fabs(double(pose[1])), std::fabs(double(pose[2]))});
      ++seen;
    } else if (turned.count(f.name)) {
      turnedMin = std::min(turnedMin, std::fabs(double(pose[1])));
      ++seen;
    }
  }
  ASSERT_EQ(seen, frontal.size() + turned.size());
  std::printf("largest frontal yaw or pitch %.1f, smallest turned yaw %.1f\n", frontalMax, turnedMin);
  EXPECT_GE(turnedMin, frontalMax + 5.0);
}

}  // namespace

// A drawn eye pair with the pupil off the iris centre, as a catchlight or a soft pupil edge
// leaves it for the iris border fit: a red pupil draws the pupil point onto itself, a dark one
// and a skin-coloured one leave it at the iris centre, where the border fit put it.
TEST(LandmarkBuilder, RedPupilDrawsThePupilPointAndDarkOrSkinColouredOnesDoNot) {
  struct Colour {
    uint8_t r, g, b;
  };
  struct Case {
    const char* name;
    Colour skin, pupil;
    bool movesToPupil;
  } cases[] = {
      {"red pupil", {200, 150, 130}, {190, 40, 40}, true},
      {"pink pupil", {200, 150, 130}, {200, 95, 105}, true},
      {"dark pupil", {200, 150, 130}, {25, 25, 25}, false},
      {"skin-red pupil in warm light", {220, 130, 110}, {150, 80, 70}, false},
  };
  const int32_t w = 320, h = 140;
  const double cy = 70, halfWidth = 40, irisR = 17, pupilR = 9, offX = 4, offY = 2;
  const double centres[2] = {100, 220};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        Colour px = c.skin;
        for (double cx : centres) {
          const double t = (x - (cx - halfWidth)) / (2 * halfWidth);
          if (t <= 0 || t >= 1) continue;
          const double s = std::sin(3.14159265358979 * t);
          if (y < cy - 18 * s || y > cy + 14 * s) continue;
          px = {235, 235, 235};
          if (std::hypot(x - cx, y - cy) <= irisR) px = {90, 100, 110};
          if (std::hypot(x - cx - offX, y - cy - offY) <= pupilR) px = c.pupil;
        }
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3];
        p[0] = px.r;
        p[1] = px.g;
        p[2] = px.b;
      }
    Shape68 shape;
    for (size_t i = 0; i < 68; ++i) shape.points[i] = {160.0, 120.0};  // nose and mouth: unused here
    const double s3 = std::sin(3.14159265358979 / 3);
    for (int e = 0; e < 2; ++e) {
      const double cx = centres[e], l = cx - halfWidth, r = cx + halfWidth, third = 2 * halfWidth / 3;
      const size_t first = e == 0 ? 36 : 42;
      shape.points[first] = {l, cy};
      shape.points[first + 1] = {l + third, cy - 18 * s3};
      shape.points[first + 2] = {r - third, cy - 18 * s3};
      shape.points[first + 3] = {r, cy};
      shape.points[first + 4] = {r - third, cy + 14 * s3};
      shape.points[first + 5] = {l + third, cy + 14 * s3};
    }
    const FaceFinding f = buildLandmarks(shape, {rgb.data(), w, h, w * 3, 3});
    for (int e = 0; e < 2; ++e) {
      SCOPED_TRACE(e == 0 ? "left eye" : "right eye");
      const PointF want = c.movesToPupil ? PointF{centres[e] + offX, cy + offY} : PointF{centres[e], cy};
      EXPECT_LE(std::hypot(f.eyes[e].pupil.x - want.x, f.eyes[e].pupil.y - want.y), 1.5)
          << "pupil point at " << f.eyes[e].pupil.x << ", " << f.eyes[e].pupil.y;
      EXPECT_NEAR(f.eyes[e].irisRadius, irisR, 1.0);
    }
  }
}
