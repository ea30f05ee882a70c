// The three masks of the refinement: a Gaussian falloff over the iris ellipse, a red map that
// scores each pixel's redness, and the Gaussian mask guided-filtered along the red map's edges.
// Every failed check is logged (check-and-log) and gives 3; nothing is written before all
// checks have passed.
#pragma once

#include <cstdint>

#include "base/shared_img.h"
#include "framework/processor_context.h"
#include "orva_ocumend_api.h"

namespace refiner {

// Every pixel of the grey mask becomes 255 * exp(-(p^2 / major^2 + q^2 / minor^2) / (2 sigma^2)),
// truncated, where (p, q) is the pixel's offset from centerLocal rotated by angle (degrees,
// the iris ellipse's orientation). So the level lines are the iris ellipse: 255 at the
// centre, 255 * e^(-1 / (2 sigma^2)) on the ellipse. sigma must lie in (0, 2), the centre inside
// the mask, and 0 < minor <= major.
[[nodiscard]] int getEllipseGauseMask(const RadiusSet &radiusSet, const Coord &centerLocal,
                                      SImageGray &mask, float sigma, float angle);

// Redness of each pixel of srcRGB into the grey mapRed of the same size:
// R / (G + B) * clamp(sqrt(B / G), 0.5, 1.5) * scale, clamped to 0 ... 255 and truncated
// (B itself stands for B / G when G < 2, and a zero G + B counts as 1). scale must be at
// least 100, so a grey pixel already scores 50 and a clearly red one saturates.
[[nodiscard]] int getRedMapMask(const SImageRGB &srcRGB, SImageGray &mapRed, float scale);

// maskSrc filtered with maskRef as guide into maskDst (all grey, same size), with a window of
// 2 * radius + 1 and regularisation eps for intensities in 0 ... 1. A window below 4 or a mask
// under 16 rows gives a plain copy of maskSrc.
[[nodiscard]] int getGuideFilteredMask(const SImageGray &maskSrc, const SImageGray &maskRef,
                                       SImageGray &maskDst, float radius, float eps);

namespace detail {

// One row of the red map: `width` R8G8B8 pixels into `width` bytes. The plain loop is the
// reference; redMapRow gives exactly its bytes with vector arithmetic where the target has it.
void redMapRowScalar(const uint8_t *rgb, uint8_t *out, int32_t width, float scale);
void redMapRow(const uint8_t *rgb, uint8_t *out, int32_t width, float scale);

// The Gaussian mask's byte for exponent z <= 0: trunc(255 * exp(z)), 0 for a z that is not a
// number. gaussByteDirect evaluates the exponential; gaussLevel is the smallest exponent that
// gives at least `level` (1 ... 255), from which the mask finds its bytes without it.
uint8_t gaussByteDirect(float z);
float gaussLevel(int level);
// The byte the mask stores for z, found from the levels: gaussByteDirect's value for every z in
// [-5.6, 0], 0 below and for a z that is not a number.
uint8_t gaussByte(float z);

// The quadratic form of the Gaussian mask: rotation cosine and sine, the inverse squared
// radii, the exponent factor -1 / (2 sigma^2) and the centre's column.
struct GaussForm {
  float c = 1.0f;
  float s = 0.0f;
  float A = 1.0f;
  float B = 1.0f;
  float K = -1.0f;
  int32_t centerX = 0;
};

// One row of the Gaussian mask, dy rows from the centre: `width` bytes. The plain loop is the
// reference; gaussRow gives exactly its bytes four pixels at a time.
void gaussRowScalar(const GaussForm &form, float dy, uint8_t *out, int32_t width);
void gaussRow(const GaussForm &form, float dy, uint8_t *out, int32_t width);

}  // namespace detail

}  // namespace refiner
