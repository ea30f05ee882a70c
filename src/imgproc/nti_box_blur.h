// Stripe box blurs: the mean over a (2 radius + 1)^2 window of every pixel of output rows
// rowBegin <= y < rowEnd, reading the whole source, so that the rows of one image can be cut
// into stripes that run on different threads (ntiBase/nti_task_pool.h). Each call takes its own
// working row from the kernel heap; source and destination must not share memory.
//
// Common checks, in this order: both records valid by the kernel validity rule and
// 0 <= rowBegin < rowEnd <= dst height <= 32760 (each failure logged, 3); radius >= 1 (3);
// planes that do not overlap (3). With k = 2 radius + 1, the destination needs width >= 32,
// width >= k, height >= 24 and a stripe of more than k rows (4).
#pragma once

#include <cstdint>

#include "orva_image_types.h"

struct NtiTaskPool;

// Gray to Gray. Pixels beyond the edges repeat the edge pixel. Each output is the window sum s
// times the Q31 reciprocal m = floor(2^31 / k^2): min(255, (s m + 2^30) >> 31). Formats other
// than Gray, or unequal sizes, give 3; 5 when the working row cannot be had (nothing written).
[[nodiscard]] int ntiBoxBlur(const OImage* src, const OImage* dst, int32_t radius,
                             int32_t rowBegin, int32_t rowEnd);

// Gray pairs go to ntiBoxBlur; GrayS16 and GrayU16 pairs (equal formats and sizes, else 3) take
// the same scheme on 16-bit samples, each output the window mean rounded to nearest, halves away
// from zero. 4 when k > 255 (k^2 * 32767 would not fit in 31 bits); 5 when the working row
// cannot be had.
[[nodiscard]] int ntiBoxBlurV1(const OImage* src, const OImage* dst, int32_t radius,
                               int32_t rowBegin, int32_t rowEnd);

// Gray source, GrayU16 destination of the same size (else 4): the window mean in units of 1/128,
// (s * floor(2^22 / k^2) + 16384) >> 15. Rows and columns beyond the edges are reflected about
// the edge pixel without repeating it (... c b | a b c ...). 4 also when k > 2047, where the
// factor would vanish; 5 when the working row cannot be had.
[[nodiscard]] int ntiBoxMeanQ7(const OImage* src, const OImage* dst, int32_t radius,
                               int32_t rowBegin, int32_t rowEnd);

// The whole destination, one stripe per worker of `pool` (inline without a pool); the OR of the
// stripes' codes. Each stripe must hold more than 2 radius + 1 rows.
[[nodiscard]] int ntiBoxBlurOnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst,
                                   int32_t radius);
[[nodiscard]] int ntiBoxBlurV1OnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst,
                                     int32_t radius);
[[nodiscard]] int ntiBoxMeanQ7OnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst,
                                     int32_t radius);
