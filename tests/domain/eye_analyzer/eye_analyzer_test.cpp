// Eye analyzer: colour means under the component masks, their refusals, and the red decision
// for one eye and over both eyes of a face.
#include <gtest/gtest.h>

#include <limits>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "base/img_convert.h"
#include "domain/eye_analyzer/eye_analyzer.h"
#include "support/log_capture.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

uint8_t* pixel(const SImage& img, int x, int y, int bytesPerPixel) {
  const OImage& o = img.getOImage();
  return o.data[0] + static_cast<int64_t>(y) * o.stride[0] + static_cast<int64_t>(x) * bytesPerPixel;
}

void paint(SImageRGB& img, const std::function<Rgb(int, int)>& colour) {
  for (int y = 0; y < img.getHeight(); ++y)
    for (int x = 0; x < img.getWidth(); ++x) {
      const Rgb c = colour(x, y);
      uint8_t* p = pixel(img, x, y, 3);
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
    }
}

void paint(SImageGray& mask, const std::function<bool(int, int)>& inside) {
  for (int y = 0; y < mask.getHeight(); ++y)
    for (int x = 0; x < mask.getWidth(); ++x) *pixel(mask, x, y, 1) = inside(x, y) ? 255 : 0;
}

// A w x h layout of nested boxes: contour everywhere but column 0, iris x 2..w-3 / y 2..h-3,
// pupil x 4..w-5 / y 4..h-5 (whole 2x2 blocks for even bounds).
struct Layout {
  int w, h;
  bool contour(int x, int) const { return x >= 1; }
  bool iris(int x, int y) const { return x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3; }
  bool pupil(int x, int y) const { return x >= 4 && x <= w - 5 && y >= 4 && y <= h - 5; }
};

void makeMasks(const Layout& l, ComponentMask& m) {
  ASSERT_EQ(m.maskContour.createBySize(l.w, l.h), ODKResultSuccess);
  ASSERT_EQ(m.maskIris.createBySize(l.w, l.h), ODKResultSuccess);
  ASSERT_EQ(m.maskPupil.createBySize(l.w, l.h), ODKResultSuccess);
  paint(m.maskContour, [&](int x, int y) { return l.contour(x, y); });
  paint(m.maskIris, [&](int x, int y) { return l.iris(x, y); });
  paint(m.maskPupil, [&](int x, int y) { return l.pupil(x, y); });
}

// A treatable eye whose sample shows `white`, `iris` and `pupil` (uniform colours over whole
// 2x2 blocks, so the YUV round trip keeps each region uniform) in the given YUV format.
void makeEye(ReportSingleEye& r, Rgb white, Rgb iris, Rgb pupil, OImageFormat format) {
  const Layout l{16, 12};
  r.isTreatable = true;
  makeMasks(l, r.componentMask);
  SImageRGB rgb;
  ASSERT_EQ(rgb.createBySize(l.w, l.h), ODKResultSuccess);
  paint(rgb, [&](int x, int y) { return l.pupil(x, y) ? pupil : l.iris(x, y) ? iris : white; });
  ASSERT_EQ(r.sampleYUV.createBySize(l.w, l.h), ODKResultSuccess);
  ASSERT_EQ(r.sampleYUV.setFormat(format), ODKResultSuccess);
  ASSERT_EQ(algo::colorTrans(rgb.toOImage(), r.sampleYUV.toOImage()), ODKResultSuccess);
}

TEST(EyeAnalyzerMeans, EachRegionAveragesOnlyItsOwnPixels) {
  // Odd width: the RGB stride (24) and the mask stride (8) both carry padding.
  const Layout l{11, 10};
  ComponentMask m;
  makeMasks(l, m);
  SImageRGB rgb;
  ASSERT_EQ(rgb.createBySize(l.w, l.h), ODKResultSuccess);
  // Two shades per region whose means are exact; outside the contour a colour that must not
  // count anywhere.
  paint(rgb, [&](int x, int y) -> Rgb {
    const bool odd = (x + y) % 2 != 0;
    if (!l.contour(x, y)) return {1, 2, 3};
    if (l.pupil(x, y)) return odd ? Rgb{210, 50, 40} : Rgb{190, 30, 20};
    if (l.iris(x, y)) return odd ? Rgb{100, 80, 60} : Rgb{100, 80, 60};
    return odd ? Rgb{230, 220, 200} : Rgb{210, 200, 180};
  });
  // Pupil x 4..6, y 4..5: three pixels of each shade.
  ReportSingleEye::ColorDistribution d;
  ASSERT_EQ(EyeAnalyzer::countColorRatio(rgb, m, d), ODKResultSuccess);
  EXPECT_FLOAT_EQ(d.rgbPupil[0], 200.0f);
  EXPECT_FLOAT_EQ(d.rgbPupil[1], 40.0f);
  EXPECT_FLOAT_EQ(d.rgbPupil[2], 30.0f);
  EXPECT_FLOAT_EQ(d.rgbIris[0], 100.0f);
  EXPECT_FLOAT_EQ(d.rgbIris[1], 80.0f);
  EXPECT_FLOAT_EQ(d.rgbIris[2], 60.0f);
  // Sclera: 10 x 10 contour minus the 7 x 6 iris = 58 pixels, 29 of each shade.
  EXPECT_FLOAT_EQ(d.rgbWhite[0], 220.0f);
  EXPECT_FLOAT_EQ(d.rgbWhite[1], 210.0f);
  EXPECT_FLOAT_EQ(d.rgbWhite[2], 190.0f);

  // An empty pupil: (0, 0, 0), and the iris ring becomes the whole iris.
  paint(m.maskPupil, [](int, int) { return false; });
  paint(rgb, [&](int x, int y) -> Rgb { return l.pupil(x, y) ? Rgb{40, 100, 160} : Rgb{100, 80, 60}; });
  ASSERT_EQ(EyeAnalyzer::countColorRatio(rgb, m, d), ODKResultSuccess);
  EXPECT_EQ(d.rgbPupil[0], 0.0f);
  EXPECT_EQ(d.rgbPupil[1], 0.0f);
  EXPECT_EQ(d.rgbPupil[2], 0.0f);
  // 7 x 6 iris with a 3 x 2 block of the second colour.
  EXPECT_FLOAT_EQ(d.rgbIris[0], (36.0f * 100 + 6 * 40) / 42);
  EXPECT_FLOAT_EQ(d.rgbIris[2], (36.0f * 60 + 6 * 160) / 42);
  EXPECT_FALSE(EyeAnalyzer::isRedPupil(d.rgbPupil, 1.5f));
}

TEST(EyeAnalyzerMeans, RefusesMissingOrMismatchedImagesWithoutReadingThem) {
  const Layout l{12, 10};
  struct Case {
    const char* name;
    std::function<void(SImageRGB&, ComponentMask&)> spoil;
    const char* line;
  };
  const Case cases[] = {
      {"no sample", [](SImageRGB& s, ComponentMask&) { s = SImageRGB(); }, "'sample.isValid()'"},
      {"no iris", [](SImageRGB&, ComponentMask& m) { m.maskIris = SImageGray(); },
       "'componentMask.maskIris.isValid()'"},
      {"no pupil", [](SImageRGB&, ComponentMask& m) { m.maskPupil = SImageGray(); },
       "'componentMask.maskPupil.isValid()'"},
      {"contour too narrow",
       [&](SImageRGB&, ComponentMask& m) { ASSERT_EQ(m.maskContour.createBySize(l.w - 2, l.h), 0); },
       "'sample.isSameSizeWith(componentMask.maskContour)'"},
      {"iris too short",
       [&](SImageRGB&, ComponentMask& m) { ASSERT_EQ(m.maskIris.createBySize(l.w, l.h - 2), 0); },
       "'sample.isSameSizeWith(componentMask.maskIris)'"},
      // The iris ring reads the pupil mask too: a short one must be refused, not read past.
      {"pupil too short",
       [&](SImageRGB&, ComponentMask& m) { ASSERT_EQ(m.maskPupil.createBySize(l.w, 2), 0); },
       "'sample.isSameSizeWith(componentMask.maskPupil)'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentMask m;
    makeMasks(l, m);
    SImageRGB rgb;
    ASSERT_EQ(rgb.createBySize(l.w, l.h), ODKResultSuccess);
    c.spoil(rgb, m);
    ReportSingleEye::ColorDistribution d;
    d.rgbIris[0] = d.rgbPupil[0] = 7.0f;
    ocu_test::LogCapture log;
    EXPECT_EQ(EyeAnalyzer::countColorRatio(rgb, m, d), ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_EQ(d.rgbIris[0], 7.0f);
    EXPECT_EQ(d.rgbPupil[0], 7.0f);
  }

  // Each mean on its own checks both masks it reads.
  ComponentMask m;
  makeMasks(l, m);
  SImageRGB rgb;
  ASSERT_EQ(rgb.createBySize(l.w, l.h), ODKResultSuccess);
  ASSERT_EQ(m.maskPupil.createBySize(l.w, 2), ODKResultSuccess);
  float out[3] = {};
  EXPECT_EQ(EyeAnalyzer::countIrisColorRatio(rgb, m, out), ODKResultCheckFailed);
  ASSERT_EQ(m.maskIris.createBySize(l.w - 4, l.h), ODKResultSuccess);
  EXPECT_EQ(EyeAnalyzer::countWhiteColorRatio(rgb, m, out), ODKResultCheckFailed);
}

TEST(EyeAnalyzerDecision, RedOnlyWhenRedExceedsTheScaledGreenBlueMeanStrictly) {
  struct Case {
    std::array<float, 3> rgb;
    float threshold;
    bool red;
  };
  const Case cases[] = {
      {{200, 40, 40}, 1.5f, true},   // 200 > 60
      {{90, 80, 80}, 1.5f, false},   // 90 < 120
      {{60, 40, 40}, 1.5f, false},   // equal is not red
      {{std::nextafter(60.0f, 100.0f), 40, 40}, 1.5f, true},
      {{60, 20, 60}, 1.5f, false},   // the mean of G and B, not either one
      {{0, 0, 0}, 1.5f, false},      // an empty pupil
      {{0, 0, 0}, 0.0f, false},
  };
  for (const Case& c : cases) {
    const float rgb[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
    EXPECT_EQ(EyeAnalyzer::isRedPupil(rgb, c.threshold), c.red)
        << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2] << " t " << c.threshold;
  }
}

// The optional red excess: near-black warm pupils pass the ratio but not the excess; without
// the excess (minus infinity) the ratio alone decides, exactly as the two-argument test.
TEST(EyeAnalyzerRedTest, ExcessKeepsNearBlackWarmPupilsFromBeingRed) {
  const float none = -std::numeric_limits<float>::infinity();
  struct Case {
    float rgb[3];
    float excess;
    bool red;
  } cases[] = {
      {{24, 12, 2}, none, true},      // the ratio of tiny values: 24 > 1.8 * 7
      {{24, 12, 2}, 85.0f, false},    // but only 17 levels above the mean of G and B
      {{170, 25, 25}, 85.0f, true},   // flash red-eye: 145 levels above
      {{110, 25, 25}, 85.0f, true},   // exactly at the excess counts
      {{109, 25, 25}, 85.0f, false},
      {{90, 80, 80}, none, false},    // not red by the ratio, whatever the excess
      {{90, 80, 80}, -1000.0f, false},
  };
  for (const Case& c : cases) {
    const float rgb[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
    EXPECT_EQ(EyeAnalyzer::isRedPupil(rgb, 1.8f, c.excess), c.red)
        << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2] << " excess " << c.excess;
    if (c.excess == none) {
      EXPECT_EQ(EyeAnalyzer::isRedPupil(rgb, 1.8f), c.red);
    }
  }
}

// The optional contrast with the eye around the pupil: a warm light gives a dark pupil a
// skin-like mean as red by the ratio and the excess as a weak red pupil, but it reddens the iris
// ring or the white as much. The pupil's excess is compared with the smaller of theirs; without
// the contrast (minus infinity) the three-argument test decides alone.
TEST(EyeAnalyzerRedTest, ContrastWithIrisAndWhiteKeepsWarmLitDarkPupilsFromBeingRed) {
  const float none = -std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float pupil[3], iris[3], white[3];  // excesses in the comments
    float excess, contrast;
    bool red;
  } cases[] = {
      // Pupil 70, iris 67, white 55: 15 above the white.
      {"warm-lit dark, unset", {120, 60, 40}, {130, 70, 56}, {200, 150, 140}, none, none, true},
      {"warm-lit dark, set", {120, 60, 40}, {130, 70, 56}, {200, 150, 140}, none, 18.0f, false},
      {"warm-lit dark, set low", {120, 60, 40}, {130, 70, 56}, {200, 150, 140}, none, 15.0f, true},
      // Pupil 80, iris 35, white 22.5: 57.5 above the white.
      {"weak red", {110, 30, 30}, {90, 60, 50}, {210, 190, 185}, 30.0f, 18.0f, true},
      // Pupil 60, iris 20, white 30: the smaller of the two is the iris's.
      {"at the contrast", {100, 40, 40}, {70, 50, 50}, {200, 170, 170}, none, 40.0f, true},
      {"just above it", {100, 40, 40}, {70, 50, 50}, {200, 170, 170}, none,
       std::nextafter(40.0f, 100.0f), false},
      // Pupil 60 against iris 40 and white 10: 50 above the white, only 20 above the iris.
      {"redder iris", {100, 40, 40}, {90, 50, 50}, {200, 190, 190}, none, 45.0f, true},
      // Pupil 60 against iris 10 and white 40: 50 above the iris, only 20 above the white.
      {"redder white", {100, 40, 40}, {60, 50, 50}, {210, 170, 170}, none, 45.0f, true},
      // Pupil 25 against iris 65 and white 60: a contrast below zero, -35.
      {"below zero", {50, 30, 20}, {120, 60, 50}, {200, 150, 130}, none, -40.0f, true},
      {"below zero, set", {50, 30, 20}, {120, 60, 50}, {200, 150, 130}, none, -30.0f, false},
      // Each earlier test still decides: the ratio, then the excess.
      {"not red by the ratio", {90, 80, 80}, {0, 0, 0}, {0, 0, 0}, none, -1000.0f, false},
      {"not red by the excess", {24, 12, 2}, {0, 0, 0}, {0, 0, 0}, 85.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportSingleEye::ColorDistribution colours;
    for (int k = 0; k < 3; ++k) {
      colours.rgbPupil[k] = c.pupil[k];
      colours.rgbIris[k] = c.iris[k];
      colours.rgbWhite[k] = c.white[k];
    }
    EXPECT_EQ(EyeAnalyzer::isRedPupil(colours, 1.8f, c.excess, c.contrast), c.red);
    if (c.contrast == none) {
      EXPECT_EQ(EyeAnalyzer::isRedPupil(colours.rgbPupil, 1.8f, c.excess), c.red);
    }
  }
}

class EyeAnalyzerTest : public ::testing::Test {
 protected:
  EyeAnalyzerTest() {
    ocu::setDebugLevel(1);
    context.checkControl.thresholdRed2avgOfGB = 1.5f;
  }
  ProcessorContext context;
  EyeAnalyzer analyzer;
};

TEST_F(EyeAnalyzerTest, ConvertsTheSampleAndMeasuresItsRegions) {
  for (OImageFormat format : {kOIFormatNV12, kOIFormatNV21}) {
    SCOPED_TRACE(format);
    ReportSingleEye r;
    makeEye(r, {220, 215, 205}, {60, 110, 150}, {200, 40, 40}, format);
    analyzer.setThresholdRed2avgOfGB(1.5f);
    ASSERT_EQ(analyzer.analyzeSingleEye(r), ODKResultSuccess);
    ASSERT_TRUE(r.sampleRGB.isFormat(kOIFormatR8G8B8));
    ASSERT_TRUE(r.sampleRGB.isSameSizeWith(r.sampleYUV));
    // The YUV round trip moves each colour by a few levels at most.
    const float expected[3][3] = {{220, 215, 205}, {60, 110, 150}, {200, 40, 40}};
    const float* got[3] = {r.colorDistribution.rgbWhite, r.colorDistribution.rgbIris,
                           r.colorDistribution.rgbPupil};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[k][c], expected[k][c], 3.0f) << k << "," << c;
    EXPECT_TRUE(r.isRedEye);
    // The mean is that of the converted sample's own pupil pixel.
    const uint8_t* p = pixel(r.sampleRGB, 6, 5, 3);
    EXPECT_EQ(r.colorDistribution.rgbPupil[0], p[0]);
    EXPECT_EQ(r.colorDistribution.rgbPupil[1], p[1]);
  }
}

TEST_F(EyeAnalyzerTest, ThresholdAtTheMeasuredRatioIsNotRedJustBelowItIs) {
  makeEye(context.reportLeft, {220, 215, 205}, {60, 110, 150}, {150, 60, 70}, kOIFormatNV21);
  context.checkControl.thresholdRed2avgOfGB = 1.0f;
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  // The pupil is one uniform colour, so its mean is a whole number of levels each.
  const float* m = context.reportLeft.colorDistribution.rgbPupil;
  ASSERT_EQ(m[0], std::floor(m[0]));
  const float gb = (m[1] + m[2]) * 0.5f;
  float t = m[0] / gb;
  for (int i = 0; i < 4 && t * gb != m[0]; ++i) t = std::nextafter(t, t * gb < m[0] ? 10.0f : 0.0f);
  ASSERT_EQ(t * gb, m[0]) << "no threshold lands exactly on the ratio";

  // The largest threshold whose product falls below the red mean.
  float below = t;
  while (below * gb >= m[0]) below = std::nextafter(below, 0.0f);

  // The right eye is not treatable: it would carry the OR of the previous call into the next.
  context.checkControl.thresholdRed2avgOfGB = t;
  context.reportRight.isRedEye = false;
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_FALSE(context.reportLeft.isRedEye);
  EXPECT_EQ(analyzer.getThresholdRed2avgOfGB(), t);  // taken from the context at every call
  context.checkControl.thresholdRed2avgOfGB = below;
  context.reportRight.isRedEye = false;
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_TRUE(context.reportLeft.isRedEye);
}

TEST_F(EyeAnalyzerTest, ProcessTakesThePupilRedExcessFromTheContext) {
  // A dark warm pupil, red by the ratio alone.
  makeEye(context.reportLeft, {220, 215, 205}, {60, 110, 150}, {60, 20, 10}, kOIFormatNV21);
  context.checkControl.thresholdRed2avgOfGB = 1.8f;
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_TRUE(context.reportLeft.isRedEye);
  context.checkControl.thresholdPupilRedExcess = 85.0f;
  context.reportRight.isRedEye = false;
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_FALSE(context.reportLeft.isRedEye);
}

// Warm-lit surroundings: the pupil's excess (70) is only 15 above the white's (55), a margin
// well beyond the few levels the YUV round trip moves each mean by.
TEST_F(EyeAnalyzerTest, ProcessTakesThePupilRedContrastFromTheContext) {
  const Rgb white{200, 150, 140}, iris{130, 70, 56}, warmDark{120, 60, 40}, red{170, 40, 40};
  context.checkControl.thresholdRed2avgOfGB = 1.8f;
  makeEye(context.reportLeft, white, iris, warmDark, kOIFormatNV21);
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_TRUE(context.reportLeft.isRedEye);
  context.checkControl.thresholdPupilRedContrast = 40.0f;
  context.reportRight.isRedEye = false;
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_FALSE(context.reportLeft.isRedEye);

  // The eye's own verdict, through the setter, as analyzeSingleEye gives it.
  ReportSingleEye single;
  makeEye(single, white, iris, warmDark, kOIFormatNV12);
  analyzer.setThresholdRed2avgOfGB(1.8f);
  analyzer.setThresholdPupilRedContrast(40.0f);
  ASSERT_EQ(analyzer.analyzeSingleEye(single), ODKResultSuccess);
  EXPECT_FALSE(single.isRedEye);
  analyzer.setThresholdPupilRedContrast(-std::numeric_limits<float>::infinity());
  ASSERT_EQ(analyzer.analyzeSingleEye(single), ODKResultSuccess);
  EXPECT_TRUE(single.isRedEye);

  // A red pupil in the same surroundings stands 75 above them and still marks both eyes.
  makeEye(context.reportRight, white, iris, red, kOIFormatNV21);
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_TRUE(context.reportLeft.isRedEye);
  EXPECT_TRUE(context.reportRight.isRedEye);
}

TEST_F(EyeAnalyzerTest, OneRedEyeMarksBothEyesOfTheFace) {
  const Rgb white{220, 215, 205}, iris{60, 110, 150}, red{200, 40, 40}, dark{90, 80, 80};
  for (bool leftRed : {true, false}) {
    SCOPED_TRACE(leftRed ? "left red" : "right red");
    makeEye(context.reportLeft, white, iris, leftRed ? red : dark, kOIFormatNV21);
    makeEye(context.reportRight, white, iris, leftRed ? dark : red, kOIFormatNV12);
    // On its own the dark eye is not red.
    ReportSingleEye darkOnly = leftRed ? context.reportRight : context.reportLeft;
    analyzer.setThresholdRed2avgOfGB(1.5f);
    ASSERT_EQ(analyzer.analyzeSingleEye(darkOnly), ODKResultSuccess);
    EXPECT_FALSE(darkOnly.isRedEye);

    ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
    EXPECT_TRUE(context.reportLeft.isRedEye);
    EXPECT_TRUE(context.reportRight.isRedEye);
  }
  // Two dark eyes stay unmarked, also when an earlier call had marked them.
  makeEye(context.reportLeft, white, iris, dark, kOIFormatNV21);
  makeEye(context.reportRight, white, iris, dark, kOIFormatNV21);
  context.reportLeft.isRedEye = context.reportRight.isRedEye = true;
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_FALSE(context.reportLeft.isRedEye);
  EXPECT_FALSE(context.reportRight.isRedEye);
}

TEST_F(EyeAnalyzerTest, EyeThatIsNotTreatableIsNotAnalysedButJoinsTheDecision) {
  const Rgb white{220, 215, 205}, iris{60, 110, 150}, red{200, 40, 40}, dark{90, 80, 80};
  // Its flag as it stands takes part in the OR in either direction.
  for (bool staleRed : {false, true}) {
    SCOPED_TRACE(staleRed);
    makeEye(context.reportLeft, white, iris, red, kOIFormatNV21);
    context.reportLeft.isTreatable = false;
    context.reportLeft.isRedEye = staleRed;
    context.reportLeft.sampleRGB = SImageRGB();
    makeEye(context.reportRight, white, iris, staleRed ? dark : red, kOIFormatNV21);
    ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
    EXPECT_FALSE(context.reportLeft.sampleRGB.isValid());
    EXPECT_EQ(context.reportLeft.colorDistribution.rgbPupil[0], 0.0f);
    EXPECT_TRUE(context.reportLeft.isRedEye);
    EXPECT_TRUE(context.reportRight.isRedEye);
  }
  // Neither eye treatable and neither flag set: nothing is made, nothing is red.
  context.reportLeft = ReportSingleEye();
  context.reportRight = ReportSingleEye();
  ASSERT_EQ(analyzer.process(context), ODKResultSuccess);
  EXPECT_FALSE(context.reportLeft.isRedEye || context.reportRight.isRedEye);
  EXPECT_FALSE(context.reportRight.sampleRGB.isValid());
}

TEST_F(EyeAnalyzerTest, LeftFailureStopsBeforeTheRightEyeAndTheDecision) {
  const Rgb white{220, 215, 205}, iris{60, 110, 150}, red{200, 40, 40};
  makeEye(context.reportLeft, white, iris, red, kOIFormatNV21);
  context.reportLeft.sampleYUV = SImageYUV();  // treatable, but no sample
  makeEye(context.reportRight, white, iris, red, kOIFormatNV21);
  ocu_test::LogCapture log;
  EXPECT_EQ(analyzer.process(context), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("'report.sampleYUV.isValid()'"));
  EXPECT_TRUE(log.contains("'retAnalyzeLeftEye == ODKResultSuccess'"));
  EXPECT_FALSE(context.reportRight.sampleRGB.isValid());
  EXPECT_FALSE(context.reportLeft.isRedEye);
  EXPECT_FALSE(context.reportRight.isRedEye);

  // A right-eye failure is named as such; the left eye was analysed.
  makeEye(context.reportLeft, white, iris, red, kOIFormatNV21);
  ASSERT_EQ(context.reportRight.componentMask.maskIris.createBySize(4, 4), ODKResultSuccess);
  log.clear();
  EXPECT_EQ(analyzer.process(context), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("'retCountColorRatio == ODKResultSuccess'"));
  EXPECT_TRUE(log.contains("'retAnalyzeRightEye == ODKResultSuccess'"));
  EXPECT_TRUE(context.reportLeft.isRedEye);
  EXPECT_FALSE(context.reportRight.isRedEye);
}

TEST_F(EyeAnalyzerTest, SampleOfAnotherFormatIsRefusedByTheConversion) {
  // A sample that is neither NV12 nor NV21 (as no crop produces, but a report can hold).
  makeEye(context.reportLeft, {220, 215, 205}, {60, 110, 150}, {200, 40, 40}, kOIFormatNV21);
  ASSERT_EQ(context.reportLeft.sampleYUV.setFormat(kOIFormatGray), ODKResultSuccess);
  ocu_test::LogCapture log;
  EXPECT_EQ(analyzer.analyzeSingleEye(context.reportLeft), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("'retColorTransToRGB == ODKResultSuccess'"));
}

}  // namespace
