#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/img_algo.h"
#include "base/ocumend_log.h"
#include "support/log_capture.h"

namespace {

// An image whose planes are exactly as large as the record says, so that any write past a
// plane is caught by the address sanitizer.
struct TestImage {
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
  OImage img{};

  TestImage(OImageFormat format, int width, int height, int stride0, int stride1, uint8_t seed) {
    img.format = format;
    img.width = width;
    img.height = height;
    img.stride[0] = stride0;
    luma.resize(static_cast<size_t>(height) * stride0);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(seed + i);
    img.data[0] = luma.data();
    if (stride1 > 0) {
      img.stride[1] = stride1;
      chroma.resize(static_cast<size_t>(height) * stride1 / 2);
      for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(seed * 3 + i);
      img.data[1] = chroma.data();
    }
  }
};

class ImgAlgoTest : public ::testing::Test {
 protected:
  void SetUp() override { ocu::setDebugLevel(1); }
  void TearDown() override { ocu::setDebugLevel(1); }
  ocu_test::LogCapture logs;

  std::vector<std::string> errorTexts() const {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
      if (r.priority == 6) out.push_back(r.text);
    return out;
  }
};

TEST_F(ImgAlgoTest, CopyNv21CopiesBothPlanes) {
  TestImage src(kOIFormatNV21, 6, 4, 8, 8, 11);
  TestImage dst(kOIFormatNV21, 6, 4, 8, 8, 200);
  ASSERT_EQ(algo::copyImg(src.img, dst.img), ODKResultSuccess);
  EXPECT_EQ(dst.luma, src.luma);
  EXPECT_EQ(dst.chroma, src.chroma);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(ImgAlgoTest, CopySkipsChromaWhenEitherPlaneIsMissing) {
  // Gray: plane 0 only.
  TestImage graySrc(kOIFormatGray, 5, 3, 5, 0, 1);
  TestImage grayDst(kOIFormatGray, 5, 3, 5, 0, 90);
  ASSERT_EQ(algo::copyImg(graySrc.img, grayDst.img), ODKResultSuccess);
  EXPECT_EQ(grayDst.luma, graySrc.luma);

  // NV21 destination without a chroma plane: luma only, even with a different chroma stride
  // on the source (there is nothing to overrun).
  TestImage src(kOIFormatNV21, 4, 4, 4, 16, 3);
  TestImage dst(kOIFormatNV21, 4, 4, 4, 0, 77);
  ASSERT_EQ(algo::copyImg(src.img, dst.img), ODKResultSuccess);
  EXPECT_EQ(dst.luma, src.luma);
  EXPECT_TRUE(dst.chroma.empty());
}

TEST_F(ImgAlgoTest, CopyRefusalsLogTheirChainAndWriteNothing) {
  struct Case {
    const char* what;
    int dstChromaStride;  // the destination chroma plane really holds rows of this length
    void (*breakIt)(OImage& src, OImage& dst);
    std::vector<std::string> expected;  // error texts, innermost first
  };
  auto keep = [](OImage&, OImage&) {};
  const std::vector<Case> cases = {
      {"null source plane", 8, [](OImage& s, OImage&) { s.data[0] = nullptr; },
       {"img.data[0] != nullptr", "isImgValid(src)"}},
      {"source wider than its stride", 8, [](OImage& s, OImage&) { s.width = 9; },
       {"img.width <= img.stride[0]", "isImgValid(src)"}},
      {"destination wider than its stride", 8, [](OImage&, OImage& d) { d.width = 9; },
       {"img.width <= img.stride[0]", "isImgValid(dst)"}},
      {"different width", 8, [](OImage&, OImage& d) { d.width = 4; },
       {"img0.width == img1.width", "isImgSameSize(img0, img1)",
        "isImgSameSizeAndFormat(src, dst)"}},
      {"different height", 8, [](OImage&, OImage& d) { d.height = 2; },
       {"img0.height == img1.height", "isImgSameSize(img0, img1)",
        "isImgSameSizeAndFormat(src, dst)"}},
      {"different format", 8, [](OImage&, OImage& d) { d.format = kOIFormatNV12; },
       {"img0.format == img1.format", "isImgSameFormat(img0, img1)",
        "isImgSameSizeAndFormat(src, dst)"}},
      {"different luma stride", 8, [](OImage& s, OImage&) { s.stride[0] = 7; },
       {"src.stride[0] == dst.stride[0]"}},
      // Shorter destination chroma rows: copying height * src.stride[1] / 2 bytes would run
      // past the destination plane.
      {"narrower destination chroma", 6, keep, {"src.stride[1] == dst.stride[1]"}},
      {"negative height", 8, [](OImage& s, OImage& d) { s.height = d.height = -4; },
       {"src.height >= 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.clear();
    TestImage src(kOIFormatNV21, 6, 4, 8, 8, 11);
    TestImage dst(kOIFormatNV21, 6, 4, 8, c.dstChromaStride, 200);
    const auto lumaBefore = dst.luma;
    const auto chromaBefore = dst.chroma;
    c.breakIt(src.img, dst.img);
    EXPECT_EQ(algo::copyImg(src.img, dst.img), ODKResultCheckFailed);
    EXPECT_EQ(dst.luma, lumaBefore);
    EXPECT_EQ(dst.chroma, chromaBefore);
    std::vector<std::string> texts = errorTexts();
    ASSERT_EQ(texts.size(), c.expected.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i].rfind("[error] expression: '" + c.expected[i] + "' failed! (", 0), 0u)
          << texts[i];
      EXPECT_NE(texts[i].find("img_algo.cpp:"), std::string::npos) << texts[i];
    }
  }
}

TEST_F(ImgAlgoTest, PredicatesAndTheirLogLines) {
  OImage a{};
  a.format = kOIFormatNV21;
  a.width = 641;
  a.height = 480;
  a.stride[0] = 640;
  uint8_t byte = 0;
  a.data[0] = &byte;
  EXPECT_FALSE(algo::isImgValid(a));
  EXPECT_TRUE(logs.contains("'img.width <= img.stride[0]'"));
  a.width = 640;
  logs.clear();
  EXPECT_TRUE(algo::isImgValid(a));
  EXPECT_TRUE(logs.records().empty());

  OImage b = a;
  b.data[0] = nullptr;  // planes and strides are not part of the size and format tests
  b.stride[0] = 9999;
  EXPECT_TRUE(algo::isImgSameSizeAndFormat(a, b));
  EXPECT_TRUE(algo::isImgFormat(a, kOIFormatNV21));
  EXPECT_TRUE(logs.records().empty());

  EXPECT_FALSE(algo::isImgFormat(a, kOIFormatNV12));
  EXPECT_TRUE(logs.contains("'img.format == format'"));

  // The list form is silent; its caller logs its own call text.
  logs.clear();
  EXPECT_TRUE(algo::isImgFormat(a, {kOIFormatNV12, kOIFormatNV21}));
  EXPECT_FALSE(algo::isImgFormat(a, {kOIFormatNV12, kOIFormatR8G8B8}));
  EXPECT_FALSE(algo::isImgFormat(a, {}));
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(ImgAlgoTest, HiddenLogsDoNotChangeResults) {
  ocu::setDebugLevel(7);
  TestImage src(kOIFormatNV12, 4, 2, 4, 4, 1);
  TestImage dst(kOIFormatNV12, 4, 2, 8, 4, 1);
  EXPECT_EQ(algo::copyImg(src.img, dst.img), ODKResultCheckFailed);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(ImgAlgoTest, CopyOntoSharedPlanesIsHarmless) {
  // Two distinct records over the same pixels: nothing to move, and no overlapping copy.
  TestImage src(kOIFormatNV12, 4, 4, 4, 4, 5);
  OImage alias = src.img;
  const auto before = src.luma;
  EXPECT_EQ(algo::copyImg(src.img, alias), ODKResultSuccess);
  EXPECT_EQ(src.luma, before);
}

}  // namespace
