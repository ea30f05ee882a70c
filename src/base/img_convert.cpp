#include "base/img_convert.h"

#include <cstdint>

#include "base/img_algo.h"
#include "image/qal_image_ops.h"
#include "imgproc/nti_color.h"

namespace algo {

// Unqualified, so that the logged text of a failed check reads as the condition.
using int_ops::isEven;

int RGBtoYUV(const OImage& src, const OImage& dst) {
  OCU_CHECK(algo::isImgFormat(src, OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(algo::isImgFormat(dst, {OImageFormat::kOIFormatNV12, OImageFormat::kOIFormatNV21}));
  // The walk reads and writes whole 2x2 blocks over the source's size: odd sizes, a smaller
  // destination or planes too short for their rows would take it outside the images.
  OCU_CHECK(src.width > 0 && src.height > 0 && isEven(src.width) && isEven(src.height));
  OCU_CHECK(src.width == dst.width && src.height == dst.height);
  OCU_CHECK(src.data[0] != nullptr && int64_t{src.stride[0]} >= 3 * int64_t{src.width});
  OCU_CHECK(dst.data[0] != nullptr && dst.data[1] != nullptr && dst.stride[0] >= dst.width &&
            dst.stride[1] >= dst.width);

  nti::RgbToNvArgs a;
  a.rgb = src.data[0];
  a.rgbStride = src.stride[0];
  a.y = dst.data[0];
  a.yStride = dst.stride[0];
  a.uv = dst.data[1];
  a.uvStride = dst.stride[1];
  a.width = src.width;
  a.rowPairs = src.height / 2;
  nti::rgbToNv(a, dst.format == kOIFormatNV21);
  return ODKResultSuccess;
}

int colorTrans(const OImage& src, const OImage& dst) {
  OCU_CHECK(isImgValid(src));
  OCU_CHECK(isImgValid(dst));
  OCU_CHECK(isImgSameSize(src, dst));
  OCU_CHECK(isImgFormat(src, {OImageFormat::kOIFormatNV12, OImageFormat::kOIFormatNV21, OImageFormat::kOIFormatR8G8B8}));
  OCU_CHECK(isImgFormat(dst, {OImageFormat::kOIFormatNV12, OImageFormat::kOIFormatNV21, OImageFormat::kOIFormatR8G8B8}));

  // Pairs other than YUV <-> RGB are refused by the callee's own format checks.
  switch (src.format) {
    case kOIFormatR8G8B8: {
      const int retRGBtoYUV = RGBtoYUV(src, dst);
      OCU_RETURN_IF_ERROR(retRGBtoYUV);
      break;
    }
    case kOIFormatNV21: {
      const int retNV21toRGB = ntiNV21toRGB(&src, &dst);
      OCU_RETURN_IF_ERROR(retNV21toRGB);
      break;
    }
    default: {
      const int retNV12toRGB = ntiNV12toRGB(&src, &dst);
      OCU_RETURN_IF_ERROR(retNV12toRGB);
      break;
    }
  }
  return ODKResultSuccess;
}

}  // namespace algo
