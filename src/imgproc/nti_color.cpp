/*
 * Selects and runs the colour conversions between NV12/NV21 and packed R8G8B8. The scalar kernels
 * here walk an image one row pair at a time, and a per-platform table places them beside the
 * vector kernels. The public NV12 and NV21 entry points check the images, round the row range to
 * whole pairs, turn it into plane pointers and call the active variant. The RGB to NV direction
 * goes straight to the kernel, so its planes must be validated beforehand.
 */
#include "imgproc/nti_color.h"

#include "imgproc/nti_color_kernels.h"
#include "imgproc/nti_image.h"

namespace nti {
namespace detail {

void nv12ToRgbScalar(const NvToRgbArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const NvRows r = nvRows(a, p);
    // The last two arguments are the first pixel and the pixel count. Here they cover the whole
    // row, while the AVX2 variant calls the same kernel for just the pixels its vector steps leave
    // over.
    nvPairScalar<false>(r.y0, r.y1, r.uv, r.rgb0, r.rgb1, 0, a.width);
  }
}

void nv21ToRgbScalar(const NvToRgbArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const NvRows r = nvRows(a, p);
    // The template flag swaps the roles of the two bytes in each chroma pair; the row addressing
    // is the same as for NV12.
    nvPairScalar<true>(r.y0, r.y1, r.uv, r.rgb0, r.rgb1, 0, a.width);
  }
}

void rgbToNv12Scalar(const RgbToNvArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const RgbRows r = rgbRows(a, p);
    rgbPairScalar<false>(r.rgb0, r.rgb1, r.y0, r.y1, r.uv, 0, a.width);
  }
}

void rgbToNv21Scalar(const RgbToNvArgs& a) {
  for (int p = 0; p < a.rowPairs; ++p) {
    const RgbRows r = rgbRows(a, p);
    rgbPairScalar<true>(r.rgb0, r.rgb1, r.y0, r.y1, r.uv, 0, a.width);
  }
}

}  // namespace detail

namespace {

using cpu::Isa;

const ColorVariant kScalar = {"scalar", Isa::kScalar, detail::nv12ToRgbScalar,
                              detail::nv21ToRgbScalar, detail::rgbToNv12Scalar,
                              detail::rgbToNv21Scalar};
#if defined(__x86_64__)
const ColorVariant kSse2 = {"sse2", Isa::kSse2, detail::nv12ToRgbSse2, detail::nv21ToRgbSse2,
                            detail::rgbToNv12Sse2, detail::rgbToNv21Sse2};
const ColorVariant kAvx2 = {"avx2", Isa::kAvx2, detail::nv12ToRgbAvx2, detail::nv21ToRgbAvx2,
                            detail::rgbToNv12Avx2, detail::rgbToNv21Avx2};
// Slots keep the same position in each platform's table: scalar, SSE2, AVX2, NEON. Null marks a
// variant this build lacks, so code walking the table must test for it.
constexpr const ColorVariant* kTable[cpu::kIsaCount] = {&kScalar, &kSse2, &kAvx2, nullptr};
#elif defined(__aarch64__)
const ColorVariant kNeon = {"neon", Isa::kNeon, detail::nv12ToRgbNeon, detail::nv21ToRgbNeon,
                            detail::rgbToNv12Neon, detail::rgbToNv21Neon};
constexpr const ColorVariant* kTable[cpu::kIsaCount] = {&kScalar, nullptr, nullptr, &kNeon};
#else
constexpr const ColorVariant* kTable[cpu::kIsaCount] = {&kScalar, nullptr, nullptr, nullptr};
#endif

}  // namespace

const std::vector<ColorVariant>& colorVariants() {
  // Built once, on the first call, and then shared. Table order is preserved, which keeps the
  // scalar reference at the front.
  static const std::vector<ColorVariant> variants = [] {
    std::vector<ColorVariant> v;
    for (const ColorVariant* c : kTable)
      if (c != nullptr && cpu::supported(c->isa)) v.push_back(*c);
    return v;
  }();
  return variants;
}

const ColorVariant& activeColorVariant() { return cpu::pick(kTable); }

void initColorVariants() { (void)cpu::active(); }

void rgbToNv(const RgbToNvArgs& a, bool nv21) {
  const ColorVariant& v = activeColorVariant();
  (nv21 ? v.rgbToNv21 : v.rgbToNv12)(a);
}

}  // namespace nti

namespace {

// Expects even bounds, because two luma rows share one chroma row. For rows 6 to 10, luma and RGB
// start at row 6, chroma at row 3, and rowPairs is 2.
nti::NvToRgbArgs rowRangeArgs(const OImage* src, const OImage* dst, int begin, int end) {
  nti::NvToRgbArgs a;
  a.yStride = src->stride[0];
  a.uvStride = src->stride[1];
  a.rgbStride = dst->stride[0];
  a.y = src->data[0] + begin * a.yStride;
  a.uv = src->data[1] + (begin / 2) * a.uvStride;
  a.rgb = dst->data[0] + begin * a.rgbStride;
  a.width = src->width;
  a.rowPairs = (end - begin) / 2;
  return a;
}

}  // namespace

int ntiNV12toRGB(const OImage* src, const OImage* dst, int rowBegin, int rowEnd) {
  if (src == nullptr || dst == nullptr) return ODKResultCheckFailed;
  if (src->format != kOIFormatNV12 || dst->format != kOIFormatR8G8B8) return ODKResultCheckFailed;
  if (src->width < 2 || src->height != dst->height) return ODKResultCheckFailed;
  if ((src->width & 1) != 0 || (src->height & 1) != 0) return ODKResultCheckFailed;
  if (src->width != dst->width || src->height < 2 || dst->width < 2) return ODKResultCheckFailed;
  // Planes and strides too: the rows are addressed through them.
  if (!ntiIsImageValid(src) || !ntiIsImageValid(dst)) return ODKResultCheckFailed;
  // Both bounds round down, so bands that meet at an odd row still join without gap or overlap:
  // [0, 5) and [5, 10) become [0, 4) and [4, 10). A band that rounds to nothing is rejected below.
  const int begin = rowBegin & ~1;
  const int end = rowEnd & ~1;
  if (begin < 0 || begin >= end || end > dst->height) return ODKResultCheckFailed;
  nti::activeColorVariant().nv12ToRgb(rowRangeArgs(src, dst, begin, end));
  return ODKResultSuccess;
}

int ntiNV12toRGB(const OImage* src, const OImage* dst) {
  // A null source gives an empty range here without being dereferenced; the ranged overload then
  // rejects the pointer.
  return ntiNV12toRGB(src, dst, 0, src != nullptr ? src->height : 0);
}

int ntiNV21toRGB(const OImage* src, const OImage* dst, int rowBegin, int rowEnd) {
  NTI_CHECK_RET(ntiIsImageValid(dst), ODKResultCheckFailed);
  NTI_CHECK_RET(ntiIsImageValid(src), ODKResultCheckFailed);
  NTI_CHECK_RET(rowBegin >= 0 && rowEnd >= 0 && rowEnd <= src->height && rowEnd > rowBegin &&
                    rowEnd <= kNtiMaxImageSide,
                ODKResultCheckFailed);
  if (dst->format != kOIFormatR8G8B8 || src->format != kOIFormatNV21) return ODKResultCheckFailed;
  if (src->width < 2 || src->width != dst->width || src->height != dst->height ||
      src->height < 2)
    return ODKResultCheckFailed;
  const int begin = rowBegin & ~1;
  const int end = rowEnd & ~1;
  // A valid band with no whole pair left, such as [4, 5), succeeds without writing; the NV12
  // conversion returns a failure for it.
  if (begin >= end) return ODKResultSuccess;
  nti::activeColorVariant().nv21ToRgb(rowRangeArgs(src, dst, begin, end));
  return ODKResultSuccess;
}

int ntiNV21toRGB(const OImage* src, const OImage* dst) {
  return ntiNV21toRGB(src, dst, 0, src != nullptr ? src->height : 0);
}
