// The run record's reader of the library's log and dump names, fed with the logs of real runs
// of ocumend on painted portraits, and the pages and reasons the tool writes from the record.
#include <gtest/gtest.h>

#if __has_include("portrait/portrait.h") && __has_include("common/run_record.h")
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/run_record.h"
#include "report/left_alone.h"
#include "report/pictures.h"
#include "portrait/portrait.h"
#include "support/tool_files.h"

namespace fs = std::filesystem;
using namespace ocu_report;
using namespace ocu_tools;

namespace {

using ocu_test::quote;
using ocu_test::slurp;

// Runs ocumend --report on painted portraits in a fresh work directory.
class ReportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR);
  }

  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  // Writes NAME.png and NAME.landmarks.json.
  void paint(const std::string& name, const ocu_portrait::Portrait& p,
             const std::vector<ocu_portrait::FaceMarks>& faces) const {
    std::string error;
    ASSERT_TRUE(ocu_tools::writeRgbImage(path(name + ".png"), ocu_tools::FileFormat::kPng,
                                         ocu_tools::ChromaOrder::kVU, p.rgb, p.width, p.height,
                                         error))
        << error;
    std::ofstream(path(name + ".landmarks.json")) << ocu_portrait::landmarksJson(faces);
  }

  // ocumend --report report -l NAME.landmarks.json NAME.png out_NAME.png [extra]
  int run(const std::string& name, const std::vector<std::string>& extra = {}) const {
    std::string cmd = "cd " + quote(dir_) + " && " + quote(tool_) + " --report report -l " +
                      quote(name + ".landmarks.json");
    for (const std::string& a : extra) cmd += " " + quote(a);
    cmd += " " + quote(name + ".png") + " " + quote("out_" + name + ".png") +
           " >stdout.txt 2>stderr.txt";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  std::string photoDir(const std::string& name) const { return path("report/" + name + ".png"); }
  std::string log(const std::string& name) const { return slurp(photoDir(name) + "/library.log"); }
  std::vector<std::string> dumpFiles(const std::string& name) const {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(photoDir(name) + "/dumps"))
      files.push_back(e.path().filename().string());
    return files;
  }

  std::string dir_;
  std::string tool_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend";
};

ocu_portrait::FacePlacement face(int x, int y, int width, float yaw, ocu_portrait::PupilColour left,
                            ocu_portrait::PupilColour right) {
  ocu_portrait::FacePlacement f;
  f.centerX = x;
  f.centerY = y;
  f.faceWidth = width;
  f.yaw = yaw;
  f.left = left;
  f.right = right;
  return f;
}

ocu_portrait::Portrait threeFaces() {
  using ocu_portrait::PupilColour;
  ocu_portrait::PortraitOptions o;
  o.width = 1024;
  o.height = 640;
  o.facePlacements = {face(160, 220, 150, 0.0f, PupilColour::kRed, PupilColour::kRed),
                 face(460, 330, 230, 8.0f, PupilColour::kDark, PupilColour::kDark),
                 face(800, 320, 320, -12.0f, PupilColour::kRed, PupilColour::kDark)};
  return ocu_portrait::makePortrait(o);
}

const EyeRun& eyeOf(const FaceRun& f, Side side) { return f.eyes[static_cast<size_t>(side)]; }

const std::vector<double>* valuesOfCondition(const FaceRun& f, const std::string& key) {
  const auto it = f.condition.find(key);
  return it == f.condition.end() ? nullptr : &it->second;
}

double cellValue(const FaceRun& f, int eye, const std::string& key, size_t i = 0) {
  const auto& v = f.eyes[static_cast<size_t>(eye)].values;
  const auto it = v.find(key);
  return it == v.end() || it->second.size() <= i ? NAN : it->second[i];
}

// The part of a page that belongs to one eye.
std::string eyeSection(const std::string& page, int face, const char* side) {
  const std::string open = "id=\"face-" + std::to_string(face) + "-" + side + "\"";
  const size_t b = page.find(open);
  if (b == std::string::npos) return std::string();
  const size_t e = page.find("<div class=\"eye\"", b + open.size());
  return page.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string reasonOf(const EyeRun& d) {
  return d.reason < 0 ? std::string() : d.checks[static_cast<size_t>(d.reason)].tableRow;
}

}  // namespace

TEST_F(ReportRun, ThreeFacesOfDifferentSizesKeepTheirOwnNumbersAndPictures) {
  const ocu_portrait::Portrait p = threeFaces();
  ASSERT_EQ(p.faces.size(), 3u);
  paint("three", p, p.faces);
  ASSERT_EQ(run("three"), 0) << slurp(path("stderr.txt"));

  RunRecord log = readRunRecord(this->log("three"), 3);
  ASSERT_EQ(log.faces.size(), 3u);
  EXPECT_EQ(log.levelDebug, 4);
  EXPECT_EQ(log.deRedMethod, "gimpV1");  // the shipped configuration's
  EXPECT_FALSE(log.cutShort);
  placeDumps(log, dumpFiles("three"));
  EXPECT_TRUE(log.unplacedDumps.empty()) << log.dumpNote;
  EXPECT_EQ(log.wholeImageDumps.size(), 3u);  // input, output and the marked copy

  // The photo as the library saw it: the painting's 4:2:0 planes.
  ocu_tools::YuvImage yuv;
  yuv.width = p.yuvWidth;
  yuv.height = p.yuvHeight;
  yuv.luma = p.luma;
  yuv.chroma = p.chroma;
  const Picture photo{yuv.width, yuv.height, ocu_tools::toRgb(yuv)};
  const std::string page = slurp(photoDir("three") + "/page.html");
  for (size_t f = 0; f < 3; ++f) {
    SCOPED_TRACE("face " + std::to_string(f + 1));
    const FaceRun& rec = log.faces[f];
    ASSERT_TRUE(rec.hasTable && rec.tableComplete);
    EXPECT_NEAR(cellValue(rec, 0, "POSE_FACE/Yaw"), p.faces[f].yaw, 0.01);
    for (int s = 0; s < 2; ++s) {
      const ocu_portrait::EyeMarks& eye = s == 0 ? p.faces[f].left : p.faces[f].right;
      const ocu_portrait::Box box = eye.box.evenAligned();
      EXPECT_EQ(cellValue(rec, s, "EYE_SIZE/Rect(L,R)", 0), box.left);
      EXPECT_EQ(cellValue(rec, s, "EYE_SIZE/Rect(T,B)", 1), box.bottom);
      // The colour verdict follows this face's painted pupil.
      const EyeRun& d = eyeOf(rec, static_cast<Side>(s));
      EXPECT_EQ(d.checks.back().state == CheckState::kPass,
                eye.colour == ocu_portrait::PupilColour::kRed);

      // The sample the library dumped for this eye shows this eye of the photo.
      const auto& mine = d.dumps;
      ASSERT_EQ(mine.count("sampleRGB"), 1u);
      // Two samples and three component masks; a face with a red pupil adds the refiner's.
      const bool redPair = p.faces[f].left.colour == ocu_portrait::PupilColour::kRed ||
                           p.faces[f].right.colour == ocu_portrait::PupilColour::kRed;
      EXPECT_EQ(mine.size(), redPair ? 8u : 5u);
      Picture sample;
      std::string error;
      ASSERT_TRUE(readBmp(photoDir("three") + "/dumps/" + mine.at("sampleRGB"), sample, error))
          << error;
      const Picture painted = crop(photo, box.left, box.top, box.right, box.bottom);
      ASSERT_EQ(sample.width, painted.width);
      ASSERT_EQ(sample.height, painted.height);
      double diff = 0;
      for (size_t i = 0; i < sample.rgb.size(); ++i) diff += std::abs(sample.rgb[i] - painted.rgb[i]);
      EXPECT_LT(diff / static_cast<double>(sample.rgb.size()), 1.0);

      // The page shows this eye's own numbers and its own mask picture.
      const std::string section = eyeSection(page, static_cast<int>(f + 1), s == 0 ? "left" : "right");
      ASSERT_FALSE(section.empty());
      const std::string sizeText = "min(" + std::to_string(box.width()) + ", " +
                                   std::to_string(box.height()) + ")";
      EXPECT_NE(section.find(sizeText), std::string::npos) << sizeText;
      const std::string mask = "f" + std::to_string(f + 1) + "-" + (s == 0 ? "left" : "right") +
                               "-maskPupil.png";
      EXPECT_NE(section.find("src=\"" + mask + "\""), std::string::npos);
      std::vector<uint8_t> png;
      int32_t w = 0, h = 0;
      ASSERT_TRUE(ocu_tools::readRgbImage(photoDir("three") + "/" + mask,
                                          ocu_tools::FileFormat::kPng, png, w, h, error))
          << error;
      EXPECT_EQ(w % box.width(), 0);
      EXPECT_EQ(w / box.width(), h / box.height());
    }
  }
}

// At debug level 3 the library logs every dump as it writes it, inside the lines of its face:
// the placement by identifier order must agree with that record.
TEST_F(ReportRun, DumpPlacementAgreesWithTheDumpLinesOfTheDebugLog) {
  const ocu_portrait::Portrait p = threeFaces();
  paint("three", p, p.faces);
  ASSERT_EQ(run("three", {"--debug-level", "3"}), 0) << slurp(path("stderr.txt"));
  RunRecord log = readRunRecord(this->log("three"), 3);
  ASSERT_EQ(log.faces.size(), 3u);
  placeDumps(log, dumpFiles("three"));
  EXPECT_TRUE(log.unplacedDumps.empty()) << log.dumpNote;
  size_t checked = 0;
  for (size_t f = 0; f < 3; ++f) {
    for (const std::string& line : log.faces[f].lines) {
      char name[64];
      int w = 0, h = 0;
      long long id = 0;
      if (std::sscanf(line.c_str(), "[Dump] name: %63s => [%dx%d]", name, &w, &h) != 3) continue;
      const size_t idAt = line.rfind("id:");
      ASSERT_NE(idAt, std::string::npos);
      id = std::atoll(line.c_str() + idAt + 3);
      DumpName d;
      ASSERT_TRUE(parseDumpName(std::string(name) + "_" + std::to_string(w) + "x" +
                                    std::to_string(h) + "_id" + std::to_string(id) + ".bmp",
                                d));
      if (d.side < 0) continue;
      const auto& mine = log.faces[f].eyes[static_cast<size_t>(d.side)].dumps;
      ASSERT_EQ(mine.count(d.kind), 1u) << "face " << f + 1 << " " << name;
      EXPECT_NE(mine.at(d.kind).find("_id" + std::to_string(id) + "."), std::string::npos)
          << "face " << f + 1 << " " << name;
      ++checked;
    }
  }
  EXPECT_EQ(checked, dumpFiles("three").size() - log.wholeImageDumps.size());
}

TEST_F(ReportRun, EachEyesReasonIsTheFirstCheckThatFailed) {
  using ocu_portrait::PupilColour;
  struct Case {
    const char* name;
    float yaw;
    PupilColour left, right;
    bool halfClosedLeft, lowScoreRight;
    const char* reasonLeft;
    const char* reasonRight;
  };
  const Case cases[] = {
      {"red", 0, PupilColour::kRed, PupilColour::kRed, false, false, "", ""},
      {"dark", 0, PupilColour::kDark, PupilColour::kDark, false, false, "COLOR_DISTRIBUTION",
       "COLOR_DISTRIBUTION"},
      // One red pupil marks the pair: the dark one is treated with it.
      {"mixed", 0, PupilColour::kRed, PupilColour::kDark, false, false, "", ""},
      {"turned", 55, PupilColour::kRed, PupilColour::kRed, false, false, "POSE_FACE", "POSE_FACE"},
      {"halfclosed", 0, PupilColour::kRed, PupilColour::kRed, true, false, "OPEN_SIZE", ""},
      {"lowscore", 0, PupilColour::kRed, PupilColour::kRed, false, true, "", "REGION_SCORES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ocu_portrait::PortraitOptions o;
    o.facePlacements = {face(320, 240, 240, c.yaw, c.left, c.right)};
    ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
    std::vector<ocu_portrait::FaceMarks> marks = p.faces;
    if (c.halfClosedLeft) {
      // The upper lid's landmarks lowered to an eighth of the opening: the lids all but shut.
      auto& pts = marks[0].points;
      for (int k = 1; k <= 5; ++k) {
        Coord& up = pts[static_cast<size_t>(ocu_portrait::kLeftContourFirst + k)];
        const Coord& low = pts[static_cast<size_t>(ocu_portrait::kLeftContourFirst + 12 - k)];
        up.y = low.y - (low.y - up.y) / 8;
      }
    }
    if (c.lowScoreRight) marks[0].regionScores[5] = 0.1f;
    paint(c.name, p, marks);
    ASSERT_EQ(run(c.name), 0) << slurp(path("stderr.txt"));
    const RunRecord log = readRunRecord(this->log(c.name), 1);
    ASSERT_EQ(log.faces.size(), 1u);
    const EyeRun& left = eyeOf(log.faces[0], Side::kLeft);
    const EyeRun& right = eyeOf(log.faces[0], Side::kRight);
    EXPECT_EQ(reasonOf(left), c.reasonLeft);
    EXPECT_EQ(reasonOf(right), c.reasonRight);
    for (const EyeRun* d : {&left, &right}) {
      if (d->reason < 0) {
        EXPECT_EQ(d->fate, EyeFate::kRed);
        continue;
      }
      // Nothing after a refusal is called a failure: the library did not get there.
      for (size_t i = static_cast<size_t>(d->reason) + 1; i < d->checks.size(); ++i)
        EXPECT_EQ(d->checks[i].state, CheckState::kNotReached) << d->checks[i].tableRow;
      for (int i = 0; i < d->reason; ++i)
        EXPECT_NE(d->checks[static_cast<size_t>(i)].state, CheckState::kFail);
    }
    // The page highlights the same check.
    const std::string page = slurp(photoDir(c.name) + "/page.html");
    EXPECT_NE(eyeSection(page, 1, "left").find("data-row=\"" + std::string(c.reasonLeft) + "\" data-check"),
              std::string::npos);
  }
}

// One face with two dark pupils, and the shipped configuration with a ratio so lax that they
// pass it: the optional colour tests decide.
ocu_portrait::Portrait darkPupils() {
  ocu_portrait::PortraitOptions o;
  o.facePlacements = {face(320, 240, 240, 0, ocu_portrait::PupilColour::kDark,
                           ocu_portrait::PupilColour::kDark)};
  return ocu_portrait::makePortrait(o);
}

nlohmann::json laxRatioConfig() {
  nlohmann::json config =
      nlohmann::json::parse(slurp(std::string(OCU_SOURCE_DIR) + "/config/default.json"));
  config["checkControl"]["thresholdRed2avgOfGB"] = 0.5;
  return config;
}

// A dark pupil that a lax ratio calls red: with the minimum excess of red configured the excess
// is the reason it is left alone; without it the ratio decides alone and the eye is treated.
TEST_F(ReportRun, RedExcessIsItsOwnCheckWhenConfigured) {
  const ocu_portrait::Portrait p = darkPupils();
  nlohmann::json config = laxRatioConfig();
  nlohmann::json& check = config["checkControl"];
  check.erase("thresholdPupilRedContrast");  // the ratio and the excess alone
  for (const bool withExcess : {true, false}) {
    SCOPED_TRACE(withExcess ? "with the excess" : "without it");
    const std::string name = withExcess ? "excess" : "ratio";
    if (withExcess) {
      check["thresholdPupilRedExcess"] = 85;
    } else {
      check.erase("thresholdPupilRedExcess");
    }
    std::ofstream(path(name + ".json")) << config.dump(2);
    paint(name, p, p.faces);
    ASSERT_EQ(run(name, {"-c", path(name + ".json")}), 0) << slurp(path("stderr.txt"));
    const RunRecord log = readRunRecord(this->log(name), 1);
    ASSERT_EQ(log.faces.size(), 1u);
    for (const Side side : {Side::kLeft, Side::kRight}) {
      const EyeRun& d = eyeOf(log.faces[0], side);
      std::vector<std::string> names;
      for (const CheckRow& r : d.checks) names.push_back(r.name);
      const bool listed = std::find(names.begin(), names.end(), "thresholdPupilRedExcess") !=
                          names.end();
      EXPECT_EQ(listed, withExcess);
      if (withExcess) {
        EXPECT_EQ(d.fate, EyeFate::kNotRed);
        ASSERT_GE(d.reason, 1);
        EXPECT_EQ(d.checks[static_cast<size_t>(d.reason)].name, "thresholdPupilRedExcess");
        EXPECT_EQ(d.checks[static_cast<size_t>(d.reason) - 1].name, "thresholdRed2avgOfGB");
        EXPECT_EQ(d.checks[static_cast<size_t>(d.reason) - 1].state, CheckState::kPass);
      } else {
        EXPECT_EQ(d.fate, EyeFate::kRed);
        EXPECT_LT(d.reason, 0);
      }
    }
  }
}

// The painted dark pupils' excess of red (some 7 levels) is below their whites' (some 14), a
// contrast of about -6. With a lax ratio the minimum contrast with the iris and the white is a
// check of its own after the ratio and the excess, named as the reason when it is the test that
// fails.
TEST_F(ReportRun, RedContrastIsItsOwnCheckWhenConfigured) {
  const ocu_portrait::Portrait p = darkPupils();
  nlohmann::json config = laxRatioConfig();
  nlohmann::json& check = config["checkControl"];
  const double kUnset = NAN;  // the key left out
  struct Case {
    const char* name;
    double excess, contrast;
    const char* reason;           // the check named as the reason, "" for a red eye
    CheckState contrastState;     // ignored when the contrast is left out
  } cases[] = {
      {"contrast_refuses", kUnset, 10, "thresholdPupilRedContrast", CheckState::kFail},
      {"excess_then_contrast", -100, 10, "thresholdPupilRedContrast", CheckState::kFail},
      {"excess_first", 85, 10, "thresholdPupilRedExcess", CheckState::kNotReached},
      {"contrast_holds", kUnset, -20, "", CheckState::kPass},
      {"neither", kUnset, kUnset, "", CheckState::kPass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check.erase("thresholdPupilRedExcess");
    check.erase("thresholdPupilRedContrast");
    if (!std::isnan(c.excess)) check["thresholdPupilRedExcess"] = c.excess;
    if (!std::isnan(c.contrast)) check["thresholdPupilRedContrast"] = c.contrast;
    std::ofstream(path(std::string(c.name) + ".json")) << config.dump(2);
    paint(c.name, p, p.faces);
    ASSERT_EQ(run(c.name, {"-c", path(std::string(c.name) + ".json")}), 0)
        << slurp(path("stderr.txt"));
    const RunRecord log = readRunRecord(this->log(c.name), 1);
    ASSERT_EQ(log.faces.size(), 1u);
    const std::string page = slurp(photoDir(c.name) + "/page.html");
    for (const Side side : {Side::kLeft, Side::kRight}) {
      SCOPED_TRACE(sideName(side));
      const EyeRun& d = eyeOf(log.faces[0], side);
      auto row = [&](const char* n) -> const CheckRow* {
        for (const CheckRow& r : d.checks)
          if (r.name == n) return &r;
        return nullptr;
      };
      const CheckRow* contrast = row("thresholdPupilRedContrast");
      ASSERT_EQ(contrast != nullptr, !std::isnan(c.contrast));
      EXPECT_EQ(row("thresholdPupilRedExcess") != nullptr, !std::isnan(c.excess));
      if (contrast) {
        EXPECT_EQ(contrast->state, c.contrastState);
        EXPECT_EQ(contrast->tableRow, "COLOR_DISTRIBUTION");
        char threshold[64];
        std::snprintf(threshold, sizeof threshold, "P - min(I, W) >= %.2f", c.contrast);
        EXPECT_EQ(contrast->threshold, threshold);
        EXPECT_EQ(contrast->measured.rfind("P - min(I, W) = ", 0), 0u) << contrast->measured;
      }
      if (c.reason[0] == '\0') {
        EXPECT_EQ(d.fate, EyeFate::kRed);
        EXPECT_LT(d.reason, 0);
        continue;
      }
      EXPECT_EQ(d.fate, EyeFate::kNotRed);
      ASSERT_GE(d.reason, 1);
      EXPECT_EQ(d.checks[static_cast<size_t>(d.reason)].name, c.reason);
      EXPECT_EQ(row("thresholdRed2avgOfGB")->state, CheckState::kPass);
      for (size_t i = static_cast<size_t>(d.reason) + 1; i < d.checks.size(); ++i)
        EXPECT_EQ(d.checks[i].state, CheckState::kNotReached) << d.checks[i].name;
      // The page names the same check.
      EXPECT_NE(eyeSection(page, 1, sideName(side))
                    .find("data-check=\"" + std::string(c.reason) + "\""),
                std::string::npos);
    }
  }
}

TEST_F(ReportRun, LogCutShortKeepsWhatWasReadAndClaimsNoMore) {
  const ocu_portrait::Portrait p = threeFaces();
  paint("three", p, p.faces);
  ASSERT_EQ(run("three"), 0);
  const std::string full = log("three");
  // Cut inside the second face's table, after its eye sizes.
  size_t cutAt = full.find("IRIS_RADIUS");
  cutAt = full.find("IRIS_RADIUS", cutAt + 1);
  ASSERT_NE(cutAt, std::string::npos);
  RunRecord log = readRunRecord(full.substr(0, cutAt), 3);
  ASSERT_EQ(log.faces.size(), 3u);
  EXPECT_TRUE(log.cutShort);
  EXPECT_TRUE(log.faces[0].tableComplete);
  EXPECT_TRUE(log.faces[1].hasTable);
  EXPECT_FALSE(log.faces[1].tableComplete);
  EXPECT_FALSE(log.faces[2].hasTable);
  EXPECT_EQ(cellValue(log.faces[1], 1, "EYE_SIZE/Rect(L,R)"), p.faces[1].right.box.evenAligned().left);
  EXPECT_TRUE(std::isnan(cellValue(log.faces[1], 0, "IRIS_RADIUS/radius")));

  const EyeRun& d = eyeOf(log.faces[1], Side::kLeft);
  EXPECT_EQ(d.fate, EyeFate::kUnknown);
  EXPECT_EQ(d.reason, -1);
  for (const CheckRow& r : d.checks) EXPECT_NE(r.state, CheckState::kFail) << r.tableRow;
  EXPECT_EQ(eyeOf(log.faces[2], Side::kRight).fate, EyeFate::kUnknown);
  // Dumps of the faces without a whole table are not guessed onto a face.
  RunRecord whole = readRunRecord(full, 3);
  placeDumps(whole, dumpFiles("three"));
  placeDumps(log, dumpFiles("three"));
  for (size_t s = 0; s < 2; ++s) EXPECT_EQ(log.faces[0].eyes[s].dumps, whole.faces[0].eyes[s].dumps);
  EXPECT_TRUE(log.faces[1].eyes[0].dumps.empty());
  EXPECT_TRUE(log.faces[2].eyes[1].dumps.empty());
  size_t later = 0;
  for (size_t f = 1; f < 3; ++f)
    later += whole.faces[f].eyes[0].dumps.size() + whole.faces[f].eyes[1].dumps.size();
  EXPECT_GT(later, 0u);
  EXPECT_EQ(log.unplacedDumps.size(), later);
}

TEST_F(ReportRun, FaceStoppedBeforeItsTableKeepsItsLines) {
  const ocu_portrait::Portrait p = threeFaces();
  std::vector<ocu_portrait::FaceMarks> marks = p.faces;
  marks[1].regionScores.resize(5);  // the library refuses the face before its checks
  paint("three", p, marks);
  EXPECT_EQ(run("three"), 3);
  const RunRecord log = readRunRecord(this->log("three"), 3);
  ASSERT_EQ(log.faces.size(), 3u);
  EXPECT_TRUE(log.faces[0].tableComplete);
  EXPECT_FALSE(log.faces[1].hasTable);
  ASSERT_FALSE(log.faces[1].errors.empty());
  EXPECT_NE(log.faces[1].errors[0].find("scoresOfRegion.size(=5)"), std::string::npos);
  EXPECT_TRUE(log.faces[0].errors.empty());
  EXPECT_TRUE(log.faces[2].lines.empty());
  const std::string page = slurp(photoDir("three") + "/page.html");
  EXPECT_NE(page.find("stopped before it (wrong binocular.scoresOfRegion.size(=5)"),
            std::string::npos);
  EXPECT_NE(page.find("id=\"failure\""), std::string::npos);
}

// The lines of faces and eyes left alone where the table alone does not tell: a red eye that the
// tool kept untouched, a face the library stopped at, a log without the face, no faces at all.
TEST_F(ReportRun, LeftAloneLinesAlsoNameWhatTheTableDoesNotTell) {
  ocu_portrait::PortraitOptions o;
  const ocu_portrait::Portrait red = ocu_portrait::makePortrait(o);
  paint("red", red, red.faces);
  ASSERT_EQ(run("red"), 0);
  const std::string redLog = log("red");  // the next run's report replaces this one
  const ocu_portrait::Portrait three = threeFaces();
  std::vector<ocu_portrait::FaceMarks> marks = three.faces;
  marks[1].regionScores.resize(5);  // the library refuses the face before its checks
  paint("three", three, marks);
  ASSERT_EQ(run("three"), 3);
  const std::string stoppedLog = log("three");
  const std::string unchanged = "pupil red, but the treatment darkened nothing inside its iris";
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::array<bool, 2>> treated;
    std::string landmarksFile;
    size_t skipped;
    std::vector<std::string> heads;  // each line begins with its head
  } cases[] = {
      {"both treated", redLog, {{true, true}}, "", 0, {}},
      {"red, kept untouched", redLog, {{false, false}}, "", 0, {"face 1 left alone: " + unchanged}},
      {"red, one kept untouched", redLog, {{true, false}}, "", 0,
       {"face 1 half-corrected: right eye left alone: " + unchanged}},
      {"stopped before its checks", stoppedLog, {{true, true}, {false, false}, {true, true}}, "", 0,
       {"face 2 left alone: the library stopped before its checks (wrong "
        "binocular.scoresOfRegion.size(=5)!"}},
      {"no log", "", {{false, false}}, "", 0,
       {"face 1 left alone: no diagnosis in the library's log"}},
      {"nothing found", "", {}, "", 0,
       {"no face found: for a close-up, point at the eyes with --eye X,Y"}},
      {"all skipped", "", {}, "", 2,
       {"no face left to treat (2 faces skipped, above): point at the eyes with --eye X,Y"}},
      {"empty landmarks file", "", {}, "x.json", 0, {"no face in x.json: nothing to treat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord record = readRunRecord(c.log, c.treated.size());
    for (size_t f = 0; f < c.treated.size(); ++f)
      for (size_t s = 0; s < 2; ++s) record.faces[f].eyes[s].treated = c.treated[f][s];
    const std::vector<std::string> lines = leftAloneLines(record, c.landmarksFile, c.skipped);
    ASSERT_EQ(lines.size(), c.heads.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.heads[i], 0), 0u) << lines[i];
  }
}

// Above level four the library still runs at four for the tool to read its table: the page has
// the values, while the user's standard output shows none of the library's lines.
TEST_F(ReportRun, AboveLevelFourThePageStillHasTheValues) {
  ocu_portrait::PortraitOptions o;
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
  paint("one", p, p.faces);
  ASSERT_EQ(run("one", {"--debug-level", "5"}), 0);
  const RunRecord log = readRunRecord(this->log("one"), 1);
  EXPECT_TRUE(log.faces[0].hasTable);
  EXPECT_EQ(log.levelDebug, 4);
  const std::string page = slurp(photoDir("one") + "/page.html");
  EXPECT_EQ(page.find("id=\"missing-values\""), std::string::npos);
  EXPECT_NE(eyeSection(page, 1, "left").find("every check passed and the eye was treated"),
            std::string::npos);
  EXPECT_EQ(slurp(path("stdout.txt")).find("[Ocumend]"), std::string::npos);
}

TEST_F(ReportRun, FileNamesWithMarkupAreEscapedInTextAndLinks) {
  ocu_portrait::PortraitOptions o;
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
  const std::string name = "<i>&\"x' y";
  paint(name, p, p.faces);
  ASSERT_EQ(run(name), 0) << slurp(path("stderr.txt"));
  const std::string index = slurp(path("report/index.html"));
  EXPECT_NE(index.find("&lt;i&gt;&amp;&quot;x&#39; y.png</a>"), std::string::npos);
  EXPECT_NE(index.find("href=\"%3Ci%3E%26%22x%27%20y.png/page.html\""), std::string::npos);
  const std::string page = slurp(photoDir(name) + "/page.html");
  EXPECT_NE(page.find("landmarks file &lt;i&gt;&amp;&quot;x&#39; y.landmarks.json"),
            std::string::npos);
  for (const std::string* html : {&index, &page}) {
    EXPECT_EQ(html->find("<i>&"), std::string::npos);
    EXPECT_EQ(html->find("x' y"), std::string::npos);
  }
}

TEST_F(ReportRun, FoundFacesShowTheirFoundPoints) {
#if !OCU_TOOL_FINDS_FACES
  GTEST_SKIP() << "built without the face finder";
#endif
  ocu_portrait::PortraitOptions o;
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
  paint("one", p, p.faces);
  fs::remove(path("one.landmarks.json"));
  std::string cmd = "cd " + quote(dir_) + " && " + quote(tool_) +
                    " --report report --landmarks-out found.json one.png out.png >stdout.txt 2>stderr.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(path("stderr.txt"));
  const std::string page = slurp(photoDir("one") + "/page.html");
  EXPECT_NE(page.find("(found by ocumend)"), std::string::npos);
  const nlohmann::json found = nlohmann::json::parse(slurp(path("found.json")));
  ASSERT_EQ(found["faces"].size(), 1u);
  std::vector<uint8_t> rgb;
  int32_t w = 0, h = 0;
  std::string error;
  ASSERT_TRUE(ocu_tools::readRgbImage(photoDir("one") + "/photo.png", ocu_tools::FileFormat::kPng,
                                      rgb, w, h, error))
      << error;
  ASSERT_EQ(w, p.yuvWidth);  // shown at full size
  // The found iris and pupil points are marked magenta on the photo.
  for (int k = 95; k <= 100; ++k) {
    const int x = found["faces"][0]["points"][k][0].get<int>();
    const int y = found["faces"][0]["points"][k][1].get<int>();
    const uint8_t* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
    EXPECT_TRUE(px[0] == 255 && px[1] == 0 && px[2] == 255) << "point " << k;
  }
}

// A close-up with no face (a real photo of the annotated set, read where it lies): its eyes are
// found by the eye-pair finder, and the page and the landmarks file written say what the record
// is and how its pose was set, as its pose bears out: the roll of the line through the pupils,
// yaw and pitch 0.
TEST_F(ReportRun, EyesFoundWithoutAFaceSayHowTheirPoseWasSet) {
#if !OCU_TOOL_FINDS_FACES || !OCU_TOOL_FINDS_EYES
  GTEST_SKIP() << "built without the face finder or the eye-pair finder";
#endif
  const char* env = std::getenv("OCU_REDEYE_PHOTOS");
  const std::string set = env && *env ? env : std::string(OCU_SOURCE_DIR) + "/../shared/redeye-photos";
  const std::string photo = set + "/photos/paul_macro.jpg";
  if (!fs::exists(photo)) GTEST_SKIP() << "no annotated real photos at " << set << " (set OCU_REDEYE_PHOTOS)";
  std::string cmd = "cd " + quote(dir_) + " && " + quote(tool_) + " --report report --landmarks-out found.json " +
                    quote(photo) + " out.jpg >stdout.txt 2>stderr.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(path("stderr.txt"));
  const std::string page = slurp(path("report/paul_macro.jpg/page.html"));
  EXPECT_NE(page.find("Record built from the eye pair at"), std::string::npos);
  EXPECT_NE(page.find("roll from the line through the pupils, yaw and pitch not measured"),
            std::string::npos);
  const nlohmann::json found = nlohmann::json::parse(slurp(path("found.json")));
  ASSERT_EQ(found["faces"].size(), 1u);
  const auto& f = found["faces"][0];
  const double dx = f["points"][99][0].get<double>() - f["points"][96][0].get<double>();
  const double dy = f["points"][99][1].get<double>() - f["points"][96][1].get<double>();
  EXPECT_NEAR(f["pose"]["roll"].get<double>(), std::atan2(dy, dx) * 180.0 / 3.14159265358979, 0.5);
  EXPECT_EQ(f["pose"]["yaw"].get<double>(), 0.0);
  EXPECT_EQ(f["pose"]["pitch"].get<double>(), 0.0);
  ASSERT_TRUE(f.contains("note"));
  EXPECT_NE(f["note"].get<std::string>().find("built from the eye pair at"), std::string::npos);
}

// The widths of the runs of dashes in the table's rule line under its header.
std::vector<size_t> ruleWidths(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("] ", line.find("[Ocumend] [") + 10);
    const std::string text = at == std::string::npos ? line : line.substr(at + 2);
    if (text.empty() || text[0] != '-' || text.find_first_not_of("- ") != std::string::npos)
      continue;
    std::vector<size_t> widths;
    std::istringstream runs(text);
    for (std::string r; runs >> r;) widths.push_back(r.size());
    return widths;
  }
  return {};
}

// A portrait pasted into a grey canvas of another shape and size, as raw NV21: its eyes'
// coordinates and the photo's size take four digits. On the large photo the face is as large
// as a close portrait on it, its iris radius three digits, and the table's eye columns widen.
TEST_F(ReportRun, TallWideAndLargePhotosReadTheirWidenedColumns) {
  const ocu_portrait::Portrait small = ocu_portrait::makePortrait(ocu_portrait::PortraitOptions());
  ocu_portrait::PortraitOptions closeUp;
  closeUp.width = 2600;
  closeUp.height = 1600;
  closeUp.facePlacements = {face(1300, 800, 2400, 0, ocu_portrait::PupilColour::kRed,
                                 ocu_portrait::PupilColour::kRed)};
  const ocu_portrait::Portrait large = ocu_portrait::makePortrait(closeUp);
  struct Case {
    const char* name;
    const ocu_portrait::Portrait& p;
    int32_t width, height, dx, dy;  // the canvas, and where the portrait's top left goes
    bool widens;
  } cases[] = {
      {"tall", small, 640, 2000, 0, 1500, false},
      {"wide", small, 3000, 480, 2300, 0, false},
      {"large", large, 6000, 4000, 3200, 2200, true},
  };
  const size_t narrow = ruleWidths([&] {
    paint("small", small, small.faces);
    EXPECT_EQ(run("small"), 0);
    return log("small");
  }())[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ocu_portrait::Portrait& p = c.p;
    std::vector<uint8_t> frame(static_cast<size_t>(c.width) * c.height * 3 / 2, 128);
    uint8_t* chroma = frame.data() + static_cast<size_t>(c.width) * c.height;
    for (int32_t y = 0; y < p.yuvHeight; ++y) {
      std::copy_n(&p.luma[static_cast<size_t>(y) * p.yuvWidth], p.yuvWidth,
                  &frame[static_cast<size_t>(y + c.dy) * c.width + c.dx]);
      if (y % 2 == 0)
        std::copy_n(&p.chroma[static_cast<size_t>(y / 2) * p.yuvWidth], p.yuvWidth,
                    chroma + static_cast<size_t>((y + c.dy) / 2) * c.width + c.dx);
    }
    std::ofstream(path(std::string(c.name) + ".nv21"), std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    std::vector<ocu_portrait::FaceMarks> marks = p.faces;
    for (Coord& pt : marks[0].points) pt = {pt.x + c.dx, pt.y + c.dy};
    std::ofstream(path(std::string(c.name) + ".landmarks.json")) << ocu_portrait::landmarksJson(marks);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string cmd = "cd " + quote(dir_) + " && " + quote(tool_) + " --report report -l " +
                            quote(std::string(c.name) + ".landmarks.json") + " --size " + size +
                            " " + c.name + ".nv21 out_" + c.name + ".nv21 >stdout.txt 2>stderr.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(path("stderr.txt"));

    const std::string text = slurp(path("report/" + std::string(c.name) + ".nv21/library.log"));
    const std::vector<size_t> widths = ruleWidths(text);
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_EQ(widths[1] > narrow, c.widens) << widths[1] << " against " << narrow;
    const RunRecord rec = readRunRecord(text, 1);
    ASSERT_TRUE(rec.faces[0].tableComplete);
    const auto* image = valuesOfCondition(rec.faces[0], "CONTOUR_COORDS/image size(W");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(*image, (std::vector<double>{double(c.width), double(c.height)}));
    for (int s = 0; s < 2; ++s) {
      const ocu_portrait::Box box = (s == 0 ? p.faces[0].left : p.faces[0].right).box.evenAligned();
      EXPECT_EQ(cellValue(rec.faces[0], s, "EYE_SIZE/Rect(L,R)", 0), box.left + c.dx);
      EXPECT_EQ(cellValue(rec.faces[0], s, "EYE_SIZE/Rect(T,B)", 1), box.bottom + c.dy);
      EXPECT_NEAR(cellValue(rec.faces[0], s, "COLOR_DISTRIBUTION/P.RGB", 0), 200, 30);
      const EyeRun& eye = eyeOf(rec.faces[0], static_cast<Side>(s));
      EXPECT_EQ(eye.fate, EyeFate::kRed);
      for (const CheckRow& r : eye.checks) EXPECT_EQ(r.state, CheckState::kPass) << r.name;
    }
  }
}

// Each check that can be the first to fail, made to fail on the painted portrait by its
// setting or by the landmarks, is named as the eye's reason with its words and numbers; the
// checks before it passed and those after it were not reached.
TEST_F(ReportRun, EveryCheckThatCanFailFirstIsTheReason) {
  enum class Marks { kAsPainted, kCornerOutside, kEyeballUnsure, kLeftPupilAside, kRightUnsure };
  struct Case {
    const char* name;
    const char* setting;  // of checkControl, "" for none
    double value;
    Marks marks;
    std::array<const char*, 2> row, check;  // left, right; "" for an eye treated
  } cases[] = {
      {"contour", "", 0, Marks::kCornerOutside, {"CONTOUR_COORDS", ""}, {"CONTOUR_COORDS", ""}},
      {"eyeball", "", 0, Marks::kEyeballUnsure, {"EYEBALL_SCORES", ""}, {"thresholdScore", ""}},
      {"size", "thresholdEyeSize", 200, Marks::kAsPainted, {"EYE_SIZE", "EYE_SIZE"},
       {"thresholdEyeSize", "thresholdEyeSize"}},
      {"radius", "thresholdIrisRadius", 50, Marks::kAsPainted, {"IRIS_RADIUS", "IRIS_RADIUS"},
       {"thresholdIrisRadius", "thresholdIrisRadius"}},
      {"ratio", "ratioRadiusHalf2HalfMin", 1.2, Marks::kAsPainted, {"IRIS_RADIUS", "IRIS_RADIUS"},
       {"ratioRadiusHalf2HalfMin/Max", "ratioRadiusHalf2HalfMin/Max"}},
      {"posture", "thresholdEyeballDefAngle", 1, Marks::kAsPainted,
       {"POSE_EYEBALL", "POSE_EYEBALL"}, {"thresholdEyeballDefAngle", "thresholdEyeballDefAngle"}},
      // The left pupil moved aside: its posture fails, and the right eye goes with it.
      {"pair", "thresholdEyeballDefAngle", 8, Marks::kLeftPupilAside,
       {"POSE_EYEBALL", "POSE_EYEBALL"}, {"thresholdEyeballDefAngle", "thresholdEyeballDefAngle"}},
      // The right eye refused before its posture: the left one is treated whatever its posture.
      {"lone", "thresholdEyeballDefAngle", 1, Marks::kRightUnsure, {"", "REGION_SCORES"},
       {"", "thresholdScore"}},
  };
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(ocu_portrait::PortraitOptions());
  const nlohmann::json shipped =
      nlohmann::json::parse(slurp(std::string(OCU_SOURCE_DIR) + "/config/default.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ocu_portrait::FaceMarks> marks = p.faces;
    ocu_portrait::FaceMarks& m = marks[0];
    const size_t first = ocu_portrait::kLeftContourFirst;
    if (c.marks == Marks::kCornerOutside) m.points[first].x = -3;
    if (c.marks == Marks::kEyeballUnsure)
      for (size_t k : {95, 96, 97, 41, 42, 43, 47, 48, 49}) m.pointScores[k] = 0.1f;
    if (c.marks == Marks::kLeftPupilAside)
      for (size_t k : {95, 96, 97}) m.points[k].x += 8;
    if (c.marks == Marks::kRightUnsure) m.regionScores[5] = 0.1f;
    nlohmann::json config = shipped;
    if (c.setting[0] != '\0') config["checkControl"][c.setting] = c.value;
    std::ofstream(path(std::string(c.name) + ".json")) << config.dump(2);
    paint(c.name, p, marks);
    ASSERT_EQ(run(c.name, {"-c", path(std::string(c.name) + ".json")}), 0)
        << slurp(path("stderr.txt"));
    RunRecord rec = readRunRecord(log(c.name), 1);
    for (int s = 0; s < 2; ++s) {
      SCOPED_TRACE(s == 0 ? "left" : "right");
      EyeRun& eye = rec.faces[0].eyes[static_cast<size_t>(s)];
      const CheckRow* failed = eye.firstFailing();
      if (c.row[static_cast<size_t>(s)][0] == '\0') {
        EXPECT_EQ(failed, nullptr);
        EXPECT_EQ(eye.fate, EyeFate::kRed);
        eye.treated = true;
        continue;
      }
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->tableRow, c.row[static_cast<size_t>(s)]);
      EXPECT_EQ(failed->name, c.check[static_cast<size_t>(s)]);
      EXPECT_EQ(failed->state, CheckState::kFail);
      EXPECT_EQ(eye.fate, EyeFate::kRefused);
      EXPECT_FALSE(failed->failure.empty());
      for (int i = 0; i < eye.reason; ++i)
        EXPECT_EQ(eye.checks[static_cast<size_t>(i)].state, CheckState::kPass)
            << eye.checks[static_cast<size_t>(i)].name;
      // A test sharing the reason's row shares its verdict: only later rows were not reached.
      for (size_t i = static_cast<size_t>(eye.reason) + 1; i < eye.checks.size(); ++i) {
        if (eye.checks[i].tableRow == failed->tableRow) continue;
        EXPECT_EQ(eye.checks[i].state, CheckState::kNotReached) << eye.checks[i].name;
      }
    }
    // The reasons in plain words name the same check, with the comparison that failed.
    const std::vector<std::string> lines = leftAloneLines(rec, "", 0);
    ASSERT_FALSE(lines.empty());
    const CheckRow* named = rec.faces[0].eyes[c.row[0][0] ? 0 : 1].firstFailing();
    EXPECT_NE(lines[0].find(named->words + " (" + named->name + ", " + named->failure + ")"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(named->words.find(" failed"), std::string::npos) << named->words;
    if (c.marks == Marks::kRightUnsure) {
      const CheckRow& posture = rec.faces[0].eyes[0].checks[8];
      EXPECT_EQ(posture.tableRow, "POSE_EYEBALL");
      EXPECT_EQ(posture.state, CheckState::kIgnored);
    }
    if (c.marks == Marks::kLeftPupilAside) {
      EXPECT_EQ(rec.faces[0].eyes[1].firstFailing()->measured, "the other eye's posture failed");
    }
  }
}

// Identifiers of the library's sequence: x(n) = 48271^n mod (2^31 - 1).
long long sequenceId(int n) {
  unsigned long long x = 1;
  for (int i = 0; i < n; ++i) x = x * 48271u % 2147483647u;
  return static_cast<long long>(x);
}

TEST(ReportDumps, SameSizedDumpsGoByTheOrderTheyWereMadeInAndSkipRefusedEyes) {
  // Three faces, eye rectangles all 46x22; the left eye of face 2 is refused by its pose.
  auto table = [](const char* leftVerdicts) {
    const std::string dashes = "[Ocumend] [info] " + std::string(20, '-') + " " +
                               std::string(20, '-') + " " + std::string(20, '-') + " " +
                               std::string(9, '-') + " " + std::string(11, '-') + "\n";
    char line[200];
    std::snprintf(line, sizeof line, "[Ocumend] [info] %-20s %-20s %-20s %-9s %-11s\n", "",
                  "LEFT_EYE", "RIGHT_EYE", "CONDITION", "DIAGNOSE");
    std::string t = "[Ocumend] [info] ====\n" + std::string(line) + dashes;
    for (const char* r : {"POSE_FACE", "REGION_SCORES", "CONTOUR_COORDS", "EYEBALL_SCORES",
                          "EYE_SIZE", "IRIS_RADIUS", "OPEN_SIZE", "POSE_EYEBALL",
                          "COLOR_DISTRIBUTION"}) {
      const char* size = std::string(r) == "EYE_SIZE" ? "Size(WxH): 46x22" : "";
      std::snprintf(line, sizeof line, "[Ocumend] [info] %-20s %-20s %-20s %-9s %s true\n", r,
                    size, size, "", leftVerdicts);
      t += line + dashes;
    }
    return t + "[Ocumend] [info] ====\n";
  };
  const std::string log = "[Ocumend] [info] time of makeProgram = 0.01 ms\n" + table("true") +
                          table("false") + table("true");
  RunRecord rec = readRunRecord(log, 3);
  ASSERT_EQ(rec.faces.size(), 3u);
  ASSERT_EQ(eyeOf(rec.faces[1], Side::kLeft).fate, EyeFate::kRefused);
  ASSERT_EQ(eyeOf(rec.faces[1], Side::kRight).fate, EyeFate::kRed);

  // Made in this order: face 1 left, face 1 right, face 2 right, face 3 left, face 3 right;
  // listed in another order, as a directory listing gives them.
  auto name = [](const char* kind, int n) {
    return std::string(kind) + "_46x22_id" + std::to_string(sequenceId(n)) + ".bmp";
  };
  const std::vector<std::string> files = {
      name("maskPupilRight", 31), name("maskPupilLeft", 40),  name("maskPupilRight", 12),
      name("maskPupilLeft", 10),  name("maskPupilRight", 25), "inputImg_640x480_id48271.NV21"};
  RunRecord odd = rec;
  placeDumps(rec, files);
  auto pupilMask = [&](size_t f, size_t s) { return rec.faces[f].eyes[s].dumps.at("maskPupil"); };
  EXPECT_TRUE(rec.unplacedDumps.empty()) << rec.dumpNote;
  EXPECT_EQ(pupilMask(0, 0), files[3]);
  EXPECT_EQ(pupilMask(0, 1), files[2]);
  EXPECT_TRUE(rec.faces[1].eyes[0].dumps.empty());
  EXPECT_EQ(pupilMask(1, 1), files[4]);
  EXPECT_EQ(pupilMask(2, 0), files[1]);
  EXPECT_EQ(pupilMask(2, 1), files[0]);
  EXPECT_EQ(rec.wholeImageDumps, std::vector<std::string>{files[5]});

  // A name outside the sequence, or one of no known form, is not placed.
  placeDumps(odd, {"maskPupilLeft_46x22_id5.bmp", "notes.txt"});
  EXPECT_EQ(odd.unplacedDumps, std::vector<std::string>{"maskPupilLeft_46x22_id5.bmp"});
  EXPECT_FALSE(odd.dumpNote.empty());
}

// An error line names its face by index; an index no photo can have (or one that overflows) is
// not a face, so a log file cannot make the reader allocate faces without bound.
TEST(ReportReader, ErrorLinesNameTheirFaceWithinBounds) {
  const std::string preamble = "[Ocumend] [info] time of makeProgram = 0.01 ms\n";
  const RunRecord named =
      readRunRecord(preamble + "[Ocumend] [error] processor[EyeChecker,oo:1] failed!\n", 1);
  ASSERT_EQ(named.faces.size(), 2u);
  EXPECT_EQ(named.faces[1].errors.size(), 1u);
  for (const char* index : {"99999999999999999999", "4294967296", "65536", "-1", "x"}) {
    SCOPED_TRACE(index);
    const RunRecord rec = readRunRecord(
        preamble + "[Ocumend] [error] processor[EyeChecker,oo:" + index + "] failed!\n", 1);
    EXPECT_EQ(rec.faces.size(), 1u);
  }
}

#else
TEST(ReportReader, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
