// The refinement rows on eight lanes, for processors with AVX2 (this unit is compiled for it).
// Only data leaves this unit: no code of it runs before the dispatch has chosen AVX2.
#include "domain/eye_refiner/refiner_rows.h"

#if defined(__AVX2__)
#include "ntiBase/simd8.h"
#endif

namespace refiner {
namespace detail {

#if defined(__AVX2__)
namespace {
constexpr RefinerRows kRows = {nti::cpu::Isa::kAvx2, redMapRowLanes<simd::Lanes8>,
                               gaussRowLanes<simd::Lanes8>};
}  // namespace
extern const RefinerRows *const kAvx2RefinerRows = &kRows;
#else
extern const RefinerRows *const kAvx2RefinerRows = nullptr;
#endif

}  // namespace detail
}  // namespace refiner
