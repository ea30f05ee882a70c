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

  // The same bytes as process, given also the red map of src as the refiner makes it (the byte
  // of pixelRedness * scale, truncated): a method may skip pixels the map shows to stay as they
  // are. A map that does not fit src, or a scale below 100, is not used; methods that do not
  // read redness ignore it.
  [[nodiscard]] virtual int processWithRedMap(const SImageRGB &src, const SImageGray &mask,
                                              const SImageGray &redMap, float scale,
                                              SImageRGB &dst) {
    (void)redMap;
    (void)scale;
    return process(src, mask, dst);
  }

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
  [[nodiscard]] int processWithRedMap(const SImageRGB &src, const SImageGray &mask,
                                      const SImageGray &redMap, float scale,
                                      SImageRGB &dst) override;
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

// The largest red-map byte (at most 254) that proves a pixel's redness to be at most the delphi
// limit 0.7f under `scale`, -1 when none does: byte b < 255 means redness * scale, rounded,
// lies below b + 1, so redness < (b + 1) / scale, which is at most 0.7f for b <= this level.
int redMapSkipLevel(float scale);
// blendRow with the red map's row: groups whose red-map bytes are all at most `skipLevel`
// are skipped, with the same bytes as blendRow.
void blendRowWithRedMap(const uint8_t *src, const uint8_t *mask, const uint8_t *redMap,
                        int skipLevel, uint8_t *dst, int32_t width);
void gimpRowScalar(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);
void gimpRow(const uint8_t *src, const uint8_t *mask, uint8_t *dst, int32_t width);

}  // namespace dereder_detail
