// Scalar reference of the resize rows, and the choice of the variant in use.
#include "imgproc/nti_resize_rows.h"

namespace nti {
namespace {

// Computes the resize rows one sample at a time and picks the table of row functions to use.
// Bilinear rows take two steps: a horizontal pass leaves 16-bit values scaled by 256, and the
// vertical pass blends two such rows back to bytes. The exact ratios have their own rows, which
// work on samples directly.
void lerpRowU8Scalar(const uint8_t* row, int /*srcWidth*/, const uint16_t* x0, const uint16_t* w,
                     int n, uint16_t* out) {
  for (int x = 0; x < n; ++x) {
    const uint8_t* p = row + x0[x];
    // p[1] is read even when the weight is 0, so the column after x0[x] must exist. Samples 10 and
    // 20 with weight 64 give 192 * 10 + 64 * 20 = 3200, which is 12.5 * 256.
    out[x] = static_cast<uint16_t>((256 - w[x]) * p[0] + w[x] * p[1]);
  }
}

void blendRowU16Scalar(const uint16_t* h0, const uint16_t* h1, int w1, int n, uint8_t* out) {
  const uint32_t a = static_cast<uint32_t>(256 - w1);
  const uint32_t b = static_cast<uint32_t>(w1);
  // The shift drops the fraction without rounding: 3200 and 6400 with w1 = 128 give 1228800, or
  // 18.75 * 65536, stored as 18.
  for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>((h0[x] * a + h1[x] * b) >> 16);
}

void reduce2RowU8Scalar(const uint8_t* s0, const uint8_t* s1, int n, uint8_t* out) {
  for (int x = 0; x < n; ++x)
    out[x] = static_cast<uint8_t>((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1] + 2) >> 2);
}

void reduce2RowS16Scalar(const int16_t* s0, const int16_t* s1, int n, int16_t* out) {
  for (int x = 0; x < n; ++x)
    out[x] = static_cast<int16_t>((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1] + 2) >> 2);
}

template <typename T>
inline T half(int a, int b) {
  return static_cast<T>((a + b + 1) >> 1);
}

template <typename T>
void doubleRowScalar(const T* r, int srcWidth, T* out) {
  out[0] = r[0];
  out[2 * srcWidth - 1] = r[srcWidth - 1];
  // Samples 10, 20 give m = 15 and the row 10, 13, 18, 20. A one-sample row skips the loop and is
  // simply written twice.
  for (int x = 0; x + 1 < srcWidth; ++x) {
    const T m = half<T>(r[x], r[x + 1]);
    out[2 * x + 1] = half<T>(m, r[x]);
    out[2 * x + 2] = half<T>(m, r[x + 1]);
  }
}

template <typename T>
void nearHalfRowScalar(const T* a, const T* b, int n, T* out) {
  // The two roundings must stay separate: 0 and 1 give 1, where a single (3a + b + 2) >> 2 would
  // give 0.
  for (int x = 0; x < n; ++x) out[x] = half<T>(a[x], half<T>(a[x], b[x]));
}

// Entries go by position, and some neighbours share a signature, so a swapped pair would still
// compile.
const ResizeRows kScalar = {"scalar",
                            cpu::Isa::kScalar,
                            lerpRowU8Scalar,
                            blendRowU16Scalar,
                            reduce2RowU8Scalar,
                            reduce2RowS16Scalar,
                            doubleRowScalar<uint8_t>,
                            nearHalfRowScalar<uint8_t>,
                            doubleRowScalar<int16_t>,
                            nearHalfRowScalar<int16_t>};

}  // namespace

const ResizeRows* scalarResizeRows() { return &kScalar; }

namespace {
const ResizeRows* const (&table())[cpu::kIsaCount] {
  // A null entry marks a set that cannot be used, as avx2ResizeRows returns without AVX2.
  static const ResizeRows* const t[cpu::kIsaCount] = {&kScalar, sse2ResizeRows(), avx2ResizeRows(), neonResizeRows()};
  return t;
}
}  // namespace

const ResizeRows& resizeRows() { return cpu::pick(table()); }

std::vector<const ResizeRows*> availableResizeRows() { return cpu::variants(table()); }

}  // namespace nti
