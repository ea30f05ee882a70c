// Synthetic planes for the kernel benchmarks: smooth structure plus noise, so that filters do
// real work and no branch is predicted for free.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "orva_image_types.h"

namespace ocu_bench {

// An 8-bit grey plane with tightly packed rows and its record.
struct Grey {
  std::vector<uint8_t> px;
  OImage rec{};
  Grey(int w, int h, uint32_t seed) : px(static_cast<size_t>(w) * h) {
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double v = 128 + 90 * std::sin(x * 0.013 + seed) * std::cos(y * 0.021) +
                         static_cast<int>(rng() % 41) - 20;
        px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    rec.format = kOIFormatGray;
    rec.width = w;
    rec.height = h;
    rec.stride[0] = w;
    rec.data[0] = px.data();
  }
};

}  // namespace ocu_bench
