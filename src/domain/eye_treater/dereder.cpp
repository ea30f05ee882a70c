#include "domain/eye_treater/dereder.h"

#include <cmath>
#include <cstdint>

#include "base/ocumend_log.h"

namespace {

// Clamped to [0, 255] and truncated toward zero; a NaN (which the formulas cannot produce from
// byte inputs) would give 0 rather than an undefined conversion.
inline uint8_t toByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// Visits every pixel of dst with the matching pixel of src and the mask value; the pixel
// operation reads src's three bytes before writing dst's and writes only what it changes.
template <typename PixelOp>
void forEachMaskedPixel(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst, PixelOp op) {
  const OImage &s = src.getOImage();
  const OImage &m = mask.getOImage();
  const OImage &d = dst.getOImage();
  for (int32_t y = 0; y < d.height; ++y) {
    const uint8_t *srcRow = s.data[0] + static_cast<ptrdiff_t>(y) * s.stride[0];
    const uint8_t *maskRow = m.data[0] + static_cast<ptrdiff_t>(y) * m.stride[0];
    uint8_t *dstRow = d.data[0] + static_cast<ptrdiff_t>(y) * d.stride[0];
    for (int32_t x = 0; x < d.width; ++x) {
      const int mv = maskRow[x];
      if (mv == 0) continue;
      const ptrdiff_t off = static_cast<ptrdiff_t>(x) * 3;
      op(srcRow + off, mv, dstRow + off);
    }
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
  forEachMaskedPixel(src, mask, dst, [](const uint8_t *s, int /*m*/, uint8_t *d) {
    const int r = s[0];
    const int t = (s[1] + s[2] + 1) >> 1;
    if (t < r) {
      d[0] = static_cast<uint8_t>(t);
      d[1] = static_cast<uint8_t>(t);
      d[2] = static_cast<uint8_t>(t);
    }
  });
  return ODKResultSuccess;
}

int DeRederBlend::process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) {
  int retCheck = checkInputs(src, mask, dst);
  if (retCheck != ODKResultSuccess) return retCheck;
  forEachMaskedPixel(src, mask, dst, [](const uint8_t *s, int m, uint8_t *d) {
    const int r = s[0];
    const int g = s[1];
    const int b = s[2];
    const float rf = static_cast<float>(r);
    const float gf = static_cast<float>(g);
    const float bf = static_cast<float>(b);

    const float ratio = (g >= 2) ? bf / gf : bf;
    float balance = std::sqrt(ratio);
    if (balance > 1.5f) balance = 1.5f;
    if (balance < 0.5f) balance = 0.5f;
    float sum = gf + bf;
    if (sum == 0.0f) sum = 1.0f;
    const float redness = rf / sum * balance;
    if (redness <= 0.7f) return;

    float dark = 1.775f - (0.75f * redness + 0.25f);
    if (dark < 0.0f) dark = 0.0f;
    const float e = dark * dark;
    const int rt = toByte(e * rf + 0.5f);
    const int gt = toByte((0.25f * e + 0.75f) * gf + 0.5f);
    const int bt = toByte((0.5f * e + 0.5f) * bf + 0.5f);

    const int keep = 256 - m;
    d[0] = static_cast<uint8_t>((keep * r + rt * m) >> 8);
    d[1] = static_cast<uint8_t>((keep * g + gt * m) >> 8);
    d[2] = static_cast<uint8_t>((keep * b + bt * m) >> 8);
  });
  return ODKResultSuccess;
}

int DeRederGimp::process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) {
  int retCheck = checkInputs(src, mask, dst);
  if (retCheck != ODKResultSuccess) return retCheck;
  forEachMaskedPixel(src, mask, dst, [](const uint8_t *s, int /*m*/, uint8_t *d) {
    const uint8_t g = s[1];
    const uint8_t bl = s[2];
    const float gf = static_cast<float>(g);
    const float r = static_cast<float>(s[0]) * 0.513333f;
    const float b = static_cast<float>(bl) * 0.193333f;
    if (r > gf && r > b) {
      // Green and blue are carried over too, so that a separate destination gets the whole
      // treated pixel; in place they are rewritten with their own values.
      d[0] = toByte((b + gf) / 1.026666f);
      d[1] = g;
      d[2] = bl;
    }
  });
  return ODKResultSuccess;
}
