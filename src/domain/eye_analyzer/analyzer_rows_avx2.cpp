// The analyzer's colour sums on thirty-two-byte vectors, for processors with AVX2 (this unit is
// compiled for it). Only data leaves this unit: no code of it runs before the dispatch has
// chosen AVX2.
#include "domain/eye_analyzer/analyzer_rows.h"

#if defined(__AVX2__)
#include "ntiBase/simd8.h"
#endif

namespace analyzer_detail {

#if defined(__AVX2__)
namespace {

void selectedSumsRowAvx2(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                         SelectedSums &sums) {
  selectedSumsRowBytes<simd::Bytes32>(rgb, a, b, width, sums, selectionSumsNarrow1);
}

void colourSumsRowAvx2(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                       const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  colourSumsRowBytes<simd::Bytes32>(rgb, contour, iris, pupil, width, sums, selectionSumsNarrow3);
}

constexpr AnalyzerRows kRows = {nti::cpu::Isa::kAvx2, selectedSumsRowAvx2, colourSumsRowAvx2};

}  // namespace
extern const AnalyzerRows *const kAvx2AnalyzerRows = &kRows;
#else
extern const AnalyzerRows *const kAvx2AnalyzerRows = nullptr;
#endif

}  // namespace analyzer_detail
