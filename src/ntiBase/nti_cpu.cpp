/*
 * Reads the processor's features once into an immutable record and keeps the active instruction
 * set in one process-wide atomic. The atomic starts from the environment's choice or the best set,
 * and afterwards only ScopedIsa writes it. Queries combine the two: the record says what can run,
 * the atomic what may run now.
 */
#include "ntiBase/nti_cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace nti {
namespace cpu {
namespace {

// Order must match the Isa values: name() indexes by them and parse() casts the index back.
constexpr const char* kNames[kIsaCount] = {"scalar", "sse2", "avx2", "neon"};

struct Features {
  bool has[kIsaCount] = {true, false, false, false};
  Isa best = Isa::kScalar;
};

Features readFeatures() {
  Features f;
#if defined(__x86_64__)
  __builtin_cpu_init();
  f.has[static_cast<int>(Isa::kSse2)] = true;
  f.best = Isa::kSse2;
  // The check includes the operating system's saving of the ymm registers.
  if (__builtin_cpu_supports("avx2")) {
    f.has[static_cast<int>(Isa::kAvx2)] = true;
    f.best = Isa::kAvx2;
  }
#elif defined(__aarch64__)
  // Advanced SIMD is part of every 64-bit Arm processor.
  f.has[static_cast<int>(Isa::kNeon)] = true;
  f.best = Isa::kNeon;
#endif
  return f;
}

const Features& features() {
  static const Features f = readFeatures();
  return f;
}

Isa fromEnvironment() {
  // Unset until parse() succeeds, so the parse must stay first in the condition.
  Isa forced;
  if (parse(std::getenv("OCU_FORCE_ISA"), &forced) && supported(forced)) return forced;
  return best();
}

std::atomic<Isa>& cap() {
  static std::atomic<Isa> c{fromEnvironment()};
  return c;
}

}  // namespace

const char* name(Isa isa) { return kNames[static_cast<int>(isa)]; }

bool parse(const char* text, Isa* out) {
  if (text == nullptr) return false;
  for (int i = 0; i < kIsaCount; ++i) {
    if (std::strcmp(text, kNames[i]) == 0) {
      *out = static_cast<Isa>(i);
      return true;
    }
  }
  return false;
}

bool supported(Isa isa) { return features().has[static_cast<int>(isa)]; }

Isa best() { return features().best; }

Isa active() { return cap().load(std::memory_order_relaxed); }

bool allowed(Isa isa) {
  if (!supported(isa)) return false;
  // With AVX2 active, a query for SSE2 steps once and succeeds; with SSE2 active, one for AVX2
  // reaches scalar and fails.
  for (Isa a = active();; a = fallback(a)) {
    if (a == isa) return true;
    // Scalar falls back to itself, so without this exit the loop would not end.
    if (a == Isa::kScalar) return false;
  }
}

// Replaces the current cap, even with a higher set; nested scopes must end in reverse order to
// restore it.
ScopedIsa::ScopedIsa(Isa isa) : previous_(active()) {
  cap().store(supported(isa) ? isa : best(), std::memory_order_relaxed);
}

ScopedIsa::~ScopedIsa() { cap().store(previous_, std::memory_order_relaxed); }

}  // namespace cpu
}  // namespace nti
