// Dumping an image record to a file: raw planes for the YUV-type formats, a BMP file otherwise.
#include <cstdint>
#include <string>

#include "image/bmp_image.h"
#include "image/qal_image_ops.h"
#include "qal/qal_utils.h"

namespace qal {

namespace {

// A write with a 64-bit length; FileOps refuses negative lengths and null data itself.
int writeBytes(const std::string& path, const uint8_t* data, int64_t length, bool append) {
  return FileOps::write(path, data, static_cast<long>(length), append);
}

// The planes of a raw dump, each written whatever became of the one before; the result is 0
// or the code of the first write that failed.
class RawWriter {
 public:
  explicit RawWriter(const std::string& path) : path_(path) {}
  void put(const uint8_t* data, int64_t length) {
    const int ret = writeBytes(path_, data, length, started_);
    if (ret_ == 0) ret_ = ret;
    started_ = true;
  }
  int result() const { return ret_; }

 private:
  const std::string& path_;
  bool started_ = false;
  int ret_ = 0;
};

}  // namespace

int ImgOps::dumpImage(const OImage& img, const std::string& filePath) {
  if (!(img.data[0] && !filePath.empty())) {
    QAL_IMG_LOGE("check cond '%s' failed!", "img.data[0] && !filePath.empty()");
    return 3;
  }
  QAL_IMG_LOGV("dumpPath %s img %s", filePath.c_str(), toString(img).c_str());

  const int64_t h = img.height;
  const int64_t w = img.width;
  const int64_t s0 = img.stride[0];
  const int64_t s1 = img.stride[1];
  RawWriter raw(filePath);
  switch (img.format) {
    case kOIFormatB8G8R8:
    case kOIFormatR8G8B8:
    case kOIFormatB8G8R8A8:
    case kOIFormatA8R8G8B8:
    case kOIFormatR8G8B8A8:
    case kOIFormatGray:
    case kOIFormatGrayS32:
    case kOIFormatGrayS16:
    case kOIFormatGray32:
    case kOIFormatGrayU16:
    case kOIFormatGrayFLOAT:
    case kOIFormatB8G8R8P:
    case kOIFormatR8G8B8P:
    case kOIFormatR16G16B16P:
    case kOIFormatR12G12B12PP:
    case kOIFormatR16G16B16: {
      // A file that could not be written is reported, not passed off as success.
      const int retBmp = saveAsBmp(filePath.c_str(), img);
      if (retBmp != 0) return retBmp;
      break;
    }
    case kOIFormatI420:
    case kOIFormatYV12:
      raw.put(img.data[0], h * s0);
      raw.put(img.data[1], (h * s0) / 4);
      raw.put(img.data[2], (h * s0) / 4);
      break;
    case kOIFormatNV12:
    case kOIFormatNV21:
      if (s0 == w && s1 == w) {
        raw.put(img.data[0], h * s0);
        raw.put(img.data[1], (h * s0) / 2);
      } else {
        // Row by row, dropping the stride padding: a tightly packed w x h luma plane, then
        // h/2 rows of w chroma bytes, each plane at its own stride.
        if (h >= 1) {
          raw.put(img.data[0], w);
          for (int64_t r = 1; r < h; ++r) raw.put(img.data[0] + r * s0, w);
        }
        if (h >= 2 && img.data[1] != nullptr) {
          for (int64_t r = 0; r < h / 2; ++r) raw.put(img.data[1] + r * s1, w);
        }
      }
      break;
    case kOIFormatYUV422SP:
    case kOIFormatYVU422SP:
      raw.put(img.data[0], h * s0);
      raw.put(img.data[1], h * s0);
      break;
    case kOIFormatYUYV422:
    case kOIFormatYVYU422:
      raw.put(img.data[0], h * s0);
      break;
    case kOIFormatP010:
    case kOIFormatP016:
      raw.put(img.data[0], h * s0);
      raw.put(img.data[1], h * s1);
      break;
    case kOIFormatYUV:
    case kOIFormatUBWC:
      break;
    default:
      QAL_IMG_LOGE("Unsupported image format 0x%x", static_cast<unsigned>(img.format));
      return 4;
  }
  // A raw file that could not be written is reported like a BMP one.
  return raw.result();
}

}  // namespace qal
