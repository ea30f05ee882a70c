// Test images for the fixed-point guided filter: 8-bit planes (or NV12/NV21 images) with rows
// wider than the image, and scenes of the kind the filter is meant for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "orva_image_types.h"

namespace gf_fixed_test {

struct Img {
  std::vector<uint8_t> luma, chroma;
  OImage rec{};
  explicit Img(int w, int h, OImageFormat f = kOIFormatGray, int pad = 3) {
    rec.format = f;
    rec.width = w;
    rec.height = h;
    rec.stride[0] = w + pad;
    luma.assign(static_cast<size_t>(rec.stride[0]) * h, 0xEE);
    rec.data[0] = luma.data();
    if (f == kOIFormatNV12 || f == kOIFormatNV21) {
      rec.stride[1] = w + pad;
      chroma.assign(static_cast<size_t>(rec.stride[1]) * (h / 2), 0x5A);
      rec.data[1] = chroma.data();
    }
  }
  Img(const Img& o) : luma(o.luma), chroma(o.chroma), rec(o.rec) {
    rec.data[0] = luma.data();
    if (!chroma.empty()) rec.data[1] = chroma.data();
  }
  Img& operator=(const Img&) = delete;
  int w() const { return rec.width; }
  int h() const { return rec.height; }
  uint8_t& at(int x, int y) { return luma[static_cast<size_t>(y) * rec.stride[0] + x]; }
  uint8_t at(int x, int y) const { return luma[static_cast<size_t>(y) * rec.stride[0] + x]; }
};

inline uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A guide: a slanted gradient with a slow ripple, a bright disc and a dark rectangle (sharp
// edges), and sensor-like noise.
inline void paintScene(Img& img, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  const int w = img.w(), h = img.h();
  const double cx = 0.35 * w, cy = 0.5 * h, rad = 0.2 * std::min(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 50 + 110.0 * x / w * (0.5 + 0.5 * y / h) +
                 30 * std::sin(x * 0.05 + seed) * std::cos(y * 0.04);
      if (std::hypot(x - cx, y - cy) < rad) v = 205 + 0.1 * (x - cx);
      if (x > 0.6 * w && x < 0.85 * w && y > 0.2 * h && y < 0.6 * h) v -= 70;
      img.at(x, y) = clamp8(v + noise(rng));
    }
}

// An input to be steered by the guide: a soft blob that half follows the guide's disc, a step,
// and noise (like a red map over an eye).
inline void paintMask(Img& img, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 12.0);
  const int w = img.w(), h = img.h();
  const double cx = 0.38 * w, cy = 0.48 * h, rad = 0.22 * std::min(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy) / rad;
      double v = 230 * std::exp(-d * d * d * d) + (y > 0.7 * h ? 40 : 0);
      img.at(x, y) = clamp8(v + noise(rng));
    }
}

inline bool sameLuma(const Img& a, const Img& b) {
  for (int y = 0; y < a.h(); ++y)
    for (int x = 0; x < a.w(); ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

struct Closeness {
  double within3;  // share of pixels within +-3
  int maxDiff;
  double meanDiff;
};

inline Closeness compare(const Img& a, const Img& b) {
  long long near = 0, sum = 0;
  int worst = 0;
  for (int y = 0; y < a.h(); ++y)
    for (int x = 0; x < a.w(); ++x) {
      const int d = std::abs(a.at(x, y) - b.at(x, y));
      near += d <= 3;
      sum += d;
      worst = std::max(worst, d);
    }
  const double px = static_cast<double>(a.w()) * a.h();
  return {near / px, worst, sum / px};
}

}  // namespace gf_fixed_test
