/*
 * Checks the float mode of ntiCVGuidedFilter byte for byte against referenceFilter, a slow version
 * written here from the formulas. That reference reduces guide and input, fits a slope and an
 * offset per reduced sample, averages both over windows with bandMean, enlarges them and applies
 * them to the full-size guide. Its float operations keep a fixed order and rounding, because the
 * comparison demands equal bytes and not near values. Row tests call the BoxFilterRows loops
 * directly and hold the variants to the scalar one. The remaining tests cover the copy made when
 * the filter cannot run, the refusals, the NV12 luma plane and failed allocations.
 */
#include "imgproc/nti_guided_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ntiBase/nti_result.h"
#include "imgproc/nti_box_filter_rows.h"
#include "support/log_capture.h"
#include "ntiBase/nti_mem.h"

namespace {

// An 8-bit plane (or NV12 image) with a row stride wider than the image; the padding bytes hold
// a marker that must survive.
struct Img {
  std::vector<uint8_t> luma, chroma;
  // rec.data points into the vectors above, so a copied Img would still refer to the storage of
  // its source. The tests therefore build their images in place.
  OImage rec{};
  Img(int w, int h, OImageFormat f = kOIFormatGray, int pad = 5) {
    rec.format = f;
    rec.width = w;
    rec.height = h;
    rec.stride[0] = w + pad;
    luma.assign(static_cast<size_t>(rec.stride[0]) * h, 0xEE);
    rec.data[0] = luma.data();
    // The chroma plane has half the rows but the same row length, since each of its w / 2 sample
    // pairs takes two bytes.
    if (f == kOIFormatNV12 || f == kOIFormatNV21) {
      rec.stride[1] = w + pad;
      chroma.assign(static_cast<size_t>(rec.stride[1]) * (h / 2), 0x5A);
      rec.data[1] = chroma.data();
    }
  }
  uint8_t& at(int x, int y) { return luma[static_cast<size_t>(y) * rec.stride[0] + x]; }
  uint8_t at(int x, int y) const { return luma[static_cast<size_t>(y) * rec.stride[0] + x]; }
  // Compares the visible pixels and skips the padding. The size of this image sets the bounds, so
  // the other one must be at least as large.
  bool sameLuma(const Img& o) const {
    for (int y = 0; y < rec.height; ++y)
      for (int x = 0; x < rec.width; ++x)
        if (at(x, y) != o.at(x, y)) return false;
    return true;
  }
};

// Smooth shapes, an edge and noise: something a guided filter has work to do on.
void paint(Img& img, uint32_t seed, int noise = 40) {
  // The seed also shifts the phase of the sine below, so two seeds differ in shape and not just in
  // noise.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-noise, noise);
  const int w = img.rec.width, h = img.rec.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 128 + 80 * std::sin(x * 0.21 + seed) * std::cos(y * 0.17);
      if (x > w / 2) v += 60;
      v += d(rng);
      // Clamping comes before the cast because converting an out-of-range double to uint8_t is
      // undefined. With noise 90 the sum can reach 128 + 80 + 60 + 90 = 358.
      img.at(x, y) = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
}

void fill(Img& img, uint8_t v) {
  for (int y = 0; y < img.rec.height; ++y)
    for (int x = 0; x < img.rec.width; ++x) img.at(x, y) = v;
}

// ------------------------------------------------------------------ slow reference
// Straight from the formulas: no tables, no padded planes, whole-plane enlargement.
struct Tap {
  // Lower of the two source samples to blend; -1 when the position lies before the first sample.
  int i;
  float f;
};
// Maps the centre of destination sample d to a source position. For S = 8 and D = 16, d = 0 gives
// -0.25 (i = -1) and d = 1 gives 0.25 (i = 0). The ratio is rounded to float before the product is
// taken in double, and that rounding decides the weights, so it must not be simplified.
Tap tap(int d, int S, int D) {
  const float ratio = static_cast<float>(S) / static_cast<float>(D);
  const float f = static_cast<float>((d + 0.5) * static_cast<double>(ratio) - 0.5);
  return {static_cast<int>(std::floor(f)), f};
}

// Blends two 8-bit samples with weights that sum to 256, rounding to nearest; positions outside
// the samples take the end sample. Halving 16 samples to 8 gives position 0.5 for d = 0, so w0 =
// 128 and the result is (s0 + s1 + 1) >> 1.
template <typename Get>
int sampleU8(Get s, int S, int d, int D) {
  const Tap t = tap(d, S, D);
  if (t.i < 0) return s(0);
  if (t.i >= S - 1) return s(S - 1);
  const int w0 = static_cast<int>((t.i - t.f + 1) * 256);
  return (s(t.i) * w0 + s(t.i + 1) * (256 - w0) + 128) >> 8;
}

// Same positions and end handling as sampleU8, but without rounding to integers. w1 is derived
// from w0 rather than from the fraction, so that the two weights carry the same rounding as the
// code under test.
template <typename Get>
float sampleF32(Get s, int S, int d, int D) {
  const Tap t = tap(d, S, D);
  if (t.i < 0) return s(0);
  if (t.i >= S - 1) return s(S - 1);
  const float w0 = static_cast<float>(t.i) - t.f + 1;
  const float w1 = 1 - w0;
  return s(t.i) * w0 + s(t.i + 1) * w1;
}

// Mirrors about the end sample without repeating it: with n = 8, -2 becomes 2 and 9 becomes 5. One
// reflection is all it does, so an index may overshoot by at most n - 1, which is why a reduced
// plane needs r + 1 samples each way.
int refl(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); }

using Plane = std::vector<std::vector<float>>;

// Reduces along rows first and then along columns, rounding to an integer after each pass;
// swapping the passes would change bytes. The floats returned hold whole numbers from 0 to 255, so
// referenceFilter can cast them back to integers without loss.
Plane reduce(const Img& img, int sw, int sh) {
  const int W = img.rec.width, H = img.rec.height;
  std::vector<std::vector<int>> t(H, std::vector<int>(sw));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < sw; ++x) t[y][x] = sampleU8([&](int i) { return img.at(i, y); }, W, x, sw);
  Plane out(sh, std::vector<float>(sw));
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      out[y][x] = static_cast<float>(sampleU8([&](int j) { return t[j][x]; }, H, y, sh));
  return out;
}

// Window mean with the band-restarted single-precision table.
Plane bandMean(const Plane& a, int k, int divisor, int bandMax) {
  const int sh = static_cast<int>(a.size()), sw = static_cast<int>(a[0].size());
  // An even window reaches one sample further back than forward: k = 4 gives r = 2 and e = 1. sh
  // must be at least 8 and bandMax at least 1, otherwise band would be 0 and the loop over y0
  // would not advance.
  const int r = k / 2, e = (k - 1) / 2, band = std::min(sh / 8, bandMax);
  auto at = [&](int x, int y) { return a[refl(y, sh)][refl(x, sw)]; };
  Plane out(sh, std::vector<float>(sw));
  for (int y0 = 0; y0 < sh; y0 += band) {
    const int rows = std::min(band, sh - y0);
    // Since r + e + 1 = k, the table has rows + k rows. Row 0 and column 0 stay zero, so windows
    // at the top and left need no special case.
    Plane S(rows + r + e + 1, std::vector<float>(sw + 2 * r + 1, 0.0f));
    for (size_t j = 1; j < S.size(); ++j) {
      float run = 0;
      for (size_t c = 1; c < S[j].size(); ++c) {
        // Column c stands for sample c - r - 1, and row j for sample row y0 - r - 1 + j. The row
        // sum is built first and then added to the row above; another order of additions would
        // round differently in single precision.
        run += at(static_cast<int>(c) - r - 1, y0 - r - 1 + static_cast<int>(j));
        S[j][c] = S[j - 1][c] + run;
      }
    }
    for (int y = y0; y < y0 + rows; ++y)
      for (int x = 0; x < sw; ++x) {
        // Table rows t + 1 to t + k cover the sample rows y - r to y + e. Across, with k = 4 and x
        // = 0, columns 1 to 4 stand for samples -2 to 1, of which -2 and -1 reflect to 2 and 1.
        const int t = y - y0, b = t + k;
        out[y][x] = (S[b][x + k] - S[t][x + k] - S[b][x] + S[t][x]) / static_cast<float>(divisor);
      }
  }
  return out;
}

// Expects sizes that ntiGuidedFilterFits accepts, as it has no copy path for small images. The
// result is packed W bytes per row, without the padding that an Img has.
std::vector<uint8_t> referenceFilter(const Img& guide, const Img& src, int ksize, int scale,
                                     float eps) {
  const int W = guide.rec.width, H = guide.rec.height;
  const int k = ksize / scale, r = k / 2, sw = W / scale, sh = H / scale, n = k * k;
  // Limits a band so that its table, band + k rows of up to sw + k + 1 entries, stays within 32768
  // entries, unless even one row exceeds that. For 128 x 96 with ksize 9 and scale 2, k = 4 and sw
  // = 64 give a limit of 470, so sh / 8 = 6 decides the band.
  const int bandMax = std::max(1, 32768 / (sw + k + 1) - k);
  // 65025 is 255 squared; it brings eps from samples in 0 to 1 to the 0 to 255 samples used here.
  const float epsScaled = eps * 65025.0f;
  const Plane I = reduce(guide, sw, sh), p = reduce(src, sw, sh);
  Plane a(sh, std::vector<float>(sw)), b(sh, std::vector<float>(sw));
  const float inv = static_cast<float>(1.0 / n);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      uint32_t sI = 0, sII = 0, sp = 0, sIp = 0;
      for (int dy = -r; dy <= (k - 1) / 2; ++dy)
        for (int dx = -r; dx <= (k - 1) / 2; ++dx) {
          const auto vi = static_cast<uint32_t>(I[refl(y + dy, sh)][refl(x + dx, sw)]);
          const auto vp = static_cast<uint32_t>(p[refl(y + dy, sh)][refl(x + dx, sw)]);
          sI += vi;
          sII += vi * vi;
          sp += vp;
          sIp += vi * vp;
        }
      // The sums pass through int32_t because coefficientRow takes them as signed 32-bit values.
      const float fI = static_cast<float>(static_cast<int32_t>(sI));
      const float fp = static_cast<float>(static_cast<int32_t>(sp));
      const float m = inv * fI;
      // The window sums are not divided by n: v is n times the variance plus eps, and c below is n
      // times the covariance. The factor cancels in the slope.
      const float v = (static_cast<float>(n) * epsScaled + static_cast<float>(static_cast<int32_t>(sII))) - m * fI;
      const float c = static_cast<float>(static_cast<int32_t>(sIp)) - m * fp;
      // Multiplying by the reciprocal rounds twice, where c / v would round once and could differ
      // in the last bit.
      a[y][x] = c * (1.0f / v);
      // This is n times the offset, as fp and fI are sums. bandMean therefore divides b by n * n
      // but a by n.
      b[y][x] = fp - a[y][x] * fI;
    }
  const Plane am = bandMean(a, k, n, bandMax), bm = bandMean(b, k, n * n, bandMax);
  // Enlarges along rows and then along columns. Unlike in reduce, the values between the passes
  // stay unrounded floats.
  auto enlarge = [&](const Plane& s) {
    Plane hz(sh, std::vector<float>(W));
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < W; ++x) hz[y][x] = sampleF32([&](int i) { return s[y][i]; }, sw, x, W);
    Plane full(H, std::vector<float>(W));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) full[y][x] = sampleF32([&](int j) { return hz[j][x]; }, sh, y, H);
    return full;
  };
  const Plane A = enlarge(am), B = enlarge(bm);
  std::vector<uint8_t> q(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The added 0.5 turns the truncating cast below into rounding. It is added to the offset
      // before the product, and that order affects the last bit.
      const float v = (B[y][x] + 0.5f) + A[y][x] * static_cast<float>(guide.at(x, y));
      // NaN is handled before the clamp because std::clamp would pass it on and converting NaN to
      // int is undefined.
      q[static_cast<size_t>(y) * W + x] =
          static_cast<uint8_t>(std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, 0.0f, 255.0f)));
    }
  return q;
}

// Runs on the calling thread with heap memory: neither a task pool nor a memory pool is passed.
int filter(const Img& guide, const Img& src, Img& dst, int ksize, int scale = 2,
           float eps = 0.01f, int mode = kNtiGuidedModeFloat) {
  return ntiCVGuidedFilter(nullptr, &guide.rec, &src.rec, &dst.rec, ksize, scale,
                           static_cast<int16_t>(mode), nullptr, eps);
}

// The ScopedIsa object lives until the end of the loop body, so it covers the whole of fn. A
// failed ASSERT inside fn leaves just that lambda, and the later variants still run.
template <typename Fn>
void forEachVariant(Fn fn) {
  for (const nti::BoxFilterRows* v : nti::availableBoxFilterRows()) {
    SCOPED_TRACE(v->name);
    const nti::cpu::ScopedIsa force(v->isa);
    fn();
  }
}

// ------------------------------------------------------------------ tests

// Every size class (exact halves, odd sizes with fractional ratios, several band heights, vector
// bodies and row ends), every variant: the same bytes as the reference.
TEST(GuidedFilter, MatchesTheReferenceBytesOnEveryVariant) {
  // The reduced heights run from 8 to 150 rows, which makes bands of 1 to 18 rows. Of the reduced
  // windows, 48 x 48 with ksize 6 has the one odd size, k = 3; keep such a case, since odd and
  // even windows are centred differently.
  struct Case { int w, h, ksize, scale; float eps; } cases[] = {
      {16, 16, 4, 2, 0.01f},   {37, 29, 9, 2, 0.01f},   {128, 96, 9, 2, 0.001f},
      {203, 64, 17, 2, 0.05f}, {64, 301, 21, 2, 1e-4f}, {90, 75, 12, 3, 0.02f},
      {161, 40, 8, 4, 0.01f},  {48, 48, 6, 2, 1e-38f},  {33, 200, 4, 2, 1e3f}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ksize " << c.ksize << " scale "
                                    << c.scale << " eps " << c.eps);
    Img I(c.w, c.h), p(c.w, c.h);
    paint(I, seed++);
    paint(p, seed++, 90);
    const std::vector<uint8_t> expected = referenceFilter(I, p, c.ksize, c.scale, c.eps);
    forEachVariant([&] {
      // The output padding of 3 differs from the 5 of the inputs, so using one image's stride for
      // another would show.
      Img q(c.w, c.h, kOIFormatGray, 3);
      ASSERT_EQ(filter(I, p, q, c.ksize, c.scale, c.eps), ODKResultSuccess);
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x)
          ASSERT_EQ(q.at(x, y), expected[static_cast<size_t>(y) * c.w + x]) << x << "," << y;
        for (int x = c.w; x < q.rec.stride[0]; ++x) ASSERT_EQ(q.at(x, y), 0xEE);  // padding
      }
    });
  }
}

// The coefficient and output loops straight on values that images rarely produce: rounding
// ties, NaN, infinities, huge and negative sums. Every variant must agree with the scalar one
// in every lane, body and row end alike.
TEST(GuidedFilterRows, VariantsAgreeWithScalarOnHostileValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.0f, -0.0f, 0.5f, -0.5f, 254.5f, 255.0f, 255.49f, 1e30f, -1e30f,
                            inf, -inf, nan, 127.49999f, 1.0f / 3, -0.49999997f};
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(-300.0f, 300.0f);
  const int w = 77;
  std::vector<float> A(w), B(w), a1(w), b1(w);
  std::vector<uint8_t> g(w);
  std::vector<int32_t> sI(w), sII(w), sp(w), sIp(w);
  for (int x = 0; x < w; ++x) {
    // A meets five of the fifteen specials (indices 0, 3, 6, 9 and 12), while B goes through all
    // of them. For b1 this holds because 7 and 15 share no factor.
    A[x] = x % 3 == 0 ? specials[x % 15] : d(rng) / 100;
    B[x] = x % 2 == 0 ? specials[(x / 2) % 15] : d(rng);
    a1[x] = d(rng) / 50;
    b1[x] = specials[(x * 7) % 15];
    g[x] = static_cast<uint8_t>(x * 37);
    // Raw random bits give negative sums that no image could produce. The zeros and the equal
    // pairs set below add degenerate numerators and denominators.
    sI[x] = static_cast<int32_t>(rng());
    sII[x] = x % 5 == 0 ? 0 : static_cast<int32_t>(rng());
    sp[x] = x % 4 == 0 ? sI[x] : static_cast<int32_t>(rng());
    sIp[x] = x % 6 == 0 ? 0 : static_cast<int32_t>(rng());
  }
  const nti::BoxFilterRows& ref = *nti::scalarBoxFilterRows();
  // Plain equality would fail for two NaNs that agree. It also lets 0 and -0 count as the same.
  auto same = [](float u, float v) { return (std::isnan(u) && std::isnan(v)) || u == v; };
  for (int n : {w, 16, 31, 5}) {
    // All w bytes are compared later, not just the first n, so a nonzero byte written past the end
    // of a short row is noticed too.
    std::vector<uint8_t> q0(w), q1(w), r0(w), r1(w);
    std::vector<float> ca0(w), cb0(w), ca1(w), cb1(w);
    ref.outputRow(A.data(), B.data(), g.data(), n, q0.data());
    ref.outputRowBlend(A.data(), a1.data(), B.data(), b1.data(), 0.25f, 0.75f, g.data(), n,
                       r0.data());
    ref.coefficientRow(sI.data(), sII.data(), sp.data(), sIp.data(), n, 1.0f / 81, 1e-3f,
                       ca0.data(), cb0.data());
    for (const nti::BoxFilterRows* v : nti::availableBoxFilterRows()) {
      SCOPED_TRACE(testing::Message() << v->name << " n=" << n);
      v->outputRow(A.data(), B.data(), g.data(), n, q1.data());
      v->outputRowBlend(A.data(), a1.data(), B.data(), b1.data(), 0.25f, 0.75f, g.data(), n,
                        r1.data());
      v->coefficientRow(sI.data(), sII.data(), sp.data(), sIp.data(), n, 1.0f / 81, 1e-3f,
                        ca1.data(), cb1.data());
      EXPECT_EQ(q0, q1);
      EXPECT_EQ(r0, r1);
      for (int x = 0; x < n; ++x) {
        EXPECT_TRUE(same(ca0[x], ca1[x])) << x << ": " << ca0[x] << " " << ca1[x];
        EXPECT_TRUE(same(cb0[x], cb1[x])) << x << ": " << cb0[x] << " " << cb1[x];
      }
    }
    // NaN gives 0, the ends of the range saturate.
    for (int x = 0; x < n; ++x) {
      // Checks the scalar row against the formula itself, since the comparisons above only prove
      // that the variants agree with each other.
      const float v = (B[x] + 0.5f) + A[x] * static_cast<float>(g[x]);
      const int want = std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, 0.0f, 255.0f));
      ASSERT_EQ(q0[x], want) << x;
    }
  }
}

// Every row length from 0 to 80 for the output and resampling rows, whose vector forms finish a
// row with one overlapping step: the same bytes as the scalar rows, also when the output row
// is the guide row itself (then the ends go to the scalar loop).
TEST(GuidedFilterRows, EveryRowLengthAndAnOutputOverItsGuideAgreeWithScalar) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  const int w = 80;
  std::vector<float> a0(w), a1(w), b0(w), b1(w);
  // t0 is twice as long because halving takes two source samples for each of up to 80 outputs.
  std::vector<uint8_t> g(w), t0(2 * w), t1(w);
  for (int x = 0; x < w; ++x) {
    a0[x] = d(rng);
    a1[x] = d(rng);
    // The offsets run from about -72 to 328, so both ends of the 8-bit range are saturated.
    b0[x] = 100.0f * d(rng) + 128.0f;
    b1[x] = 100.0f * d(rng) + 128.0f;
    g[x] = static_cast<uint8_t>(rng());
    t1[x] = static_cast<uint8_t>(rng());
  }
  for (auto& v : t0) v = static_cast<uint8_t>(rng());
  const nti::BoxFilterRows& ref = *nti::scalarBoxFilterRows();
  for (const nti::BoxFilterRows* v : nti::availableBoxFilterRows()) {
    for (int n = 0; n <= w; ++n) {
      SCOPED_TRACE(testing::Message() << v->name << " n=" << n);
      // The filler 9 lies beyond the first n bytes, and the comparisons cover the whole buffer, so
      // a variant that overruns its row is caught. With n = 0 nothing may change.
      std::vector<uint8_t> want(w, 9), got(w, 9);
      ref.outputRow(a0.data(), b0.data(), g.data(), n, want.data());
      v->outputRow(a0.data(), b0.data(), g.data(), n, got.data());
      ASSERT_EQ(got, want);
      ref.outputRowBlend(a0.data(), a1.data(), b0.data(), b1.data(), 0.375f, 0.625f, g.data(), n,
                         want.data());
      v->outputRowBlend(a0.data(), a1.data(), b0.data(), b1.data(), 0.375f, 0.625f, g.data(), n,
                        got.data());
      ASSERT_EQ(got, want);
      // Each run destroys its guide, so both the scalar and the tested variant start from a fresh
      // copy of g.
      std::vector<uint8_t> overGuide = g, wantOver = g;
      ref.outputRowBlend(a0.data(), a1.data(), b0.data(), b1.data(), 0.375f, 0.625f,
                         wantOver.data(), n, wantOver.data());
      v->outputRowBlend(a0.data(), a1.data(), b0.data(), b1.data(), 0.375f, 0.625f,
                        overGuide.data(), n, overGuide.data());
      ASSERT_EQ(overGuide, wantOver);
      ref.halveRowU8(t0.data(), n, want.data());
      v->halveRowU8(t0.data(), n, got.data());
      ASSERT_EQ(got, want);
      ref.blendRowsU8(t0.data(), t1.data(), 77, n, want.data());
      v->blendRowsU8(t0.data(), t1.data(), 77, n, got.data());
      ASSERT_EQ(got, want);
    }
  }
}

TEST(GuidedFilter, ConstantInputStaysConstant) {
  for (uint8_t c : {0, 37, 255}) {
    Img I(40, 32), p(40, 32), q(40, 32);
    fill(I, 100);
    fill(p, c);
    ASSERT_EQ(filter(I, p, q, 7), ODKResultSuccess);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(q.at(x, y), c) << x << "," << y;
    // A textured guide cannot invent structure in a flat input either.
    paint(I, 7);
    ASSERT_EQ(filter(I, p, q, 7), ODKResultSuccess);
    // Under a textured guide the covariance is a difference of rounded floats and need not be
    // exactly 0, so a tiny slope can remain; hence the tolerance of one level.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_NEAR(q.at(x, y), c, 1) << x << "," << y;
  }
}

TEST(GuidedFilter, InputEqualToGuideIsKeptForSmallEpsAndSmoothedForLargeEps) {
  const int w = 96, h = 64;
  Img I(w, h), q(w, h), other(w, h), q2(w, h);
  paint(I, 3, 10);
  // Scaled by 65025, this eps is about 0.065, small against the variance of the noise alone, so
  // the slope stays near 1.
  ASSERT_EQ(filter(I, I, q, 9, 2, 1e-6f), ODKResultSuccess);
  int maxDiff = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) maxDiff = std::max(maxDiff, std::abs(q.at(x, y) - I.at(x, y)));
  EXPECT_LE(maxDiff, 2);

  // With a large eps the slope vanishes: the output is the window mean of p, whatever guides it.
  ASSERT_EQ(filter(I, I, q, 9, 2, 100.0f), ODKResultSuccess);
  // Here eps scales to 6502500, while 8-bit samples have a variance of at most about 16256. The
  // slope is then below 0.003 and moves a pixel by less than one level, whatever the guide.
  paint(other, 11, 120);
  ASSERT_EQ(filter(other, I, q2, 9, 2, 100.0f), ODKResultSuccess);
  int smoothed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_NEAR(q.at(x, y), q2.at(x, y), 1) << x << "," << y;
      smoothed = std::max(smoothed, std::abs(q.at(x, y) - I.at(x, y)));
    }
  EXPECT_GT(smoothed, 20);  // the edge and the noise are gone
}

TEST(GuidedFilter, SixteenSquareFiltersWithWindowFourAndCopiesWithThree) {
  Img I(16, 16), p(16, 16), q(16, 16);
  paint(I, 5);
  paint(p, 6);
  // The marker 1 is set before each call so that earlier contents of q cannot pass for a result.
  fill(q, 1);
  EXPECT_EQ(filter(I, p, q, 4), ODKResultSuccess);
  EXPECT_FALSE(q.sameLuma(p));
  fill(q, 1);
  // 3 / 2 gives a window of one sample. ODKResultCheckFailed does not mean an untouched output:
  // the input has been copied to it.
  EXPECT_EQ(filter(I, p, q, 3), ODKResultCheckFailed);
  EXPECT_TRUE(q.sameLuma(p));
}

TEST(GuidedFilter, TooSmallImagesAreCopied) {
  // width < scale, height / scale < 8, window / scale <= 1, and reduced planes narrower or lower
  // than r + 1 samples, which cannot be reflected.
  struct Case { int w, h, ksize, scale; } cases[] = {
      {1, 64, 8, 2}, {64, 15, 8, 2}, {64, 64, 3, 2}, {64, 64, -9, 2}, {6, 64, 12, 2},
      {64, 16, 32, 2}, {40, 40, 2000000000, 2}, {9, 300, 30, 3}};
  // In 6 x 64 with ksize 12, sw = 3 but r = 3 needs 4 samples. The window of 2000000000 must end
  // in a copy as well, not in the ODKResultInvalidParam that other oversized windows get, so the
  // reflection limit takes precedence over the limit on sums.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ksize " << c.ksize);
    EXPECT_FALSE(ntiGuidedFilterFits(c.w, c.h, c.ksize, c.scale));
    Img I(c.w, c.h), p(c.w, c.h), q(c.w, c.h);
    paint(I, 1);
    paint(p, 2);
    EXPECT_EQ(filter(I, p, q, c.ksize, c.scale), ODKResultCheckFailed);
    EXPECT_TRUE(q.sameLuma(p));
  }
  // The smallest plane that can be reflected is filtered.
  EXPECT_TRUE(ntiGuidedFilterFits(8, 64, 12, 2));
  // sw = 4 and r = 3, exactly the r + 1 samples that refl needs.
  Img I(8, 64), p(8, 64), q(8, 64);
  paint(I, 1);
  paint(p, 2);
  EXPECT_EQ(filter(I, p, q, 12), ODKResultSuccess);
  EXPECT_EQ(referenceFilter(I, p, 12, 2, 0.01f)[5], q.at(5, 0));
}

TEST(GuidedFilter, NV12IsFilteredOnItsLumaOnly) {
  const int w = 48, h = 32;
  Img I(w, h, kOIFormatNV12), p(w, h, kOIFormatNV12), q(w, h, kOIFormatNV12);
  Img gI(w, h), gp(w, h), gq(w, h);
  paint(I, 8);
  paint(p, 9);
  // Both vectors have the same size, so the assignment reuses the storage of gI and rec.data[0]
  // stays valid.
  gI.luma = I.luma;
  gp.luma = p.luma;
  std::fill(q.chroma.begin(), q.chroma.end(), 0x33);
  ASSERT_EQ(filter(I, p, q, 8), ODKResultSuccess);
  ASSERT_EQ(filter(gI, gp, gq, 8), ODKResultSuccess);
  EXPECT_TRUE(q.sameLuma(gq));
  for (uint8_t c : q.chroma) ASSERT_EQ(c, 0x33);
}

TEST(GuidedFilter, ScaleOfOneOrLessIsRefusedWithItsMessage) {
  for (int scale : {1, 0, -3}) {
    Img I(32, 32), p(32, 32), q(32, 32);
    paint(p, 1);
    // The message goes to stdout and not to the log. The capture has to end before the next round
    // starts another one.
    testing::internal::CaptureStdout();
    EXPECT_EQ(filter(I, p, q, 8, scale), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "scale must big than 1 \n");
    for (uint8_t b : q.luma) ASSERT_EQ(b, 0xEE);
  }
}

TEST(GuidedFilter, EntryChecksInOrder) {
  Img ok(32, 32), q(32, 32);
  Img small(30, 32), nv(32, 32, kOIFormatNV12), bgr(32, 32, kOIFormatB8G8R8);
  Img noData(32, 32);
  noData.rec.data[0] = nullptr;
  bgr.rec.stride[0] = 3 * 32;
  // Resizing can move the buffer, so rec.data[0] is set again afterwards.
  bgr.luma.resize(3 * 32 * 32);
  bgr.rec.data[0] = bgr.luma.data();
  // logged tells whether the refusal writes a log line; the rows show that some refusals are
  // silent.
  struct Case { const char* what; const OImage* I; const OImage* p; const OImage* d; int mode, code; bool logged; };
  const Case cases[] = {
      {"guide without plane", &noData.rec, &ok.rec, &q.rec, 1, 3, true},
      {"src without plane", &ok.rec, &noData.rec, &q.rec, 1, 3, true},
      {"dst without plane", &ok.rec, &ok.rec, &noData.rec, 1, 3, true},
      {"null guide", nullptr, &ok.rec, &q.rec, 1, 3, true},
      {"unequal width", &small.rec, &ok.rec, &q.rec, 1, 3, false},
      {"unequal format", &nv.rec, &ok.rec, &q.rec, 1, 3, false},
      {"unsupported format", &bgr.rec, &bgr.rec, &bgr.rec, 1, 4, false},
      {"mode above 3", &ok.rec, &ok.rec, &q.rec, 4, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> before = q.luma;
    ocu_test::LogCapture logs;
    // Called directly instead of through filter, which takes references and could not pass the
    // null guide.
    EXPECT_EQ(ntiCVGuidedFilter(nullptr, c.I, c.p, c.d, 8, 2, static_cast<int16_t>(c.mode),
                                nullptr, 0.01f), c.code);
    EXPECT_EQ(logs.records().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      ASSERT_FALSE(logs.records().empty());
      EXPECT_EQ(logs.records()[0].priority, 6);
      EXPECT_EQ(logs.records()[0].tag, "QAL_LOG_DBG");
      EXPECT_NE(logs.records()[0].text.find(" ret=" + std::to_string(c.code)), std::string::npos);
    }
    EXPECT_EQ(q.luma, before);
  }
  // The dither bit means nothing to the float mode.
  Img p(32, 32), q2(32, 32);
  // ok is painted only now, after the refusals, as the last comparison needs a guide with
  // structure.
  paint(ok, 4);
  paint(p, 5);
  ASSERT_EQ(filter(ok, p, q, 8, 2, 0.01f, 1), 0);
  ASSERT_EQ(filter(ok, p, q2, 8, 2, 0.01f, 0x101), 0);
  EXPECT_TRUE(q.sameLuma(q2));
}

TEST(GuidedFilter, WindowsTooLargeForExactSumsAreRefused) {
  // k = 200 would need sums of squares beyond 32 bits.
  Img I(400, 400), q(400, 400);
  // With 200 reduced samples and r = 100 the window could be reflected, so the limit on sums alone
  // rules it out. Unlike the small-image cases, nothing is copied to the output.
  EXPECT_FALSE(ntiGuidedFilterFits(400, 400, 400, 2));
  EXPECT_EQ(filter(I, I, q, 400), ODKResultInvalidParam);
  for (uint8_t b : q.luma) ASSERT_EQ(b, 0xEE);
  // At k = 181 the largest sum of squares is 32761 * 65025 = 2130284025, which fits a signed
  // 32-bit integer; k = 182 would give 2153888100, which does not.
  EXPECT_TRUE(ntiGuidedFilterFits(400, 400, 363, 2));  // k = 181
}

TEST(GuidedFilter, EveryFailedAllocationReleasesWhatWasTaken) {
  Img I(64, 48), p(64, 48), expected(64, 48);
  paint(I, 1);
  paint(p, 2);
  ASSERT_EQ(filter(I, p, expected, 9), 0);
  int failures = 0;
  for (int n = 1; n < 50; ++n) {
    Img q(64, 48);
    // Makes the n-th allocation fail; 0 switches this off again right after the call. Here n = 1
    // to 4 fail and n = 5 succeeds, which ends the loop.
    ntiSetAllocFailAfter(n);
    const int ret = filter(I, p, q, 9);
    ntiSetAllocFailAfter(0);
    if (ret == ODKResultSuccess) {
      EXPECT_TRUE(q.sameLuma(expected));
      break;
    }
    ASSERT_EQ(ret, ODKResultNoMemory) << "allocation " << n;
    ++failures;
  }
  // The working block, the reduction buffer, the squares' tables and the enlargement ring.
  EXPECT_EQ(failures, 4);
}

}  // namespace
