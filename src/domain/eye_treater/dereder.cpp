/*
 * Replaces the red of masked pixels in an R8G8B8 image by three alternative methods, each behind
 * its own class. Each call first runs checkInputs, then walks the images row by row. The blend and
 * gimp rows go through the table that deRederRows picks for the active instruction set, while the
 * rough method keeps its loop inline. Pixels that are unmasked or not red enough are skipped
 * rather than copied, so the destination must already hold the picture before the call.
 */
#include "domain/eye_treater/dereder.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/ocumend_log.h"
#include "ntiBase/simd4.h"
#include "domain/common/redness.h"
#include "domain/common/row_variants.h"
#include "domain/eye_treater/dereder_rows.h"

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
  // The destination's width and height drive all three images, which holds only because
  // checkInputs has already found the sizes equal. Each image steps by its own stride, so their
  // row padding may differ.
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
      // The mask is only a switch here: level 1 corrects as fully as level 255.
      if (m[x] == 0) continue;
      const int r = s[0];
      // Rounded mean of green and blue, which becomes the grey of the pixel if it is below red:
      // (200, 60, 81) gives (141 + 1) >> 1 = 71, so 71 goes into all three channels.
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

// The red map only spares work: pixels it passes still take the exact redness test in blendPixel.
// It must come from the same src with the same scale, or red pixels could be skipped. An unusable
// map or scale falls back to process, which does the full test on every masked pixel.
int DeRederBlend::processWithRedMap(const SImageRGB &src, const SImageGray &mask,
                                    const SImageGray &redMap, float scale, SImageRGB &dst) {
  const int skipLevel = dereder_detail::redMapSkipLevel(scale);
  if (skipLevel < 0 || !redMap.isValid() || !redMap.isFormat(OImageFormat::kOIFormatGray) ||
      !src.isValid() || !src.isSameSizeWith(redMap))
    return process(src, mask, dst);
  int retCheck = checkInputs(src, mask, dst);
  if (retCheck != ODKResultSuccess) return retCheck;
  const OImage &s = src.getOImage();
  const OImage &m = mask.getOImage();
  const OImage &r = redMap.getOImage();
  const OImage &d = dst.getOImage();
  for (int32_t y = 0; y < d.height; ++y) {
    dereder_detail::blendRowWithRedMap(s.data[0] + static_cast<ptrdiff_t>(y) * s.stride[0],
                                       m.data[0] + static_cast<ptrdiff_t>(y) * m.stride[0],
                                       r.data[0] + static_cast<ptrdiff_t>(y) * r.stride[0],
                                       skipLevel, d.data[0] + static_cast<ptrdiff_t>(y) * d.stride[0],
                                       d.width);
  }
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
  // At redness 0.7 the formula below gives dark = 1, so the targets equal the source and the
  // correction sets in without a visible step.
  if (redness <= 0.7f) return;
  const float rf = static_cast<float>(r);
  const float gf = static_cast<float>(g);
  const float bf = static_cast<float>(b);

  // For (200, 100, 100) redness is 1, dark 0.775 and e about 0.6, giving targets of 120, 90 and
  // 80.
  float dark = 1.775f - (0.75f * redness + 0.25f);
  // Past a redness of about 2.03 dark turns negative; squaring it unclamped would make e grow
  // again and bring red back.
  if (dark < 0.0f) dark = 0.0f;
  const float e = dark * dark;
  const int rt = toByte(e * rf + 0.5f);
  const int gt = toByte((0.25f * e + 0.75f) * gf + 0.5f);
  const int bt = toByte((0.5f * e + 0.5f) * bf + 0.5f);
  blendWrite(s, m, rt, gt, bt, d);
}

inline void gimpPixel(const uint8_t *s, uint8_t *d) {
  const float gf = static_cast<float>(s[1]);
  const float r = static_cast<float>(s[0]) * 0.513333f;
  const float b = static_cast<float>(s[2]) * 0.193333f;
  // Red must exceed both others after weighting. (200, 60, 60) gives r = 102.7 and b = 11.6, so
  // the new red is 71.6 / 1.026666, truncated to 69.
  if (r > gf && r > b) gimpWrite(s, toByte((b + gf) / 1.026666f), d);
}

}  // namespace

void blendRowScalar(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    if (mask[x] != 0) blendPixel(src + 3 * x, mask[x], dst + 3 * x);
  }
}

void blendRow(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  deRederRows().blendRow(src, mask, dst, width);
}

namespace {

void blendRowWithRedMapScalar(const uint8_t *src, const uint8_t *mask, const uint8_t *redMap,
                              int skipLevel, uint8_t *dst, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    if (mask[x] != 0 && redMap[x] > skipLevel) blendPixel(src + 3 * x, mask[x], dst + 3 * x);
  }
}

}  // namespace

// Highest map byte that proves redness is below 0.7, or -1 if the scale allows no such proof.
int redMapSkipLevel(float scale) {
  if (!(scale >= 100.0f) || !std::isfinite(scale)) return -1;
  // Both factors have 24 significant bits: the double product is exact.
  const double reach = static_cast<double>(0.7f) * static_cast<double>(scale);
  // The extra 1 leaves room for rounding in the map's own float product. Scale 100 gives
  // floor(69.99...) - 1 = 68, so bytes from 69 up are tested exactly.
  const double level = std::floor(reach) - 1.0;
  // The cap at 254 keeps saturated bytes of 255, whose true value is unknown, from being skipped.
  return level > 254.0 ? 254 : level < 0.0 ? -1 : static_cast<int>(level);
}

void blendRowWithRedMap(const uint8_t *src, const uint8_t *mask, const uint8_t *redMap,
                        int skipLevel, uint8_t *dst, int32_t width) {
  deRederRows().blendRowWithRedMap(src, mask, redMap, skipLevel, dst, width);
}

void gimpRowScalar(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    if (mask[x] != 0) gimpPixel(src + 3 * x, dst + 3 * x);
  }
}

void gimpRow(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width) {
  deRederRows().gimpRow(src, mask, dst, width);
}

const DeRederRows &deRederRows() {
  // The blend and gimp rows share one signature, so swapping them in these initialisers would
  // still compile.
  static const DeRederRows scalar = {nti::cpu::Isa::kScalar, blendRowScalar, gimpRowScalar,
                                     blendRowWithRedMapScalar};
  static const DeRederRows lanes4 = {ocu::lanes4Isa(), blendRowLanes<simd::Lanes4>,
                                     gimpRowLanes<simd::Lanes4>,
                                     blendRowLanesWithRedMap<simd::Lanes4>};
  return ocu::pickRows(scalar, lanes4, kAvx2DeRederRows);
}

}  // namespace dereder_detail
