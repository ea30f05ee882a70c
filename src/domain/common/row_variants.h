// Choice among the variants of a family of domain rows: the plain loops, the rows on the
// four-lane set (SSE2 on x86-64, Advanced SIMD on AArch64; absent where the lanes are plain
// arrays) and the AVX2 rows (null where not built), picked for the active instruction set.
#pragma once

#include "ntiBase/nti_cpu.h"

namespace ocu {

// The instruction set the four-lane rows are built for, scalar where they are plain arrays.
constexpr nti::cpu::Isa lanes4Isa() {
#if defined(__SSE2__)
  return nti::cpu::Isa::kSse2;
#elif defined(__aarch64__)
  return nti::cpu::Isa::kNeon;
#else
  return nti::cpu::Isa::kScalar;
#endif
}

// Rows is a struct of row functions; each variant is handed by address, avx2 may be null.
template <typename Rows>
const Rows &pickRows(const Rows &scalar, const Rows &lanes4, const Rows *avx2) {
  using nti::cpu::Isa;
  const Rows *const table[nti::cpu::kIsaCount] = {
      &scalar, lanes4Isa() == Isa::kSse2 ? &lanes4 : nullptr, avx2,
      lanes4Isa() == Isa::kNeon ? &lanes4 : nullptr};
  return nti::cpu::pick(table);
}

}  // namespace ocu
