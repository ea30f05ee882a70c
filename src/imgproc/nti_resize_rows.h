// Row kernels of the 8-bit and 16-bit resize members, in one table per instruction set.
//
// Every variant gives exactly the bytes of the scalar one (integer arithmetic whose every
// intermediate fits its lanes); the table in use is the one of the active instruction set
// (ntiBase/nti_cpu.h).
#pragma once

#include <cstdint>
#include <vector>

#include "ntiBase/nti_cpu.h"

namespace nti {

struct ResizeRows {
  const char* name;
  cpu::Isa isa;

  // Horizontal pass, 256-scaled: out[x] = (256 - w[x]) * row[x0[x]] + w[x] * row[x0[x] + 1]
  // for x < n, with 0 <= w[x] <= 256 and x0[x] + 1 < srcWidth. The columns are non-decreasing.
  void (*lerpRowU8)(const uint8_t* row, int srcWidth, const uint16_t* x0, const uint16_t* w,
                    int n, uint16_t* out);
  // Vertical pass: out[x] = (h0[x] * (256 - w1) + h1[x] * w1) >> 16, h at most 255 * 256.
  void (*blendRowU16)(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out);
  // Exact halving: out[x] = (s0[2x] + s0[2x + 1] + s1[2x] + s1[2x + 1] + 2) >> 2.
  void (*reduce2RowU8)(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* out);
  void (*reduce2RowS16)(const int16_t* s0, const int16_t* s1, int n, int16_t* out);
  // Exact doubling. Horizontally (out holds 2 * srcWidth samples): the end samples are kept,
  // and between neighbours a, b with m = (a + b + 1) >> 1 the outputs are (m + a + 1) >> 1 and
  // (m + b + 1) >> 1. Vertically: out[x] = (a[x] + ((a[x] + b[x] + 1) >> 1) + 1) >> 1.
  void (*doubleRowU8)(const uint8_t* r, int srcWidth, uint8_t* out);
  void (*nearHalfRowU8)(const uint8_t* a, const uint8_t* b, int n, uint8_t* out);
  // The same for 16-bit signed samples, the halvings (a + b + 1) >> 1 rounding down.
  void (*doubleRowS16)(const int16_t* r, int srcWidth, int16_t* out);
  void (*nearHalfRowS16)(const int16_t* a, const int16_t* b, int n, int16_t* out);
};

// The variant in use.
const ResizeRows& resizeRows();
// Every variant this CPU can run, the scalar reference first.
std::vector<const ResizeRows*> availableResizeRows();

const ResizeRows* scalarResizeRows();
const ResizeRows* sse2ResizeRows();
const ResizeRows* avx2ResizeRows();
const ResizeRows* neonResizeRows();

}  // namespace nti
