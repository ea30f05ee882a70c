// Members of the 8-bit resize entry shared with the general entry. The row range is checked
// against the destination; the images' planes and strides are checked too.
#pragma once

#include <cstdint>

#include "orva_image_types.h"

// Plane 0 to plane 0 as 8-bit grey samples (Gray, or the luma of a YUV image): 3 for missing
// planes, short strides or a stripe of fewer than 2 rows.
[[nodiscard]] int ntiResizeGreyPlane(const OImage* src, const OImage* dst, int32_t rowBegin,
                                     int32_t rowEnd);

// NV12 or NV21 to the same format: luma and chroma pairs, even sizes only (3 otherwise).
[[nodiscard]] int ntiResizeSemiPlanar(const OImage* src, const OImage* dst, int32_t rowBegin,
                                      int32_t rowEnd);
