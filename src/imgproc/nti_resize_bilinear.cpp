// The 8-bit entry of the resize family: Gray and NV21 images and the luma planes of the YUV
// formats, bilinear with the exact 2x and 4x ratios.
#include <cstdio>
#include <cstring>

#include "imgproc/nti_image.h"
#include "imgproc/nti_resize.h"
#include "imgproc/nti_resizeTemplate.h"
#include "imgproc/nti_resize_internal.h"
#include "ntiBase/nti_task_pool.h"

namespace {

using nti_resize_detail::identityMap;
using nti_resize_detail::kShortcutEnlarge;
using nti_resize_detail::kShortcutReduce;
using nti_resize_detail::PlaneRef;
using nti_resize_detail::resizePlane;

// Checks an image pair and a destination row range, then sends the range to a copy, a one-plane
// resize or a two-plane resize. The pool entry calls the general entry once for each stripe, so
// the checks are repeated per stripe and a stripe needs nothing from the others. Equal sizes go to
// the copy before the formats are sorted out; other sizes need bilinear mode and a supported pair
// of formats. Row ranges are half open and count destination rows. Failures come back as result
// codes.
bool isYuvFormat(int format) { return format >= kOIFormatNV12 && format <= kOIFormatYV12; }

bool sideInRange(int32_t side) { return side >= 1 && side <= kNtiMaxImageSide; }

// Plane 0 read as 8-bit samples, one per pixel.
bool lumaPlane(const OImage* img, PlaneRef* plane) {
  if (img->data[0] == nullptr || !sideInRange(img->width) || !sideInRange(img->height) ||
      img->stride[0] < img->width)
    return false;
  *plane = {img->data[0], img->stride[0], img->width, img->height};
  return true;
}

// Same sizes: the stripe's rows of every plane are copied (rows rounded up to even for the
// two-plane formats, whose chroma rows serve two luma rows each).
int copySameSize(const OImage* src, const OImage* dst, int32_t rowBegin, int32_t rowEnd) {
  // The copy converts nothing, so equal sizes with different formats fail here, even for pairs
  // that can be resized.
  if (src->format != dst->format) return ODKResultCheckFailed;
  const NtiFormatInfo* info = ntiFormatInfo(src->format);
  if (info == nullptr) return ODKResultInvalidParam;
  const int64_t rowBytes = static_cast<int64_t>(src->width) * info->bytesPerPixel;
  // Both images are checked in full before the first row is copied, so a failed check leaves the
  // destination untouched.
  for (const OImage* img : {src, dst}) {
    if (!sideInRange(img->width) || !sideInRange(img->height)) return ODKResultCheckFailed;
    if (info->evenSize && ((img->width | img->height) & 1) != 0) return ODKResultCheckFailed;
    for (int p = 0; p < info->planes; ++p)
      if (img->data[p] == nullptr || img->stride[p] < rowBytes) return ODKResultCheckFailed;
  }
  int32_t begin = rowBegin;
  int32_t end = rowEnd;
  if (info->planes == 2) {
    // Both ends round up, so adjoining stripes still meet without a gap or a shared row. Rows 3 to
    // 7 become 4 to 8, and the stripe before, ending at 3, copies up to 4. A stripe of row 3 alone
    // becomes empty and succeeds.
    begin = (begin + 1) & ~1;
    end = (end + 1) & ~1;
  }
  // The row offset is computed as ptrdiff_t, so on a 64-bit build a large row times stride does
  // not overflow 32 bits.
  for (int32_t y = begin; y < end; ++y)
    std::memcpy(dst->data[0] + static_cast<ptrdiff_t>(y) * dst->stride[0],
                src->data[0] + static_cast<ptrdiff_t>(y) * src->stride[0],
                static_cast<size_t>(rowBytes));
  if (info->planes == 2) {
    // Begin and end are even by now, so halving is exact: luma rows 4 to 8 bring chroma rows 2 to
    // 4.
    for (int32_t y = begin / 2; y < end / 2; ++y)
      std::memcpy(dst->data[1] + static_cast<ptrdiff_t>(y) * dst->stride[1],
                  src->data[1] + static_cast<ptrdiff_t>(y) * src->stride[1],
                  static_cast<size_t>(rowBytes));
  }
  return ODKResultSuccess;
}

int unsupportedMode() {
  std::puts("unsupported mode");
  return ODKResultInvalidParam;
}

}  // namespace

int ntiResizeGreyPlane(const OImage* src, const OImage* dst, int32_t rowBegin, int32_t rowEnd) {
  PlaneRef s{}, d{};
  if (!lumaPlane(src, &s) || !lumaPlane(dst, &d)) return ODKResultCheckFailed;
  // Stricter than the general entry: a one-row stripe passes there and is refused here.
  if (rowBegin < 0 || rowEnd > d.height || rowEnd - rowBegin < 2) return ODKResultCheckFailed;
  return resizePlane<uint8_t, 1, 1>(s, d, identityMap<1>(), rowBegin, rowEnd,
                                    kShortcutReduce | kShortcutEnlarge);
}

int ntiResizeSemiPlanar(const OImage* src, const OImage* dst, int32_t rowBegin, int32_t rowEnd) {
  for (const OImage* img : {src, dst}) {
    // Or-ing the sides lets one test of the low bit catch an odd width or an odd height.
    if (!sideInRange(img->width) || !sideInRange(img->height) ||
        ((img->width | img->height) & 1) != 0)
      return ODKResultCheckFailed;
    // A chroma row holds width / 2 pairs of two bytes, so its stride has the same lower bound as
    // the luma stride.
    if (img->data[0] == nullptr || img->data[1] == nullptr || img->stride[0] < img->width ||
        img->stride[1] < img->width)
      return ODKResultCheckFailed;
  }
  if (rowBegin < 0 || rowEnd > dst->height || rowBegin >= rowEnd) return ODKResultCheckFailed;
  // The chroma size is given in pairs: a 640 x 480 image passes a 320 x 240 chroma plane with 640
  // bytes of samples per row. The row range stays in luma rows.
  return nti_resize_detail::resizeTwoPlane<uint8_t>(
      {src->data[0], src->stride[0], src->width, src->height},
      {src->data[1], src->stride[1], src->width / 2, src->height / 2},
      {dst->data[0], dst->stride[0], dst->width, dst->height},
      {dst->data[1], dst->stride[1], dst->width / 2, dst->height / 2}, rowBegin, rowEnd);
}

int ntiResizeBilinear(const OImage* src, const OImage* dst, int32_t mode, int32_t rowBegin,
                      int32_t rowEnd) {
  if (src == nullptr || dst == nullptr) return ODKResultCheckFailed;
  if (dst->width < kNtiResizeMinWidth || dst->height < kNtiResizeMinDstHeight ||
      src->width < kNtiResizeMinWidth || src->height < kNtiResizeMinSrcHeight)
    return ODKResultCheckFailed;
  if (rowBegin < 0 || rowBegin >= rowEnd || rowEnd > dst->height) return ODKResultCheckFailed;

  // The mode is not looked at on this path, so a mode that a real resize would refuse still
  // succeeds when the sizes match.
  if (src->width == dst->width && src->height == dst->height)
    return copySameSize(src, dst, rowBegin, rowEnd);

  const int sf = src->format;
  const int df = dst->format;
  if (sf == df) {
    if (sf == kOIFormatGray) {
      if (mode != kNtiResizeBilinearMode) return unsupportedMode();
      return ntiResizeGreyPlane(src, dst, rowBegin, rowEnd);
    }
    if (sf == kOIFormatNV21) {
      if (mode != kNtiResizeBilinearMode) return unsupportedMode();
      return ntiResizeSemiPlanar(src, dst, rowBegin, rowEnd);
    }
    return ODKResultInvalidParam;
  }
  // Luma of a YUV image to Gray, or Gray into the luma of a YUV image.
  if ((isYuvFormat(sf) && df == kOIFormatGray) || (sf == kOIFormatGray && isYuvFormat(df))) {
    // Only plane 0 is read and written: a YUV destination keeps whatever its chroma planes held.
    if (mode != kNtiResizeBilinearMode) return unsupportedMode();
    return ntiResizeGreyPlane(src, dst, rowBegin, rowEnd);
  }
  return unsupportedMode();
}

int ntiResizeBilinearOnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst,
                            int32_t mode) {
  // The height is read here to split the rows, so a null destination has to be caught first. A
  // null source is left to the check in each stripe.
  if (dst == nullptr || dst->height < 1) return ODKResultCheckFailed;
  return ntiTaskPoolRunRows(pool, dst->height, [&](int32_t rowBegin, int32_t rowEnd) -> int32_t {
    return ntiResizeBilinear(src, dst, mode, rowBegin, rowEnd);
  });
}
