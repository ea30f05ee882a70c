// The treater's write-back into NV12/NV21 destinations, which eyes it treats, and the factory.
#include "domain/eye_treater/eye_treater.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/img_convert.h"
#include "framework/algo_handle.h"
#include "framework/ocumend_engine.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// Skin has a red surplus too: rough would take it to (150 + 130 + 1) >> 1 = 140. It stays only
// where the mask is 0, so an unchanged skin pixel shows that the mask was obeyed.
constexpr Rgb kSkin = {200, 150, 130};
constexpr Rgb kRedPupil = {220, 40, 40};
// t = (25 + 30 + 1) >> 1 = 28 is not below 20, so rough leaves this pupil as it is.
constexpr Rgb kDarkPupil = {20, 25, 30};

using ocu_test::Frame;
using Planes = std::vector<std::vector<uint8_t>>;

// An eye sample of the rectangle's size: skin with a pupil disc; the refined mask covers the
// disc only.
ReportSingleEye makeEye(const Rect& rect, const Rgb& pupil, bool treatable, bool red) {
  // Rect bounds are inclusive: Rect(2, 4, 13, 13) is 12 x 10, and its disc has centre (6, 5) and
  // radius 10 / 3 = 3. The tests probe sample pixel (6, 5), which lies in the disc for every eye
  // rectangle used here.
  ReportSingleEye report;
  report.isTreatable = treatable;
  report.isRedEye = red;
  report.rectEye = rect;
  EXPECT_EQ(report.sampleRGB.createBySize(rect.width, rect.height), ODKResultSuccess);
  EXPECT_EQ(report.componentMask.maskRefined.createBySize(rect.width, rect.height),
            ODKResultSuccess);
  const OImage& s = report.sampleRGB.getOImage();
  const int cx = rect.width / 2, cy = rect.height / 2;
  const int r2 = (rect.height / 3) * (rect.height / 3);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const bool inPupil = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2;
      std::memcpy(s.data[0] + y * s.stride[0] + 3 * x, (inPupil ? pupil : kSkin).data(), 3);
      *report.componentMask.maskRefined.at(y, x) = inPupil ? 255 : 0;
    }
  }
  return report;
}

Rgb rgbAt(const SImageRGB& img, int x, int y) {
  const OImage& o = img.getOImage();
  const uint8_t* p = o.data[0] + y * o.stride[0] + 3 * x;
  return {p[0], p[1], p[2]};
}

// What the destination must hold after writing `sample` over `rect`: the sample converted on its
// own, placed at the rectangle in the layout and strides of `dst`, every other byte of `planes`
// as it was.
Planes placed(Planes planes, const OImage& dst, const SImageRGB& sample, const Rect& rect) {
  // planes is a copy, so calls can be chained for two eyes. The sample is converted in a frame of
  // its own, so the comparison checks where the bytes land and in which order, not whether the
  // conversion's values are right.
  const int w = sample.getWidth(), h = sample.getHeight();
  Frame conv = Frame::nv(dst.format, w, h);
  EXPECT_EQ(algo::RGBtoYUV(sample.toOImage(), conv.img), ODKResultSuccess);
  for (int y = 0; y < h; ++y)
    std::memcpy(&planes[0][static_cast<size_t>(rect.top + y) * dst.stride[0] + rect.left],
                conv.row(0, y), w);
  // A chroma row serves two luma rows and holds a two-byte pair for every two columns, so top is
  // halved but left is not. With Rect(2, 4, 13, 13) the first pair goes to chroma row 2, bytes 2
  // and 3. left and top must be even, or the pairs would be split.
  for (int y = 0; y < h / 2; ++y)
    std::memcpy(&planes[1][static_cast<size_t>(rect.top / 2 + y) * dst.stride[1] + rect.left],
                conv.row(1, y), w);
  return planes;
}

std::unique_ptr<EyeTreater> treaterOf(const std::string& method) {
  std::unique_ptr<EyeTreater> treater(EyeTreaterFactory::get(method));
  EXPECT_NE(treater, nullptr) << method;
  return treater;
}

bool hasLine(const ocu_test::LogCapture& logs, const std::string& fragment) {
  return logs.contains(fragment);
}

}  // namespace

TEST(EyeTreater, EyeNotBothTreatableAndRedLeavesEverythingAlone) {
  struct Case {
    bool treatable;
    bool red;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  // Both eyes get the same flags, so a write cannot come from the other eye being accepted, and
  // skipping both is still a success.
  for (const Case& c : cases) {
    Frame frame = Frame::nv(kOIFormatNV21, 32, 24, 40, 48);
    const Planes before = frame.planes;
    ProcessorContext context;
    context.pDstImg = &frame.img;
    context.reportLeft = makeEye(Rect(2, 4, 13, 13), kRedPupil, c.treatable, c.red);
    context.reportRight = makeEye(Rect(18, 4, 29, 13), kRedPupil, c.treatable, c.red);
    EXPECT_EQ(treaterOf("rough")->process(context), ODKResultSuccess);
    EXPECT_EQ(frame.planes, before) << c.treatable << c.red;
    // The sample is not recoloured either.
    EXPECT_EQ(rgbAt(context.reportLeft.sampleRGB, 6, 5), kRedPupil);
  }
}

TEST(EyeTreater, BothRedEyesAreWrittenAndNothingElse) {
  // The analyzer marks both eyes red when one is: the dark right pupil is rewritten as well.
  for (OImageFormat format : {kOIFormatNV21, kOIFormatNV12}) {
    // Luma and chroma rows of different strides, as a caller's buffer may have them.
    Frame frame = Frame::nv(format, 36, 24, 44, 50);
    const Rect left(2, 4, 13, 13), right(20, 6, 31, 17);
    ProcessorContext context;
    context.pDstImg = &frame.img;
    context.reportLeft = makeEye(left, kRedPupil, true, true);
    context.reportRight = makeEye(right, kDarkPupil, true, true);

    ocu_test::LogCapture logs;
    ASSERT_EQ(treaterOf("rough")->process(context), ODKResultSuccess);

    // Recoloured in place under the mask: the red pupil turns grey at its green-blue level,
    // the skin outside the mask stays; the dark pupil has no red surplus to remove.
    EXPECT_EQ(rgbAt(context.reportLeft.sampleRGB, 6, 5), (Rgb{40, 40, 40}));
    EXPECT_EQ(rgbAt(context.reportLeft.sampleRGB, 0, 0), kSkin);  // mask 0
    EXPECT_EQ(rgbAt(context.reportRight.sampleRGB, 6, 5), kDarkPupil);

    Planes expected = Frame::nv(format, 36, 24, 44, 50).planes;  // the pattern before
    // These samples are already recoloured, as process works on them in place. The dark pupil's
    // sample keeps its RGB values, yet its rectangle still loses the old pattern, because it is
    // converted and written too. The rectangles do not overlap, so the order of the two calls is
    // free.
    expected = placed(expected, frame.img, context.reportLeft.sampleRGB, left);
    expected = placed(expected, frame.img, context.reportRight.sampleRGB, right);
    EXPECT_EQ(frame.planes, expected) << format;

    EXPECT_TRUE(hasLine(logs, "EyeTreater::restoreToDst rect = " + left.toString()));
    EXPECT_TRUE(hasLine(logs, "EyeTreater::restoreToDst rect = " + right.toString()));
    EXPECT_TRUE(hasLine(logs, "EyeTreater::restoreToDst pdst->format = " + std::to_string(format)));
    EXPECT_TRUE(hasLine(logs, "EyeTreater::restoreToDst sampleDst.format = " + std::to_string(format)));
    EXPECT_TRUE(hasLine(logs, "EyeTreater::restoreToDst sampleResult.format = " + std::to_string(format)));
  }
}

TEST(EyeTreater, ChromaPairsKeepTheDestinationOrder) {
  // A pure red 2x2 block converts to Y 76, Cb 84, Cr 255.
  struct Case {
    OImageFormat format;
    uint8_t even, odd;
  } cases[] = {{kOIFormatNV12, 84, 255}, {kOIFormatNV21, 255, 84}};
  for (const Case& c : cases) {
    Frame frame = Frame::nv(c.format, 8, 8, 8, 12);
    SImageRGB red;
    ASSERT_EQ(red.createBySize(4, 2), ODKResultSuccess);
    const OImage& o = red.getOImage();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        o.data[0][y * o.stride[0] + 3 * x] = 255;
        o.data[0][y * o.stride[0] + 3 * x + 1] = 0;
        o.data[0][y * o.stride[0] + 3 * x + 2] = 0;
      }
    const Planes before = frame.planes;
    // Luma rows 4 and 5 share chroma row 2, and columns 2 to 5 map to bytes 2 to 5, which are two
    // pairs. The even byte of a pair is Cb in NV12 and Cr in NV21, so a wrong order would exchange
    // 84 and 255.
    ASSERT_EQ(EyeTreater::restoreToDst(red, Rect(2, 4, 5, 5), &frame.img), ODKResultSuccess);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const size_t i = static_cast<size_t>(y) * 8 + x;
        EXPECT_EQ(frame.planes[0][i], (x >= 2 && x <= 5 && y >= 4) && y <= 5 ? 76 : before[0][i]);
      }
    const uint8_t* chroma = frame.img.data[1];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const size_t i = static_cast<size_t>(y) * 12 + x;
        const bool inside = y == 2 && x >= 2 && x <= 5;
        EXPECT_EQ(chroma[i], inside ? (x % 2 == 0 ? c.even : c.odd) : before[1][i])
            << c.format << " chroma " << x << "," << y;
      }
  }
}

TEST(EyeTreater, RectangleAtTheLastRowAndColumnIsRestoredOneBeyondIsRefused) {
  SImageRGB grey;
  ASSERT_EQ(grey.createBySize(6, 4), ODKResultSuccess);
  std::memset(grey.getOImage().data[0], 128, static_cast<size_t>(grey.getOImage().stride[0]) * 4);

  {
    Frame frame = Frame::nv(kOIFormatNV21, 20, 12, 24, 30);
    // The image is 20 x 12, so right 19 and bottom 11 are the last valid column and row.
    const Rect corner(14, 8, 19, 11);
    const Planes expected = placed(frame.planes, frame.img, grey, corner);
    ASSERT_EQ(EyeTreater::restoreToDst(grey, corner, &frame.img), ODKResultSuccess);
    EXPECT_EQ(frame.planes, expected);
  }
  // Each rectangle crosses one edge: bottom 13, right 21, left -2, top -2. All keep the sample's 6
  // x 4 size and even corners, so the range check is the one that refuses them.
  struct Case {
    Rect rect;
  } beyond[] = {{Rect(14, 10, 19, 13)}, {Rect(16, 8, 21, 11)}, {Rect(-2, 0, 3, 3)},
                {Rect(0, -2, 5, 1)}};
  for (const Case& c : beyond) {
    Frame frame = Frame::nv(kOIFormatNV21, 20, 12, 24, 30);
    const Planes before = frame.planes;
    ocu_test::LogCapture logs;
    EXPECT_EQ(EyeTreater::restoreToDst(grey, c.rect, &frame.img), ODKResultCheckFailed);
    EXPECT_TRUE(hasLine(logs, "[error] rect(=" + c.rect.toString() + ") out of image(=W:20xH:12)! ("))
        << c.rect.toString();
    // The refusal is complete: the part of the rectangle that lies inside the image is not written
    // either.
    EXPECT_EQ(frame.planes, before);
  }
}

// The sample is converted straight into the destination: rows of every even width around the
// kernels' vector lengths, in a frame without stride padding, change the rectangle's bytes only.
TEST(EyeTreater, RestoreWritesOnlyTheRectangleAtEveryWidth) {
  for (OImageFormat format : {kOIFormatNV21, kOIFormatNV12}) {
    for (int w = 2; w <= 72; w += 2) {
      SImageRGB sample;
      ASSERT_EQ(sample.createBySize(w, 4), ODKResultSuccess);
      const OImage& s = sample.getOImage();
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3 * w; ++x)
          s.data[0][y * s.stride[0] + x] = static_cast<uint8_t>((x * 73 + y * 151 + w) % 256);
      // A stride equal to the width w + 6 leaves 2 columns before the rectangle and 4 after it. A
      // kernel that wrote past the end of a row would hit bytes of the pattern, and the comparison
      // would see it. For w = 2 the rectangle is columns 2 and 3 of 8.
      Frame frame = Frame::nv(format, w + 6, 8, w + 6, w + 6);
      const Rect rect(2, 2, 2 + w - 1, 5);
      const Planes expected = placed(frame.planes, frame.img, sample, rect);
      ASSERT_EQ(EyeTreater::restoreToDst(sample, rect, &frame.img), ODKResultSuccess);
      ASSERT_EQ(frame.planes, expected) << format << " width " << w;
    }
  }
}

TEST(EyeTreater, RestoreRefusesWhatItCannotWriteSafely) {
  SImageRGB sample;
  ASSERT_EQ(sample.createBySize(6, 4), ODKResultSuccess);
  SImageGray notRgb;
  ASSERT_EQ(notRgb.createBySize(6, 4), ODKResultSuccess);

  // Each row aims at one condition, and expression is the text the log must show. A null img
  // stands for an empty sample, and spoil alters the destination's description. Rect(1, 0, 6, 3)
  // keeps the 6 x 4 size, so what sets it apart is its odd left edge.
  struct Case {
    const char* expression;
    Rect rect;
    const SImageRGB* img;
    void (*spoil)(OImage&);
  } cases[] = {
      {"sampleRGB.isValid()", Rect(0, 0, 5, 3), nullptr, [](OImage&) {}},
      {"pdst->data[0] != nullptr", Rect(0, 0, 5, 3), &sample, [](OImage& o) { o.data[0] = nullptr; }},
      {"pdst->data[1] != nullptr", Rect(0, 0, 5, 3), &sample, [](OImage& o) { o.data[1] = nullptr; }},
      {"rect.isStandardized()", Rect(1, 0, 6, 3), &sample, [](OImage&) {}},
      {"sampleRGB.getWidth() == rect.width && sampleRGB.getHeight() == rect.height",
       Rect(0, 0, 7, 3), &sample, [](OImage&) {}},
      {"pdst->stride[0] >= pdst->width && pdst->stride[1] >= pdst->width", Rect(0, 0, 5, 3),
       &sample, [](OImage& o) { o.stride[1] = 8; }},
      // The conversion refuses a destination that is neither NV12 nor NV21.
      {"retColorRGB2YUV == ODKResultSuccess", Rect(0, 0, 5, 3), &sample,
       [](OImage& o) { o.format = kOIFormatR8G8B8; }},
  };
  for (const Case& c : cases) {
    Frame frame = Frame::nv(kOIFormatNV12, 16, 8, 16, 16);
    const Planes before = frame.planes;
    // Changes only fields of the OImage, such as a plane pointer or a stride, and not the bytes in
    // planes, so the comparison at the end works even with data[0] null.
    c.spoil(frame.img);
    const SImageRGB empty;
    const SImageRGB& src = c.img != nullptr ? *c.img : empty;
    ocu_test::LogCapture logs;
    EXPECT_EQ(EyeTreater::restoreToDst(src, c.rect, &frame.img), ODKResultCheckFailed) << c.expression;
    EXPECT_TRUE(hasLine(logs, std::string("expression: '") + c.expression + "' failed!")) << c.expression;
    EXPECT_EQ(frame.planes, before) << c.expression;
  }
  ocu_test::LogCapture logs;
  // A null destination has no OImage for spoil to change, so it is tried on its own.
  EXPECT_EQ(EyeTreater::restoreToDst(sample, Rect(0, 0, 5, 3), nullptr), ODKResultCheckFailed);
  EXPECT_TRUE(hasLine(logs, "expression: 'pdst != nullptr' failed!"));
}

TEST(EyeTreater, LeftFailureStopsBeforeTheRightEye) {
  Frame frame = Frame::nv(kOIFormatNV21, 36, 24, 36, 36);
  const Planes before = frame.planes;
  ProcessorContext context;
  context.pDstImg = &frame.img;
  context.reportLeft = makeEye(Rect(2, 4, 13, 13), kRedPupil, true, true);
  context.reportRight = makeEye(Rect(20, 4, 31, 13), kRedPupil, true, true);
  // A mask of another size makes the method refuse the left eye.
  ASSERT_EQ(context.reportLeft.componentMask.maskRefined.createBySize(4, 4), ODKResultSuccess);

  ocu_test::LogCapture logs;
  // The refusal is passed on and logged at each step: the size check, then the method's result for
  // this eye, then the result of the left eye as a whole.
  EXPECT_EQ(treaterOf("delphi")->process(context), ODKResultCheckFailed);
  EXPECT_TRUE(hasLine(logs, "expression: 'src.isSameSizeWith(mask)' failed!"));
  EXPECT_TRUE(hasLine(logs, "expression: 'retDeRed == ODKResultSuccess' failed!"));
  EXPECT_TRUE(hasLine(logs, "expression: 'retTreatLeftEye == ODKResultSuccess' failed!"));
  EXPECT_EQ(frame.planes, before);
  EXPECT_EQ(rgbAt(context.reportRight.sampleRGB, 6, 5), kRedPupil);

  // A right eye that cannot be restored is reported as such, after the left one is written.
  context.reportLeft = makeEye(Rect(2, 4, 13, 13), kRedPupil, true, true);
  // 12 x 10 like the sample, but right 41 is past the last column 35, so only the write to the
  // destination can fail. The right sample is still red from the first run, which stopped before
  // it.
  context.reportRight.rectEye = Rect(30, 4, 41, 13);
  logs.clear();
  EXPECT_EQ(treaterOf("delphi")->process(context), ODKResultCheckFailed);
  EXPECT_TRUE(hasLine(logs, "expression: 'retRestoreToDst == ODKResultSuccess' failed!"));
  EXPECT_TRUE(hasLine(logs, "expression: 'retTreatRightEye == ODKResultSuccess' failed!"));
  // There is no rollback: the left eye's pixels stay in the destination though the call as a whole
  // fails.
  EXPECT_NE(frame.planes, before);
  // The method has run on the right sample even though the destination was not written.
  EXPECT_NE(rgbAt(context.reportRight.sampleRGB, 6, 5), kRedPupil);

  ProcessorContext noDst;
  // pDstImg is not set here, and the red, treatable left eye makes process need it.
  noDst.reportLeft = makeEye(Rect(2, 4, 13, 13), kRedPupil, true, true);
  logs.clear();
  EXPECT_EQ(treaterOf("rough")->process(noDst), ODKResultCheckFailed);
  EXPECT_TRUE(hasLine(logs, "expression: 'pDstImage != nullptr' failed!"));
}

TEST(EyeTreaterFactory, MethodNamesChooseTheImplementation) {
  struct Case {
    const char* name;
    const std::type_info& type;
  } cases[] = {{"rough", typeid(DeRederRough)},
               {"delphi", typeid(DeRederBlend)},
               {"gimpV1", typeid(DeRederGimp)},
               {"gimpV2", typeid(DeRederGimp)}};
  for (const Case& c : cases) {
    ocu_test::LogCapture logs;
    std::unique_ptr<EyeTreater> treater = treaterOf(c.name);
    ASSERT_NE(treater, nullptr);
    EXPECT_EQ(treater->getName(), "EyeTreater");
    ASSERT_NE(treater->getDeReder(), nullptr);
    // typeid of a dereferenced polymorphic object gives the class it was created as, not the
    // declared base, so this tells the methods apart.
    EXPECT_EQ(typeid(*treater->getDeReder()), c.type) << c.name;
    // The whole list is compared, so choosing a method must log this one line and nothing else.
    EXPECT_EQ(logs.texts(), std::vector<std::string>{std::string("[info] EyeTreater::deReder method = ") + c.name});
  }
}

TEST(EyeTreaterFactory, BothGimpNamesTreatAlike) {
  std::vector<Planes> outputs;
  for (const char* name : {"gimpV1", "gimpV2"}) {
    Frame frame = Frame::nv(kOIFormatNV21, 36, 24, 36, 36);
    ProcessorContext context;
    context.pDstImg = &frame.img;
    context.reportLeft = makeEye(Rect(2, 4, 13, 13), kRedPupil, true, true);
    // This pupil has unequal green and blue, so both weights matter: red becomes (60 * 0.193333 +
    // 90) / 1.026666, about 98.96.
    context.reportRight = makeEye(Rect(20, 4, 31, 13), Rgb{240, 90, 60}, true, true);
    ASSERT_EQ(treaterOf(name)->process(context), ODKResultSuccess);
    // The red channel of the pupil is replaced: (40 * 0.193333 + 40) / 1.026666.
    EXPECT_EQ(rgbAt(context.reportLeft.sampleRGB, 6, 5), (Rgb{46, 40, 40})) << name;
    outputs.push_back(frame.planes);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  // Equal outputs alone would also come from two treaters that did nothing.
  EXPECT_NE(outputs[0], Frame::nv(kOIFormatNV21, 36, 24, 36, 36).planes);
}

TEST(EyeTreaterFactory, UnknownNameIsRefused) {
  // Names must match exactly: a capital, a missing or unlisted version suffix and a trailing space
  // are all refused.
  for (const char* name : {"", "Rough", "gimp", "gimpV3", "delphi "}) {
    ocu_test::LogCapture logs;
    EXPECT_EQ(EyeTreaterFactory::get(name), nullptr) << name;
    EXPECT_TRUE(hasLine(logs, std::string("[error] EyeTreaterFactory::get unknown deRedMethod '") +
                                  name + "'"))
        << name;
    EXPECT_FALSE(hasLine(logs, "EyeTreater::deReder method"));
  }
}
