// A PNG photo rewritten with its own pixels outside the treated ones: bit depth, colour type,
// alpha, interlacing and every ancillary chunk are kept, and only the pixels the treatment
// changed take its result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/image_io.h"

namespace ocu_tools {

class PngPhoto {
 public:
  PngPhoto();
  ~PngPhoto();
  PngPhoto(const PngPhoto&) = delete;
  PngPhoto& operator=(const PngPhoto&) = delete;

  // Parses the file's bytes; CRC errors, truncation and libpng's warnings are failures, with a
  // message that names `path`, and so are images over the limits. Rows are allocated as libpng
  // hands them over, so a header's claim costs nothing the data does not fill.
  bool read(std::vector<uint8_t> bytes, const std::string& path, std::string& error,
            const InputLimits& limits = InputLimits());
  int32_t width() const;
  int32_t height() const;
  // The photo in the library's colour space, padded to even sides (alpha is not used).
  void libraryImage(ChromaOrder order, YuvImage& image) const;
  // The file with the changes between `before` and `after` (the library's source and
  // destination) added to the changed pixels only. A palette image comes back as RGB or RGBA.
  bool write(const YuvImage& before, const YuvImage& after, const ChangeMask& mask,
             std::vector<uint8_t>& out, std::string& error);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace ocu_tools
