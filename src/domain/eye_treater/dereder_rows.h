// The vector rows of the two float de-red methods, written once over a lane set
// (simd::Lanes4, simd::Lanes8) and instantiated by each instruction set's unit. The lanes do the
// plain pixel's operations in its order, so the target levels are the plain loop's; the integer
// blend and the writes of the pixels that change go lane by lane, as the plain loop does them.
#pragma once

#include <cstdint>

#include "domain/eye_treater/dereder.h"
#include "domain/common/redness.h"
#include "ntiBase/nti_cpu.h"

namespace dereder_detail {

struct DeRederRows {
  nti::cpu::Isa isa;
  void (*blendRow)(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);
  void (*gimpRow)(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);
  void (*blendRowWithRedMap)(const uint8_t *src, const uint8_t *mask, const uint8_t *redMap,
                             int skipLevel, uint8_t *dst, int32_t width);
};
const DeRederRows &deRederRows();
extern const DeRederRows *const kAvx2DeRederRows;

// Internal linkage: the eight-lane unit, compiled for AVX2, has its own copies.
namespace {

// The delphi blend of a pixel with its target levels, weighted by the mask value m (1 ... 255).
inline void blendWrite(const uint8_t *s, int m, int rt, int gt, int bt, uint8_t *d) {
  const int r = s[0];
  const int g = s[1];
  const int b = s[2];
  const int keep = 256 - m;
  d[0] = static_cast<uint8_t>((keep * r + rt * m) >> 8);
  d[1] = static_cast<uint8_t>((keep * g + gt * m) >> 8);
  d[2] = static_cast<uint8_t>((keep * b + bt * m) >> 8);
}

// The gimp pixel's write: a green-blue mix as red; green and blue are carried over too, so that
// a separate destination gets the whole treated pixel (in place they are rewritten unchanged).
inline void gimpWrite(const uint8_t *s, int rt, uint8_t *d) {
  const uint8_t g = s[1];
  const uint8_t b = s[2];
  d[0] = static_cast<uint8_t>(rt);
  d[1] = g;
  d[2] = b;
}

}  // namespace

// With a red map (or null), groups whose map bytes are all at most skipLevel are skipped.
template <typename L>
void blendRowLanesWithRedMap(const uint8_t *src, const uint8_t *mask, const uint8_t *redMap,
                             int skipLevel, uint8_t *dst, int32_t width) {
  using F = typename L::F;
  constexpr int kN = L::kCount;
  const F zero = L::splat(0.0f);
  const F two = L::splat(2.0f);
  const F half = L::splat(0.5f);
  const F limit = L::splat(0.7f);
  int32_t x = 0;
  for (; x + kN <= width; x += kN) {
    if (L::noneSet(mask + x)) continue;
    if (redMap != nullptr && L::allAtMost(redMap + x, skipLevel)) continue;
    const uint8_t *s = src + 3 * x;
    F r, g, b;
    L::loadRgb(s, r, g, b);
    const typename L::M weighted = L::fromBytes(mask + x) > zero;
    // Most pixels of an eye are far from red. Where green is at least 2, the redness is
    // r / (g + b) * sqrt(max(b / g, 1 / 4)) at most (the upper clamp only lowers it), so
    // r^2 * max(b, g / 4) <= 0.49 * (g + b)^2 * g, tested here with a margin of 1e-4 that
    // swamps the few roundings on either side, proves that the exact redness below stays
    // under 0.7: such a group is skipped without its two divisions and square root.
    const F quarterG = L::splat(0.25f) * g;
    const F sumGB = g + b;
    const F lhs = r * r * select(b > quarterG, b, quarterG);
    const F rhs = sumGB * sumGB * g * L::splat(0.4899f);
    if (bits(weighted & ~((lhs <= rhs) & (g >= two))) == 0) continue;
    const F redness = pixelRednessLanes<L>(r, g, b);
    const int change = bits(~(redness <= limit) & weighted);
    if (change == 0) continue;

    F dark = L::splat(1.775f) - (L::splat(0.75f) * redness + L::splat(0.25f));
    dark = select(dark < zero, zero, dark);
    const F e = dark * dark;
    const F rt = L::byteValue(e * r + half);
    const F gt = L::byteValue((L::splat(0.25f) * e + L::splat(0.75f)) * g + half);
    const F bt = L::byteValue((half * e + half) * b + half);
    // The integer blend (keep * v + t * m) >> 8 with keep = 256 - m, in float: both products
    // and their sum are integers below 2^16, so exact, and scaling by 2^-8 then truncating is
    // the shift.
    const F m = L::fromBytes(mask + x);
    const F keep = L::splat(256.0f) - m;
    const F shift = L::splat(1.0f / 256.0f);
    L::storeRgbWhere((keep * r + rt * m) * shift, (keep * g + gt * m) * shift,
                     (keep * b + bt * m) * shift, ~(redness <= limit) & weighted, dst + 3 * x);
  }
  blendRowScalar(src + 3 * x, mask + x, dst + 3 * x, width - x);
}

template <typename L>
void blendRowLanes(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  blendRowLanesWithRedMap<L>(src, mask, nullptr, -1, dst, width);
}

template <typename L>
void gimpRowLanes(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  using F = typename L::F;
  constexpr int kN = L::kCount;
  const F zero = L::splat(0.0f);
  const F redWeight = L::splat(0.513333f);
  const F blueWeight = L::splat(0.193333f);
  const F divisor = L::splat(1.026666f);
  int32_t x = 0;
  for (; x + kN <= width; x += kN) {
    if (L::noneSet(mask + x)) continue;
    const uint8_t *s = src + 3 * x;
    F r, g, b;
    L::loadRgb(s, r, g, b);
    r = r * redWeight;
    b = b * blueWeight;
    const int change = bits((r > g) & (r > b) & (L::fromBytes(mask + x) > zero));
    if (change == 0) continue;
    int32_t rt[kN];
    L::toBytes((b + g) / divisor, rt);
    for (int i = 0; i < kN; ++i) {
      if (change & (1 << i)) gimpWrite(s + 3 * i, rt[i], dst + 3 * (x + i));
    }
  }
  gimpRowScalar(src + 3 * x, mask + x, dst + 3 * x, width - x);
}

}  // namespace dereder_detail
