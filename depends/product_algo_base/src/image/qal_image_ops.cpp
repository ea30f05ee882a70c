/*
 * Lays out, allocates and releases image records, and turns records, formats and rectangles into
 * text for logs. A format and a size go through a layout table that yields strides and row counts
 * per plane; allocImage checks these, takes one heap block for all planes and points the planes
 * into it. createImage wraps that and hands the block over in a plain OImage, which freeImage
 * later releases through data[0] alone. Sizes are computed in 64 bits and checked before they are
 * narrowed to the 32-bit record fields.
 */
#include "image/qal_image_ops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qal/qal_utils.h"

namespace qal {

namespace {
// Bytes per row and number of rows for each plane. The fields are 64-bit so that products of int
// sizes can be range-checked before they are narrowed.
struct Layout {
  int planeNum = 0;
  int64_t stride[4] = {0, 0, 0, 0};
  int64_t scanline[4] = {0, 0, 0, 0};
};

// Plane geometry of a format at w x h. A format that is not listed keeps planeNum at 0, which
// allocImage takes as unsupported.
Layout layoutOf(int format, int64_t w, int64_t h) {
  Layout l;
  // The plane count n must equal the length of both lists, as the later loops go by planeNum.
  auto set = [&](int n, std::initializer_list<int64_t> s, std::initializer_list<int64_t> sc) {
    l.planeNum = n;
    int i = 0;
    for (int64_t v : s) l.stride[i++] = v;
    i = 0;
    for (int64_t v : sc) l.scanline[i++] = v;
  };
  switch (format) {
    case kOIFormatB8G8R8: case kOIFormatR8G8B8: set(1, {3 * w}, {h}); break;
    case kOIFormatB8G8R8A8: case kOIFormatA8R8G8B8: case kOIFormatR8G8B8A8:
    case kOIFormatGrayS32: case kOIFormatGray32: case kOIFormatGrayFLOAT:
      set(1, {4 * w}, {h}); break;
    case kOIFormatGray: set(1, {w}, {h}); break;
    case kOIFormatGrayS16: case kOIFormatGrayU16: set(1, {2 * w}, {h}); break;
    // A chroma plane is described as rows of w bytes, a quarter as many as luma and rounded up:
    // 1080 rows give 270, 1082 give 271.
    case kOIFormatI420: case kOIFormatYV12:
      set(3, {w, w, w}, {h, (h + 3) >> 2, (h + 3) >> 2}); break;
    // The interleaved chroma plane has half the rows, rounded up so that an odd height keeps its
    // last chroma row: 5 rows give 3.
    case kOIFormatNV12: case kOIFormatNV21: set(2, {w, w}, {h, (h + 1) >> 1}); break;
    case kOIFormatB8G8R8P: case kOIFormatR8G8B8P: set(3, {w, w, w}, {h, h, h}); break;
    case kOIFormatR16G16B16P: set(3, {2 * w, 2 * w, 2 * w}, {h, h, h}); break;
    case kOIFormatR12G12B12PP: set(3, {(3 * w) / 2, (3 * w) / 2, (3 * w) / 2}, {h, h, h}); break;
    case kOIFormatR16G16B16: set(1, {6 * w}, {h}); break;
    case kOIFormatYUV422SP: case kOIFormatYVU422SP: set(2, {w, w}, {h, h}); break;
    case kOIFormatYUYV422: case kOIFormatYVYU422: set(1, {2 * w}, {h}); break;
    case kOIFormatP010: case kOIFormatP016: set(2, {2 * w, 2 * w}, {h, (h + 1) >> 1}); break;
    default: break;
  }
  // Rounds each stride up to a multiple of 8 bytes: a B8G8R8 row of 15 pixels takes 45 bytes and
  // gets 48. Rows may thus end in padding, so code that walks an image has to step by stride, not
  // by width.
  for (int i = 0; i < l.planeNum; ++i) l.stride[i] = (l.stride[i] + 7) & ~int64_t{7};
  return l;
}
}  // namespace

int imageBaseLogLevel() { return 4; }

// Returns a pointer into the argument, not a copy, so it lives as long as path does. "a/b.cpp"
// gives "b.cpp"; a path without a slash comes back whole.
const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Strides and data pointers are not compared, so images with different row padding still match.
bool ImgOps::isHomeType(const OImage& a, const OImage& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height;
}

// A name here does not mean that the format can be allocated: YUV, UBWC and RawUnpacked14C4 have
// names but no entry in layoutOf.
std::string ImgOps::getFormatName(int format) {
  switch (format) {
    case kOIFormatB8G8R8: return "B8G8R8";
    case kOIFormatR8G8B8: return "R8G8B8";
    case kOIFormatB8G8R8A8: return "B8G8R8A8";
    case kOIFormatA8R8G8B8: return "A8R8G8B8";
    case kOIFormatR8G8B8A8: return "R8G8B8A8";
    case kOIFormatI420: return "I420";
    case kOIFormatGray: return "Gray";
    case kOIFormatNV12: return "NV12";
    case kOIFormatNV21: return "NV21";
    case kOIFormatYUV: return "YUV";
    case kOIFormatYV12: return "YV12";
    case kOIFormatGrayS32: return "GrayS32";
    case kOIFormatGrayS16: return "GrayS16";
    case kOIFormatGray32: return "GrayS16";
    case kOIFormatGrayU16: return "GrayU16";
    case kOIFormatGrayFLOAT: return "GrayFLOAT";
    case kOIFormatB8G8R8P: return "B8G8R8_P";
    case kOIFormatR8G8B8P: return "R8G8B8_P";
    case kOIFormatR16G16B16P: return "R16G16B16_P";
    case kOIFormatR12G12B12PP: return "R12G12B12P_P";
    case kOIFormatR16G16B16: return "R16G16B16";
    case kOIFormatYUV422SP: return "YUV_422_SP";
    case kOIFormatYVU422SP: return "YVU_422_SP";
    case kOIFormatYUYV422: return "YUYV_422";
    case kOIFormatYVYU422: return "YVYU_422";
    case kOIFormatP010: return "P010";
    case kOIFormatP016: return "P016";
    case kOIFormatUBWC: return "UBWC";
    case kOIFormatRawUnpacked14C4: return "RawUnpacked14C4";
    default: return "UNKNOWN";
  }
}

// Shows the first stride and the first two plane pointers. snprintf keeps the text within buf and
// terminates it.
std::string ImgOps::toString(const OImage& img) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "wid %4d hei %4d str %4d data %p %p fmt %s", img.width,
                img.height, img.stride[0], static_cast<void*>(img.data[0]),
                static_cast<void*>(img.data[1]), getFormatName(img.format).c_str());
  return buf;
}

// Fills out with a new image whose planes lie one after another in a single block. Returns 0, 4
// for an unsupported format or size, or 5 when memory runs out. memHandle is merely logged; the
// memory comes from malloc.
int ImgOps::allocImage(void* memHandle, int width, int height, int format, OImageBuffer* out) {
  // Cleared first, so after a failure the caller finds null pointers and zero sizes.
  std::memset(out, 0, sizeof *out);
  Layout l = layoutOf(format, width, height);
  QAL_IMG_LOGV("planeNum %d stride %d scanline %d", l.planeNum, static_cast<int>(l.stride[0]),
               static_cast<int>(l.scanline[0]));
  // A zero width ends here too, because its stride is 0.
  if (l.planeNum == 0 || l.stride[0] == 0 || height == 0) {
    QAL_IMG_LOGE("unsupported format! format 0x%x width %d height %d planeNum %d stride %d "
                 "scanline %d",
                 format, width, height, l.planeNum, static_cast<int>(l.stride[0]),
                 static_cast<int>(l.scanline[0]));
    return 4;
  }
  // Outside sizes: a negative size or a block whose size does not fit the 32-bit dataSize (or
  // a stride that does not fit its 32-bit field) is refused instead of wrapping.
  int64_t total = 0;
  bool fits = width > 0 && height > 0;
  // Stride and row count are checked before they are multiplied, so the product stays below 2^62
  // and cannot overflow. A 30000x30000 image with 4 bytes per pixel needs 3600000000 bytes, more
  // than INT32_MAX, and is refused.
  for (int i = 0; fits && i < l.planeNum; ++i) {
    if (l.stride[i] > INT32_MAX || l.scanline[i] > INT32_MAX) fits = false;
    else total += l.stride[i] * l.scanline[i];
    if (total > INT32_MAX) fits = false;
  }
  if (!fits) {
    QAL_IMG_LOGE("unsupported format! format 0x%x width %d height %d planeNum %d stride %d "
                 "scanline %d",
                 format, width, height, l.planeNum, static_cast<int>(l.stride[0] & 0x7fffffff),
                 static_cast<int>(l.scanline[0] & 0x7fffffff));
    return 4;
  }
  const int32_t dataSize = static_cast<int32_t>(total);
  QAL_IMG_LOGV("memHandle %p width %d height %d format 0x%x stride %d scanline %d dataSize %d ...E",
               memHandle, width, height, format, static_cast<int>(l.stride[0]),
               static_cast<int>(l.scanline[0]), dataSize);
  // The contents are uninitialized; a caller that needs defined padding has to clear the block, as
  // saveAsBmp does.
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(dataSize)));
  if (block == nullptr) {
    QAL_IMG_LOGE("malloc memory failed! memHandle %p dataSize %d", memHandle, dataSize);
    return 5;
  }
  QAL_IMG_LOGV("memHandle %p width %d height %d format 0x%x stride %d scanline %d dataSize %d "
               "data %p ...X",
               memHandle, width, height, format, static_cast<int>(l.stride[0]),
               static_cast<int>(l.scanline[0]), dataSize, static_cast<void*>(block));
  out->format = static_cast<OImageFormat>(format);
  out->width = width;
  out->height = height;
  out->data[0] = block;
  out->stride[0] = static_cast<int32_t>(l.stride[0]);
  out->scanline[0] = static_cast<int32_t>(l.scanline[0]);
  out->dataSize = dataSize;
  if (l.planeNum >= 2) {
    out->stride[1] = static_cast<int32_t>(l.stride[1]);
    out->scanline[1] = static_cast<int32_t>(l.scanline[1]);
    // height can stand for scanline[0] because layoutOf gives the first plane h rows in each
    // format. For NV21 at 1920x1080 the chroma starts 2073600 bytes into the block.
    out->data[1] = out->data[0] + l.stride[0] * height;
  }
  if (l.planeNum >= 3) {
    out->stride[2] = static_cast<int32_t>(l.stride[2]);
    out->scanline[2] = static_cast<int32_t>(l.scanline[2]);
    out->data[2] = out->data[1] + l.stride[1] * l.scanline[1];
  }
  return 0;
}

// Same codes as allocImage, with out left zeroed on failure. On success the caller owns the block
// and gives it back through freeImage. An image still held by out must be released beforehand,
// since the memset forgets its pointer.
int ImgOps::createImage(void* memHandle, int width, int height, int format, OImage* out) {
  std::memset(out, 0, sizeof *out);
  OImageBuffer buf;
  int ret = allocImage(memHandle, width, height, format, &buf);
  if (ret != 0) return ret;
  out->format = buf.format;
  out->width = buf.width;
  out->height = buf.height;
  for (int i = 0; i < 4; ++i) {
    out->data[i] = buf.data[i];
    out->stride[i] = buf.stride[i];
  }
  return 0;
}

// data[0] must be the start of a malloc block, as createImage leaves it; the other planes lie
// inside that block and are not freed separately. Copies of the record dangle afterwards.
int ImgOps::freeImage(void* memHandle, OImage* img) {
  if (img->data[0] != nullptr) {
    QAL_IMG_LOGV("memHandle %p img %s", memHandle, toString(*img).c_str());
    std::free(img->data[0]);
  }
  // Zeroing the record makes a second call on it find a null data[0] and free nothing.
  std::memset(img, 0, sizeof *img);
  return 0;
}

}  // namespace qal

// Prints the stored width and height next to the edges instead of deriving them, so a mismatch
// between the two shows up in the text.
std::string Rect::toString() const {
  char buf[128];
  std::snprintf(buf, sizeof buf, "L:%d,T:%d,R:%d,B:%d,WxH:%dx%d", left, top, right, bottom, width,
                height);
  return buf;
}
