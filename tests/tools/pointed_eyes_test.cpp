// ocumend --eye and a landmarks file's "eyes": eyes pointed at by hand on painted close-ups and
// portraits, what is not an eye left alone, and, where the annotated set lies beside the
// project, the real flash photos' close-ups.
#include <gtest/gtest.h>

#if __has_include("portrait/portrait.h") && __has_include("common/image_io.h")
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/landmarks.h"
#include "portrait/portrait.h"
#include "support/eye_boxes.h"
#include "support/tool_files.h"

namespace fs = std::filesystem;
using namespace ocu_tools;
using ocu_test::slurp;

#ifndef OCU_TOOL_FINDS_FACES
#define OCU_TOOL_FINDS_FACES 0
#endif

namespace {

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

struct Image {
  std::vector<uint8_t> rgb;
  int32_t w = 0, h = 0;
};

Image readPhoto(const std::string& path) {
  Image im;
  std::string error;
  EXPECT_TRUE(readRgbImage(path, formatFromExtension(path, nullptr), im.rgb, im.w, im.h, error)) << error;
  return im;
}

void writePng(const std::string& path, const Image& im) {
  std::string error;
  ASSERT_TRUE(writeRgbImage(path, FileFormat::kPng, ChromaOrder::kVU, im.rgb, im.w, im.h, error)) << error;
}

void paintDisc(Image& im, double cx, double cy, double r, const uint8_t (&c)[3]) {
  for (int32_t y = 0; y < im.h; ++y)
    for (int32_t x = 0; x < im.w; ++x)
      if (std::hypot(x - cx, y - cy) <= r)
        for (size_t k = 0; k < 3; ++k)
          im.rgb[(static_cast<size_t>(y) * static_cast<size_t>(im.w) + static_cast<size_t>(x)) * 3 + k] = c[k];
}

// The judge's measures of a pupil disc (tools/quality/real_photos.py): its mean R over the mean
// of G and B, and the share of its pixels still plainly red.
struct PupilDisc {
  double redness = 0.0, stillRed = 0.0;
};

PupilDisc discOf(const Image& im, double cx, double cy, double r) {
  double sr = 0, sgb = 0;
  int n = 0, red = 0;
  for (int32_t y = static_cast<int32_t>(cy - r - 1); y <= cy + r + 1; ++y)
    for (int32_t x = static_cast<int32_t>(cx - r - 1); x <= cx + r + 1; ++x) {
      if (x < 0 || y < 0 || x >= im.w || y >= im.h || std::hypot(x - cx, y - cy) > r) continue;
      const uint8_t* p = &im.rgb[(static_cast<size_t>(y) * static_cast<size_t>(im.w) + static_cast<size_t>(x)) * 3];
      const double gb = 0.5 * (p[1] + p[2]);
      sr += p[0];
      sgb += gb;
      red += p[0] > 1.5 * gb && p[0] - gb > 40;
      ++n;
    }
  return {sr / std::max(sgb, 1.0), n ? static_cast<double>(red) / n : 0.0};
}

bool clean(const PupilDisc& d) { return d.redness < 1.3 && d.stillRed < 0.1; }

std::string at(double x, double y) { return std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)); }

// A close-up: only the eyes and the top of the nose in the picture, too close for the face
// finder, pupils red (or `pupil`).
ocu_portrait::Portrait closeUp(ocu_portrait::PupilColour pupil = ocu_portrait::PupilColour::kRed) {
  return ocu_test::paintOneFace({900, 600, 450, 420, 1100, 0.0f, 0.0f, pupil, 7});
}

ocu_portrait::Portrait portrait(ocu_portrait::PupilColour pupil) {
  return ocu_test::paintOneFace({640, 560, 320, 250, 300, 0.0f, 0.0f, pupil, 3});
}

Image imageOf(const ocu_portrait::Portrait& p) { return {p.rgb, p.width, p.height}; }

class PointedEyes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR);
    ASSERT_TRUE(fs::exists(tool_)) << tool_ << " is not built";
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  ocu_test::ProgramRun ocumend(const std::vector<std::string>& args) const {
    return ocu_test::runProgram(dir_, tool_, args);
  }
  std::string dir_;
  std::string tool_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend";
};

// The real flash photos, read where they lie (never copied into the project).
std::string realPhotoSet() {
  const char* env = std::getenv("OCU_REDEYE_PHOTOS");
  return env ? env : std::string(OCU_SOURCE_DIR) + "/../shared/redeye-photos";
}

}  // namespace

// Every malformed --eye, and --eye where it does not apply, is a usage error with a message.
TEST_F(PointedEyes, MalformedEyeValuesAreUsageErrors) {
  writePng(path("in.png"), imageOf(closeUp()));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--eye"}, "option '--eye' needs a value"},
      {{"--eye", "12"}, "--eye: expected X,Y or X,Y,R"},
      {{"--eye", "12,"}, "--eye: expected X,Y or X,Y,R"},
      {{"--eye", "a,b"}, "got 'a,b'"},
      {{"--eye", "1,2,3,4"}, "got '1,2,3,4'"},
      {{"--eye", "-1,5"}, "got '-1,5'"},
      {{"--eye", "10,5,0"}, "got '10,5,0'"},
      {{"--eye", "10, 5"}, "got '10, 5'"},
      {{"--eye", "nan,5"}, "got 'nan,5'"},
      {{"--eye=1e30,5"}, "got '1e30,5'"},
      {{"--eye", "900,10"}, "--eye: (900, 10) is outside the 900x600 photo"},
      {{"--batch", "--eye", "1,2"}, "--eye does not apply to --batch"},
  };
  for (const Case& c : cases) {
    // The option last, so that a missing value takes no file name for it.
    std::vector<std::string> args{"in.png", "out.png"};
    if (c.args[0] == "--batch") {
      fs::create_directories(path("d"));
      args = {"d", "o"};
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const auto r = ocumend(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
  }
}

// A painted close-up in which no face can be found: pointed at, both pupils come out clean
// whether the pupil's radius is given or not, nothing changes outside the eye rectangles, and
// the landmarks written hold one record per eye with a neutral pose and a note that says so;
// used again with -l they give the same photo.
TEST_F(PointedEyes, ACloseUpWithoutAFaceIsTreatedAtThePointedEyes) {
  const ocu_portrait::Portrait p = closeUp();
  const Image in = imageOf(p);
  writePng(path("in.png"), in);
  const ocu_portrait::EyeMarks* eyes[2] = {&p.faces[0].left, &p.faces[0].right};
  for (bool withRadius : {false, true}) {
    SCOPED_TRACE(withRadius ? "with the pupil radius" : "without it");
    std::vector<std::string> args{"in.png", "out.png", "--landmarks-out", "found.json"};
    for (const auto* e : eyes) {
      std::string v = at(e->pupil[1].x, e->pupil[1].y);
      if (withRadius) v += "," + std::to_string(e->pupilRadius);
      args.insert(args.end(), {"--eye", v});
    }
    const auto r = ocumend(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0 faces, 2 eyes pointed at, 2 eyes treated"), std::string::npos) << r.out;
    const Image out = readPhoto(path("out.png"));
    for (const auto* e : eyes) {
      const PupilDisc before = discOf(in, e->pupil[1].x, e->pupil[1].y, e->pupilRadius);
      const PupilDisc after = discOf(out, e->pupil[1].x, e->pupil[1].y, e->pupilRadius);
      EXPECT_GT(before.redness, 2.0);
      EXPECT_TRUE(clean(after)) << after.redness << " " << after.stillRed;
    }
    const auto boxes = ocu_test::eyeBoxes(p);
    size_t changedOutside = 0;
    for (int32_t y = 0; y < in.h; ++y)
      for (int32_t x = 0; x < in.w; ++x) {
        const size_t i = (size_t(y) * size_t(in.w) + size_t(x)) * 3;
        if (!ocu_test::inAnyBox(boxes, x, y) && std::memcmp(&in.rgb[i], &out.rgb[i], 3) != 0)
          ++changedOutside;
      }
    EXPECT_EQ(changedOutside, 0u);

    std::vector<FaceLandmarks> records;
    std::string error;
    ASSERT_TRUE(readLandmarksFile(path("found.json"), records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    for (const FaceLandmarks& f : records) {
      EXPECT_EQ(f.pose[0], 0.0f);
      EXPECT_EQ(f.pose[1], 0.0f);
      EXPECT_EQ(f.pose[2], 0.0f);
      EXPECT_NE(f.note.find("alone, with no face: pose not measured"), std::string::npos) << f.note;
    }
    const auto again = ocumend({"-l", "found.json", "in.png", "again.png"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(path("again.png")), slurp(path("out.png")));
  }
}

// Points on what is no red eye change no byte of the photo: a dark pupil (an eye, which the
// library's colour check leaves alone, in a found face and on its own: the library's rule that
// one red eye marks its pair red reaches no placeholder), a red spot on the cheek, a red patch
// on a red sweater and plain skin (no eye at all, which the tool says). The painted face's own
// pupils are dark, so that the file is copied whole.
TEST_F(PointedEyes, PointsOnWhatIsNoRedEyeChangeNothing) {
  const ocu_portrait::Portrait dark = closeUp(ocu_portrait::PupilColour::kDark);
  writePng(path("dark.png"), imageOf(dark));
  const auto lone = ocumend({"dark.png", "dark_out.png", "--eye",
                             at(dark.faces[0].left.pupil[1].x, dark.faces[0].left.pupil[1].y)});
  ASSERT_EQ(lone.status, 0) << lone.err;
  EXPECT_NE(lone.out.find("0 faces, 1 eye pointed at, 0 eyes treated, file copied"), std::string::npos) << lone.out;
  EXPECT_NE(lone.out.find("left alone: pupil not red"), std::string::npos) << lone.out;

  const ocu_portrait::Portrait p = portrait(ocu_portrait::PupilColour::kDark);
  Image im = imageOf(p);
  const ocu_portrait::EyeMarks& left = p.faces[0].left;
  const double w = std::hypot(left.contour[6].x - left.contour[0].x, left.contour[6].y - left.contour[0].y);
  const double cheekX = left.pupil[1].x, cheekY = left.pupil[1].y + 1.6 * w;
  const uint8_t red[3] = {205, 40, 45}, sweater[3] = {170, 30, 40}, patch[3] = {120, 15, 25};
  paintDisc(im, cheekX, cheekY, left.pupilRadius, red);
  for (int32_t y = 470; y < im.h; ++y)
    for (int32_t x = 0; x < im.w; ++x)
      for (size_t k = 0; k < 3; ++k)
        im.rgb[(static_cast<size_t>(y) * static_cast<size_t>(im.w) + static_cast<size_t>(x)) * 3 + k] = sweater[k];
  paintDisc(im, 500, 515, 8, patch);
  writePng(path("in.png"), im);
  spit(path("in.json"), ocu_portrait::landmarksJson(p.faces));
  struct Case {
    const char* what;
    std::string point;
    const char* says;
  } cases[] = {
      {"dark pupil", at(left.pupil[1].x, left.pupil[1].y), "1 face, 1 eye pointed at, 0 eyes treated"},
      {"red spot on the cheek", at(cheekX, cheekY), "no eye found at"},
      {"red patch on a red sweater", at(500, 515), "no eye found at"},
      {"plain skin", at(cheekX + 40, cheekY - 10), "no eye found at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool withFace : {true, false}) {
      std::vector<std::string> args{"in.png", "out.png", "--eye", c.point};
      if (withFace) args.insert(args.begin(), {"-l", "in.json"});
      else if (std::string(c.what) == "dark pupil") continue;
      const auto r = ocumend(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("file copied"), std::string::npos) << r.out;
      EXPECT_TRUE(slurp(path("in.png")) == slurp(path("out.png")));
    }
  }
}

// A face whose left pupil points sit on the white: the library reads the white, finds no red
// and leaves the eye red. Pointed at, the red pupil replaces that eye's pupil and iris in the
// face's record, the face keeping its contours and pose: both eyes come out clean.
TEST_F(PointedEyes, APointWinsOverTheFoundEyeNearIt) {
  const ocu_portrait::Portrait p = portrait(ocu_portrait::PupilColour::kRed);
  writePng(path("in.png"), imageOf(p));
  std::vector<ocu_portrait::FaceMarks> faces = p.faces;
  const ocu_portrait::EyeMarks& left = p.faces[0].left;
  const int32_t shift = static_cast<int32_t>(std::lround(1.3 * left.irisRadius));
  for (int k = ocu_portrait::kLeftPupilFirst; k < ocu_portrait::kLeftPupilFirst + 3; ++k)
    faces[0].points[static_cast<size_t>(k)].x -= shift;
  spit(path("off.json"), ocu_portrait::landmarksJson(faces));
  const Image in = imageOf(p);
  auto leftAfter = [&] {
    return discOf(readPhoto(path("out.png")), left.pupil[1].x, left.pupil[1].y, left.pupilRadius);
  };

  const auto off = ocumend({"-l", "off.json", "in.png", "out.png"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_FALSE(clean(leftAfter())) << "the misplaced eye was treated all the same";

  const auto pointed = ocumend({"-l", "off.json", "--eye", at(left.pupil[1].x, left.pupil[1].y), "in.png", "out.png"});
  ASSERT_EQ(pointed.status, 0) << pointed.err;
  EXPECT_NE(pointed.out.find("1 face, 1 eye pointed at, 2 eyes treated"), std::string::npos) << pointed.out;
  EXPECT_TRUE(clean(leftAfter())) << leftAfter().redness;
  const ocu_portrait::EyeMarks& right = p.faces[0].right;
  EXPECT_TRUE(clean(discOf(readPhoto(path("out.png")), right.pupil[1].x, right.pupil[1].y, right.pupilRadius)));
  EXPECT_GT(discOf(in, left.pupil[1].x, left.pupil[1].y, left.pupilRadius).redness, 2.0);
}

// In --batch the points come from each photo's landmarks file: "eyes" alone (the faces then
// found as without a file: none in a close-up), and "eyes" beside "faces". A malformed "eyes"
// or one outside the photo fails that photo with the file and the JSON path named.
TEST_F(PointedEyes, BatchTakesTheEyesOfEachPhotosLandmarksFile) {
  fs::create_directories(path("in"));
  const ocu_portrait::Portrait c = closeUp(), q = portrait(ocu_portrait::PupilColour::kRed);
  writePng(path("in/closeup.png"), imageOf(c));
  writePng(path("in/face.png"), imageOf(q));
  writePng(path("in/bad.png"), imageOf(c));
  writePng(path("in/outside.png"), imageOf(c));
  const auto& l = c.faces[0].left;
  const auto& r = c.faces[0].right;
  nlohmann::json eyes = {{"eyes", {{l.pupil[1].x, l.pupil[1].y}, {r.pupil[1].x, r.pupil[1].y, r.pupilRadius}}}};
  spit(path("in/closeup.landmarks.json"), eyes.dump());
  nlohmann::json face = nlohmann::json::parse(ocu_portrait::landmarksJson(q.faces));
  face["eyes"] = {{q.faces[0].left.pupil[1].x, q.faces[0].left.pupil[1].y}};
  spit(path("in/face.landmarks.json"), face.dump());
  spit(path("in/bad.landmarks.json"), "{\"eyes\": [[10, 20, 30, 40]]}");
  spit(path("in/outside.landmarks.json"), "{\"eyes\": [[10, 20], [5000, 20]]}");
  const auto run = ocumend({"--batch", "in", "out"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("files 4, faces 1, eyes treated 4, failures 2"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("closeup.png: 0 faces, 2 eyes pointed at, 2 eyes treated"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("face.png: 1 face, 1 eye pointed at, 2 eyes treated"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("bad.landmarks.json: eyes[0]: expected [x, y] or [x, y, r], found an array of 4"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("outside.landmarks.json: eyes[1]: (5000, 20) is outside the 900x600 photo"),
            std::string::npos)
      << run.err;
}

// The reader's "eyes" and "note": eyes with or without a radius, a file of eyes alone, and every
// malformed eye named by its JSON path.
TEST(LandmarksReaderEyes, ReadsEyesAndNotesAndNamesEveryFault) {
  LandmarksFile file;
  std::string error;
  const std::string eyesOnly = "{\"eyes\": [[10.5, 20], [30, 40, 6.5]]}";
  ASSERT_TRUE(parseLandmarksFile(eyesOnly.data(), eyesOnly.size(), "f.json", file, error)) << error;
  EXPECT_FALSE(file.haveFaces);
  ASSERT_EQ(file.eyes.size(), 2u);
  EXPECT_EQ(file.eyes[0].x, 10.5);
  EXPECT_EQ(file.eyes[0].radius, 0.0);
  EXPECT_EQ(file.eyes[1].radius, 6.5);

  ocu_portrait::PortraitOptions o;
  nlohmann::json j = nlohmann::json::parse(ocu_portrait::landmarksJson(ocu_portrait::makePortrait(o).faces));
  j["faces"][0]["note"] = "built from one eye";
  const std::string noted = j.dump();
  ASSERT_TRUE(parseLandmarksFile(noted.data(), noted.size(), "f.json", file, error)) << error;
  EXPECT_TRUE(file.haveFaces);
  EXPECT_TRUE(file.eyes.empty());
  EXPECT_EQ(file.faces.at(0).note, "built from one eye");

  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{}", "f.json: faces: missing"},
      {"{\"eyes\": 3}", "f.json: eyes: expected an array of [x, y] or [x, y, r], found a number"},
      {"{\"eyes\": [[1]]}", "f.json: eyes[0]: expected [x, y] or [x, y, r], found an array of 1"},
      {"{\"eyes\": [[1, 2], \"3,4\"]}", "f.json: eyes[1]: expected [x, y] or [x, y, r], found a string"},
      {"{\"eyes\": [[1, \"y\"]]}", "f.json: eyes[0][1]: expected a number, found a string"},
      {"{\"eyes\": [[-1, 2]]}", "f.json: eyes[0]: a pupil centre left of or above the first pixel"},
      {"{\"eyes\": [[1, 2, 0]]}", "f.json: eyes[0][2]: the pupil radius must be positive"},
      {"{\"eyes\": [[1, 2, 1e300]]}", "f.json: eyes[0][2]: value is out of range"},
      {"{\"faces\": [], \"eyes\": [[1, 2]], \"x\": 0}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    const bool ok = parseLandmarksFile(text.data(), text.size(), "f.json", file, error);
    EXPECT_EQ(ok, c.message == nullptr) << error;
    if (c.message) {
      EXPECT_EQ(error, c.message);
      EXPECT_TRUE(file.eyes.empty() && file.faces.empty());
    }
  }
  j["faces"][0]["note"] = 5;
  const std::string badNote = j.dump();
  EXPECT_FALSE(parseLandmarksFile(badNote.data(), badNote.size(), "f.json", file, error));
  EXPECT_EQ(error, "f.json: faces[0].note: expected a string, found a number");
}

// The real flash photos' close-ups (two eyes and a nose, and a face cut by the frame), where no
// face is found: pointed at their annotated pupils, every one is treated; the close-ups of the
// eyes alone come out clean. The cut face's large bright pupils keep a red rim that the shipped
// configuration's method leaves (docs/quality.md): their redness is at least halved. A red disc
// painted on a real cheek and pointed at changes nothing.
TEST_F(PointedEyes, RealCloseUpsAreTreatedWhereTheyArePointedAt) {
  const std::string set = realPhotoSet();
  if (!fs::exists(set + "/corpus.json")) GTEST_SKIP() << "no annotated photo set at " << set << " (set OCU_REDEYE_PHOTOS)";
  std::ifstream f(set + "/corpus.json");
  const nlohmann::json corpus = nlohmann::json::parse(f);
  struct Case {
    const char* id;
    bool clean;
  } cases[] = {{"paul_macro", true}, {"baby_eyes", true}, {"two_women", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const nlohmann::json* photo = nullptr;
    for (const auto& p : corpus["photos"])
      if (p["id"] == c.id) photo = &p;
    ASSERT_NE(photo, nullptr);
    const std::string file = set + "/" + (*photo)["file"].get<std::string>();
    std::vector<std::string> args{file, "out.png"};
    std::vector<nlohmann::json> cut;
    for (const auto& e : (*photo)["eyes"])
      if (e["face"] == "cropped") {
        cut.push_back(e);
        args.insert(args.end(), {"--eye", at(e["x"].get<double>(), e["y"].get<double>())});
      }
    ASSERT_FALSE(cut.empty());
    const auto r = ocumend(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Image in = readPhoto(file), out = readPhoto(path("out.png"));
    for (const auto& e : cut) {
      const double x = e["x"], y = e["y"], rr = e["r"];
      const PupilDisc before = discOf(in, x, y, rr), after = discOf(out, x, y, rr);
      SCOPED_TRACE(testing::Message() << "eye at " << x << "," << y << ": redness " << before.redness << " -> "
                                      << after.redness << ", still red " << after.stillRed);
      if (c.clean) {
        EXPECT_TRUE(clean(after));
      } else {
        EXPECT_LT(after.redness - 1.0, 0.5 * (before.redness - 1.0));
      }
    }
  }

  // A red disc of a pupil's size on the cheek of the flash portrait, pointed at.
  const std::string man = set + "/photos/ec520_man_flash.jpg";
  Image im = readPhoto(man);
  const uint8_t red[3] = {200, 35, 40};
  paintDisc(im, 220, 330, 7, red);
  writePng(path("cheek.png"), im);
  const auto spot = ocumend({"cheek.png", "spot.png", "--eye", "220,330", "--debug-level", "7"});
  ASSERT_EQ(spot.status, 0) << spot.err;
  EXPECT_NE(spot.out.find("no eye found at (220, 330)"), std::string::npos) << spot.out;
  if (OCU_TOOL_FINDS_FACES) {
    // The man's own eyes are found and treated as without the point.
    const auto plain = ocumend({"cheek.png", "plain.png", "--debug-level", "7"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(slurp(path("spot.png")) == slurp(path("plain.png")));
  } else {
    EXPECT_TRUE(slurp(path("spot.png")) == slurp(path("cheek.png")));
  }
  fs::remove(path("cheek.png"));
}

#else
TEST(PointedEyes, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
