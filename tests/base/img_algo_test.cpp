#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/img_algo.h"
#include "base/ocumend_log.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

using ocu_test::Frame;

// An image whose planes are exactly as large as the record says (whole strides), so that any
// write past a plane is caught by the address sanitizer; no chroma plane for stride1 0.
Frame testImage(OImageFormat format, int width, int height, int stride0, int stride1, uint8_t seed) {
  std::vector<ocu_test::PlaneShape> shapes = {{width, height, stride0}};
  if (stride1 > 0) shapes.push_back({width, height / 2, stride1});
  Frame f(format, width, height, shapes, ocu_test::PlaneEnd::kWholeStride);
  f.fillBy([seed](int plane, size_t i) {
    return static_cast<uint8_t>(plane == 0 ? seed + i : seed * 3 + i);
  });
  return f;
}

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
  Frame src = testImage(kOIFormatNV21, 6, 4, 8, 8, 11);
  Frame dst = testImage(kOIFormatNV21, 6, 4, 8, 8, 200);
  ASSERT_EQ(algo::copyImg(src.img, dst.img), ODKResultSuccess);
  EXPECT_EQ(dst.planes[0], src.planes[0]);
  EXPECT_EQ(dst.planes[1], src.planes[1]);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(ImgAlgoTest, CopySkipsChromaWhenEitherPlaneIsMissing) {
  // Gray: plane 0 only.
  Frame graySrc = testImage(kOIFormatGray, 5, 3, 5, 0, 1);
  Frame grayDst = testImage(kOIFormatGray, 5, 3, 5, 0, 90);
  ASSERT_EQ(algo::copyImg(graySrc.img, grayDst.img), ODKResultSuccess);
  EXPECT_EQ(grayDst.planes[0], graySrc.planes[0]);

  // NV21 destination without a chroma plane: luma only, even with a different chroma stride
  // on the source (there is nothing to overrun).
  Frame src = testImage(kOIFormatNV21, 4, 4, 4, 16, 3);
  Frame dst = testImage(kOIFormatNV21, 4, 4, 4, 0, 77);
  ASSERT_EQ(algo::copyImg(src.img, dst.img), ODKResultSuccess);
  EXPECT_EQ(dst.planes[0], src.planes[0]);
  EXPECT_EQ(dst.planes.size(), 1u);  // no chroma plane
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
    Frame src = testImage(kOIFormatNV21, 6, 4, 8, 8, 11);
    Frame dst = testImage(kOIFormatNV21, 6, 4, 8, c.dstChromaStride, 200);
    const auto lumaBefore = dst.planes[0];
    const auto chromaBefore = dst.planes[1];
    c.breakIt(src.img, dst.img);
    EXPECT_EQ(algo::copyImg(src.img, dst.img), ODKResultCheckFailed);
    EXPECT_EQ(dst.planes[0], lumaBefore);
    EXPECT_EQ(dst.planes[1], chromaBefore);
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
  Frame src = testImage(kOIFormatNV12, 4, 2, 4, 4, 1);
  Frame dst = testImage(kOIFormatNV12, 4, 2, 8, 4, 1);
  EXPECT_EQ(algo::copyImg(src.img, dst.img), ODKResultCheckFailed);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(ImgAlgoTest, CopyOntoSharedPlanesIsHarmless) {
  // Two distinct records over the same pixels: nothing to move, and no overlapping copy.
  Frame src = testImage(kOIFormatNV12, 4, 4, 4, 4, 5);
  OImage alias = src.img;
  const auto before = src.planes[0];
  EXPECT_EQ(algo::copyImg(src.img, alias), ODKResultSuccess);
  EXPECT_EQ(src.planes[0], before);
}

}  // namespace
