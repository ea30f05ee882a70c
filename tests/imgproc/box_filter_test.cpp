/*
 * Checks border reflection, integer window sums and float window means against results computed
 * straight from the definition. A plane with margins of known size is filled, its border is
 * reflected or filled directly, and the box functions then run with different window sizes and
 * band heights, under each row-loop variant the machine offers. Integer sums must be the same
 * whatever the band height. Float means must match a reference table bit for bit, because their
 * rounding depends on where each band starts. The guided filter's internal forms are held to the
 * same results as the public functions.
 */
#include "imgproc/nti_box_filter.h"
#include "imgproc/nti_box_filter_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ntiBase/nti_result.h"
#include "imgproc/nti_box_filter_rows.h"
#include "ntiBase/nti_mem.h"

namespace {

// A w x h plane with exactly the margins the window sums may touch (k + 1 rows above, r + 1
// columns left, r right and below), so that any access beyond them leaves the allocation.
template <typename T>
struct Padded {
  // The order of these members matters: they are initialised as declared, pitch is needed to size
  // buf, and buf must exist before base can point into it.
  int w, h, k, r, pitch;
  std::vector<T> buf;
  // Points at pixel (0, 0) inside buf. Copying a Padded copies the buffer but leaves base aimed at
  // the source object's buffer, so a copy must set base again before use.
  T* base;
  // For w = 16 and k = 4, r is 2, the pitch 16 + 4 + 2 = 22 and base lies 5 * 22 + 3 = 113
  // elements in. The vector starts out zeroed, margins included.
  Padded(int w_, int h_, int k_, int extraPitch = 0)
      : w(w_), h(h_), k(k_), r(k_ / 2), pitch(w_ + 2 * (k_ / 2) + 2 + extraPitch),
        buf(static_cast<size_t>(pitch) * (h_ + k_ + 1 + k_ / 2)),
        base(buf.data() + static_cast<size_t>(k_ + 1) * pitch + (k_ / 2 + 1)) {}
  // x and y may be negative down to the margins. The signed cast keeps a negative row offset
  // correct.
  T& at(int x, int y) { return base[static_cast<ptrdiff_t>(y) * pitch + x]; }
};

// Folds once about the edge sample: for n = 10, -1 becomes 1 and 11 becomes 18 - 11 = 7.
int reflect(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); }

// Only the w x h interior is filled. The margins stay as they are, so the border has to be
// reflected afterwards.
template <typename T>
void fillRandom(Padded<T>& p, std::mt19937& rng, int maxValue = 255) {
  std::uniform_int_distribution<int> d(0, maxValue);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.at(x, y) = static_cast<T>(d(rng));
}

void reflectU8(Padded<uint8_t>& p) {
  ASSERT_EQ(ntiFillReflectBorderU8(p.base, p.w, p.h, p.pitch, p.r), ODKResultSuccess);
}

// Window sum straight from the definition, over the reflected plane.
template <typename F>
uint32_t windowSum(int x, int y, int k, F value) {
  uint32_t s = 0;
  const int r = k / 2;
  for (int dy = -r; dy <= (k - 1) / 2; ++dy)
    for (int dx = -r; dx <= (k - 1) / 2; ++dx) s += value(x + dx, y + dy);
  return s;
}

// Runs fn once with every row-loop variant this machine has.
template <typename Fn>
void forEachVariant(Fn fn) {
  // The forcing object lives for one pass of the loop, so calls inside fn use that variant and the
  // trace names it on a failure. An ASSERT inside fn leaves only the lambda, so the remaining
  // variants still run.
  for (const nti::BoxFilterRows* v : nti::availableBoxFilterRows()) {
    SCOPED_TRACE(v->name);
    const nti::cpu::ScopedIsa force(v->isa);
    fn();
  }
}

TEST(ReflectBorder, MirrorsAboutTheEdgePixelIncludingCorners) {
  const int w = 10, h = 7, r = 2;
  Padded<uint8_t> u(w, h, 2 * r);
  Padded<float> f(w, h, 2 * r);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With ten columns, x + 10 * y is different for each pixel, so a sample taken from the wrong
      // place cannot go unnoticed. The largest value, 69, fits a byte.
      u.at(x, y) = static_cast<uint8_t>(x + 10 * y);
      f.at(x, y) = static_cast<float>(x + 10 * y) + 0.25f;
    }
  ASSERT_EQ(ntiFillReflectBorderU8(u.base, w, h, u.pitch, r), ODKResultSuccess);
  ASSERT_EQ(ntiFillReflectBorderF32(f.base, w, h, f.pitch, r), ODKResultSuccess);
  EXPECT_EQ(u.at(-1, 3), u.at(1, 3));
  EXPECT_EQ(u.at(11, 3), u.at(7, 3));
  // The range runs r beyond each side, so corners are covered: (-2, -2) must hold the value of (2,
  // 2), which is 22.
  for (int y = -r; y < h + r; ++y)
    for (int x = -r; x < w + r; ++x) {
      const int sx = reflect(x, w), sy = reflect(y, h);
      EXPECT_EQ(u.at(x, y), sx + 10 * sy) << x << "," << y;
      EXPECT_EQ(f.at(x, y), static_cast<float>(sx + 10 * sy) + 0.25f) << x << "," << y;
    }
}

TEST(ReflectBorder, RefusesPlanesTooSmallToReflect) {
  // r = 3 needs 4 samples in each direction; nothing may be written.
  struct Case { int w, h, r; } cases[] = {{3, 10, 3}, {10, 3, 3}, {1, 1, 1}, {5, 5, -1}};
  for (const Case& c : cases) {
    // Built for k = 8, the margins are 4 wide, more than the radii tried. A stray border write
    // would stay inside the buffer and show up as a value other than 7.
    Padded<uint8_t> u(c.w, c.h, 8);
    Padded<float> f(c.w, c.h, 8);
    std::fill(u.buf.begin(), u.buf.end(), 7);
    std::fill(f.buf.begin(), f.buf.end(), 7.0f);
    EXPECT_EQ(ntiFillReflectBorderU8(u.base, c.w, c.h, u.pitch, c.r), ODKResultCheckFailed);
    EXPECT_EQ(ntiFillReflectBorderF32(f.base, c.w, c.h, f.pitch, c.r), ODKResultCheckFailed);
    for (uint8_t b : u.buf) ASSERT_EQ(b, 7);
    for (float v : f.buf) ASSERT_EQ(v, 7.0f);
  }
  Padded<uint8_t> u(4, 4, 2);
  // A radius of 1 needs a pitch of at least 4 + 2 = 6, and 5 is passed.
  EXPECT_EQ(ntiFillReflectBorderU8(u.base, 4, 4, 4 + 1, 1), ODKResultCheckFailed);  // pitch
  EXPECT_EQ(ntiFillReflectBorderU8(nullptr, 4, 4, 8, 1), ODKResultCheckFailed);
  // The smallest plane that can be reflected: r + 1 samples.
  Padded<uint8_t> s(4, 4, 6);
  // With n = 4 and r = 3 the farthest index, 6, folds to 0, the last sample there is to take.
  EXPECT_EQ(ntiFillReflectBorderU8(s.base, 4, 4, s.pitch, 3), ODKResultSuccess);
}

TEST(BoxSum, ConstantPlanesGiveKSquaredTimesValueEverywhere) {
  for (int k : {2, 3, 4, 5, 8, 17}) {
    for (int v : {1, 200, 255}) {
      SCOPED_TRACE(testing::Message() << "k=" << k << " v=" << v);
      // The second plane gets 255, 155 and 128 for v = 1, 200 and 255, so the two never hold the
      // same value and mixed-up inputs show in the sums.
      const int w = 23, h = 19, u = 255 - v / 2;
      Padded<uint8_t> I(w, h, k), p(w, h, k);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          I.at(x, y) = static_cast<uint8_t>(v);
          p.at(x, y) = static_cast<uint8_t>(u);
        }
      reflectU8(I);
      reflectU8(p);
      const int n = w * h, bandMax = ntiBoxBandMax(w, k);
      // sq holds two planes in a row: the sums in the first n entries and the sums of squares in
      // the next n. The scratch has room for a table over the full height, more than one band
      // needs.
      std::vector<int32_t> sq(2 * n), s(n), prod(n), scratch(I.pitch * (h + k + 2));
      forEachVariant([&] {
        ASSERT_EQ(ntiBoxSumU8AndSquare(I.base, w, h, I.pitch, k, sq.data(), bandMax), 0);
        ASSERT_EQ(ntiBoxSumU8(p.base, w, h, p.pitch, scratch.data(), k, s.data(), bandMax), 0);
        ASSERT_EQ(ntiBoxSumU8Product(I.base, p.base, w, h, I.pitch, scratch.data(), k,
                                     prod.data(), bandMax), 0);
        for (int i = 0; i < n; ++i) {
          // For k = 3 and v = 200, with u = 155, the four values are 1800, 360000, 1395 and
          // 279000.
          ASSERT_EQ(sq[i], k * k * v) << i;
          ASSERT_EQ(sq[n + i], k * k * v * v) << i;
          ASSERT_EQ(s[i], k * k * u) << i;
          ASSERT_EQ(prod[i], k * k * v * u) << i;
        }
      });
    }
  }
}

TEST(BoxSum, EvenWindowReachesOneMoreOnTheLeftAndTop) {
  // k = 4 covers x - 2 ... x + 1: an impulse at (x0, y0) is seen from x0 - 1 ... x0 + 2.
  const int w = 16, h = 16, k = 4, x0 = 7, y0 = 8;
  // The plane is zero apart from one sample. It sits far enough inside that the reflection, which
  // copies columns and rows 1, 2, 13 and 14, does not make a second one.
  Padded<uint8_t> p(w, h, k);
  p.at(x0, y0) = 1;
  reflectU8(p);
  std::vector<int32_t> s(w * h), scratch(p.pitch * (h + k + 2));
  forEachVariant([&] {
    ASSERT_EQ(ntiBoxSumU8(p.base, w, h, p.pitch, scratch.data(), k, s.data(), 3), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= x0 - 1 && x <= x0 + 2 && y >= y0 - 1 && y <= y0 + 2;
        EXPECT_EQ(s[y * w + x], inside ? 1 : 0) << x << "," << y;
      }
  });
}

// Random planes of many widths (vector bodies and remainders), windows and band limits against
// the definition; every variant, every band height gives the same integers.
TEST(BoxSum, ExactOnRandomPlanesWhateverTheBandHeight) {
  std::mt19937 rng(12345);
  struct Case { int w, h, k; } cases[] = {{1, 8, 2}, {3, 9, 2}, {17, 100, 5}, {33, 100, 4},
                                          {64, 41, 9}, {70, 23, 16}, {15, 64, 17}, {40, 8, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k=" << c.k);
    const int r = c.k / 2;
    // Reflection needs r + 1 samples; narrower planes get random margins instead.
    Padded<uint8_t> I(c.w, c.h, c.k), p(c.w, c.h, c.k);
    // Of the cases above, only the one that is 1 wide takes the other branch: r = 1 needs 2
    // samples. The whole buffer is then filled with random bytes, since the sums need margins but
    // do not care where they came from.
    if (c.w >= r + 1 && c.h >= r + 1) {
      fillRandom(I, rng);
      fillRandom(p, rng);
      reflectU8(I);
      reflectU8(p);
    } else {
      std::uniform_int_distribution<int> d(0, 255);
      for (auto& b : I.buf) b = static_cast<uint8_t>(d(rng));
      for (auto& b : p.buf) b = static_cast<uint8_t>(d(rng));
    }
    const int n = c.w * c.h;
    // Expected sums are worked out once per case, outside the loops over bands and variants,
    // because neither may change them.
    std::vector<uint32_t> eI(n), eII(n), ep(n), eIp(n);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int i = y * c.w + x;
        eI[i] = windowSum(x, y, c.k, [&](int a, int b) { return I.at(a, b); });
        eII[i] = windowSum(x, y, c.k, [&](int a, int b) { return I.at(a, b) * I.at(a, b); });
        ep[i] = windowSum(x, y, c.k, [&](int a, int b) { return p.at(a, b); });
        eIp[i] = windowSum(x, y, c.k, [&](int a, int b) { return I.at(a, b) * p.at(a, b); });
      }
    for (int bandMax : {1, 2, 3, 7, 1000, ntiBoxBandMax(c.w, c.k)}) {
      SCOPED_TRACE(testing::Message() << "bandMax=" << bandMax);
      // A band is at most an eighth of the height: 100 rows with bandMax 1000 give 12, with
      // bandMax 7 give 7. The scratch is cut to exactly band + 2r + 2 rows, so a taller table
      // would leave the allocation.
      const int band = std::min(c.h / 8, bandMax);
      std::vector<int32_t> sq(2 * n), s(n), prod(n),
          scratch(static_cast<size_t>(I.pitch) * (band + 2 * r + 2));
      forEachVariant([&] {
        ASSERT_EQ(ntiBoxSumU8AndSquare(I.base, c.w, c.h, I.pitch, c.k, sq.data(), bandMax), 0);
        ASSERT_EQ(ntiBoxSumU8(p.base, c.w, c.h, p.pitch, scratch.data(), c.k, s.data(), bandMax),
                  0);
        ASSERT_EQ(ntiBoxSumU8Product(I.base, p.base, c.w, c.h, I.pitch, scratch.data(), c.k,
                                     prod.data(), bandMax), 0);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(static_cast<uint32_t>(sq[i]), eI[i]) << i;
          ASSERT_EQ(static_cast<uint32_t>(sq[n + i]), eII[i]) << i;
          ASSERT_EQ(static_cast<uint32_t>(s[i]), ep[i]) << i;
          ASSERT_EQ(static_cast<uint32_t>(prod[i]), eIp[i]) << i;
        }
      });
    }
  }
}

TEST(BoxSum, WideTablesWrapAroundButWindowSumsStayExact) {
  // The table of squares reaches about k * (w + k) * 255^2, far beyond 2^32.
  const int w = 20000, h = 16, k = 17;
  Padded<uint8_t> I(w, h, k);
  // The margins are set along with the interior, so no reflection is needed and border windows
  // give the same sum as inner ones.
  for (auto& b : I.buf) b = 255;
  std::vector<int32_t> sq(2 * w * h);
  forEachVariant([&] {
    ASSERT_EQ(ntiBoxSumU8AndSquare(I.base, w, h, I.pitch, k, sq.data(), ntiBoxBandMax(w, k)), 0);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(sq[i], k * k * 255) << i;
      // Wrapping does no harm, because a window sum is a difference of four table entries modulo
      // 2^32, and the true value, 17^2 * 255^2 = 18792225, is far below that.
      ASSERT_EQ(sq[w * h + i], k * k * 255 * 255) << i;
    }
  });
}

TEST(BoxSum, RefusesWhatItCannotServe) {
  Padded<uint8_t> I(16, 16, 4);
  // The -7 entries mark the output as untouched; no refused call may change them.
  std::vector<int32_t> out(2 * 16 * 16, -7), scratch(I.pitch * 30);
  struct Case { int w, h, pitch, k, bandMax, code; } cases[] = {
      {16, 7, I.pitch, 4, 8, ODKResultCheckFailed},        // fewer than 8 rows
      {0, 16, I.pitch, 4, 8, ODKResultCheckFailed},        // no columns
      {16, 16, 16 + 2 * 2 + 1, 4, 8, ODKResultCheckFailed},  // pitch below w + 2r + 2
      {16, 16, I.pitch, 0, 8, ODKResultCheckFailed},       // no window
      {16, 16, I.pitch, 4, 0, ODKResultCheckFailed},       // no band
      {16, 16, 4000, 182, 8, ODKResultInvalidParam},       // squares would not fit 32 bits
  };
  // Refusal must come before the pixels are read, since the plane only has margins for k = 4. For
  // k = 182 the pitch of 4000 is ample, so the window alone is at fault: 182^2 * 255^2 =
  // 2153888100 passes 2^31 - 1, while 181 would still fit.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pitch " << c.pitch << " k " << c.k);
    EXPECT_EQ(ntiBoxSumU8AndSquare(I.base, c.w, c.h, c.pitch, c.k, out.data(), c.bandMax), c.code);
    EXPECT_EQ(ntiBoxSumU8(I.base, c.w, c.h, c.pitch, scratch.data(), c.k, out.data(), c.bandMax),
              c.code);
    EXPECT_EQ(ntiBoxSumU8Product(I.base, I.base, c.w, c.h, c.pitch, scratch.data(), c.k,
                                 out.data(), c.bandMax), c.code);
  }
  for (int32_t v : out) ASSERT_EQ(v, -7);
}

TEST(BoxSum, OwnTablesThatCannotBeAllocatedGiveNoMemory) {
  Padded<uint8_t> I(16, 16, 4);
  std::vector<int32_t> out(2 * 16 * 16, -7);
  // Only the sum-and-square function is tested this way, as the other two are handed their scratch
  // by the caller. The setting is cleared right after, and the last call shows that the same
  // arguments then succeed.
  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiBoxSumU8AndSquare(I.base, 16, 16, I.pitch, 4, out.data(), 8), ODKResultNoMemory);
  ntiSetAllocFailAfter(0);
  for (int32_t v : out) ASSERT_EQ(v, -7);
  EXPECT_EQ(ntiBoxSumU8AndSquare(I.base, 16, 16, I.pitch, 4, out.data(), 8), ODKResultSuccess);
}

// Float means: the band table of the description, written out plainly, must be reproduced bit
// for bit; the mean itself must be close to the exact one.
std::vector<float> referenceMean(Padded<float>& a, int k, int divisor, int bandMax) {
  // r + e + 1 equals k for odd and even windows alike, so a band's table has rows + k rows.
  const int w = a.w, h = a.h, r = k / 2, e = (k - 1) / 2;
  // The height must be at least 8; otherwise the band would be 0 and the loop below would not
  // advance.
  const int band = std::min(h / 8, bandMax);
  std::vector<float> out(static_cast<size_t>(w) * h);
  for (int y0 = 0; y0 < h; y0 += band) {
    const int rows = std::min(band, h - y0);
    const int tabRows = rows + r + e + 1, tabCols = w + 2 * r + 1;
    // Row 0 and column 0 stay zero, so windows that start at the table's edge need no special
    // case. The table starts afresh for each band, and that makes the rounding depend on the band
    // height.
    std::vector<float> S(static_cast<size_t>(tabRows) * tabCols, 0.0f);
    auto T = [&](int j, int c) -> float& { return S[static_cast<size_t>(j) * tabCols + c]; };
    for (int j = 1; j < tabRows; ++j) {
      float run = 0.0f;
      for (int c = 1; c < tabCols; ++c) {
        // Table column c ends at plane column c - r - 1, and row j at plane row y0 - r - 1 + j. So
        // c = 1, j = 1 is the sample r to the left of and r above the band's first pixel.
        run += a.at(c - r - 1, y0 - r - 1 + j);
        T(j, c) = T(j - 1, c) + run;
      }
    }
    for (int y = y0; y < y0 + rows; ++y)
      for (int x = 0; x < w; ++x) {
        const int t = y - y0, b = y - y0 + k;
        // The order of these four terms is part of the expected result: float subtraction rounds
        // at each step, so another order could change the last bits. The same holds for dividing
        // instead of multiplying by a reciprocal.
        const float s = T(b, x + k) - T(t, x + k) - T(b, x) + T(t, x);
        out[static_cast<size_t>(y) * w + x] = s / static_cast<float>(divisor);
      }
  }
  return out;
}

TEST(BoxMean, MatchesTheBandTablesBitForBitAndWorksInPlace) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> d(-300.0f, 300.0f);
  struct Case { int w, h, k, bandMax; } cases[] = {
      {5, 8, 2, 1}, {37, 100, 5, 3}, {37, 100, 5, 12}, {64, 50, 8, 1000}, {19, 33, 9, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k=" << c.k << " bandMax=" << c.bandMax);
    Padded<float> a(c.w, c.h, c.k);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) a.at(x, y) = d(rng);
    ASSERT_EQ(ntiFillReflectBorderF32(a.base, c.w, c.h, a.pitch, c.k / 2), 0);
    const int divisor = c.k * c.k;
    const std::vector<float> expected = referenceMean(a, c.k, divisor, c.bandMax);
    const int band = std::min(c.h / 8, c.bandMax);
    std::vector<float> scratch(static_cast<size_t>(a.pitch) * (band + 2 * (c.k / 2) + 2));
    forEachVariant([&] {
      // The output pitch is three wider than the plane, so a function that confuses the output
      // pitch with the width puts its rows in the wrong place.
      std::vector<float> out(static_cast<size_t>(c.w + 3) * c.h, -1.0f);
      ASSERT_EQ(ntiBoxMeanF32(a.base, c.w, c.h, a.pitch, scratch.data(), c.k, divisor, out.data(),
                              c.w + 3, c.bandMax), 0);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const float got = out[static_cast<size_t>(y) * (c.w + 3) + x];
          ASSERT_EQ(got, expected[static_cast<size_t>(y) * c.w + x]) << x << "," << y;
          double exact = 0;
          for (int dy = -(c.k / 2); dy <= (c.k - 1) / 2; ++dy)
            for (int dx = -(c.k / 2); dx <= (c.k - 1) / 2; ++dx) exact += a.at(x + dx, y + dy);
          // The loose bound allows for the rounding that builds up in the float table, whose
          // entries grow much larger than a window sum. The exact sum is formed in double.
          ASSERT_NEAR(got, exact / divisor, 0.05) << x << "," << y;
        }
      // Over its own plane from the buffer's first row, as the guided filter uses it.
      Padded<float> copy = a;
      // The copied base still points into a's buffer, so the same distance is applied to the
      // copy's own buffer. A new copy is needed per variant, because the call overwrites its
      // input.
      copy.base = copy.buf.data() + (a.base - a.buf.data());
      // Output row y lands k + 1 rows above input row y, while a window reaches up only r rows.
      // Results therefore never cover a row that a later window still needs.
      ASSERT_EQ(ntiBoxMeanF32(copy.base, c.w, c.h, copy.pitch, scratch.data(), c.k, divisor,
                              copy.buf.data(), copy.pitch, c.bandMax), 0);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          ASSERT_EQ(copy.buf[static_cast<size_t>(y) * copy.pitch + x],
                    expected[static_cast<size_t>(y) * c.w + x]) << x << "," << y;
    });
  }
}

// The guided filter's forms: integer sums with any band height equal the public ones, and the
// means from running sums formed once per plane row equal the band tables bit for bit, also
// over their own plane.
TEST(BoxFilterInternal, BandSumsAndSharedRunningSumsGiveThePublicResults) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-300.0f, 300.0f);
  struct Case { int w, h, k, bandMax; } cases[] = {
      {61, 27, 12, 430}, {37, 100, 5, 3}, {64, 50, 8, 1000}, {19, 33, 9, 2}, {5, 8, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k=" << c.k << " bandMax=" << c.bandMax);
    const int r = c.k / 2;
    Padded<uint8_t> I(c.w, c.h, c.k), P(c.w, c.h, c.k);
    fillRandom(I, rng);
    fillRandom(P, rng);
    reflectU8(I);
    reflectU8(P);
    const size_t plane = static_cast<size_t>(c.w) * c.h;
    // Sized for a band as tall as the plane, because the internal forms below are run with such
    // bands. The public functions, limited to an eighth of the height, need less.
    std::vector<int32_t> scratch(static_cast<size_t>(I.pitch) * (c.h + 2 * r + 2));
    std::vector<int32_t> want(2 * plane), got(2 * plane);
    ASSERT_EQ(ntiBoxSumU8AndSquare(I.base, c.w, c.h, I.pitch, c.k, want.data(), c.bandMax), 0);
    std::vector<int32_t> wantP(plane), gotP(plane), wantIP(plane), gotIP(plane);
    ASSERT_EQ(ntiBoxSumU8(P.base, c.w, c.h, P.pitch, scratch.data(), c.k, wantP.data(), c.bandMax), 0);
    ASSERT_EQ(ntiBoxSumU8Product(I.base, P.base, c.w, c.h, I.pitch, scratch.data(), c.k,
                                 wantIP.data(), c.bandMax), 0);
    // The last height is 5 more than the plane has, while the scratch has room for h rows only, so
    // the band has to be held to the plane's height.
    for (int band : {1, 3, c.h / 2, c.h, c.h + 5}) {
      ASSERT_EQ(nti::boxSumU8AndSquareBand(I.base, c.w, c.h, I.pitch, c.k, got.data(), band), 0);
      ASSERT_EQ(nti::boxSumU8Band(P.base, c.w, c.h, P.pitch, scratch.data(), c.k, gotP.data(), band), 0);
      ASSERT_EQ(nti::boxSumU8ProductBand(I.base, P.base, c.w, c.h, I.pitch, scratch.data(), c.k,
                                         gotIP.data(), band), 0);
      EXPECT_EQ(got, want) << "band " << band;
      EXPECT_EQ(gotP, wantP) << "band " << band;
      EXPECT_EQ(gotIP, wantIP) << "band " << band;
    }

    Padded<float> a(c.w, c.h, c.k);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) a.at(x, y) = d(rng);
    ASSERT_EQ(ntiFillReflectBorderF32(a.base, c.w, c.h, a.pitch, r), 0);
    const int divisor = c.k * c.k;
    // Unlike the integer sums, the means depend on the band height, so the reference must get the
    // same bandMax as the tested call.
    const std::vector<float> expected = referenceMean(a, c.k, divisor, c.bandMax);
    std::vector<float> tab(static_cast<size_t>(a.pitch) * (std::min(c.h / 8, c.bandMax) + 2 * r + 2));
    // One row of running sums for each of the h + k - 1 plane rows that windows touch, plus one
    // spare. Neighbouring bands overlap in k - 1 rows, whose running sums can thus be shared.
    std::vector<float> runs(static_cast<size_t>(a.pitch) * (c.h + c.k));
    forEachVariant([&] {
      std::vector<float> out(static_cast<size_t>(c.w) * c.h, -1.0f);
      ASSERT_EQ(nti::boxMeanF32Runs(a.base, c.w, c.h, a.pitch, tab.data(), runs.data(), c.k, divisor,
                                    out.data(), c.w, c.bandMax), 0);
      EXPECT_EQ(out, expected);
      Padded<float> copy = a;
      // As in the in-place test above, base must be moved to the copy's own buffer before the
      // call.
      copy.base = copy.buf.data() + (a.base - a.buf.data());
      ASSERT_EQ(nti::boxMeanF32Runs(copy.base, c.w, c.h, copy.pitch, tab.data(), runs.data(), c.k,
                                    divisor, copy.buf.data(), copy.pitch, c.bandMax), 0);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          ASSERT_EQ(copy.buf[static_cast<size_t>(y) * copy.pitch + x],
                    expected[static_cast<size_t>(y) * c.w + x]) << x << "," << y;
    });
  }
}

TEST(BoxMean, RefusesBadDivisorAndGeometry) {
  Padded<float> a(16, 16, 4);
  std::vector<float> out(16 * 16, -7.0f), scratch(a.pitch * 30);
  // Three refusals follow, each with one bad argument: a divisor of 0, an output pitch of 15 for
  // 16 columns, and 7 rows where 8 are needed.
  EXPECT_EQ(ntiBoxMeanF32(a.base, 16, 16, a.pitch, scratch.data(), 4, 0, out.data(), 16, 8),
            ODKResultCheckFailed);
  EXPECT_EQ(ntiBoxMeanF32(a.base, 16, 16, a.pitch, scratch.data(), 4, 16, out.data(), 15, 8),
            ODKResultCheckFailed);
  EXPECT_EQ(ntiBoxMeanF32(a.base, 16, 7, a.pitch, scratch.data(), 4, 16, out.data(), 16, 8),
            ODKResultCheckFailed);
  for (float v : out) ASSERT_EQ(v, -7.0f);
}

TEST(BoxBandMax, KeepsOneBandTableNearTheLimit) {
  // The limit is divided by the table width w + k + 1, and the k extra rows are taken off: 32768 /
  // 969 = 33, less 8, leaves 25. For 8000 columns and k = 17 this would be 4 - 17 = -13, which is
  // raised to 1.
  EXPECT_EQ(ntiBoxBandMax(960, 8), 32768 / 969 - 8);
  EXPECT_EQ(ntiBoxBandMax(8000, 17), 1);  // never below one row
  EXPECT_EQ(ntiBoxBandMax(50, 2), 32768 / 53 - 2);
}

}  // namespace
