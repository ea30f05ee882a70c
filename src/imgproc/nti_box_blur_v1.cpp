// Stripe box blur of 16-bit grey planes; 8-bit planes go to ntiBoxBlur.
#include "imgproc/nti_box_blur.h"
#include "imgproc/nti_box_blur_core.h"

namespace {

using nti_box_blur_detail::Border;
using nti_box_blur_detail::stripeWindowSums;

// Largest window whose sums of 16-bit samples, k^2 * 32767, fit in 31 bits.
constexpr int64_t kMaxWindow16 = 255;

template <typename T>
int blur16Rows(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
               int32_t rowEnd) {
  const int64_t k = 2 * static_cast<int64_t>(radius) + 1;
  const int64_t n = k * k;
  const int32_t w = dst->width;
  // |window sum| < 2^31 (signed) or < 2^32 (unsigned): 32-bit accumulators that wrap are exact.
  return stripeWindowSums<T, uint32_t>(
      src->data[0], src->stride[0], src->width, src->height, radius, rowBegin, rowEnd,
      Border::kRepeat, [&](int32_t y, const uint32_t* c) {
        T* out = reinterpret_cast<T*>(dst->data[0] + static_cast<ptrdiff_t>(y) * dst->stride[0]);
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t raw = c[x + k] - c[x];
          if (std::numeric_limits<T>::is_signed) {
            const int64_t s = static_cast<int32_t>(raw);
            // Nearest, halves away from zero.
            out[x] = static_cast<T>(s >= 0 ? (s + n / 2) / n : -((-s + n / 2) / n));
          } else {
            out[x] = static_cast<T>((static_cast<int64_t>(raw) + n / 2) / n);
          }
        }
      });
}

}  // namespace

int ntiBoxBlurV1(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
                 int32_t rowEnd) {
  int ret = nti_box_blur_detail::checkStripe(src, dst, radius, rowBegin, rowEnd);
  if (ret != ODKResultSuccess) return ret;
  if (src->format == kOIFormatGray && dst->format == kOIFormatGray)
    return ntiBoxBlur(src, dst, radius, rowBegin, rowEnd);
  const bool s16 = src->format == kOIFormatGrayS16;
  if ((!s16 && src->format != kOIFormatGrayU16) || src->format != dst->format ||
      src->width != dst->width || src->height != dst->height)
    return ODKResultCheckFailed;
  const int64_t k = 2 * static_cast<int64_t>(radius) + 1;
  ret = nti_box_blur_detail::checkWindow(dst, k, rowBegin, rowEnd);
  if (ret != ODKResultSuccess) return ret;
  if (k > kMaxWindow16) return ODKResultInvalidParam;
  // 16-bit samples are read and written in place: the rows must keep their alignment.
  for (const OImage* img : {src, dst})
    if (reinterpret_cast<uintptr_t>(img->data[0]) % 2 != 0 || img->stride[0] % 2 != 0)
      return ODKResultCheckFailed;
  ret = s16 ? blur16Rows<int16_t>(src, dst, radius, rowBegin, rowEnd)
            : blur16Rows<uint16_t>(src, dst, radius, rowBegin, rowEnd);
  if (ret == ODKResultNoMemory) {
    NTI_LOG_PTR(nullptr);
    NTI_LOG_RET(ret);
  }
  return ret;
}
