/*
 * Describes, validates, copies and allocates images held as plane pointers with byte strides. The
 * size, layout and validity code takes pixel widths from one format table, while the row copy and
 * the plain allocator have their own, narrower format lists. Layout with margins goes in two
 * steps: the byte size is computed first, then a block of that size is split into an outer image
 * with the margins and an inner view pointing past them. The creating functions report failure as
 * an image whose data[0] is null, so callers test that pointer. The outer image's data[0] is the
 * start of the block and is what has to be released.
 */
#include "imgproc/nti_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Fields in order: bytes per pixel of plane 0, total size in halves of plane 0, number of planes,
// and whether both sides must be even. Three halves for the semi-planar entry means a full luma
// plane plus half as much interleaved chroma.
constexpr NtiFormatInfo kPacked3{3, 2, 1, false};
constexpr NtiFormatInfo kGray{1, 2, 1, false};
constexpr NtiFormatInfo kSemiPlanar{1, 3, 2, true};
constexpr NtiFormatInfo kTwoBytes{2, 2, 1, false};
constexpr NtiFormatInfo kFourBytes{4, 2, 1, false};

bool isSemiPlanar(int format) { return format == kOIFormatNV12 || format == kOIFormatNV21; }

// Wider than isSemiPlanar: the planar I420 and YV12 count too, although ntiFormatInfo has no entry
// for them. ntiCopy uses it to decide on even row ranges.
bool is420(int format) {
  return format == kOIFormatNV12 || format == kOIFormatNV21 || format == kOIFormatI420 ||
         format == kOIFormatYV12;
}

// Bytes of one row that ntiCopy copies, or 0 for formats without a row copy.
int copyRowBytesPerPixel(int format) {
  // Not the same set as ntiFormatInfo: NV12 and kNtiFormatS16C2 have a layout there but give 0
  // here, so ntiCopy refuses them.
  switch (format) {
    case kOIFormatGray:
    case kOIFormatNV21:
      return 1;
    case kOIFormatR8G8B8:
    case kOIFormatB8G8R8:
      return 3;
    case kOIFormatGrayS16:
    case kOIFormatGrayU16:
    case kNtiFormatU8C2:
      return 2;
    case kOIFormatGray32:
      return 4;
    default:
      return 0;
  }
}

// Value-initialised, so the plane pointers start null and returning this image unchanged signals
// failure.
OImage emptyImage(int width, int height, int format) {
  OImage img{};
  img.format = static_cast<OImageFormat>(format);
  img.width = width;
  img.height = height;
  return img;
}

// The allocators take the size as int, so block sizes are computed in 64 bits and compared with
// this before the cast.
constexpr int64_t kMaxBlock = std::numeric_limits<int>::max();

int64_t roundUpEven(int64_t v) { return (v + 1) & ~int64_t{1}; }

}  // namespace

const NtiFormatInfo* ntiFormatInfo(int format) {
  switch (format) {
    case kOIFormatB8G8R8:
    case kOIFormatR8G8B8:
      return &kPacked3;
    case kOIFormatGray:
      return &kGray;
    case kOIFormatNV12:
    case kOIFormatNV21:
      return &kSemiPlanar;
    case kOIFormatGrayS16:
    case kOIFormatGrayU16:
    case kNtiFormatU8C2:
      return &kTwoBytes;
    case kOIFormatGray32:
    case kNtiFormatS16C2:
      return &kFourBytes;
    default:
      return nullptr;
  }
}

// A format without a table entry is invalid here. Semi-planar images need even sides and both
// planes.
bool ntiIsImageValid(const OImage* img) {
  if (img == nullptr) return false;
  if (img->width < 1 || img->width > kNtiMaxImageSide) return false;
  if (img->height < 1 || img->height > kNtiMaxImageSide) return false;
  const NtiFormatInfo* info = ntiFormatInfo(img->format);
  if (info == nullptr) return false;
  if (isSemiPlanar(img->format)) {
    return (img->width & 1) == 0 && (img->height & 1) == 0 && img->stride[0] >= img->width &&
           img->stride[1] >= img->width && img->data[0] != nullptr && img->data[1] != nullptr;
  }
  // Widened before multiplying, and a negative stride fails the comparison as well.
  return static_cast<int64_t>(img->stride[0]) >=
             static_cast<int64_t>(img->width) * info->bytesPerPixel &&
         img->data[0] != nullptr;
}

// Copies rows [rowBegin, rowEnd), so one image can be copied in stripes. An empty range succeeds
// without copying once the images themselves pass the checks.
int ntiCopy(const OImage* dst, const OImage* src, int rowBegin, int rowEnd) {
  if (dst == nullptr || src == nullptr || dst->data[0] == nullptr || src->data[0] == nullptr ||
      src->height < rowEnd)
    return ODKResultCheckFailed;
  int64_t begin = rowBegin;
  int64_t end = rowEnd;
  if (is420(dst->format) || is420(src->format)) {
    // Both ends round the same way, so adjacent stripes neither overlap nor leave a gap, and each
    // chroma row belongs to one stripe. With 6 rows, [0, 3) and [3, 6) become [0, 4) and [4, 6),
    // which copy chroma rows 0 to 1 and row 2.
    begin = roundUpEven(begin);
    end = roundUpEven(end);
  }
  // Rounding up can carry the end past the last row.
  end = std::min<int64_t>(end, src->height);
  if (dst->width != src->width || dst->height != src->height || dst->width < 1 ||
      dst->height < 1 || dst->format != src->format)
    return ODKResultCheckFailed;
  const int bpp = copyRowBytesPerPixel(src->format);
  NTI_CHECK_RET(bpp != 0, ODKResultInvalidParam);
  // Row addresses come from the callers' strides: a range before the first row, or strides too
  // short for a row, would copy outside the planes.
  if (begin < 0) return ODKResultCheckFailed;
  const int64_t rowBytes = static_cast<int64_t>(src->width) * bpp;
  if (src->stride[0] < rowBytes || dst->stride[0] < rowBytes) return ODKResultCheckFailed;
  const bool chroma = src->format == kOIFormatNV21;
  if (chroma && (src->data[1] == nullptr || dst->data[1] == nullptr ||
                 src->stride[1] < rowBytes || dst->stride[1] < rowBytes))
    return ODKResultCheckFailed;

  for (int64_t y = begin; y < end; ++y) {
    std::memcpy(dst->data[0] + y * dst->stride[0], src->data[0] + y * src->stride[0],
                static_cast<size_t>(rowBytes));
  }
  if (chroma) {
    for (int64_t y = begin / 2; y < end / 2; ++y) {
      std::memcpy(dst->data[1] + y * dst->stride[1], src->data[1] + y * src->stride[1],
                  static_cast<size_t>(rowBytes));
    }
  }
  return ODKResultSuccess;
}

// The row count comes from `dst`; a `src` of another height is refused by the range version, as is
// a null one.
int ntiCopy(const OImage* dst, const OImage* src) {
  if (dst == nullptr) return ODKResultCheckFailed;
  return ntiCopy(dst, src, 0, dst->height);
}

// Rows are packed without margins or alignment, and data[0] is the start of the block, as
// ntiReleaseImage needs.
OImage ntiCreateImage(int width, int height, int format) {
  OImage img = emptyImage(width, height, format);
  int bpp = 0;
  switch (format) {
    case kOIFormatGray:
      bpp = 1;
      break;
    case kOIFormatR8G8B8:
    case kOIFormatB8G8R8:
      bpp = 3;
      break;
    case kOIFormatGrayS16:
    case kOIFormatGrayU16:
      bpp = 2;
      break;
    case kOIFormatGray32:
      bpp = 4;
      break;
    case kOIFormatNV12:
    case kOIFormatNV21:
      bpp = 1;
      break;
    default:
      return img;
  }
  if (width < 1 || height < 1) return img;
  const bool semi = isSemiPlanar(format);
  if (semi && ((width & 1) != 0 || (height & 1) != 0)) return img;
  const int64_t stride = static_cast<int64_t>(width) * bpp;
  const int64_t plane = stride * height;
  // Even sides keep the halving exact: a 4 x 2 NV21 image has 8 luma bytes and takes 12, with
  // chroma starting at byte 8.
  const int64_t size = semi ? (3 * plane) / 2 : plane;
  if (stride > kMaxBlock || size > kMaxBlock) return img;
  auto* block = static_cast<uint8_t*>(ntiMalloc(static_cast<int>(size)));
  if (block == nullptr) return img;
  img.data[0] = block;
  img.stride[0] = static_cast<int32_t>(stride);
  if (semi) {
    img.data[1] = block + plane;
    img.stride[1] = width;
  }
  return img;
}

// Expects data[0] to be the start of an ntiMalloc block, not an inner view behind a margin. A
// second call on the same struct returns ODKResultCheckFailed, but copies of the struct keep the
// old pointer.
int ntiReleaseImage(OImage* img) {
  if (img == nullptr || img->data[0] == nullptr) return ODKResultCheckFailed;
  ntiFree(img->data[0]);
  // The chroma plane lay in the same block: leave no pointer into freed memory behind.
  img->data[0] = nullptr;
  img->data[1] = nullptr;
  return ODKResultSuccess;
}

// Returns -1 for sizes or formats that cannot be laid out. ntiLayoutImage repeats this pitch and
// row arithmetic, so the two must change together.
int64_t ntiLayoutImageSize(int width, int height, int format, int borderX, int borderY) {
  const NtiFormatInfo* info = ntiFormatInfo(format);
  if (info == nullptr || width < 1 || height < 1 || borderX < 0 || borderY < 0) return -1;
  if (info->evenSize && ((width & 1) != 0 || (height & 1) != 0)) return -1;
  int64_t pitch = width;
  // The pitch is rounded up to 8 samples, not bytes, and just when there is a side margin. Width
  // 10 with borderX 3 gives 16 samples, a stride of 32 bytes in a two-byte format.
  if (borderX != 0) pitch = (static_cast<int64_t>(width) + 2 * static_cast<int64_t>(borderX) + 7) & ~int64_t{7};
  const int64_t stride = pitch * info->bytesPerPixel;
  const int64_t rows = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(borderY);
  if (stride > kMaxBlock || rows > kMaxBlock) return -1;
  const int64_t size = info->sizeHalves * stride * rows / 2;
  if (size < 1 || size > kMaxBlock) return -1;
  return size;
}

// With a null `buffer` the block comes from ntiMalloc. If there are margins, its start is then
// reported through `padded` alone, since the returned view points further in.
OImage ntiLayoutImage(int width, int height, int format, int borderX, int borderY,
                      OImage* padded, void* buffer, int bufferSize) {
  OImage img = emptyImage(width, height, format);
  if (padded != nullptr) *padded = img;
  const int64_t size = ntiLayoutImageSize(width, height, format, borderX, borderY);
  if (size < 0) return img;
  if (buffer != nullptr && size > bufferSize) return img;
  if (buffer == nullptr) {
    buffer = ntiMalloc(static_cast<int>(size));
    if (buffer == nullptr) return img;
  }
  const NtiFormatInfo* info = ntiFormatInfo(format);
  const int64_t pitch = borderX != 0 ? ((static_cast<int64_t>(width) + 2 * borderX + 7) & ~int64_t{7})
                                     : width;
  const int64_t stride = pitch * info->bytesPerPixel;
  const int64_t rows = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(borderY);
  auto* block = static_cast<uint8_t*>(buffer);

  OImage whole = img;
  whole.width = static_cast<int32_t>(std::min<int64_t>(kMaxBlock, static_cast<int64_t>(width) + 2 * static_cast<int64_t>(borderX)));
  whole.height = static_cast<int32_t>(rows);
  whole.data[0] = block;
  whole.stride[0] = static_cast<int32_t>(stride);
  if (isSemiPlanar(format)) {
    whole.data[1] = block + stride * rows;
    whole.stride[1] = static_cast<int32_t>(stride);
  }
  if (padded != nullptr) *padded = whole;

  img.stride[0] = whole.stride[0];
  // Skips the top margin rows and the left margin samples. In the two-byte case of width 10 and
  // borders of 3, that is 32 * 3 + 3 * 2 = 102 bytes, and row -1 or column -1 still lies in the
  // block.
  img.data[0] = block + stride * borderY + static_cast<int64_t>(borderX) * info->bytesPerPixel;
  if (isSemiPlanar(format)) {
    img.stride[1] = whole.stride[1];
    // Chroma has half the rows but the same bytes per row: borders of 4 skip 2 chroma rows and 4
    // bytes, which are 2 interleaved pairs.
    img.data[1] = whole.data[1] + stride * (borderY / 2) + borderX;
  }
  return img;
}

OImage ntiCreatePoolImage(NtiMemPool* pool, int width, int height, int format, int borderX,
                          int borderY, OImage* padded) {
  OImage img = emptyImage(width, height, format);
  OImage localPadded{};
  OImage* whole = padded != nullptr ? padded : &localPadded;
  *whole = img;
  const int64_t size = ntiLayoutImageSize(width, height, format, borderX, borderY);
  if (size < 0) return img;
  void* block = ntiMemPoolMalloc(pool, static_cast<int>(size));
  if (block == nullptr) return img;
  // The block is never null here, so the layout places the image in it and allocates nothing
  // itself.
  img = ntiLayoutImage(width, height, format, borderX, borderY, whole, block,
                       static_cast<int>(size));
  if (img.data[0] == nullptr) ntiMemPoolFree(pool, block);
  return img;
}

// Takes the outer image filled in by ntiCreatePoolImage, with the same `pool`; the inner view's
// data[0] differs from the block start once there is a margin.
int ntiReleasePoolImage(NtiMemPool* pool, OImage* padded) {
  if (padded == nullptr || padded->data[0] == nullptr) return ODKResultCheckFailed;
  ntiMemPoolFree(pool, padded->data[0]);
  padded->data[0] = nullptr;
  padded->data[1] = nullptr;
  return ODKResultSuccess;
}
