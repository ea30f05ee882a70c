// Eye decomposer: samples, local coordinates, the contour/iris/pupil masks, their refusals and
// their dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "domain/eye_checker/eye_checker.h"
#include "domain/eye_decomposer/eye_decomposer.h"
#include "framework/ocumend_engine.h"
#include "support/log_capture.h"
#include "support/shipped_check_control.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// NV21 stores its chroma at half height, so the height stays even: 48 luma rows of 64 bytes are
// followed by 24 chroma rows of 64 bytes.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Almond eye around (cx, cy): corners 10 px either side, lids 6 px above and below; the iris
// border points lie irisRadius either side of the pupil centre (cx + gaze, cy).
EyeMarked almondEye(int32_t cx, int32_t cy, int32_t irisRadius, int32_t gaze = 0) {
  // The order of the points matters: index 0 is the left corner, 3 the top, 6 the right corner and
  // 9 the bottom, running round the eye through the upper lid first. The pupil list holds border,
  // centre, border. A non-zero gaze moves those three points sideways and leaves the contour where
  // it is.
  EyeMarked eye;
  eye.contour.coords = {{cx - 10, cy},    {cx - 8, cy - 3}, {cx - 5, cy - 5}, {cx, cy - 6},
                        {cx + 5, cy - 5}, {cx + 8, cy - 3}, {cx + 10, cy},   {cx + 8, cy + 3},
                        {cx + 5, cy + 5}, {cx, cy + 6},     {cx - 5, cy + 5}, {cx - 8, cy + 3}};
  eye.contour.scores.assign(12, 0.9f);
  const int32_t px = cx + gaze;
  eye.pupil.coords = {{px - irisRadius, cy}, {px, cy}, {px + irisRadius, cy}};
  eye.pupil.scores.assign(3, 0.9f);
  return eye;
}

// Reads one byte of plane 0 through the stride, because a row in memory may be longer than the
// image is wide. There is no bounds check, so callers keep x and y inside the mask.
uint8_t at(const SImage& img, int x, int y) {
  const OImage& o = img.getOImage();
  return o.data[0][static_cast<int64_t>(y) * o.stride[0] + x];
}

// Sorted because directory_iterator gives its entries in an unspecified order.
std::vector<std::string> dumpNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The context and the decomposer are given the address of img, whose planes point into pixels, so
// the tests share one image and may change it in place. The order of calls is: edit face, run
// check() to build the reports from it, then damage a report if the test needs that, then
// decompose.
class EyeDecomposerTest : public ::testing::Test {
 protected:
  EyeDecomposerTest() : pixels(static_cast<size_t>(kWidth) * kHeight * 3 / 2) {
    ocu::setDebugLevel(1);
    // One step right changes the value by 7 or 8 and one step down by 449, which is 193 modulo
    // 256. A crop that is off by a row or a column therefore cannot match the expected bytes.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 64);
    img.format = kOIFormatNV21;
    img.width = kWidth;
    img.height = kHeight;
    img.stride[0] = img.stride[1] = kWidth;
    img.data[0] = pixels.data();
    // The chroma plane starts right after the 64 * 48 = 3072 luma bytes. It uses the same stride
    // as luma, since each pair of columns shares two interleaved chroma bytes.
    img.data[1] = pixels.data() + kWidth * kHeight;
    face.scoresOfRegion.assign(12, 0.9f);
    face.left = almondEye(16, 20, 7);
    face.right = almondEye(46, 20, 4);
    context.pSrcImg = &img;
    context.pDstImg = &img;
    context.checkControl = ocu_test::shippedCheckControl();
    decomposer.setSourceImage(&img);
  }
  ~EyeDecomposerTest() override {
    // The dump switches are static in SImage and outlive the fixture. Without this reset, a test
    // that turns dumping on would leave it on for the tests after it.
    SImage::setDumpEnable(false);
    SImage::setDumpPath("");
  }

  // The reports as the engine and the checker leave them for the decomposer.
  void check() {
    // The ASSERT macros return from this helper and not from the test that calls it, so tests go
    // on to assert isTreatable themselves before they rely on a report.
    ASSERT_EQ(OcumendEngine::prepareContextByBinocular(context, face), ODKResultSuccess);
    EyeChecker checker;
    ASSERT_EQ(checker.process(context), ODKResultSuccess);
  }

  std::vector<uint8_t> pixels;
  OImage img{};
  BinocularMarked face;
  ProcessorContext context;
  EyeDecomposer decomposer;
};

TEST_F(EyeDecomposerTest, ContourMaskOfAKnownPolygon) {
  // An octagon-like eye with axis-parallel and 45-degree edges, so that every outline pixel
  // is known; 2 faces 10, 3 faces 9 and 4 faces 8.
  const Coords contour = {{1, 4}, {2, 3}, {3, 2}, {5, 2}, {8, 2}, {9, 3},
                          {10, 4}, {9, 5}, {8, 6}, {5, 6}, {3, 6}, {2, 5}};
  // The outline itself belongs to the mask: row 2 is set from x = 3 to 8 and row 4 from x = 1 to
  // 10, the very coordinates of the contour points.
  const char* expected[] = {
      "............",  //
      "............",  //
      "...######...",  //
      "..########..",  //
      ".##########.",  //
      "..########..",  //
      "...######...",  //
      "............",  //
      "............",  //
      "............",  //
  };
  SImageGray mask;
  ASSERT_EQ(decomposer.createContourMask(Rect(0, 0, 11, 9), contour, Coord{5, 4}, mask),
            ODKResultSuccess);
  // Rectangle edges are inclusive, so right = 11 and bottom = 9 give a mask of 12 x 10.
  ASSERT_EQ(mask.getWidth(), 12);
  ASSERT_EQ(mask.getHeight(), 10);
  for (int y = 0; y < 10; ++y) {
    std::string row;
    for (int x = 0; x < 12; ++x) {
      const uint8_t v = at(mask, x, y);
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
      row += v == 255 ? '#' : '.';
    }
    EXPECT_EQ(row, expected[y]) << "row " << y;
  }
}

TEST_F(EyeDecomposerTest, SampleAndLocalCoordinatesOfTheEyeRectangle) {
  check();
  ReportSingleEye& r = context.reportLeft;
  ASSERT_TRUE(r.isTreatable);
  ASSERT_EQ(decomposer.decomposeSingleEye(r), ODKResultSuccess);

  // The contour spans x 6..26 and y 14..26, which is 21 x 13. The rectangle reaches one pixel
  // further right and down, giving the even size 22 x 14 that an NV21 sample can hold.
  const Rect& rect = r.rectEye;  // x 6..27, y 14..27
  ASSERT_EQ(rect.left, 6);
  ASSERT_EQ(rect.top, 14);
  const OImage& s = r.sampleYUV.getOImage();
  ASSERT_EQ(s.format, kOIFormatNV21);
  ASSERT_EQ(s.width, rect.width);
  ASSERT_EQ(s.height, rect.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      ASSERT_EQ(s.data[0][y * s.stride[0] + x], pixels[(y + 14) * kWidth + x + 6]) << x << "," << y;
  // Chroma rows are halved, so the top of 14 becomes row 7. The byte offset in a row stays 6,
  // because the two chroma values of each column pair lie side by side.
  for (int y = 0; y < s.height / 2; ++y)
    for (int x = 0; x < s.width; ++x)
      ASSERT_EQ(s.data[1][y * s.stride[1] + x], img.data[1][(y + 7) * kWidth + x + 6]);

  // The pupil centre (16, 20) minus the rectangle's corner (6, 14).
  EXPECT_EQ(r.centerPupilLocal.x, 10);
  EXPECT_EQ(r.centerPupilLocal.y, 6);
  ASSERT_EQ(r.coordsContourLocal.size(), 12u);
  for (size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(r.coordsContourLocal[k].x, r.coordsContour[k].x - 6);
    EXPECT_EQ(r.coordsContourLocal[k].y, r.coordsContour[k].y - 14);
  }
  // A frontal eyeball keeps its circle.
  EXPECT_FLOAT_EQ(r.radiusIrisSet.radiusEllipseMajor, 7.0f);
  EXPECT_FLOAT_EQ(r.radiusIrisSet.radiusEllipseMinor, 7.0f);
}

TEST_F(EyeDecomposerTest, IrisIsTheEllipseCutByTheContourAndPupilLiesInsideTheIris) {
  // An iris of radius 7 in an opening of 10 to 12 is cut by both lids.
  for (int32_t gaze : {0, 3, -4}) {
    SCOPED_TRACE(testing::Message() << "gaze " << gaze);
    // Shifting the pupil off the eye centre turns the eyeball, which narrows the iris circle to an
    // ellipse. Both directions are tried, along with the frontal case.
    face.left = almondEye(16, 20, 7, gaze);
    check();
    ReportSingleEye& r = context.reportLeft;
    ASSERT_TRUE(r.isTreatable);
    ASSERT_EQ(decomposer.decomposeSingleEye(r), ODKResultSuccess);
    // Taken after decomposeSingleEye, because getEllipseMask receives radii but no centre or
    // angle: those come from what the projector holds for this eye.
    const EyeballMaskProjector projector = decomposer.getProjector();
    const RadiusSet& radii = r.radiusIrisSet;
    if (gaze != 0) {
      EXPECT_GT(radii.radiusEllipseMajor, radii.radiusEllipseMinor);
    }

    const ComponentMask& m = r.componentMask;
    const int w = m.maskContour.getWidth();
    const int h = m.maskContour.getHeight();
    ASSERT_EQ(w, r.rectEye.width);
    ASSERT_EQ(h, r.rectEye.height);
    ASSERT_TRUE(m.maskIris.isSameSizeAndFormatWith(m.maskContour));
    ASSERT_TRUE(m.maskPupil.isSameSizeAndFormatWith(m.maskContour));

    // The bare ellipses, drawn by the same projector.
    SImageGray iris, pupil;
    ASSERT_EQ(iris.createBySize(w, h), ODKResultSuccess);
    ASSERT_EQ(pupil.createBySize(w, h), ODKResultSuccess);
    ASSERT_EQ(projector.getEllipseMask(iris, radii.radiusEllipseMajor, radii.radiusEllipseMinor),
              ODKResultSuccess);
    // The pupil is expected at half the iris radii on both axes, so it keeps the same shape and
    // tilt.
    ASSERT_EQ(projector.getEllipseMask(pupil, radii.radiusEllipseMajor * 0.5f,
                                       radii.radiusEllipseMinor * 0.5f),
              ODKResultSuccess);

    int cutOff = 0, pupilPixels = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inContour = at(m.maskContour, x, y) != 0;
        const uint8_t vi = at(m.maskIris, x, y);
        const uint8_t vp = at(m.maskPupil, x, y);
        ASSERT_TRUE(vi == 0 || vi == 255);
        ASSERT_TRUE(vp == 0 || vp == 255);
        // Equality in both directions: a pixel is set exactly when the contour and the bare
        // ellipse both cover it, so a missing pixel fails as surely as an extra one.
        ASSERT_EQ(vi == 255, inContour && at(iris, x, y) != 0) << x << "," << y;
        ASSERT_EQ(vp == 255, inContour && at(pupil, x, y) != 0) << x << "," << y;
        if (vp) {
          ASSERT_EQ(vi, 255) << x << "," << y;
        }
        // The iris reaches 7 pixels above and below its centre while the lids stand at 6, so some
        // ellipse pixels must fall outside. A zero count would mean that the comparison above
        // never exercised the cut.
        if (at(iris, x, y) != 0 && !inContour) ++cutOff;
        if (vp) ++pupilPixels;
      }
    }
    EXPECT_GT(cutOff, 0) << "the lids should hide part of this iris";
    // A pupil of radius 3.5 covers about 38 pixels when frontal and somewhat fewer when turned.
    // The floor of 20 rules out an empty or nearly empty mask.
    EXPECT_GT(pupilPixels, 20);
    const Coord c = r.centerPupilLocal;
    EXPECT_EQ(at(m.maskPupil, c.x, c.y), 255);
  }
}

TEST_F(EyeDecomposerTest, OutOfImageRectanglesAreRefusedWithTheImageSize) {
  // Each accepted rectangle ends on the last column or row, and its refused partner goes one
  // further: right = 63 passes, right = 64 does not. The rectangle across the whole int32 range
  // would be 2^32 wide, which does not fit an int32, so just the tail of its message is compared.
  struct Case {
    Rect rect;
    const char* message;  // null: accepted
  } cases[] = {
      {Rect(50, 10, 63, 21), nullptr},  // right = width - 1
      {Rect(0, 36, 13, 47), nullptr},   // bottom = height - 1
      {Rect(50, 10, 64, 21), "rect(L:50,T:10,R:64,B:21,WxH:15x12) out of image(W:64xH:48)!"},
      {Rect(0, 36, 13, 48), "rect(L:0,T:36,R:13,B:48,WxH:14x13) out of image(W:64xH:48)!"},
      {Rect(-2, 0, 13, 9), "rect(L:-2,T:0,R:13,B:9,WxH:16x10) out of image(W:64xH:48)!"},
      {Rect(), "rect(L:0,T:0,R:-1,B:-1,WxH:0x0) out of image(W:64xH:48)!"},
      {Rect(std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max(), 9),
       "out of image(W:64xH:48)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect.toString());
    SImageYUV sample;
    ocu_test::LogCapture log;
    const int ret = decomposer.createSampleYUV(c.rect, sample);
    if (c.message == nullptr) {
      EXPECT_EQ(ret, ODKResultSuccess);
      EXPECT_EQ(sample.getWidth(), c.rect.width);
      EXPECT_EQ(sample.getHeight(), c.rect.height);
    } else {
      EXPECT_EQ(ret, ODKResultCheckFailed);
      EXPECT_TRUE(log.contains(c.message));
      // A refusal must also leave the output sample without a buffer.
      EXPECT_FALSE(sample.getOImage().data[0]);
    }
  }

  // A colour source cannot give a YUV sample: the crop's own code comes back.
  check();
  // Changed after check(), so the report is still a good one and the refusal comes from the source
  // format alone. The decomposer sees the change because it works on this same image object.
  img.format = kOIFormatR8G8B8;
  ocu_test::LogCapture log;
  EXPECT_EQ(decomposer.decomposeSingleEye(context.reportLeft), ODKResultCheckFailed);
  // Both messages are expected: the failing crop is reported first inside the sample creation and
  // again by its caller.
  EXPECT_TRUE(log.contains("'retCropFromOImage == ODKResultSuccess' failed!"));
  EXPECT_TRUE(log.contains("'retCreateSample == ODKResultSuccess' failed!"));
}

TEST_F(EyeDecomposerTest, MalformedReportsAreRefusedWithoutTouchingMemoryOutside) {
  using Mutate = std::function<void(ReportSingleEye&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    const char* message;
  };
  // The order of the checks shows in these cases. A wrong point count is refused even when the eye
  // is not treatable. A point at the int32 minimum must be caught before 6 is subtracted from it,
  // as the result would not fit. The point (40, 2) becomes (34, -12), which can be represented but
  // lies outside the 22 x 14 sample, so it is refused later, when the contour is filled.
  const Case cases[] = {
      {"11 contour points", [](ReportSingleEye& r) { r.coordsContour.pop_back(); },
       "wrong coordsContour size(=11)!"},
      {"11 points, not treatable",
       [](ReportSingleEye& r) {
         r.coordsContour.pop_back();
         r.isTreatable = false;
       },
       "wrong coordsContour size(=11)!"},
      {"centre outside the image", [](ReportSingleEye& r) { r.centerPupil = {kWidth, 20}; },
       "centerPupil(=64,20) out of image(=W:64xH:48)!"},
      {"centre outside the eye rectangle", [](ReportSingleEye& r) { r.centerPupil = {40, 20}; },
       "centerPupilLocal(=34,6) out of rect(L:6,T:14,R:27,B:27,WxH:22x14)!"},
      {"contour point at the int32 end",
       [](ReportSingleEye& r) {
         const int32_t lowest = std::numeric_limits<int32_t>::min();
         r.coordsContour[3] = {lowest, lowest};
       },
       "'contourFitsSample' failed!"},
      {"contour point outside the sample",
       [](ReportSingleEye& r) { r.coordsContour[3] = {40, 2}; }, "'retFillContour == ODKResultSuccess' failed!"},
      {"zero iris radius", [](ReportSingleEye& r) { r.radiusIrisSet.radiusAvg = 0.0f; },
       "'radiusSet.radiusAvg > 0.0f' failed!"},
      {"NaN posture",
       [](ReportSingleEye& r) {
         r.postureEyeball.angleDef = std::numeric_limits<float>::quiet_NaN();
       },
       "'retGetIrisMask == ODKResultSuccess' failed!"},
      {"eyeball turned away", [](ReportSingleEye& r) { r.postureEyeball.angleDef = 120.0f; },
       "'radiusMinor > 0.0f' failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds the reports from face, which undoes the mutation of the case before. The mutation
    // follows it so that the checker still sees good data and the decomposer meets the damage.
    check();
    ReportSingleEye& r = context.reportLeft;
    ASSERT_TRUE(r.isTreatable);
    c.mutate(r);
    ocu_test::LogCapture log;
    EXPECT_EQ(decomposer.decomposeSingleEye(r), ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(c.message));
  }

  // The masks need the local contour the decomposer makes.
  check();
  // Set by hand because decomposeSingleEye is bypassed here. With a valid local centre, the empty
  // local contour is what gets refused.
  context.reportLeft.centerPupilLocal = {10, 6};
  ocu_test::LogCapture log;
  EXPECT_EQ(decomposer.createComponentMasks(context.reportLeft), ODKResultCheckFailed);
  EXPECT_TRUE(log.contains("wrong coordsContourLocal size(=0)!"));
}

TEST_F(EyeDecomposerTest, UntreatableEyeIsSkippedUntouched) {
  // Zero contour scores make the checker mark this eye as not treatable, while its twelve points
  // stay in place and pass the count check.
  face.right.contour.scores.assign(12, 0.0f);
  check();
  ASSERT_FALSE(context.reportRight.isTreatable);
  ocu_test::LogCapture log;
  // Skipping an eye counts as success, and the other eye is still processed, as the last
  // expectation shows.
  ASSERT_EQ(decomposer.process(context), ODKResultSuccess);
  const ReportSingleEye& r = context.reportRight;
  EXPECT_FALSE(r.sampleYUV.getOImage().data[0]);
  EXPECT_FALSE(r.componentMask.maskContour.getOImage().data[0]);
  EXPECT_FALSE(r.componentMask.maskIris.getOImage().data[0]);
  EXPECT_FALSE(r.componentMask.maskPupil.getOImage().data[0]);
  EXPECT_TRUE(r.coordsContourLocal.empty());
  EXPECT_EQ(r.centerPupilLocal.x, -1);
  EXPECT_TRUE(context.reportLeft.componentMask.maskPupil.getOImage().data[0]);
}

TEST_F(EyeDecomposerTest, IntersectKeepsOnlyPixelsSetInBoth) {
  SImageGray src, dst;
  ASSERT_EQ(src.createBySize(4, 1), ODKResultSuccess);
  ASSERT_EQ(dst.createBySize(4, 1), ODKResultSuccess);
  // Any non-zero value counts as set and the result is written as 255: 7 with 9 gives 255, where a
  // bitwise AND would give 1 and a minimum 7. The second mask is both input and output.
  const uint8_t a[4] = {0, 7, 255, 0}, b[4] = {9, 9, 0, 0};
  for (int x = 0; x < 4; ++x) {
    src.getOImage().data[0][x] = a[x];
    dst.getOImage().data[0][x] = b[x];
  }
  ASSERT_EQ(decomposer.intersectMask(src, dst), ODKResultSuccess);
  const uint8_t want[4] = {0, 255, 0, 0};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(at(dst, x, 0), want[x]) << x;

  SImageGray empty, other;
  ASSERT_EQ(other.createBySize(4, 2), ODKResultSuccess);
  // Each case breaks one condition: a source without a buffer, a destination without a buffer, and
  // two valid masks that differ in height alone.
  struct Case {
    const SImageGray* s;
    SImageGray* d;
    const char* message;
  } cases[] = {{&empty, &dst, "'maskSrc.isValid()' failed!"},
               {&src, &empty, "'maskDst.isValid()' failed!"},
               {&src, &other, "'maskSrc.isSameSizeAndFormatWith(maskDst)' failed!"}};
  for (const Case& c : cases) {
    ocu_test::LogCapture log;
    EXPECT_EQ(decomposer.intersectMask(*c.s, *c.d), ODKResultCheckFailed);
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
}

TEST_F(EyeDecomposerTest, MasksAreDumpedForTreatableEyesOnlyAndOnlyWhenBothEyesSucceed) {
  const ocu_test::UniqueTempDir tmp("decomposer_dumps");
  const fs::path dir = tmp.path();
  // The two flags before the last play different parts: dumpMasks turns off the mask dumps while
  // the other dump switches stay on, and rightFails breaks the right eye after the left has had
  // its turn. The expected set is then empty, so nothing may be written until both eyes are done.
  struct Case {
    const char* what;
    bool leftTreatable;
    bool rightTreatable;
    bool dumpMasks;
    bool rightFails;
    std::set<std::string> prefixes;
  } cases[] = {
      {"both eyes", true, true, true, false,
       {"maskContourLeft_22x14_", "maskIrisLeft_22x14_", "maskPupilLeft_22x14_",
        "maskContourRight_22x14_", "maskIrisRight_22x14_", "maskPupilRight_22x14_"}},
      {"left eye only", true, false, true, false,
       {"maskContourLeft_22x14_", "maskIrisLeft_22x14_", "maskPupilLeft_22x14_"}},
      {"right eye only", false, true, true, false,
       {"maskContourRight_22x14_", "maskIrisRight_22x14_", "maskPupilRight_22x14_"}},
      {"switched off", true, true, false, false, {}},
      {"right eye fails", true, true, true, true, {}},
  };
  SImage::setDumpEnable(true);
  SImage::setDumpPath(dir.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files left by the previous case would otherwise be counted in this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Both eyes are built anew because an earlier case may have zeroed their scores. They share
    // one contour shape, so both give 22x14 in the file names despite their different iris radii.
    face.left = almondEye(16, 20, 7);
    face.right = almondEye(46, 20, 4);
    if (!c.leftTreatable) face.left.contour.scores.assign(12, 0.0f);
    if (!c.rightTreatable) face.right.contour.scores.assign(12, 0.0f);
    check();
    // Moved one column past the image after check(), so the eye stays treatable and fails in the
    // decomposer instead of being skipped.
    if (c.rightFails) context.reportRight.centerPupil = {kWidth, 20};
    context.dumpControl.enable = true;
    context.dumpControl.dumpComponentMasks = c.dumpMasks;
    EXPECT_EQ(decomposer.process(context), c.rightFails ? ODKResultCheckFailed : ODKResultSuccess);

    std::set<std::string> prefixes;
    for (const std::string& n : dumpNames(dir)) {
      EXPECT_EQ(n.substr(n.size() - 4), ".bmp") << n;
      // Keeps the name up to and including the underscore before "id", dropping the part that
      // varies. If "_id" is absent, npos + 1 wraps to 0 and the prefix is empty, which matches no
      // expected set.
      prefixes.insert(n.substr(0, n.find("_id") + 1));
    }
    // Comparing whole sets also catches dumps that should not be there, though two files with the
    // same prefix count as one.
    EXPECT_EQ(prefixes, c.prefixes);
  }
  fs::remove_all(dir);
}

}  // namespace
