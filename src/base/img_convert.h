// Colour conversions between the caller's formats: packed R8G8B8 into NV12/NV21, and the
// dispatcher between NV12, NV21 and R8G8B8 used by the analyzer and the treater.
//
// Every failed check logs its condition (check-and-log) and returns 3; nothing is written to
// the destination before all checks have passed.
#pragma once

#include "base/ocumend_log.h"
#include "orva_image_types.h"

namespace algo {

// R8G8B8 into NV12 or NV21 of the same size, in 2x2 blocks. Sizes are not compared (colorTrans
// does it), but odd widths or heights, and images whose planes or strides cannot hold the
// blocks, are refused with 3.
[[nodiscard]] int RGBtoYUV(const OImage& src, const OImage& dst);

// R8G8B8 -> NV12/NV21 through RGBtoYUV, NV21 -> R8G8B8 and NV12 -> R8G8B8 through the kernel
// conversions; a callee's code is handed up unchanged. Other pairs of the three formats give 3.
[[nodiscard]] int colorTrans(const OImage& src, const OImage& dst);

}  // namespace algo
