// The vector rows of the float de-red methods against their plain loops: the same bytes for
// every colour of a dense sweep under every kind of mask value, for row lengths that leave
// every possible tail, in place and into a separate destination.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "domain/common/redness.h"
#include "domain/eye_treater/dereder.h"
#include "support/each_isa.h"

namespace {

using RowFn = void (*)(const uint8_t *, const uint8_t *, uint8_t *, int32_t);

struct Method {
  const char *name;
  RowFn reference;
  RowFn vector;
};

const Method kMethods[] = {
    {"delphi", dereder_detail::blendRowScalar, dereder_detail::blendRow},
    {"gimp", dereder_detail::gimpRowScalar, dereder_detail::gimpRow},
};

// Channel levels where the formulas turn: the G < 2 case, the balance clamps, sums near 0.
std::vector<int> levels() {
  std::vector<int> v;
  for (int i = 0; i < 12; ++i) v.push_back(i);
  for (int i = 12; i < 256; i += 7) v.push_back(i);
  v.push_back(254);
  v.push_back(255);
  return v;
}

// Every red level against the levels above for green and blue, as one long row.
std::vector<uint8_t> colourSweep() {
  std::vector<uint8_t> rgb;
  for (int g : levels())
    for (int b : levels())
      for (int r = 0; r < 256; ++r) {
        rgb.push_back(static_cast<uint8_t>(r));
        rgb.push_back(static_cast<uint8_t>(g));
        rgb.push_back(static_cast<uint8_t>(b));
      }
  return rgb;
}

TEST(DeRederRows, VectorRowsGiveTheReferenceBytesOverAColourSweep) {
  const std::vector<uint8_t> src = colourSweep();
  const int32_t width = static_cast<int32_t>(src.size() / 3);
  std::mt19937 rng(3);
  for (const Method &m : kMethods) {
    for (int maskKind = 0; maskKind < 4; ++maskKind) {
      // Constant 255, constant 1, random weights, and random weights with runs of zeros.
      std::vector<uint8_t> mask(static_cast<size_t>(width));
      for (auto &v : mask) {
        const int w = static_cast<int>(rng() % 256);
        v = static_cast<uint8_t>(maskKind == 0 ? 255 : maskKind == 1 ? 1 : maskKind == 2 ? (w | 1) : (w < 128 ? 0 : w));
      }
      // Separate destinations that start out different from the source.
      std::vector<uint8_t> want(src.size(), 77);
      m.reference(src.data(), mask.data(), want.data(), width);
      std::vector<uint8_t> wantInPlace = src;
      m.reference(wantInPlace.data(), mask.data(), wantInPlace.data(), width);
      for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
        const nti::cpu::ScopedIsa force(isa);
        std::vector<uint8_t> got(src.size(), 77);
        m.vector(src.data(), mask.data(), got.data(), width);
        ASSERT_EQ(got, want) << m.name << " " << nti::cpu::name(isa) << " mask kind " << maskKind;

        std::vector<uint8_t> inPlace = src;
        m.vector(inPlace.data(), mask.data(), inPlace.data(), width);
        ASSERT_EQ(inPlace, wantInPlace)
            << m.name << " " << nti::cpu::name(isa) << " in place, mask kind " << maskKind;
      }
    }
  }
}

TEST(DeRederRows, EveryRowLengthAndOffsetGivesTheReferenceBytes) {
  std::mt19937 rng(5);
  for (const Method &m : kMethods) {
    for (int32_t width = 0; width <= 19; ++width) {
      for (int trial = 0; trial < 20; ++trial) {
        // Reddish pixels, so that most lanes change, and a byte past the row that must stay.
        std::vector<uint8_t> src(3 * static_cast<size_t>(width) + 1), mask(static_cast<size_t>(width) + 1);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % 3 == 0 ? 120 + rng() % 136 : rng() % 120);
        for (auto &v : mask) v = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 256);
        std::vector<uint8_t> want = src;
        m.reference(want.data(), mask.data(), want.data(), width);
        for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
          const nti::cpu::ScopedIsa force(isa);
          std::vector<uint8_t> got = src;
          m.vector(got.data(), mask.data(), got.data(), width);
          ASSERT_EQ(got, want) << m.name << " " << nti::cpu::name(isa) << " width " << width;
        }
      }
    }
  }
}

// The delphi row skips groups it can show to stay under the redness limit without dividing;
// every colour there is, so that the bound is checked right at the limit too.
TEST(DeRederRows, DelphiRowGivesTheReferenceBytesForEveryColour) {
  std::vector<uint8_t> src(3 * 256 * 256), mask(256 * 256);
  std::mt19937 rng(7);
  for (auto &v : mask) v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : 1 + rng() % 255);
  const int32_t width = static_cast<int32_t>(mask.size());
  for (int g = 0; g < 256; ++g) {
    for (size_t i = 0; i < mask.size(); ++i) {
      src[3 * i] = static_cast<uint8_t>(i >> 8);
      src[3 * i + 1] = static_cast<uint8_t>(g);
      src[3 * i + 2] = static_cast<uint8_t>(i & 0xff);
    }
    std::vector<uint8_t> want(src.size(), 77);
    dereder_detail::blendRowScalar(src.data(), mask.data(), want.data(), width);
    for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
      const nti::cpu::ScopedIsa force(isa);
      std::vector<uint8_t> got(src.size(), 77);
      dereder_detail::blendRow(src.data(), mask.data(), got.data(), width);
      ASSERT_EQ(got, want) << nti::cpu::name(isa) << " green " << g;
    }
  }
}

}  // namespace

namespace {

// The red map as the refiner defines it: the byte of pixelRedness * scale, truncated.
std::vector<uint8_t> redMapOf(const std::vector<uint8_t> &rgb, float scale) {
  std::vector<uint8_t> map(rgb.size() / 3);
  for (size_t i = 0; i < map.size(); ++i) {
    const float v = pixelRedness(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]) * scale;
    map[i] = static_cast<uint8_t>(!(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<int>(v));
  }
  return map;
}

TEST(DeRederRows, SkipLevelOfTheRedMapProvesTheDelphiLimit) {
  // 0.7f * scale, exactly: 69.99999881 for 100, 104.99999821 for 150.
  EXPECT_EQ(dereder_detail::redMapSkipLevel(100.0f), 68);
  EXPECT_EQ(dereder_detail::redMapSkipLevel(150.0f), 103);
  EXPECT_EQ(dereder_detail::redMapSkipLevel(1e6f), 254);
  EXPECT_EQ(dereder_detail::redMapSkipLevel(99.9f), -1);
  EXPECT_EQ(dereder_detail::redMapSkipLevel(NAN), -1);
  EXPECT_EQ(dereder_detail::redMapSkipLevel(INFINITY), -1);
}

// Every colour under the shipped scale (every 17th green under the others), with the red map
// the refiner would make: the rows that skip by the map give the plain row's bytes.
TEST(DeRederRows, DelphiRowWithTheRedMapGivesTheReferenceBytesForEveryColour) {
  std::vector<uint8_t> src(3 * 256 * 256), mask(256 * 256);
  std::mt19937 rng(9);
  for (auto &v : mask) v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : 1 + rng() % 255);
  const int32_t width = static_cast<int32_t>(mask.size());
  for (float scale : {150.0f, 100.0f, 233.7f, 1e6f}) {
    const int level = dereder_detail::redMapSkipLevel(scale);
    for (int g = 0; g < 256; g += scale == 150.0f ? 1 : 17) {
      for (size_t i = 0; i < mask.size(); ++i) {
        src[3 * i] = static_cast<uint8_t>(i >> 8);
        src[3 * i + 1] = static_cast<uint8_t>(g);
        src[3 * i + 2] = static_cast<uint8_t>(i & 0xff);
      }
      const std::vector<uint8_t> map = redMapOf(src, scale);
      std::vector<uint8_t> want(src.size(), 77);
      dereder_detail::blendRowScalar(src.data(), mask.data(), want.data(), width);
      for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
        const nti::cpu::ScopedIsa force(isa);
        std::vector<uint8_t> got(src.size(), 77);
        dereder_detail::blendRowWithRedMap(src.data(), mask.data(), map.data(), level, got.data(), width);
        ASSERT_EQ(got, want) << nti::cpu::name(isa) << " scale " << scale << " green " << g;
      }
    }
  }
}

}  // namespace
