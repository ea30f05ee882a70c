// The flood fill against the plain scanline fill it stands for (seeds at every oldVal pixel
// whose right neighbour holds newVal, tested pair by pair): the same bytes on random masks of
// few values, from random seeds, in grey and NV21 images with padded strides.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/img_painter.h"
#include "base/ocumend_log.h"

namespace {

void referenceFill(std::vector<uint8_t>& px, int w, int h, int stride, Coord seed, uint8_t oldVal,
                   uint8_t newVal) {
  if (oldVal == newVal) return;
  std::vector<Coord> stack{seed};
  auto scan = [&](int r, int xl, int xr) {
    if (r < 0 || r >= h) return;
    uint8_t* row = px.data() + r * stride;
    for (int c = xl; c < xr; ++c)
      if (row[c] == oldVal && row[c + 1] == newVal) stack.push_back({c, r});
    if (row[xr] == oldVal) stack.push_back({xr, r});
  };
  while (!stack.empty()) {
    const Coord p = stack.back();
    stack.pop_back();
    uint8_t* row = px.data() + p.y * stride;
    if (row[p.x] == oldVal) row[p.x] = newVal;
    int xr = p.x, xl = p.x;
    for (int c = p.x + 1; c < w && row[c] == oldVal; ++c) row[xr = c] = newVal;
    for (int c = p.x - 1; c >= 0 && row[c] == oldVal; --c) row[xl = c] = newVal;
    scan(p.y + 1, xl, xr);
    scan(p.y - 1, xl, xr);
  }
}

TEST(PainterFill, FloodFillEqualsThePairByPairScanlineFill) {
  std::mt19937 rng(41);
  const uint8_t values[] = {0, 255, 7};
  for (int round = 0; round < 300; ++round) {
    const int w = 1 + static_cast<int>(rng() % 70);
    const int h = 1 + static_cast<int>(rng() % 40);
    const int stride = w + static_cast<int>(rng() % 5);
    // Mostly oldVal with walls, like an eye outline, or an even mix of the three values.
    const bool sparse = round % 2 == 0;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * h * 3 / 2 + stride);
    for (auto& v : px) v = sparse ? (rng() % 6 == 0 ? 255 : 0) : values[rng() % 3];
    const Coord seed{static_cast<int>(rng() % w), static_cast<int>(rng() % h)};
    const uint8_t oldVal = values[rng() % 3];
    const uint8_t newVal = values[rng() % 3];
    std::vector<uint8_t> want = px;
    referenceFill(want, w, h, stride, seed, oldVal, newVal);
    OImage img{};
    img.format = round % 3 == 0 ? kOIFormatNV21 : kOIFormatGray;
    img.width = w;
    img.height = h;
    img.data[0] = px.data();
    img.stride[0] = stride;
    img.data[1] = px.data() + static_cast<size_t>(stride) * h;
    img.stride[1] = stride;
    ASSERT_EQ(Painter::floodFill(img, seed, oldVal, newVal), ODKResultSuccess);
    ASSERT_EQ(px, want) << "round " << round << " " << w << "x" << h << " seed " << seed.x << ","
                        << seed.y << " old " << int{oldVal} << " new " << int{newVal};
  }
}

}  // namespace
