/*
 * Converts packed RGB to a luma plane with interleaved chroma, and back. Going out, luma is
 * written per pixel but chroma is averaged over a 2x2 block and stored once; coming back, four
 * pixels share that pair, so colour detail inside a block is lost. No state is kept, and both
 * directions round through toByte.
 */
#include "common/yuv_convert.h"

#include <cmath>

namespace ocu_tools {
namespace {

inline uint8_t toByte(double v) {
  // Round half up, clamped: NaN cannot occur since every input is a byte.
  const double r = std::floor(v + 0.5);
  // Clamping comes before the cast, since casting a double outside the byte range is undefined.
  // Pure red gives Cr 255.5, which rounds to 256 and is stored as 255.
  if (r <= 0.0) return 0;
  if (r >= 255.0) return 255;
  return static_cast<uint8_t>(r);
}

}  // namespace

void rgbToNv(const uint8_t* rgb, int32_t width, int32_t height, ChromaOrder order,
             uint8_t* luma, int32_t lumaStride, uint8_t* chroma, int32_t chromaStride) {
  const size_t rgbStride = static_cast<size_t>(width) * 3;
  for (int32_t y = 0; y + 1 < height; y += 2) {
    for (int32_t x = 0; x + 1 < width; x += 2) {
      double sr = 0, sg = 0, sb = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = rgb + static_cast<size_t>(y + dy) * rgbStride +
                             static_cast<size_t>(x + dx) * 3;
          const double r = p[0], g = p[1], b = p[2];
          luma[static_cast<size_t>(y + dy) * static_cast<size_t>(lumaStride) +
               static_cast<size_t>(x + dx)] = toByte(0.299 * r + 0.587 * g + 0.114 * b);
          sr += r;
          sg += g;
          sb += b;
        }
      }
      sr *= 0.25;
      sg *= 0.25;
      sb *= 0.25;
      const uint8_t cb = toByte(128.0 - 0.168736 * sr - 0.331264 * sg + 0.5 * sb);
      const uint8_t cr = toByte(128.0 + 0.5 * sr - 0.418688 * sg - 0.081312 * sb);
      // x is even here, so it is also the byte offset of the block's pair.
      uint8_t* c = chroma + static_cast<size_t>(y / 2) * static_cast<size_t>(chromaStride) +
                   static_cast<size_t>(x);
      c[0] = order == ChromaOrder::kVU ? cr : cb;
      c[1] = order == ChromaOrder::kVU ? cb : cr;
    }
  }
}

void yuvPixelToRgb(int y, int cb, int cr, double rgb[3]) {
  // The casts select the double overload; without them this would call itself.
  yuvPixelToRgb(double(y), double(cb), double(cr), rgb);
}

// Results are neither rounded nor clamped: 76, 85, 255 gives about 254.05, 0.10, -0.20.
void yuvPixelToRgb(double y, double cb, double cr, double rgb[3]) {
  const double u = cb - 128.0, v = cr - 128.0;
  rgb[0] = y + 1.402 * v;
  rgb[1] = y - 0.344136 * u - 0.714136 * v;
  rgb[2] = y + 1.772 * u;
}

void nvToRgb(const uint8_t* luma, int32_t lumaStride, const uint8_t* chroma,
             int32_t chromaStride, int32_t width, int32_t height, ChromaOrder order,
             uint8_t* rgb) {
  const size_t rgbStride = static_cast<size_t>(width) * 3;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* lrow = luma + static_cast<size_t>(y) * static_cast<size_t>(lumaStride);
    const uint8_t* crow = chroma + static_cast<size_t>(y / 2) * static_cast<size_t>(chromaStride);
    uint8_t* out = rgb + static_cast<size_t>(y) * rgbStride;
    for (int32_t x = 0; x < width; ++x) {
      // Clearing the lowest bit sends x = 4 and x = 5 to the same pair.
      const uint8_t* pair = crow + static_cast<size_t>(x & ~1);
      const int cb = order == ChromaOrder::kVU ? pair[1] : pair[0];
      const int cr = order == ChromaOrder::kVU ? pair[0] : pair[1];
      double px[3];
      yuvPixelToRgb(lrow[x], cb, cr, px);
      out[3 * x + 0] = toByte(px[0]);
      out[3 * x + 1] = toByte(px[1]);
      out[3 * x + 2] = toByte(px[2]);
    }
  }
}

}  // namespace ocu_tools
