// Window sums and window means over padded planes, the building blocks of the guided filter.
//
// A padded plane is addressed by the pointer to its pixel (0, 0) inside a larger buffer of row
// pitch `pitch` elements (pitch >= w + 2r + 2). For a window of k pixels (r = k / 2) the buffer
// must hold at least r + 1 columns before the image, r after it, k + 1 rows above and r below.
// The window of pixel (x, y) covers columns x - r ... x + (k - 1) / 2 and the same row offsets:
// centred for odd k, one more pixel on the left / top for even k.
//
// The sums are formed band by band from summed-area tables of B = min(h / 8, bandMax) rows; the
// integer tables wrap around in 32 bits, but every window sum fits and comes out exact, so the
// integer results do not depend on the band height. The float means restart their table at
// every band, so their last bits do depend on it.
//
// Every operation checks its geometry and returns a result code (nti_result.h): 3 for a plane
// or window that the operation cannot serve, 4 for a window so large that its sums would not
// fit in 32 bits, 5 when working memory cannot be had. Nothing is written on a refusal.
#pragma once

#include <cstdint>

// Largest window whose sums of squared 8-bit samples (k^2 * 255^2) still fit an int32.
constexpr int kNtiBoxSumMaxWindow = 181;

// Band limit used by the guided filter: one band's table stays near 32768 elements.
[[nodiscard]] int ntiBoxBandMax(int w, int k);

// Fills the margin of r pixels on every side by reflection about the edge pixel without
// repeating it (... c b | a b c ... x y z | y x ...): first the columns of every image row, then
// the rows over columns -r ... w + r - 1. Needs w >= r + 1 and h >= r + 1 (3 otherwise).
[[nodiscard]] int ntiFillReflectBorderU8(uint8_t* base, int w, int h, int pitch, int r);
[[nodiscard]] int ntiFillReflectBorderF32(float* base, int w, int h, int pitch, int r);

// out[0 .. w*h-1] = sum of I, out[w*h .. 2*w*h-1] = sum of I^2 over every window (row pitch w).
// Takes its own two tables from the kernel heap (5 when that fails).
[[nodiscard]] int ntiBoxSumU8AndSquare(const uint8_t* I, int w, int h, int pitch, int k,
                                       int32_t* out, int bandMax);

// Window sums of p, and of the product I * p; `scratch` holds pitch * (B + 2r + 2) elements.
[[nodiscard]] int ntiBoxSumU8(const uint8_t* p, int w, int h, int pitch, int32_t* scratch, int k,
                              int32_t* out, int bandMax);
[[nodiscard]] int ntiBoxSumU8Product(const uint8_t* I, const uint8_t* p, int w, int h, int pitch,
                                     int32_t* scratch, int k, int32_t* out, int bandMax);

// out = (window sum of a) / float(divisor), rows of `outPitch` elements. `out` may be the
// buffer of `a` itself from its first row with outPitch == pitch: every band's table is complete
// before any of its output rows is written, and the k + 1 rows of top margin keep the written
// rows behind the rows still to be read. `scratch` holds pitch * (B + 2r + 2) floats.
[[nodiscard]] int ntiBoxMeanF32(const float* a, int w, int h, int pitch, float* scratch, int k,
                                int divisor, float* out, int outPitch, int bandMax);
