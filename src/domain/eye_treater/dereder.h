// De-red methods: recolour the red pixels of an eye's RGB sample under its refined mask.
// The treater passes the same image as source and destination; every method reads a pixel's
// three bytes before writing any of them, so the methods work in place.
#pragma once

#include <cstdint>

#include "base/shared_img.h"

class DeReder {
 public:
  DeReder() = default;
  DeReder(const DeReder &) = delete;
  DeReder &operator=(const DeReder &) = delete;
  virtual ~DeReder() = default;

  // Pixels whose mask value is 0 are never changed.
  [[nodiscard]] virtual int process(const SImageRGB &src, const SImageGray &mask,
                                    SImageRGB &dst) = 0;

 protected:
  // Validity, formats and sizes of the three images; logs the failed condition and gives 3.
  [[nodiscard]] static int checkInputs(const SImageRGB &src, const SImageGray &mask,
                                       const SImageRGB &dst);
};

// Greys a red pixel at the level of its green-blue mean; the mask only selects.
class DeRederRough : public DeReder {
 public:
  [[nodiscard]] int process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) override;
};

// Darkens red by how much it dominates green and blue, blended with the mask as weight.
class DeRederBlend : public DeReder {
 public:
  [[nodiscard]] int process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) override;
};

// Replaces the red channel of a red-dominant pixel by a green-blue mix; the mask only selects.
class DeRederGimp : public DeReder {
 public:
  [[nodiscard]] int process(const SImageRGB &src, const SImageGray &mask, SImageRGB &dst) override;
};

namespace dereder_detail {

// One row of `width` pixels of the two float methods: R8G8B8 source and destination (the same
// row in place) and the mask bytes. The plain loops are the references; the row functions give
// exactly their bytes, four pixels at a time where the target has vectors.
void blendRowScalar(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);
void blendRow(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);
void gimpRowScalar(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);
void gimpRow(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);

}  // namespace dereder_detail
