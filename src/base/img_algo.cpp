#include "base/img_algo.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace algo {

namespace {
// Bytes of `rows` rows of `stride` bytes; both are caller values, so the product is formed in
// 64 bits (it cannot overflow there) and refused when it does not fit the address space.
bool planeBytes(int64_t rows, int64_t stride, size_t* out) {
  int64_t bytes = rows * stride;
  if (bytes < 0) return false;
  if constexpr (sizeof(size_t) < sizeof(int64_t)) {
    if (static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max()) return false;
  }
  *out = static_cast<size_t>(bytes);
  return true;
}
}  // namespace

bool isImgValid(const OImage& img) {
  OCU_CHECK_BOOL(img.data[0] != nullptr);
  OCU_CHECK_BOOL(img.width <= img.stride[0]);
  return true;
}

bool isImgSameSize(const OImage& img0, const OImage& img1) {
  OCU_CHECK_BOOL(img0.width == img1.width);
  OCU_CHECK_BOOL(img0.height == img1.height);
  return true;
}

bool isImgSameFormat(const OImage& img0, const OImage& img1) {
  OCU_CHECK_BOOL(img0.format == img1.format);
  return true;
}

bool isImgSameSizeAndFormat(const OImage& img0, const OImage& img1) {
  OCU_CHECK_BOOL(isImgSameSize(img0, img1));
  OCU_CHECK_BOOL(isImgSameFormat(img0, img1));
  return true;
}

bool isImgFormat(const OImage& img, OImageFormat format) {
  OCU_CHECK_BOOL(img.format == format);
  return true;
}

bool isImgFormat(const OImage& img, std::initializer_list<OImageFormat> formats) {
  for (OImageFormat f : formats)
    if (img.format == f) return true;
  return false;
}

int copyImg(const OImage& src, const OImage& dst) {
  OCU_CHECK(isImgValid(src));
  OCU_CHECK(isImgValid(dst));
  OCU_CHECK(isImgSameSizeAndFormat(src, dst));
  OCU_CHECK(src.stride[0] == dst.stride[0]);
  const bool withChroma = src.data[1] != nullptr && dst.data[1] != nullptr;
  // The chroma byte count comes from the source stride: a destination plane with shorter rows
  // would be overrun, so the chroma rows must match as the luma rows do.
  if (withChroma) OCU_CHECK(src.stride[1] == dst.stride[1]);
  // Rows are copied as height * stride in one block, which only makes sense for non-negative
  // sizes; a negative height or stride would turn into a huge length.
  OCU_CHECK(src.height >= 0);
  OCU_CHECK(src.stride[0] >= 0);
  if (withChroma) OCU_CHECK(src.stride[1] >= 0);

  size_t lumaBytes = 0;
  size_t chromaBytes = 0;
  OCU_CHECK_RET(planeBytes(src.height, src.stride[0], &lumaBytes), ODKResultInvalidParam);
  if (withChroma) {
    OCU_CHECK_RET(planeBytes(src.height, src.stride[1], &chromaBytes), ODKResultInvalidParam);
    chromaBytes /= 2;
  }

  if (lumaBytes > 0 && src.data[0] != dst.data[0])
    std::memmove(dst.data[0], src.data[0], lumaBytes);
  if (chromaBytes > 0 && src.data[1] != dst.data[1])
    std::memmove(dst.data[1], src.data[1], chromaBytes);
  return ODKResultSuccess;
}

}  // namespace algo
