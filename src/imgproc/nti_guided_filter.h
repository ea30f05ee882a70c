// The kernel library's edge-preserving smoothing: the fast guided filter.
//
// The coefficients of the local linear model q = a * I + b are computed on copies of the guide
// I and the input p reduced by `scale`, averaged over a window, enlarged back to full size and
// applied to the full-resolution guide. Only plane 0 (8-bit samples) is read and written; the
// other planes of `dst` are left as they were.
#pragma once

#include <cstdint>

#include "orva_image_types.h"

struct NtiTaskPool;
struct NtiMemPool;

// Low byte of `mode`: 1 the single-threaded float filter; 0, 2 and 3 the fixed-point filter,
// whose stages are cut into row stripes over the task pool `ctx` and whose planes come from the
// memory pool `pool` (the heap without one). The three fixed-point modes compute the same
// filter and give the same bytes. Bit 8 asks the fixed-point filter for dithered rounding.
constexpr int kNtiGuidedModeFloat = 1;
constexpr int kNtiGuidedModeFixed = 0;
constexpr int kNtiGuidedModeDither = 0x100;

// Filters `src` (p) guided by `guide` (I) into `dst`, window `ksize` at full resolution,
// subsampling `scale`, regularisation `eps` for intensities in 0 ... 1. Result codes:
//   0 filtered;
//   3 an invalid image (logged), images of unequal size or format, a mode above 3, or an image
//     too small for the filter (then ntiCopy has copied `src` into `dst`, the chroma plane of
//     NV21 with it);
//   4 an unsupported format, a window too large for exact 32-bit sums (ksize / scale > 181),
//     or, in a fixed-point mode, an eps whose eps * 65025 is negative or not finite (logged);
//   5 working memory not available (all of it released; `dst` may be partly written);
//  -1 scale <= 1 (after printing "scale must big than 1 ").
// Too small: width < scale, height / scale < 8, ksize / scale <= 1, or reduced planes narrower
// or lower than r + 1 samples (r = (ksize / scale) / 2), which could not be reflected.
[[nodiscard]] int ntiCVGuidedFilter(NtiTaskPool* ctx, const OImage* guide, const OImage* src,
                                    const OImage* dst, int32_t ksize, int32_t scale, int16_t mode,
                                    NtiMemPool* pool, float eps);

// True when ntiCVGuidedFilter would filter (not copy) images of this size with this window and
// scale, so that a caller can choose its own fallback beforehand.
bool ntiGuidedFilterFits(int32_t width, int32_t height, int32_t ksize, int32_t scale);
