// Eye refiner: settings refused before any eye, which eyes get masks, the masks of one eye,
// failures of either eye and the refined-mask dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "domain/eye_refiner/eye_refiner.h"
#include "domain/eye_refiner/refiner.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Steps by the stride rather than the width, because rows may be padded. Takes x before y and does
// no bounds check; colour samples need bytesPerPixel 3.
uint8_t* at(const SImage& img, int x, int y, int bytesPerPixel = 1) {
  const OImage& o = img.getOImage();
  return o.data[0] + static_cast<int64_t>(y) * o.stride[0] + static_cast<int64_t>(x) * bytesPerPixel;
}

// Compares pixel by pixel, so that differing strides or padding bytes do not count as a
// difference.
bool sameBytes(const SImageGray& a, const SImageGray& b) {
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (*at(a, x, y) != *at(b, x, y)) return false;
  return true;
}

// True only while none of the three masks holds a buffer. An eye that fails after its masks were
// created therefore does not count as having none.
bool noMasks(const ReportSingleEye& r) {
  const ComponentMask& m = r.componentMask;
  return m.maskGuass.useCount() == 0 && m.maskRedmap.useCount() == 0 &&
         m.maskRefined.useCount() == 0;
}

// A treatable red eye as the analyzer leaves it: a 32x24 rectangle, a red pupil of radius 4 in
// skin-toned surroundings, and an iris ellipse of radii 8 and 6 turned by `angle`.
void makeEye(ReportSingleEye& r, float angle = 0.0f) {
  r.isTreatable = true;
  r.isRedEye = true;
  // Rect edges are inclusive: 71 - 40 + 1 = 32 and 43 - 20 + 1 = 24, the size of the sample below.
  // The pupil centre is relative to this rectangle.
  r.rectEye = Rect(40, 20, 71, 43);
  r.centerPupilLocal = Coord{15, 12};
  r.radiusIrisSet.radiusHalfLeft = r.radiusIrisSet.radiusHalfRight = 7.0f;
  r.radiusIrisSet.radiusAvg = 7.0f;
  r.radiusIrisSet.radiusEllipseMajor = 8.0f;
  r.radiusIrisSet.radiusEllipseMinor = 6.0f;
  r.postureEyeball.angleMinorAxis = angle;
  ASSERT_EQ(r.sampleRGB.createBySize(32, 24), ODKResultSuccess);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      // Squared distance against 4 x 4 = 16, so on the centre row x runs from 11 to 19.
      const bool red = (x - 15) * (x - 15) + (y - 12) * (y - 12) <= 16;
      uint8_t* p = at(r.sampleRGB, x, y, 3);
      // In the pupil, red is 210 against a green and blue mean of 45, about 4.7 times; in the skin
      // it is 190 against 140, about 1.4 times. This gap is what the red map has to separate.
      p[0] = red ? 210 : 190;
      p[1] = red ? 40 : 150;
      p[2] = red ? 50 : 130;
    }
}

class EyeRefinerTest : public ::testing::Test {
 protected:
  EyeRefinerTest() {
    ocu::setDebugLevel(1);
    context.refineControl = RefineControl{150.0f, 0.8f, 0.5f, 0.01f};
    // The right eye is turned by -20 degrees so that mixing up the two eyes' angles would show in
    // the masks.
    makeEye(context.reportLeft);
    makeEye(context.reportRight, -20.0f);
  }
  ~EyeRefinerTest() override {
    // The dump switch and path are static in SImage and outlive the test. Resetting them here also
    // works when an ASSERT leaves the test early.
    SImage::setDumpEnable(false);
    SImage::setDumpPath("");
  }
  ProcessorContext context;
  EyeRefiner refiner;
};

TEST_F(EyeRefinerTest, SettingsNotAboveZeroAreRefusedBeforeAnyEye) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // A pointer to member lets one table spoil a different setting per case while the other three
    // keep their valid values.
    float RefineControl::*field;
    float value;
    const char* line;
  };
  // NaN is refused along with zero and negatives, because "NaN > 0.0f" is false.
  const Case cases[] = {
      {&RefineControl::scaleOfRedRatio, 0.0f, "this->refineControl.scaleOfRedRatio > 0.0f"},
      {&RefineControl::scaleSigmaOfGuass, 0.0f, "this->refineControl.scaleSigmaOfGuass > 0.0f"},
      {&RefineControl::scaleSigmaOfGuass, -1.0f, "this->refineControl.scaleSigmaOfGuass > 0.0f"},
      {&RefineControl::scaleRadiusOfGuide, nan, "this->refineControl.scaleRadiusOfGuide > 0.0f"},
      {&RefineControl::scaleEpsilonOfGuide, 0.0f, "this->refineControl.scaleEpsilonOfGuide > 0.0f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProcessorContext ctx = context;
    ctx.refineControl.*c.field = c.value;
    ocu_test::LogCapture log;
    EXPECT_EQ(refiner.process(ctx), ODKResultInvalidParam);
    EXPECT_TRUE(log.contains(std::string("'") + c.line + "'"));
    EXPECT_TRUE(noMasks(ctx.reportLeft));
    EXPECT_TRUE(noMasks(ctx.reportRight));
  }
  // All four zero, as a configuration without its refine values reads: the first one is named.
  context.refineControl = RefineControl();
  ocu_test::LogCapture log;
  EXPECT_EQ(refiner.process(context), ODKResultInvalidParam);
  // One line in total: the checks stop at the first bad setting and nothing further is logged.
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_NE(log.texts()[0].find("scaleOfRedRatio"), std::string::npos);
}

TEST_F(EyeRefinerTest, RedMapScaleAndGaussSigmaBoundsFailTheFirstRedEye) {
  struct Case {
    float redRatio, sigma;
    int code;
    const char* line;
  };
  // These values pass the "above zero" check and are refused later by the mask operations, hence
  // CheckFailed instead of InvalidParam. The red scale accepts its lower bound of 100, while sigma
  // must stay strictly below 2.
  const Case cases[] = {
      {99.0f, 0.8f, ODKResultCheckFailed, "'scale >= 100.0f'"},
      {100.0f, 0.8f, ODKResultSuccess, nullptr},
      {150.0f, 2.0f, ODKResultCheckFailed, "'range_ops::isInRangeOO(sigma, 0.0f, 2.0f)'"},
      {150.0f, 1.99f, ODKResultSuccess, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.redRatio << " " << c.sigma);
    ProcessorContext ctx = context;
    ctx.refineControl.scaleOfRedRatio = c.redRatio;
    ctx.refineControl.scaleSigmaOfGuass = c.sigma;
    ocu_test::LogCapture log;
    EXPECT_EQ(refiner.process(ctx), c.code);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line));
      // A failure leaves two lines: the violated condition from the operation itself, then this
      // one from the caller, which names the eye.
      EXPECT_TRUE(log.contains("'retRefineMasksL == ODKResultSuccess'"));
      EXPECT_TRUE(noMasks(ctx.reportRight));  // the right eye is not reached
    }
  }
}

// Each eye lacks one of the two flags. Skipping both is not an error, so the call still returns
// success.
TEST_F(EyeRefinerTest, OnlyEyesThatAreTreatableAndRedGetMasks) {
  context.reportLeft.isRedEye = false;        // treatable, not red
  context.reportRight.isTreatable = false;    // red, not treatable
  context.reportRight.radiusIrisSet = RadiusSet();  // would fail if it were refined
  ASSERT_EQ(refiner.process(context), ODKResultSuccess);
  EXPECT_TRUE(noMasks(context.reportLeft));
  EXPECT_TRUE(noMasks(context.reportRight));
}

TEST_F(EyeRefinerTest, MasksOfTheEyeRectangleFromTheEllipseTheSampleAndTheGuide) {
  ASSERT_EQ(refiner.process(context), ODKResultSuccess);
  // process takes the settings over from the context, so the refiner reports those of its latest
  // call here.
  EXPECT_EQ(refiner.getRefineControl().scaleOfRedRatio, 150.0f);
  for (const ReportSingleEye* r : {&context.reportLeft, &context.reportRight}) {
    SCOPED_TRACE(r == &context.reportLeft ? "left" : "right");
    const ComponentMask& m = r->componentMask;
    for (const SImageGray* mask : {&m.maskGuass, &m.maskRedmap, &m.maskRefined}) {
      ASSERT_TRUE(mask->isValid());
      EXPECT_TRUE(mask->isFormat(kOIFormatGray));
      EXPECT_EQ(mask->getWidth(), 32);
      EXPECT_EQ(mask->getHeight(), 24);
    }
    // Each mask as its own operation makes it from the report's fields.
    SImageGray gauss, red;
    ASSERT_EQ(gauss.createBySize(32, 24), ODKResultSuccess);
    ASSERT_EQ(red.createBySize(32, 24), ODKResultSuccess);
    // Rebuilding the masks outside the class pins down what the refiner passes on: this eye's own
    // radii, centre and angle, and the scales from the context unchanged.
    ASSERT_EQ(refiner::getEllipseGauseMask(r->radiusIrisSet, r->centerPupilLocal, gauss, 0.8f,
                                           r->postureEyeball.angleMinorAxis),
              ODKResultSuccess);
    ASSERT_EQ(refiner::getRedMapMask(r->sampleRGB, red, 150.0f), ODKResultSuccess);
    EXPECT_TRUE(sameBytes(m.maskGuass, gauss));
    EXPECT_TRUE(sameBytes(m.maskRedmap, red));
    EXPECT_EQ(*at(m.maskGuass, 15, 12), 255);
    EXPECT_EQ(*at(m.maskRedmap, 15, 12), 255);
    // radiusAvg 7 x 0.5: window 8, so the refined mask is filtered, not copied.
    EXPECT_FALSE(sameBytes(m.maskRefined, m.maskGuass));
  }
  // The two eyes' ellipses are turned differently.
  EXPECT_FALSE(sameBytes(context.reportLeft.componentMask.maskGuass,
                         context.reportRight.componentMask.maskGuass));
}

TEST_F(EyeRefinerTest, GuideWindowUnderFourGivesTheGaussianItself) {
  // radiusAvg 1.2 x 1.0: window 3.
  context.refineControl.scaleRadiusOfGuide = 1.0f;
  // Only the left radius shrinks. The scale is shared by both eyes, and the right one, still at
  // radius 7, goes on being filtered, as the last check shows.
  context.reportLeft.radiusIrisSet.radiusAvg = 1.2f;
  ASSERT_EQ(refiner.process(context), ODKResultSuccess);
  const ComponentMask& m = context.reportLeft.componentMask;
  EXPECT_TRUE(sameBytes(m.maskRefined, m.maskGuass));
  EXPECT_FALSE(sameBytes(context.reportRight.componentMask.maskRefined,
                         context.reportRight.componentMask.maskGuass));
}

TEST_F(EyeRefinerTest, EllipseAndCentreAreCheckedForEachEye) {
  struct Case {
    bool right;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*spoil)(ReportSingleEye&);
    const char* line;
  };
  // The spoiled values sit against the valid ones: a major of 5 is below the minor of 6, x = 32 is
  // one past the last column 31, and a sample 30 wide does not match the 32 wide rectangle.
  const Case cases[] = {
      {false, [](ReportSingleEye& r) { r.radiusIrisSet.radiusEllipseMinor = 0.0f; },
       "'report.radiusIrisSet.radiusEllipseMinor > 0.0f'"},
      {false, [](ReportSingleEye& r) { r.radiusIrisSet.radiusEllipseMajor = 5.0f; },
       "'report.radiusIrisSet.radiusEllipseMajor >= report.radiusIrisSet.radiusEllipseMinor'"},
      {true, [](ReportSingleEye& r) { r.centerPupilLocal = Coord{32, 12}; },
       "'range_ops::isCoordInImage(report.centerPupilLocal, "
       "report.componentMask.maskRefined.toOImage())'"},
      // A sample that does not match the rectangle is caught by the red map.
      {true, [](ReportSingleEye& r) { ASSERT_EQ(r.sampleRGB.createBySize(30, 24), 0); },
       "'srcRGB.isSameSizeWith(mapRed)'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProcessorContext ctx = context;
    // Filling both eyes anew gives the cases the same start, whatever the copied context shares
    // with the fixture.
    makeEye(ctx.reportLeft);
    makeEye(ctx.reportRight);
    c.spoil(c.right ? ctx.reportRight : ctx.reportLeft);
    ocu_test::LogCapture log;
    EXPECT_EQ(refiner.process(ctx), ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_TRUE(log.contains(c.right ? "'retRefineMasksR == ODKResultSuccess'"
                                     : "'retRefineMasksL == ODKResultSuccess'"));
    // A failing left eye leaves the right one alone; a failing right one comes after the left.
    EXPECT_EQ(noMasks(ctx.reportRight), !c.right);
    // The left cases break the ellipse radii, which are checked before maskRefined becomes valid;
    // in the right cases the left eye is already finished.
    EXPECT_EQ(ctx.reportLeft.componentMask.maskRefined.isValid(), c.right);
  }
}

TEST_F(EyeRefinerTest, RefinedMaskDumpsForTreatableRedEyesAfterBothSucceed) {
  const ocu_test::UniqueTempDir tmp("refiner_dumps");
  const fs::path dir = tmp.path();
  fs::create_directories(dir);
  SImage::setDumpEnable(true);
  SImage::setDumpPath(dir.string());
  // Dumping is enabled both in SImage and in the context, so what follows depends on
  // dumpRefinedMasks alone.
  context.dumpControl.enable = true;
  context.dumpControl.path = dir.string();
  // Lists the directory and then empties it, so each call reports just the files written since the
  // previous one. Sorting is needed because directory order is unspecified.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return out;
  };
  // The file name contains the image id, so expected names can be built only after process has
  // made the masks.
  auto name = [](const char* n, const SImage& m) {
    return std::string(n) + "_32x24_id" + std::to_string(m.getId()) + ".bmp";
  };

  // Switched off: nothing.
  ASSERT_EQ(refiner.process(context), ODKResultSuccess);
  EXPECT_TRUE(names().empty());

  context.dumpControl.dumpRefinedMasks = true;
  context.reportRight.isRedEye = false;
  ASSERT_EQ(refiner.process(context), ODKResultSuccess);
  // Held by reference: after the next process call the same name gives the ids of the new left
  // masks, as the second expected list requires.
  const ComponentMask& l = context.reportLeft.componentMask;
  std::vector<std::string> expected = {name("maskGuassLeft", l.maskGuass),
                                       name("maskRedmapLeft", l.maskRedmap),
                                       name("maskRefinedLeft", l.maskRefined)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // With the right eye red again, the list grows from three files to six.
  context.reportRight.isRedEye = true;
  ASSERT_EQ(refiner.process(context), ODKResultSuccess);
  const ComponentMask& r = context.reportRight.componentMask;
  expected = {name("maskGuassLeft", l.maskGuass),   name("maskRedmapLeft", l.maskRedmap),
              name("maskRefinedLeft", l.maskRefined), name("maskGuassRight", r.maskGuass),
              name("maskRedmapRight", r.maskRedmap), name("maskRefinedRight", r.maskRefined)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // A failing right eye: no dumps at all.
  context.reportRight.radiusIrisSet.radiusEllipseMinor = 0.0f;
  EXPECT_EQ(refiner.process(context), ODKResultCheckFailed);
  EXPECT_TRUE(names().empty());
  fs::remove_all(dir);
}

}  // namespace
