// The instruction sets this build and processor run, for tests that compare every variant of
// a family of rows with its plain loop through the family's dispatch (nti::cpu::ScopedIsa).
#pragma once

#include <vector>

#include "ntiBase/nti_cpu.h"

namespace ocu_test {

inline std::vector<nti::cpu::Isa> runnableIsas() {
  std::vector<nti::cpu::Isa> all;
  for (int i = 0; i < nti::cpu::kIsaCount; ++i) {
    const auto isa = static_cast<nti::cpu::Isa>(i);
    if (nti::cpu::supported(isa)) all.push_back(isa);
  }
  return all;
}

}  // namespace ocu_test
