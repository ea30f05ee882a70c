#include "image/bmp_image.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/qal_image_ops.h"

namespace qal {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint16_t kBmpType = 0x4D42;  // "BM" read as a little-endian 16-bit value
constexpr uint32_t kBitFields = 3;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Closes the file on every path out of the writer.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

int writeBmpFile(const char* path, const OImage& img) {
  FILE* f = std::fopen(path, "wb+");
  if (f == nullptr) {
    const int err = errno;
    QAL_IMG_LOGE("fopen %s failed! error %s", path, std::strerror(err));
    return kBmpOpenFailed;
  }
  FileCloser closer{f};

  const int pixelSize = img.format == kOIFormatGrayU16 ? 16 : 8;
  const int chanNum = (img.format == kOIFormatB8G8R8 || img.format == kOIFormatR8G8B8) ? 3 : 1;
  const int bitsPerPixel = chanNum * pixelSize;
  const bool bitFields = pixelSize == 16;
  const uint32_t offBits = kFileHeaderSize + kInfoHeaderSize + (bitFields ? 16u : 1024u);

  // Sizes in 64 bits: the header fields are 32-bit, so an image whose file they cannot describe
  // (or a record with a negative size) is refused rather than written with wrapped fields.
  const int64_t bytesPerLine64 = ((int64_t{bitsPerPixel} * img.width + 31) / 32) * 4;
  const int64_t dataSize64 = bytesPerLine64 * img.height;
  if (img.width < 0 || img.height < 0 || dataSize64 > int64_t{INT32_MAX} - offBits) {
    QAL_IMG_LOGE("bmp size out of range! width %d height %d bitsPerPixel %d", img.width,
                 img.height, bitsPerPixel);
    return 4;
  }
  const int bytesPerLine = static_cast<int>(bytesPerLine64);
  const int dataSize = static_cast<int>(dataSize64);
  QAL_IMG_LOGV("img %s pixelSize %d chanNum %d bitsPerPixel %d bytesPerLine %d dataSize %d "
               "dumpPath %s",
               ImgOps::toString(img).c_str(), pixelSize, chanNum, bitsPerPixel, bytesPerLine,
               dataSize, path);

  uint8_t fileHeader[kFileHeaderSize] = {};
  put16(fileHeader + 0, kBmpType);
  put32(fileHeader + 2, static_cast<uint32_t>(dataSize) + offBits);
  put32(fileHeader + 10, offBits);
  std::fwrite(fileHeader, 1, sizeof fileHeader, f);
  QAL_IMG_LOGV("bfHeader: sizeof(bfHeader) %ld flag %x size %d offBits %d",
               static_cast<long>(kFileHeaderSize), kBmpType,
               static_cast<int>(static_cast<uint32_t>(dataSize) + offBits),
               static_cast<int>(offBits));

  uint8_t infoHeader[kInfoHeaderSize] = {};
  put32(infoHeader + 0, kInfoHeaderSize);
  put32(infoHeader + 4, static_cast<uint32_t>(img.width));
  put32(infoHeader + 8, static_cast<uint32_t>(img.height));  // positive: rows bottom-up
  put16(infoHeader + 12, 1);
  put16(infoHeader + 14, static_cast<uint16_t>(bitsPerPixel));
  put32(infoHeader + 16, bitFields ? kBitFields : 0u);
  put32(infoHeader + 20, static_cast<uint32_t>(dataSize));
  std::fwrite(infoHeader, 1, sizeof infoHeader, f);
  QAL_IMG_LOGV("biHeader: sizeof(biHeader) %ld size %d width %d height %d planes %d bitCount %d",
               static_cast<long>(kInfoHeaderSize), static_cast<int>(kInfoHeaderSize), img.width,
               img.height, 1, bitsPerPixel);

  if (bitFields) {
    uint8_t masks[16] = {};
    put32(masks + 0, 0xF800);
    put32(masks + 4, 0x07E0);
    put32(masks + 8, 0x001F);
    std::fwrite(masks, 1, sizeof masks, f);
  } else {
    // The grey ramp goes into 24-bit files too; offBits skips it there.
    uint8_t ramp[1024];
    for (int i = 0; i < 256; ++i) {
      ramp[4 * i + 0] = static_cast<uint8_t>(i);
      ramp[4 * i + 1] = static_cast<uint8_t>(i);
      ramp[4 * i + 2] = static_cast<uint8_t>(i);
      ramp[4 * i + 3] = 0;
    }
    std::fwrite(ramp, 1, sizeof ramp, f);
  }

  // Rows are taken as they lie in the image, padding included. A row shorter than bytesPerLine
  // (a record whose stride is tighter than the BMP row) is completed with zeros instead of
  // reading past the plane.
  const int64_t stride = img.stride[0];
  const int64_t fromImage = stride < bytesPerLine ? (stride > 0 ? stride : 0) : bytesPerLine;
  std::vector<uint8_t> padded;
  if (fromImage < bytesPerLine) padded.assign(static_cast<size_t>(bytesPerLine), 0);
  for (int64_t i = 0; i < img.height && bytesPerLine > 0; ++i) {
    const uint8_t* row = img.data[0] + (img.height - 1 - i) * stride;
    if (fromImage == bytesPerLine) {
      std::fwrite(row, 1, static_cast<size_t>(bytesPerLine), f);
    } else {
      if (fromImage > 0) std::memcpy(padded.data(), row, static_cast<size_t>(fromImage));
      std::fwrite(padded.data(), 1, padded.size(), f);
    }
  }
  return 0;
}

int saveAsBmp(const char* path, const OImage& img) {
  switch (img.format) {
    case kOIFormatGray:
    case kOIFormatB8G8R8:
    case kOIFormatGrayU16:
      return writeBmpFile(path, img);
    case kOIFormatR8G8B8: {
      // BMP stores blue first: write a copy with red and blue exchanged.
      OImage tmp;
      int retCreate = ImgOps::createImage(nullptr, img.width, img.height, kOIFormatB8G8R8, &tmp);
      if (retCreate != 0 || tmp.data[0] == nullptr) return writeBmpFile(path, img);
      // Clear the copy so that its row padding is written as zeros, not as stale heap bytes.
      std::memset(tmp.data[0], 0, static_cast<size_t>(int64_t{tmp.stride[0]} * tmp.height));
      for (int64_t r = 0; r < img.height; ++r) {
        const uint8_t* s = img.data[0] + r * img.stride[0];
        uint8_t* d = tmp.data[0] + r * tmp.stride[0];
        for (int64_t c = 0; c < img.width; ++c) {
          d[3 * c + 0] = s[3 * c + 2];
          d[3 * c + 1] = s[3 * c + 1];
          d[3 * c + 2] = s[3 * c + 0];
        }
      }
      const int ret = writeBmpFile(path, tmp);
      ImgOps::freeImage(nullptr, &tmp);
      return ret;
    }
    default:
      QAL_IMG_LOGW("Unsuported format %d", static_cast<int>(img.format));
      return 4;
  }
}

}  // namespace qal
