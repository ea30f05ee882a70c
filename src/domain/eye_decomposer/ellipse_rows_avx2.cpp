// The filled-ellipse row on eight lanes, for processors with AVX2 (this unit is compiled for
// it). Only data leaves this unit: no code of it runs before the dispatch has chosen AVX2.
#include "domain/eye_decomposer/ellipse_rows.h"

#if defined(__AVX2__)
#include "ntiBase/simd8.h"
#endif

namespace projector_detail {

#if defined(__AVX2__)
namespace {
constexpr EllipseRows kRows = {nti::cpu::Isa::kAvx2, ellipseRowLanes<simd::Lanes8>};
}  // namespace
extern const EllipseRows *const kAvx2EllipseRows = &kRows;
#else
extern const EllipseRows *const kAvx2EllipseRows = nullptr;
#endif

}  // namespace projector_detail
