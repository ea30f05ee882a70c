// The fixed-point guided filter (modes 0, 2, 3) on the calling thread: closeness to the float
// mode, the dithered rounding, planes and aliasing, refusals and memory failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "ntiBase/nti_result.h"
#include "guided_filter_fixed_images.h"
#include "imgproc/nti_guided_filter.h"
#include "imgproc/nti_guided_filter_fixed.h"
#include "ntiBase/nti_mem.h"
#include "support/log_capture.h"

namespace {

using gf_fixed_test::compare;
using gf_fixed_test::Img;
using gf_fixed_test::paintMask;
using gf_fixed_test::paintScene;
using gf_fixed_test::sameLuma;

int filter(const Img& I, const Img& p, Img& q, int ksize, int scale, float eps, int mode,
           NtiMemPool* pool = nullptr) {
  return ntiCVGuidedFilter(nullptr, &I.rec, &p.rec, &q.rec, ksize, scale,
                           static_cast<int16_t>(mode), pool, eps);
}

void fill(Img& img, uint8_t v) {
  for (int y = 0; y < img.h(); ++y)
    for (int x = 0; x < img.w(); ++x) img.at(x, y) = v;
}

// Eye-sized samples to 1080p, even and odd windows, scales 2 to 4, fractional ratios, a
// self-guided call: the fixed-point modes stay within +-3 of the float mode on 99% of the pixels
// (the figures are printed), and modes 0, 2 and 3 give the same bytes.
TEST(GuidedFilterFixed, StaysCloseToTheFloatModeAndTheModesAgree) {
  struct Case { int w, h, ksize, scale; float eps; bool selfGuided; } cases[] = {
      {64, 48, 9, 2, 0.01f, false},     {40, 32, 5, 2, 0.01f, false},
      {128, 96, 15, 2, 0.01f, false},   {333, 251, 12, 3, 0.02f, false},
      {640, 480, 33, 4, 0.001f, false}, {1920, 1080, 17, 2, 0.01f, false},
      {1920, 1080, 17, 2, 0.001f, true}, {97, 64, 9, 2, 0.0f, false}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ksize " << c.ksize << " scale "
                                    << c.scale << " eps " << c.eps);
    Img I(c.w, c.h), p(c.w, c.h), ref(c.w, c.h), q(c.w, c.h);
    paintScene(I, seed++);
    paintMask(p, seed++);
    const Img& input = c.selfGuided ? I : p;
    ASSERT_EQ(filter(I, input, ref, c.ksize, c.scale, c.eps, 1), ODKResultSuccess);
    ASSERT_EQ(filter(I, input, q, c.ksize, c.scale, c.eps, 0), ODKResultSuccess);
    const gf_fixed_test::Closeness fig = compare(q, ref);
    std::printf("[ figures  ] %4dx%-4d ksize %2d scale %d eps %-6g%s: %.4f%% within +-3, "
                "max %d, mean %.3f\n",
                c.w, c.h, c.ksize, c.scale, c.eps, c.selfGuided ? " (p = I)" : "",
                100 * fig.within3, fig.maxDiff, fig.meanDiff);
    EXPECT_GE(fig.within3, 0.99);
    EXPECT_LT(fig.meanDiff, 1.0);
    for (int mode : {2, 3}) {
      Img other(c.w, c.h);
      ASSERT_EQ(filter(I, input, other, c.ksize, c.scale, c.eps, mode), ODKResultSuccess);
      EXPECT_TRUE(sameLuma(other, q)) << "mode " << mode;
    }
    for (int y = 0; y < c.h; ++y)
      for (int x = c.w; x < q.rec.stride[0]; ++x) ASSERT_EQ(q.at(x, y), 0xEE);  // row padding
  }
}

// A constant input has slope 0 and offset c exactly, whatever the guide: the output is c.
TEST(GuidedFilterFixed, ConstantInputGivesTheConstantUnderAnyGuide) {
  Img I(160, 120);
  paintScene(I, 3);
  for (int c : {0, 77, 255}) {
    for (int mode : {0, 0x100}) {
      Img p(160, 120), q(160, 120);
      fill(p, static_cast<uint8_t>(c));
      ASSERT_EQ(filter(I, p, q, 11, 2, 0.01f, mode), ODKResultSuccess);
      for (int y = 0; y < q.h(); ++y)
        for (int x = 0; x < q.w(); ++x)
          ASSERT_EQ(q.at(x, y), c) << "c " << c << " mode " << mode << " at " << x << "," << y;
    }
  }
}

// Under a flat guide, an input of 2 x 2 blocks alternating c and c + 1 reduces to a
// checkerboard whose every even window has the mean c + 1/2 exactly: the offset is half a level
// everywhere and the slope 0. Plain rounding then gives c + 1 throughout, and the dithered
// rounding gives c + 1 exactly where the noise value of that pixel is at least 64.
TEST(GuidedFilterFixed, DitheredRoundingAddsTheNoiseOfEachPixel) {
  const int w = 200, h = 96;
  Img I(w, h), p(w, h);
  fill(I, 100);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<uint8_t>(50 + (((x / 2) + (y / 2)) & 1));
  Img plain(w, h), dithered(w, h);
  ASSERT_EQ(filter(I, p, plain, 8, 2, 0.01f, 0), ODKResultSuccess);
  ASSERT_EQ(filter(I, p, dithered, 8, 2, 0.01f, 0x100), ODKResultSuccess);
  const uint8_t* noise = ntiGuidedNoiseTable();
  int ups = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(plain.at(x, y), 51) << x << "," << y;
      const int n = noise[(static_cast<long long>(y) * w) % (kNtiGuidedNoiseSize - w) + x];
      ASSERT_EQ(dithered.at(x, y), n >= 64 ? 51 : 50) << x << "," << y;
      ups += n >= 64;
    }
  // Half of the noise values reach 64.
  EXPECT_NEAR(ups, w * h / 2, w * h / 20);
}

TEST(GuidedFilterFixed, NoiseTableIsFixedSevenBitNoise) {
  const uint8_t* t = ntiGuidedNoiseTable();
  EXPECT_EQ(t, ntiGuidedNoiseTable());
  std::vector<long long> histogram(256, 0);
  for (int i = 0; i < kNtiGuidedNoiseSize; ++i) ++histogram[t[i]];
  for (int v = 128; v < 256; ++v) ASSERT_EQ(histogram[v], 0) << v;
  // Every value about equally often, and neighbours not correlated.
  const double expected = kNtiGuidedNoiseSize / 128.0;
  for (int v = 0; v < 128; ++v) EXPECT_NEAR(histogram[v], expected, 0.05 * expected) << v;
  double sxy = 0, sx = 0, sxx = 0;
  for (int i = 0; i + 1 < kNtiGuidedNoiseSize; ++i) {
    sx += t[i];
    sxx += static_cast<double>(t[i]) * t[i];
    sxy += static_cast<double>(t[i]) * t[i + 1];
  }
  const double m = sx / (kNtiGuidedNoiseSize - 1);
  const double var = sxx / (kNtiGuidedNoiseSize - 1) - m * m;
  EXPECT_LT(std::fabs(sxy / (kNtiGuidedNoiseSize - 1) - m * m) / var, 0.01);
}

// On a real scene the dither moves a sample by at most one level, moves many, and leaves the
// mean where it was.
TEST(GuidedFilterFixed, DitherMovesSamplesByAtMostOneLevel) {
  Img I(320, 240), p(320, 240), plain(320, 240), dithered(320, 240);
  paintScene(I, 5);
  paintMask(p, 6);
  ASSERT_EQ(filter(I, p, plain, 9, 2, 0.01f, 3), ODKResultSuccess);
  ASSERT_EQ(filter(I, p, dithered, 9, 2, 0.01f, 0x103), ODKResultSuccess);
  long long moved = 0, sum = 0;
  for (int y = 0; y < I.h(); ++y)
    for (int x = 0; x < I.w(); ++x) {
      const int d = dithered.at(x, y) - plain.at(x, y);
      ASSERT_LE(std::abs(d), 1) << x << "," << y;
      moved += d != 0;
      sum += d;
    }
  const double px = 320.0 * 240.0;
  EXPECT_GT(moved / px, 0.2);
  EXPECT_LT(std::fabs(sum / px), 0.02);
}

// NV12 and NV21 images are filtered on their luma plane exactly as a grey image would be; the
// chroma plane of the output stays as it was.
TEST(GuidedFilterFixed, FiltersOnlyTheLumaPlaneOfTwoPlaneImages) {
  const int w = 96, h = 64;
  Img I(w, h), p(w, h), expected(w, h);
  paintScene(I, 8);
  paintMask(p, 9);
  ASSERT_EQ(filter(I, p, expected, 9, 2, 0.01f, 0), ODKResultSuccess);
  for (OImageFormat f : {kOIFormatNV12, kOIFormatNV21}) {
    Img Iy(w, h, f), py(w, h, f), q(w, h, f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Iy.at(x, y) = I.at(x, y);
        py.at(x, y) = p.at(x, y);
      }
    std::fill(Iy.chroma.begin(), Iy.chroma.end(), 0x11);
    std::fill(py.chroma.begin(), py.chroma.end(), 0x22);
    const std::vector<uint8_t> chromaBefore = q.chroma;
    ASSERT_EQ(filter(Iy, py, q, 9, 2, 0.01f, 0), ODKResultSuccess);
    EXPECT_TRUE(sameLuma(q, expected)) << f;
    EXPECT_EQ(q.chroma, chromaBefore) << f;
  }
}

// Input and guide in one record, and output written over the guide or the input: the same bytes
// as with separate images.
TEST(GuidedFilterFixed, SharedAndOverwrittenPlanesGiveTheSameBytes) {
  const int w = 120, h = 90;
  Img I(w, h), p(w, h);
  paintScene(I, 12);
  paintMask(p, 13);
  Img copyOfI(I), selfExpected(w, h), expected(w, h);
  ASSERT_EQ(filter(I, copyOfI, selfExpected, 9, 2, 0.01f, 0), ODKResultSuccess);
  ASSERT_EQ(filter(I, p, expected, 9, 2, 0.01f, 0), ODKResultSuccess);

  Img self(w, h);
  ASSERT_EQ(filter(I, I, self, 9, 2, 0.01f, 0), ODKResultSuccess);
  EXPECT_TRUE(sameLuma(self, selfExpected));

  Img guideOverwritten(I);
  ASSERT_EQ(filter(guideOverwritten, p, guideOverwritten, 9, 2, 0.01f, 0), ODKResultSuccess);
  EXPECT_TRUE(sameLuma(guideOverwritten, expected));
  Img inputOverwritten(p);
  ASSERT_EQ(filter(I, inputOverwritten, inputOverwritten, 9, 2, 0.01f, 0), ODKResultSuccess);
  EXPECT_TRUE(sameLuma(inputOverwritten, expected));
}

// eps must give a finite, non-negative eps * 65025; windows are bounded as in the float mode.
// Refusals leave the output untouched and write one kernel line.
TEST(GuidedFilterFixed, RefusesBadEpsAndOversizedWindows) {
  Img I(400, 400), p(400, 400);
  paintScene(I, 1);
  paintMask(p, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { const char* what; int ksize; float eps; int code; } cases[] = {
      {"NaN eps", 9, nan, 4},           {"negative eps", 9, -0.01f, 4},
      {"infinite eps", 9, inf, 4},      {"eps overflowing when scaled", 9, 1e36f, 4},
      {"window of 182", 364, 0.01f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Img q(400, 400);
    ocu_test::LogCapture logs;
    EXPECT_EQ(filter(I, p, q, c.ksize, 2, c.eps, 0), c.code);
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].tag, "QAL_LOG_DBG");
    EXPECT_NE(logs.records()[0].text.find(" ret=4"), std::string::npos);
    for (uint8_t b : q.luma) ASSERT_EQ(b, 0xEE);
  }
  // The largest eps that stays finite, and the largest window, still filter.
  Img q(400, 400);
  EXPECT_EQ(filter(I, p, q, 9, 2, 1e30f, 0), ODKResultSuccess);
  EXPECT_EQ(filter(I, p, q, 363, 2, 0.01f, 2), ODKResultSuccess);
}

// Every allocation, from the heap or from a memory pool, can fail: the call returns 5, gives
// back everything it took, and a later call succeeds with the same bytes.
TEST(GuidedFilterFixed, EveryFailedAllocationReleasesWhatWasTaken) {
  Img I(64, 48), p(64, 48), expected(64, 48);
  paintScene(I, 1);
  paintMask(p, 2);
  ASSERT_EQ(filter(I, p, expected, 9, 2, 0.01f, 0), ODKResultSuccess);

  int failures = 0;
  for (int n = 1; n < 100; ++n) {
    Img q(64, 48);
    ntiSetAllocFailAfter(n);
    const int ret = filter(I, p, q, 9, 2, 0.01f, 0);
    ntiSetAllocFailAfter(0);
    if (ret == ODKResultSuccess) {
      EXPECT_TRUE(sameLuma(q, expected));
      break;
    }
    ASSERT_EQ(ret, ODKResultNoMemory) << "allocation " << n;
    ++failures;
  }
  // Eight planes, two stripe blocks, and the resize tables and rows of four resize calls.
  EXPECT_GE(failures, 10);

  // From a pool: every size short of what the call needs fails part-way and leaves the pool
  // whole; a failed plane says so in the log.
  bool sawPlaneLine = false, succeeded = false;
  for (int size = 4096; size < (1 << 20) && !succeeded; size += 2048) {
    NtiMemPool pool;
    ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, size, "gfpool", 3), 0);
    Img q(64, 48);
    ocu_test::LogCapture logs;
    const int ret = filter(I, p, q, 9, 2, 0.01f, 0, &pool);
    if (ret == ODKResultSuccess) {
      EXPECT_TRUE(sameLuma(q, expected));
      succeeded = true;
    } else {
      ASSERT_EQ(ret, ODKResultNoMemory) << "pool of " << size;
      sawPlaneLine = sawPlaneLine || logs.contains("orvaImage.data[0]=");
    }
    EXPECT_EQ(pool.pFirstCell->used, 0);
    EXPECT_EQ(pool.pFirstCell->lSize, pool.totalSize - 48) << "pool of " << size;
    EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
  }
  EXPECT_TRUE(succeeded);
  EXPECT_TRUE(sawPlaneLine);
}

}  // namespace
