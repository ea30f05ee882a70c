// Row-pair kernels behind the colour conversions: the scalar reference arithmetic, shared by
// every variant for the columns its vectors do not cover, and the vectorised variants.
#pragma once

#include <cstdint>

#include "imgproc/nti_color.h"

namespace nti {
namespace detail {

// One pair of rows and its chroma row.
struct NvRows {
  const uint8_t* y0;
  const uint8_t* y1;
  const uint8_t* uv;
  uint8_t* rgb0;
  uint8_t* rgb1;
};
struct RgbRows {
  const uint8_t* rgb0;
  const uint8_t* rgb1;
  uint8_t* y0;
  uint8_t* y1;
  uint8_t* uv;
};

// The helpers have internal linkage: every instruction-set file compiles its own copy with its
// own flags, and the linker can never hand an AVX2 copy to the baseline code.
namespace {

// NV12/NV21 -> RGB, integer BT.601 full range with 6 fraction bits. The three offsets hold the
// rounding half (32). Products are unsigned 32-bit and truncated before the sums.
inline uint8_t clampRgb(int32_t v) {
  if (v < 0) return 0;
  if (v >= 16384) return 255;
  return static_cast<uint8_t>(v >> 6);
}

template <bool kNV21>
inline void nvPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, uint8_t* rgb0,
                         uint8_t* rgb1, int x0, int x1) {
  for (int x = x0; x < x1; x += 2) {
    const uint32_t u = kNV21 ? uv[x + 1] : uv[x];
    const uint32_t v = kNV21 ? uv[x] : uv[x + 1];
    const int32_t rt = static_cast<int32_t>((v * 2940160u) >> 15) - 11453;
    const int32_t gt = 8701 - static_cast<int32_t>((u * 721696u) >> 15) -
                       static_cast<int32_t>((v * 1497600u) >> 15);
    const int32_t bt = static_cast<int32_t>((u * 3716096u) >> 15) - 14484;
    const uint8_t* ys[2] = {y0, y1};
    uint8_t* outs[2] = {rgb0, rgb1};
    for (int r = 0; r < 2; ++r) {
      for (int dx = 0; dx < 2; ++dx) {
        const int32_t base = static_cast<int32_t>(ys[r][x + dx]) * 64;
        uint8_t* o = outs[r] + 3 * (x + dx);
        o[0] = clampRgb(base + rt);
        o[1] = clampRgb(base + gt);
        o[2] = clampRgb(base + bt);
      }
    }
  }
}

// RGB -> NV12/NV21 in single precision, each value clamped to [0, 255] and truncated; the chroma
// of a 2x2 block is the rounded mean of its four truncated values.
inline int clampTrunc(float f) {
  if (f < 0.0f) f = 0.0f;
  if (f > 255.0f) f = 255.0f;
  return static_cast<int>(f);
}

template <bool kNV21>
inline void rgbPairScalar(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1,
                          uint8_t* uv, int x0, int x1) {
  for (int x = x0; x < x1; x += 2) {
    int sumCb = 0;
    int sumCr = 0;
    const uint8_t* ins[2] = {rgb0, rgb1};
    uint8_t* ys[2] = {y0, y1};
    for (int r = 0; r < 2; ++r) {
      for (int dx = 0; dx < 2; ++dx) {
        const uint8_t* px = ins[r] + 3 * (x + dx);
        const float R = px[0];
        const float G = px[1];
        const float B = px[2];
        const float Y = (0.299f * R + 0.587f * G) + 0.114f * B;
        const float Cb = ((-0.1687f * R - 0.3313f * G) + 0.5f * B) + 128.0f;
        const float Cr = ((0.5f * R - 0.4187f * G) - 0.0813f * B) + 128.0f;
        ys[r][x + dx] = static_cast<uint8_t>(clampTrunc(Y));
        sumCb += clampTrunc(Cb);
        sumCr += clampTrunc(Cr);
      }
    }
    const auto cb = static_cast<uint8_t>((sumCb + 2) >> 2);
    const auto cr = static_cast<uint8_t>((sumCr + 2) >> 2);
    uv[x] = kNV21 ? cr : cb;
    uv[x + 1] = kNV21 ? cb : cr;
  }
}

// Row pair p of the arguments.
inline NvRows nvRows(const NvToRgbArgs& a, int p) {
  const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(p);
  return {a.y + row * a.yStride, a.y + (row + 1) * a.yStride, a.uv + p * a.uvStride,
          a.rgb + row * a.rgbStride, a.rgb + (row + 1) * a.rgbStride};
}
inline RgbRows rgbRows(const RgbToNvArgs& a, int p) {
  const ptrdiff_t row = 2 * static_cast<ptrdiff_t>(p);
  return {a.rgb + row * a.rgbStride, a.rgb + (row + 1) * a.rgbStride, a.y + row * a.yStride,
          a.y + (row + 1) * a.yStride, a.uv + p * a.uvStride};
}

}  // namespace

// Variants. The x86-64 ones exist in every x86-64 build (the AVX2 ones are handed out only when
// the CPU has it); NEON exists in aarch64 builds.
void nv12ToRgbScalar(const NvToRgbArgs& a);
void nv21ToRgbScalar(const NvToRgbArgs& a);
void rgbToNv12Scalar(const RgbToNvArgs& a);
void rgbToNv21Scalar(const RgbToNvArgs& a);

#if defined(__x86_64__)
void nv12ToRgbSse2(const NvToRgbArgs& a);
void nv21ToRgbSse2(const NvToRgbArgs& a);
void rgbToNv12Sse2(const RgbToNvArgs& a);
void rgbToNv21Sse2(const RgbToNvArgs& a);
void nv12ToRgbAvx2(const NvToRgbArgs& a);
void nv21ToRgbAvx2(const NvToRgbArgs& a);
void rgbToNv12Avx2(const RgbToNvArgs& a);
void rgbToNv21Avx2(const RgbToNvArgs& a);
#endif

#if defined(__aarch64__)
void nv12ToRgbNeon(const NvToRgbArgs& a);
void nv21ToRgbNeon(const NvToRgbArgs& a);
void rgbToNv12Neon(const RgbToNvArgs& a);
void rgbToNv21Neon(const RgbToNvArgs& a);
#endif

}  // namespace detail
}  // namespace nti
