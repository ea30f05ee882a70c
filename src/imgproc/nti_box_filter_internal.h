// Forms of the window sums and means of nti_box_filter.h for the guided filter, which can
// supply more working memory than the public contract asks for.
#pragma once

#include <cstdint>

namespace nti {

// The integer window sums with the band height chosen by the caller (1 or more; the results
// are the same for every band height). The scratch of the last two holds
// pitch * (band + 2r + 2) elements.
[[nodiscard]] int boxSumU8AndSquareBand(const uint8_t* I, int w, int h, int pitch, int k,
                                        int32_t* out, int band);
[[nodiscard]] int boxSumU8Band(const uint8_t* p, int w, int h, int pitch, int32_t* scratch, int k,
                               int32_t* out, int band);
[[nodiscard]] int boxSumU8ProductBand(const uint8_t* I, const uint8_t* p, int w, int h, int pitch,
                                      int32_t* scratch, int k, int32_t* out, int band);

// ntiBoxMeanF32, the same floats bit for bit. With `runs` (pitch * (h + k) floats, or null for
// the public form) the running sums of every plane row are formed once instead of once per
// band that reads the row.
[[nodiscard]] int boxMeanF32Runs(const float* a, int w, int h, int pitch, float* scratch,
                                 float* runs, int k, int divisor, float* out, int outPitch,
                                 int bandMax);

}  // namespace nti
