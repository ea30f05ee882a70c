// The fixed-point guided filter behind modes 0, 2 and 3 of ntiCVGuidedFilter.
//
// It computes the same fast guided filter as the float mode on 16-bit fixed-point planes: the
// slope a of the local linear model as a * 2^12 (so |a| < 8) and the offset b as b * 2^3. Every
// stage is cut into row stripes over a task pool, and every output row is computed from its
// index alone, so the bytes do not depend on the number of workers or on the cutting.
#pragma once

#include <cstdint>

#include "orva_image_types.h"

struct NtiTaskPool;
struct NtiMemPool;

constexpr int kNtiGuidedSlopeBits = 12;   // slope planes hold a * 4096
constexpr int kNtiGuidedOffsetBits = 3;   // offset planes hold b * 8
constexpr int kNtiGuidedSumBits = 15;     // output sums hold q * 32768 before the final shift
constexpr int kNtiGuidedNoiseSize = 1 << 21;

// The dither noise: kNtiGuidedNoiseSize fixed pseudo-random values in 0 ... 127, the same in
// every run. Output row y, column x of a width-wide image adds
// table[(y * width) mod (kNtiGuidedNoiseSize - width) + x] << 8 instead of half a level.
const uint8_t* ntiGuidedNoiseTable();

// The filter itself, for images that have passed the entry checks of ntiCVGuidedFilter (valid,
// equal, large enough, supported format, ksize / scale <= 181). `epsScaled` is eps for
// intensities 0 ... 255; negative or non-finite values are refused with 4 (logged). Planes come
// from `pool` (the heap when null) and are all given back before returning; 5 when one cannot
// be had. Only plane 0 of `dst` is written.
[[nodiscard]] int ntiGuidedFilterFixed(NtiTaskPool* ctx, const OImage& guide, const OImage& src,
                                       const OImage& dst, int32_t ksize, int32_t scale,
                                       bool dither, NtiMemPool* pool, float epsScaled);
