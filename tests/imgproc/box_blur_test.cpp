/*
 * Checks three box filters: ntiBoxBlur on 8-bit grey, ntiBoxBlurV1, which also takes 16-bit
 * planes, and ntiBoxMeanQ7, which yields means in units of 1/128. A generator fills the source,
 * the filter writes a range of rows (a stripe) into a prefilled destination, and pixels are
 * compared with a window sum taken straight from the source and then rounded as that filter
 * rounds. The prefill also shows whether padding or a refused destination was written. Refusals
 * are told apart by return codes 3, 4 and 5 and by captured log lines. The last test compares pool
 * runs with runs without a pool.
 */
#include "imgproc/nti_box_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_task_pool.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

// Marks bytes that nobody has written. Destinations start out full of it, so a changed byte after
// a refused call, or in the padding, reveals a write.
constexpr uint8_t kFill = 0xA5;

using ocu_test::Frame;

// One plane in a block of exactly its size, rows padded by a few bytes that must stay as filled.
Frame makePlane(int format, int w, int h, int pad = 6) {
  // Gray takes one byte per sample; the other formats used here, GrayS16 and GrayU16, take two.
  const int bpp = format == kOIFormatGray ? 1 : 2;
  Frame p = Frame::packed(static_cast<OImageFormat>(format), w, h, bpp, w * bpp + pad,
                          ocu_test::PlaneEnd::kWholeStride);
  p.fill(kFill);
  return p;
}

// T must match the plane's format: uint8_t for Gray and a 16-bit type for the others, since x is
// scaled by sizeof(T) while the row offset uses the stride in bytes. Going through memcpy avoids
// alignment and aliasing trouble on the byte buffer.
template <typename T>
T at(const Frame& p, int x, int y) {
  T v;
  std::memcpy(&v, p.planes[0].data() + static_cast<size_t>(y) * p.img.stride[0] + x * sizeof(T),
              sizeof(T));
  return v;
}
template <typename T>
void put(Frame* p, int x, int y, T v) {
  std::memcpy(p->planes[0].data() + static_cast<size_t>(y) * p->img.stride[0] + x * sizeof(T), &v,
              sizeof(T));
}

// The generator is called row by row with x running fastest. This order matters for generators
// that draw from a random engine: with a fixed seed it makes the plane the same on every run.
template <typename T, typename Gen>
Frame filled(int format, int w, int h, Gen gen) {
  Frame p = makePlane(format, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put<T>(&p, x, y, static_cast<T>(gen(x, y)));
  return p;
}

// Looks at the bytes from the end of the samples to the stride in each row. A vector loop that
// stores past the last column would be caught here even though the pixels themselves are right.
void expectPaddingUntouched(const Frame& p) {
  for (int y = 0; y < p.img.height; ++y)
    for (int x = p.shapes[0].rowBytes; x < p.img.stride[0]; ++x)
      ASSERT_EQ(p.planes[0][static_cast<size_t>(y) * p.img.stride[0] + x], kFill) << y << " " << x;
}

// ---------------------------------------------------------------- plain references
int repeatIndex(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }
// Mirrors about the edge sample without repeating it, so -1 maps to 1 and, for n = 24, index 24
// maps to 22. repeatIndex gives 0 and 23 for the same two. There is a single fold, so i may lie at
// most n - 1 outside the range.
int reflectIndex(int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; }

// Adds the (2r + 1) x (2r + 1) samples one by one, with no running sums that could share a mistake
// with the filters. The blur tests pass reflect = false (edge repeated), the Q7 tests pass true.
// The 64-bit sum leaves room for the huge windows.
template <typename T>
int64_t windowSum(const Frame& src, int x, int y, int r, bool reflect) {
  int64_t s = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const int yy = reflect ? reflectIndex(y + dy, src.img.height) : repeatIndex(y + dy, src.img.height);
      const int xx = reflect ? reflectIndex(x + dx, src.img.width) : repeatIndex(x + dx, src.img.width);
      s += at<T>(src, xx, yy);
    }
  return s;
}

int64_t blurFormula(int64_t s, int r) {
  const int64_t n = static_cast<int64_t>(2 * r + 1) * (2 * r + 1);
  const uint64_t m = (uint64_t{1} << 31) / static_cast<uint64_t>(n);
  const uint64_t v = (static_cast<uint64_t>(s) * m + (uint64_t{1} << 30)) >> 31;
  return v > 255 ? 255 : static_cast<int64_t>(v);
}
// The factor carries 22 fraction bits and the shift removes 15, which leaves 7; 16384 is half of
// 2^15. For r = 1 and a flat 255: 2295 * 466033 + 16384 = 1069562119, and shifted by 15 this is
// 32640 = 255 * 128.
int64_t q7Formula(int64_t s, int r) {
  const int64_t n = static_cast<int64_t>(2 * r + 1) * (2 * r + 1);
  return (s * ((int64_t{1} << 22) / n) + 16384) >> 15;
}
// s / n to nearest, halves away from zero.
int64_t roundedMean(int64_t s, int64_t n) {
  // Integer division cuts towards zero, so a negative sum is negated, rounded and negated back.
  // With n = 9, s = -5 gives -(19 / 18) = -1 and s = -4 gives -(17 / 18) = 0.
  return s >= 0 ? (2 * s + n) / (2 * n) : -((-2 * s + n) / (2 * n));
}

// Runs `fn` over the whole destination in `stripes` stripes.
template <typename Fn>
void runStripes(Fn fn, const Frame& src, Frame* dst, int radius, int stripes) {
  // The stripes run one after another on the calling thread. Each call gets the whole source and
  // destination with only its row range changed, so rows next to a stripe border must come from
  // source rows outside the stripe.
  for (int i = 0; i < stripes; ++i) {
    int32_t b = 0, e = 0;
    ntiStripeRows(dst->img.height, i, stripes, &b, &e);
    ASSERT_EQ(fn(&src.img, &dst->img, radius, b, e), 0) << "stripe " << b << ".." << e;
  }
}

struct Geometry {
  int w, h, r;
};
// The first entry is the smallest accepted image, 32 x 24. In 33 x 60 with r = 16 the window is as
// wide as the image (k = 33), so most windows hang over a side.
const Geometry kGeometries[] = {{32, 24, 1}, {45, 37, 2}, {64, 100, 5}, {33, 60, 16}, {100, 50, 3}};

// ---------------------------------------------------------------- ntiBoxBlur
TEST(BoxBlurTest, ConstantImagesStayConstant) {
  for (int v : {0, 1, 77, 128, 254, 255})
    for (int r : {1, 2, 5, 11}) {
      const Frame src = filled<uint8_t>(kOIFormatGray, 40, 40, [&](int, int) { return v; });
      Frame dst = makePlane(kOIFormatGray, 40, 40);
      // The reciprocal is rounded down, so a flat image could come out one too dark if the
      // rounding half were missing; the values near 0 and 255 test both ends of the range.
      ASSERT_EQ(ntiBoxBlur(&src.img, &dst.img, r, 0, 40), 0);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(at<uint8_t>(dst, x, y), v) << v << " r " << r;
    }
  // The worked case: 255, k = 3: s = 2295, m = floor(2^31 / 9), (s m + 2^30) >> 31 = 255.
  EXPECT_EQ(blurFormula(2295, 1), 255);
}

TEST(BoxBlurTest, MatchesReferenceWhateverTheStripes) {
  std::mt19937 rng(3);
  for (const Geometry& g : kGeometries) {
    const Frame src = filled<uint8_t>(kOIFormatGray, g.w, g.h, [&](int, int) { return rng() & 255; });
    for (int stripes : {1, 2}) {
      // A stripe needs more than k = 2r + 1 rows, or the filter answers 4. For 60 rows and r = 16
      // two stripes would have 30 rows each against k = 33, so only the single stripe runs.
      if (g.h / stripes <= 2 * g.r + 1) continue;
      Frame dst = makePlane(kOIFormatGray, g.w, g.h);
      runStripes(ntiBoxBlur, src, &dst, g.r, stripes);
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
          ASSERT_EQ(at<uint8_t>(dst, x, y), blurFormula(windowSum<uint8_t>(src, x, y, g.r, false), g.r))
              << g.w << "x" << g.h << " r " << g.r << " at " << x << ", " << y;
      expectPaddingUntouched(dst);
    }
  }
}

// Windows whose sums of 8-bit samples pass 2^32 (k >= 4105) must still come out exact.
TEST(BoxBlurTest, HugeWindowSumsStayExact) {
  // k = 4105 is the first odd size past the limit: 4105^2 * 255 = 4297011375 is above 2^32 =
  // 4294967296, while 4103^2 * 255 is still below. The image is only slightly larger than the
  // window because it must exceed k in rows.
  const int r = 2052, k = 2 * r + 1, w = k + 3, h = k + 2;
  // Nearly white, so that the window sums are above 2^32; a few darker pixels make them differ.
  const Frame src = filled<uint8_t>(kOIFormatGray, w, h, [](int x, int y) {
    return (x % 1000 == 0 && y % 700 == 0) ? 100 : 255;
  });
  Frame dst = makePlane(kOIFormatGray, w, h);
  ASSERT_EQ(ntiBoxBlur(&src.img, &dst.img, r, 0, h), 0);
  // Twelve pixels are enough, as each reference sum reads almost 17 million samples. They cover
  // corners, edges and the middle.
  for (int x : {0, 1, w / 2, w - 1})
    for (int y : {0, h / 2, h - 1})
      ASSERT_EQ(at<uint8_t>(dst, x, y), blurFormula(windowSum<uint8_t>(src, x, y, r, false), r))
          << x << ", " << y;
}

// The expected code and the number of log lines are both part of the contract. Missing planes, a
// short stride and a bad row range give 3 with one line; radius 0, shared memory and unequal
// formats or sizes give 3 silently; an image or stripe too small for the filter gives 4 silently.
TEST(BoxBlurTest, RefusalsLeaveTheDestinationAlone) {
  const Frame src = filled<uint8_t>(kOIFormatGray, 40, 30, [](int x, int y) { return x + y; });
  Frame dst = makePlane(kOIFormatGray, 40, 30);
  const Frame narrow = filled<uint8_t>(kOIFormatGray, 31, 30, [](int, int) { return 1; });
  Frame narrowDst = makePlane(kOIFormatGray, 31, 30);
  const Frame low = filled<uint8_t>(kOIFormatGray, 40, 23, [](int, int) { return 1; });
  Frame lowDst = makePlane(kOIFormatGray, 40, 23);
  Frame s16Dst = makePlane(kOIFormatGrayS16, 40, 30);
  Frame otherSize = makePlane(kOIFormatGray, 40, 32);
  const Frame tall = filled<uint8_t>(kOIFormatGray, 40, 50, [](int, int) { return 1; });
  Frame tallDst = makePlane(kOIFormatGray, 40, 50);
  OImage noData = dst.img;
  // Only the copied header loses its plane pointer; dst itself keeps it and is checked for writes
  // at the end.
  noData.data[0] = nullptr;
  OImage shortStride = dst.img;
  shortStride.stride[0] = 39;
  // A destination inside the source block, one row further on.
  OImage overlapping = src.img;
  // The height drops to 29 so that this view, which starts one row into the source, ends with the
  // source block. The case uses rows 0 to 29 to match.
  overlapping.data[0] = const_cast<uint8_t*>(src.planes[0].data()) + src.img.stride[0];
  overlapping.height = 29;

  struct Case {
    const char* what;
    const OImage* src;
    const OImage* dst;
    int radius, begin, end, expected, logLines;
  };
  // Sizes are picked so that one limit is broken at a time. For the wide window, k = 41 exceeds
  // the width 40 but not the 50 rows; the stripe of k rows has 3 rows for r = 1, where at least 4
  // are needed.
  const Case cases[] = {
      {"no source", nullptr, &dst.img, 1, 0, 30, 3, 1},
      {"destination without plane", &src.img, &noData, 1, 0, 30, 3, 1},
      {"short stride", &src.img, &shortStride, 1, 0, 30, 3, 1},
      {"negative begin", &src.img, &dst.img, 1, -1, 30, 3, 1},
      {"empty stripe", &src.img, &dst.img, 1, 5, 5, 3, 1},
      {"end past the height", &src.img, &dst.img, 1, 0, 31, 3, 1},
      {"radius 0", &src.img, &dst.img, 0, 0, 30, 3, 0},
      {"same planes", &src.img, &src.img, 1, 0, 30, 3, 0},
      {"overlapping planes", &src.img, &overlapping, 1, 0, 29, 3, 0},
      {"narrower than 32", &narrow.img, &narrowDst.img, 1, 0, 30, 4, 0},
      {"stripe of k rows", &src.img, &dst.img, 1, 0, 3, 4, 0},
      {"window wider than the image", &tall.img, &tallDst.img, 20, 0, 50, 4, 0},
      {"lower than 24", &low.img, &lowDst.img, 1, 0, 23, 4, 0},
      {"not Gray", &src.img, &s16Dst.img, 1, 0, 30, 3, 0},
      {"unequal sizes", &src.img, &otherSize.img, 1, 0, 30, 3, 0},
  };
  for (const Case& c : cases) {
    // A new capture in each round keeps the line count to the records of one call.
    ocu_test::LogCapture capture;
    EXPECT_EQ(ntiBoxBlur(c.src, c.dst, c.radius, c.begin, c.end), c.expected) << c.what;
    EXPECT_EQ(static_cast<int>(capture.records().size()), c.logLines) << c.what;
    for (const auto& rec : capture.records()) {
      EXPECT_EQ(rec.tag, "QAL_LOG_DBG");
      EXPECT_NE(rec.text.find("ret=3"), std::string::npos) << rec.text;
    }
  }
  for (const Frame* p : {&dst, &narrowDst, &lowDst, &s16Dst, &otherSize, &tallDst})
    for (uint8_t b : p->planes[0]) ASSERT_EQ(b, kFill);
  // The source is read again because two cases name its memory as the destination. Its values
  // reach at most 39 + 29 = 68, so they fit a byte unchanged.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(at<uint8_t>(src, x, y), x + y);
}

TEST(BoxBlurTest, WorkingRowFailureGivesFiveWithoutWriting) {
  const Frame src = filled<uint8_t>(kOIFormatGray, 40, 30, [](int x, int) { return x; });
  Frame dst = makePlane(kOIFormatGray, 40, 30);
  ocu_test::LogCapture capture;
  // The failure setting does not belong to a scope, so it is put back to 0 straight after the
  // call; otherwise later allocations would be affected too.
  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiBoxBlur(&src.img, &dst.img, 2, 0, 30), 5);
  ntiSetAllocFailAfter(0);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_NE(capture.records()[0].text.find("ptr="), std::string::npos);
  for (uint8_t b : dst.planes[0]) ASSERT_EQ(b, kFill);
}

// ---------------------------------------------------------------- ntiBoxBlurV1
TEST(BoxBlurV1Test, SixteenBitPlanesMatchReference) {
  std::mt19937 rng(5);
  for (const Geometry& g : kGeometries) {
    // The cast keeps the low 16 bits of each random number, so the signed plane holds negative
    // samples as well and both rounding directions are used.
    const Frame s16 = filled<int16_t>(kOIFormatGrayS16, g.w, g.h,
                                      [&](int, int) { return static_cast<int16_t>(rng()); });
    const Frame u16 = filled<uint16_t>(kOIFormatGrayU16, g.w, g.h,
                                       [&](int, int) { return static_cast<uint16_t>(rng()); });
    const int64_t n = static_cast<int64_t>(2 * g.r + 1) * (2 * g.r + 1);
    for (int stripes : {1, 2}) {
      if (g.h / stripes <= 2 * g.r + 1) continue;
      Frame d16 = makePlane(kOIFormatGrayS16, g.w, g.h);
      Frame du16 = makePlane(kOIFormatGrayU16, g.w, g.h);
      runStripes(ntiBoxBlurV1, s16, &d16, g.r, stripes);
      runStripes(ntiBoxBlurV1, u16, &du16, g.r, stripes);
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
          // The 16-bit results must equal the exactly rounded quotient, not the reciprocal formula
          // of the 8-bit blur.
          ASSERT_EQ(at<int16_t>(d16, x, y), roundedMean(windowSum<int16_t>(s16, x, y, g.r, false), n))
              << "S16 " << g.w << "x" << g.h << " r " << g.r << " at " << x << ", " << y;
          ASSERT_EQ(at<uint16_t>(du16, x, y), roundedMean(windowSum<uint16_t>(u16, x, y, g.r, false), n))
              << "U16 " << g.w << "x" << g.h << " r " << g.r << " at " << x << ", " << y;
        }
      expectPaddingUntouched(d16);
      expectPaddingUntouched(du16);
    }
  }
}

TEST(BoxBlurV1Test, ConstantsAndTheLargestWindow) {
  // k = 255 is the largest window: sums up to 65025 * 65535 still fit the accumulators.
  for (int r : {1, 7, 127}) {
    // The side exceeds k by 3 and never falls below the minimum width: 32 for r = 1 and r = 7, 258
    // for r = 127.
    const int side = std::max(2 * r + 4, 32);
    // The extremes are the point here: 65025 * -32768 = -2130739200 still lies above -2^31, so a
    // signed 32-bit sum just holds it.
    for (int v : {-32768, -1, 0, 12345, 32767}) {
      const Frame src = filled<int16_t>(kOIFormatGrayS16, side, side, [&](int, int) { return v; });
      Frame dst = makePlane(kOIFormatGrayS16, side, side);
      ASSERT_EQ(ntiBoxBlurV1(&src.img, &dst.img, r, 0, side), 0);
      // Every third row and column is looked at, which keeps the largest image quick to check.
      for (int y = 0; y < side; y += 3)
        for (int x = 0; x < side; x += 3) ASSERT_EQ(at<int16_t>(dst, x, y), v) << v << " r " << r;
    }
    for (int v : {0, 65535}) {
      const Frame src = filled<uint16_t>(kOIFormatGrayU16, side, side, [&](int, int) { return v; });
      Frame dst = makePlane(kOIFormatGrayU16, side, side);
      ASSERT_EQ(ntiBoxBlurV1(&src.img, &dst.img, r, 0, side), 0);
      for (int y = 0; y < side; y += 3)
        for (int x = 0; x < side; x += 3) ASSERT_EQ(at<uint16_t>(dst, x, y), v) << v << " r " << r;
    }
  }
  // k = 257: k^2 * 32767 no longer fits in 31 bits.
  const Frame big = filled<int16_t>(kOIFormatGrayS16, 260, 260, [](int, int) { return 1; });
  Frame bigDst = makePlane(kOIFormatGrayS16, 260, 260);
  // The 260 x 260 image is larger than k = 257 both ways, so the refusal comes from the window
  // size and not from the image.
  EXPECT_EQ(ntiBoxBlurV1(&big.img, &bigDst.img, 128, 0, 260), 4);
  for (uint8_t b : bigDst.planes[0]) ASSERT_EQ(b, kFill);
}

TEST(BoxBlurV1Test, GreyIsForwardedAndMismatchesRefused) {
  std::mt19937 rng(8);
  const Frame grey = filled<uint8_t>(kOIFormatGray, 50, 40, [&](int, int) { return rng() & 255; });
  Frame a = makePlane(kOIFormatGray, 50, 40);
  Frame b = makePlane(kOIFormatGray, 50, 40);
  ASSERT_EQ(ntiBoxBlur(&grey.img, &a.img, 3, 0, 40), 0);
  ASSERT_EQ(ntiBoxBlurV1(&grey.img, &b.img, 3, 0, 40), 0);
  // Whole buffers are compared, padding included; both began with the same prefill.
  EXPECT_EQ(a.planes[0], b.planes[0]);

  const Frame s16 = filled<int16_t>(kOIFormatGrayS16, 50, 40, [](int, int) { return 3; });
  Frame u16Dst = makePlane(kOIFormatGrayU16, 50, 40);
  Frame s16Small = makePlane(kOIFormatGrayS16, 50, 38);
  Frame greyDst = makePlane(kOIFormatGray, 50, 40);
  EXPECT_EQ(ntiBoxBlurV1(&s16.img, &u16Dst.img, 1, 0, 38), 3);
  // The row range ends at 38 so that it is valid for the shorter destination too. What is refused
  // is the difference in height, not the range.
  EXPECT_EQ(ntiBoxBlurV1(&s16.img, &s16Small.img, 1, 0, 38), 3);
  // A grey pair gets the answer of the 8-bit blur: 3 rows for k = 3 give 4.
  EXPECT_EQ(ntiBoxBlurV1(&grey.img, &greyDst.img, 1, 0, 3), 4);
  EXPECT_EQ(ntiBoxBlurV1(&s16.img, &greyDst.img, 1, 0, 40), 3);
  OImage wide = s16.img;
  // Only the width in the copied header changes, and the plane behind it stays 50 samples wide.
  // The call therefore has to refuse from the header alone, before it reads a row.
  wide.width = 32761;
  {
    ocu_test::LogCapture capture;
    EXPECT_EQ(ntiBoxBlurV1(&wide, &u16Dst.img, 1, 0, 40), 3);
    EXPECT_EQ(capture.records().size(), 1u);
  }
  for (const Frame* p : {&u16Dst, &s16Small, &greyDst})
    for (uint8_t byte : p->planes[0]) ASSERT_EQ(byte, kFill);

  // A working row that cannot be had: the "ptr=" line, then the "ret=" line.
  Frame s16Dst = makePlane(kOIFormatGrayS16, 50, 40);
  ocu_test::LogCapture capture;
  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiBoxBlurV1(&s16.img, &s16Dst.img, 1, 0, 40), 5);
  ntiSetAllocFailAfter(0);
  // Here a second record with the return code follows the allocation record, while ntiBoxBlur logs
  // the allocation record alone.
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_NE(capture.records()[0].text.find("ptr="), std::string::npos);
  EXPECT_NE(capture.records()[1].text.find("ret=5"), std::string::npos);
}

// ---------------------------------------------------------------- ntiBoxMeanQ7
TEST(BoxMeanQ7Test, MatchesReferenceWithReflectedBorders) {
  std::mt19937 rng(13);
  for (const Geometry& g : kGeometries) {
    const Frame src = filled<uint8_t>(kOIFormatGray, g.w, g.h, [&](int, int) { return rng() & 255; });
    for (int stripes : {1, 2}) {
      if (g.h / stripes <= 2 * g.r + 1) continue;
      Frame dst = makePlane(kOIFormatGrayU16, g.w, g.h);
      runStripes(ntiBoxMeanQ7, src, &dst, g.r, stripes);
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
          ASSERT_EQ(at<uint16_t>(dst, x, y), q7Formula(windowSum<uint8_t>(src, x, y, g.r, true), g.r))
              << g.w << "x" << g.h << " r " << g.r << " at " << x << ", " << y;
      expectPaddingUntouched(dst);
    }
  }
}

TEST(BoxMeanQ7Test, ConstantsGiveTheValueInSevenFractionBits) {
  for (int v : {0, 1, 100, 255})
    for (int r : {1, 2, 5}) {
      const Frame src = filled<uint8_t>(kOIFormatGray, 40, 30, [&](int, int) { return v; });
      Frame dst = makePlane(kOIFormatGrayU16, 40, 30);
      ASSERT_EQ(ntiBoxMeanQ7(&src.img, &dst.img, r, 0, 30), 0);
      const int64_t n = static_cast<int64_t>(2 * r + 1) * (2 * r + 1);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          // Expected values come from the formula, since v * 128 is not always reached. For v =
          // 255 and r = 5 the factor is floor(2^22 / 121) = 34663, and 30855 * 34663 + 16384
          // shifted by 15 is 32639, one below 32640.
          ASSERT_EQ(at<uint16_t>(dst, x, y), q7Formula(v * n, r));
          // The truncated factor costs at most one unit of 1/128 here.
          ASSERT_LE(v * 128 - at<uint16_t>(dst, x, y), 1);
        }
    }
}

// The codes differ from the blur's: wrong formats and unequal sizes give 4 here, not 3. Radius 0
// and a range past the height still give 3.
TEST(BoxMeanQ7Test, Refusals) {
  const Frame grey = filled<uint8_t>(kOIFormatGray, 40, 30, [](int, int) { return 9; });
  Frame greyDst = makePlane(kOIFormatGray, 40, 30);
  Frame u16Small = makePlane(kOIFormatGrayU16, 40, 28);
  Frame u16 = makePlane(kOIFormatGrayU16, 40, 30);
  const Frame u16Src = filled<uint16_t>(kOIFormatGrayU16, 40, 30, [](int, int) { return 9; });
  EXPECT_EQ(ntiBoxMeanQ7(&grey.img, &greyDst.img, 1, 0, 30), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&u16Src.img, &u16.img, 1, 0, 30), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.img, &u16Small.img, 1, 0, 28), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.img, &u16.img, 1, 0, 3), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.img, &u16.img, 0, 0, 30), 3);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.img, &u16.img, 1, 0, 31), 3);
  // k = 2049: floor(2^22 / k^2) would be 0.
  const Frame big = filled<uint8_t>(kOIFormatGray, 2050, 2051, [](int, int) { return 200; });
  Frame bigDst = makePlane(kOIFormatGrayU16, 2050, 2051);
  // Both sides of the 2050 x 2051 image exceed k, so the vanished factor is the only ground for
  // refusal.
  EXPECT_EQ(ntiBoxMeanQ7(&big.img, &bigDst.img, 1024, 0, 2051), 4);
  for (const Frame* p : {&greyDst, &u16Small, &u16, &bigDst})
    for (uint8_t b : p->planes[0]) ASSERT_EQ(b, kFill);

  // This comes after the fill check on the other planes, and u16 is checked once more, so a write
  // before the failed allocation would be seen.
  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.img, &u16.img, 1, 0, 30), 5);
  ntiSetAllocFailAfter(0);
  for (uint8_t b : u16.planes[0]) ASSERT_EQ(b, kFill);
}

// ---------------------------------------------------------------- threads
TEST(BoxBlurPoolTest, StripesOnWorkersAreByteIdenticalToOneThread) {
  std::mt19937 rng(21);
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 4), 0);
  // The width is odd, which leaves a remainder after vector steps, and 181 rows do not divide
  // evenly by the 4 passed to the pool.
  const int w = 257, h = 181, r = 6;
  const Frame grey = filled<uint8_t>(kOIFormatGray, w, h, [&](int, int) { return rng() & 255; });
  const Frame s16 = filled<int16_t>(kOIFormatGrayS16, w, h,
                                    [&](int, int) { return static_cast<int16_t>(rng()); });
  // The three pool functions share one signature, so a plain function pointer can stand for each
  // of them.
  struct Run {
    const char* what;
    int (*fn)(NtiTaskPool*, const OImage*, const OImage*, int32_t);
    const Frame* src;
    int dstFormat;
  };
  const Run runs[] = {{"blur", ntiBoxBlurOnPool, &grey, kOIFormatGray},
                      {"blur V1", ntiBoxBlurV1OnPool, &s16, kOIFormatGrayS16},
                      {"Q7", ntiBoxMeanQ7OnPool, &grey, kOIFormatGrayU16}};
  for (const Run& run : runs) {
    Frame one = makePlane(run.dstFormat, w, h);
    Frame many = makePlane(run.dstFormat, w, h);
    ASSERT_EQ(run.fn(nullptr, &run.src->img, &one.img, r), 0) << run.what;
    ASSERT_EQ(run.fn(&pool, &run.src->img, &many.img, r), 0) << run.what;
    // The padding takes part in this comparison as well, so a worker that writes past its row ends
    // would also show.
    EXPECT_EQ(one.planes[0], many.planes[0]) << run.what;
  }
}

}  // namespace
