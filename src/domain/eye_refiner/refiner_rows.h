// The vector rows of the refinement masks, written once over a lane set (simd::Lanes4,
// simd::Lanes8) and instantiated by each instruction set's unit. Every row does its plain loop's
// operations in its order, so each lane gives the plain loop's byte; rows narrower than a vector
// go through the plain loop itself.
#pragma once

#include <cstdint>
#include <cstring>

#include "domain/eye_refiner/refiner.h"
#include "domain/common/redness.h"
#include "ntiBase/nti_cpu.h"

namespace refiner {
namespace detail {

// Below this exponent 255 * exp(z) is under 1 (255 * e^-5.6 = 0.94): the byte is 0.
constexpr float kZeroExponent = -5.6f;
// Cells of the exponent range [-5.6, 0] for the byte lookup (see refiner.cpp).
constexpr int kGaussCells = 4096;
constexpr float kCellsPerUnit = static_cast<float>(kGaussCells) / 5.6f;

// The cell table of the Gaussian byte: the byte of z in cell i is b + (z >= next), where the
// low word of pair[i] is b and the high word the pattern of the float next.
struct GaussCells {
  const uint64_t *pair;
};
GaussCells gaussCells();

// The row functions of one instruction set.
struct RefinerRows {
  nti::cpu::Isa isa;
  void (*redMapRow)(const uint8_t *rgb, uint8_t *out, int32_t width, float scale);
  void (*gaussRow)(const GaussForm &form, float dy, uint8_t *out, int32_t width);
};
// The rows of the active instruction set, and the AVX2 rows (null where not built).
const RefinerRows &refinerRows();
extern const RefinerRows *const kAvx2RefinerRows;

template <typename L>
void redMapRowLanes(const uint8_t *rgb, uint8_t *out, int32_t width, float scale) {
  const typename L::F vScale = L::splat(scale);
  auto step = [&](int32_t x) {
    typename L::F r, g, b;
    L::loadRgb(rgb + 3 * x, r, g, b);
    L::toByteLanes(pixelRednessLanes<L>(r, g, b) * vScale, out + x);
  };
  if (width < L::kCount) {
    redMapRowScalar(rgb, out, width, scale);
    return;
  }
  // The last pixels by one more step over the row's last kCount pixels: the bytes of a pixel
  // depend on that pixel alone, so those written twice get the same byte again.
  int32_t x = 0;
  for (; x + L::kCount <= width; x += L::kCount) step(x);
  if (x < width) step(width - L::kCount);
}

// The exponents with the plain loop's operations in its order (s * dy and c * dy are the same
// products for every pixel of the row), then the cell lookups; pixels beyond the last level
// are zeros, and a vector of them all is stored without a lookup.
template <typename L>
void gaussRowLanes(const GaussForm &f, float dy, uint8_t *out, int32_t width) {
  using F = typename L::F;
  using I = typename L::I;
  const GaussCells cells = gaussCells();
  const F c = L::splat(f.c);
  const F s = L::splat(f.s);
  const F A = L::splat(f.A);
  const F B = L::splat(f.B);
  const F K = L::splat(f.K);
  const F zero = L::splat(0.0f);
  const F far = L::splat(kZeroExponent);
  const F perUnit = L::splat(kCellsPerUnit);
  const F lastCell = L::splat(static_cast<float>(kGaussCells));
  const F sdy = s * L::splat(dy);
  const F cdy = c * L::splat(dy);
  if (width < L::kCount) {
    gaussRowScalar(f, dy, out, width);
    return;
  }
  auto step = [&](int32_t x) {
    const F dx = L::fromInts(x - f.centerX);
    const F p = c * dx - sdy;
    const F q = s * dx + cdy;
    const F pp = p * p;
    const F qq = q * q;
    const F form = select(pp == zero, zero, A * pp) + select(qq == zero, zero, B * qq);
    const F z = select(form == zero, zero, K * form);
    const typename L::M live = z >= far;
    if (bits(live) == 0) {
      std::memset(out + x, 0, L::kCount);
      return;
    }
    F t = (z - far) * perUnit;
    t = select(t >= zero, t, zero);
    t = select(t <= lastCell, t, lastCell);
    const I cell = L::truncToIntV(t);
    I byte;
    F next;
    L::gatherPairs(cells.pair, cell, byte, next);
    byte = L::incrementWhere(byte, z >= next);
    L::storeLowBytes(byte, live, out + x);
  };
  // The last pixels by one more step over the row's last kCount pixels (each byte depends on
  // its own pixel only).
  int32_t x = 0;
  for (; x + L::kCount <= width; x += L::kCount) step(x);
  if (x < width) step(width - L::kCount);
}

}  // namespace detail
}  // namespace refiner
