// The internal half of the entry points: the marks a landmark record becomes, the handle
// fields a configuration file fills, and the per-call state the handle keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "framework/algo_handle.h"
#include "interface/orva_ocumend_internal.h"
#include "orva_ocumend_api.h"
#include "support/files.h"
#include "support/frame.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// The trailing slash matters, because the tests append bare file names such as "config_full.json"
// directly to this string.
const std::string kDataDir = std::string(OCU_SOURCE_DIR) + "/tests/data/";

// Landmark point n is (1000 + n, 2000 + n) with confidence n / 1000, so every target entry
// tells which landmark it came from.
struct Landmarks {
  // These vectors own the memory that lm points into. A copy of lm stays usable only while this
  // object lives, and a copied Landmarks would still point into the buffers of the one it was
  // copied from.
  std::vector<Coord> coords;
  std::vector<float> coordScores;
  std::vector<float> scores;
  OLandmark lm{};
  // Each landmark is traceable by its number: n = 39 becomes the point (1039, 2039) with
  // confidence 0.039.
  Landmarks(int coordNum, int scoreNum) : coords(coordNum), coordScores(coordNum), scores(scoreNum) {
    for (int n = 0; n < coordNum; ++n) {
      coords[n] = Coord{1000 + n, 2000 + n};
      // expectFrom repeats this same float division, so the confidences can be compared for exact
      // equality without a tolerance.
      coordScores[n] = static_cast<float>(n) / 1000.0f;
    }
    // Region scores all differ, running 0.5, 1.5, 2.5 and so on, so a lost or swapped score shows
    // up when the whole list is compared.
    for (int i = 0; i < scoreNum; ++i) scores[i] = 0.5f + static_cast<float>(i);
    lm.coords = coords.data();
    lm.coordScores = coordScores.data();
    lm.coordNum = coordNum;
    // A count of zero goes with a null pointer, which covers the record that carries no region
    // scores at all.
    lm.scores = scoreNum > 0 ? scores.data() : nullptr;
    lm.scoreNum = scoreNum;
    // Three different values that a float holds exactly. The first test reads them back as roll,
    // yaw and pitch in this order, so mixing up two angles fails.
    lm.pose[0] = -12.5f;
    lm.pose[1] = 3.25f;
    lm.pose[2] = 7.0f;
  }
};

// Checks that points holds the unbroken run of landmarks first to first + count - 1, in order. The
// size checks come first because the loop indexes both lists up to count. A failed size check
// leaves only this helper, and the calling test carries on with its next line.
void expectFrom(const MarkedPoints& points, int first, int count) {
  ASSERT_EQ(points.coords.size(), static_cast<size_t>(count));
  ASSERT_EQ(points.scores.size(), static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(points.coords[k].x, 1000 + first + k) << k;
    EXPECT_EQ(points.coords[k].y, 2000 + first + k) << k;
    EXPECT_EQ(points.scores[k], static_cast<float>(first + k) / 1000.0f) << k;
  }
}

TEST(ConvertLandmark, IndexTablePoseAndRegionScores) {
  // 130 landmarks is more than the 101 that a record must have, so this also shows that surplus
  // points are accepted and do not shift the index table.
  Landmarks faces(130, 11);
  BinocularMarked marked;
  ASSERT_EQ(convertLandmark(faces.lm, 2, marked), ODKResultSuccess);
  EXPECT_EQ(marked.index, 2);
  EXPECT_EQ(marked.pose.roll, -12.5f);
  EXPECT_EQ(marked.pose.yaw, 3.25f);
  EXPECT_EQ(marked.pose.pitch, 7.0f);
  EXPECT_EQ(marked.scoresOfRegion, faces.scores);  // any count is converted, 11 included
  expectFrom(marked.left.contour, 39, ContourId::CONTOUR_ID_COUNT);
  expectFrom(marked.left.pupil, 95, PupilId::PUPIL_ID_COUNT);
  expectFrom(marked.right.contour, 51, ContourId::CONTOUR_ID_COUNT);
  expectFrom(marked.right.pupil, 98, PupilId::PUPIL_ID_COUNT);
  // The pupil centres are landmarks 96 and 99.
  EXPECT_EQ(marked.left.pupil.coords[1].x, 1096);
  // Position 1 of a run starting at 98 is landmark 99, hence x = 1000 + 99.
  EXPECT_EQ(marked.right.pupil.coords[1].x, 1099);
}

TEST(ConvertLandmark, VerboseLinesCarryTheFaceIndex) {
  // Both expected lines are verbose ones, so the level is set here rather than left to whatever an
  // earlier test chose.
  ocu::setDebugLevel(1);
  Landmarks faces(101, 0);
  ocu_test::LogCapture logs;
  BinocularMarked marked;
  ASSERT_EQ(convertLandmark(faces.lm, 2, marked), ODKResultSuccess);
  EXPECT_TRUE(marked.scoresOfRegion.empty());
  // Comparing the whole list fixes the number of lines and their order too: the score count is
  // logged before the landmark count, and nothing else is logged on success. The 2 in brackets is
  // the face index passed to the call.
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"[verbo] olandmark[2].scoreNum = 0",
                                                    "[verbo] olandmark[2].coordNum = 101"}));
  EXPECT_EQ(logs.records()[0].priority, 2);
}

TEST(ConvertLandmark, RefusedRecordLeavesTheOutputAlone) {
  Landmarks faces(101, 10);
  // 100 is the largest refused count. The arrays still hold 101 entries and the pointers stay
  // valid, so the count alone causes the refusal.
  faces.lm.coordNum = 100;
  BinocularMarked marked;
  // Marker values that the call would overwrite if it filled any part of the output before
  // checking the record; 77 also differs from the face index 4.
  marked.index = 77;
  marked.scoresOfRegion = {1.0f};
  ocu_test::LogCapture logs;
  EXPECT_EQ(convertLandmark(faces.lm, 4, marked), ODKResultCheckFailed);
  EXPECT_EQ(marked.index, 77);
  EXPECT_EQ(marked.scoresOfRegion.size(), 1u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].priority, 6);
  // rfind with position 0 can match only at the start of the text, so this is a prefix test. What
  // follows the opening bracket is left free.
  EXPECT_EQ(logs.records()[0].text.rfind("[error] olandmark[4].coordNum = 100 is below 101! (", 0),
            0u);
}

TEST(ConvertLandmarks, ReplacesTheListAndEmptiesItOnRefusal) {
  Landmarks a(101, 10), b(101, 12), c(101, 10);
  // The records are shallow copies whose pointers still lead into a, b and c, so those three must
  // outlive every call below.
  std::vector<OLandmark> records = {a.lm, b.lm, c.lm};
  OLandmarkWithFaceNum input{};
  input.faceNum = 3;
  input.landmarks = records.data();
  // Starts with five stale entries: a result of three proves that the list is replaced, as
  // appending would give eight.
  std::vector<BinocularMarked> list(5);
  ASSERT_EQ(convertLandmarks(input, list), ODKResultSuccess);
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].index, i);
  // Only the middle face has 12 region scores, so this catches scores taken from a neighbouring
  // record.
  EXPECT_EQ(list[1].scoresOfRegion.size(), 12u);

  input.faceNum = 1;
  ASSERT_EQ(convertLandmarks(input, list), ODKResultSuccess);
  EXPECT_EQ(list.size(), 1u);

  // Only the last of three records is bad. The two good ones before it must not survive in the
  // list, so a caller never sees a partial result.
  records[2].coordScores = nullptr;
  input.faceNum = 3;
  EXPECT_EQ(convertLandmarks(input, list), ODKResultCheckFailed);
  EXPECT_TRUE(list.empty());

  // No faces is a valid input even with a null record pointer: the call succeeds and still clears
  // the two stale entries.
  input.faceNum = 0;
  input.landmarks = nullptr;
  list.resize(2);
  EXPECT_EQ(convertLandmarks(input, list), ODKResultSuccess);
  EXPECT_TRUE(list.empty());
}

TEST(ParseJsonFile, FillsEveryHandleFieldInTableOrder) {
  AlgoHandle h;
  h.dumpControl.enable = true;  // Init's, not the file's
  h.dumpControl.path = "/from/init";
  ASSERT_EQ(parseJsonFile((kDataDir + "config_full.json").c_str(), &h), ODKResultSuccess);
  EXPECT_TRUE(h.deRedEnable);
  EXPECT_EQ(h.deRedMethod, "gimpV2");
  EXPECT_TRUE(h.dumpControl.enable);
  EXPECT_EQ(h.dumpControl.path, "/from/init");
  EXPECT_TRUE(h.dumpControl.dumpInput);
  EXPECT_FALSE(h.dumpControl.dumpOutput);
  EXPECT_TRUE(h.dumpControl.dumpComponentMasks);
  EXPECT_FALSE(h.dumpControl.dumpRefinedMasks);
  EXPECT_TRUE(h.dumpControl.dumpSamples);
  EXPECT_TRUE(h.drawControl.enable);
  EXPECT_EQ(h.drawControl.radius, 3);
  EXPECT_EQ(h.drawControl.color, 0xFF0000);
  const CheckControl& c = h.checkControl;
  // The fields are gathered into one list so that a single comparison covers them all. The
  // expected values below match by position, so a field added here needs its value at the same
  // place there.
  const std::vector<float> check = {c.thresholdPose,           c.thresholdScore,
                                    c.thresholdEyeSize,        c.thresholdIrisRadius,
                                    c.thresholdOpened2Radius,  c.ratioRadiusHalf2HalfMin,
                                    c.ratioRadiusHalf2HalfMax, c.rangeEyeballYawAngle,
                                    c.rangeEyeballPitchAngle,  c.thresholdEyeballDefAngle,
                                    c.thresholdRed2avgOfGB};
  EXPECT_EQ(check, (std::vector<float>{30.5f, 0.25f, 12.0f, 3.75f, 0.5f, 0.6f, 1.666f, 25.0f,
                                       20.0f, 15.1f, 1.8f}));
  const RefineControl& r = h.refineControl;
  EXPECT_EQ((std::vector<float>{r.scaleOfRedRatio, r.scaleSigmaOfGuass, r.scaleRadiusOfGuide,
                                r.scaleEpsilonOfGuide}),
            (std::vector<float>{1.5f, 0.35f, 0.5f, 0.0025f}));
}

TEST(ParseJsonFile, EmptyGroupsGiveDefaults) {
  AlgoHandle h;
  ASSERT_EQ(parseJsonFile((kDataDir + "config_empty_groups.json").c_str(), &h), ODKResultSuccess);
  EXPECT_FALSE(h.deRedEnable);
  EXPECT_EQ(h.deRedMethod, "");
  // One check covers six switches; a failure does not tell which of them was on.
  EXPECT_FALSE(h.dumpControl.dumpInput || h.dumpControl.dumpOutput ||
               h.dumpControl.dumpComponentMasks || h.dumpControl.dumpRefinedMasks ||
               h.dumpControl.dumpSamples || h.drawControl.enable);
  EXPECT_EQ(h.drawControl.radius, 0);
  EXPECT_EQ(h.drawControl.color, 0);
  EXPECT_EQ(h.checkControl.thresholdRed2avgOfGB, 0.0f);
  EXPECT_EQ(h.refineControl.scaleEpsilonOfGuide, 0.0f);
}

// The pupil's optional minimum red excess: read when given and logged only then, so that a file
// without it gives the same handle and the same log lines as a configuration that never knew it.
TEST(ParseJsonFile, PupilRedExcessIsOptional) {
  // Without the verbose level the check for an absent line could pass merely because no such line
  // is ever written.
  ocu::setDebugLevel(1);
  const ocu_test::UniqueTempDir tmp("config_red_excess");
  const std::string path = tmp.file("config.json");
  std::string text;
  {
    std::FILE* f = std::fopen((kDataDir + "config_full.json").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  const std::string key = "\"thresholdRed2avgOfGB\": 1.8";
  // The key must occur in the data file character for character, spaces included. If it did not,
  // the replace below would throw on the npos position.
  ASSERT_NE(text.find(key), std::string::npos);
  std::string withExcess = text;
  // The new member goes right behind an existing one, with its own leading comma, so it lands in
  // the same JSON object and the rest of the file is unchanged.
  withExcess.replace(withExcess.find(key), key.size(), key + ", \"thresholdPupilRedExcess\": 85");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(withExcess.data(), 1, withExcess.size(), f);
    // Closing flushes the buffered text to disk, which has to happen before parseJsonFile opens
    // the same path.
    std::fclose(f);
  }
  auto excessLines = [](const ocu_test::LogCapture& logs) {
    std::vector<std::string> out;
    for (const std::string& t : logs.texts())
      if (t.find("thresholdPupilRedExcess") != std::string::npos) out.push_back(t);
    return out;
  };
  AlgoHandle without, with;
  ocu_test::LogCapture a;
  ASSERT_EQ(parseJsonFile((kDataDir + "config_full.json").c_str(), &without), ODKResultSuccess);
  // Unset is minus infinity rather than zero: every finite value lies above it, so as a minimum it
  // excludes nothing, while zero would be a real limit.
  EXPECT_EQ(without.checkControl.thresholdPupilRedExcess, -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(excessLines(a).empty());
  // The count is taken before the capture is cleared, so that the second parse is counted from
  // zero and the two totals can be compared.
  const size_t linesWithout = a.texts().size();
  a.clear();
  ASSERT_EQ(parseJsonFile(path.c_str(), &with), ODKResultSuccess);
  EXPECT_EQ(with.checkControl.thresholdPupilRedExcess, 85.0f);
  EXPECT_EQ(excessLines(a),
            (std::vector<std::string>{"[verbo] Json::checkControl.thresholdPupilRedExcess = 85.00"}));
  EXPECT_EQ(a.texts().size(), linesWithout + 1);
  std::remove(path.c_str());
}

// The minimum red contrast with the iris and the white is read and logged like the excess: a
// value that is not a number, or that no float holds, leaves it unset and unlogged; when both are
// given the contrast's line follows the excess's.
TEST(ParseJsonFile, PupilRedContrastIsOptionalLikeTheExcess) {
  ocu::setDebugLevel(1);
  const ocu_test::UniqueTempDir tmp("config_red_contrast");
  const std::string path = tmp.file("config.json");
  const std::vector<uint8_t> bytes = ocu_test::readFile(kDataDir + "config_full.json");
  const std::string text(bytes.begin(), bytes.end());
  const std::string key = "\"thresholdRed2avgOfGB\": 1.8";
  ASSERT_NE(text.find(key), std::string::npos);
  constexpr float kUnset = -std::numeric_limits<float>::infinity();
  // The rows cover a negative number, which is kept, and values that leave the field unset: quoted
  // numbers, null, an array, and 1e39, which is a valid JSON number but beyond the largest float,
  // about 3.4e38.
  struct Case {
    const char* members;  // added to checkControl
    float excess, contrast;
    std::vector<std::string> lines;
  } cases[] = {
      {"", kUnset, kUnset, {}},
      {", \"thresholdPupilRedContrast\": 18", kUnset, 18.0f,
       {"[verbo] Json::checkControl.thresholdPupilRedContrast = 18.00"}},
      {", \"thresholdPupilRedContrast\": -2.5", kUnset, -2.5f,
       {"[verbo] Json::checkControl.thresholdPupilRedContrast = -2.50"}},
      {", \"thresholdPupilRedExcess\": 30, \"thresholdPupilRedContrast\": 18", 30.0f, 18.0f,
       {"[verbo] Json::checkControl.thresholdPupilRedExcess = 30.00",
        "[verbo] Json::checkControl.thresholdPupilRedContrast = 18.00"}},
      {", \"thresholdPupilRedExcess\": \"30\", \"thresholdPupilRedContrast\": \"18\"", kUnset,
       kUnset, {}},
      {", \"thresholdPupilRedExcess\": 1e39, \"thresholdPupilRedContrast\": 1e39", kUnset,
       kUnset, {}},
      {", \"thresholdPupilRedExcess\": null, \"thresholdPupilRedContrast\": [18]", kUnset,
       kUnset, {}},
  };
  auto optionalLines = [](const ocu_test::LogCapture& logs) {
    std::vector<std::string> out;
    for (const std::string& t : logs.texts())
      if (t.find("thresholdPupilRed") != std::string::npos) out.push_back(t);
    return out;
  };
  // Set by the row without extra members and used by every row after it, so it lives outside the
  // loop and that row must stay first.
  size_t linesWithout = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    std::string withMembers = text;
    withMembers.replace(withMembers.find(key), key.size(), key + c.members);
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(withMembers.data(), 1, withMembers.size(), f);
      std::fclose(f);
    }
    // A new handle for each row, so an unset field cannot be a leftover, nor a set one come from
    // the row before.
    AlgoHandle h;
    ocu_test::LogCapture logs;
    ASSERT_EQ(parseJsonFile(path.c_str(), &h), ODKResultSuccess);
    // Infinity compares equal to itself, so the same exact check serves both set and unset fields.
    EXPECT_EQ(h.checkControl.thresholdPupilRedExcess, c.excess);
    EXPECT_EQ(h.checkControl.thresholdPupilRedContrast, c.contrast);
    EXPECT_EQ(optionalLines(logs), c.lines);
    // Nothing else is logged differently: the first case is the file without either key.
    if (c.members[0] == '\0') linesWithout = logs.texts().size();
    EXPECT_EQ(logs.texts().size(), linesWithout + c.lines.size());
  }
  std::remove(path.c_str());
}

TEST(ParseJsonFile, MethodNames) {
  // Names match exactly: "Rough" fails on case, "rough " on its trailing space, and "gimp" because
  // a prefix is not enough.
  for (const char* m : {"rough", "delphi", "gimpV1", "gimpV2"}) EXPECT_TRUE(isKnownDeRedMethod(m));
  for (const char* m : {"", "Rough", "gimp", "gimpV3", "rough "}) EXPECT_FALSE(isKnownDeRedMethod(m));
}

// ---------------------------------------------------------------- per-call state of a handle

// A flat grey NV12 photo: nothing in it to treat.
ocu_test::Frame photo() {
  ocu_test::Frame f = ocu_test::Frame::nv(kOIFormatNV12, 16, 8);
  // Luma is 9 everywhere, and chroma 128 is the neutral value for both U and V, so every pixel is
  // the same dark grey.
  f.fillBy([](int plane, size_t) { return static_cast<uint8_t>(plane == 0 ? 9 : 128); });
  return f;
}

TEST(ProcessState, EachCallReplacesTheFacesAndForgetsTheImages) {
  OrvaOcumendInitParam p{};
  p.levelDebug = 7;
  // The path is kept in a named string because p.pathJson only borrows its characters; a temporary
  // would be gone before Init reads it.
  const std::string json = kDataDir + "config_empty_groups.json";
  p.pathJson = json.c_str();
  p.dumpPath = "";
  auto* h = static_cast<AlgoHandle*>(orvaOcumendInit(&p));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->levelDebug, 7);
  EXPECT_FALSE(h->dumpControl.enable);

  Landmarks a(101, 10), b(101, 12), c(101, 10);
  std::vector<OLandmark> first = {a.lm, b.lm};
  std::vector<OLandmark> second = {c.lm};
  // Changes only the copy in second, while c.lm keeps -12.5. A roll of 42 after the second call
  // therefore proves that its record was the one converted.
  second[0].pose[0] = 42.0f;
  // The frames are 16 by 8 while the landmarks start at (1000, 2000), so every mark lies outside
  // the image, and the call must still succeed.
  ocu_test::Frame src = photo(), dst = photo();

  OLandmarkWithFaceNum faces{};
  faces.faceNum = 2;
  faces.landmarks = first.data();
  ASSERT_EQ(orvaOcumendProcess(h, &faces, &src.img, &dst.img), ODKResultSuccess);
  // The marks stay in the handle after the call, but both image pointers are null again, so the
  // handle keeps no reference to frames that the caller may release.
  EXPECT_EQ(h->oosMarked.size(), 2u);
  EXPECT_EQ(h->pSrcImg, nullptr);
  EXPECT_EQ(h->pDstImg, nullptr);

  faces.faceNum = 1;
  faces.landmarks = second.data();
  ASSERT_EQ(orvaOcumendProcess(h, &faces, &src.img, &dst.img), ODKResultSuccess);
  // One entry after a call that left two shows replacement, as appending would give three; the
  // index starts again from 0.
  ASSERT_EQ(h->oosMarked.size(), 1u);
  EXPECT_EQ(h->oosMarked[0].index, 0);
  EXPECT_EQ(h->oosMarked[0].pose.roll, 42.0f);

  ocu::setDebugLevel(1);
  EXPECT_EQ(orvaOcumendUninit(h), 0);
}

}  // namespace
