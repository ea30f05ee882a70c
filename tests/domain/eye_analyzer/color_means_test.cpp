// The colour means against the float sums they are defined by, pixel by pixel in row order:
// the same floats for random samples and masks of eye size, and for a sample so large and
// bright that the sums pass 2^24, where float addition starts to round.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "domain/eye_analyzer/eye_analyzer.h"
#include "support/each_isa.h"

namespace {

uint8_t *at(const SImage &img, int x, int y, int bytes) {
  const OImage &o = img.getOImage();
  return o.data[0] + static_cast<int64_t>(y) * o.stride[0] + static_cast<int64_t>(x) * bytes;
}

// The definition: float sums over the selected pixels in row order, divided by the count.
template <typename Select>
void floatMeans(const SImageRGB &rgb, const SImageGray &a, const SImageGray &b, Select select,
                float (&out)[3]) {
  float s[3] = {0.0f, 0.0f, 0.0f};
  int64_t n = 0;
  for (int y = 0; y < rgb.getHeight(); ++y)
    for (int x = 0; x < rgb.getWidth(); ++x) {
      if (!select(*at(a, x, y, 1), *at(b, x, y, 1))) continue;
      for (int c = 0; c < 3; ++c) s[c] += static_cast<float>(at(rgb, x, y, 3)[c]);
      ++n;
    }
  const float count = static_cast<float>(n > 0 ? n : 1);
  for (int c = 0; c < 3; ++c) out[c] = s[c] / count;
}

struct Sample {
  SImageRGB rgb;
  ComponentMask masks;
  Sample(int w, int h, uint32_t seed, int brightFloor) {
    EXPECT_EQ(rgb.createBySize(w, h), ODKResultSuccess);
    EXPECT_EQ(masks.maskContour.createBySize(w, h), ODKResultSuccess);
    EXPECT_EQ(masks.maskIris.createBySize(w, h), ODKResultSuccess);
    EXPECT_EQ(masks.maskPupil.createBySize(w, h), ODKResultSuccess);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c)
          at(rgb, x, y, 3)[c] = static_cast<uint8_t>(brightFloor + rng() % (256 - brightFloor));
        // Mask values other than 0 and 255 too: the selections compare bytes.
        const uint32_t r = rng();
        *at(masks.maskContour, x, y, 1) = static_cast<uint8_t>(r % 4 == 0 ? 0 : 255);
        *at(masks.maskIris, x, y, 1) = static_cast<uint8_t>((r >> 4) % 3 == 0 ? 0 : (r >> 8) % 2 ? 255 : 7);
        *at(masks.maskPupil, x, y, 1) = static_cast<uint8_t>((r >> 12) % 2 == 0 ? 0 : 255);
      }
  }
};

void expectDefinition(const Sample &s) {
  ReportSingleEye::ColorDistribution got{};
  ASSERT_EQ(EyeAnalyzer::countColorRatio(s.rgb, s.masks, got), ODKResultSuccess);
  float white[3], iris[3], pupil[3];
  floatMeans(s.rgb, s.masks.maskContour, s.masks.maskIris,
             [](uint8_t c, uint8_t i) { return c != i; }, white);
  floatMeans(s.rgb, s.masks.maskIris, s.masks.maskPupil,
             [](uint8_t i, uint8_t p) { return i != p; }, iris);
  floatMeans(s.rgb, s.masks.maskPupil, s.masks.maskPupil, [](uint8_t p, uint8_t) { return p != 0; },
             pupil);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(got.rgbWhite[c], white[c]) << c;
    EXPECT_EQ(got.rgbIris[c], iris[c]) << c;
    EXPECT_EQ(got.rgbPupil[c], pupil[c]) << c;
  }
}

TEST(ColorMeans, EyeSizedSamplesGiveTheFloatSums) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const int w = 2 * (20 + static_cast<int>(seed) * 13);
    const int h = 2 * (8 + static_cast<int>(seed) * 5);
    expectDefinition(Sample(w, h, seed, 0));
  }
}

TEST(ColorMeans, SumsBeyondTwoToTheTwentyFourRoundAsTheFloatSumsDo) {
  // 600 x 400 bright pixels, half of them in the pupil: each pupil sum is near 2.7e7.
  const Sample s(600, 400, 9, 200);
  expectDefinition(s);
  // The fixture does reach the rounding: the float sum of the pupil's red is not its integer
  // sum.
  int64_t sum = 0;
  float floatSum = 0.0f;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x)
      if (*at(s.masks.maskPupil, x, y, 1) != 0) {
        sum += at(s.rgb, x, y, 3)[0];
        floatSum += static_cast<float>(at(s.rgb, x, y, 3)[0]);
      }
  EXPECT_GT(sum, int64_t{1} << 24);
  EXPECT_NE(static_cast<double>(floatSum), static_cast<double>(sum));
}

TEST(ColorMeans, VectorRowSumsEqualThePlainLoop) {
  // Every short width for each tail, and rows long enough that the vector lanes must be
  // emptied before they carry (all 255 is the worst case), with and without a second mask.
  std::mt19937 rng(21);
  std::vector<uint8_t> rgb(3 * 5000 + 16), a(5000 + 16), b(5000 + 16);
  for (int fill = 0; fill < 3; ++fill) {
    for (auto &v : rgb) v = static_cast<uint8_t>(fill == 0 ? 255 : rng());
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<uint8_t>(fill == 0 ? 255 : rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : 9);
      b[i] = static_cast<uint8_t>(fill == 0 ? 0 : fill == 1 ? a[i] ^ (rng() % 2 ? 0 : 255) : rng() % 2 ? 0 : 255);
    }
    std::vector<int32_t> widths;
    for (int32_t w = 0; w <= 40; ++w) widths.push_back(w);
    for (int32_t w : {1023, 1024, 1025, 1029, 2047, 2048, 2064, 4097, 5000}) widths.push_back(w);
    for (int32_t w : widths) {
      for (bool second : {true, false}) {
        analyzer_detail::SelectedSums want;
        want.r = 7;  // the rows add to what is there
        analyzer_detail::selectedSumsRowScalar(rgb.data(), a.data(), second ? b.data() : nullptr, w, want);
        for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
          const nti::cpu::ScopedIsa force(isa);
          analyzer_detail::SelectedSums got;
          got.r = 7;
          analyzer_detail::selectedSumsRow(rgb.data(), a.data(), second ? b.data() : nullptr, w, got);
          const char *n = nti::cpu::name(isa);
          ASSERT_EQ(got.r, want.r) << n << " " << w << " fill " << fill << " second " << second;
          ASSERT_EQ(got.g, want.g) << n << " " << w << " fill " << fill << " second " << second;
          ASSERT_EQ(got.b, want.b) << n << " " << w << " fill " << fill << " second " << second;
          ASSERT_EQ(got.count, want.count) << n << " " << w << " fill " << fill << " second " << second;
        }
      }
    }
  }
}

TEST(ColorMeans, OnePassRowSumsEqualTheThreePlainLoops) {
  std::mt19937 rng(31);
  std::vector<uint8_t> rgb(3 * 5000 + 16), contour(5000 + 16), iris(5000 + 16), pupil(5000 + 16);
  for (int fill = 0; fill < 2; ++fill) {
    for (auto &v : rgb) v = static_cast<uint8_t>(fill == 0 ? 255 : rng());
    for (size_t i = 0; i < contour.size(); ++i) {
      contour[i] = static_cast<uint8_t>(fill == 0 ? 255 : rng() % 4 == 0 ? 0 : 255);
      iris[i] = static_cast<uint8_t>(fill == 0 ? 0 : rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : 9);
      pupil[i] = static_cast<uint8_t>(fill == 0 ? 255 : rng() % 2 ? 0 : 255);
    }
    std::vector<int32_t> widths;
    for (int32_t w = 0; w <= 40; ++w) widths.push_back(w);
    for (int32_t w : {1023, 1024, 1025, 2047, 2048, 2064, 4097, 5000}) widths.push_back(w);
    for (int32_t w : widths) {
      analyzer_detail::SelectedSums want[3];
      analyzer_detail::colourSumsRowScalar(rgb.data(), contour.data(), iris.data(), pupil.data(), w, want);
      for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
        const nti::cpu::ScopedIsa force(isa);
        analyzer_detail::SelectedSums got[3];
        analyzer_detail::colourSumsRow(rgb.data(), contour.data(), iris.data(), pupil.data(), w, got);
        const char *n = nti::cpu::name(isa);
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(got[k].r, want[k].r) << n << " " << w << " selection " << k;
          ASSERT_EQ(got[k].g, want[k].g) << n << " " << w << " selection " << k;
          ASSERT_EQ(got[k].b, want[k].b) << n << " " << w << " selection " << k;
          ASSERT_EQ(got[k].count, want[k].count) << n << " " << w << " selection " << k;
        }
      }
    }
  }
}

TEST(ColorMeans, APupilMaskOfAnotherSizeFailsOnlyThePupilMean) {
  // The one-pass sums need all three masks of the sample's size; otherwise the means run one by
  // one and the pupil's is refused after the other two were written.
  Sample s(40, 20, 3, 0);
  ASSERT_EQ(s.masks.maskPupil.createBySize(38, 20), ODKResultSuccess);
  ReportSingleEye::ColorDistribution got{};
  EXPECT_EQ(EyeAnalyzer::countColorRatio(s.rgb, s.masks, got), ODKResultCheckFailed);
  float white[3];
  floatMeans(s.rgb, s.masks.maskContour, s.masks.maskIris, [](uint8_t c, uint8_t i) { return c != i; },
             white);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(got.rgbWhite[c], white[c]);
  EXPECT_EQ(got.rgbPupil[0], 0.0f);
}

}  // namespace
