// NEON colour variant for aarch64, where NEON is always present. Both conversions are the
// four-lane rows of nti_color_lanes.h.
#if defined(__aarch64__)

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_lanes.h"

namespace nti {
namespace detail {

void nv12ToRgbNeon(const NvToRgbArgs& a) { nvToRgbLanes<ColorLanes4, false>(a); }
void nv21ToRgbNeon(const NvToRgbArgs& a) { nvToRgbLanes<ColorLanes4, true>(a); }
void rgbToNv12Neon(const RgbToNvArgs& a) { rgbToNvLanes<ColorLanes4, false>(a); }
void rgbToNv21Neon(const RgbToNvArgs& a) { rgbToNvLanes<ColorLanes4, true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __aarch64__
