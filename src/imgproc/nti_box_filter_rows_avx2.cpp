// AVX2 row loops. This file alone is compiled for AVX2 (the build gives every *_avx2.cpp source
// -mavx2); the dispatch hands its table out only when the processor reports AVX2. Kernels with
// no 256-bit form, and the row ends shorter than a step, use the four-lane (SSE2) ones.
#include "imgproc/nti_box_filter_rows.h"

#if defined(__x86_64__)

#include "imgproc/nti_box_filter_rows_lanes.h"
#include "ntiBase/simd8.h"

namespace nti {

const BoxFilterRows* avx2BoxFilterRows() {
  if (!cpu::supported(cpu::Isa::kAvx2)) return nullptr;
  using simd::Lanes8;
  static const BoxFilterRows table = [] {
    // The table rows are prefix sums and the reduction and enlargement loops byte or pair
    // shuffles; 256-bit forms gain little over the 128-bit ones.
    BoxFilterRows t = *sse2BoxFilterRows();
    t.name = "avx2";
    t.isa = cpu::Isa::kAvx2;
    t.windowSumRow = windowSumRowLanes<Lanes8, sse2BoxFilterRows>;
    t.windowMeanRow = windowMeanRowLanes<Lanes8, sse2BoxFilterRows>;
    t.coefficientRow = coefficientRowLanes<Lanes8, sse2BoxFilterRows>;
    t.outputRow = outputRowLanes<Lanes8, sse2BoxFilterRows>;
    t.outputRowBlend = outputRowBlendLanes<Lanes8, sse2BoxFilterRows>;
    return t;
  }();
  return &table;
}

}  // namespace nti

#else

namespace nti {
const BoxFilterRows* avx2BoxFilterRows() { return nullptr; }
}  // namespace nti

#endif
