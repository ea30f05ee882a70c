// A JPEG photo rewritten without generation loss: the file's DCT coefficients are kept, and only
// the MCUs that hold changed pixels are transformed and quantised again, with the file's own
// quantisation tables, sampling factors and colour space. Every APPn and COM marker is kept, the
// EXIF thumbnail made again from the treated picture, and the data after the image copied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/encoded_photo.h"
#include "common/image_io.h"

namespace ocu_tools {

class JpegPhoto : public EncodedPhoto {
 public:
  JpegPhoto();
  ~JpegPhoto() override;
  JpegPhoto(const JpegPhoto&) = delete;
  JpegPhoto& operator=(const JpegPhoto&) = delete;

  // Scans and markers are counted before anything is decoded.
  bool read(std::vector<uint8_t> bytes, const std::string& path, std::string& error,
            const InputLimits& limits) override;
  int32_t width() const override;
  int32_t height() const override;
  void libraryImage(ChromaOrder order, YuvImage& image) const override;
  // MCUs without a changed pixel keep their coefficients bit for bit.
  bool write(const YuvImage& before, const YuvImage& after, const ChangeMask& mask,
             std::vector<uint8_t>& out, RewriteStats& stats, std::string& error) override;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace ocu_tools
