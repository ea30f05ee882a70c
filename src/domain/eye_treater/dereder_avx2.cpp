// The de-red rows on eight lanes, for processors with AVX2 (this unit is compiled for it).
// Only data leaves this unit: no code of it runs before the dispatch has chosen AVX2.
#include "domain/eye_treater/dereder_rows.h"

#if defined(__AVX2__)
#include "ntiBase/simd8.h"
#endif

namespace dereder_detail {

#if defined(__AVX2__)
namespace {
constexpr DeRederRows kRows = {nti::cpu::Isa::kAvx2, blendRowLanes<simd::Lanes8>,
                               gimpRowLanes<simd::Lanes8>, blendRowLanesWithRedMap<simd::Lanes8>};
}  // namespace
extern const DeRederRows *const kAvx2DeRederRows = &kRows;
#else
extern const DeRederRows *const kAvx2DeRederRows = nullptr;
#endif

}  // namespace dereder_detail
