#include "base/guide_filter.h"

#include "base/img_algo.h"
#include "base/ocumend_log.h"
#include "imgproc/nti_guided_filter.h"

namespace algo {

namespace {

constexpr int kScale = 2;

// Window size as the kernel takes it (2 * radius + 1 truncated), or 0 when the window is too
// small, too large to be a window size at all, or too large for the reduced image: then the
// input is handed on unchanged.
int filterWindow(const OImage& src, float radius) {
  const float window = 2.0f * radius + 1.0f;
  if (!(window >= 4.0f) || src.height < 16 || src.width <= 1) return 0;
  // Anything this large exceeds every image the kernel accepts; it also keeps the conversion
  // below in range.
  if (!(window < 1073741824.0f)) return 0;
  const int ksize = static_cast<int>(window);
  return ntiGuidedFilterFits(src.width, src.height, ksize, kScale) ? ksize : 0;
}

}  // namespace

int guideFilter(const OImage& src, const OImage& ref, const OImage& dst, float radius, float eps) {
  OCU_CHECK(eps > 0);
  OCU_CHECK(radius > 0);
  OCU_CHECK(isImgValid(src));
  OCU_CHECK(isImgValid(ref));
  OCU_CHECK(isImgValid(dst));
  OCU_CHECK(isImgSameSize(src, ref));
  OCU_CHECK(isImgSameSize(src, dst));
  OCU_CHECK(src.data[0] != dst.data[0]);
  OCU_CHECK(isImgFormat(dst, OImageFormat::kOIFormatGray));
  OCU_CHECK(isImgFormat(src, {OImageFormat::kOIFormatGray, OImageFormat::kOIFormatNV21, OImageFormat::kOIFormatNV12}));
  OCU_CHECK(isImgFormat(ref, {OImageFormat::kOIFormatGray, OImageFormat::kOIFormatNV21, OImageFormat::kOIFormatNV12}));

  if (const int ksize = filterWindow(src, radius)) {
    const int retNtiCVGuidedFilter =
        ntiCVGuidedFilter(nullptr, &ref, &src, &dst, ksize, kScale, kNtiGuidedModeFloat, nullptr, eps);
    OCU_RETURN_IF_ERROR(retNtiCVGuidedFilter);
  } else {
    const int retCopyImg = copyImg(src, dst);
    OCU_RETURN_IF_ERROR(retCopyImg);
  }
  return ODKResultSuccess;
}

}  // namespace algo
