// 8-bit stripe box blur and the Q7 window mean.
#include "imgproc/nti_box_blur.h"

#include "imgproc/nti_box_blur_core.h"
#include "ntiBase/nti_task_pool.h"

namespace nti_box_blur_detail {

namespace {

// Byte span [first, last) of plane 0 of a valid image.
void planeSpan(const OImage* img, uintptr_t* first, uintptr_t* last) {
  const NtiFormatInfo* info = ntiFormatInfo(img->format);
  // An unknown format counts as one byte per pixel, so its overlap test may see too short a row;
  // both blurs here reject every format but their own later.
  const int64_t bpp = info != nullptr ? info->bytesPerPixel : 1;
  *first = reinterpret_cast<uintptr_t>(img->data[0]);
  *last = *first + static_cast<uintptr_t>(static_cast<int64_t>(img->stride[0]) * (img->height - 1) +
                                          bpp * img->width);
}

}  // namespace

// Has to run before any other check, because checkWindow and the format tests read both records
// without testing them for null.
int checkStripe(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
                int32_t rowEnd) {
  NTI_CHECK_RET(ntiIsImageValid(src), ODKResultCheckFailed);
  NTI_CHECK_RET(ntiIsImageValid(dst), ODKResultCheckFailed);
  NTI_CHECK_RET(rowBegin >= 0 && rowBegin < rowEnd && rowEnd <= dst->height &&
                    rowEnd <= kNtiMaxImageSide,
                ODKResultCheckFailed);
  if (radius < 1) return ODKResultCheckFailed;
  // A stripe reads source rows beyond its own: the destination must not alias the source.
  uintptr_t s0 = 0, s1 = 0, d0 = 0, d1 = 0;
  // A span runs from the first pixel to the end of the last row's pixels, leaving out the padding
  // after it. With stride 64, width 50, height 10 and one byte per pixel it is 64 * 9 + 50 = 626
  // bytes.
  planeSpan(src, &s0, &s1);
  planeSpan(dst, &d0, &d1);
  // The spans are half-open, so planes lying end to end pass. Two regions side by side in one
  // buffer are refused, since their spans interleave even though no pixel is shared.
  if (src->data[0] == dst->data[0] || (s0 < d1 && d0 < s1)) return ODKResultCheckFailed;
  return ODKResultSuccess;
}

}  // namespace nti_box_blur_detail

namespace {

using nti_box_blur_detail::Border;
using nti_box_blur_detail::stripeWindowSums;

// The product is formed in ptrdiff_t so that a large row offset does not overflow 32 bits on
// 64-bit platforms.
uint8_t* rowOut(const OImage* img, int32_t y) {
  return img->data[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

// 8-bit window sums need 64 bits only for windows where 255 k^2 reaches 2^32.
bool sums8FitIn32(int64_t k) { return 255 * k * k < (int64_t{1} << 32); }

template <typename Acc>
int boxBlurRows(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
                int32_t rowEnd) {
  const int64_t k = 2 * static_cast<int64_t>(radius) + 1;
  // Since k is below the stripe's row count, k^2 stays under 2^31 and m is never 0. For k = 3, m =
  // 238609294; a window of nine 255s has s = 2295, and the scaled, rounded result is 255 again.
  const uint64_t m = (uint64_t{1} << 31) / static_cast<uint64_t>(k * k);
  const int32_t w = dst->width;
  return stripeWindowSums<uint8_t, Acc>(
      src->data[0], src->stride[0], src->width, src->height, radius, rowBegin, rowEnd,
      Border::kRepeat, [&](int32_t y, const Acc* c) {
        uint8_t* out = rowOut(dst, y);
        for (int32_t x = 0; x < w; ++x) {
          // The accumulators may have wrapped, so the difference is taken modulo the width of Acc
          // and only then widened. Widening the operands first would break it. The last index, w -
          // 1 + k, is the final entry of the row.
          const uint64_t s = static_cast<Acc>(c[x + k] - c[x]);
          // s is at most 255 k^2 and m at most 2^31 / k^2, so the product stays below 2^39.
          const uint64_t v = (s * m + (uint64_t{1} << 30)) >> 31;
          out[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
      });
}

template <typename Acc>
int meanQ7Rows(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
               int32_t rowEnd) {
  const int64_t k = 2 * static_cast<int64_t>(radius) + 1;
  // Shifting 2^22 / k^2 down by 15 leaves 2^7, the 1/128 unit. For k = 3, f = 466033 and s = 2295
  // gives 32640 = 255 * 128, which is also the largest output and fits 16 bits.
  const uint64_t f = (uint64_t{1} << 22) / static_cast<uint64_t>(k * k);
  const int32_t w = dst->width;
  return stripeWindowSums<uint8_t, Acc>(
      src->data[0], src->stride[0], src->width, src->height, radius, rowBegin, rowEnd,
      Border::kReflect, [&](int32_t y, const Acc* c) {
        uint16_t* out = reinterpret_cast<uint16_t*>(rowOut(dst, y));
        for (int32_t x = 0; x < w; ++x) {
          const uint64_t s = static_cast<Acc>(c[x + k] - c[x]);
          out[x] = static_cast<uint16_t>((s * f + 16384) >> 15);
        }
      });
}

}  // namespace

int ntiBoxBlur(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
               int32_t rowEnd) {
  int ret = nti_box_blur_detail::checkStripe(src, dst, radius, rowBegin, rowEnd);
  if (ret != ODKResultSuccess) return ret;
  const int64_t k = 2 * static_cast<int64_t>(radius) + 1;
  ret = nti_box_blur_detail::checkWindow(dst, k, rowBegin, rowEnd);
  if (ret != ODKResultSuccess) return ret;
  if (src->format != kOIFormatGray || dst->format != kOIFormatGray) return ODKResultCheckFailed;
  // The accumulators are sized and folded by the source, while the output loop runs over the
  // destination width, so unequal sizes would read past the row.
  if (src->width != dst->width || src->height != dst->height) return ODKResultCheckFailed;
  // The 32-bit path holds up to k = 4103 (radius 2051); from k = 4105 on, a window of 255s would
  // exceed 32 bits.
  ret = sums8FitIn32(k) ? boxBlurRows<uint32_t>(src, dst, radius, rowBegin, rowEnd)
                        : boxBlurRows<uint64_t>(src, dst, radius, rowBegin, rowEnd);
  // The core only returns the code, so the failed allocation is logged here.
  if (ret == ODKResultNoMemory) NTI_LOG_PTR(nullptr);
  return ret;
}

int ntiBoxMeanQ7(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
                 int32_t rowEnd) {
  int ret = nti_box_blur_detail::checkStripe(src, dst, radius, rowBegin, rowEnd);
  if (ret != ODKResultSuccess) return ret;
  const int64_t k = 2 * static_cast<int64_t>(radius) + 1;
  ret = nti_box_blur_detail::checkWindow(dst, k, rowBegin, rowEnd);
  if (ret != ODKResultSuccess) return ret;
  if (src->format != kOIFormatGray || dst->format != kOIFormatGrayU16 ||
      src->width != dst->width || src->height != dst->height)
    return ODKResultInvalidParam;
  // Beyond 2047 the factor floor(2^22 / k^2) would be 0 and every mean with it.
  if (k * k > (int64_t{1} << 22)) return ODKResultInvalidParam;
  // 16-bit samples are written in place: the rows must keep their alignment.
  if (reinterpret_cast<uintptr_t>(dst->data[0]) % 2 != 0 || dst->stride[0] % 2 != 0)
    return ODKResultCheckFailed;
  ret = sums8FitIn32(k) ? meanQ7Rows<uint32_t>(src, dst, radius, rowBegin, rowEnd)
                        : meanQ7Rows<uint64_t>(src, dst, radius, rowBegin, rowEnd);
  if (ret == ODKResultNoMemory) NTI_LOG_PTR(nullptr);
  return ret;
}

namespace {

// Only what is needed to cut the rows is tested here; everything else is checked again in each
// stripe. Cutting 96 rows into 8 stripes of 12 therefore limits k to 11, radius 5.
template <typename Fn>
int onPool(NtiTaskPool* pool, const OImage* src, const OImage* dst, int32_t radius, Fn fn) {
  if (dst == nullptr || dst->height < 1) return ODKResultCheckFailed;
  return ntiTaskPoolRunRows(pool, dst->height, [&](int32_t rowBegin, int32_t rowEnd) -> int32_t {
    return fn(src, dst, radius, rowBegin, rowEnd);
  });
}

}  // namespace

int ntiBoxBlurOnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst, int32_t radius) {
  return onPool(pool, src, dst, radius, ntiBoxBlur);
}
// The choice between 8-bit and 16-bit samples is made inside each stripe, so this one entry serves
// Gray, GrayS16 and GrayU16 pairs.
int ntiBoxBlurV1OnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst, int32_t radius) {
  return onPool(pool, src, dst, radius, ntiBoxBlurV1);
}
// Reflection happens at the image edges, not at stripe edges, so the seams between stripes do not
// show in the means.
int ntiBoxMeanQ7OnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst, int32_t radius) {
  return onPool(pool, src, dst, radius, ntiBoxMeanQ7);
}
