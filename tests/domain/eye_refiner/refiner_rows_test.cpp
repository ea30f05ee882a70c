// The fast paths of the refinement masks against what they stand for: the vector red-map row
// against its plain loop for every colour, and the Gaussian byte found from the level table
// against evaluating the exponential, for every float exponent pattern of the mask's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/geometry.h"
#include "base/ocumend_log.h"
#include "domain/eye_refiner/refiner.h"
#include "support/each_isa.h"

namespace {

TEST(RefinerRows, RedMapVectorRowGivesTheReferenceBytesForEveryColour) {
  // All 2^24 colours as rows of 4096 pixels; the odd widths below leave every tail length.
  std::vector<uint8_t> rgb(3 * 4096);
  std::vector<uint8_t> ref(4096 + 16), vec(4096 + 16);
  // Every colour under 77.5 and under the shipped 150, every fifteenth block under the others.
  for (float scale : {1.0f, 77.5f, 150.0f, 255.0f, 1e30f, INFINITY}) {
    for (uint32_t block = 0; block < 4096; block += (scale == 77.5f || scale == 150.0f ? 1 : 15)) {
      for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t c = block * 4096 + i;
        rgb[3 * i] = static_cast<uint8_t>(c >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(c >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(c);
      }
      const int32_t width = 4096 - static_cast<int32_t>(block % 11);
      std::fill(ref.begin(), ref.end(), 0xAB);
      std::fill(vec.begin(), vec.end(), 0xAB);
      refiner::detail::redMapRowScalar(rgb.data(), ref.data(), width, scale);
      for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
        const nti::cpu::ScopedIsa force(isa);
        std::fill(vec.begin(), vec.end(), 0xAB);
        refiner::detail::redMapRow(rgb.data(), vec.data(), width, scale);
        ASSERT_EQ(ref, vec) << nti::cpu::name(isa) << " block " << block << " scale " << scale;
        ASSERT_EQ(vec[static_cast<size_t>(width)], 0xAB) << "wrote past the row";
      }
    }
  }
}

// The mask's byte at exponent z, the way getEllipseGauseMask derives it: a one-pixel mask whose
// pixel sits at distance 1 along the major axis gives z = K * A with K = -1 / (2 sigma^2).
TEST(RefinerRows, GaussLevelsSplitTheExponentRangeExactlyWhereTheByteChanges) {
  // Every level is the first exponent (from 0 downwards) of its byte: the byte there is at
  // least the level, and the next float pattern towards -5.6 falls below it.
  for (int v = 1; v <= 255; ++v) {
    const float z = refiner::detail::gaussLevel(v);
    ASSERT_GE(refiner::detail::gaussByteDirect(z), v) << v;
    const float below = std::nextafter(z, -10.0f);
    ASSERT_LT(refiner::detail::gaussByteDirect(below), v) << v;
    if (v > 1) {
      ASSERT_LT(refiner::detail::gaussLevel(v - 1), z) << v;
    }
  }
  EXPECT_EQ(refiner::detail::gaussLevel(0), -INFINITY);
  EXPECT_EQ(refiner::detail::gaussLevel(256), INFINITY);
}

TEST(RefinerRows, GaussBytesFromTheLevelsEqualTheExponentialOverTheWholeRange) {
  // Every 61st float pattern of [-5.6, 0] (about 18 million exponents), and every pattern
  // within 64 of each level, where a cell lookup would go wrong first.
  float far = -5.6f;
  uint32_t farBits;
  std::memcpy(&farBits, &far, sizeof farBits);
  farBits &= 0x7fffffffu;
  auto check = [](uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    const float z = -x;
    ASSERT_EQ(refiner::detail::gaussByte(z), refiner::detail::gaussByteDirect(z)) << z;
  };
  for (uint32_t bits = 0; bits <= farBits; bits += 61) check(bits);
  for (int v = 1; v <= 255; ++v) {
    const float level = -refiner::detail::gaussLevel(v);
    uint32_t bits;
    std::memcpy(&bits, &level, sizeof bits);
    for (uint32_t d = 0; d < 64; ++d) {
      check(bits + d);
      if (bits >= d) check(bits - d);
    }
  }
  EXPECT_EQ(refiner::detail::gaussByte(-5.61f), 0);
  EXPECT_EQ(refiner::detail::gaussByte(-INFINITY), 0);
  EXPECT_EQ(refiner::detail::gaussByte(NAN), 0);
  EXPECT_EQ(refiner::detail::gaussByte(0.0f), 255);
}

TEST(RefinerRows, GaussVectorRowGivesTheReferenceBytes) {
  // Orientations, radii and sigmas of real eyes and the degenerate ones the mask accepts: a
  // radius whose inverse square overflows, an exponent factor that does, an orientation that
  // is not a number. Centres inside, left of and right of the row; every row length up to 19
  // leaves each tail, the long rows cross the whole falloff.
  const float inf = std::numeric_limits<float>::infinity();
  struct Shape {
    float c, s, A, B, K;
  };
  std::vector<Shape> shapes = {
      {1.0f, 0.0f, 1.0f / 36.0f, 1.0f / 16.0f, -0.5f},
      {0.0f, 1.0f, 1.0f / 36.0f, 1.0f / 16.0f, -2.0f},
      {1.0f, 0.0f, inf, inf, -0.5f},
      {1.0f, 0.0f, 1.0f / 36.0f, 1.0f / 16.0f, -inf},
      {NAN, NAN, 1.0f / 36.0f, 1.0f / 16.0f, -0.5f},
      {1.0f, 0.0f, 0.0f, 1.0f / 16.0f, -0.78125f},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> angle(-3.2f, 3.2f), radius(1.5f, 40.0f), sigma(0.05f, 1.99f);
  for (int i = 0; i < 40; ++i) {
    const float a = angle(rng), major = radius(rng), minor = major * (0.4f + 0.6f * (i % 7) / 6.0f);
    const float sg = sigma(rng);
    shapes.push_back({std::cos(a), std::sin(a), 1.0f / (major * major), 1.0f / (minor * minor),
                      -1.0f / ((sg + sg) * sg)});
  }
  std::vector<uint8_t> ref(300), vec(300);
  for (const Shape &sh : shapes) {
    for (int32_t width : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 122, 257}) {
      for (int32_t centerX : {0, width / 2, width + 3, -5}) {
        for (float dy : {0.0f, -1.0f, 3.0f, 17.0f, -40.0f}) {
          refiner::detail::GaussForm f;
          f.c = sh.c;
          f.s = sh.s;
          f.A = sh.A;
          f.B = sh.B;
          f.K = sh.K;
          f.centerX = centerX;
          std::fill(ref.begin(), ref.end(), 0xAB);
          std::fill(vec.begin(), vec.end(), 0xAB);
          refiner::detail::gaussRowScalar(f, dy, ref.data(), width);
          for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
            const nti::cpu::ScopedIsa force(isa);
            std::fill(vec.begin(), vec.end(), 0xAB);
            refiner::detail::gaussRow(f, dy, vec.data(), width);
            ASSERT_EQ(ref, vec) << nti::cpu::name(isa) << " width " << width << " centre "
                                << centerX << " dy " << dy << " K " << sh.K << " A " << sh.A;
          }
        }
      }
    }
  }
}

TEST(RefinerRows, GaussMaskEqualsEveryRowEvaluatedInFull) {
  // The mask evaluates only a disc around the centre and zeroes the rest; against the plain row
  // over every pixel for eye-like and extreme settings, centres at the edges included, on masks
  // that start out non-zero.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float major, minor, sigma, angle;
  };
  std::vector<Case> cases = {{6, 4, 1.0f, 0.0f},     {12, 11, 0.8f, -12.0f}, {30, 8, 1.99f, 75.0f},
                             {1e-30f, 1e-30f, 1.0f, 0.0f}, {inf, 4, 1.0f, 0.0f}, {6, 4, 1e-30f, 0.0f},
                             {6, 4, 1.0f, NAN},      {2.5f, 2.5f, 0.05f, 33.0f}, {60, 50, 1.9f, 181.0f}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f), radius(1.0f, 40.0f), sigma(0.05f, 1.99f);
  for (int i = 0; i < 30; ++i) {
    const float major = radius(rng);
    cases.push_back({major, major * (0.3f + 0.7f * (i % 5) / 4.0f), sigma(rng), angle(rng)});
  }
  for (const Case &k : cases) {
    for (int shape = 0; shape < 3; ++shape) {
      const int w = shape == 0 ? 122 : shape == 1 ? 37 : 200;
      const int h = shape == 0 ? 54 : shape == 1 ? 61 : 9;
      for (const Coord centre : {Coord{w / 2, h / 2}, Coord{0, 0}, Coord{w - 1, h / 3}, Coord{5, h - 1}}) {
        SImageGray mask;
        ASSERT_EQ(mask.createBySize(w, h), ODKResultSuccess);
        const OImage &o = mask.getOImage();
        for (int y = 0; y < h; ++y) std::memset(o.data[0] + y * o.stride[0], 0x5A, static_cast<size_t>(w));
        RadiusSet r;
        r.radiusAvg = k.major;
        r.radiusEllipseMajor = k.major;
        r.radiusEllipseMinor = k.minor;
        ASSERT_EQ(refiner::getEllipseGauseMask(r, centre, mask, k.sigma, k.angle), ODKResultSuccess);
        refiner::detail::GaussForm f;
        f.c = geometry::cosDeg(k.angle);
        f.s = geometry::sinDeg(k.angle);
        f.A = 1.0f / (k.major * k.major);
        f.B = 1.0f / (k.minor * k.minor);
        f.K = -1.0f / ((k.sigma + k.sigma) * k.sigma);
        f.centerX = centre.x;
        std::vector<uint8_t> want(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
          refiner::detail::gaussRowScalar(f, static_cast<float>(y - centre.y), want.data(), w);
          ASSERT_EQ(std::vector<uint8_t>(o.data[0] + y * o.stride[0], o.data[0] + y * o.stride[0] + w), want)
              << "row " << y << " of " << w << "x" << h << " centre " << centre.x << "," << centre.y
              << " radii " << k.major << ", " << k.minor << " sigma " << k.sigma << " angle " << k.angle;
        }
      }
    }
  }
}

}  // namespace
