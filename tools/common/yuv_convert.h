// Full-range BT.601 conversions between packed RGB and the two semi-planar 4:2:0 layouts, the
// colour space that JPEG uses and that the library works in.
#pragma once

#include <cstdint>

namespace ocu_tools {

enum class ChromaOrder {
  kVU,  // NV21: Cr then Cb
  kUV,  // NV12: Cb then Cr
};

// Tightly packed RGB (width * 3 bytes per row) into a luma plane and an interleaved chroma plane
// of the given strides. Width and height must be even; chroma is the mean over each 2x2 block.
void rgbToNv(const uint8_t* rgb, int32_t width, int32_t height, ChromaOrder order,
             uint8_t* luma, int32_t lumaStride, uint8_t* chroma, int32_t chromaStride);

// The reverse; every pixel of a 2x2 block takes the block's chroma pair. Width and height even.
void nvToRgb(const uint8_t* luma, int32_t lumaStride, const uint8_t* chroma,
             int32_t chromaStride, int32_t width, int32_t height, ChromaOrder order,
             uint8_t* rgb);

// One pixel, for measurements.
void yuvPixelToRgb(int y, int cb, int cr, double rgb[3]);
void yuvPixelToRgb(double y, double cb, double cr, double rgb[3]);

}  // namespace ocu_tools
