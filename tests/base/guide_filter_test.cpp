/*
 * Runs algo::guideFilter on small images and compares its output, return code and log lines with
 * what is expected. One test separates the inputs that are merely copied from those that are
 * filtered, taking a direct call of the kernel as the reference. The other spoils one argument at
 * a time and expects a refusal that names the failed check and leaves the destination's first
 * plane as it was. Both go through Img, which owns the pixels behind an OImage, and through a
 * LogCapture created just before the call.
 */
#include "base/guide_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "imgproc/nti_guided_filter.h"
#include "support/log_capture.h"

namespace {

// rec points into the vectors of the same object, so a copied Img would still refer to the planes
// of the original; the tests pass it by reference or pointer. fillValue sets the first plane only,
// chroma always starts at 128.
struct Img {
  std::vector<uint8_t> buf, chroma;
  OImage rec{};
  Img(int w, int h, OImageFormat f = kOIFormatGray, uint8_t fillValue = 0) {
    const int bpp = f == kOIFormatB8G8R8 ? 3 : 1;
    rec.format = f;
    rec.width = w;
    rec.height = h;
    rec.stride[0] = w * bpp;
    buf.assign(static_cast<size_t>(w) * bpp * h, fillValue);
    rec.data[0] = buf.data();
    if (f == kOIFormatNV12 || f == kOIFormatNV21) {
      rec.stride[1] = w;
      chroma.assign(static_cast<size_t>(w) * (h / 2), 128);
      rec.data[1] = chroma.data();
    }
  }
};

void paint(Img& img, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : img.buf) b = static_cast<uint8_t>(rng() & 0xff);
}

// The expression texts of the wrapper's failed-check lines, in order.
std::vector<std::string> failedExpressions(const ocu_test::LogCapture& logs) {
  std::vector<std::string> out;
  for (const std::string& t : logs.texts()) {
    const auto a = t.find("expression: '");
    const auto b = t.find("' failed!");
    // 13 is the length of the opening marker, quote included. Lines without both markers are left
    // out.
    if (a != std::string::npos && b != std::string::npos) out.push_back(t.substr(a + 13, b - a - 13));
  }
  return out;
}

TEST(GuideFilter, SmallWindowsAndSmallImagesAreCopiedLargerOnesFiltered) {
  struct Case { int w, h; float radius; bool filtered; } cases[] = {
      {16, 16, 1.0f, false},   // window 3
      {16, 16, 1.5f, true},    // window 4, 16 rows
      {40, 15, 6.0f, false},   // 15 rows, whatever the radius
      {1, 32, 3.0f, false},    // one column
      {4, 32, 5.0f, false},    // reduced to 2 columns, fewer than r + 1 = 3
      {64, 64, 1e30f, false},  // a window no image can hold
      {64, 64, std::numeric_limits<float>::infinity(), false},
      {64, 48, 4.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius);
    // dst starts at 9 and the reference image below at 0, so a pixel that neither call wrote would
    // show up as a difference.
    Img src(c.w, c.h), ref(c.w, c.h), dst(c.w, c.h, kOIFormatGray, 9);
    paint(src, 1);
    paint(ref, 2);
    ocu_test::LogCapture logs;
    ASSERT_EQ(algo::guideFilter(src.rec, ref.rec, dst.rec, c.radius, 0.01f), ODKResultSuccess);
    EXPECT_TRUE(logs.records().empty());
    if (!c.filtered) {
      EXPECT_EQ(dst.buf, src.buf);
      // Leaving here also keeps radii such as 1e30 or infinity away from the cast to int below,
      // which is undefined for values out of range.
      continue;
    }
    // The kernel's single-threaded mode with the wrapper's fixed parameters, ref guiding.
    Img expected(c.w, c.h);
    // The cast truncates: radius 1.5 gives 4 and radius 4 gives 9.
    const int ksize = static_cast<int>(2 * c.radius + 1);
    ASSERT_EQ(ntiCVGuidedFilter(nullptr, &ref.rec, &src.rec, &expected.rec, ksize, 2, 1, nullptr,
                                0.01f), 0);
    EXPECT_EQ(dst.buf, expected.buf);
    // Equality with the kernel alone would also hold if both had just copied the source.
    EXPECT_NE(dst.buf, src.buf);
  }
}

TEST(GuideFilter, RefusalsLogTheirCheckAndLeaveDstUntouched) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Img g(32, 32), g2(32, 32), small(32, 30), nv(32, 32, kOIFormatNV12), bgr(32, 32, kOIFormatB8G8R8);
  Img noPlane(32, 32);
  noPlane.rec.data[0] = nullptr;
  // The list form of isImgFormat logs nothing itself, so a refused src or ref format leaves this
  // one text, whereas the single-format check on dst leaves two.
  const std::string anyOf =
      "{OImageFormat::kOIFormatGray, OImageFormat::kOIFormatNV21, OImageFormat::kOIFormatNV12}";
  struct Case {
    const OImage *src, *ref;
    Img* dst;
    float radius, eps;
    int code;
    std::vector<std::string> lines;
  };
  Img dst(32, 32, kOIFormatGray, 9), dstNv(32, 32, kOIFormatNV12, 9), dstSmall(32, 30, kOIFormatGray, 9);
  // A second record over the pixels of dst: the check compares plane pointers, not the addresses
  // of the records.
  OImage sharing = dst.rec;
  // Expected lines run from the innermost check outwards. NaN fails a comparison such as eps > 0,
  // so it is refused like zero. The last two cases differ only in radius: 4 reaches the kernel,
  // while 1 makes a window of 3 and takes the copy path.
  const Case cases[] = {
      {&g.rec, &g2.rec, &dst, 4.0f, 0.0f, 3, {"eps > 0"}},
      {&g.rec, &g2.rec, &dst, 4.0f, nan, 3, {"eps > 0"}},
      {&g.rec, &g2.rec, &dst, 0.0f, 0.01f, 3, {"radius > 0"}},
      {&g.rec, &g2.rec, &dst, nan, 0.01f, 3, {"radius > 0"}},
      {&noPlane.rec, &g2.rec, &dst, 4.0f, 0.01f, 3, {"img.data[0] != nullptr", "isImgValid(src)"}},
      {&g.rec, &noPlane.rec, &dst, 4.0f, 0.01f, 3, {"img.data[0] != nullptr", "isImgValid(ref)"}},
      {&g.rec, &small.rec, &dst, 4.0f, 0.01f, 3,
       {"img0.height == img1.height", "isImgSameSize(src, ref)"}},
      {&g.rec, &g2.rec, &dstSmall, 4.0f, 0.01f, 3,
       {"img0.height == img1.height", "isImgSameSize(src, dst)"}},
      {&sharing, &g2.rec, &dst, 4.0f, 0.01f, 3, {"src.data[0] != dst.data[0]"}},
      {&nv.rec, &nv.rec, &dstNv, 4.0f, 0.01f, 3,
       {"img.format == format", "isImgFormat(dst, OImageFormat::kOIFormatGray)"}},
      {&bgr.rec, &g2.rec, &dst, 4.0f, 0.01f, 3, {"isImgFormat(src, " + anyOf + ")"}},
      {&g.rec, &bgr.rec, &dst, 4.0f, 0.01f, 3, {"isImgFormat(ref, " + anyOf + ")"}},
      // Codes of the kernel and of the copy are handed on: an NV12 source cannot go into grey.
      {&nv.rec, &nv.rec, &dst, 4.0f, 0.01f, 3, {"retNtiCVGuidedFilter == ODKResultSuccess"}},
      {&nv.rec, &nv.rec, &dst, 1.0f, 0.01f, 3,
       {"img0.format == img1.format", "isImgSameFormat(img0, img1)",
        "isImgSameSizeAndFormat(src, dst)", "retCopyImg == ODKResultSuccess"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << i++);
    const std::vector<uint8_t> before = c.dst->buf;
    ocu_test::LogCapture logs;
    EXPECT_EQ(algo::guideFilter(*c.src, *c.ref, c.dst->rec, c.radius, c.eps), c.code);
    EXPECT_EQ(failedExpressions(logs), c.lines);
    EXPECT_EQ(c.dst->buf, before);
  }
}

}  // namespace
