// Colour conversions of the kernel library: NV12/NV21 to packed R8G8B8 (integer BT.601 full
// range, 6 fraction bits) and the row kernels of R8G8B8 to NV12/NV21 (single precision) behind
// algo::RGBtoYUV.
//
// Each conversion has one plain scalar reference and vectorised variants (SSE2 and AVX2 on
// x86-64, NEON on aarch64) that give exactly its bytes. The variant is the one of the active
// instruction set (ntiBase/nti_cpu.h); callers never see which.
#pragma once

#include <cstdint>
#include <vector>

#include "ntiBase/nti_cpu.h"
#include "orva_image_types.h"

// Whole image: rows [0, src.height).
[[nodiscard]] int ntiNV12toRGB(const OImage* src, const OImage* dst);
[[nodiscard]] int ntiNV21toRGB(const OImage* src, const OImage* dst);
// Rows [rowBegin & ~1, rowEnd & ~1). Results: 0, or 3 with the destination untouched.
[[nodiscard]] int ntiNV12toRGB(const OImage* src, const OImage* dst, int rowBegin, int rowEnd);
[[nodiscard]] int ntiNV21toRGB(const OImage* src, const OImage* dst, int rowBegin, int rowEnd);

namespace nti {

// Row-pair kernels over already validated planes. `width` and the number of rows are even;
// `rowPairs` pairs of rows are processed, each pair sharing one chroma row.
struct NvToRgbArgs {
  const uint8_t* y;
  ptrdiff_t yStride;
  const uint8_t* uv;
  ptrdiff_t uvStride;
  uint8_t* rgb;
  ptrdiff_t rgbStride;
  int width;
  int rowPairs;
};
struct RgbToNvArgs {
  const uint8_t* rgb;
  ptrdiff_t rgbStride;
  uint8_t* y;
  ptrdiff_t yStride;
  uint8_t* uv;
  ptrdiff_t uvStride;
  int width;
  int rowPairs;
};

using NvToRgbKernel = void (*)(const NvToRgbArgs& a);
using RgbToNvKernel = void (*)(const RgbToNvArgs& a);

struct ColorVariant {
  const char* name;
  cpu::Isa isa;
  NvToRgbKernel nv12ToRgb;
  NvToRgbKernel nv21ToRgb;
  RgbToNvKernel rgbToNv12;
  RgbToNvKernel rgbToNv21;
};

// Every variant this build contains and this CPU can run, the scalar reference first.
const std::vector<ColorVariant>& colorVariants();
// The variant the conversions use: the one of cpu::active().
const ColorVariant& activeColorVariant();
// Reads the processor's features now instead of on the first conversion.
void initColorVariants();

// R8G8B8 into NV12 (nv21 false) or NV21 over validated planes with the active variant.
void rgbToNv(const RgbToNvArgs& a, bool nv21);

}  // namespace nti
