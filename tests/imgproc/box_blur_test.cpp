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
#include "support/log_capture.h"

namespace {

constexpr uint8_t kFill = 0xA5;

// One plane in a vector of exactly its size, rows padded by a few bytes that must stay as filled.
struct Plane {
  OImage rec{};
  std::vector<uint8_t> bytes;
  int rowBytes = 0;
};

Plane makePlane(int format, int w, int h, int pad = 6) {
  Plane p;
  const int bpp = format == kOIFormatGray ? 1 : 2;
  p.rowBytes = w * bpp;
  p.rec.format = static_cast<OImageFormat>(format);
  p.rec.width = w;
  p.rec.height = h;
  p.rec.stride[0] = p.rowBytes + pad;
  p.bytes.assign(static_cast<size_t>(p.rec.stride[0]) * h, kFill);
  p.rec.data[0] = p.bytes.data();
  return p;
}

template <typename T>
T at(const Plane& p, int x, int y) {
  T v;
  std::memcpy(&v, p.bytes.data() + static_cast<size_t>(y) * p.rec.stride[0] + x * sizeof(T),
              sizeof(T));
  return v;
}
template <typename T>
void put(Plane* p, int x, int y, T v) {
  std::memcpy(p->bytes.data() + static_cast<size_t>(y) * p->rec.stride[0] + x * sizeof(T), &v,
              sizeof(T));
}

template <typename T, typename Gen>
Plane filled(int format, int w, int h, Gen gen) {
  Plane p = makePlane(format, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put<T>(&p, x, y, static_cast<T>(gen(x, y)));
  return p;
}

void expectPaddingUntouched(const Plane& p) {
  for (int y = 0; y < p.rec.height; ++y)
    for (int x = p.rowBytes; x < p.rec.stride[0]; ++x)
      ASSERT_EQ(p.bytes[static_cast<size_t>(y) * p.rec.stride[0] + x], kFill) << y << " " << x;
}

// ---------------------------------------------------------------- plain references
int repeatIndex(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }
int reflectIndex(int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; }

template <typename T>
int64_t windowSum(const Plane& src, int x, int y, int r, bool reflect) {
  int64_t s = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const int yy = reflect ? reflectIndex(y + dy, src.rec.height) : repeatIndex(y + dy, src.rec.height);
      const int xx = reflect ? reflectIndex(x + dx, src.rec.width) : repeatIndex(x + dx, src.rec.width);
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
int64_t q7Formula(int64_t s, int r) {
  const int64_t n = static_cast<int64_t>(2 * r + 1) * (2 * r + 1);
  return (s * ((int64_t{1} << 22) / n) + 16384) >> 15;
}
// s / n to nearest, halves away from zero.
int64_t roundedMean(int64_t s, int64_t n) {
  return s >= 0 ? (2 * s + n) / (2 * n) : -((-2 * s + n) / (2 * n));
}

// Runs `fn` over the whole destination in `stripes` stripes.
template <typename Fn>
void runStripes(Fn fn, const Plane& src, Plane* dst, int radius, int stripes) {
  for (int i = 0; i < stripes; ++i) {
    int32_t b = 0, e = 0;
    ntiStripeRows(dst->rec.height, i, stripes, &b, &e);
    ASSERT_EQ(fn(&src.rec, &dst->rec, radius, b, e), 0) << "stripe " << b << ".." << e;
  }
}

struct Geometry {
  int w, h, r;
};
const Geometry kGeometries[] = {{32, 24, 1}, {45, 37, 2}, {64, 100, 5}, {33, 60, 16}, {100, 50, 3}};

// ---------------------------------------------------------------- ntiBoxBlur
TEST(BoxBlurTest, ConstantImagesStayConstant) {
  for (int v : {0, 1, 77, 128, 254, 255})
    for (int r : {1, 2, 5, 11}) {
      const Plane src = filled<uint8_t>(kOIFormatGray, 40, 40, [&](int, int) { return v; });
      Plane dst = makePlane(kOIFormatGray, 40, 40);
      ASSERT_EQ(ntiBoxBlur(&src.rec, &dst.rec, r, 0, 40), 0);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(at<uint8_t>(dst, x, y), v) << v << " r " << r;
    }
  // The worked case: 255, k = 3: s = 2295, m = floor(2^31 / 9), (s m + 2^30) >> 31 = 255.
  EXPECT_EQ(blurFormula(2295, 1), 255);
}

TEST(BoxBlurTest, MatchesReferenceWhateverTheStripes) {
  std::mt19937 rng(3);
  for (const Geometry& g : kGeometries) {
    const Plane src = filled<uint8_t>(kOIFormatGray, g.w, g.h, [&](int, int) { return rng() & 255; });
    for (int stripes : {1, 2}) {
      if (g.h / stripes <= 2 * g.r + 1) continue;
      Plane dst = makePlane(kOIFormatGray, g.w, g.h);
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
  const int r = 2052, k = 2 * r + 1, w = k + 3, h = k + 2;
  // Nearly white, so that the window sums are above 2^32; a few darker pixels make them differ.
  const Plane src = filled<uint8_t>(kOIFormatGray, w, h, [](int x, int y) {
    return (x % 1000 == 0 && y % 700 == 0) ? 100 : 255;
  });
  Plane dst = makePlane(kOIFormatGray, w, h);
  ASSERT_EQ(ntiBoxBlur(&src.rec, &dst.rec, r, 0, h), 0);
  for (int x : {0, 1, w / 2, w - 1})
    for (int y : {0, h / 2, h - 1})
      ASSERT_EQ(at<uint8_t>(dst, x, y), blurFormula(windowSum<uint8_t>(src, x, y, r, false), r))
          << x << ", " << y;
}

TEST(BoxBlurTest, RefusalsLeaveTheDestinationAlone) {
  const Plane src = filled<uint8_t>(kOIFormatGray, 40, 30, [](int x, int y) { return x + y; });
  Plane dst = makePlane(kOIFormatGray, 40, 30);
  const Plane narrow = filled<uint8_t>(kOIFormatGray, 31, 30, [](int, int) { return 1; });
  Plane narrowDst = makePlane(kOIFormatGray, 31, 30);
  const Plane low = filled<uint8_t>(kOIFormatGray, 40, 23, [](int, int) { return 1; });
  Plane lowDst = makePlane(kOIFormatGray, 40, 23);
  Plane s16Dst = makePlane(kOIFormatGrayS16, 40, 30);
  Plane otherSize = makePlane(kOIFormatGray, 40, 32);
  const Plane tall = filled<uint8_t>(kOIFormatGray, 40, 50, [](int, int) { return 1; });
  Plane tallDst = makePlane(kOIFormatGray, 40, 50);
  OImage noData = dst.rec;
  noData.data[0] = nullptr;
  OImage shortStride = dst.rec;
  shortStride.stride[0] = 39;
  // A destination inside the source block, one row further on.
  OImage overlapping = src.rec;
  overlapping.data[0] = const_cast<uint8_t*>(src.bytes.data()) + src.rec.stride[0];
  overlapping.height = 29;

  struct Case {
    const char* what;
    const OImage* src;
    const OImage* dst;
    int radius, begin, end, expected, logLines;
  };
  const Case cases[] = {
      {"no source", nullptr, &dst.rec, 1, 0, 30, 3, 1},
      {"destination without plane", &src.rec, &noData, 1, 0, 30, 3, 1},
      {"short stride", &src.rec, &shortStride, 1, 0, 30, 3, 1},
      {"negative begin", &src.rec, &dst.rec, 1, -1, 30, 3, 1},
      {"empty stripe", &src.rec, &dst.rec, 1, 5, 5, 3, 1},
      {"end past the height", &src.rec, &dst.rec, 1, 0, 31, 3, 1},
      {"radius 0", &src.rec, &dst.rec, 0, 0, 30, 3, 0},
      {"same planes", &src.rec, &src.rec, 1, 0, 30, 3, 0},
      {"overlapping planes", &src.rec, &overlapping, 1, 0, 29, 3, 0},
      {"narrower than 32", &narrow.rec, &narrowDst.rec, 1, 0, 30, 4, 0},
      {"stripe of k rows", &src.rec, &dst.rec, 1, 0, 3, 4, 0},
      {"window wider than the image", &tall.rec, &tallDst.rec, 20, 0, 50, 4, 0},
      {"lower than 24", &low.rec, &lowDst.rec, 1, 0, 23, 4, 0},
      {"not Gray", &src.rec, &s16Dst.rec, 1, 0, 30, 3, 0},
      {"unequal sizes", &src.rec, &otherSize.rec, 1, 0, 30, 3, 0},
  };
  for (const Case& c : cases) {
    ocu_test::LogCapture capture;
    EXPECT_EQ(ntiBoxBlur(c.src, c.dst, c.radius, c.begin, c.end), c.expected) << c.what;
    EXPECT_EQ(static_cast<int>(capture.records().size()), c.logLines) << c.what;
    for (const auto& rec : capture.records()) {
      EXPECT_EQ(rec.tag, "QAL_LOG_DBG");
      EXPECT_NE(rec.text.find("ret=3"), std::string::npos) << rec.text;
    }
  }
  for (const Plane* p : {&dst, &narrowDst, &lowDst, &s16Dst, &otherSize, &tallDst})
    for (uint8_t b : p->bytes) ASSERT_EQ(b, kFill);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(at<uint8_t>(src, x, y), x + y);
}

TEST(BoxBlurTest, WorkingRowFailureGivesFiveWithoutWriting) {
  const Plane src = filled<uint8_t>(kOIFormatGray, 40, 30, [](int x, int) { return x; });
  Plane dst = makePlane(kOIFormatGray, 40, 30);
  ocu_test::LogCapture capture;
  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiBoxBlur(&src.rec, &dst.rec, 2, 0, 30), 5);
  ntiSetAllocFailAfter(0);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_NE(capture.records()[0].text.find("ptr="), std::string::npos);
  for (uint8_t b : dst.bytes) ASSERT_EQ(b, kFill);
}

// ---------------------------------------------------------------- ntiBoxBlurV1
TEST(BoxBlurV1Test, SixteenBitPlanesMatchReference) {
  std::mt19937 rng(5);
  for (const Geometry& g : kGeometries) {
    const Plane s16 = filled<int16_t>(kOIFormatGrayS16, g.w, g.h,
                                      [&](int, int) { return static_cast<int16_t>(rng()); });
    const Plane u16 = filled<uint16_t>(kOIFormatGrayU16, g.w, g.h,
                                       [&](int, int) { return static_cast<uint16_t>(rng()); });
    const int64_t n = static_cast<int64_t>(2 * g.r + 1) * (2 * g.r + 1);
    for (int stripes : {1, 2}) {
      if (g.h / stripes <= 2 * g.r + 1) continue;
      Plane d16 = makePlane(kOIFormatGrayS16, g.w, g.h);
      Plane du16 = makePlane(kOIFormatGrayU16, g.w, g.h);
      runStripes(ntiBoxBlurV1, s16, &d16, g.r, stripes);
      runStripes(ntiBoxBlurV1, u16, &du16, g.r, stripes);
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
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
    const int side = std::max(2 * r + 4, 32);
    for (int v : {-32768, -1, 0, 12345, 32767}) {
      const Plane src = filled<int16_t>(kOIFormatGrayS16, side, side, [&](int, int) { return v; });
      Plane dst = makePlane(kOIFormatGrayS16, side, side);
      ASSERT_EQ(ntiBoxBlurV1(&src.rec, &dst.rec, r, 0, side), 0);
      for (int y = 0; y < side; y += 3)
        for (int x = 0; x < side; x += 3) ASSERT_EQ(at<int16_t>(dst, x, y), v) << v << " r " << r;
    }
    for (int v : {0, 65535}) {
      const Plane src = filled<uint16_t>(kOIFormatGrayU16, side, side, [&](int, int) { return v; });
      Plane dst = makePlane(kOIFormatGrayU16, side, side);
      ASSERT_EQ(ntiBoxBlurV1(&src.rec, &dst.rec, r, 0, side), 0);
      for (int y = 0; y < side; y += 3)
        for (int x = 0; x < side; x += 3) ASSERT_EQ(at<uint16_t>(dst, x, y), v) << v << " r " << r;
    }
  }
  // k = 257: k^2 * 32767 no longer fits in 31 bits.
  const Plane big = filled<int16_t>(kOIFormatGrayS16, 260, 260, [](int, int) { return 1; });
  Plane bigDst = makePlane(kOIFormatGrayS16, 260, 260);
  EXPECT_EQ(ntiBoxBlurV1(&big.rec, &bigDst.rec, 128, 0, 260), 4);
  for (uint8_t b : bigDst.bytes) ASSERT_EQ(b, kFill);
}

TEST(BoxBlurV1Test, GreyIsForwardedAndMismatchesRefused) {
  std::mt19937 rng(8);
  const Plane grey = filled<uint8_t>(kOIFormatGray, 50, 40, [&](int, int) { return rng() & 255; });
  Plane a = makePlane(kOIFormatGray, 50, 40);
  Plane b = makePlane(kOIFormatGray, 50, 40);
  ASSERT_EQ(ntiBoxBlur(&grey.rec, &a.rec, 3, 0, 40), 0);
  ASSERT_EQ(ntiBoxBlurV1(&grey.rec, &b.rec, 3, 0, 40), 0);
  EXPECT_EQ(a.bytes, b.bytes);

  const Plane s16 = filled<int16_t>(kOIFormatGrayS16, 50, 40, [](int, int) { return 3; });
  Plane u16Dst = makePlane(kOIFormatGrayU16, 50, 40);
  Plane s16Small = makePlane(kOIFormatGrayS16, 50, 38);
  Plane greyDst = makePlane(kOIFormatGray, 50, 40);
  EXPECT_EQ(ntiBoxBlurV1(&s16.rec, &u16Dst.rec, 1, 0, 38), 3);
  EXPECT_EQ(ntiBoxBlurV1(&s16.rec, &s16Small.rec, 1, 0, 38), 3);
  EXPECT_EQ(ntiBoxBlurV1(&grey.rec, &greyDst.rec, 1, 0, 3), 4);
  EXPECT_EQ(ntiBoxBlurV1(&s16.rec, &greyDst.rec, 1, 0, 40), 3);
  OImage wide = s16.rec;
  wide.width = 32761;
  {
    ocu_test::LogCapture capture;
    EXPECT_EQ(ntiBoxBlurV1(&wide, &u16Dst.rec, 1, 0, 40), 3);
    EXPECT_EQ(capture.records().size(), 1u);
  }
  for (const Plane* p : {&u16Dst, &s16Small, &greyDst})
    for (uint8_t byte : p->bytes) ASSERT_EQ(byte, kFill);

  // A working row that cannot be had: the "ptr=" line, then the "ret=" line.
  Plane s16Dst = makePlane(kOIFormatGrayS16, 50, 40);
  ocu_test::LogCapture capture;
  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiBoxBlurV1(&s16.rec, &s16Dst.rec, 1, 0, 40), 5);
  ntiSetAllocFailAfter(0);
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_NE(capture.records()[0].text.find("ptr="), std::string::npos);
  EXPECT_NE(capture.records()[1].text.find("ret=5"), std::string::npos);
}

// ---------------------------------------------------------------- ntiBoxMeanQ7
TEST(BoxMeanQ7Test, MatchesReferenceWithReflectedBorders) {
  std::mt19937 rng(13);
  for (const Geometry& g : kGeometries) {
    const Plane src = filled<uint8_t>(kOIFormatGray, g.w, g.h, [&](int, int) { return rng() & 255; });
    for (int stripes : {1, 2}) {
      if (g.h / stripes <= 2 * g.r + 1) continue;
      Plane dst = makePlane(kOIFormatGrayU16, g.w, g.h);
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
      const Plane src = filled<uint8_t>(kOIFormatGray, 40, 30, [&](int, int) { return v; });
      Plane dst = makePlane(kOIFormatGrayU16, 40, 30);
      ASSERT_EQ(ntiBoxMeanQ7(&src.rec, &dst.rec, r, 0, 30), 0);
      const int64_t n = static_cast<int64_t>(2 * r + 1) * (2 * r + 1);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          ASSERT_EQ(at<uint16_t>(dst, x, y), q7Formula(v * n, r));
          // The truncated factor costs at most one unit of 1/128 here.
          ASSERT_LE(v * 128 - at<uint16_t>(dst, x, y), 1);
        }
    }
}

TEST(BoxMeanQ7Test, Refusals) {
  const Plane grey = filled<uint8_t>(kOIFormatGray, 40, 30, [](int, int) { return 9; });
  Plane greyDst = makePlane(kOIFormatGray, 40, 30);
  Plane u16Small = makePlane(kOIFormatGrayU16, 40, 28);
  Plane u16 = makePlane(kOIFormatGrayU16, 40, 30);
  const Plane u16Src = filled<uint16_t>(kOIFormatGrayU16, 40, 30, [](int, int) { return 9; });
  EXPECT_EQ(ntiBoxMeanQ7(&grey.rec, &greyDst.rec, 1, 0, 30), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&u16Src.rec, &u16.rec, 1, 0, 30), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.rec, &u16Small.rec, 1, 0, 28), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.rec, &u16.rec, 1, 0, 3), 4);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.rec, &u16.rec, 0, 0, 30), 3);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.rec, &u16.rec, 1, 0, 31), 3);
  // k = 2049: floor(2^22 / k^2) would be 0.
  const Plane big = filled<uint8_t>(kOIFormatGray, 2050, 2051, [](int, int) { return 200; });
  Plane bigDst = makePlane(kOIFormatGrayU16, 2050, 2051);
  EXPECT_EQ(ntiBoxMeanQ7(&big.rec, &bigDst.rec, 1024, 0, 2051), 4);
  for (const Plane* p : {&greyDst, &u16Small, &u16, &bigDst})
    for (uint8_t b : p->bytes) ASSERT_EQ(b, kFill);

  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiBoxMeanQ7(&grey.rec, &u16.rec, 1, 0, 30), 5);
  ntiSetAllocFailAfter(0);
  for (uint8_t b : u16.bytes) ASSERT_EQ(b, kFill);
}

// ---------------------------------------------------------------- threads
TEST(BoxBlurPoolTest, StripesOnWorkersAreByteIdenticalToOneThread) {
  std::mt19937 rng(21);
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 4), 0);
  const int w = 257, h = 181, r = 6;
  const Plane grey = filled<uint8_t>(kOIFormatGray, w, h, [&](int, int) { return rng() & 255; });
  const Plane s16 = filled<int16_t>(kOIFormatGrayS16, w, h,
                                    [&](int, int) { return static_cast<int16_t>(rng()); });
  struct Run {
    const char* what;
    int (*fn)(NtiTaskPool*, const OImage*, const OImage*, int32_t);
    const Plane* src;
    int dstFormat;
  };
  const Run runs[] = {{"blur", ntiBoxBlurOnPool, &grey, kOIFormatGray},
                      {"blur V1", ntiBoxBlurV1OnPool, &s16, kOIFormatGrayS16},
                      {"Q7", ntiBoxMeanQ7OnPool, &grey, kOIFormatGrayU16}};
  for (const Run& run : runs) {
    Plane one = makePlane(run.dstFormat, w, h);
    Plane many = makePlane(run.dstFormat, w, h);
    ASSERT_EQ(run.fn(nullptr, &run.src->rec, &one.rec, r), 0) << run.what;
    ASSERT_EQ(run.fn(&pool, &run.src->rec, &many.rec, r), 0) << run.what;
    EXPECT_EQ(one.bytes, many.bytes) << run.what;
  }
}

}  // namespace
