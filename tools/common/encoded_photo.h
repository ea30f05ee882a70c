// A compressed photo file held for treatment: read from its bytes, shown to the library in its
// colour space, and written back with only the treatment's changes in it. JPEG and PNG files
// each keep what their format can keep (jpeg_lossless.h, png_lossless.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_io.h"

namespace ocu_tools {

// How a rewrite went: the MCUs of a JPEG file, and warnings about what could not be kept as it
// should (an EXIF thumbnail that could not be made again, ...).
struct RewriteStats {
  int64_t mcusTotal = 0;
  int64_t mcusReencoded = 0;
  std::vector<std::string> notes;
};

class EncodedPhoto {
 public:
  virtual ~EncodedPhoto() = default;

  // Parses the file's bytes (kept by the object); on failure `error` names `path` and the fault.
  // The decoder's warnings about corrupt data are failures here, and so are files over the
  // limits.
  virtual bool read(std::vector<uint8_t> bytes, const std::string& path, std::string& error,
                    const InputLimits& limits) = 0;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // The photo in the library's colour space, padded to even sides.
  virtual void libraryImage(ChromaOrder order, YuvImage& image) const = 0;
  // The file with the changes between `before` and `after` (the library's source and
  // destination) applied to the changed pixels only.
  virtual bool write(const YuvImage& before, const YuvImage& after, const ChangeMask& mask,
                     std::vector<uint8_t>& out, RewriteStats& stats, std::string& error) = 0;
};

}  // namespace ocu_tools
