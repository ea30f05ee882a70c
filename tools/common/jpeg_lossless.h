// A JPEG photo rewritten without generation loss: the file's DCT coefficients are kept, and only
// the MCUs that hold changed pixels are transformed and quantised again, with the file's own
// quantisation tables, sampling factors and colour space. Every APPn and COM marker is kept, the
// EXIF thumbnail made again from the treated picture, and the data after the image copied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/image_io.h"

namespace ocu_tools {

struct JpegRewrite {
  int64_t mcusTotal = 0;
  int64_t mcusReencoded = 0;
  std::vector<std::string> notes;  // warnings about what could not be kept as it should
};

class JpegPhoto {
 public:
  JpegPhoto();
  ~JpegPhoto();
  JpegPhoto(const JpegPhoto&) = delete;
  JpegPhoto& operator=(const JpegPhoto&) = delete;

  // Parses the file's bytes (kept by the object); on failure `error` names `path` and the fault.
  // Warnings of the decoder about corrupt data are failures here, and so are files over the
  // limits, whose scans and markers are counted before anything is decoded.
  bool read(std::vector<uint8_t> bytes, const std::string& path, std::string& error,
            const InputLimits& limits = InputLimits());
  int32_t width() const;
  int32_t height() const;
  // The photo in the library's colour space, padded to even sides.
  void libraryImage(ChromaOrder order, YuvImage& image) const;
  // The file with the changes between `before` and `after` (the library's source and destination)
  // applied: MCUs without a changed pixel keep their coefficients bit for bit.
  bool write(const YuvImage& before, const YuvImage& after, const ChangeMask& mask,
             std::vector<uint8_t>& out, JpegRewrite& stats, std::string& error);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace ocu_tools
