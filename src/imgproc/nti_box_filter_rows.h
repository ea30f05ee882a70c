// Row loops of the window sums and of the guided filter, in one table per instruction set.
//
// Every variant computes exactly what the scalar one computes: integer loops wrap around in
// 32 bits whatever the order of the additions, and the float loops perform the same
// single-precision operations in the same order on every element (no reciprocal estimates, no
// fused multiply-add), so x86-64 and 64-bit Arm give the same bytes. The variant in use is the
// one of the active instruction set (ntiBase/nti_cpu.h).
#pragma once

#include <cstdint>
#include <vector>

#include "ntiBase/nti_cpu.h"

namespace nti {

struct BoxFilterRows {
  const char* name;
  cpu::Isa isa;

  // Summed-area table row over n samples: cur[0] = 0 and, for c = 1 ... n,
  // cur[c] = above[c] + (src[0] + ... + src[c - 1]), modulo 2^32.
  void (*tableRowU8)(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur);
  // The tables of src and of src^2 in one pass.
  void (*tableRowU8AndSquare)(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur,
                              const uint32_t* aboveSq, uint32_t* curSq);
  // The table of the products a[c] * b[c].
  void (*tableRowU8Product)(const uint8_t* a, const uint8_t* b, int n, const uint32_t* above,
                            uint32_t* cur);

  // Window sums of one output row from the table rows above (top) and at the bottom of the
  // window: out[x] = bottom[x + k] - top[x + k] - bottom[x] + top[x], modulo 2^32.
  void (*windowSumRow)(const uint32_t* top, const uint32_t* bottom, int k, int w, int32_t* out);
  // Float form: out[x] = (((bottom[x + k] - top[x + k]) - bottom[x]) + top[x]) / divisor.
  void (*windowMeanRow)(const float* top, const float* bottom, int k, int w, float divisor,
                        float* out);

  // Guided-filter coefficients of one low-resolution row, with inv = 1 / n and
  // nEps = n * eps (both single precision):
  //   m = inv * sI;  v = (nEps + sII) - m * sI;  c = sIp - m * sp;
  //   a = c * (1 / v);  b = sp - a * sI.
  void (*coefficientRow)(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                         const int32_t* sIp, int w, float inv, float nEps, float* a, float* b);

  // Output samples q = clamp((B + 0.5) + A * g) truncated toward zero, NaN giving 0, where
  // A and B are the enlarged means of the row: directly (outputRow) or blended from two
  // low-resolution rows as A = a0 * w0 + a1 * w1 (outputRowBlend).
  void (*outputRow)(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q);
  void (*outputRowBlend)(const float* a0, const float* a1, const float* b0, const float* b1,
                         float w0, float w1, const uint8_t* g, int w, uint8_t* q);

  // Reduction by two where every tap has weight 128 on src[2x]:
  // out[x] = (src[2x] * 128 + src[2x + 1] * 128 + 128) >> 8 for x < n.
  void (*halveRowU8)(const uint8_t* src, int n, uint8_t* out);
  // Vertical 8-bit blend: out[x] = (t0[x] * w0 + t1[x] * (256 - w0) + 128) >> 8, 0 <= w0 <= 256.
  void (*blendRowsU8)(const uint8_t* t0, const uint8_t* t1, int w0, int n, uint8_t* out);
  // Enlargement by two, outputs d0 <= d < d1 whose left tap is s[(d - 1) >> 1]:
  // out[d] = s[(d - 1) >> 1] * w0[d] + s[((d - 1) >> 1) + 1] * w1[d]; d0 >= 1.
  void (*doubleRowF32)(const float* s, const float* w0, const float* w1, int d0, int d1,
                       float* out);
};

// The variant in use.
const BoxFilterRows& boxFilterRows();

// Every variant this CPU can run, the scalar reference first. Tests and benchmarks run the
// public operations on one of them under a cpu::ScopedIsa of its `isa`.
std::vector<const BoxFilterRows*> availableBoxFilterRows();

// The variants themselves; a null pointer where the build or the CPU lacks the instruction set.
const BoxFilterRows* scalarBoxFilterRows();
const BoxFilterRows* sse2BoxFilterRows();
const BoxFilterRows* avx2BoxFilterRows();
const BoxFilterRows* neonBoxFilterRows();

// Float summed-area table rows are built sequentially in every variant (a vector prefix would
// change the rounding): cur[0] = 0, cur[c] = above[c] + running sum of src[0 ... c - 1].
// `rows` rows at once (stride `srcPitch` / `tabPitch`), each on top of the previous one.
void tableRowsF32(const float* src, int srcPitch, int n, int rows, float* tab, int tabPitch);
// The running sums alone: out[0] untouched, out[c] = src[0] + ... + src[c - 1] added in order.
void runningSumRowsF32(const float* src, int srcPitch, int n, int rows, float* out, int outPitch);

}  // namespace nti
