// Face validation and context seeding before the processors run on a face.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/ocumend_engine.h"
#include "support/log_capture.h"

namespace {

// A well-formed face whose every point and score is distinct, so misrouted copies show.
BinocularMarked makeFace(int32_t index, int32_t offset) {
  // The offset is added to both x and y of each point, so faces built with different offsets
  // differ at the same k. The index, pose, region scores, contours and pupils are set here; other
  // fields keep what the type gives them.
  BinocularMarked face;
  face.index = index;
  face.pose = {1.0f, 2.0f, 3.0f};
  // Ten is one of the two accepted sizes, twelve the other.
  face.scoresOfRegion.assign(10, 0.9f);
  // The bases 0, 20, 40 and 60 keep the four sets apart: contours hold 12 points and pupils 3, so
  // x runs over 0-11, 20-22, 40-51 and 60-62 before the offset is added. With offset 500, point k
  // = 1 of the right pupil is (500 + 60 + 1, 500 + 60 + 2) = (561, 562).
  auto fill = [offset](MarkedPoints& pts, int n, int base) {
    for (int k = 0; k < n; ++k) {
      // Since y grows twice as fast as x, the two agree only at k = 0, and a swapped pair shows at
      // the other points.
      pts.coords.push_back({offset + base + k, offset + base + 2 * k});
      pts.scores.push_back(0.5f + 0.01f * static_cast<float>(base + k));
    }
  };
  fill(face.left.contour, ContourId::CONTOUR_ID_COUNT, 0);
  fill(face.left.pupil, PupilId::PUPIL_ID_COUNT, 20);
  fill(face.right.contour, ContourId::CONTOUR_ID_COUNT, 40);
  fill(face.right.pupil, PupilId::PUPIL_ID_COUNT, 60);
  return face;
}

// One way to spoil a valid face. breakIt must leave the named container with exactly count
// elements, because count goes straight into the expected message and is not compared with the
// face.
struct SizeCase {
  const char* what;  // the container as named in the message
  std::function<void(BinocularMarked&)> breakIt;
  unsigned long count;  // the count the message reports
};

}  // namespace

// Contours need 12 entries and pupils 3, which is why one pop_back gives 11 or 2 in the table.
// Region scores are also tried at 11, between the accepted 10 and 12, so a mere range check would
// not pass.
TEST(PrepareContextByBinocular, EachWrongCountFailsWithItsOwnMessage) {
  const std::vector<SizeCase> cases = {
      {"binocular.scoresOfRegion", [](BinocularMarked& f) { f.scoresOfRegion.resize(11); }, 11},
      {"binocular.scoresOfRegion", [](BinocularMarked& f) { f.scoresOfRegion.clear(); }, 0},
      {"binocular.scoresOfRegion", [](BinocularMarked& f) { f.scoresOfRegion.resize(13); }, 13},
      {"binocular.left.contour.coords", [](BinocularMarked& f) { f.left.contour.coords.pop_back(); }, 11},
      {"binocular.left.contour.scores", [](BinocularMarked& f) { f.left.contour.scores.push_back(0); }, 13},
      {"binocular.right.contour.coords", [](BinocularMarked& f) { f.right.contour.coords.clear(); }, 0},
      {"binocular.right.contour.scores", [](BinocularMarked& f) { f.right.contour.scores.pop_back(); }, 11},
      {"binocular.left.pupil.coords", [](BinocularMarked& f) { f.left.pupil.coords.pop_back(); }, 2},
      {"binocular.left.pupil.scores", [](BinocularMarked& f) { f.left.pupil.scores.resize(4); }, 4},
      {"binocular.right.pupil.coords", [](BinocularMarked& f) { f.right.pupil.coords.resize(1); }, 1},
      {"binocular.right.pupil.scores", [](BinocularMarked& f) { f.right.pupil.scores.clear(); }, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " count " + std::to_string(c.count));
    // Face and context are rebuilt for each case, so the damage of one case cannot carry into the
    // next.
    BinocularMarked face = makeFace(4, 100);
    c.breakIt(face);
    ProcessorContext context;
    // The marker -7 differs from the face's index 4, so a copy made before the checks have
    // finished would be seen below.
    context.binocular.index = -7;
    ocu_test::LogCapture cap;
    EXPECT_EQ(OcumendEngine::prepareContextByBinocular(context, face), ODKResultCheckFailed);
    // The text ends at the opening bracket. The source file name is searched for separately and
    // the line number is left open, so moving code in the engine does not upset the comparison.
    const std::string expected =
        std::string("[error] wrong ") + c.what + ".size(=" + std::to_string(c.count) + ")! (";
    // This must be an ASSERT, since records()[0] below exists only if a record was captured.
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].priority, 6);
    // With start position 0, rfind can match only at the beginning, so it serves as a starts-with
    // test.
    EXPECT_EQ(cap.records()[0].text.rfind(expected, 0), 0u) << cap.records()[0].text;
    EXPECT_NE(cap.records()[0].text.find("ocumend_engine.cpp:"), std::string::npos);
    // A refused face leaves the context as it was.
    EXPECT_EQ(context.binocular.index, -7);
    EXPECT_FALSE(context.reportLeft.isTreatable);
  }
}

TEST(PrepareContextByBinocular, ChecksRunInOrderAndReportOnlyTheFirst) {
  // Three containers are emptied, but the single record must name the left contour scores. That
  // check therefore has to come before the ones for the right contour and the right pupil, and the
  // first failure has to end the checking.
  BinocularMarked face = makeFace(0, 0);
  face.right.pupil.scores.clear();
  face.left.contour.scores.clear();
  face.right.contour.coords.clear();
  ProcessorContext context;
  ocu_test::LogCapture cap;
  EXPECT_EQ(OcumendEngine::prepareContextByBinocular(context, face), ODKResultCheckFailed);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_NE(cap.records()[0].text.find("binocular.left.contour.scores.size(=0)"), std::string::npos);
}

TEST(PrepareContextByBinocular, AcceptsTenOrTwelveRegionScoresAndSeedsBothReports) {
  for (size_t numScores : {10u, 12u}) {
    BinocularMarked face = makeFace(2, 300);
    face.scoresOfRegion.assign(numScores, 0.25f);
    ProcessorContext context;
    ASSERT_EQ(OcumendEngine::prepareContextByBinocular(context, face), ODKResultSuccess);
    EXPECT_EQ(context.binocular.index, 2);
    EXPECT_EQ(context.binocular.scoresOfRegion.size(), numScores);
    EXPECT_EQ(context.binocular.right.pupil.scores, face.right.pupil.scores);
    // The two arrays pair each report with its own eye under one index. Right contour points lie
    // 40 above the left ones, so crossed eyes would fail the comparison.
    const ReportSingleEye* reports[2] = {&context.reportLeft, &context.reportRight};
    const EyeMarked* eyes[2] = {&face.left, &face.right};
    for (int e = 0; e < 2; ++e) {
      const ReportSingleEye& r = *reports[e];
      EXPECT_TRUE(r.isTreatable);
      // The size is asserted first because the loop below indexes 12 elements.
      ASSERT_EQ(r.coordsContour.size(), 12u);
      for (size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(r.coordsContour[k].x, eyes[e]->contour.coords[k].x);
        EXPECT_EQ(r.coordsContour[k].y, eyes[e]->contour.coords[k].y);
      }
      // The pupil centre comes from entry 1 of the three pupil points. For offset 300 that is
      // (321, 322) on the left and (361, 362) on the right.
      EXPECT_EQ(r.centerPupil.x, eyes[e]->pupil.coords[1].x);
      EXPECT_EQ(r.centerPupil.y, eyes[e]->pupil.coords[1].y);
    }
  }
}

// One context is used for two faces in a row. Between the calls the reports are filled by hand
// with values that differ from the expected start state, so a field that the second call does not
// reset is noticed.
TEST(PrepareContextByBinocular, NothingOfThePreviousFaceSurvives) {
  ProcessorContext context;
  ASSERT_EQ(OcumendEngine::prepareContextByBinocular(context, makeFace(0, 0)), ODKResultSuccess);

  // What the processors might have left behind for the first face.
  ReportSingleEye& old = context.reportLeft;
  old.isTreatable = false;
  old.conditions.facePose = old.conditions.eyeSize = old.conditions.eyeballPosture = true;
  old.poseFace = {5.0f, 6.0f, 7.0f};
  old.eyeScore = old.pupilScore = old.openSize = 0.8f;
  old.rectEye = Rect(10, 12, 41, 33);
  old.radiusIrisSet.radiusAvg = old.radiusIrisSet.radiusEllipseMinor = 4.0f;
  old.postureEyeball.angleDef = old.postureEyeball.angleMinorAxis = 12.0f;
  old.postureEyeball.normUnit[2] = -1.0f;
  old.centerPupilLocal = {3, 4};
  old.coordsContourLocal.assign(12, Coord{1, 1});
  // These sizes only have to give the images real blocks; after the second call their data
  // pointers must be null again.
  ASSERT_EQ(old.componentMask.maskContour.createBySize(32, 22), ODKResultSuccess);
  ASSERT_EQ(old.componentMask.maskRefined.createBySize(32, 22), ODKResultSuccess);
  ASSERT_EQ(old.sampleYUV.createBySize(32, 22), ODKResultSuccess);
  ASSERT_EQ(old.sampleRGB.createBySize(32, 22), ODKResultSuccess);
  old.colorDistribution.rgbPupil[0] = 200.0f;
  old.isRedEye = true;
  context.reportRight = old;  // shares the blocks: both must let go of them
  // The keeper must be copied before the second call. It makes a third holder of the mask block
  // besides the two reports, so a final use count of 1 proves that both reports released theirs.
  const SImageGray keeper = old.componentMask.maskContour;

  ASSERT_EQ(OcumendEngine::prepareContextByBinocular(context, makeFace(1, 500)), ODKResultSuccess);
  EXPECT_EQ(context.binocular.index, 1);
  for (const ReportSingleEye* r : {&context.reportLeft, &context.reportRight}) {
    EXPECT_TRUE(r->isTreatable);
    EXPECT_FALSE(r->conditions.facePose || r->conditions.regionScores ||
                 r->conditions.contourCoords || r->conditions.eyeballScores ||
                 r->conditions.eyeSize || r->conditions.irisRadius || r->conditions.eyeOpened ||
                 r->conditions.eyeballPosture);
    EXPECT_EQ(r->poseFace.roll, 0.0f);
    EXPECT_EQ(r->poseFace.pitch, 0.0f);
    EXPECT_EQ(r->eyeScore, 0.0f);
    EXPECT_EQ(r->pupilScore, 0.0f);
    EXPECT_EQ(r->openSize, 0.0f);
    EXPECT_EQ(r->rectEye.width, 0);
    EXPECT_EQ(r->rectEye.height, 0);
    EXPECT_EQ(r->radiusIrisSet.radiusAvg, 0.0f);
    EXPECT_EQ(r->radiusIrisSet.radiusEllipseMinor, 0.0f);
    EXPECT_EQ(r->postureEyeball.angleDef, 0.0f);
    EXPECT_EQ(r->postureEyeball.angleMinorAxis, 0.0f);
    EXPECT_EQ(r->postureEyeball.normUnit[2], 0.0f);
    // The local pupil centre is reset to (-1, -1), unlike the other numbers checked here, which
    // return to zero.
    EXPECT_EQ(r->centerPupilLocal.x, -1);
    EXPECT_EQ(r->centerPupilLocal.y, -1);
    EXPECT_TRUE(r->coordsContourLocal.empty());
    EXPECT_EQ(r->componentMask.maskContour.toOImage().data[0], nullptr);
    EXPECT_EQ(r->componentMask.maskRefined.toOImage().data[0], nullptr);
    EXPECT_EQ(r->sampleYUV.toOImage().data[0], nullptr);
    EXPECT_EQ(r->sampleRGB.toOImage().data[0], nullptr);
    EXPECT_EQ(r->colorDistribution.rgbPupil[0], 0.0f);
    EXPECT_FALSE(r->isRedEye);
  }
  // Only the outside copy still owns the old mask's block.
  EXPECT_EQ(keeper.useCount(), 1);
  // Both numbers follow from makeFace with offset 500: the left pupil's entry 1 has x = 500 + 20 +
  // 1, and the right one has y = 500 + 60 + 2 * 1.
  EXPECT_EQ(context.reportLeft.centerPupil.x, 500 + 21);
  EXPECT_EQ(context.reportRight.centerPupil.y, 500 + 60 + 2);
}

TEST(PrepareContextByAlgoHandle, CopiesImagesAndConfiguration) {
  OImage src{}, dst{};
  AlgoHandle handle;
  handle.deRedEnable = true;
  handle.deRedMethod = "rough";
  handle.levelDebug = 5;
  // The flags fill the struct in the order enable, input, output, component masks, refined masks,
  // samples. From the second flag on they alternate, so a copy shifted by one field there would
  // fail.
  handle.dumpControl = {true, true, false, true, false, true, "/tmp/dumps"};
  handle.drawControl = {true, 3, 0x0000FF};
  handle.checkControl.thresholdPose = 1.5f;
  handle.checkControl.thresholdRed2avgOfGB = 2.5f;
  handle.refineControl.scaleOfRedRatio = 0.5f;
  handle.refineControl.scaleEpsilonOfGuide = 0.25f;
  handle.pSrcImg = &src;
  handle.pDstImg = &dst;

  ProcessorContext context;
  OcumendEngine::prepareContextByAlgoHandle(context, &handle);
  // Addresses are compared, so the context must refer to the caller's own OImage objects and not
  // to duplicates of them.
  EXPECT_EQ(context.pSrcImg, &src);
  EXPECT_EQ(context.pDstImg, &dst);
  EXPECT_EQ(context.levelDebug, 5);
  EXPECT_TRUE(context.dumpControl.enable);
  EXPECT_TRUE(context.dumpControl.dumpInput);
  EXPECT_FALSE(context.dumpControl.dumpOutput);
  EXPECT_TRUE(context.dumpControl.dumpComponentMasks);
  EXPECT_FALSE(context.dumpControl.dumpRefinedMasks);
  EXPECT_TRUE(context.dumpControl.dumpSamples);
  EXPECT_EQ(context.dumpControl.path, "/tmp/dumps");
  EXPECT_TRUE(context.drawControl.enable);
  EXPECT_EQ(context.drawControl.radius, 3);
  EXPECT_EQ(context.drawControl.color, 255);
  EXPECT_EQ(context.checkControl.thresholdPose, 1.5f);
  EXPECT_EQ(context.checkControl.thresholdRed2avgOfGB, 2.5f);
  EXPECT_EQ(context.refineControl.scaleOfRedRatio, 0.5f);
  EXPECT_EQ(context.refineControl.scaleEpsilonOfGuide, 0.25f);
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test and the
// same handle and context can be used for the second case. Each case leaves exactly one image
// pointer null, and the failed condition printed on stderr tells which check fired.
TEST(PrepareContextByAlgoHandleDeathTest, MissingImagesAreFatal) {
  OImage img{};
  AlgoHandle handle;
  handle.pDstImg = &img;
  ProcessorContext context;
  EXPECT_DEATH(OcumendEngine::prepareContextByAlgoHandle(context, &handle),
               "algoHandle->pSrcImg != nullptr");
  handle.pSrcImg = &img;
  handle.pDstImg = nullptr;
  EXPECT_DEATH(OcumendEngine::prepareContextByAlgoHandle(context, &handle),
               "algoHandle->pDstImg != nullptr");
}
