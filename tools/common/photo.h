// A photo file read for treatment and written back keeping everything the treatment did not
// change: JPEG files keep their coefficients outside the changed MCUs and all their markers, PNG
// files their pixels, depth, alpha and chunks, and a photo without any change is copied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/orientation.h"

namespace ocu_tools {

class EncodedPhoto;

struct WriteReport {
  bool copied = false;        // the output is the input file, byte for byte
  bool coefficients = false;  // a JPEG rewritten from its own coefficients
  int64_t mcusTotal = 0;
  int64_t mcusReencoded = 0;
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  std::vector<std::string> notes;  // warnings: what of the file could not be kept as it should
  // "file copied", "24 of 1200 MCUs re-encoded" or empty.
  std::string describe() const;
};

class Photo {
 public:
  Photo();
  ~Photo();
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;

  // Reads `path` as `request.format`; a file whose contents are another format than its
  // extension says is refused, naming both. kUnknown takes JPEG or PNG from the file's first
  // bytes (a stream has no extension). A file over `request.limits` is refused, and so is one
  // that memory cannot hold ("not enough memory for WxH").
  bool read(const std::string& path, const ReadRequest& request, std::string& error);
  // The library's source image: the photo with even sides (a replicated last row or column).
  const YuvImage& image() const { return image_; }
  YuvImage& image() { return image_; }
  int32_t width() const { return width_; }
  FileFormat format() const { return format_; }
  int32_t height() const { return height_; }
  // The EXIF orientation tag of a JPEG or PNG file (1 to 8; 1 without one and for raw planes).
  // The photo is read, treated and written as stored; the tag only tells how it is shown.
  int orientationTag() const { return orientationTag_; }
  // How the photo's own width() x height() pixels are shown (image()'s padding left out).
  Orientation orientation() const { return Orientation(orientationTag_, width_, height_); }
  // The photo in its own format and layout with the library's result `after` (of image()'s
  // size), as write() makes a file of the same kind: the bytes read when nothing changed.
  bool encode(const YuvImage& after, std::vector<uint8_t>& out, WriteReport& report,
              std::string& error) const;
  // Writes the photo with the library's result `after` (of image()'s size) in `format`. Call
  // once per photo.
  bool write(const std::string& path, FileFormat format, ChromaOrder rawOrder,
             const YuvImage& after, WriteReport& report, std::string& error);
  // Packed 8-bit RGB of `img` (of image()'s size) as this photo's file shows it: the file's own
  // decoded pixels wherever `img` equals image(), the change added elsewhere. The file is never
  // opened again: its pixels are decoded from the bytes read() kept, once for all calls.
  bool pixelsOf(const YuvImage& img, std::vector<uint8_t>& rgb, std::string& error) const;

 private:
  bool composedRgb(const YuvImage& after, const ChangeMask& mask, std::vector<uint8_t>& rgb,
                   std::string& error) const;
  bool readFile(const std::string& path, const ReadRequest& request, std::string& error);
  // The file's own RGB (JPEG and PNG), decoded from bytes_ on first use; null on failure.
  const std::vector<uint8_t>* fileRgb(std::string& error) const;

  std::string path_;
  FileFormat format_ = FileFormat::kUnknown;
  ChromaOrder order_ = ChromaOrder::kVU;
  InputLimits limits_;
  std::vector<uint8_t> bytes_;  // the whole file, read once
  mutable std::vector<uint8_t> fileRgb_;
  mutable bool fileRgbDecoded_ = false;
  std::unique_ptr<EncodedPhoto> file_;  // JPEG and PNG files
  YuvImage image_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int orientationTag_ = 1;
};

}  // namespace ocu_tools
