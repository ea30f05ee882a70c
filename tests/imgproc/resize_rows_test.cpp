// Every resize row variant against the scalar rows: all row lengths up to a few vector steps,
// column spreads that fit one gather step and ones that do not, and extreme samples.
#include "imgproc/nti_resize_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Draws from the closed range lo to hi. The generator is seeded with a constant by each test, so a
// failing row comes back on the next run.
template <typename T>
std::vector<T> randomRow(std::mt19937& rng, size_t n, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto& e : v) e = static_cast<T>(d(rng));
  // The extremes at both ends, where the step ends and the scalar remainders meet.
  if (n >= 2) {
    v.front() = static_cast<T>(hi);
    v.back() = static_cast<T>(lo);
  }
  return v;
}

// The scalar table gives the expected row and each available variant must match it exactly. The
// lengths sit just below, on and just above multiples of 8 and 16, where a vector loop hands over
// to its remainder.
TEST(ResizeRows, LerpMatchesScalarForEveryLengthAndSpread) {
  std::mt19937 rng(3);
  const nti::ResizeRows& ref = *nti::scalarResizeRows();
  // Source columns per output: enlargements, reductions within one gather step and beyond.
  for (float scale : {0.3f, 0.75f, 1.0f, 1.5f, 1.8f, 2.5f}) {
    for (int n : {1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 80, 1000}) {
      // One column more than the scaled length, and at least 2, so that every x0 has a right
      // neighbour to blend with. For scale 2.5 and n = 8 the row has 21 columns and the last x0 is
      // 18.
      const int srcWidth = std::max(2, static_cast<int>(std::ceil(scale * n)) + 1);
      const std::vector<uint8_t> row = randomRow<uint8_t>(rng, static_cast<size_t>(srcWidth), 0, 255);
      std::vector<uint16_t> x0(n), w(n);
      std::uniform_int_distribution<int> weight(0, 256);
      for (int x = 0; x < n; ++x) {
        const int f = static_cast<int>(scale * (static_cast<float>(x) + 0.5f));
        // Capped at srcWidth - 2 because the row function gets only the left index and also needs
        // the sample after it.
        x0[x] = static_cast<uint16_t>(std::min(f, srcWidth - 2));
        // Every fifth column takes an end of the weight range, 0 at x = 0 and 256 at x = 5, where
        // just one of the two samples counts. The rest are random.
        w[x] = static_cast<uint16_t>(x % 5 == 0 ? 256 * (x % 2) : weight(rng));
      }
      std::vector<uint16_t> want(n);
      ref.lerpRowU8(row.data(), srcWidth, x0.data(), w.data(), n, want.data());
      for (const nti::ResizeRows* v : nti::availableResizeRows()) {
        SCOPED_TRACE(testing::Message() << v->name << " scale " << scale << " n=" << n);
        std::vector<uint16_t> got(n, 0xdead);
        v->lerpRowU8(row.data(), srcWidth, x0.data(), w.data(), n, got.data());
        ASSERT_EQ(got, want);
      }
    }
  }
}

// Lengths from 0 to 80 cover the empty row, rows of remainder only and several full vector steps.
TEST(ResizeRows, VerticalAndExactRowsMatchScalarForEveryLength) {
  std::mt19937 rng(4);
  const nti::ResizeRows& ref = *nti::scalarResizeRows();
  for (int n = 0; n <= 80; ++n) {
    // 255 * 256 = 65280 is the largest value a horizontal pass can give from 8-bit samples with
    // weights that add up to 256.
    const auto h0 = randomRow<uint16_t>(rng, n, 0, 255 * 256);
    const auto h1 = randomRow<uint16_t>(rng, n, 0, 255 * 256);
    // Twice as long as the output, since a reduction consumes two columns for each result.
    const auto s0 = randomRow<uint8_t>(rng, 2 * n, 0, 255);
    const auto s1 = randomRow<uint8_t>(rng, 2 * n, 0, 255);
    const auto t0 = randomRow<int16_t>(rng, 2 * n, -32768, 32767);
    const auto t1 = randomRow<int16_t>(rng, 2 * n, -32768, 32767);
    const auto a = randomRow<uint8_t>(rng, n + 1, 0, 255);
    const auto b = randomRow<uint8_t>(rng, n, 0, 255);
    const auto a16 = randomRow<int16_t>(rng, n + 1, -32768, 32767);
    const auto b16 = randomRow<int16_t>(rng, n, -32768, 32767);
    for (const nti::ResizeRows* v : nti::availableResizeRows()) {
      SCOPED_TRACE(testing::Message() << v->name << " n=" << n);
      for (int w1 : {0, 1, 97, 128, 255}) {
        // The two fills differ, so an element that a variant leaves unwritten cannot match by
        // chance.
        std::vector<uint8_t> want(n, 7), got(n, 9);
        ref.blendRowU16(h0.data(), h1.data(), w1, n, want.data());
        v->blendRowU16(h0.data(), h1.data(), w1, n, got.data());
        ASSERT_EQ(got, want) << "w1 " << w1;
      }
      std::vector<uint8_t> want(n, 7), got(n, 9);
      ref.reduce2RowU8(s0.data(), s1.data(), n, want.data());
      v->reduce2RowU8(s0.data(), s1.data(), n, got.data());
      ASSERT_EQ(got, want);
      std::vector<int16_t> want16(n, 7), got16(n, 9);
      ref.reduce2RowS16(t0.data(), t1.data(), n, want16.data());
      v->reduce2RowS16(t0.data(), t1.data(), n, got16.data());
      ASSERT_EQ(got16, want16);
      ref.nearHalfRowU8(a.data(), b.data(), n, want.data());
      v->nearHalfRowU8(a.data(), b.data(), n, got.data());
      ASSERT_EQ(got, want);
      // Doubling a row of n + 1 samples.
      std::vector<uint8_t> wantD(2 * (n + 1), 7), gotD(2 * (n + 1), 9);
      ref.doubleRowU8(a.data(), n + 1, wantD.data());
      v->doubleRowU8(a.data(), n + 1, gotD.data());
      ASSERT_EQ(gotD, wantD);
      ref.nearHalfRowS16(a16.data(), b16.data(), n, want16.data());
      v->nearHalfRowS16(a16.data(), b16.data(), n, got16.data());
      ASSERT_EQ(got16, want16);
      std::vector<int16_t> wantD16(2 * (n + 1), 7), gotD16(2 * (n + 1), 9);
      ref.doubleRowS16(a16.data(), n + 1, wantD16.data());
      v->doubleRowS16(a16.data(), n + 1, gotD16.data());
      ASSERT_EQ(gotD16, wantD16);
    }
  }
}

// The exact rows also run over their own output (an in-place reduction of a row pair).
TEST(ResizeRows, ReductionOverItsOwnFirstRowMatchesScalar) {
  std::mt19937 rng(5);
  for (int n : {5, 16, 17, 40}) {
    const auto s0 = randomRow<uint8_t>(rng, 2 * n, 0, 255);
    const auto s1 = randomRow<uint8_t>(rng, 2 * n, 0, 255);
    std::vector<uint8_t> want(n);
    nti::scalarResizeRows()->reduce2RowU8(s0.data(), s1.data(), n, want.data());
    for (const nti::ResizeRows* v : nti::availableResizeRows()) {
      SCOPED_TRACE(testing::Message() << v->name << " n=" << n);
      std::vector<uint8_t> inPlace = s0;
      // Output x is made from columns 2x and 2x + 1, so writing never gets ahead of reading as
      // long as a step loads its samples before it stores.
      v->reduce2RowU8(inPlace.data(), s1.data(), n, inPlace.data());
      // Only the first n bytes are results; the rest of the buffer is still the old source row.
      ASSERT_TRUE(std::equal(want.begin(), want.end(), inPlace.begin()));
    }
  }
}

TEST(ResizeRows, TheActiveInstructionSetPicksItsTable) {
  for (const nti::ResizeRows* v : nti::availableResizeRows()) {
    // The forced instruction set lasts for one turn of the loop. Addresses are compared, so an
    // equal copy of the table would not pass.
    const nti::cpu::ScopedIsa force(v->isa);
    EXPECT_EQ(&nti::resizeRows(), v);
  }
}

}  // namespace
