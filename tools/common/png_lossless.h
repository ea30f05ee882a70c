// A PNG photo rewritten with its own pixels outside the treated ones: bit depth, colour type,
// alpha, interlacing and every ancillary chunk are kept, and only the pixels the treatment
// changed take its result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/encoded_photo.h"
#include "common/image_io.h"

namespace ocu_tools {

class PngPhoto : public EncodedPhoto {
 public:
  PngPhoto();
  ~PngPhoto() override;
  PngPhoto(const PngPhoto&) = delete;
  PngPhoto& operator=(const PngPhoto&) = delete;

  // CRC errors and truncation are failures too. Rows are allocated as libpng hands them over, so
  // a header's claim costs nothing the data does not fill.
  bool read(std::vector<uint8_t> bytes, const std::string& path, std::string& error,
            const InputLimits& limits) override;
  int32_t width() const override;
  int32_t height() const override;
  // Alpha is not used.
  void libraryImage(ChromaOrder order, YuvImage& image) const override;
  // A palette image comes back as RGB or RGBA; `stats` is left as it is.
  bool write(const YuvImage& before, const YuvImage& after, const ChangeMask& mask,
             std::vector<uint8_t>& out, RewriteStats& stats, std::string& error) override;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace ocu_tools
