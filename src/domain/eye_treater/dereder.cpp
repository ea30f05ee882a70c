#include "domain/eye_treater/dereder.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/ocumend_log.h"
#include "base/simd4.h"
#include "domain/common/redness.h"

namespace {

// Clamped to [0, 255] and truncated toward zero; a NaN (which the formulas cannot produce from
// byte inputs) would give 0 rather than an undefined conversion.
inline uint8_t toByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// Hands every row of the three images to a row function (source, mask, destination, width).
template <typename RowOp>
void forEachRow(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst, RowOp op) {
  const OImage &s = src.getOImage();
  const OImage &m = mask.getOImage();
  const OImage &d = dst.getOImage();
  for (int32_t y = 0; y < d.height; ++y) {
    op(s.data[0] + static_cast<ptrdiff_t>(y) * s.stride[0],
       m.data[0] + static_cast<ptrdiff_t>(y) * m.stride[0],
       d.data[0] + static_cast<ptrdiff_t>(y) * d.stride[0], d.width);
  }
}

}  // namespace

namespace dereder_detail {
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

}  // namespace
}  // namespace dereder_detail

int DeReder::checkInputs(const SImageRGB &src, const SImageGray &mask, const SImageRGB &dst) {
  OCU_CHECK(src.isValid());
  OCU_CHECK(dst.isValid());
  OCU_CHECK(mask.isValid());
  OCU_CHECK(mask.isFormat(OImageFormat::kOIFormatGray));
  OCU_CHECK(src.isFormat(OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(src.isSameSizeWith(mask));
  OCU_CHECK(src.isSameSizeAndFormatWith(dst));
  return ODKResultSuccess;
}

int DeRederRough::process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) {
  int retCheck = checkInputs(src, mask, dst);
  if (retCheck != ODKResultSuccess) return retCheck;
  forEachRow(src, mask, dst, [](const uint8_t *s, const uint8_t *m, uint8_t *d, int32_t width) {
    for (int32_t x = 0; x < width; ++x, s += 3, d += 3) {
      if (m[x] == 0) continue;
      const int r = s[0];
      const int t = (s[1] + s[2] + 1) >> 1;
      if (t < r) {
        d[0] = static_cast<uint8_t>(t);
        d[1] = static_cast<uint8_t>(t);
        d[2] = static_cast<uint8_t>(t);
      }
    }
  });
  return ODKResultSuccess;
}

int DeRederBlend::process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) {
  int retCheck = checkInputs(src, mask, dst);
  if (retCheck != ODKResultSuccess) return retCheck;
  forEachRow(src, mask, dst, dereder_detail::blendRow);
  return ODKResultSuccess;
}

int DeRederGimp::process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) {
  int retCheck = checkInputs(src, mask, dst);
  if (retCheck != ODKResultSuccess) return retCheck;
  forEachRow(src, mask, dst, dereder_detail::gimpRow);
  return ODKResultSuccess;
}

namespace dereder_detail {

namespace {

// The delphi pixel: darkens red by its dominance over green and blue, weighted by the mask.
inline void blendPixel(const uint8_t *s, int m, uint8_t *d) {
  const int r = s[0];
  const int g = s[1];
  const int b = s[2];
  const float redness = pixelRedness(r, g, b);
  if (redness <= 0.7f) return;
  const float rf = static_cast<float>(r);
  const float gf = static_cast<float>(g);
  const float bf = static_cast<float>(b);

  float dark = 1.775f - (0.75f * redness + 0.25f);
  if (dark < 0.0f) dark = 0.0f;
  const float e = dark * dark;
  const int rt = toByte(e * rf + 0.5f);
  const int gt = toByte((0.25f * e + 0.75f) * gf + 0.5f);
  const int bt = toByte((0.5f * e + 0.5f) * bf + 0.5f);
  blendWrite(s, m, rt, gt, bt, d);
}

// The gimp pixel: a red-dominant pixel takes a green-blue mix as its red. Green and blue are
// carried over too, so that a separate destination gets the whole treated pixel; in place they
// are rewritten with their own values.
inline void gimpWrite(const uint8_t *s, int rt, uint8_t *d) {
  const uint8_t g = s[1];
  const uint8_t b = s[2];
  d[0] = static_cast<uint8_t>(rt);
  d[1] = g;
  d[2] = b;
}

inline void gimpPixel(const uint8_t *s, uint8_t *d) {
  const float gf = static_cast<float>(s[1]);
  const float r = static_cast<float>(s[0]) * 0.513333f;
  const float b = static_cast<float>(s[2]) * 0.193333f;
  if (r > gf && r > b) gimpWrite(s, toByte((b + gf) / 1.026666f), d);
}

inline bool noneSet(const uint8_t *mask) {
  uint32_t four;
  std::memcpy(&four, mask, sizeof four);
  return four == 0;
}

}  // namespace

void blendRowScalar(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    if (mask[x] != 0) blendPixel(src + 3 * x, mask[x], dst + 3 * x);
  }
}

// Four pixels per step: the redness of every lane as the scalar pixel finds it, then the
// three target levels, then the integer blend and the write for the lanes that change, one by
// one as the scalar loop does them.
void blendRow(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  using namespace simd;
  const F4 zero = splat(0.0f);
  const F4 two = splat(2.0f);
  const F4 half = splat(0.5f);
  const F4 limit = splat(0.7f);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    if (noneSet(mask + x)) continue;
    const uint8_t *s = src + 3 * x;
    F4 r, g, b;
    loadRgb(s, r, g, b);
    const M4 weighted = fromBytes(mask + x) > zero;
    // Most pixels of an eye are far from red. Where green is at least 2, the redness is
    // r / (g + b) * sqrt(max(b / g, 1 / 4)) at most (the upper clamp only lowers it), so
    // r^2 * max(b, g / 4) <= 0.49 * (g + b)^2 * g, tested here with a margin of 1e-4 that
    // swamps the few roundings on either side, proves that the exact redness below stays
    // under 0.7: such a group is skipped without its two divisions and square root.
    const F4 quarterG = splat(0.25f) * g;
    const F4 sumGB = g + b;
    const F4 lhs = r * r * select(b > quarterG, b, quarterG);
    const F4 rhs = sumGB * sumGB * g * splat(0.4899f);
    if (bits(weighted & ~((lhs <= rhs) & (g >= two))) == 0) continue;
    const F4 redness = pixelRedness(r, g, b);
    const int change = bits(~(redness <= limit) & weighted);
    if (change == 0) continue;

    F4 dark = splat(1.775f) - (splat(0.75f) * redness + splat(0.25f));
    dark = select(dark < zero, zero, dark);
    const F4 e = dark * dark;
    int32_t rt[4], gt[4], bt[4];
    toBytes(e * r + half, rt);
    toBytes((splat(0.25f) * e + splat(0.75f)) * g + half, gt);
    toBytes((half * e + half) * b + half, bt);
    for (int i = 0; i < 4; ++i) {
      if (change & (1 << i)) blendWrite(s + 3 * i, mask[x + i], rt[i], gt[i], bt[i], dst + 3 * (x + i));
    }
  }
  blendRowScalar(src + 3 * x, mask + x, dst + 3 * x, width - x);
}

void gimpRowScalar(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    if (mask[x] != 0) gimpPixel(src + 3 * x, dst + 3 * x);
  }
}

void gimpRow(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  using namespace simd;
  const F4 zero = splat(0.0f);
  const F4 redWeight = splat(0.513333f);
  const F4 blueWeight = splat(0.193333f);
  const F4 divisor = splat(1.026666f);
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    if (noneSet(mask + x)) continue;
    const uint8_t *s = src + 3 * x;
    F4 r, g, b;
    loadRgb(s, r, g, b);
    r = r * redWeight;
    b = b * blueWeight;
    const int change = bits((r > g) & (r > b) & (fromBytes(mask + x) > zero));
    if (change == 0) continue;
    int32_t rt[4];
    toBytes((b + g) / divisor, rt);
    for (int i = 0; i < 4; ++i) {
      if (change & (1 << i)) gimpWrite(s + 3 * i, rt[i], dst + 3 * (x + i));
    }
  }
  gimpRowScalar(src + 3 * x, mask + x, dst + 3 * x, width - x);
}

}  // namespace dereder_detail
