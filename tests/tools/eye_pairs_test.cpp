// The eye-pair finder: red spots in the detector's boxes, checked as pupils of eyes (iris, white,
// lids, a box the size of the eye) and paired. On eyes painted part by part, on red things that
// are not eyes, on the painted portraits and, where the annotated real photos are, on their
// close-ups and cut faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/image_io.h"
#include "common/photo.h"
#include "common/orientation.h"
#include "face_finder/eye_at.h"
#include "face_finder/eye_pairs.h"
#include "face_finder/photo_faces.h"
#include "face_finder/photo_set.h"
#include "portrait/portrait.h"

using namespace ocu_tools;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Packed RGB with a deterministic speckle, the canvas of the painted cases.
struct Canvas {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Canvas(int32_t w, int32_t h, std::array<uint8_t, 3> colour, int noise = 3) : width(w), height(h) {
    rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    uint32_t state = 12345;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      state = state * 1664525u + 1013904223u;
      const int d = noise ? static_cast<int>((state >> 24) % static_cast<uint32_t>(2 * noise + 1)) - noise : 0;
      for (size_t k = 0; k < 3; ++k) rgb[i + k] = static_cast<uint8_t>(std::clamp(colour[k] + d, 0, 255));
    }
  }
  PixelView view() const { return {rgb.data(), width, height, width * 3, 3}; }
  // Blends `colour` into every pixel whose centre `inside` holds, with a one-pixel soft edge
  // given by `distance` (negative inside, in pixels).
  void paint(const std::function<double(double, double)>& distance, std::array<uint8_t, 3> colour) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const double a = std::clamp(0.5 - distance(x, y), 0.0, 1.0);
        if (a <= 0.0) continue;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
        for (size_t k = 0; k < 3; ++k)
          p[k] = static_cast<uint8_t>(std::lround(p[k] * (1 - a) + colour[k] * a));
      }
  }
  void disc(PointF c, double r, std::array<uint8_t, 3> colour) {
    paint([=](double x, double y) { return std::hypot(x - c.x, y - c.y) - r; }, colour);
  }
};

constexpr std::array<uint8_t, 3> kSkin = {215, 170, 145};
constexpr std::array<uint8_t, 3> kWhite = {226, 222, 218};
constexpr std::array<uint8_t, 3> kIris = {105, 72, 52};
constexpr std::array<uint8_t, 3> kRed = {205, 38, 36};
constexpr std::array<uint8_t, 3> kLash = {52, 38, 36};

// Which parts of a painted eye are there.
struct EyeParts {
  bool white = true;  // the white beside the iris (else skin)
  bool iris = true;   // a darker ring around the red pupil (else the white reaches the pupil)
  bool lids = true;   // the opening ends above and below (else the white goes on)
};

// An eye painted in its own frame: an almond opening 5.2 iris radii wide whose lids cut the
// top and bottom of the iris, a lash line along the upper lid, a brown iris, a red pupil of
// half the iris radius with a catchlight.
void paintEye(Canvas& c, PointF centre, double irisRadius, double angleDeg, EyeParts parts = {}) {
  const double t = angleDeg * kPi / 180.0, cs = std::cos(t), sn = std::sin(t);
  auto local = [=](double x, double y, double& u, double& v) {
    const double dx = x - centre.x, dy = y - centre.y;
    u = dx * cs + dy * sn;
    v = -dx * sn + dy * cs;
  };
  const double R = irisRadius, half = 2.6 * R, up = 0.85 * R, down = 0.9 * R;
  // Signed distance-like measure of the opening: negative inside.
  auto opening = [=](double x, double y) {
    double u, v;
    local(x, y, u, v);
    if (!parts.lids) return std::fabs(u) - 3.2 * R;
    if (std::fabs(u) >= half) return 1e9;
    const double k = std::max(0.0, 1.0 - (u / half) * (u / half));
    return v < 0 ? -v - up * k : v - down * k;
  };
  c.paint([=](double x, double y) {
    double u, v;
    local(x, y, u, v);
    if (!parts.lids) return 1.0;
    const double k = std::max(0.0, 1.0 - (u / half) * (u / half));
    return std::fabs(-v - up * k - 1.0) - 1.2 + (std::fabs(u) < half ? 0.0 : 1e9);
  }, kLash);
  c.paint(opening, parts.white ? kWhite : kSkin);
  auto inOpening = [=](double x, double y) { return opening(x, y) < 0.5; };
  c.paint([=](double x, double y) {
    return inOpening(x, y) ? std::hypot(x - centre.x, y - centre.y) - R : 1e9;
  }, parts.iris ? kIris : (parts.white ? kWhite : kSkin));
  c.paint([=](double x, double y) {
    return inOpening(x, y) ? std::hypot(x - centre.x, y - centre.y) - 0.5 * R : 1e9;
  }, kRed);
  c.disc({centre.x + 0.15 * R, centre.y - 0.15 * R}, std::max(0.8, 0.1 * R), {250, 250, 250});
}

// The box the cascades draw around an eye whose iris radius is R: the iris at 0.18 of its side.
EyeBox boxAround(PointF c, double R) {
  EyeBox b;
  b.width = b.height = static_cast<int32_t>(std::lround(R / 0.18));
  b.left = static_cast<int32_t>(std::lround(c.x - b.width / 2.0));
  b.top = static_cast<int32_t>(std::lround(c.y - b.height / 2.0));
  b.hits = 10;
  return b;
}

// Whether a spot in `box` is taken for an eye along any eye line within 20 degrees.
bool takenForEye(const Canvas& c, const EyeBox& box, std::string* why = nullptr) {
  RedSpot spot;
  if (!redSpotIn(c.view(), box, spot)) {
    if (why) *why = "no red spot";
    return false;
  }
  for (double a : {0.0, 20.0, -20.0}) {
    const EyeEvidence ev = checkEye(c.view(), spot, a * kPi / 180.0);
    if (ev.eye) return true;
    if (why && a == 0.0) *why = ev.refusal;
  }
  return false;
}

}  // namespace

// A whole painted eye is an eye, at every size from a small face to a close-up and tilted; its
// spot is the red pupil (centre within a pixel) and its iris is found within 1.5 pixels.
TEST(EyePairs, PaintedEyeIsAnEyeAtEverySizeAndTilt) {
  struct Case {
    double irisRadius, angle;
  } cases[] = {{5, 0}, {8, 0}, {12, 15}, {20, -10}, {32, 0}, {48, 25}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "iris " << k.irisRadius << " angle " << k.angle);
    const int32_t side = static_cast<int32_t>(k.irisRadius * 10);
    Canvas c(side, side, kSkin);
    const PointF centre{side / 2.0 + 0.3, side / 2.0 - 0.2};
    paintEye(c, centre, k.irisRadius, k.angle);
    RedSpot spot;
    ASSERT_TRUE(redSpotIn(c.view(), boxAround(centre, k.irisRadius), spot));
    EXPECT_NEAR(spot.centre.x, centre.x, 1.0);
    EXPECT_NEAR(spot.centre.y, centre.y, 1.0);
    const EyeEvidence ev = checkEye(c.view(), spot, k.angle * kPi / 180.0);
    EXPECT_TRUE(ev.eye) << ev.refusal;
    EXPECT_NEAR(ev.irisRadius, k.irisRadius, std::max(1.5, 0.05 * k.irisRadius));
  }
}

// Each part of the eye is needed: without the white, without the iris ring, without lids the
// red spot is refused, each for its own reason.
TEST(EyePairs, EyeWithoutWhiteIrisOrLidsIsRefused) {
  struct Case {
    const char* name;
    EyeParts parts;
    const char* reason;
  } cases[] = {
      {"no white", {false, true, true}, "no white of the eye"},
      {"no iris", {true, false, true}, "no iris"},
      {"no lids", {true, true, false}, "no upper lid"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(240, 240, kSkin);
    const PointF centre{120, 120};
    paintEye(c, centre, 20, 0, k.parts);
    std::string why;
    EXPECT_FALSE(takenForEye(c, boxAround(centre, 20), &why));
    EXPECT_NE(why.find(k.reason), std::string::npos) << why;
  }
}

// Red that is not an eye, painted by hand, is never taken for one, whatever the box around it:
// a disc on skin or on cloth, a red lamp on a dark background, a lipstick mouth, polka dots, a
// red sweater. Boxes of two sizes around each (the red as a pupil of a box-sized eye, and as a
// whole iris).
TEST(EyePairs, RedThatIsNotAnEyeIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Canvas&, PointF)> paint;
    std::array<uint8_t, 3> ground;
  } cases[] = {
      {"red disc on skin", [](Canvas& c, PointF p) { c.disc(p, 10, kRed); }, kSkin},
      {"red disc on pale skin", [](Canvas& c, PointF p) { c.disc(p, 10, kRed); }, {238, 214, 204}},
      {"red disc on grey cloth",
       [](Canvas& c, PointF p) {
         c.paint([](double, double y) { return std::fmod(y, 8.0) < 4.0 ? -1.0 : 1.0; }, {90, 92, 100});
         c.disc(p, 10, kRed);
       },
       {150, 152, 160}},
      {"red lamp on a dark background",
       [](Canvas& c, PointF p) {
         c.disc(p, 24, {90, 20, 20});
         c.disc(p, 16, {170, 40, 35});
         c.disc(p, 10, {250, 60, 50});
       },
       {18, 16, 20}},
      {"red lamp with a white glow",
       [](Canvas& c, PointF p) {
         c.disc(p, 22, {235, 225, 215});
         c.disc(p, 10, {250, 50, 45});
       },
       {30, 28, 32}},
      {"lipstick mouth",
       [](Canvas& c, PointF p) {
         c.paint([=](double x, double y) {
           return std::hypot((x - p.x) / 3.0, y - p.y) - 9.0;
         }, {185, 40, 60});
         c.paint([=](double x, double y) {
           return std::fabs(y - p.y) - 0.8 + (std::fabs(x - p.x) < 24 ? 0 : 1e9);
         }, {70, 20, 25});
       },
       kSkin},
      {"smiling lipstick mouth with teeth",
       [](Canvas& c, PointF p) {
         c.paint([=](double x, double y) {
           return std::hypot((x - p.x) / 2.6, y - p.y) - 11.0;
         }, {185, 40, 60});
         c.paint([=](double x, double y) {
           return std::hypot((x - p.x) / 3.2, (y - p.y) * 1.8) - 7.0;
         }, {236, 232, 220});
       },
       kSkin},
      {"red polka dots on white cloth",
       [](Canvas& c, PointF) {
         for (double y = 20; y < c.height; y += 40)
           for (double x = 20; x < c.width; x += 40) c.disc({x, y}, 9, kRed);
       },
       {236, 236, 232}},
      {"red sweater",
       [](Canvas& c, PointF) {
         c.paint([](double x, double y) {
           return (std::fmod(x + 0.5 * y, 6.0) < 3.0 ? -1.0 : 1.0);
         }, {170, 25, 30});
       },
       {200, 35, 40}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(240, 240, k.ground);
    // Polka dots sit on a grid whose cell centres are at 20 + 40 n.
    const PointF centre{140, 140};
    k.paint(c, centre);
    for (double scale : {1.0, 2.0}) {
      EXPECT_FALSE(takenForEye(c, boxAround(centre, 10.0 * scale)));
      const std::vector<EyeGroup> groups = redEyesFrom(c.view(), {boxAround(centre, 10.0 * scale)}, {});
      EXPECT_TRUE(groups.empty());
    }
  }
}

// The detector's box must frame the eye: the same painted eye in a box five times too large (a
// red glint in a box around a nostril or a whole face) or with the pupil near its edge is not
// kept.
TEST(EyePairs, BoxThatDoesNotFrameTheEyeIsRefused) {
  Canvas c(600, 600, kSkin);
  const PointF centre{300, 300};
  paintEye(c, centre, 12, 0);
  std::vector<FoundEye> refused;
  EXPECT_EQ(redEyesFrom(c.view(), {boxAround(centre, 12)}, {}).size(), 1u);
  EyeBox big = boxAround(centre, 60);
  EXPECT_TRUE(redEyesFrom(c.view(), {big}, {}, &refused).empty());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(std::string(refused[0].evidence.refusal).find("box"), std::string::npos);
  EyeBox shifted = boxAround({centre.x + 0.3 * 12 / 0.18, centre.y}, 12);
  EXPECT_TRUE(redEyesFrom(c.view(), {shifted}, {}).empty());
}

// Two eyes of one face make a pair whose roll is the slope of the line between the pupils; a
// lone eye is a group of its own; an eye the face finder already covers is not found again;
// and several boxes on one pupil give one eye.
TEST(EyePairs, PairsLoneEyesAndCoveredEyes) {
  for (double roll : {0.0, 12.0, -20.0}) {
    SCOPED_TRACE(testing::Message() << "roll " << roll);
    Canvas c(640, 400, kSkin);
    const double R = 14, apart = 10 * R, t = roll * kPi / 180.0;
    const PointF a{320 - 0.5 * apart * std::cos(t), 200 - 0.5 * apart * std::sin(t)};
    const PointF b{320 + 0.5 * apart * std::cos(t), 200 + 0.5 * apart * std::sin(t)};
    paintEye(c, a, R, roll);
    paintEye(c, b, R, roll);
    EyeBox wide = boxAround(a, R * 1.2);
    const std::vector<EyeBox> boxes = {boxAround(a, R), wide, boxAround(b, R)};
    std::vector<EyeGroup> groups = redEyesFrom(c.view(), boxes, {});
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].eyes.size(), 2u);
    EXPECT_NEAR(groups[0].roll, roll, 2.0);
    EXPECT_NEAR(groups[0].eyes[0].spot.centre.x, a.x, 1.0);
    EXPECT_NEAR(groups[0].eyes[1].spot.centre.x, b.x, 1.0);

    groups = redEyesFrom(c.view(), boxes, {{a, 3 * R}});
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].eyes.size(), 1u);
    EXPECT_NEAR(groups[0].eyes[0].spot.centre.x, b.x, 1.0);
    EXPECT_EQ(groups[0].roll, 0.0);
    EXPECT_TRUE(redEyesFrom(c.view(), boxes, {{a, 3 * R}, {b, 3 * R}}).empty());
  }
}

// A detector that sees the boxes it is given.
class GivenBoxes final : public EyeDetector {
 public:
  explicit GivenBoxes(std::vector<EyeBox> boxes) : boxes_(std::move(boxes)) {}
  bool find(const PixelView&, std::vector<EyeBox>& boxes, std::string&) override {
    boxes = boxes_;
    return true;
  }

 private:
  std::vector<EyeBox> boxes_;
};

// The records of a pair of eyes at every size, up to a close-up of a 12 MP photo whose irises
// are 150 pixels in radius: the eyes are read at the level of the photo where their box is at
// most 160 pixels wide, so that the time stays that of a small eye (at full size, the fits of
// this one take two hundred times as long), and each record's pupil lands within a tenth of the iris radius of the
// painted one, its iris radius within a fifth, its roll the pair's.
TEST(EyePairs, RecordsOfEyesOfEverySizeInBoundedTime) {
  double seconds30 = 0.0;
  for (double R : {8.0, 30.0, 150.0}) {
    SCOPED_TRACE(testing::Message() << "iris " << R);
    const double roll = 6.0, t = roll * kPi / 180.0, apart = 10 * R;
    Canvas c(static_cast<int32_t>(18 * R), static_cast<int32_t>(8 * R), kSkin);
    const PointF mid{9 * R, 4 * R};
    const PointF eyes[2] = {{mid.x - 0.5 * apart * std::cos(t), mid.y - 0.5 * apart * std::sin(t)},
                            {mid.x + 0.5 * apart * std::cos(t), mid.y + 0.5 * apart * std::sin(t)}};
    for (const PointF& e : eyes) paintEye(c, e, R, roll);
    GivenBoxes detector({boxAround(eyes[0], R), boxAround(eyes[1], R)});
    const std::vector<uint8_t> grey = greyOf(c.rgb, c.width, c.height);
    std::vector<FaceLandmarks> records;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(findEyeRecords(detector, {grey.data(), c.width, c.height, c.width, 1}, c.view(), {},
                               records, error))
        << error;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds30 = R == 30.0 ? seconds : seconds30;
    // Against the time of an iris five times smaller, whatever the build's speed.
    if (R == 150.0) {
      EXPECT_LT(seconds, 5 * seconds30 + 0.05);
    }
    ASSERT_EQ(records.size(), 1u);
    const FaceLandmarks& f = records[0];
    for (int e = 0; e < 2; ++e) {
      const Coord centre = f.points[e == 0 ? 96 : 99], border = f.points[e == 0 ? 95 : 98];
      EXPECT_LE(std::hypot(centre.x - eyes[e].x, centre.y - eyes[e].y), std::max(2.0, 0.1 * R)) << "eye " << e;
      EXPECT_NEAR(std::hypot(border.x - centre.x, border.y - centre.y), R, std::max(2.0, 0.2 * R)) << "eye " << e;
    }
    EXPECT_NEAR(f.pose[0], roll, 1.5);
    EXPECT_EQ(f.pose[1], 0.0f);
    EXPECT_EQ(f.pose[2], 0.0f);
    EXPECT_NE(f.note.find("eye pair"), std::string::npos) << f.note;
  }
}

// The synthetic portraits' red eyes are eyes too, and a red disc painted on their cheek,
// forehead or chin is not.
TEST(EyePairs, PortraitEyesAreEyesAndRedOnTheirSkinIsNot) {
  for (int32_t faceWidth : {240, 400}) {
    SCOPED_TRACE(testing::Message() << "face width " << faceWidth);
    ocu_portrait::PortraitOptions o;
    o.width = 640;
    o.height = 640;
    ocu_portrait::FacePlacement s;
    s.centerX = 320;
    s.centerY = 300;
    s.faceWidth = faceWidth;
    o.facePlacements.push_back(s);
    ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
    Canvas c(p.width, p.height, {0, 0, 0}, 0);
    c.rgb = p.rgb;
    const ocu_portrait::FaceMarks& f = p.faces[0];
    for (const ocu_portrait::EyeMarks* e : {&f.left, &f.right}) {
      const PointF centre{static_cast<double>(e->pupil[1].x), static_cast<double>(e->pupil[1].y)};
      std::string why;
      EXPECT_TRUE(takenForEye(c, boxAround(centre, e->irisRadius), &why)) << why;
    }
    const double R = f.left.irisRadius;
    const PointF eyeMid{0.5 * (f.left.pupil[1].x + f.right.pupil[1].x),
                        0.5 * (f.left.pupil[1].y + f.right.pupil[1].y)};
    const PointF places[] = {{static_cast<double>(f.left.pupil[1].x), eyeMid.y + 0.25 * faceWidth},
                             {eyeMid.x, eyeMid.y - 0.22 * faceWidth},
                             {eyeMid.x, eyeMid.y + 0.55 * faceWidth}};
    for (const PointF& at : places) {
      SCOPED_TRACE(testing::Message() << "disc at " << at.x << ", " << at.y);
      Canvas d = c;
      d.disc(at, 0.5 * R, kRed);
      EXPECT_FALSE(takenForEye(d, boxAround(at, R)));
    }
  }
}

namespace {

// The annotated real photos (read where they lie, never copied), with the detector; null with
// the reason to skip when either is missing.
struct RealSet {
  std::string dir;
  nlohmann::json corpus;
  std::unique_ptr<EyeDetector> detector;
};

std::unique_ptr<RealSet> realSet(std::string& why) {
  auto set = std::make_unique<RealSet>();
  std::string error;
  set->detector = openEyeDetector(defaultEyeCascadeDir(), kEyeDetectSide, error);
  if (!set->detector) {
    why = "no eye detector: " + error;
    return nullptr;
  }
  const char* env = std::getenv("OCU_REDEYE_PHOTOS");
  set->dir = env && *env ? env : std::string(OCU_SOURCE_DIR) + "/../shared/redeye-photos";
  if (!std::filesystem::exists(set->dir + "/corpus.json")) {
    why = "no annotated real photos at " + set->dir + " (set OCU_REDEYE_PHOTOS)";
    return nullptr;
  }
  std::ifstream(set->dir + "/corpus.json") >> set->corpus;
  return set;
}

// A photo of the set as the tool reads it: packed RGB of its (even-sided) YUV image.
Canvas readPhoto(const RealSet& set, const nlohmann::json& photo) {
  const std::string path = set.dir + "/" + photo["file"].get<std::string>();
  ReadRequest request;
  request.format = formatFromExtension(path, nullptr);
  Photo file;
  std::string error;
  EXPECT_TRUE(file.read(path, request, error)) << error;
  Canvas c(file.image().width, file.image().height, {0, 0, 0}, 0);
  c.rgb = toRgb(file.image());
  return c;
}

// The eyes the detector and the checks find in a canvas.
std::vector<PointF> eyesFoundIn(EyeDetector& detector, const Canvas& c,
                                std::vector<EyeBox>* boxesSeen = nullptr) {
  const std::vector<uint8_t> grey = greyOf(c.rgb, c.width, c.height);
  std::vector<EyeBox> boxes;
  std::string error;
  EXPECT_TRUE(detector.find({grey.data(), c.width, c.height, c.width, 1}, boxes, error)) << error;
  std::vector<PointF> found;
  for (const EyeGroup& g : redEyesFrom(c.view(), boxes, {}))
    for (const FoundEye& e : g.eyes) found.push_back(e.spot.centre);
  if (boxesSeen) *boxesSeen = boxes;
  return found;
}

// Whether p lies within 4 r of an annotated eye; `mustTreat` tells whether that eye is red.
bool nearAnnotatedEye(const nlohmann::json& photo, PointF p, bool* mustTreat = nullptr) {
  for (const auto& e : photo["eyes"]) {
    if (std::hypot(p.x - e["x"].get<double>(), p.y - e["y"].get<double>()) > 4 * e["r"].get<double>())
      continue;
    if (mustTreat) *mustTreat = e["must_treat"].get<bool>();
    return true;
  }
  return false;
}

}  // namespace

// The cascades are read at run time: a folder without them, or with a file that is no cascade,
// gives no detector and a message naming the file and the package.
TEST(EyePairs, MissingOrBrokenCascadesAreNamed) {
  if (!eyeDetectorAvailable()) {
    std::string error;
    EXPECT_EQ(openEyeDetector(defaultEyeCascadeDir(), kEyeDetectSide, error), nullptr);
    EXPECT_NE(error.find("libopencv-objdetect-dev"), std::string::npos) << error;
    GTEST_SKIP() << "built without OpenCV's object detection module";
  }
  const std::string dir = std::string(OCU_BINARY_DIR) + "/eye_pairs_cascades";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir + "/haarcascade_eye.xml");
  std::string error;
  EXPECT_EQ(openEyeDetector(dir, kEyeDetectSide, error), nullptr);
  EXPECT_NE(error.find(dir + "/haarcascade_eye.xml: cannot open the eye cascade (install opencv-data)"),
            std::string::npos)
      << error;
  std::ofstream(dir + "/haarcascade_eye.xml") << "<?xml version=\"1.0\"?><opencv_storage></opencv_storage>\n";
  EXPECT_EQ(openEyeDetector(dir, kEyeDetectSide, error), nullptr);
  EXPECT_NE(error.find("haarcascade_eye.xml: not an OpenCV cascade"), std::string::npos) << error;
}

// The annotated real photos, where they are: the eyes of the close-ups and of the face cut by
// the frame are found by the detector and the checks, each within max(2, r) of its annotated
// centre; and over the whole set no eye is found farther than 4 r from every annotated eye, nor
// near an eye that is not to be treated.
TEST(EyePairsRealPhotos, CloseUpsAndCutFacesFoundAndNothingElse) {
  std::string why;
  const std::unique_ptr<RealSet> set = realSet(why);
  if (!set) GTEST_SKIP() << why;
  struct Wanted {
    const char* id;
    std::vector<int> eyes;
  } wanted[] = {{"paul_macro", {0, 1}}, {"baby_eyes", {0, 1}}, {"two_women", {2, 3}}};
  int checkedPhotos = 0;
  for (const auto& photo : set->corpus["photos"]) {
    const std::string id = photo["id"];
    SCOPED_TRACE(id);
    const std::vector<PointF> found = eyesFoundIn(*set->detector, readPhoto(*set, photo));
    for (const PointF& p : found) {
      bool red = false;
      EXPECT_TRUE(nearAnnotatedEye(photo, p, &red)) << "an eye found at " << p.x << ", " << p.y
                                                    << " far from every eye";
      EXPECT_TRUE(red || !nearAnnotatedEye(photo, p))
          << "an eye found at " << p.x << ", " << p.y << " near an eye not to treat";
    }
    for (const Wanted& w : wanted) {
      if (id != w.id) continue;
      ++checkedPhotos;
      for (int k : w.eyes) {
        const auto& e = photo["eyes"][static_cast<size_t>(k)];
        const double x = e["x"], y = e["y"], r = e["r"];
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const PointF& p) {
          return std::hypot(p.x - x, p.y - y) <= std::max(2.0, r);
        })) << "eye " << k << " at " << x << ", " << y << " not found";
      }
    }
  }
  EXPECT_EQ(checkedPhotos, 3);
}

// Red discs of pupil colours and sizes painted all over the real photos (faces, hair, clothes,
// backgrounds; twelve to a copy, three copies of each photo, at fixed pseudo-random places away
// from the eyes) are never found as eyes, also where the detector sees an eye around one.
TEST(EyePairsRealPhotos, RedPaintedOnRealPhotosIsNeverAnEye) {
  std::string why;
  const std::unique_ptr<RealSet> set = realSet(why);
  if (!set) GTEST_SKIP() << why;
  const std::array<uint8_t, 3> colours[] = {{200, 30, 35}, {235, 70, 70}, {150, 25, 30}, {210, 90, 80}};
  uint32_t state = 7;
  auto uniform = [&state](double lo, double hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * (state >> 8) / 16777216.0;
  };
  int painted = 0, boxed = 0;
  for (const auto& photo : set->corpus["photos"]) {
    SCOPED_TRACE(photo["id"].get<std::string>());
    const Canvas original = readPhoto(*set, photo);
    for (int copy = 0; copy < 3; ++copy) {
      Canvas c = original;
      std::vector<std::pair<PointF, double>> discs;
      for (int tries = 0; tries < 80 && discs.size() < 12; ++tries) {
        const double r = uniform(2.5, std::min(25.0, std::min(c.width, c.height) / 16.0));
        const PointF p{uniform(4 * r, c.width - 4 * r), uniform(4 * r, c.height - 4 * r)};
        bool clear = true;
        for (const auto& e : photo["eyes"])
          clear &= std::hypot(p.x - e["x"].get<double>(), p.y - e["y"].get<double>()) >
                   4 * e["r"].get<double>() + 8 * r;
        for (const auto& d : discs) clear &= std::hypot(p.x - d.first.x, p.y - d.first.y) > 10 * (r + d.second);
        if (!clear) continue;
        c.disc(p, r, colours[discs.size() % 4]);
        discs.push_back({p, r});
      }
      painted += static_cast<int>(discs.size());
      std::vector<EyeBox> boxes;
      for (const PointF& p : eyesFoundIn(*set->detector, c, &boxes))
        EXPECT_TRUE(nearAnnotatedEye(photo, p)) << "copy " << copy << ": a painted disc at " << p.x
                                                << ", " << p.y << " taken for an eye";
      for (const auto& d : discs)
        boxed += std::any_of(boxes.begin(), boxes.end(), [&](const EyeBox& b) {
          return d.first.x >= b.left && d.first.x < b.left + b.width && d.first.y >= b.top &&
                 d.first.y < b.top + b.height;
        });
    }
  }
  std::printf("%d discs painted, %d of them inside a box of the detector\n", painted, boxed);
  EXPECT_GT(painted, 300);
  EXPECT_GT(boxed, 20);
}

// The tool's whole finder on the real photos (faces, then red eyes outside them): no annotated
// eye gets two records, and every record built from eyes alone is at a red eye.
TEST(EyePairsRealPhotos, NoEyeGetsTwoRecords) {
  std::string why;
  const std::unique_ptr<RealSet> set = realSet(why);
  if (!set) GTEST_SKIP() << why;
  if (!shapeFinderAvailable() || !std::filesystem::exists(defaultFaceModelPath()))
    GTEST_SKIP() << "no face finder or no model at " << defaultFaceModelPath();
  PhotoFaces finder(defaultFaceModelPath());
  int eyeRecords = 0;
  for (const auto& photo : set->corpus["photos"]) {
    SCOPED_TRACE(photo["id"].get<std::string>());
    const std::string path = set->dir + "/" + photo["file"].get<std::string>();
    ReadRequest request;
    request.format = formatFromExtension(path, nullptr);
    Photo file;
    std::string error;
    ASSERT_TRUE(file.read(path, request, error)) << error;
    std::vector<FaceLandmarks> faces;
    std::vector<std::string> notes;
    ASSERT_TRUE(finder.find(file.image(), Orientation(1, file.width(), file.height()), faces, notes,
                            error))
        << error;
    for (const auto& e : photo["eyes"]) {
      const double x = e["x"], y = e["y"], r = e["r"];
      int records = 0;
      for (const FaceLandmarks& f : faces)
        for (int side = 0; side < 2; ++side) {
          const Coord p = f.points[side == 0 ? 96 : 99];
          records += !isPlaceholderEye(f, side) && std::hypot(p.x - x, p.y - y) <= 2 * r + 2;
        }
      EXPECT_LE(records, 1) << "the eye at " << x << ", " << y;
    }
    for (const FaceLandmarks& f : faces) {
      if (f.note.empty()) continue;
      for (int side = 0; side < 2; ++side) {
        if (isPlaceholderEye(f, side)) continue;
        ++eyeRecords;
        const Coord p = f.points[side == 0 ? 96 : 99];
        bool red = false;
        EXPECT_TRUE(nearAnnotatedEye(photo, {double(p.x), double(p.y)}, &red) && red)
            << "an eye record at " << p.x << ", " << p.y << " is at no red eye";
      }
    }
  }
  EXPECT_GE(eyeRecords, 6);
}
