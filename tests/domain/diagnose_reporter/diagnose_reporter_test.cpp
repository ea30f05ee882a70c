// The per-face diagnosis table: cell texts, verdicts, and the printed table of one face.
#include "domain/diagnose_reporter/diagnose_reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "support/log_capture.h"
#include "support/shipped_check_control.h"

namespace {

// The values follow the table's data rows from top to bottom and start at 0, without the header
// row. The last one, kColorDistribution, is 8 and stands for grid row 9, whose label cell reads
// COLOR_DISTRIBUTION. A row inserted into the table must be inserted here at the same place, or
// the later names read the wrong cells.
enum Row { kPoseFace, kRegionScores, kContourCoords, kEyeballScores, kEyeSize, kIrisRadius,
           kOpenSize, kPoseEyeball, kColorDistribution };
// Counted from 0 without the label column, so kLeft is grid column 1, headed LEFT_EYE.
enum Col { kLeft, kRight, kCondition, kDiagnose };

// The configuration of the shipped file, with a red threshold of 2.
CheckControl checkControl() {
  // The other limits come from the shipped configuration, and the condition cells below spell them
  // out (30.00, 0.50, 12.00 and so on), so a change to the shipped values also changes the
  // expected texts.
  CheckControl c = ocu_test::shippedCheckControl();
  c.thresholdRed2avgOfGB = 2.0f;
  return c;
}

// A face whose left eye passed every check and whose right eye failed the eye-size test, so
// the right report keeps its initial values from the iris radius on.
struct Face {
  // The context keeps a pointer to this object's own src, so a copied Face would still point at
  // the image of the one it was copied from. The tests build one in place and pass its context on.
  // The image has a format and a size but no pixels: its plane pointers stay null.
  Face() {
    src.format = kOIFormatNV21;
    src.width = 640;
    src.height = 480;
    context.pSrcImg = &src;
    context.checkControl = checkControl();

    ReportSingleEye& l = context.reportLeft;
    l.isTreatable = true;
    // The flags are filled by position, in the order of the rows from kPoseFace to kPoseEyeball.
    // The colour row has no flag here, as its verdict is worked out from the pupil's mean colour.
    l.conditions = {true, true, true, true, true, true, true, true};
    // Printed in this order as roll, yaw and pitch.
    l.poseFace = {1.5f, -10.25f, 5.0f};
    l.eyeScore = 0.9f;
    l.pupilScore = 0.875f;
    // Left, top, right, bottom, with both ends counted: 239 - 200 + 1 = 40 wide and 203 - 180 + 1
    // = 24 high.
    l.rectEye = Rect(200, 180, 239, 203);
    // In order: left half, right half, whole radius, major and minor, as the iris cell prints
    // them.
    l.radiusIrisSet = {6.0f, 4.0f, 5.0f, 5.5f, 4.25f};
    l.openSize = 14.5f;
    // Element 0 is not assigned and is expected to print as 0.0.
    l.postureEyeball.relative[1] = -12.34f;
    l.postureEyeball.relative[2] = 3.21f;
    l.postureEyeball.absolute[0] = 1.5f;
    l.postureEyeball.absolute[1] = -22.59f;
    l.postureEyeball.absolute[2] = 8.21f;
    l.postureEyeball.normUnit[0] = 0.37f;
    l.postureEyeball.normUnit[1] = -0.14f;
    l.postureEyeball.normUnit[2] = -0.92f;
    // Halfway between two one-decimal values and exact in binary, so printf's rounding to even
    // gives 23.8. The 40.125 of the iris colour becomes 40.12 for the same reason.
    l.postureEyeball.angleDef = 23.75f;
    l.colorDistribution.rgbWhite[0] = 210.5f;
    l.colorDistribution.rgbWhite[1] = 200.25f;
    l.colorDistribution.rgbWhite[2] = 198.0f;
    l.colorDistribution.rgbIris[0] = 90.0f;
    l.colorDistribution.rgbIris[1] = 60.5f;
    l.colorDistribution.rgbIris[2] = 40.125f;
    // Green and blue average 50, so with the threshold of 2 the pupil is red: 120 > 100. Its
    // excess of red over that average is 70.
    l.colorDistribution.rgbPupil[0] = 120.0f;
    l.colorDistribution.rgbPupil[1] = 40.0f;
    l.colorDistribution.rgbPupil[2] = 60.0f;
    l.isRedEye = true;

    ReportSingleEye& r = context.reportRight;
    r.isTreatable = false;
    // The first four flags hold and the rest fail, which gives "true false" from the eye-size row
    // down to the eyeball pose row.
    r.conditions = {true, true, true, true, false, false, false, false};
    r.poseFace = l.poseFace;
    r.eyeScore = 0.75f;
    r.pupilScore = 0.5f;
    // 10 by 8 pixels, so both sides lie under the minimum size of 12.
    r.rectEye = Rect(300, 186, 309, 193);
  }
  OImage src{};
  ProcessorContext context;
};

// Adds one to each index to step over the header row and the label column: kColorDistribution with
// kDiagnose reads grid cell (9, 4), the last of the 10 by 5 table.
Strings cell(const DiagnoseReporter& reporter, Row row, Col col) {
  return reporter.getTable().getGridCell(row + 1, col + 1);
}

// A file that cannot be opened is recorded as a failure but does not stop the test, since gtest's
// ASSERT macros need a function returning void. The result is then empty, and the caller has to
// check the line count.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(DiagnoseReporter, CellsOfOneFace) {
  Face face;
  DiagnoseReporter reporter;
  EXPECT_EQ(reporter.getName(), "DiagnoseReporter");
  ASSERT_EQ(reporter.process(face.context), ODKResultSuccess);

  // The header plus nine data rows; the five columns are the label plus the four of Col.
  EXPECT_EQ(reporter.getTable().rowCount(), 10);
  EXPECT_EQ(reporter.getTable().colCount(), 5);
  EXPECT_EQ(reporter.getTable().getGridCell(0, 1), Strings{"LEFT_EYE"});
  EXPECT_EQ(reporter.getTable().getGridCell(9, 0), Strings{"COLOR_DISTRIBUTION"});

  EXPECT_EQ(cell(reporter, kPoseFace, kLeft), (Strings{"Roll: 1.50", "Yaw: -10.25", "Pitch: 5.00"}));
  EXPECT_EQ(cell(reporter, kPoseFace, kCondition), Strings{"Yaw & Pitch: [-30.00, 30.00]"});
  EXPECT_EQ(cell(reporter, kRegionScores, kRight), (Strings{"eyeScore: 0.75", "pupilScore: 0.50"}));
  EXPECT_EQ(cell(reporter, kRegionScores, kCondition), Strings{"score >= 0.50"});
  EXPECT_EQ(cell(reporter, kEyeballScores, kCondition), Strings{"score >= 0.50"});
  EXPECT_EQ(cell(reporter, kContourCoords, kCondition), Strings{"image size(W:640xH:480)"});
  EXPECT_TRUE(cell(reporter, kContourCoords, kLeft).empty());
  EXPECT_TRUE(cell(reporter, kEyeballScores, kRight).empty());
  EXPECT_EQ(cell(reporter, kEyeSize, kLeft),
            (Strings{"Rect(L,R): 200,239", "Rect(T,B): 180,203", "Size(WxH): 40x24"}));
  EXPECT_EQ(cell(reporter, kEyeSize, kCondition), Strings{"size >= 12.00"});
  EXPECT_EQ(cell(reporter, kIrisRadius, kLeft),
            (Strings{"LH:RH = 6.00:4.00 = 1.50", "radius: 5.00", "rMajor: 5.50", "rMinor: 4.25"}));
  EXPECT_EQ(cell(reporter, kIrisRadius, kCondition),
            (Strings{"LH:RH in [0.60, 1.67]", "radiusIris >= 3.00"}));
  EXPECT_EQ(cell(reporter, kOpenSize, kLeft), Strings{"14.50"});
  EXPECT_EQ(cell(reporter, kOpenSize, kCondition), Strings{"openSize >= 1.20 * radiusIris"});
  // Each number is padded to a width of five, so the blanks after a colon belong to the number.
  // The colour means below are padded to six in the same way.
  EXPECT_EQ(cell(reporter, kPoseEyeball, kLeft),
            (Strings{"relative:  0.0,-12.3,  3.2", "absolute:  1.5,-22.6,  8.2",
                     "normUnit: 0.37,-0.14,-0.92", "angleDef: 23.8"}));
  EXPECT_EQ(cell(reporter, kPoseEyeball, kCondition), Strings{"angleDef <= 40.00"});
  EXPECT_EQ(cell(reporter, kColorDistribution, kLeft),
            (Strings{"W.RGB:210.50,200.25,198.00", "I.RGB: 90.00, 60.50, 40.12",
                     "P.RGB:120.00, 40.00, 60.00"}));
  EXPECT_EQ(cell(reporter, kColorDistribution, kCondition), Strings{"R > 2.00 * avgGB"});

  // Verdicts: the checker's flags, left then right.
  const std::pair<Row, const char*> verdicts[] = {
      {kPoseFace, "true true"}, {kRegionScores, "true true"}, {kContourCoords, "true true"},
      {kEyeballScores, "true true"}, {kEyeSize, "true false"}, {kIrisRadius, "true false"},
      {kOpenSize, "true false"}, {kPoseEyeball, "true false"}};
  for (const auto& v : verdicts) EXPECT_EQ(cell(reporter, v.first, kDiagnose), Strings{v.second}) << v.first;
  // The right eye's pupil mean is (0, 0, 0): not red.
  EXPECT_EQ(cell(reporter, kColorDistribution, kDiagnose), Strings{"true false"});

  // Nothing in the reports changes.
  EXPECT_FALSE(face.context.reportRight.isTreatable);
  // The flag is an input left as it was; the verdict cell does not depend on it, as the next test
  // turns the right eye's verdict by changing the colour and thresholds alone.
  EXPECT_TRUE(face.context.reportLeft.isRedEye);
}

TEST(DiagnoseReporter, RadiusRatioAndRedVerdict) {
  struct Case {
    float halfLeft, halfRight;
    const char* line;
  } ratios[] = {{6.0f, 4.0f, "LH:RH = 6.00:4.00 = 1.50"},
                {6.0f, 0.0f, "LH:RH = 6.00:0.00 = 6000000.00"},  // divided by 0.000001
                {0.0f, 0.0f, "LH:RH = 0.00:0.00 = 0.00"}};
  // The zero right halves matter most: a plain division would give infinity for 6 / 0 and NaN for
  // 0 / 0, where the table must show finite numbers.
  for (const Case& c : ratios) {
    Face face;
    face.context.reportRight.radiusIrisSet.radiusHalfLeft = c.halfLeft;
    face.context.reportRight.radiusIrisSet.radiusHalfRight = c.halfRight;
    DiagnoseReporter reporter;
    ASSERT_EQ(reporter.process(face.context), ODKResultSuccess);
    EXPECT_EQ(cell(reporter, kIrisRadius, kRight).at(0), c.line);
  }

  // The minimum excess of red is optional: unset (minus infinity) the ratio decides alone, as a
  // near-black pupil in warm light (24, 12, 2) shows; set, it must hold too, exactly at its value.
  constexpr float kUnset = -std::numeric_limits<float>::infinity();
  // Red needs r > threshold * (g + b) / 2, strictly, and r minus that average >= minExcess. For
  // (100, 40, 60) the average is 50, so 1.99 gives 99.5 and passes while 2.0 gives 100 and fails.
  // Minus infinity is met by any finite excess, so the unset limit cannot change a verdict.
  struct Red {
    float r, g, b, threshold, minExcess;
    const char* verdict;
  } reds[] = {{120, 40, 60, 2.0f, kUnset, "true"},
              {100, 40, 60, 2.0f, kUnset, "false"},  // 100 is not above 100
              {100, 40, 60, 1.99f, kUnset, "true"},
              {0, 0, 0, 0.0f, kUnset, "false"},
              {24, 12, 2, 1.8f, kUnset, "true"},
              {24, 12, 2, 1.8f, 17.0f, "true"},  // excess 24 - 7 = 17
              {24, 12, 2, 1.8f, 17.5f, "false"},
              {100, 40, 60, 2.0f, 0.0f, "false"}};  // the ratio still fails
  for (const Red& c : reds) {
    Face face;
    face.context.checkControl.thresholdRed2avgOfGB = c.threshold;
    face.context.checkControl.thresholdPupilRedExcess = c.minExcess;
    // A reference to the array itself, so the assignments below write into the report.
    float(&pupil)[3] = face.context.reportRight.colorDistribution.rgbPupil;
    pupil[0] = c.r;
    pupil[1] = c.g;
    pupil[2] = c.b;
    DiagnoseReporter reporter;
    ASSERT_EQ(reporter.process(face.context), ODKResultSuccess);
    // The left pupil (120, 40, 60) is red at each of these thresholds.
    EXPECT_EQ(cell(reporter, kColorDistribution, kDiagnose), Strings{std::string("true ") + c.verdict})
        << c.r << " " << c.threshold << " " << c.minExcess;
    // The condition names the excess only when it is set.
    const Strings condition = cell(reporter, kColorDistribution, kCondition);
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(condition.empty());
    if (c.minExcess == kUnset) {
      EXPECT_EQ(condition.size(), 1u);
    } else {
      // The excess line is the last one only while the contrast limit is unset, as it is in the
      // configuration Face starts from.
      char line[64];
      std::snprintf(line, sizeof line, "R - avgGB >= %.2f", c.minExcess);
      EXPECT_EQ(condition.back(), line);
    }
  }
}

// The minimum contrast with the iris and the white is optional too: its condition line follows
// the excess's and is there only when set, and the verdict requires the pupil's excess of red to
// stand that far above the smaller of the iris's and the white's. The left pupil's excess (70)
// stands 58.625 above its white's (11.375).
TEST(DiagnoseReporter, RedContrastLineAndVerdictOnlyWhenSet) {
  constexpr float kUnset = -std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float iris[3], white[3];
    float minExcess, minContrast;
    const char* verdict;
    Strings condition;
  } cases[] = {
      // Right pupil (120, 40, 50): excess 75, iris 55, white 50, so 25 above the white.
      {"neither set", {110, 60, 50}, {200, 150, 150}, kUnset, kUnset, "true true",
       {"R > 2.00 * avgGB"}},
      {"at the contrast", {110, 60, 50}, {200, 150, 150}, kUnset, 25.0f, "true true",
       {"R > 2.00 * avgGB", "P - min(I, W) >= 25.00"}},
      {"above it", {110, 60, 50}, {200, 150, 150}, kUnset, 25.5f, "true false",
       {"R > 2.00 * avgGB", "P - min(I, W) >= 25.50"}},
      {"above the left eye's too", {110, 60, 50}, {200, 150, 150}, kUnset, 60.0f, "false false",
       {"R > 2.00 * avgGB", "P - min(I, W) >= 60.00"}},
      {"both set", {110, 60, 50}, {200, 150, 150}, 70.0f, 20.0f, "true true",
       {"R > 2.00 * avgGB", "R - avgGB >= 70.00", "P - min(I, W) >= 20.00"}},
      {"the excess fails first", {110, 60, 50}, {200, 150, 150}, 80.0f, -50.0f, "false false",
       {"R > 2.00 * avgGB", "R - avgGB >= 80.00", "P - min(I, W) >= -50.00"}},
      // Iris 30, white 50: the iris is the smaller, 45 below the pupil's 75.
      {"the smaller is the iris", {100, 70, 70}, {200, 150, 150}, kUnset, 40.0f, "true true",
       {"R > 2.00 * avgGB", "P - min(I, W) >= 40.00"}},
  };
  // The left eye keeps its colours throughout, so its half of the verdict moves with the limits
  // alone. At 25.5 it still passes with 58.625 while the right eye's 25 fails; at 60 both fail. An
  // excess of 70 is met exactly by the left eye, and 80 is above both eyes' 70 and 75.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Face face;
    face.context.checkControl.thresholdPupilRedExcess = c.minExcess;
    face.context.checkControl.thresholdPupilRedContrast = c.minContrast;
    ReportSingleEye::ColorDistribution& right = face.context.reportRight.colorDistribution;
    // The average of 40 and 50 is 45, so the ratio test passes (120 > 90) and the right verdict
    // rests on the two optional limits.
    const float pupil[3] = {120, 40, 50};
    for (int k = 0; k < 3; ++k) {
      right.rgbPupil[k] = pupil[k];
      right.rgbIris[k] = c.iris[k];
      right.rgbWhite[k] = c.white[k];
    }
    DiagnoseReporter reporter;
    ASSERT_EQ(reporter.process(face.context), ODKResultSuccess);
    EXPECT_EQ(cell(reporter, kColorDistribution, kDiagnose), Strings{c.verdict});
    // Compares the whole list, so an unset limit that left an empty line, or two lines in the
    // wrong order, would fail.
    EXPECT_EQ(cell(reporter, kColorDistribution, kCondition), c.condition);
  }
}

TEST(DiagnoseReporter, PrintedTableMatchesTheGoldenText) {
  Face face;
  DiagnoseReporter reporter;
  // The table goes to two places, the Android log and standard output, so both are captured before
  // process runs.
  ocu_test::LogCapture logs;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(reporter.process(face.context), ODKResultSuccess);
  // Also ends the capture, so later output reaches the real stdout again.
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::vector<std::string> golden =
      readLines(std::string(OCU_SOURCE_DIR) + "/tests/data/golden/diagnose_table_one_face.txt");
  // 11 separators, the header line and 22 data lines (3 + 2 + 1 + 1 + 3 + 4 + 1 + 4 + 3).
  ASSERT_EQ(golden.size(), 34u);
  // Priority 4 is Android's info level, expected of every record.
  std::vector<std::string> android;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.priority, 4);
    android.push_back(r.text);
  }
  std::vector<std::string> expectedAndroid, expectedStdout;
  // The golden file holds the bare table lines. The log text adds the level, and stdout puts the
  // program's tag before that.
  for (const std::string& line : golden) {
    expectedAndroid.push_back("[info] " + line);
    expectedStdout.push_back("[Ocumend] [info] " + line);
  }
  // Comparing whole vectors also catches missing, extra or reordered lines.
  EXPECT_EQ(android, expectedAndroid);
  std::vector<std::string> stdoutLines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) stdoutLines.push_back(l);
  EXPECT_EQ(stdoutLines, expectedStdout);
}

TEST(DiagnoseReporter, TableIsBuiltWhenInfoIsHidden) {
  Face face;
  DiagnoseReporter reporter;
  // The level is shared by the whole process. It is restored before the assertion on ret, because
  // a failing ASSERT leaves the test at once and would otherwise hide info messages from later
  // tests.
  const int level = ocu::debugLevel();
  ocu::setDebugLevel(6);
  ocu_test::LogCapture logs;
  const int ret = reporter.process(face.context);
  ocu::setDebugLevel(level);
  ASSERT_EQ(ret, ODKResultSuccess);
  // Nothing was logged at this level, yet the cell read next is filled: building the table does
  // not depend on printing it.
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(cell(reporter, kEyeSize, kDiagnose), Strings{"true false"});

  // A second face replaces the first one's table.
  face.context.reportRight.conditions.eyeSize = true;
  ocu::setDebugLevel(6);
  // The same reporter is used again on purpose. If rows were added to the old table, the cell
  // would still read "true false" from the first run.
  const int ret2 = reporter.process(face.context);
  ocu::setDebugLevel(level);
  ASSERT_EQ(ret2, ODKResultSuccess);
  EXPECT_EQ(cell(reporter, kEyeSize, kDiagnose), Strings{"true true"});
}
