// Instruction-set dispatch: which vector variant of a kernel family runs.
//
// The processor's features are read once. Every family (colour conversions, box-filter rows,
// domain rows, ...) keeps one table of its variants indexed by Isa, a null entry where the build
// has no such variant, and asks pick() for the one to use; pick() walks down from the active
// instruction set (AVX2 -> SSE2 -> scalar, NEON -> scalar) to the first entry present, so a
// family that has no AVX2 form of a kernel simply leaves that entry null.
//
// The active instruction set is the best one this build and processor run, capped by the
// environment variable OCU_FORCE_ISA (scalar, sse2, avx2 or neon), read once, so that tests and
// benchmarks can run every entry point on a lesser variant. A name the processor cannot run, or
// an unknown name, leaves the automatic choice. Tests may also cap it for a scope (ScopedIsa);
// the cap is one atomic word, so changing it while kernels run on other threads is safe, but a
// kernel already running keeps the variant it picked.
#pragma once

#include <cstdint>
#include <vector>

namespace nti {
namespace cpu {

enum class Isa : uint8_t { kScalar = 0, kSse2 = 1, kAvx2 = 2, kNeon = 3 };
constexpr int kIsaCount = 4;

// The lesser instruction set a variant falls back to (scalar for scalar).
constexpr Isa fallback(Isa isa) {
  return isa == Isa::kAvx2 ? Isa::kSse2 : Isa::kScalar;
}

// "scalar", "sse2", "avx2", "neon".
const char* name(Isa isa);
// The Isa of a name as above; false for any other text (and null).
bool parse(const char* text, Isa* out);

// Whether this build contains and this processor runs the instruction set (scalar always).
bool supported(Isa isa);
// The best supported instruction set, whatever the cap.
Isa best();

// The instruction set variants are picked for: best(), capped by OCU_FORCE_ISA or a ScopedIsa.
Isa active();

// Whether a variant of `isa` may run now: supported and not above the active set.
bool allowed(Isa isa);

// Caps the active set at `isa` (a supported one, else best()) until destruction, then restores
// the previous cap. For tests and benchmarks comparing variants through public entry points.
class ScopedIsa {
 public:
  explicit ScopedIsa(Isa isa);
  ~ScopedIsa();
  ScopedIsa(const ScopedIsa&) = delete;
  ScopedIsa& operator=(const ScopedIsa&) = delete;

 private:
  Isa previous_;
};

// The variant of a family for the active set: table[active()], or the nearest fallback that is
// present. table[Isa::kScalar] must be present.
template <typename T>
const T& pick(const T* const (&table)[kIsaCount]) {
  Isa isa = active();
  while (table[static_cast<int>(isa)] == nullptr) isa = fallback(isa);
  return *table[static_cast<int>(isa)];
}

// The same for a table of plain function pointers.
template <typename F>
F pickFunction(const F (&table)[kIsaCount]) {
  Isa isa = active();
  while (table[static_cast<int>(isa)] == nullptr) isa = fallback(isa);
  return table[static_cast<int>(isa)];
}

// Every variant of a table the processor runs, in table order (the scalar one first); for tests
// and benchmarks that compare them. Each variant's own `isa` says what it needs.
template <typename T>
std::vector<const T*> variants(const T* const (&table)[kIsaCount]) {
  std::vector<const T*> all;
  for (const T* v : table)
    if (v != nullptr && supported(v->isa)) all.push_back(v);
  return all;
}

}  // namespace cpu
}  // namespace nti
