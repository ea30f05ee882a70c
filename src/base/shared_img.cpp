/*
 * Builds zero-filled gray, two-plane YUV and RGB images and fills them by copying rectangles out
 * of caller-supplied records. A crop checks the source, standardizes the rectangle, checks it
 * against the source bounds, creates a block of that size and then copies row by row. The three
 * classes differ in their stride, block size and accepted source formats; allocation, copying and
 * dumping are shared in the base class. The record holds raw pointers into the block, so the two
 * have to change together. The dump switch and directory are shared by the whole process.
 */
#include "base/shared_img.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <random>

#include "base/ocumend_log.h"

namespace {

// The whole of src as a rectangle; an empty or negative size gives an empty rectangle (and no
// overflow forming width - 1), which the crop then refuses.
Rect wholeRect(const OImage& src) {
  // Right and bottom are inclusive, so a 640x480 source gives (0, 0, 639, 479).
  return Rect(0, 0, src.width > 0 ? src.width - 1 : -1, src.height > 0 ? src.height - 1 : -1);
}

}  // namespace

bool SImage::dumpEnable = false;
std::string SImage::dumpPath;

int32_t SImage::nextId() {
  // Minimal standard sequence: next = previous * 48271 mod (2^31 - 1), seed 1.
  static std::minstd_rand generator(1);
  // The generator yields 1 to 2^31 - 2, so the cast keeps every identifier positive.
  return static_cast<int32_t>(generator());
}

// The record starts zeroed, so isValid() is false until a create or crop succeeds. Copies bypass
// this constructor and draw no new identifier.
SImage::SImage() : id(nextId()), oimg() {}

SImage::~SImage() {
  // Only this object's own record is cleared, and only when it is the last owner; copies have
  // records of their own.
  if (block.use_count() == 1) std::memset(&oimg, 0, sizeof oimg);
  block.reset();
}

void SImage::setDumpEnable(bool enable) { dumpEnable = enable; }
void SImage::setDumpPath(const std::string& path) { dumpPath = path; }
bool SImage::getDumpEnable() { return dumpEnable; }
const std::string& SImage::getDumpPath() { return dumpPath; }

// Height is not examined. A successfully created 0x0 image passes, because even an empty array
// allocation gives a non-null pointer and 0 <= 0 holds.
bool SImage::isValid() const {
  OCU_CHECK_BOOL(oimg.data[0] != nullptr);
  OCU_CHECK_BOOL(oimg.width <= oimg.stride[0]);
  return true;
}

bool SImage::isFormat(int format) const {
  OCU_CHECK_BOOL(oimg.format == format);
  return true;
}

// Compares pixel dimensions only; the strides may still differ.
bool SImage::isSameSizeWith(const SImage& other) const {
  OCU_CHECK_BOOL(oimg.width == other.getWidth());
  OCU_CHECK_BOOL(oimg.height == other.getHeight());
  return true;
}

bool SImage::isSameFormatWith(const SImage& other) const {
  OCU_CHECK_BOOL(oimg.format == other.getFormat());
  return true;
}

bool SImage::isSameSizeAndFormatWith(const SImage& other) const {
  OCU_CHECK_BOOL(this->isSameSizeWith(other));
  OCU_CHECK_BOOL(this->isSameFormatWith(other));
  return true;
}

std::string SImage::toString() const {
  char buf[256];
  // The temporary format name lives until the end of this call, so its c_str() stays usable here.
  // Text beyond 255 characters is cut off.
  std::snprintf(buf, sizeof buf, "[%dx%d], s[0]:%d, fmt:%s, p[0]:%p, p[1]:%p, ref:%ld, id:%d",
                oimg.width, oimg.height, oimg.stride[0],
                qal::ImgOps::getFormatName(oimg.format).c_str(),
                static_cast<void*>(oimg.data[0]), static_cast<void*>(oimg.data[1]),
                static_cast<long>(block.use_count()), id);
  return buf;
}

// Plane 1 fields are written only when planes > 1; the single-plane classes pass 1 each time and
// leave them alone.
int SImage::makeBlock(int width, int height, OImageFormat format, int64_t stride0,
                      int64_t stride1, int64_t blockSize, int planes) {
  // Strides live in the record's 32-bit fields; refuse before anything changes.
  OCU_CHECK(stride0 <= std::numeric_limits<int32_t>::max());
  OCU_CHECK(stride1 <= std::numeric_limits<int32_t>::max());

  oimg.width = width;
  oimg.height = height;
  oimg.format = format;
  oimg.stride[0] = static_cast<int32_t>(stride0);
  if (planes > 1) oimg.stride[1] = static_cast<int32_t>(stride1);

  // The previous block loses this owner whatever happens next.
  block.reset();
  uint8_t* raw = nullptr;
  // Guards the cast to size_t: with a 32-bit size_t, a request of 2^32 + 8 bytes would otherwise
  // shrink to 8. A negative size becomes huge as unsigned and is refused as well.
  const bool sizeFits =
      static_cast<uint64_t>(blockSize) <= std::numeric_limits<size_t>::max() / 2;
  // The trailing parentheses zero the bytes, which row padding relies on since copies never write
  // it.
  if (sizeFits) raw = new (std::nothrow) uint8_t[static_cast<size_t>(blockSize)]();
  if (raw != nullptr) {
    // Taking ownership allocates a control block, which can throw even though the pixel allocation
    // cannot; both failures end in the same result code.
    try {
      block = std::shared_ptr<uint8_t[]>(raw);
    } catch (const std::bad_alloc&) {
      // The shared_ptr constructor has already deleted raw.
      raw = nullptr;
    }
  }
  if (raw == nullptr) {
    OCU_LOGE("%s shared_ptr alloc(size=%lu) failed! (%s:%d)\n",
             static_cast<unsigned long>(blockSize), __FILE__, __LINE__);
    // No block: leave no plane pointing at a block this object no longer owns.
    std::memset(&oimg, 0, sizeof oimg);
    return ODKResultNoMemory;
  }
  oimg.data[0] = block.get();
  // Chroma starts right after the luma rows, padding included: a 10x4 image with stride 16 has it
  // at byte 64.
  if (planes > 1) oimg.data[1] = block.get() + static_cast<int64_t>(height) * stride0;
  return ODKResultSuccess;
}

Rect SImage::standardized(const Rect& rect) {
  Rect r = rect;
  if (!r.isStandardized()) {
    OCU_LOGD("%s standardize the input rect[%d, %d, %d, %d]! (%s:%d)\n", r.left, r.top, r.right,
             r.bottom, __FILE__, __LINE__);
    r.standardize();
  }
  return r;
}

// The destination must already have been created at the rectangle's size. Rows are copied one at a
// time because source and destination strides usually differ.
void SImage::copyRect(const OImage& src, const Rect& rect, int64_t bytesPerPixel,
                      bool withChroma) {
  const size_t rowBytes = static_cast<size_t>(bytesPerPixel * rect.width);
  // The 64-bit row index keeps the row * stride products from overflowing 32 bits.
  for (int64_t r = rect.top; r <= rect.bottom; ++r) {
    std::memcpy(oimg.data[0] + (r - rect.top) * oimg.stride[0],
                src.data[0] + r * src.stride[0] + bytesPerPixel * rect.left, rowBytes);
  }
  if (!withChroma) return;
  // left is even, so the copied bytes are whole chroma pairs.
  const int64_t top = rect.top / 2;
  // One chroma row serves two luma rows: top 4 and bottom 11 copy chroma rows 2 to 5. The left
  // offset is not halved, since each two-byte pair spans two pixels.
  for (int64_t c = top; c <= rect.bottom / 2; ++c) {
    std::memcpy(oimg.data[1] + (c - top) * oimg.stride[1],
                src.data[1] + c * src.stride[1] + rect.left, rowBytes);
  }
}

int SImage::dumpAs(const std::string& name, const std::string& extension) const {
  if (!dumpEnable) return ODKResultSuccess;
  // Dumps can be switched on with no directory configured: report it instead of writing to
  // the file system root.
  OCU_CHECK(!dumpPath.empty());
  // For directory "d", name "eye", 640x480 and id 48271 this gives d/eye_640x480_id48271.bmp.
  // Copies share an identifier, so dumping two under one name targets the same path.
  const std::string path = dumpPath + "/" + name + "_" + std::to_string(oimg.width) + "x" +
                           std::to_string(oimg.height) + "_id" + std::to_string(id) + "." +
                           extension;
  OCU_LOGD("%s [Dump] name: %s => %s\n", name.c_str(), toString().c_str());
  OCU_LOGD("%s [Dump] path: %s\n", dumpPath.c_str());
  int retDump = qal::ImgOps::dumpImage(toOImage(), path);
  OCU_RETURN_IF_ERROR(retDump);
  return ODKResultSuccess;
}

// ------------------------------------------------------------------------------ SImageGray

int SImageGray::createBySize(int width, int height) {
  OCU_CHECK(width >= 0 && height >= 0);
  // Rounds up to a multiple of 8: width 10 gives 16, width 8 stays 8. The 64-bit arithmetic lets a
  // width near the int limit reach makeBlock's stride check unwrapped.
  const int64_t stride = (int64_t{width} + 7) & ~int64_t{7};
  return makeBlock(width, height, kOIFormatGray, stride, 0, stride * height, 1);
}

int SImageGray::createByRect(Rect rect) {
  const Rect r = standardized(rect);
  return createBySize(r.width, r.height);
}

int SImageGray::cropFromOImage(const OImage& src, Rect rect) {
  OCU_CHECK(src.data[0] != nullptr);
  OCU_CHECK(src.format == OImageFormat::kOIFormatGray);
  // Standardizing can move the edges, so it precedes the bounds check, which must see the
  // rectangle actually copied.
  const Rect r = standardized(rect);
  // Nothing outside the source is read: an odd-sized whole-image crop reaches one past it.
  OCU_CHECK(range_ops::isRectInImage(r, src));
  // This releases the object's current block before src is read, so src's pixels must be kept
  // alive by another owner.
  int retCreateByRect = createByRect(r);
  OCU_RETURN_IF_ERROR(retCreateByRect);
  copyRect(src, r, 1, false);
  return ODKResultSuccess;
}

int SImageGray::cropFromOImage(const OImage& src) {
  return cropFromOImage(src, wholeRect(src));
}

int SImageGray::dump(std::string name) {
  return dumpAs(name, oimg.format == kOIFormatGray ? std::string("bmp")
                                                   : qal::ImgOps::getFormatName(oimg.format));
}

uint8_t* SImageGray::at(int idxRow, int idxCol) const {
  // An image without a block has height 0, so every row is refused before the null plane pointer
  // is used.
  if (idxRow < 0 || idxRow >= oimg.height) {
    OCU_LOGE("%s idxRow(=%d) out of range[0,%d)! (%s:%d)\n", idxRow, oimg.height, __FILE__,
             __LINE__);
    return nullptr;
  }
  if (idxCol < 0 || idxCol >= oimg.stride[0]) {
    OCU_LOGE("%s idxCol(=%d) out of range[0,%d)! (%s:%d)\n", idxCol, oimg.stride[0], __FILE__,
             __LINE__);
    return nullptr;
  }
  return oimg.data[0] + int64_t{idxRow} * oimg.stride[0] + idxCol;
}

// ------------------------------------------------------------------------------- SImageYUV

int SImageYUV::createBySize(int width, int height) {
  OCU_CHECK(width >= 0 && height >= 0);
  const int64_t stride = (int64_t{width} + 7) & ~int64_t{7};
  const int64_t luma = stride * height;
  // The stride is a multiple of 8, so luma / 2 is exact. A 10x4 image takes 64 luma bytes plus 32
  // chroma bytes, 96 in all.
  return makeBlock(width, height, kOIFormatNV12, stride, stride, luma + luma / 2, 2);
}

int SImageYUV::createByRect(Rect rect) {
  const Rect r = standardized(rect);
  return createBySize(r.width, r.height);
}

int SImageYUV::cropFromOImage(const OImage& src, Rect rect) {
  OCU_CHECK(src.data[0] != nullptr);
  OCU_CHECK(src.format == OImageFormat::kOIFormatNV12 ||
            src.format == OImageFormat::kOIFormatNV21);
  // The chroma plane is read through its own pointer and stride, so it need not follow the
  // source's luma plane in memory.
  OCU_CHECK(src.data[1] != nullptr);
  const Rect r = standardized(rect);
  // Nothing outside the source is read: an odd-sized whole-image crop reaches one past it.
  OCU_CHECK(range_ops::isRectInImage(r, src));
  int retCreateByRect = createByRect(r);
  OCU_RETURN_IF_ERROR(retCreateByRect);
  // Creation labels the image NV12; restoring the source's label afterwards keeps the chroma byte
  // order of an NV21 source described correctly.
  oimg.format = src.format;
  copyRect(src, r, 1, true);
  return ODKResultSuccess;
}

int SImageYUV::cropFromOImage(const OImage& src) {
  return cropFromOImage(src, wholeRect(src));
}

int SImageYUV::dump(std::string name) {
  return dumpAs(name, qal::ImgOps::getFormatName(oimg.format));
}

uint8_t* SImageYUV::at(int idxPlane, int idxRow, int idxCol) const {
  // Checked first because the plane number indexes the stride and data arrays below.
  if (!(idxPlane >=0 && idxPlane < PlaneId::PLANE_ID_COUNT)) {
    OCU_LOG_FAILED_EXPR("idxPlane >=0 && idxPlane < PlaneId::PLANE_ID_COUNT");
    return nullptr;
  }
  if (idxRow < 0 || idxRow >= oimg.height) {
    OCU_LOGE("%s idxRow(=%d) out of range[0,%d)! (%s:%d)\n", idxRow, oimg.height, __FILE__,
             __LINE__);
    return nullptr;
  }
  if (idxCol < 0 || idxCol >= oimg.stride[idxPlane]) {
    OCU_LOGE("%s idxCol(=%d) out of range[0,%d)! (%s:%d)\n", idxCol, oimg.stride[idxPlane],
             __FILE__, __LINE__);
    return nullptr;
  }
  if (idxPlane == PlaneId::PLANE_ID_UV) {
    // The earlier row test allows the full luma height; with height 480, chroma rows end at 239.
    OCU_CHECK_RET(range_ops::isInRangeCC(idxRow, 0, oimg.height / 2 - 1), nullptr);
  }
  return oimg.data[idxPlane] + int64_t{idxRow} * oimg.stride[idxPlane] + idxCol;
}

int SImageYUV::setFormat(int format) {
  // Any value is accepted and no pixel is converted. Copies sharing the block keep their own
  // label.
  oimg.format = static_cast<OImageFormat>(format);
  return ODKResultSuccess;
}

// ------------------------------------------------------------------------------- SImageRGB

int SImageRGB::createBySize(int width, int height) {
  OCU_CHECK(width >= 0 && height >= 0);
  // Rounding applies to bytes, not pixels: width 5 needs 15 bytes and gets a stride of 16.
  const int64_t stride = (3 * int64_t{width} + 7) & ~int64_t{7};
  return makeBlock(width, height, kOIFormatR8G8B8, stride, 0, stride * height, 1);
}

int SImageRGB::createByRect(Rect rect) {
  const Rect r = standardized(rect);
  return createBySize(r.width, r.height);
}

int SImageRGB::cropFromOImage(const OImage& src, Rect rect) {
  OCU_CHECK(src.data[0] != nullptr);
  OCU_CHECK(src.format == OImageFormat::kOIFormatB8G8R8);
  const Rect r = standardized(rect);
  // The bounds are tested before creation, so a refused rectangle leaves the existing image
  // untouched.
  OCU_CHECK(range_ops::isRectInImage(r, src));
  int retCreateByRect = createByRect(r);
  OCU_RETURN_IF_ERROR(retCreateByRect);
  // The source's bytes are kept in their order; the image stays labelled R8G8B8.
  copyRect(src, r, 3, false);
  return ODKResultSuccess;
}

int SImageRGB::cropFromOImage(const OImage& src) {
  return cropFromOImage(src, wholeRect(src));
}

int SImageRGB::dump(std::string name) {
  return dumpAs(name, oimg.format == kOIFormatR8G8B8 ? std::string("bmp")
                                                     : qal::ImgOps::getFormatName(oimg.format));
}
