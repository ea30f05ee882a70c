// Small faces: the detector's scans of small and large photos, the eye fits on an enlarged copy
// of a small eye, and the faces found in painted group portraits and in real flash photos
// reduced at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/image_io.h"
#include "face_finder/eye_fit.h"
#include "face_finder/face_finder.h"
#include "face_finder/photo_faces.h"
#include "face_finder/photo_set.h"
#include "portrait/portrait.h"

using namespace ocu_tools;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One model load for the whole test program (about a second).
ShapeFinder* finder() {
  static std::unique_ptr<ShapeFinder> f = [] {
    std::string error;
    return openShapeFinder(defaultFaceModelPath(), kDetectSide, error);
  }();
  return f.get();
}

#define NEED_FINDER()                                                              \
  if (!finder()) GTEST_SKIP() << "no face finder: built without dlib or no model at " \
                              << defaultFaceModelPath()

struct Found {
  std::vector<FaceFinding> faces;
  std::vector<std::string> notes;
};

Found findInRgb(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
  const std::vector<uint8_t> grey = greyOf(rgb, width, height);
  Found f;
  std::string error;
  EXPECT_TRUE(findFaces(*finder(), {grey.data(), width, height, width, 1},
                        {rgb.data(), width, height, width * 3, 3}, f.faces, f.notes, error))
      << error;
  return f;
}

// The found eye nearest to (x, y), and its distance; null when no face was found.
const EyeFinding* nearestEye(const Found& f, double x, double y, double& distance) {
  const EyeFinding* best = nullptr;
  distance = 1e18;
  for (const FaceFinding& face : f.faces)
    for (const EyeFinding& eye : face.eyes) {
      const double d = std::hypot(eye.pupil.x - x, eye.pupil.y - y);
      if (d < distance) {
        distance = d;
        best = &eye;
      }
    }
  return best;
}

}  // namespace

// The scans for photos from a thumbnail to 12 MP: a photo whose main scan cannot show an eye of
// kMinEyeWidth at kDetectorEyeWidth gets a second, enlarged scan, whose levels all lie above the
// main scan's top level and whose copy stays within the budget of a reduced 12 MP photo; a photo
// larger than the main scan's copy is scanned reduced only, as before, whatever its shape.
TEST(SmallFaces, DetectionScansEnlargeSmallPhotosWithinABudget) {
  const double budget = 0.75 * kDetectSide * kDetectSide;
  struct Case {
    int32_t width, height;
    bool enlarged;
  } cases[] = {
      {64, 48, true},     {640, 480, true},   {480, 640, true},   {1200, 800, true},
      {1600, 1200, true}, {2000, 1500, false}, {2048, 1536, false}, {2049, 800, false},
      {4000, 3000, false}, {4608, 2592, false}, {3000, 4000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const DetectionScans d = detectionScans(c.width, c.height, kDetectSide);
    const int32_t side = std::max(c.width, c.height);
    EXPECT_DOUBLE_EQ(d.scale, side > kDetectSide ? double(kDetectSide) / side : 1.0);
    EXPECT_EQ(d.smallLevels > 0, c.enlarged);
    if (!c.enlarged) {
      EXPECT_EQ(d.smallScale, 0.0);
      EXPECT_DOUBLE_EQ(d.smallestEye, kDetectorEyeWidth / d.scale);
      continue;
    }
    EXPECT_LE(d.smallScale * d.smallScale * c.width * c.height, budget * 1.0001);
    EXPECT_LE(d.smallScale, kDetectorEyeWidth / kMinEyeWidth + 1e-12);
    // The lowest level of the second scan still lies above the main scan's top level, and one
    // level more would not.
    const double lowest = d.smallScale * std::pow(5.0 / 6.0, d.smallLevels - 1);
    EXPECT_GT(lowest, d.scale);
    EXPECT_LE(lowest * 5.0 / 6.0, 1.05 * d.scale);
    EXPECT_DOUBLE_EQ(d.smallestEye, kDetectorEyeWidth / d.smallScale);
    EXPECT_LT(d.smallestEye, kDetectorEyeWidth / d.scale);
  }
  // Where the budget allows, a small photo is scanned for eyes down to the floor.
  EXPECT_NEAR(detectionScans(640, 480, kDetectSide).smallestEye, kMinEyeWidth, 1e-9);
  // Nothing to scan.
  EXPECT_EQ(detectionScans(0, 0, kDetectSide).smallLevels, 0);
}

// A drawn eye, smoothed as a camera's pixels are (each pixel the mean of 8x8 samples), from 12
// to 40 pixels wide, with a red or a dark pupil off the iris centre: the fits find the iris
// centre (dark pupil) or the red pupil within a fifth of the iris radius, at least half a pixel,
// and the iris radius within a sixth of itself, the small eyes on their enlarged copy as the
// wide ones on the image.
TEST(SmallFaces, FitsOfADrawnEyeFromTwelvePixelsWide) {
  struct Colour {
    double r, g, b;
  };
  const Colour skin{200, 150, 130}, white{235, 235, 235}, iris{90, 100, 110};
  for (const bool red : {true, false}) {
    for (const double width : {12.0, 14.0, 17.0, 20.0, 24.0, 31.0, 40.0}) {
      SCOPED_TRACE(testing::Message() << (red ? "red" : "dark") << " pupil, eye " << width
                                      << " pixels wide");
      const double half = width / 2, irisR = 0.22 * width, pupilR = 0.11 * width;
      const double cx = 3 * width + 0.3, cy = 2 * width + 0.6;
      const double offX = 0.05 * width, offY = 0.03 * width;
      const double up = 0.45 * half, low = 0.35 * half;
      const Colour pupil = red ? Colour{190, 40, 40} : Colour{25, 25, 25};
      const int32_t w = static_cast<int32_t>(6 * width), h = static_cast<int32_t>(4 * width);
      std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          Colour sum{0, 0, 0};
          for (int sy = 0; sy < 8; ++sy)
            for (int sx = 0; sx < 8; ++sx) {
              const double px = x - 0.5 + (sx + 0.5) / 8, py = y - 0.5 + (sy + 0.5) / 8;
              Colour c = skin;
              const double t = (px - (cx - half)) / width;
              if (t > 0 && t < 1) {
                const double s = std::sin(kPi * t);
                if (py >= cy - up * s && py <= cy + low * s) {
                  c = white;
                  if (std::hypot(px - cx, py - cy) <= irisR) c = iris;
                  if (std::hypot(px - cx - offX, py - cy - offY) <= pupilR) c = pupil;
                }
              }
              sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
            }
          uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
          p[0] = static_cast<uint8_t>(std::lround(sum.r / 64));
          p[1] = static_cast<uint8_t>(std::lround(sum.g / 64));
          p[2] = static_cast<uint8_t>(std::lround(sum.b / 64));
        }
      const PixelView view{rgb.data(), w, h, w * 3, 3};
      const Pixels px{view};
      const double s3 = std::sin(kPi / 3), third = width / 3;
      EyeFinding eye;
      fitEye(px, {cx - half, cy}, {cx + half, cy}, {cx - half + third, cy - up * s3},
             {cx + half - third, cy - up * s3}, {cx - half + third, cy + low * s3},
             {cx + half - third, cy + low * s3}, eye);
      const PointF want = red ? PointF{cx + offX, cy + offY} : PointF{cx, cy};
      EXPECT_LE(std::hypot(eye.pupil.x - want.x, eye.pupil.y - want.y), std::max(0.5, 0.2 * irisR))
          << "pupil point at " << eye.pupil.x << ", " << eye.pupil.y << ", want " << want.x
          << ", " << want.y;
      EXPECT_NEAR(eye.irisRadius, irisR, irisR / 6);
      EXPECT_NEAR(eye.width, width, 0.15 * width);
      // The contour keeps the drawn corners within a tenth of the width.
      EXPECT_LE(std::hypot(eye.contour[0].x - (cx - half), eye.contour[0].y - cy), 0.1 * width + 0.5);
      EXPECT_LE(std::hypot(eye.contour[6].x - (cx + half), eye.contour[6].y - cy), 0.1 * width + 0.5);
    }
  }
}

// Painted group portraits of 9 and 16 faces on 640x480, their eyes 22 and 16 pixels wide (both
// under the former floor of 24): all but at most one face of each is found, and every painted
// eye that is found has its pupil point within max(2 px, pupil radius) of the painted centre.
TEST(SmallFaces, PaintedGroupPortraitsFacesFoundAndPupilsPlaced) {
  NEED_FINDER();
  for (const int32_t n : {9, 16}) {
    SCOPED_TRACE(testing::Message() << n << " faces");
    ocu_portrait::PortraitOptions o;
    o.width = 640;
    o.height = 480;
    o.faces = n;
    o.seed = 5;
    const ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
    ASSERT_EQ(p.faces.size(), static_cast<size_t>(n));
    const Found f = findInRgb(p.rgb, p.width, p.height);
    EXPECT_GE(f.faces.size() + 1, static_cast<size_t>(n));
    EXPECT_LE(f.faces.size(), static_cast<size_t>(n));
    size_t placed = 0;
    double narrowest = 1e9;
    for (const ocu_portrait::FaceMarks& face : p.faces) {
      for (const ocu_portrait::EyeMarks* eye : {&face.left, &face.right}) {
        const double w = std::hypot(double(eye->contour[6].x - eye->contour[0].x),
                                    double(eye->contour[6].y - eye->contour[0].y));
        narrowest = std::min(narrowest, w);
        EXPECT_LT(w, 24.0);
        double d = 0.0;
        if (!nearestEye(f, eye->pupil[1].x, eye->pupil[1].y, d) || d > 0.5 * w) continue;
        EXPECT_LE(d, std::max(2.0, double(eye->pupilRadius)))
            << "eye at " << eye->pupil[1].x << ", " << eye->pupil[1].y;
        ++placed;
      }
    }
    EXPECT_GE(placed + 2, 2u * static_cast<size_t>(n));
    EXPECT_GE(narrowest, kMinEyeWidth);
  }
}

// A painted group whose faces' eyes are under 12 pixels wide: any face found is skipped with a
// note naming the floor, and no record is built for it.
TEST(SmallFaces, FacesBelowTheFloorAreSkippedWithANote) {
  NEED_FINDER();
  ocu_portrait::PortraitOptions o;
  o.width = 640;
  o.height = 480;
  o.faces = 56;
  o.seed = 2;
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
  for (const ocu_portrait::FaceMarks& face : p.faces)
    ASSERT_LT(std::hypot(double(face.left.contour[6].x - face.left.contour[0].x),
                         double(face.left.contour[6].y - face.left.contour[0].y)),
              kMinEyeWidth);
  const Found f = findInRgb(p.rgb, p.width, p.height);
  EXPECT_TRUE(f.faces.empty());
  EXPECT_FALSE(f.notes.empty()) << "the enlarged scan finds faces this small";
  for (const std::string& note : f.notes) EXPECT_NE(note.find("below 12"), std::string::npos) << note;
}

namespace {

// The annotated real flash photos lie beside the project, never inside it.
std::string realPhotoSet() {
  const char* env = std::getenv("OCU_REDEYE_PHOTOS");
  return env && *env ? env : std::string(OCU_SOURCE_DIR) + "/../shared/redeye-photos";
}

// Packed RGB reduced by an integer factor, each pixel the mean of its factor x factor block (the
// last partial blocks dropped), as a camera's smaller picture is made.
std::vector<uint8_t> reduced(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                             int32_t factor, int32_t& outW, int32_t& outH) {
  outW = width / factor;
  outH = height / factor;
  std::vector<uint8_t> out(static_cast<size_t>(outW) * static_cast<size_t>(outH) * 3);
  for (int32_t y = 0; y < outH; ++y)
    for (int32_t x = 0; x < outW; ++x)
      for (size_t c = 0; c < 3; ++c) {
        int sum = 0;
        for (int32_t dy = 0; dy < factor; ++dy)
          for (int32_t dx = 0; dx < factor; ++dx)
            sum += rgb[(static_cast<size_t>(y * factor + dy) * static_cast<size_t>(width) +
                        static_cast<size_t>(x * factor + dx)) * 3 + c];
        out[(static_cast<size_t>(y) * static_cast<size_t>(outW) + static_cast<size_t>(x)) * 3 + c] =
            static_cast<uint8_t>((sum + factor * factor / 2) / (factor * factor));
      }
  return out;
}

}  // namespace

// Real flash photos, as they are and reduced 2 to 5 times at test time, so that their eyes are
// 13 to 28 pixels wide: every annotated eye is found with its pupil point within max(2 px, r) of
// the annotated centre (both scaled down). Skipped without the set.
TEST(SmallFaces, RealPhotosReducedEyesFoundAndPupilsPlaced) {
  NEED_FINDER();
  const std::string dir = realPhotoSet();
  std::ifstream in(dir + "/corpus.json");
  if (!in) GTEST_SKIP() << "no annotated photo set at " << dir << " (set OCU_REDEYE_PHOTOS)";
  const nlohmann::json corpus = nlohmann::json::parse(in);
  struct Case {
    const char* id;
    int32_t factor;
  } cases[] = {
      {"leimao_girls", 1},  // three small faces of a group, eyes 24 to 28 pixels
      {"asian_portrait", 2},  // dark pupils, eyes 21 pixels
      {"baby_smile", 2},      {"xmas_boy", 2},       {"girl_room", 2},
      {"smile_blonde", 3},    {"ec520_man_flash", 4}, {"finger_girl", 5},
      {"fringe_boy", 5},      {"curly_boy", 5},      {"wiki_girl", 5},  // eyes 13 to 19 pixels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " reduced " << c.factor << " times");
    const auto photo = std::find_if(corpus["photos"].begin(), corpus["photos"].end(),
                                    [&](const nlohmann::json& p) { return p["id"] == c.id; });
    ASSERT_NE(photo, corpus["photos"].end());
    const std::string path = dir + "/" + (*photo)["file"].get<std::string>();
    std::vector<uint8_t> rgb;
    int32_t w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(readRgbImage(path, formatFromExtension(path, nullptr), rgb, w, h, error)) << error;
    int32_t rw = w, rh = h;
    if (c.factor > 1) rgb = reduced(rgb, w, h, c.factor, rw, rh);
    const Found f = findInRgb(rgb, rw, rh);
    for (const nlohmann::json& eye : (*photo)["eyes"]) {
      const double x = eye["x"].get<double>() / c.factor, y = eye["y"].get<double>() / c.factor;
      const double r = eye["r"].get<double>() / c.factor;
      SCOPED_TRACE(testing::Message() << "eye at " << x << ", " << y);
      double d = 0.0;
      const EyeFinding* found = nearestEye(f, x, y, d);
      if (!found) {
        ADD_FAILURE() << "no face found";
        break;
      }
      EXPECT_LE(d, std::max(2.0, r));
      EXPECT_GE(found->width, kMinEyeWidth);
      EXPECT_LT(found->width, 32.0);
    }
  }
}
