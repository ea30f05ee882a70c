// The filled-ellipse mask row written once over a lane set (simd::Lanes4, simd::Lanes8) and
// instantiated by each instruction set's unit: the plain loop's operations in its order on
// every lane, the inside pixels set to 255.
#pragma once

#include <cstdint>
#include <cstring>

#include "domain/eye_decomposer/eyeball_mask_projector.h"
#include "ntiBase/nti_cpu.h"

namespace projector_detail {

struct EllipseRows {
  nti::cpu::Isa isa;
  void (*ellipseRow)(const EllipseForm &form, float dy, uint8_t *row, int32_t width);
};
const EllipseRows &ellipseRows();
extern const EllipseRows *const kAvx2EllipseRows;

// Internal linkage: the eight-lane unit, compiled for AVX2, has its own copy.
namespace {
// The 255 bytes of four lanes as one little-endian word (lane i is byte i).
constexpr uint32_t kBytesOfLanes[16] = {
    0x00000000u, 0x000000ffu, 0x0000ff00u, 0x0000ffffu, 0x00ff0000u, 0x00ff00ffu,
    0x00ffff00u, 0x00ffffffu, 0xff000000u, 0xff0000ffu, 0xff00ff00u, 0xff00ffffu,
    0xffff0000u, 0xffff00ffu, 0xffffff00u, 0xffffffffu};
}  // namespace

// s * dy and c * dy are the same products for the whole row. The last pixels that fill no whole
// vector take one more step over the row's last pixels: setting a pixel twice sets it once.
template <typename L>
void ellipseRowLanes(const EllipseForm &f, float dy, uint8_t *row, int32_t width) {
  using F = typename L::F;
  if (width < L::kCount) {
    ellipseRowScalar(f, dy, row, width);
    return;
  }
  const F c = L::splat(f.c);
  const F s = L::splat(f.s);
  const F major = L::splat(f.major);
  const F minor = L::splat(f.minor);
  const F one = L::splat(1.0f);
  const F sdy = s * L::splat(dy);
  const F cdy = c * L::splat(dy);
  auto step = [&](int32_t x) {
    const F dx = L::fromInts(x - f.centerX);
    const F p = (c * dx - sdy) / major;
    const F q = (s * dx + cdy) / minor;
    const int inside = bits(p * p + q * q <= one);
    if (inside == 0) return;
    for (int h = 0; h < L::kCount; h += 4) {
      uint32_t four;
      std::memcpy(&four, row + x + h, sizeof four);
      four |= kBytesOfLanes[(inside >> h) & 15];
      std::memcpy(row + x + h, &four, sizeof four);
    }
  };
  int32_t x = 0;
  for (; x + L::kCount <= width; x += L::kCount) step(x);
  if (x < width) step(width - L::kCount);
}

}  // namespace projector_detail
