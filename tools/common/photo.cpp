/*
 * Loads a photo, keeps its file bytes next to the even-sided YUV image the library treats, and
 * turns a treated image back into a file or RGB pixels. Once read() has settled the format, file_
 * holds the decoded JPEG or PNG, or is null for raw planes, and encode() chooses its path by that.
 * Changes are found by comparing the treated image with image_, so image_ must stay as it was read
 * and the treatment go into a separate image. encode() works on the file's own data, while
 * composedRgb() adds the changes to decoded pixels, for pixelsOf() and for conversions.
 */
#include "common/photo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/jpeg_lossless.h"
#include "common/orientation.h"
#include "common/png_lossless.h"

namespace ocu_tools {
namespace {

// Returns a string literal, or null when the bytes start as neither kind; readFile builds its
// messages from the name.
const char* contentName(const std::vector<uint8_t>& b) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return "PNG";
  return nullptr;
}

}  // namespace

std::string WriteReport::describe() const {
  if (copied) return "file copied";
  if (coefficients)
    return std::to_string(mcusReencoded) + " of " + std::to_string(mcusTotal) +
           " MCUs re-encoded";
  return std::string();
}

Photo::Photo() = default;

// The flag is set only after decoding and the size check have both succeeded, so a failed call
// leaves no result that a later one would take as good.
const std::vector<uint8_t>* Photo::fileRgb(std::string& error) const {
  if (!fileRgbDecoded_) {
    int32_t w = 0, h = 0;
    if (!decodeRgbImage(bytes_, path_, format_, fileRgb_, w, h, error, limits_)) return nullptr;
    // Two decoders read the same bytes; the pixel loops below trust the first one's size.
    if (w != width_ || h != height_) {
      error = path_ + ": decoded as " + std::to_string(w) + "x" + std::to_string(h) +
              ", read as " + std::to_string(width_) + "x" + std::to_string(height_);
      return nullptr;
    }
    fileRgbDecoded_ = true;
  }
  return &fileRgb_;
}

bool Photo::composedRgb(const YuvImage& after, const ChangeMask& mask, std::vector<uint8_t>& rgb,
                        std::string& error) const {
  if (format_ == FileFormat::kRaw) {
    rgb = toRgb(image_);
  } else {
    const std::vector<uint8_t>* own = fileRgb(error);
    if (!own) return false;
    // A copy, since the cached pixels must stay the file's own for the next call.
    rgb = *own;
  }
  const int32_t w = width_, h = height_;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (!mask.changed[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)])
        continue;
      uint8_t* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      const double own[3] = {double(px[0]), double(px[1]), double(px[2])};
      double now[3];
      treatedPixel(image_, after, x, y, own, now);
      // Rounded and clamped before the cast: 256.2 ends as 255, where a plain cast of 256 would
      // wrap to 0.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::clamp(std::lround(now[c]), 0L, 255L));
    }
  return true;
}

bool Photo::pixelsOf(const YuvImage& img, std::vector<uint8_t>& rgb, std::string& error) const {
  std::vector<uint8_t> own;
  if (!composedRgb(img, changedPixels(image_, img, width_, height_), own, error)) return false;
  rgb = toRgb(img);  // the padding, if any
  // The two buffers differ in row length when the width is odd: a 641-pixel row has 1923 bytes in
  // own and 1926 in rgb, whose last pixel keeps the padding from toRgb.
  const size_t inRow = static_cast<size_t>(width_) * 3, outRow = static_cast<size_t>(img.width) * 3;
  for (int32_t y = 0; y < height_; ++y)
    std::memcpy(&rgb[static_cast<size_t>(y) * outRow], &own[static_cast<size_t>(y) * inRow], inRow);
  return true;
}
Photo::~Photo() = default;

bool Photo::read(const std::string& path, const ReadRequest& request, std::string& error) {
  try {
    return readFile(path, request, error);
  } catch (const std::bad_alloc&) {
    // What was read so far goes, so that the caller has its memory back.
    const int64_t w = file_ ? file_->width() : request.rawWidth;
    const int64_t h = file_ ? file_->height() : request.rawHeight;
    // Only after the size for the message has been taken from it.
    file_.reset();
    image_ = YuvImage();
    // clear() would keep the capacity; swapping with an empty vector gives the memory back.
    std::vector<uint8_t>().swap(bytes_);
    error = notEnoughMemory(path, w, h);
    return false;
  }
}

bool Photo::readFile(const std::string& path, const ReadRequest& request, std::string& error) {
  // Kept for later: fileRgb decodes with this path, format and limits.
  path_ = path;
  format_ = request.format;
  order_ = request.order;
  limits_ = request.limits;
  // Raw planes return from here with file_ null and the orientation tag at its default of 1.
  if (format_ == FileFormat::kRaw) {
    if (!readRawImage(path, request, image_, bytes_, error)) return false;
    width_ = image_.width;
    height_ = image_.height;
    return true;
  }
  if (format_ != FileFormat::kJpeg && format_ != FileFormat::kPng &&
      format_ != FileFormat::kUnknown) {
    error = path + ": unknown image format";
    return false;
  }
  if (!readFileBytes(path, bytes_, error, limits_.maxInputBytes)) return false;
  const char* found = contentName(bytes_);
  if (format_ == FileFormat::kUnknown) {
    if (!found) {
      error = path + ": neither a JPEG nor a PNG file (raw planes need --format and --size)";
      return false;
    }
    format_ = std::strcmp(found, "JPEG") == 0 ? FileFormat::kJpeg : FileFormat::kPng;
  }
  const char* want = format_ == FileFormat::kJpeg ? "JPEG" : "PNG";
  if (!found) {
    error = path + ": not a " + want + " file (no " + want + " signature at its start)";
    return false;
  }
  if (std::strcmp(found, want) != 0) {
    error = path + ": the file is a " + found + " image, not " + want + " as its extension says";
    return false;
  }
  orientationTag_ = format_ == FileFormat::kJpeg ? jpegOrientation(bytes_.data(), bytes_.size())
                                                 : pngOrientation(bytes_.data(), bytes_.size());
  if (format_ == FileFormat::kJpeg) file_ = std::make_unique<JpegPhoto>();
  else file_ = std::make_unique<PngPhoto>();
  // bytes_ stays filled after this: encode returns it for an unchanged photo and fileRgb decodes
  // from it.
  if (!file_->read(bytes_, path, error, limits_)) return false;
  width_ = file_->width();
  height_ = file_->height();
  file_->libraryImage(order_, image_);
  return true;
}

bool Photo::encode(const YuvImage& after, std::vector<uint8_t>& out, WriteReport& report,
                   std::string& error) const {
  report = WriteReport();
  report.bytesIn = static_cast<int64_t>(bytes_.size());
  const ChangeMask mask = changedPixels(image_, after, width_, height_);
  if (!mask.any()) {
    report.copied = true;
    out = bytes_;
  } else if (file_) {
    RewriteStats stats;
    if (!file_->write(image_, after, mask, out, stats, error)) return false;
    report.coefficients = format_ == FileFormat::kJpeg;
    report.mcusTotal = stats.mcusTotal;
    report.mcusReencoded = stats.mcusReencoded;
    report.notes = stats.notes;
  } else {
    // Raw planes have even sides (the reader refuses others), so `after` is the photo itself.
    YuvImage copy = after;
    // The file keeps the chroma order it was read in, whatever order `after` has.
    copy.setOrder(order_);
    out = copy.luma;
    out.insert(out.end(), copy.chroma.begin(), copy.chroma.end());
  }
  report.bytesOut = static_cast<int64_t>(out.size());
  return true;
}

bool Photo::write(const std::string& path, FileFormat format, ChromaOrder rawOrder,
                  const YuvImage& after, WriteReport& report, std::string& error) {
  // Raw planes in the other chroma order count as another kind, as their bytes differ.
  const bool sameKind = format == format_ && (format != FileFormat::kRaw || rawOrder == order_);
  if (sameKind) {
    std::vector<uint8_t> out;
    // The file is touched only once the whole output has been made in memory, so a failed encode
    // leaves an existing one alone.
    return encode(after, out, report, error) &&
           writeFileReplacing(path, out.data(), out.size(), error);
  }
  report = WriteReport();
  report.bytesIn = static_cast<int64_t>(bytes_.size());
  const ChangeMask mask = changedPixels(image_, after, width_, height_);
  if (format == FileFormat::kRaw) {
    // The lowest bit of the OR is set when either side is odd, as in 640 | 481. Such a photo has a
    // padded image, and writing that would give a file larger than the photo.
    if ((width_ | height_) & 1) {
      error = path + ": NV21/NV12 files need an even size, not " + std::to_string(width_) + "x" +
              std::to_string(height_);
      return false;
    }
    if (!writeImage(path, format, rawOrder, after, error)) return false;
    report.bytesOut = static_cast<int64_t>(after.luma.size() + after.chroma.size());
    return true;
  } else {
    // Another format than the input's: the input's decoded pixels with the changes added.
    std::vector<uint8_t> rgb;
    if (!composedRgb(after, mask, rgb, error)) return false;
    const int32_t w = width_, h = height_;
    return writeRgbImage(path, format, rawOrder, rgb, w, h, error);
  }
}

}  // namespace ocu_tools
