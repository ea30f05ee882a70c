// NEON colour variant for aarch64, where NEON is always present. Both conversions are the
// four-lane rows of nti_color_lanes.h.
#if defined(__aarch64__)

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_color_lanes.h"

namespace nti {
namespace detail {

void nv12ToRgbNeon(const NvToRgbArgs& a) { nvToRgbLanes<false>(a); }
void nv21ToRgbNeon(const NvToRgbArgs& a) { nvToRgbLanes<true>(a); }
void rgbToNv12Neon(const RgbToNvArgs& a) { rgbToNvLanes<false>(a); }
void rgbToNv21Neon(const RgbToNvArgs& a) { rgbToNvLanes<true>(a); }

}  // namespace detail
}  // namespace nti

#endif  // __aarch64__
