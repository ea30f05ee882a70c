// The end of a row for the vector row kernels of every instruction set.
//
// A kernel hands its vector step of N elements and its remainder; the helper walks the row in
// whole steps and finishes it either with one more step over the last N elements, which
// recomputes some outputs with the very same values, or with the remainder. The extra step is
// only taken where the row has at least N elements and recomputing cannot change what the step
// reads: the caller says so (see bytesApart for outputs written over their own inputs).
#pragma once

#include <cstdint>

namespace nti {
// Internal linkage: every instruction-set file compiles its own copy with its own flags.
namespace {

// True when the byte ranges [a, a + na) and [b, b + nb) do not overlap: a vector step may then
// write outputs a second time without changing what it reads.
inline bool bytesApart(const void* a, long na, const void* b, long nb) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa + static_cast<uintptr_t>(na) <= pb || pb + static_cast<uintptr_t>(nb) <= pa;
}

// step(x) for x = 0, N, 2N, ... while x + N <= n; then, if elements remain, step(n - N) when
// `overlapOk` and n >= N, else rest(x, n) for the remaining [x, n). Returns nothing: every
// output of [0, n) is written.
template <int N, typename Step, typename Rest>
inline void rowAny(int n, bool overlapOk, Step&& step, Rest&& rest) {
  int x = 0;
  for (; x + N <= n; x += N) step(x);
  if (x == n) return;
  if (overlapOk && n >= N) {
    step(n - N);
    return;
  }
  rest(x, n);
}

}  // namespace
}  // namespace nti
