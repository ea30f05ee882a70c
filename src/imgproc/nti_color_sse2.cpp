// SSE2 colour variant: the x86-64 baseline, available on every x86-64 CPU. Both conversions are
// the four-lane rows of nti_color_lanes.h.
#if defined(__x86_64__)

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_lanes.h"

namespace nti {
namespace detail {

void nv12ToRgbSse2(const NvToRgbArgs& a) { nvToRgbLanes<ColorLanes4, false>(a); }
void nv21ToRgbSse2(const NvToRgbArgs& a) { nvToRgbLanes<ColorLanes4, true>(a); }
void rgbToNv12Sse2(const RgbToNvArgs& a) { rgbToNvLanes<ColorLanes4, false>(a); }
void rgbToNv21Sse2(const RgbToNvArgs& a) { rgbToNvLanes<ColorLanes4, true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __x86_64__
