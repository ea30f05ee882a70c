// AVX2 colour variant. This file alone is compiled for AVX2 (the build gives every *_avx2.cpp
// source -mavx2), so the rest of the library keeps the x86-64 baseline; the dispatch hands it
// out only when the CPU reports AVX2. Both conversions are the rows of nti_color_lanes.h on
// the eight-lane set; rows narrower than one 32-pixel step take the four-lane steps.
#if defined(__x86_64__)

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_lanes.h"

namespace nti {
namespace detail {

void nv12ToRgbAvx2(const NvToRgbArgs& a) { nvToRgbLanes<ColorLanes8, false>(a); }
void nv21ToRgbAvx2(const NvToRgbArgs& a) { nvToRgbLanes<ColorLanes8, true>(a); }
void rgbToNv12Avx2(const RgbToNvArgs& a) { rgbToNvLanes<ColorLanes8, false>(a); }
void rgbToNv21Avx2(const RgbToNvArgs& a) { rgbToNvLanes<ColorLanes8, true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __x86_64__
