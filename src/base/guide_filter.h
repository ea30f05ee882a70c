// The pipeline's one way into the kernel guided filter: checks, fixed parameters, and a plain
// copy when the window or the image is too small to filter.
#pragma once

#include "orva_image_types.h"

namespace algo {

// Filters `src` guided by `ref` into the grey `dst` with a window of 2 * radius + 1 pixels and
// regularisation `eps` for intensities in 0 ... 1 (the kernel scales it by 255^2). Subsampling
// scale 2, single-threaded. When the window is below 4 pixels, the image below 16 rows or 2
// columns, or the reduced planes too small for the window, `src` is copied into `dst` instead.
// 3 for a failed check (logged; dst untouched), otherwise the code of the filter or the copy.
[[nodiscard]] int guideFilter(const OImage& src, const OImage& ref, const OImage& dst, float radius,
                              float eps);

}  // namespace algo
