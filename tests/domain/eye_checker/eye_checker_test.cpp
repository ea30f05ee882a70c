// Eye checker decisions: face pose, region and keypoint scores, contour inside the image, eye
// size, iris radii, opening, eyeball posture and the rule that binds both eyes' postures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "domain/eye_checker/eye_checker.h"
#include "framework/ocumend_engine.h"
#include "support/log_capture.h"
#include "support/shipped_check_control.h"

namespace {

// Runs the eye checker over two hand-built almond eyes in a flat 64 x 48 image and compares the
// flags and measures it leaves in the two eye reports. The fixture starts from a face that passes,
// so a test bends the face or a threshold, calls run() and reads context.reportLeft and
// context.reportRight. run() first seeds the reports from the face and only then lets the checker
// work on the context, so changes to either must come before it. The checks form a chain: an eye
// rejected by one keeps the later flags false, and at the end the postures of both eyes are
// weighed together. A few cases call single checks directly, and these must load the settings
// themselves.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Ordered comparisons with NaN are false, so a NaN score, angle or threshold is expected to reject
// the eye and never to slip through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The two ends of the 32-bit range: the difference between either one and an ordinary coordinate
// can leave that range, which shows whether distances are taken in a wider type.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// An almond eye around (cx, cy): corners 10 px either side, lids 6 px above and below the centre,
// iris radius 4 with the pupil at the centre. Opening 10 (pairs 2/10 and 4/8), 12 across 3/9.
EyeMarked almondEye(int32_t cx, int32_t cy) {
  EyeMarked eye;
  // Index 0 is the left corner, 3 the top, 6 the right corner and 9 the bottom, so lid point k
  // faces point 12 - k. The tests below move points by these indices, so the order must stay.
  eye.contour.coords = {{cx - 10, cy},    {cx - 8, cy - 3}, {cx - 5, cy - 5}, {cx, cy - 6},
                        {cx + 5, cy - 5}, {cx + 8, cy - 3}, {cx + 10, cy},   {cx + 8, cy + 3},
                        {cx + 5, cy + 5}, {cx, cy + 6},     {cx - 5, cy + 5}, {cx - 8, cy + 3}};
  eye.contour.scores.assign(12, 0.9f);
  // Border, centre, border: the outer two points give the half radii and the middle one the pupil
  // centre.
  eye.pupil.coords = {{cx - 4, cy}, {cx, cy}, {cx + 4, cy}};
  eye.pupil.scores.assign(3, 0.9f);
  return eye;
}

// The thresholds of the shipped configuration.
CheckControl shippedThresholds() { return ocu_test::shippedCheckControl(); }

// Shifts all three pupil points together, so the half radii stay 4 and only the gaze changes. The
// contour stays put: dx = 10 brings the centre exactly to an eye corner.
void movePupil(EyeMarked& eye, int32_t dx, int32_t dy) {
  for (Coord& p : eye.pupil.coords) {
    p.x += dx;
    p.y += dy;
  }
}

// Holds one face, one context and one checker, which the cases within a test share. Changes
// therefore carry over from case to case until the test resets them, while gtest builds a fresh
// fixture for the next test.
class EyeCheckerTest : public ::testing::Test {
 protected:
  // NV21 takes one and a half bytes per pixel: 64 * 48 = 3072 of luma plus 1536 of chroma, 4608 in
  // all.
  EyeCheckerTest() : pixels(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 128) {
    ocu::setDebugLevel(1);
    img.format = kOIFormatNV21;
    img.width = kWidth;
    img.height = kHeight;
    // Both planes share one stride because a chroma row holds 32 pairs of two bytes, again 64.
    img.stride[0] = img.stride[1] = kWidth;
    img.data[0] = pixels.data();
    img.data[1] = pixels.data() + kWidth * kHeight;
    // Twelve region scores are accepted, and so are ten, as a later test shows; eleven are
    // refused.
    face.scoresOfRegion.assign(12, 0.9f);
    // The left eye covers x 6..26 and the right one x 36..56, both y 14..26, so there is room on
    // every side to move points without leaving the image.
    face.left = almondEye(16, 20);
    face.right = almondEye(46, 20);
    context.pSrcImg = &img;
    context.pDstImg = &img;
    context.checkControl = shippedThresholds();
  }

  // Seeds the reports as the engine does for every face, then runs the checker.
  int run() {
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
    // function returning int. Seeding anew on each call clears what the previous case left in the
    // reports.
    EXPECT_EQ(OcumendEngine::prepareContextByBinocular(context, face), ODKResultSuccess);
    // The code returned tells whether the check could be carried out. A rejected eye still gives
    // ODKResultSuccess; the verdict is in its report.
    return checker.process(context);
  }

  // Owns the bytes that img.data points into, so it must not be resized or reassigned once the
  // constructor has run.
  std::vector<uint8_t> pixels;
  OImage img{};
  BinocularMarked face;
  ProcessorContext context;
  EyeChecker checker;
};

TEST_F(EyeCheckerTest, FrontalOpenEyesPassEveryTestAndFillTheReports) {
  face.pose = Pose{3.0f, 0.0f, 0.0f};
  // Only indices 4 and 5 (eye, left and right) and 8 and 9 (pupil, left and right) are set. The
  // zeros show that the other scores do not reject, and four different values would expose a
  // swapped side or index.
  face.scoresOfRegion = {0, 0, 0, 0, 0.61f, 0.62f, 0, 0, 0.81f, 0.82f, 0, 0};
  ASSERT_EQ(run(), ODKResultSuccess);
  EXPECT_EQ(checker.getName(), "EyeChecker");

  const ReportSingleEye& l = context.reportLeft;
  const ReportSingleEye& r = context.reportRight;
  for (const ReportSingleEye* rep : {&l, &r}) {
    EXPECT_TRUE(rep->isTreatable);
    const ReportSingleEye::Conditions& c = rep->conditions;
    EXPECT_TRUE(c.facePose && c.regionScores && c.contourCoords && c.eyeballScores && c.eyeSize &&
                c.irisRadius && c.eyeOpened && c.eyeballPosture);
    EXPECT_EQ(rep->poseFace.roll, 3.0f);
    EXPECT_FLOAT_EQ(rep->radiusIrisSet.radiusHalfLeft, 4.0f);
    EXPECT_FLOAT_EQ(rep->radiusIrisSet.radiusHalfRight, 4.0f);
    EXPECT_FLOAT_EQ(rep->radiusIrisSet.radiusAvg, 4.0f);
    EXPECT_FLOAT_EQ(rep->openSize, 10.0f);
    EXPECT_EQ(rep->coordsContour.size(), 12u);
    // The pupil sits at the eye's centre and the face is frontal: the eyeball looks straight on.
    EXPECT_FLOAT_EQ(rep->postureEyeball.angleDef, 0.0f);
    // The projector's field is not the checker's.
    EXPECT_EQ(rep->postureEyeball.angleMinorAxis, 0.0f);
  }
  EXPECT_EQ(l.eyeScore, 0.61f);
  EXPECT_EQ(l.pupilScore, 0.81f);
  EXPECT_EQ(r.eyeScore, 0.62f);
  EXPECT_EQ(r.pupilScore, 0.82f);
  EXPECT_EQ(l.centerPupil.x, 16);
  EXPECT_EQ(r.centerPupil.x, 46);

  // Contour x 6..26, y 14..26, widened to whole chroma blocks.
  EXPECT_EQ(l.rectEye.left, 6);
  // The left edge 6 is already even; the last column 26 grows to 27 to complete its 2 x 2 block.
  // Edges are inclusive, so the width is 27 - 6 + 1 = 22 and, likewise, the height 27 - 14 + 1 =
  // 14.
  EXPECT_EQ(l.rectEye.right, 27);
  EXPECT_EQ(l.rectEye.top, 14);
  EXPECT_EQ(l.rectEye.bottom, 27);
  EXPECT_EQ(l.rectEye.width, 22);
  EXPECT_EQ(l.rectEye.height, 14);
  // Right contour x 36..56: 36 is already even.
  EXPECT_EQ(r.rectEye.left, 36);
  EXPECT_EQ(r.rectEye.right, 57);
}

TEST_F(EyeCheckerTest, PoseThresholdZeroPassesOnlyAnExactlyFrontalFace) {
  // The limit is inclusive: an angle of 0 meets a threshold of 0, while 0.001 to either side
  // already fails.
  context.checkControl.thresholdPose = 0.0f;
  struct Case {
    Pose pose;
    bool passes;
  } cases[] = {
      {{0.0f, 0.0f, 0.0f}, true},
      {{25.0f, 0.0f, 0.0f}, true},  // the roll is not tested
      {{0.0f, 0.001f, 0.0f}, false},
      {{0.0f, 0.0f, -0.001f}, false},
      {{0.0f, kNaN, 0.0f}, false},
      {{0.0f, 0.0f, kNaN}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.pose.yaw << " pitch " << c.pose.pitch);
    face.pose = c.pose;
    ASSERT_EQ(run(), ODKResultSuccess);
    for (const ReportSingleEye* rep : {&context.reportLeft, &context.reportRight}) {
      EXPECT_EQ(rep->isTreatable, c.passes);
      EXPECT_EQ(rep->conditions.facePose, c.passes);
      // A face rejected for its pose also ends with regionScores false, though its scores are
      // good, because that test is not reached.
      EXPECT_EQ(rep->conditions.regionScores, c.passes);
      EXPECT_EQ(rep->poseFace.roll, c.pose.roll);
      if (c.passes) continue;
      // Nothing but the pose and its two flags is filled for a rejected face.
      EXPECT_EQ(rep->eyeScore, 0.0f);
      EXPECT_EQ(rep->rectEye.width, 0);
      EXPECT_EQ(rep->radiusIrisSet.radiusAvg, 0.0f);
      EXPECT_EQ(rep->openSize, 0.0f);
      EXPECT_EQ(rep->postureEyeball.angleDef, 0.0f);
    }
  }
  // A threshold that does not compare leaves every face untreated.
  context.checkControl.thresholdPose = kNaN;
  face.pose = Pose{};
  ASSERT_EQ(run(), ODKResultSuccess);
  EXPECT_FALSE(context.reportLeft.isTreatable);
}

TEST_F(EyeCheckerTest, RegionScoresDecidePerEyeAndAWrongCountFails) {
  struct Case {
    int index;
    float value;
    bool left;
    bool right;
  } cases[] = {
      {4, 0.49f, false, true}, {8, 0.49f, false, true}, {5, 0.49f, true, false},
      {9, 0.49f, true, false}, {8, kNaN, false, true},  {4, 0.5f, true, true},  // threshold is met
      {0, 0.0f, true, true},   // not an eye's score
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "score[" << c.index << "] = " << c.value);
    face.scoresOfRegion.assign(10, 0.9f);
    // Scores 4 and 8 decide the left eye, 5 and 9 the right. The limit is inclusive: 0.5 passes
    // and 0.49 does not.
    face.scoresOfRegion[c.index] = c.value;
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_EQ(context.reportLeft.isTreatable, c.left);
    EXPECT_EQ(context.reportLeft.conditions.regionScores, c.left);
    EXPECT_EQ(context.reportRight.isTreatable, c.right);
    EXPECT_EQ(context.reportRight.conditions.regionScores, c.right);
    // A rejected eye runs none of its own tests.
    EXPECT_EQ(context.reportLeft.conditions.contourCoords, c.left);
    EXPECT_EQ(context.reportRight.conditions.contourCoords, c.right);
  }

  // A direct call to one check bypasses process(), so the thresholds have to be loaded from the
  // context first.
  checker.loadSettings(context);
  ocu_test::LogCapture log;
  ReportSingleEye l, r;
  // An unexpected number of scores is an error of the call, not a rejected eye, so it returns a
  // failure code and names the size in the log.
  EXPECT_EQ(checker.checkRegionScores(std::vector<float>(11, 0.9f), l, r), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("wrong scoresOfRegion.size(=11)!"));
}

TEST_F(EyeCheckerTest, ContourPointOutsideTheImageMakesTheEyeUntreatable) {
  struct Case {
    Coord point;
    bool inside;
    const char* message;
  } cases[] = {
      {{kWidth, 20}, false, "coord(64, 20) is not in image range!"},
      {{kWidth - 1, 20}, true, nullptr},
      {{-1, 20}, false, "coord(-1, 20) is not in image range!"},
      {{20, kHeight}, false, "coord(20, 48) is not in image range!"},
      {{kMin, kMax}, false, "coord(-2147483648, 2147483647) is not in image range!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
    face.left = almondEye(16, 20);
    // Point 6 is the right corner. Columns run 0..63 and rows 0..47, so x = 63 is still inside
    // while x = 64 or y = 48 is out.
    face.left.contour.coords[6] = c.point;
    ocu_test::LogCapture log;
    ASSERT_EQ(run(), ODKResultSuccess);
    const ReportSingleEye& l = context.reportLeft;
    EXPECT_EQ(l.conditions.contourCoords, c.inside);
    EXPECT_EQ(l.isTreatable, c.inside);
    // The right eye is unaffected, and the lone treatable eye keeps its flag.
    EXPECT_TRUE(context.reportRight.isTreatable);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message));
      EXPECT_FALSE(l.conditions.eyeballScores);  // later tests did not run
      EXPECT_EQ(l.rectEye.width, 0);
    }
  }
}

TEST_F(EyeCheckerTest, KeypointScoresAverageOverPupilAndInnerLidPoints) {
  struct Case {
    bool pupil;  // else contour
    int index;
    float value;
    bool passes;
  };
  std::vector<Case> cases;
  // (8 * 0.9 + x) / 9 >= 0.5 needs x >= -2.7: every one of the nine keypoints counts.
  for (int k : {0, 1, 2}) {
    // With the other eight at 0.9 the sum is 7.2: -2.8 gives 4.4 / 9 = 0.489 and fails, -2.6 gives
    // 4.6 / 9 = 0.511 and passes. The values keep clear of -2.7, where float rounding would
    // decide.
    cases.push_back({true, k, -2.8f, false});
    cases.push_back({true, k, -2.6f, true});
  }
  for (int k : {2, 3, 4, 8, 9, 10}) {
    cases.push_back({false, k, -2.8f, false});
    cases.push_back({false, k, -2.6f, true});
  }
  // The corners and the lid points near them do not.
  for (int k : {0, 1, 5, 6, 7, 11}) cases.push_back({false, k, -100.0f, true});
  // One NaN makes the whole average NaN, which does not reach the threshold.
  cases.push_back({true, 0, kNaN, false});
  // Index -1: every point at the value; an average exactly at the threshold passes.
  cases.push_back({true, -1, 0.5f, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pupil ? "pupil " : "contour ") << c.index << " = "
                                    << c.value);
    // The cases touch different points, so the eye is rebuilt each time; a score left from the
    // case before would shift the average.
    face.left = almondEye(16, 20);
    if (c.index < 0) {
      face.left.pupil.scores.assign(3, c.value);
      face.left.contour.scores.assign(12, c.value);
    } else {
      (c.pupil ? face.left.pupil.scores : face.left.contour.scores)[c.index] = c.value;
    }
    ocu_test::LogCapture log;
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_EQ(context.reportLeft.conditions.eyeballScores, c.passes);
    EXPECT_EQ(context.reportLeft.isTreatable, c.passes);
    EXPECT_EQ(log.contains("of eyeball keypoints is below threshhold(0.50)!"), !c.passes);
  }
}

TEST_F(EyeCheckerTest, EyeSizeUsesTheShorterSideOfTheStandardizedRectangle) {
  // The eye is 22 x 14 once standardized.
  struct Case {
    // The shorter side is 14 and passes against 14.9, so the fraction of the threshold does not
    // count. Values too large for an integer keep their meaning: 1e20 and infinity reject, -1e20
    // and minus infinity accept, and NaN rejects.
    float threshold;
    bool passes;
  } cases[] = {{14.0f, true}, {14.9f, true}, {15.0f, false}, {-3.0f, true},
               {kNaN, false}, {kInf, false}, {-kInf, true}, {1e20f, false}, {-1e20f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "thresholdEyeSize " << c.threshold);
    context.checkControl.thresholdEyeSize = c.threshold;
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_EQ(context.reportLeft.conditions.eyeSize, c.passes);
    EXPECT_EQ(context.reportLeft.isTreatable, c.passes);
    // The rectangle is filled in even when the eye turns out too small, whereas the iris test
    // after it no longer runs.
    EXPECT_EQ(context.reportLeft.rectEye.height, 14);
    EXPECT_EQ(context.reportLeft.conditions.irisRadius, c.passes);
  }
}

TEST_F(EyeCheckerTest, IrisRadiiRatioAndMean) {
  struct Case {
    Coord p0, p2;  // around the centre (16, 20)
    // Half radii are distances in the plane, not differences in x: from (13, 16) to (16, 20) is
    // sqrt(9 + 16) = 5. The ratio is left over right, so 4 and 8 give 0.5, and 6 and 4 give 1.5.
    float left, right;
    bool passes;
  } cases[] = {
      {{13, 16}, {21, 20}, 5.0f, 5.0f, true},   // equal half radii 5 and 5: ratio 1
      {{12, 20}, {24, 20}, 4.0f, 8.0f, false},  // ratio 0.5 below 0.6
      {{10, 20}, {20, 20}, 6.0f, 4.0f, true},   // ratio 1.5
      {{14, 20}, {18, 20}, 2.0f, 2.0f, false},  // mean 2 below 3
      {{16, 20}, {16, 20}, 0.0f, 0.0f, false},  // 0 / 0
      {{16, 20}, {22, 20}, 0.0f, 6.0f, false},  // ratio 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " / " << c.right);
    face.left = almondEye(16, 20);
    face.left.pupil.coords[0] = c.p0;
    face.left.pupil.coords[2] = c.p2;
    ASSERT_EQ(run(), ODKResultSuccess);
    const ReportSingleEye& l = context.reportLeft;
    EXPECT_FLOAT_EQ(l.radiusIrisSet.radiusHalfLeft, c.left);
    EXPECT_FLOAT_EQ(l.radiusIrisSet.radiusHalfRight, c.right);
    EXPECT_FLOAT_EQ(l.radiusIrisSet.radiusAvg, (c.left + c.right) * 0.5f);
    EXPECT_EQ(l.conditions.irisRadius, c.passes);
    EXPECT_EQ(l.isTreatable, c.passes);
    // The lids stay 10 apart, above 1.2 * 5 = 6 for the largest passing radius, so the opening
    // test passes whenever the iris test lets it run.
    EXPECT_EQ(l.conditions.eyeOpened, c.passes);
  }
}

TEST_F(EyeCheckerTest, AllThresholdsZeroPassTheIrisOnlyForAZeroLeftHalfRadius) {
  // With default thresholds the ratio is bounded from above as well: 0 / 4 = 0 passes, but two
  // equal half radii, ratio 1, do not. 0 / 0 is NaN and fails too.
  context.checkControl = CheckControl{};
  struct Case {
    Coord p0, p2;
    bool passes;
  } cases[] = {{{16, 20}, {20, 20}, true}, {{12, 20}, {20, 20}, false}, {{16, 20}, {16, 20}, false}};
  for (const Case& c : cases) {
    face.left = almondEye(16, 20);
    face.left.pupil.coords[0] = c.p0;
    face.left.pupil.coords[2] = c.p2;
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_EQ(context.reportLeft.conditions.irisRadius, c.passes) << c.p0.x;
  }
}

TEST_F(EyeCheckerTest, OpeningIsTheNarrowestLidPairInIrisRadii) {
  struct Case {
    int index;     // lid point moved towards the centre line
    // Added to y, so a positive value lowers an upper lid point and a negative one raises a lower
    // lid point. Moving point 3 by 8 takes it from 14 to 22, 4 away from point 9 at 26. Moving
    // point 7 by -6 puts it level with point 5, yet the opening stays 10.
    int32_t dy;
    float openSize;
    bool passes;
    // The last case overrides this with 1.25, which is exact in float: 1.25 * 4 is exactly 5, so
    // an opening of 5 shows that the limit is inclusive.
    float inRadii = 1.2f;  // the shipped threshold
  } cases[] = {
      {3, 0, 10.0f, true},
      {3, 8, 4.0f, false},    // 3/9 closes to 4 < 1.2 * 4
      {8, -5, 5.0f, true},    // 4/8 at 5 >= 4.8
      {10, -6, 4.0f, false},  // 2/10
      {7, -6, 10.0f, true},   // 5/7 is not measured
      {8, -5, 5.0f, true, 1.25f},  // exactly at 1.25 * 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "point " << c.index << " dy " << c.dy << " threshold "
                                    << c.inRadii);
    context.checkControl.thresholdOpened2Radius = c.inRadii;
    // The offset below is added to the current y, so without a fresh eye the moves of successive
    // cases would pile up.
    face.left = almondEye(16, 20);
    face.left.contour.coords[c.index].y += c.dy;
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_FLOAT_EQ(context.reportLeft.openSize, c.openSize);
    EXPECT_EQ(context.reportLeft.conditions.eyeOpened, c.passes);
    EXPECT_EQ(context.reportLeft.isTreatable, c.passes);
  }
}

TEST_F(EyeCheckerTest, BothEyesPostureRule) {
  {
    SCOPED_TRACE("an angle exactly at the threshold passes: straight ahead with threshold 0");
    context.checkControl.thresholdEyeballDefAngle = 0.0f;
    ASSERT_EQ(run(), ODKResultSuccess);
    ASSERT_EQ(context.reportLeft.postureEyeball.angleDef, 0.0f);
    EXPECT_TRUE(context.reportLeft.conditions.eyeballPosture);
    EXPECT_TRUE(context.reportLeft.isTreatable);
    // The blocks share one context; the next ones rely on the shipped limit of 40, not on 0.
    context.checkControl = shippedThresholds();
  }
  // Pupil moved to the corner: yaw rangeYaw / 2 = 45 > 40.
  {
    SCOPED_TRACE("both eyes otherwise fine, left looks aside: neither is treated");
    face.left = almondEye(16, 20);
    // The eye is 20 wide from corner to corner, so a shift of 10 is half its width, the whole way
    // from its centre to the corner.
    movePupil(face.left, 10, 0);
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_NEAR(context.reportLeft.postureEyeball.angleDef, 45.0f, 1e-3f);
    EXPECT_FALSE(context.reportLeft.conditions.eyeballPosture);
    EXPECT_TRUE(context.reportRight.conditions.eyeballPosture);
    EXPECT_FALSE(context.reportLeft.isTreatable);
    // The right eye passed its own posture test and still loses its flag: when both eyes have
    // passed everything before the posture, one bad posture drops both.
    EXPECT_FALSE(context.reportRight.isTreatable);
  }
  {
    SCOPED_TRACE("left too small, right looks aside: the right eye stays treatable");
    face = BinocularMarked{};
    face.scoresOfRegion.assign(12, 0.9f);
    face.left = almondEye(16, 20);
    // Integer division truncates towards zero, so offsets of 3 and 5 become 1 and 6 becomes 2. The
    // lids then run y 18..22, widened to 18..23, a height of 6.
    for (Coord& c : face.left.contour.coords) c.y = 20 + (c.y - 20) / 3;  // 22 x 6
    face.right = almondEye(46, 20);
    movePupil(face.right, 10, 0);
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_FALSE(context.reportLeft.conditions.eyeSize);
    EXPECT_FALSE(context.reportLeft.isTreatable);
    EXPECT_FALSE(context.reportRight.conditions.eyeballPosture);
    // The left eye fell out before the posture test, so the pair rule does not apply, and a lone
    // eye is not dropped for looking aside.
    EXPECT_TRUE(context.reportRight.isTreatable);
  }
  {
    SCOPED_TRACE("coincident corners: NaN posture, both eyes dropped");
    face.left = almondEye(16, 20);
    face.right = almondEye(46, 20);
    // The distance between the corners becomes zero. The other points still span x 36..54 and y
    // 14..26, so the size test passes and the posture is actually computed.
    face.right.contour.coords[6] = face.right.contour.coords[0];
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_TRUE(std::isnan(context.reportRight.postureEyeball.angleDef));
    EXPECT_FALSE(context.reportRight.conditions.eyeballPosture);
    EXPECT_FALSE(context.reportLeft.isTreatable);
    EXPECT_FALSE(context.reportRight.isTreatable);
  }
  {
    SCOPED_TRACE("a NaN face pose that passes an infinite threshold gives a NaN posture");
    context.checkControl.thresholdPose = kInf;
    face = BinocularMarked{};
    face.scoresOfRegion.assign(12, 0.9f);
    face.left = almondEye(16, 20);
    face.right = almondEye(46, 20);
    // An infinite angle meets an infinite limit, so the face gets past the pose test and the bad
    // value reaches the posture, which must then reject it.
    face.pose = Pose{0.0f, kInf, 0.0f};
    ASSERT_EQ(run(), ODKResultSuccess);
    EXPECT_FALSE(context.reportLeft.conditions.eyeballPosture);
    EXPECT_FALSE(context.reportLeft.isTreatable);
  }
}

TEST_F(EyeCheckerTest, PupilCentreOutsideTheImageEndsTheCallWithThree) {
  face.left = almondEye(16, 20);
  // The contour stays inside the image and the radii and scores stay good, so the eye is still
  // treatable when the posture check looks at the centre.
  movePupil(face.left, kWidth - 16, 0);  // centre at x = 64, borders at 60 and 68
  ocu_test::LogCapture log;
  EXPECT_EQ(run(), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("'range_ops::isCoordInImage(report.centerPupil, *pSrcImage)' failed!"));
  // The failure travels up from the posture check through the left eye to process(), and each
  // level logs its own failed condition. The strings contain the checker's variable names, so
  // renaming those changes what must be matched here.
  EXPECT_TRUE(log.contains("'retCheckEyeballPosture == ODKResultSuccess' failed!"));
  EXPECT_TRUE(log.contains("'retCheckLeftEye == ODKResultSuccess' failed!"));
  // The right eye was never looked at.
  EXPECT_FALSE(context.reportRight.conditions.contourCoords);

  // Once the eye has been rejected the pupil centre does not matter.
  face.left.pupil.scores.assign(3, 0.0f);
  // An average of 0 rejects the eye before its posture is examined, so the same centre outside the
  // image no longer makes the call fail.
  face.left.contour.scores.assign(12, 0.0f);
  EXPECT_EQ(run(), ODKResultSuccess);
  EXPECT_FALSE(context.reportLeft.isTreatable);
  EXPECT_TRUE(context.reportRight.isTreatable);
}

TEST_F(EyeCheckerTest, ExtremePupilPointsFailWithoutOverflow) {
  face.left = almondEye(16, 20);
  // Border points, unlike the centre, may lie outside the image. Here 16 - kMin is 2147483664,
  // beyond 32 bits; with a like difference in y the distance is about 3.04e9 on both sides, so the
  // ratio is close to 1.
  face.left.pupil.coords[0] = {kMin, kMin};
  face.left.pupil.coords[2] = {kMax, kMax};
  ASSERT_EQ(run(), ODKResultSuccess);
  const ReportSingleEye& l = context.reportLeft;
  // Radii of about 3e9 pass the iris test and then dwarf the opening.
  EXPECT_GT(l.radiusIrisSet.radiusAvg, 2.9e9f);
  EXPECT_TRUE(l.conditions.irisRadius);
  // The lids would have to be more than 3e9 apart, against an actual 10. This rejection comes
  // before the posture test, so the call itself succeeds.
  EXPECT_FALSE(l.conditions.eyeOpened);
  EXPECT_FALSE(l.isTreatable);
}

TEST_F(EyeCheckerTest, SingleTestsRefuseWrongSizesOnlyForTreatableEyes) {
  checker.loadSettings(context);
  const Coords eleven(11, Coord{16, 20});
  // Three scores are right for the pupil but wrong for the contour, so passing scores3 twice gets
  // past the pupil count and trips the contour count.
  const std::vector<float> scores2(2, 0.9f), scores12(12, 0.9f), scores3(3, 0.9f);
  struct Case {
    const char* message;
    std::function<int(ReportSingleEye&)> call;
  };
  EyeChecker& ch = checker;
  const Case cases[] = {
      {"wrong contourCoords.size(=11)!", [&](ReportSingleEye& r) { return ch.checkContourCoords(eleven, r); }},
      {"wrong contourCoords.size(=11)!", [&](ReportSingleEye& r) { return ch.checkEyeSize(eleven, r); }},
      {"wrong contourCoords.size(=11)!", [&](ReportSingleEye& r) { return ch.checkEyeOpened(eleven, r); }},
      {"wrong pupilScores.size(=2)!", [&](ReportSingleEye& r) { return ch.checkEyeballScores(scores2, scores12, r); }},
      {"wrong contourScores.size(=3)!", [&](ReportSingleEye& r) { return ch.checkEyeballScores(scores3, scores3, r); }},
      {"wrong pupilCoords.size(=11)!", [&](ReportSingleEye& r) { return ch.checkIrisRadius(eleven, r); }},
      {"'report.coordsContour.size() == ContourId::CONTOUR_ID_COUNT' failed!",
       [&](ReportSingleEye& r) {
         // A centre inside the image leaves the empty contour of the new report as the only thing
         // to refuse.
         r.centerPupil = {16, 20};
         return ch.checkEyeballPosture(r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ReportSingleEye report;
    // An eye already rejected skips even the size check: success, and nothing logged. The same
    // call on the same report must fail once the flag is set.
    report.isTreatable = false;
    {
      ocu_test::LogCapture log;
      EXPECT_EQ(c.call(report), ODKResultSuccess);
      EXPECT_TRUE(log.records().empty());
    }
    report.isTreatable = true;
    ocu_test::LogCapture log;
    EXPECT_EQ(c.call(report), ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(c.message));
  }

  // The opening is measured in iris radii, so the iris test must have run.
  ReportSingleEye report;
  report.isTreatable = true;
  ocu_test::LogCapture log;
  // The contour here is complete; what is missing is the radius, still unset in a new report.
  // Without this refusal any opening would pass, since 1.2 * 0 is 0.
  EXPECT_EQ(checker.checkEyeOpened(face.left.contour.coords, report), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("call checkIrisRadius() to get iris radius first!"));
}

}  // namespace
