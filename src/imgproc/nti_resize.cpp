// The general entry of the resize family: format checks and the dispatch to the member of each
// element type and channel count.
#include "imgproc/nti_resize.h"

#include <cstdio>

#include "imgproc/nti_image.h"
#include "imgproc/nti_resizeTemplate.h"
#include "ntiBase/nti_task_pool.h"

namespace {

using namespace nti_resize_detail;

// Kernel codes with no name in the public format list.
constexpr int kFormatS32C3 = 38;
constexpr int kFormatS32C4 = 39;
// Codes 52 and 53 share one layout and one resize member, and so do 54 and 55; the code here
// treats the two of a pair alike.
constexpr int kFormatU16C4A = 52;
constexpr int kFormatU16C4B = 53;
constexpr int kFormatU16C3A = 54;
constexpr int kFormatU16C3B = 55;

// What the checks need of a format: bytes per pixel of plane 0, the sample size (alignment),
// the planes, whether the sides must be even, and the packed row of the chroma planes.
struct ResizeFormat {
  int code;
  int bytesPerPixel;
  // Used as a divisor by the alignment checks, so it must not be zero.
  int sampleSize;
  int planes;
  bool evenSize;
  // Zero for one-plane formats, where it is never read.
  int chromaBytesPer2Pixels;  // planes 1 (and 2): packed row bytes for every two pixels
};

// Admits a format to the checks only: a new row also needs a case in resizeSameFormat, or equal
// pairs of it end in code 4. For two pixels NV12 holds one pair of bytes (2), P010 one pair of
// 2-byte samples (4), and I420 one byte in each chroma plane (1).
constexpr ResizeFormat kFormats[] = {
    {kOIFormatB8G8R8, 3, 1, 1, false, 0},
    {kOIFormatR8G8B8, 3, 1, 1, false, 0},
    {kOIFormatB8G8R8A8, 4, 1, 1, false, 0},
    {kOIFormatA8R8G8B8, 4, 1, 1, false, 0},
    {kOIFormatR8G8B8A8, 4, 1, 1, false, 0},
    {kOIFormatI420, 1, 1, 3, true, 1},
    {kOIFormatGray, 1, 1, 1, false, 0},
    {kOIFormatNV12, 1, 1, 2, true, 2},
    {kOIFormatNV21, 1, 1, 2, true, 2},
    {kOIFormatYUV, 1, 1, 3, true, 1},
    {kOIFormatYV12, 1, 1, 3, true, 1},
    {kOIFormatGrayS32, 4, 4, 1, false, 0},
    {kOIFormatGrayS16, 2, 2, 1, false, 0},
    {kOIFormatGray32, 4, 4, 1, false, 0},
    {kOIFormatGrayU16, 2, 2, 1, false, 0},
    {kOIFormatGrayFLOAT, 4, 4, 1, false, 0},
    {kFormatS32C3, 12, 4, 1, false, 0},
    {kFormatS32C4, 16, 4, 1, false, 0},
    {kNtiFormatU8C2, 2, 1, 1, false, 0},
    {kNtiFormatS16C2, 4, 2, 1, false, 0},
    {kFormatU16C4A, 8, 2, 1, false, 0},
    {kFormatU16C4B, 8, 2, 1, false, 0},
    {kFormatU16C3A, 6, 2, 1, false, 0},
    {kFormatU16C3B, 6, 2, 1, false, 0},
    {kOIFormatRawUnpacked14C4, 8, 2, 1, false, 0},
    {kOIFormatP010, 2, 2, 2, true, 4},
    {kOIFormatP016, 2, 2, 2, true, 4},
};

const ResizeFormat* findFormat(int code) {
  for (const ResizeFormat& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

// The upper bound also keeps every source column within the uint16_t index table that
// resizeGeneral builds.
bool sideInRange(int32_t side) { return side >= 1 && side <= kNtiMaxImageSide; }

bool aligned(const void* p, int size) {
  return (reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(size)) == 0;
}

// 0, or 3 after the kernel log line of the failing condition.
int checkImage(const OImage* img) {
  // The order matters: the record must exist before its format is read, and the table row must be
  // found before the side, plane and stride checks can use it.
  NTI_CHECK_RET(img != nullptr, ODKResultCheckFailed);
  const ResizeFormat* f = findFormat(img->format);
  NTI_CHECK_RET(f != nullptr, ODKResultCheckFailed);
  NTI_CHECK_RET(sideInRange(img->width) && sideInRange(img->height), ODKResultCheckFailed);
  // The OR has its low bit set if either side is odd, so 640 x 481 fails for a format with
  // evenSize.
  NTI_CHECK_RET(!f->evenSize || ((img->width | img->height) & 1) == 0, ODKResultCheckFailed);
  for (int p = 0; p < f->planes; ++p) {
    // Packed row of this plane. P010 at width 640 needs 640 * 2 = 1280 bytes in plane 0 and 640 /
    // 2 * 4 = 1280 in plane 1; I420 needs 640 and then 320 twice.
    const int64_t rowBytes = p == 0 ? static_cast<int64_t>(img->width) * f->bytesPerPixel
                                    : static_cast<int64_t>(img->width) / 2 *
                                          f->chromaBytesPer2Pixels;
    NTI_CHECK_RET(img->data[p] != nullptr, ODKResultCheckFailed);
    // The packed row is at least one byte, so this also refuses zero and negative strides.
    NTI_CHECK_RET(img->stride[p] >= rowBytes, ODKResultCheckFailed);
    // Samples wider than a byte are read in place: planes and rows must keep their alignment.
    NTI_CHECK_RET(aligned(img->data[p], f->sampleSize) && img->stride[p] % f->sampleSize == 0,
                  ODKResultCheckFailed);
  }
  return ODKResultSuccess;
}

PlaneRef plane0(const OImage* img) { return {img->data[0], img->stride[0], img->width, img->height}; }
// Sides are counted in interleaved pairs, as resizePlane with two channels expects: a 640 x 480
// image gives 320 x 240 pairs. Meant for the two-plane formats, since plane 2 is ignored.
PlaneRef chroma(const OImage* img) {
  return {img->data[1], img->stride[1], img->width / 2, img->height / 2};
}

// Prints to standard output, once per call, so a pool run can print it once for each stripe.
int unsupportedMode() {
  std::puts("unsupported mode");
  return ODKResultInvalidParam;
}

// T, SC and DC must match the pixel layout of the records, because nothing below this point looks
// at the format again. Both kinds of exact-ratio shortcut are allowed, unlike in the two-plane
// path.
template <typename T, int SC, int DC>
int bilinear(const OImage* src, const OImage* dst, const ChannelMap<DC>& map, int32_t rowBegin,
             int32_t rowEnd) {
  return resizePlane<T, SC, DC>(plane0(src), plane0(dst), map, rowBegin, rowEnd,
                                kShortcutReduce | kShortcutEnlarge);
}

template <typename T, int C>
int bilinearSame(const OImage* src, const OImage* dst, int32_t mode, int32_t rowBegin,
                 int32_t rowEnd) {
  // Only nearest is refused; area mode and unknown values fall through to bilinear.
  if (mode == kNtiResizeNearestMode) return ODKResultInvalidParam;
  return bilinear<T, C, C>(src, dst, identityMap<C>(), rowBegin, rowEnd);
}

// Gray, and the luma planes routed to it.
int greyRow(const OImage* src, const OImage* dst, int32_t mode, int32_t rowBegin,
            int32_t rowEnd) {
  if (mode == kNtiResizeNearestMode)
    return resizeNearest<uint8_t>(plane0(src), plane0(dst), rowBegin, rowEnd);
  // Area averaging exists for 8-bit grey alone; grey16Row answers the same mode with bilinear.
  if (mode == kNtiResizeAreaMode) return resizeAreaU8(plane0(src), plane0(dst), rowBegin, rowEnd);
  return bilinear<uint8_t, 1, 1>(src, dst, identityMap<1>(), rowBegin, rowEnd);
}

template <typename T>
int grey16Row(const OImage* src, const OImage* dst, int32_t mode, int32_t rowBegin,
              int32_t rowEnd) {
  if (mode == kNtiResizeNearestMode)
    return resizeNearest<T>(plane0(src), plane0(dst), rowBegin, rowEnd);
  return bilinear<T, 1, 1>(src, dst, identityMap<1>(), rowBegin, rowEnd);
}

// Rows are luma rows, rounded down to even at both ends: [3, 7) writes luma rows 2 to 5 and chroma
// rows 1 and 2, while [4, 5) writes nothing and succeeds. The even height enforced by checkImage
// means the last stripe loses no row.
template <typename T>
int twoPlane(const OImage* src, const OImage* dst, int32_t rowBegin, int32_t rowEnd) {
  return resizeTwoPlane<T>(plane0(src), chroma(src), plane0(dst), chroma(dst), rowBegin, rowEnd);
}

// A range test on enum values, so a format numbered between these two would also be routed through
// its plane 0.
bool isYuvFormat(int format) { return format >= kOIFormatNV12 && format <= kOIFormatYV12; }

int resizeSameFormat(const OImage* src, const OImage* dst, int32_t mode, int32_t rowBegin,
                     int32_t rowEnd) {
  // Switched as int because several codes have no enumerator.
  switch (static_cast<int>(src->format)) {
    case kOIFormatGray:
      return greyRow(src, dst, mode, rowBegin, rowEnd);
    case kOIFormatB8G8R8:
    case kOIFormatR8G8B8:
      return bilinearSame<uint8_t, 3>(src, dst, mode, rowBegin, rowEnd);
    // Channel order does not matter here: the identity map scales each channel, alpha included,
    // independently and leaves it in place.
    case kOIFormatB8G8R8A8:
    case kOIFormatA8R8G8B8:
    case kOIFormatR8G8B8A8:
      return bilinearSame<uint8_t, 4>(src, dst, mode, rowBegin, rowEnd);
    case kOIFormatNV12:
    case kOIFormatNV21:
      if (mode == 0) return ODKResultInvalidParam;
      return twoPlane<uint8_t>(src, dst, rowBegin, rowEnd);
    case kOIFormatGrayS16:
      return grey16Row<int16_t>(src, dst, mode, rowBegin, rowEnd);
    case kOIFormatGrayU16:
      return grey16Row<uint16_t>(src, dst, mode, rowBegin, rowEnd);
    case kOIFormatGray32:
      return bilinearSame<uint32_t, 1>(src, dst, mode, rowBegin, rowEnd);
    case kOIFormatGrayS32:
      return bilinearSame<int32_t, 1>(src, dst, mode, rowBegin, rowEnd);
    case kFormatS32C3:
      return bilinearSame<int32_t, 3>(src, dst, mode, rowBegin, rowEnd);
    case kFormatS32C4:
      return bilinearSame<int32_t, 4>(src, dst, mode, rowBegin, rowEnd);
    case kFormatU16C4A:
    case kFormatU16C4B:
    case kOIFormatRawUnpacked14C4:
      return bilinearSame<uint16_t, 4>(src, dst, mode, rowBegin, rowEnd);
    case kFormatU16C3A:
    case kFormatU16C3B:
      return bilinearSame<uint16_t, 3>(src, dst, mode, rowBegin, rowEnd);
    case kOIFormatP010:
    case kOIFormatP016:
      if (mode == kNtiResizeNearestMode) return ODKResultInvalidParam;
      return twoPlane<uint16_t>(src, dst, rowBegin, rowEnd);
    // Reached by formats that pass checkImage but have no member, such as I420 and GrayFLOAT.
    default:
      return ODKResultInvalidParam;
  }
}

}  // namespace

int ntiResize(const OImage* src, const OImage* dst, int32_t mode, int32_t rowBegin,
              int32_t rowEnd) {
  int ret = checkImage(src);
  if (ret != ODKResultSuccess) return ret;
  ret = checkImage(dst);
  if (ret != ODKResultSuccess) return ret;
  // Rows are destination rows. An empty range is an error, not a no-op.
  NTI_CHECK_RET(rowBegin >= 0 && rowBegin < rowEnd && rowEnd <= dst->height, ODKResultCheckFailed);
  NTI_CHECK_RET(rowEnd <= kNtiMaxImageSide, ODKResultCheckFailed);

  const int sf = src->format;
  const int df = dst->format;
  if (sf == df) return resizeSameFormat(src, dst, mode, rowBegin, rowEnd);
  // Only plane 0 is touched, so writing Gray into a YUV image leaves its chroma as it was. Two
  // different YUV formats match neither side and end in unsupportedMode.
  if ((isYuvFormat(sf) && df == kOIFormatGray) || (sf == kOIFormatGray && isYuvFormat(df)))
    return greyRow(src, dst, mode, rowBegin, rowEnd);
  // One direction only; B8G8R8 to R8G8B8A8 is unsupported.
  if (sf == kOIFormatR8G8B8A8 && df == kOIFormatB8G8R8) {
    if (mode == kNtiResizeNearestMode) return ODKResultInvalidParam;
    // R, G, B of each source pixel become B, G, R; alpha is dropped.
    return bilinear<uint8_t, 4, 3>(src, dst, ChannelMap<3>{{2, 1, 0}}, rowBegin, rowEnd);
  }
  return unsupportedMode();
}

int ntiResizeOnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst, int32_t mode) {
  // The height is needed to cut the stripes, so dst is tested before ntiResize can check it; src
  // and the rest are checked again within each stripe.
  if (dst == nullptr || dst->height < 1) return ODKResultCheckFailed;
  // Stripe codes are ORed, so test the result for zero: a 4 and a 5 combine to 5, a 3 and a 4 to
  // 7.
  return ntiTaskPoolRunRows(pool, dst->height, [&](int32_t rowBegin, int32_t rowEnd) -> int32_t {
    return ntiResize(src, dst, mode, rowBegin, rowEnd);
  });
}
