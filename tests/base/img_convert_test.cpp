// RGB to NV12/NV21 and the colour dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/img_convert.h"
#include "imgproc/nti_color.h"
#include "support/log_capture.h"

namespace {

// Owns the planes that img points into, packed without padding. Only kOIFormatR8G8B8 gets a single
// plane of three bytes per pixel; any other format gets luma plus interleaved chroma rows of w
// bytes, h / 2 of them rounded down. Copying the object would leave img pointing at the planes of
// the original.
struct Img {
  Img(OImageFormat f, int w, int h) {
    img = OImage{};
    img.format = f;
    img.width = w;
    img.height = h;
    if (f == kOIFormatR8G8B8) {
      plane0.assign(static_cast<size_t>(3 * w * h), 0);
      img.stride[0] = 3 * w;
    } else {
      plane0.assign(static_cast<size_t>(w * h), 0);
      plane1.assign(static_cast<size_t>(w * (h / 2)), 0);
      img.stride[0] = img.stride[1] = w;
      img.data[1] = plane1.data();
    }
    img.data[0] = plane0.data();
  }
  void fill(uint8_t v) {
    std::fill(plane0.begin(), plane0.end(), v);
    std::fill(plane1.begin(), plane1.end(), v);
  }
  // Looks at both planes; for an RGB image the second one is empty and passes.
  bool untouched(uint8_t v) const {
    for (uint8_t b : plane0)
      if (b != v) return false;
    for (uint8_t b : plane1)
      if (b != v) return false;
    return true;
  }
  // The stride counts bytes, so a row starts at y * stride and a pixel 3 * x further on. Nothing
  // checks x and y against the size.
  void setRgb(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = plane0.data() + y * img.stride[0] + 3 * x;
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  std::vector<uint8_t> plane0, plane1;
  OImage img;
};

// The failed-expression texts logged, in order.
std::vector<std::string> failedExpressions(const ocu_test::LogCapture& logs) {
  std::vector<std::string> out;
  for (const std::string& t : logs.texts()) {
    const size_t b = t.find("expression: '");
    const size_t e = t.find("' failed!");
    if (b != std::string::npos && e != std::string::npos) out.push_back(t.substr(b + 13, e - b - 13));
  }
  return out;
}

TEST(RGBtoYUV, KnownBlocks) {
  // Block 1 has two red and two green pixels. Red has Cb 84 and green 43, so the mean is (84 + 84
  // + 43 + 43) / 4 = 63.5, which rounds up to 64; Cr is (255 + 255 + 21 + 21) / 4 = 138.
  Img src(kOIFormatR8G8B8, 4, 2);
  // Block 0: red, green over blue, white. Block 1: red, green over red, green (Cb mean 63.5).
  src.setRgb(0, 0, 255, 0, 0);
  src.setRgb(1, 0, 0, 255, 0);
  src.setRgb(0, 1, 0, 0, 255);
  src.setRgb(1, 1, 255, 255, 255);
  src.setRgb(2, 0, 255, 0, 0);
  src.setRgb(3, 0, 0, 255, 0);
  src.setRgb(2, 1, 255, 0, 0);
  src.setRgb(3, 1, 0, 255, 0);
  for (OImageFormat f : {kOIFormatNV12, kOIFormatNV21}) {
    Img dst(f, 4, 2);
    ASSERT_EQ(algo::RGBtoYUV(src.img, dst.img), 0);
    EXPECT_EQ(dst.plane0, (std::vector<uint8_t>{76, 149, 76, 149, 29, 255, 76, 149}));
    // NV12 stores Cb before Cr and NV21 the reverse. Block 0 averages to 128 for both and cannot
    // show the order; block 1 with 64 and 138 does.
    const std::vector<uint8_t> nv12 = {128, 128, 64, 138};
    const std::vector<uint8_t> nv21 = {128, 128, 138, 64};
    EXPECT_EQ(dst.plane1, f == kOIFormatNV12 ? nv12 : nv21);
  }
  // A 2x2 block of pure red: Y 76 everywhere, Cb 84, Cr 255.
  Img red(kOIFormatR8G8B8, 2, 2);
  for (int i = 0; i < 4; ++i) red.setRgb(i % 2, i / 2, 255, 0, 0);
  Img dst(kOIFormatNV12, 2, 2);
  ASSERT_EQ(algo::RGBtoYUV(red.img, dst.img), 0);
  EXPECT_EQ(dst.plane0, (std::vector<uint8_t>{76, 76, 76, 76}));
  EXPECT_EQ(dst.plane1, (std::vector<uint8_t>{84, 255}));
}

TEST(RGBtoYUV, FormatChecksLogTheirExpressions) {
  Img rgb(kOIFormatR8G8B8, 4, 4), nv(kOIFormatNV21, 4, 4);
  nv.fill(0x77);
  {
    // Built with the two-plane layout, as for any format other than R8G8B8. That does not matter
    // here, because the expected lines show the format check refusing it.
    Img notRgb(kOIFormatB8G8R8, 4, 4);
    notRgb.img.format = kOIFormatB8G8R8;
    ocu_test::LogCapture logs;
    EXPECT_EQ(algo::RGBtoYUV(notRgb.img, nv.img), 3);
    EXPECT_EQ(failedExpressions(logs),
              (std::vector<std::string>{"img.format == format",
                                        "algo::isImgFormat(src, OImageFormat::kOIFormatR8G8B8)"}));
  }
  {
    // Allocated as NV12 and relabelled afterwards, so that the format is all that is wrong with
    // it. The list form of isImgFormat is silent, which leaves one line instead of two.
    Img gray(kOIFormatNV12, 4, 4);
    gray.img.format = kOIFormatGray;
    ocu_test::LogCapture logs;
    EXPECT_EQ(algo::RGBtoYUV(rgb.img, gray.img), 3);
    EXPECT_EQ(failedExpressions(logs),
              std::vector<std::string>{
                  "algo::isImgFormat(dst, {OImageFormat::kOIFormatNV12, OImageFormat::kOIFormatNV21})"});
  }
  EXPECT_TRUE(nv.untouched(0x77));
}

// The walk covers whole 2x2 blocks of the source's size: anything that would take it outside
// either image is refused before a byte is written.
TEST(RGBtoYUV, RefusesWhatTheBlocksWouldOverrun) {
  // Sizes apply to both constructors; spoil then damages one field of a record, and is null where
  // the sizes alone are the reason for refusal.
  struct Case {
    const char* what;
    int srcW, srcH, dstW, dstH;
    void (*spoil)(OImage& src, OImage& dst);
  };
  // A 4 pixel RGB row takes 12 bytes, so a source stride of 4 is too short. A 4 pixel chroma row
  // holds two pairs, 4 bytes, so a stride of 3 is too short as well.
  const Case cases[] = {
      {"odd width", 3, 4, 3, 4, nullptr},
      {"odd height", 4, 3, 4, 3, nullptr},
      {"odd both", 5, 5, 5, 5, nullptr},
      {"zero width", 0, 4, 0, 4, nullptr},
      {"larger source", 6, 4, 4, 4, nullptr},
      {"taller source", 4, 6, 4, 4, nullptr},
      {"source stride in pixels", 4, 4, 4, 4, [](OImage& s, OImage&) { s.stride[0] = 4; }},
      {"no source plane", 4, 4, 4, 4, [](OImage& s, OImage&) { s.data[0] = nullptr; }},
      {"no chroma plane", 4, 4, 4, 4, [](OImage&, OImage& d) { d.data[1] = nullptr; }},
      {"short chroma stride", 4, 4, 4, 4, [](OImage&, OImage& d) { d.stride[1] = 3; }},
      {"short luma stride", 4, 4, 4, 4, [](OImage&, OImage& d) { d.stride[0] = 2; }},
  };
  for (const Case& c : cases) {
    Img src(kOIFormatR8G8B8, c.srcW, c.srcH);
    Img dst(kOIFormatNV12, c.dstW, c.dstH);
    // Grey 200 would convert to luma near 200 and chroma 128, both far from 0x33, so even one
    // written byte is noticed.
    src.fill(200);
    dst.fill(0x33);
    // spoil works on copies of the records. The planes stay whole, so untouched can still scan all
    // of dst after a pointer or stride has been changed.
    OImage s = src.img, d = dst.img;
    if (c.spoil != nullptr) c.spoil(s, d);
    ocu_test::LogCapture logs;
    EXPECT_EQ(algo::RGBtoYUV(s, d), 3) << c.what;
    // Only the number of failed checks is fixed, not which one refuses.
    EXPECT_EQ(failedExpressions(logs).size(), 1u) << c.what;
    EXPECT_TRUE(dst.untouched(0x33)) << c.what;
  }
}

// ---------------------------------------------------------------- colorTrans

TEST(ColorTrans, DispatchesBySourceFormat) {
  // A fixed seed gives the same noise on every run. Noise makes neighbouring pixels differ, so a
  // mistaken position or channel would hardly go unnoticed.
  std::mt19937 rng(3);
  Img rgb(kOIFormatR8G8B8, 18, 6);
  for (uint8_t& b : rgb.plane0) b = static_cast<uint8_t>(rng());
  for (OImageFormat f : {kOIFormatNV12, kOIFormatNV21}) {
    Img viaTrans(f, 18, 6), direct(f, 18, 6);
    ASSERT_EQ(algo::colorTrans(rgb.img, viaTrans.img), 0);
    ASSERT_EQ(algo::RGBtoYUV(rgb.img, direct.img), 0);
    EXPECT_EQ(viaTrans.plane0, direct.plane0);
    EXPECT_EQ(viaTrans.plane1, direct.plane1);

    // The YUV image made above is the input for the way back, and the kernel matching its format,
    // called directly, provides the reference.
    Img back(kOIFormatR8G8B8, 18, 6), backDirect(kOIFormatR8G8B8, 18, 6);
    ASSERT_EQ(algo::colorTrans(viaTrans.img, back.img), 0);
    const int ret = f == kOIFormatNV12 ? ntiNV12toRGB(&viaTrans.img, &backDirect.img)
                                       : ntiNV21toRGB(&viaTrans.img, &backDirect.img);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(back.plane0, backDirect.plane0);
  }
}

// Both directions agree on which chroma byte is which: a colour survives the round trip.
TEST(ColorTrans, RoundTripKeepsFlatColours) {
  // Each colour fills one 2x2 block of the 8x2 image (x / 2 selects it), so averaging chroma over
  // a block never mixes two colours. The tolerance of 3 covers rounding in both directions, while
  // swapped chroma bytes would move the saturated colours much further.
  const uint8_t colours[][3] = {{200, 30, 40}, {20, 180, 60}, {30, 60, 220}, {128, 128, 128}};
  for (OImageFormat f : {kOIFormatNV12, kOIFormatNV21}) {
    Img rgb(kOIFormatR8G8B8, 8, 2);
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 2; ++y) {
        const uint8_t* c = colours[x / 2];
        rgb.setRgb(x, y, c[0], c[1], c[2]);
      }
    Img yuv(f, 8, 2), back(kOIFormatR8G8B8, 8, 2);
    ASSERT_EQ(algo::colorTrans(rgb.img, yuv.img), 0);
    ASSERT_EQ(algo::colorTrans(yuv.img, back.img), 0);
    for (size_t i = 0; i < rgb.plane0.size(); ++i)
      EXPECT_LE(std::abs(int(rgb.plane0[i]) - int(back.plane0[i])), 3) << i << " format " << f;
  }
}

TEST(ColorTrans, ChecksAndHandsUpTheCalleesCode) {
  // expressions lists the failed checks from the innermost outwards, and kernelLines counts the
  // lines logged under the kernel's own tag, QAL_LOG_DBG.
  struct Case {
    const char* what;
    OImageFormat srcF, dstF;
    int srcW, dstW;
    void (*spoil)(OImage& src, OImage& dst);
    std::vector<std::string> expressions;
    size_t kernelLines;
  };
  // Has to match the text of the argument in the logged call character by character, spaces
  // included.
  const std::string kList =
      "{OImageFormat::kOIFormatNV12, OImageFormat::kOIFormatNV21, OImageFormat::kOIFormatR8G8B8}";
  // The source format alone picks the converter. NV21 to NV12 therefore ends in the NV21 to RGB
  // kernel, which refuses the destination, and the failed line names that call. RGB to RGB is
  // refused inside RGBtoYUV, so its check is logged before the dispatcher's.
  const std::vector<Case> cases = {
      {"no source plane", kOIFormatNV21, kOIFormatR8G8B8, 4, 4,
       [](OImage& s, OImage&) { s.data[0] = nullptr; },
       {"img.data[0] != nullptr", "isImgValid(src)"}, 0},
      {"destination wider than its stride", kOIFormatNV21, kOIFormatR8G8B8, 4, 4,
       [](OImage&, OImage& d) { d.stride[0] = 3; },
       {"img.width <= img.stride[0]", "isImgValid(dst)"}, 0},
      {"different widths", kOIFormatNV21, kOIFormatR8G8B8, 4, 6, nullptr,
       {"img0.width == img1.width", "isImgSameSize(src, dst)"}, 0},
      {"gray source", kOIFormatGray, kOIFormatR8G8B8, 4, 4, nullptr, {"isImgFormat(src, " + kList + ")"}, 0},
      {"gray destination", kOIFormatNV12, kOIFormatGray, 4, 4, nullptr, {"isImgFormat(dst, " + kList + ")"}, 0},
      {"nv21 to nv12", kOIFormatNV21, kOIFormatNV12, 4, 4, nullptr, {"retNV21toRGB == ODKResultSuccess"}, 0},
      {"nv12 to nv21", kOIFormatNV12, kOIFormatNV21, 4, 4, nullptr, {"retNV12toRGB == ODKResultSuccess"}, 0},
      {"rgb to rgb", kOIFormatR8G8B8, kOIFormatR8G8B8, 4, 4, nullptr,
       {"algo::isImgFormat(dst, {OImageFormat::kOIFormatNV12, OImageFormat::kOIFormatNV21})",
        "retRGBtoYUV == ODKResultSuccess"},
       0},
      // The kernel refuses an odd NV21 width by its validity rule, with its own line.
      {"odd nv21 width", kOIFormatNV21, kOIFormatR8G8B8, 5, 5, nullptr,
       {"retNV21toRGB == ODKResultSuccess"}, 1},
  };
  for (const Case& c : cases) {
    // Gray borrows the NV12 buffers and gets its real label just below, so its planes and strides
    // are valid and only the format can be refused.
    Img src(c.srcF == kOIFormatGray ? kOIFormatNV12 : c.srcF, c.srcW, 4);
    Img dst(c.dstF == kOIFormatGray ? kOIFormatNV12 : c.dstF, c.dstW, 4);
    src.img.format = c.srcF;
    dst.img.format = c.dstF;
    dst.fill(0x5C);
    OImage s = src.img, d = dst.img;
    if (c.spoil != nullptr) c.spoil(s, d);
    ocu_test::LogCapture logs;
    // Every case ends in code 3, whether the dispatcher, RGBtoYUV or a kernel refused; the log
    // lines tell them apart.
    EXPECT_EQ(algo::colorTrans(s, d), 3) << c.what;
    EXPECT_EQ(failedExpressions(logs), c.expressions) << c.what;
    EXPECT_EQ(logs.texts("QAL_LOG_DBG").size(), c.kernelLines) << c.what;
    EXPECT_TRUE(dst.untouched(0x5C)) << c.what;
  }
}

}  // namespace
