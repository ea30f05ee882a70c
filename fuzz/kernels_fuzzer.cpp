// The kernels that other callers reach with sizes of their own: the guided filter in every
// mode, the resize family, the window sums and stripe blurs, the colour conversions, row copies,
// kernel images and the memory pool. Images are built from the input (any format code, side,
// stride, plane alignment, missing planes) over planes that end exactly where their records say,
// so the sanitizers report the first byte touched outside them. Beyond "no crash", each call is
// held to its contract: result codes from its documented set, rows and planes it must not write
// left alone, nothing written on a refusal where the contract says so, exact window sums, the
// same rows whatever the stripe cut, and every pool byte given back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/guide_filter.h"
#include "base/img_convert.h"
#include "fuzz_support.h"
#include "imgproc/nti_box_blur.h"
#include "imgproc/nti_box_filter.h"
#include "imgproc/nti_color.h"
#include "imgproc/nti_guided_filter.h"
#include "imgproc/nti_image.h"
#include "imgproc/nti_resize.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_task_pool.h"

namespace {

using ocu_fuzz::Plane;

NtiTaskPool* gTaskPool = nullptr;  // three workers, handed to the calls that take a pool
NtiMemPool* gMemPool = nullptr;    // 16 MiB, for the calls that take a memory pool

// A plane whose stride times rows exceeds these 4 MiB gets no memory: makeImage leaves its pointer
// null while the record keeps the large sizes, so oversized geometry is still tried at no cost.
constexpr size_t kMaxPlaneBytes = 4u << 20;

// Formats worth trying: every code the kernels know, some they do not.
int pickFormat(FuzzedDataProvider& in) {
  static const int kCodes[] = {kOIFormatGray,     kOIFormatNV12,     kOIFormatNV21,
                               kOIFormatB8G8R8,   kOIFormatR8G8B8,   kOIFormatB8G8R8A8,
                               kOIFormatA8R8G8B8, kOIFormatR8G8B8A8, kOIFormatI420,
                               kOIFormatYUV,      kOIFormatYV12,     kOIFormatGrayS32,
                               kOIFormatGrayS16,  kOIFormatGray32,   kOIFormatGrayU16,
                               kOIFormatGrayFLOAT, 38, 39, 41, 43, 52, 53, 54, 55,
                               kOIFormatRawUnpacked14C4, kOIFormatP010, kOIFormatP016, 0, 3};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  constexpr size_t kCount = sizeof kCodes / sizeof kCodes[0];
  // With 29 entries, picks 0 to 86 choose from the table, three picks per entry; 87 to 255 take a
  // raw 32-bit value as the format code.
  if (pick < 3 * kCount) return kCodes[pick % kCount];
  return in.ConsumeIntegral<int32_t>();
}

// Bytes per pixel of plane 0 and the planes a format has (for laying out test images only;
// the kernels decide on their own what they accept).
void layoutOf(int format, int* bpp, int* planes) {
  *planes = 1;
  switch (format) {
    case kOIFormatB8G8R8: case kOIFormatR8G8B8: *bpp = 3; break;
    case kOIFormatB8G8R8A8: case kOIFormatA8R8G8B8: case kOIFormatR8G8B8A8:
    case kOIFormatGrayS32: case kOIFormatGray32: case kOIFormatGrayFLOAT: case 43: *bpp = 4; break;
    case kOIFormatGrayS16: case kOIFormatGrayU16: case 41: *bpp = 2; break;
    case 38: *bpp = 12; break;
    case 39: *bpp = 16; break;
    case 52: case 53: case kOIFormatRawUnpacked14C4: *bpp = 8; break;
    case 54: case 55: *bpp = 6; break;
    case kOIFormatNV12: case kOIFormatNV21: *bpp = 1; *planes = 2; break;
    case kOIFormatP010: case kOIFormatP016: *bpp = 2; *planes = 2; break;
    case kOIFormatI420: case kOIFormatYUV: case kOIFormatYV12: *bpp = 1; *planes = 3; break;
    // A code not listed above is laid out as one plane of one byte per pixel, so even a
    // meaningless format can come with real memory behind it.
    default: *bpp = 1; break;
  }
}

// A caller's image: the record and the planes it points to. Plane i holds stride[i] bytes for
// each of its rows (height for plane 0, (height + 1) / 2 for the others), starting `offset`
// bytes into its block, so a misaligned plane still ends at its block's end.
struct TestImage {
  // Holds raw pointers into `blocks`. Copying a TestImage duplicates the blocks but leaves these
  // pointers on the original's, so a copy has to be re-aimed before use, as resize does; returning
  // one by value is fine because moved vectors keep their storage.
  OImage img{};
  std::vector<uint8_t> blocks[3];

  // The block's size less the alignment offset: 50 rows of stride 100 at offset 3 make a block of
  // 5003 bytes and a plane of 5000. An empty block answers 0 before the null pointer is used in a
  // subtraction.
  size_t planeBytes(int i) const {
    return blocks[i].empty() ? 0 : blocks[i].size() - static_cast<size_t>(img.data[i] - blocks[i].data());
  }
  // A missing plane copies as an empty vector, so it compares equal to its own earlier snapshot.
  std::vector<uint8_t> planeCopy(int i) const {
    if (img.data[i] == nullptr) return {};
    return std::vector<uint8_t>(img.data[i], img.data[i] + planeBytes(i));
  }
};

// Picks 0 to 199 stay within the typical size, 200 to 229 give 1 to 16, where borders and windows
// outgrow the image, and the last 26 may give zero, negative or extreme sides.
int32_t pickSide(FuzzedDataProvider& in, int32_t typicalMax) {
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  if (pick < 200) return in.ConsumeIntegralInRange<int32_t>(1, typicalMax);
  if (pick < 230) return in.ConsumeIntegralInRange<int32_t>(1, 16);
  return ocu_fuzz::interestingInt(in);
}

// Width, height and strides go into the record whatever their value, but a plane gets memory only
// if its stride and row count are positive and their product is within the cap. A record can
// therefore pair plausible sizes with a null pointer, and callers of this function must expect
// that.
TestImage makeImage(FuzzedDataProvider& in, int format, int32_t width, int32_t height) {
  TestImage t;
  t.img.format = static_cast<OImageFormat>(format);
  t.img.width = width;
  t.img.height = height;
  int bpp = 1, planes = 1;
  layoutOf(format, &bpp, &planes);
  const uint8_t fill = in.ConsumeIntegral<uint8_t>();
  const bool noise = in.ConsumeBool();
  for (int i = 0; i < 3; ++i) {
    // Packed row of the plane, then a stride chosen around it.
    const int64_t packed = i == 0 ? static_cast<int64_t>(width) * bpp
                                  : planes == 2 ? static_cast<int64_t>(width) * bpp
                                                : static_cast<int64_t>(width) / 2 + 1;
    int64_t stride = packed;
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    // Below 160 the stride stays packed; 160 to 239 add up to 31 bytes of padding (165 & 31 = 5,
    // so packed + 5); from 240 on it is arbitrary, possibly shorter than a row or negative.
    if (how >= 160 && how < 240) stride = packed + (how & 31);
    else if (how >= 240) stride = ocu_fuzz::interestingInt(in);
    // The 64-bit packed row can exceed the record's int32 stride, for example INT32_MAX pixels of
    // 4 bytes, so it is saturated before the cast.
    stride = std::max<int64_t>(std::min<int64_t>(stride, INT32_MAX), INT32_MIN);
    t.img.stride[i] = static_cast<int32_t>(stride);
    if (i >= planes && !in.ConsumeBool()) continue;  // a plane the format does not use
    const int64_t rows = i == 0 ? height : (static_cast<int64_t>(height) + 1) / 2;
    if (stride <= 0 || rows <= 0) continue;
    // Both factors are positive here and below 2^31, so their 64-bit product cannot wrap and slip
    // under the cap.
    if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows) > kMaxPlaneBytes) continue;
    if (in.ConsumeIntegral<uint8_t>() < 8) continue;  // a missing plane
    const size_t bytes = static_cast<size_t>(stride * rows);
    // One plane in eight or so is shifted by 1 to 7 bytes. The shift is added in front of the
    // plane, so the plane's last byte is still the block's last byte.
    const size_t offset = in.ConsumeIntegral<uint8_t>() < 32 ? in.ConsumeIntegralInRange<size_t>(1, 7) : 0;
    t.blocks[i].assign(bytes + offset, fill);
    if (noise) {
      // The noise is derived from the fill byte and the plane index, so it costs no further input
      // and is the same on replay. The top byte of the generator is used because its low bits
      // repeat with short periods.
      uint32_t s = fill * 2654435761u + static_cast<uint32_t>(i);
      for (uint8_t& b : t.blocks[i]) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
      }
    }
    t.img.data[i] = t.blocks[i].data() + offset;
  }
  return t;
}

TestImage makeImage(FuzzedDataProvider& in) {
  const int format = pickFormat(in);
  const int32_t width = pickSide(in, 300);
  const int32_t height = pickSide(in, 200);
  return makeImage(in, format, width, height);
}

// `from` is the first plane compared: 1 lets plane 0 change, and 2 lets plane 1 change as well.
bool samePlanes(const TestImage& t, const std::vector<uint8_t> (&before)[3], int from = 0) {
  for (int i = from; i < 3; ++i)
    if (t.planeCopy(i) != before[i]) return false;
  return true;
}

void snapshot(const TestImage& t, std::vector<uint8_t> (&out)[3]) {
  for (int i = 0; i < 3; ++i) out[i] = t.planeCopy(i);
}

// A row count to choose row ranges around, safe to add a few to.
int32_t rowLimit(int32_t height) { return std::clamp<int32_t>(height, 0, 1 << 16); }

bool oneOf(int v, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), v) != codes.end();
}

// Rows of plane 0 outside [rowBegin, rowEnd) unchanged.
bool rowsOutsideKept(const TestImage& t, const std::vector<uint8_t>& before, int rowBegin,
                     int rowEnd) {
  // Without a plane or with a non-positive stride there are no rows to compare, so the check
  // passes.
  if (t.img.data[0] == nullptr || t.img.stride[0] <= 0) return true;
  const size_t stride = static_cast<size_t>(t.img.stride[0]);
  const std::vector<uint8_t> now = t.planeCopy(0);
  for (int y = 0; y < t.img.height; ++y) {
    // The range may stick out of the image: [-2, 3) exempts rows 0 to 2. An empty or inverted
    // range exempts none, so the call must then have left plane 0 alone entirely.
    if (y >= rowBegin && y < rowEnd) continue;
    const size_t at = static_cast<size_t>(y) * stride;
    if (at + stride > now.size()) break;
    // The whole stride is compared, so the padding behind the pixels of an outside row must be
    // unchanged too.
    if (!std::equal(now.begin() + at, now.begin() + at + stride, before.begin() + at)) return false;
  }
  return true;
}

// Applies also when the call was given no pool, in which case the shared pool's count must not
// have moved at all.
void requirePoolUnchanged(int32_t usedBefore, const char* what) {
  OCU_FUZZ_REQUIRE(gMemPool->usedSize == usedBefore, "%s kept %d pool bytes", what,
                   gMemPool->usedSize - usedBefore);
}

// ---------------------------------------------------------------- guided filter
void guidedFilter(FuzzedDataProvider& in) {
  TestImage guide = makeImage(in);
  // Three independent draws seldom agree in format and size, and mostly exercise the refusals.
  // This switch makes them agree so that the filter itself runs, while each image still draws its
  // own strides, offsets and missing planes.
  const bool sameGeometry = in.ConsumeBool();
  TestImage src = sameGeometry ? makeImage(in, guide.img.format, guide.img.width, guide.img.height)
                               : makeImage(in);
  TestImage dst = sameGeometry ? makeImage(in, guide.img.format, guide.img.width, guide.img.height)
                               : makeImage(in);
  const int32_t ksize = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 40)
                                         : ocu_fuzz::interestingInt(in);
  const int32_t scale = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 5)
                                         : ocu_fuzz::interestingInt(in);
  // Half the draws combine a value of 0 to 3 with an optional dither flag; the other half pass any
  // 16 bits, negative values included.
  const int16_t mode = in.ConsumeBool() ? static_cast<int16_t>(in.ConsumeIntegralInRange<int>(0, 3) |
                                                               (in.ConsumeBool() ? kNtiGuidedModeDither : 0))
                                        : in.ConsumeIntegral<int16_t>();
  const float eps = ocu_fuzz::interestingFloat(in);
  NtiTaskPool* tasks = in.ConsumeBool() ? gTaskPool : nullptr;
  NtiMemPool* pool = in.ConsumeBool() ? gMemPool : nullptr;

  std::vector<uint8_t> before[3];
  // The snapshot has to follow the building of dst and precede the call; the checks below compare
  // against it.
  snapshot(dst, before);
  const int32_t used = gMemPool->usedSize;
  const int ret = ntiCVGuidedFilter(tasks, &guide.img, &src.img, &dst.img, ksize, scale, mode,
                                    pool, eps);
  OCU_FUZZ_REQUIRE(oneOf(ret, {0, 3, 4, 5, -1}), "ntiCVGuidedFilter returned %d", ret);
  // Only plane 0 is written; except that an image too small for the filter is handed on by
  // ntiCopy, which moves the chroma plane of NV21 along with the luma (code 3).
  const bool chromaCopied = ret == 3 && dst.img.format == kOIFormatNV21;
  OCU_FUZZ_REQUIRE(samePlanes(dst, before, chromaCopied ? 2 : 1),
                   "ntiCVGuidedFilter wrote a chroma plane (%d)", ret);
  requirePoolUnchanged(used, "ntiCVGuidedFilter");
  (void)ntiGuidedFilterFits(guide.img.width, guide.img.height, ksize, scale);

  // The wrapper of the pipeline: grey output, copy fallback, refusals with dst untouched.
  const float radius = ocu_fuzz::interestingFloat(in);
  // The first call may have written dst, so a new snapshot is taken; the old one would blame this
  // call for those bytes.
  snapshot(dst, before);
  // The source comes first and the guide second here, the reverse of ntiCVGuidedFilter above.
  const int wret = algo::guideFilter(src.img, guide.img, dst.img, radius, eps);
  OCU_FUZZ_REQUIRE(oneOf(wret, {0, 3, 4, 5}), "guideFilter returned %d", wret);
  // Code 3 alone is held to leaving dst untouched; 4 and 5 carry no such check here.
  if (wret == 3) OCU_FUZZ_REQUIRE(samePlanes(dst, before), "guideFilter wrote before refusing");
}

// ---------------------------------------------------------------- resize family
void resize(FuzzedDataProvider& in) {
  TestImage src = makeImage(in);
  TestImage dst = in.ConsumeBool() ? makeImage(in, src.img.format, pickSide(in, 300), pickSide(in, 200))
                                   : makeImage(in);
  const int32_t mode = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 5)
                                        : ocu_fuzz::interestingInt(in);
  int32_t rowBegin = 0, rowEnd = dst.img.height;
  if (in.ConsumeBool()) {
    // For a height of 100 the begin is drawn from -2 to 100 and the end from -2 to 102, so ranges
    // that are empty, inverted or partly outside the image come up alongside valid ones.
    rowBegin = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, rowLimit(dst.img.height))
                                : ocu_fuzz::interestingInt(in);
    rowEnd = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, rowLimit(dst.img.height) + 2)
                              : ocu_fuzz::interestingInt(in);
  }
  const bool bilinearEntry = in.ConsumeBool();
  const bool onPool = in.ConsumeIntegral<uint8_t>() < 32;

  std::vector<uint8_t> before[3];
  snapshot(dst, before);
  int ret;
  if (onPool) {
    NtiTaskPool* tasks = in.ConsumeBool() ? gTaskPool : nullptr;
    // The pool entries take no row range. Codes of several stripes can merge, for example 3 | 4 =
    // 7, so their result is checked as a range from 0 to 7 and not against the set used for direct
    // calls.
    ret = bilinearEntry ? ntiResizeBilinearOnPool(tasks, &src.img, &dst.img, mode)
                        : ntiResizeOnPool(tasks, &src.img, &dst.img, mode);
    rowBegin = 0;
    rowEnd = dst.img.height;
    // The OR of stripe codes.
    OCU_FUZZ_REQUIRE(ret >= 0 && ret <= 7, "resize on a pool returned %d", ret);
  } else {
    ret = bilinearEntry ? ntiResizeBilinear(&src.img, &dst.img, mode, rowBegin, rowEnd)
                        : ntiResize(&src.img, &dst.img, mode, rowBegin, rowEnd);
    OCU_FUZZ_REQUIRE(oneOf(ret, {0, 3, 4, 5}), "resize returned %d", ret);
  }
  int bpp = 1, planes = 1;
  layoutOf(src.img.format, &bpp, &planes);
  int dbpp = 1, dplanes = 1;
  layoutOf(dst.img.format, &dbpp, &dplanes);
  // rowsOutsideKept looks at plane 0 alone, so this covers single-plane destinations; a call on
  // the pool has the whole image as its range and is left out.
  if (dplanes == 1 && !onPool)
    OCU_FUZZ_REQUIRE(rowsOutsideKept(dst, before[0], rowBegin, rowEnd),
                     "resize wrote rows outside [%d, %d) (%d)", rowBegin, rowEnd, ret);

  // A destination row depends only on its index: the whole image in one stripe gives the same
  // rows as the stripe just made.
  if (ret == 0 && !onPool && dplanes == 1 && dst.img.stride[0] > 0) {
    // The copy has blocks of its own, but its record still points into dst's. Each pointer is
    // moved to the same offset in the new block, which keeps the plane's length; without this the
    // second call would overwrite the very rows it is compared with.
    TestImage whole = dst;
    whole.img.data[0] = whole.blocks[0].data() + (dst.img.data[0] - dst.blocks[0].data());
    for (int i = 1; i < 3; ++i)
      if (dst.img.data[i] != nullptr)
        whole.img.data[i] = whole.blocks[i].data() + (dst.img.data[i] - dst.blocks[i].data());
    const int wret = bilinearEntry ? ntiResizeBilinear(&src.img, &whole.img, mode, 0, dst.img.height)
                                   : ntiResize(&src.img, &whole.img, mode, 0, dst.img.height);
    // If the call for the whole image is refused there is no reference, and the stripe goes
    // uncompared.
    if (wret == 0) {
      const size_t stride = static_cast<size_t>(dst.img.stride[0]);
      // Only pixel bytes are compared, not the padding: 10 pixels of 3 bytes compare 30 bytes even
      // when the stride is 40.
      const size_t rowBytes = static_cast<size_t>(dst.img.width) * dbpp;
      // Relies on code 0 meaning that the range lay inside the image. If a kernel accepted rows
      // outside it, these reads would leave the block.
      for (int y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* a = dst.img.data[0] + static_cast<size_t>(y) * stride;
        const uint8_t* b = whole.img.data[0] + static_cast<size_t>(y) * stride;
        OCU_FUZZ_REQUIRE(std::memcmp(a, b, rowBytes) == 0,
                         "row %d of stripe [%d, %d) differs from the whole image's", y, rowBegin,
                         rowEnd);
      }
    }
  }
}

// ---------------------------------------------------------------- window sums
// A padded plane: `above` rows over the image, `before` columns in front of each row, `below`
// rows under it, pitch elements per row, nothing more, so that any touch beyond the margins a
// call may use is reported.
template <typename T>
struct PaddedPlane {
  std::vector<T> buffer;
  // Points at sample (0, 0) inside `buffer`, so negative rows and columns are valid indexes as far
  // as the margins reach. It stays null until layOut runs.
  T* origin = nullptr;
};

// Sample (x, y) lies at (y + above) * pitch + before + x. With h 4, pitch 10, above 2, before 1
// and below 1 the buffer has 7 rows, 70 elements, and the origin is element 21. Samples are whole
// numbers from 0 to 255 even when T is float. The caller must have bounded the sizes first, since
// nothing is checked here.
template <typename T>
void layOut(FuzzedDataProvider& in, int h, int pitch, int above, int before, int below,
            PaddedPlane<T>& out) {
  const long long rows = static_cast<long long>(h) + above + below;
  out.buffer.resize(static_cast<size_t>(rows * pitch));
  uint32_t s = in.ConsumeIntegral<uint32_t>();
  for (T& v : out.buffer) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<T>(s >> 24);
  }
  out.origin = out.buffer.data() + static_cast<size_t>(above) * pitch + before;
}

constexpr long long kMaxPaddedElements = 1 << 21;

// Draws a geometry, decides on its own whether buffers can be laid out for it, and then either
// checks the kernel's results or requires a refusal. A valid geometry may still be refused with a
// listed code; an invalid one must never be accepted.
void windowSums(FuzzedDataProvider& in) {
  const int w = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 80) : ocu_fuzz::interestingInt(in);
  const int h = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 80) : ocu_fuzz::interestingInt(in);
  const int k = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 24) : ocu_fuzz::interestingInt(in);
  // Half the window, rounded down: 5 and 4 both give 2. For the reflection this is the border
  // width, so a k of 1 asks for no border.
  const int r = k / 2;
  const bool reflection = in.ConsumeIntegral<uint8_t>() < 64;
  // Margins the operation documents: r + 1 columns before, r after, k + 1 rows above, r below
  // for the sums; r on every side for the reflection.
  const long long minPitch = static_cast<long long>(w) + 2LL * r + (reflection ? 0 : 2);
  // For w 10 and k 5 the sums need a pitch of 10 + 4 + 2 = 16, and this branch gives 16 to 25. The
  // bound of 2^20 keeps the cast and the addition within int. The other branch takes an arbitrary
  // pitch, often too small and so due to be refused.
  const int pitch = in.ConsumeBool() && minPitch >= 0 && minPitch < (1 << 20)
                        ? static_cast<int>(minPitch) + in.ConsumeIntegralInRange<int>(0, 9)
                        : ocu_fuzz::interestingInt(in);
  // A quarter of the draws use the kernels' own ntiBoxBandMax; the rest are small fixed bands or
  // arbitrary values, zero and negatives included.
  const int bandMax = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 12)
                                       : (in.ConsumeBool() ? ntiBoxBandMax(w, k) : ocu_fuzz::interestingInt(in));
  // A geometry for which the buffers can be laid out; any other must be refused.
  const bool geometry =
      w >= 1 && h >= 1 && (reflection ? r >= 0 : k >= 1) && pitch >= 1 && pitch >= minPitch;
  // The single comparisons must come before the product: with h, k and pitch all near INT32_MAX it
  // would overflow 64 bits, while with each at most 2^21 it stays below 2^44.
  if (geometry && (h > kMaxPaddedElements || k > kMaxPaddedElements || pitch > kMaxPaddedElements ||
                   (static_cast<long long>(h) + 2LL * k + 2) * pitch > kMaxPaddedElements))
    return;
  const int above = !geometry ? 0 : reflection ? r : k + 1;
  const int before = !geometry ? 0 : reflection ? r : r + 1;
  const int below = !geometry ? 0 : r;
  // Stand in for the planes when the geometry is invalid. They hold so few elements that a kernel
  // which runs on instead of refusing soon leaves them and is reported.
  std::vector<uint8_t> tiny(64);
  std::vector<float> tinyF(16);

  if (reflection) {
    const bool f32 = in.ConsumeBool();
    PaddedPlane<uint8_t> I;
    PaddedPlane<float> A;
    if (geometry) {
      if (f32) layOut(in, h, pitch, above, before, below, A);
      else layOut(in, h, pitch, above, before, below, I);
    }
    const int ret = f32 ? ntiFillReflectBorderF32(geometry ? A.origin : tinyF.data(), w, h, pitch, r)
                        : ntiFillReflectBorderU8(geometry ? I.origin : tiny.data(), w, h, pitch, r);
    OCU_FUZZ_REQUIRE(ret == 0 || ret == 3, "reflection returned %d", ret);
    OCU_FUZZ_REQUIRE(geometry || ret != 0, "reflection accepted w %d h %d r %d pitch %d", w, h, r, pitch);
    if (ret == 0) {
      // Every margin sample mirrors the image about its edge.
      for (int y = -r; y < h + r; ++y)
        for (int x = -r; x < w + r; ++x) {
          // The edge sample itself is not repeated: with h 5, row -2 mirrors row 2, and row 6
          // mirrors 2 * 4 - 6 = 2.
          const int sy = y < 0 ? -y : y >= h ? 2 * (h - 1) - y : y;
          const int sx = x < 0 ? -x : x >= w ? 2 * (w - 1) - x : x;
          const ptrdiff_t at = static_cast<ptrdiff_t>(y) * pitch + x;
          const ptrdiff_t from = static_cast<ptrdiff_t>(sy) * pitch + sx;
          const bool same = f32 ? std::memcmp(&A.origin[at], &A.origin[from], sizeof(float)) == 0
                                : I.origin[at] == I.origin[from];
          OCU_FUZZ_REQUIRE(same, "margin (%d, %d) is not sample (%d, %d) (w %d h %d r %d)", x, y,
                           sx, sy, w, h, r);
        }
    }
    return;
  }

  const int which = in.ConsumeIntegralInRange<int>(0, 3);
  PaddedPlane<uint8_t> I, P;
  if (geometry) {
    layOut(in, h, pitch, above, before, below, I);
    layOut(in, h, pitch, above, before, below, P);
  }
  // Band rows the scratch is sized for, at least one. With h 80, bandMax 12 and r 2 the band is
  // min(10, 12) = 10, and the scratch gets 10 + 4 + 2 = 16 rows of pitch elements and no more.
  const int band = geometry ? std::max(1, std::min(h / 8, bandMax)) : 1;
  const size_t outElements = geometry ? static_cast<size_t>(w) * h * 2 : 1;
  const size_t scratchElements = geometry ? static_cast<size_t>(pitch) * (band + 2 * r + 2) : 1;
  // Filled with a marker so that a write before a refusal can be seen. It has room for two planes
  // because the first operation puts its square sums behind the plain sums.
  std::vector<int32_t> out(outElements, 0x5A5A5A5A);
  std::vector<int32_t> scratch(scratchElements);
  const uint8_t* iPlane = geometry ? I.origin : tiny.data();
  const uint8_t* pPlane = geometry ? P.origin : tiny.data();

  int ret = 0;
  switch (which) {
    case 0: ret = ntiBoxSumU8AndSquare(iPlane, w, h, pitch, k, out.data(), bandMax); break;
    case 1: ret = ntiBoxSumU8(pPlane, w, h, pitch, scratch.data(), k, out.data(), bandMax); break;
    case 2:
      ret = ntiBoxSumU8Product(iPlane, pPlane, w, h, pitch, scratch.data(), k, out.data(), bandMax);
      break;
    default: {
      PaddedPlane<float> A;
      if (geometry) layOut(in, h, pitch, above, before, below, A);
      std::vector<float> fscratch(scratchElements);
      std::vector<float> fout(geometry ? static_cast<size_t>(w) * h : 1);
      // The natural divisor is k * k, taken only up to k 400 to stay well within int; otherwise
      // any value is tried, zero and negatives included.
      const int divisor = in.ConsumeBool() && k >= 1 && k <= 400 ? k * k : ocu_fuzz::interestingInt(in);
      ret = ntiBoxMeanF32(geometry ? A.origin : tinyF.data(), w, h, pitch, fscratch.data(), k,
                          divisor, fout.data(), geometry ? w : 1, bandMax);
      break;
    }
  }
  OCU_FUZZ_REQUIRE(oneOf(ret, {0, 3, 4, 5}), "window sums returned %d", ret);
  OCU_FUZZ_REQUIRE(geometry || ret != 0, "window sums accepted w %d h %d k %d pitch %d", w, h, k, pitch);
  // The mean wrote to `fout`, which is local to its case, so `out` says nothing about it; its
  // result code is all that is checked.
  if (which == 3) return;
  if (ret != 0) {
    OCU_FUZZ_REQUIRE(std::all_of(out.begin(), out.end(), [](int32_t v) { return v == 0x5A5A5A5A; }),
                     "window sums wrote before refusing (%d)", ret);
    return;
  }
  // Exact sums against a plain reference over the padded planes: every pixel of small cases,
  // the corners and a spread of pixels of large ones.
  const int e = (k - 1) / 2;
  const size_t plane = static_cast<size_t>(w) * h;
  auto check = [&](int x, int y) {
    // Summed in 64 bits so that a result that wrapped in int32 shows as a mismatch. With each
    // sample at 255, the square sum for k 181 is 2130284025 and still fits; k 182 gives
    // 2153888100, which does not.
    long long s = 0, s2 = 0;
    // The window is k wide for odd and even k alike: k 5 covers -2 to 2, and k 4 covers -2 to 1,
    // the extra sample lying on the left and above.
    for (int dy = -r; dy <= e; ++dy)
      for (int dx = -r; dx <= e; ++dx) {
        const long long a = I.origin[static_cast<ptrdiff_t>(y + dy) * pitch + x + dx];
        const long long b = P.origin[static_cast<ptrdiff_t>(y + dy) * pitch + x + dx];
        if (which == 0) { s += a; s2 += a * a; }
        else if (which == 1) s += b;
        else s += a * b;
      }
    const size_t at = static_cast<size_t>(y) * w + x;
    OCU_FUZZ_REQUIRE(out[at] == s, "sum (%d, %d) is %d, expected %lld (w %d h %d k %d band %d)", x,
                     y, out[at], s, w, h, k, bandMax);
    if (which == 0)
      OCU_FUZZ_REQUIRE(out[plane + at] == s2, "square sum (%d, %d) is %d, expected %lld", x, y,
                       out[plane + at], s2);
  };
  // The reference costs w * h * k * k additions. An image of 80 by 80 with k 24 needs about 3.7
  // million and is checked in full. The product is formed in double because large sizes could
  // overflow an integer.
  if (static_cast<double>(plane) * k * k <= 4e6) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) check(x, y);
  } else {
    check(0, 0), check(w - 1, 0), check(0, h - 1), check(w - 1, h - 1);
    // The 64 sample positions depend on the size alone, so a failure repeats on the same input.
    // Code 0 has already shown the geometry to be valid, so w and h are at least 1 and the
    // remainders below are defined.
    uint32_t s = static_cast<uint32_t>(w * 31 + h);
    for (int i = 0; i < 64; ++i) {
      s = s * 1664525u + 1013904223u;
      check(static_cast<int>((s >> 8) % static_cast<uint32_t>(w)),
            static_cast<int>((s >> 4) % static_cast<uint32_t>(h)));
    }
  }
}

// ---------------------------------------------------------------- stripe blurs
void blurs(FuzzedDataProvider& in) {
  TestImage src = makeImage(in);
  // Three quarters of the destinations share the source's size or more, and half of those take
  // kOIFormatGrayU16 in place of its format, so that the kernel bodies are reached and not just
  // their size checks.
  TestImage dst = in.ConsumeBool() ? makeImage(in, in.ConsumeBool() ? src.img.format : kOIFormatGrayU16,
                                               src.img.width, src.img.height)
                                   : makeImage(in);
  const int32_t radius = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 12)
                                          : ocu_fuzz::interestingInt(in);
  int32_t rowBegin = 0, rowEnd = dst.img.height;
  if (in.ConsumeBool()) {
    rowBegin = in.ConsumeIntegralInRange<int32_t>(-1, rowLimit(dst.img.height));
    rowEnd = in.ConsumeIntegralInRange<int32_t>(-1, rowLimit(dst.img.height) + 1);
  }
  // 0 to 2 are the forms that take a row range, and 3 to 5 the same three blurs cut into stripes
  // on the pool, which ignore the range drawn above.
  const int which = in.ConsumeIntegralInRange<int>(0, 5);
  NtiTaskPool* tasks = in.ConsumeBool() ? gTaskPool : nullptr;
  std::vector<uint8_t> before[3];
  snapshot(dst, before);
  int ret = 0;
  switch (which) {
    case 0: ret = ntiBoxBlur(&src.img, &dst.img, radius, rowBegin, rowEnd); break;
    case 1: ret = ntiBoxBlurV1(&src.img, &dst.img, radius, rowBegin, rowEnd); break;
    case 2: ret = ntiBoxMeanQ7(&src.img, &dst.img, radius, rowBegin, rowEnd); break;
    case 3: ret = ntiBoxBlurOnPool(tasks, &src.img, &dst.img, radius); break;
    case 4: ret = ntiBoxBlurV1OnPool(tasks, &src.img, &dst.img, radius); break;
    default: ret = ntiBoxMeanQ7OnPool(tasks, &src.img, &dst.img, radius); break;
  }
  if (which < 3) {
    OCU_FUZZ_REQUIRE(oneOf(ret, {0, 3, 4, 5}), "blur returned %d", ret);
    OCU_FUZZ_REQUIRE(rowsOutsideKept(dst, before[0], rowBegin, rowEnd),
                     "blur wrote rows outside [%d, %d)", rowBegin, rowEnd);
    // Code 5 is left out: for the direct forms it is held only to the rows outside the range.
    if (ret == 3 || ret == 4) OCU_FUZZ_REQUIRE(samePlanes(dst, before), "blur wrote before refusing");
  } else {
    // The OR of the stripes' codes: stripes that passed their checks have written their rows
    // even when another stripe was too short.
    OCU_FUZZ_REQUIRE(ret >= 0 && ret <= 7, "blur on a pool returned %d", ret);
  }
}

// ---------------------------------------------------------------- colour conversions
void conversions(FuzzedDataProvider& in) {
  const bool fromYuv = in.ConsumeBool();
  const int32_t width = pickSide(in, 200);
  const int32_t height = pickSide(in, 120);
  const bool sameSize = in.ConsumeBool();
  TestImage src = sameSize || in.ConsumeBool()
                      ? makeImage(in, fromYuv ? (in.ConsumeBool() ? kOIFormatNV12 : kOIFormatNV21)
                                              : kOIFormatR8G8B8,
                                  width, height)
                      : makeImage(in);
  TestImage dst = makeImage(in, fromYuv ? kOIFormatR8G8B8 : (in.ConsumeBool() ? kOIFormatNV12 : kOIFormatNV21),
                            sameSize ? width : pickSide(in, 200), sameSize ? height : pickSide(in, 120));
  // The format is replaced after the planes were laid out, so the record may claim more bytes per
  // pixel than its stride holds, such as 3 over a row laid out for 1. The conversion has to notice
  // this from the record alone.
  if (in.ConsumeIntegral<uint8_t>() < 16) dst.img.format = static_cast<OImageFormat>(pickFormat(in));
  const int which = in.ConsumeIntegralInRange<int>(0, 4);
  const int rowBegin = in.ConsumeIntegralInRange<int>(-2, rowLimit(height) + 2);
  const int rowEnd = in.ConsumeIntegralInRange<int>(-2, rowLimit(height) + 2);
  std::vector<uint8_t> before[3];
  snapshot(dst, before);
  int ret = 0;
  // The operation is drawn independently of `fromYuv`, so about half the calls meet images built
  // for the other direction and have to refuse them.
  switch (which) {
    case 0: ret = ntiNV12toRGB(&src.img, &dst.img); break;
    case 1: ret = ntiNV21toRGB(&src.img, &dst.img); break;
    case 2:
      ret = in.ConsumeBool() ? ntiNV12toRGB(&src.img, &dst.img, rowBegin, rowEnd)
                             : ntiNV21toRGB(&src.img, &dst.img, rowBegin, rowEnd);
      break;
    case 3: ret = algo::RGBtoYUV(src.img, dst.img); break;
    default: ret = algo::colorTrans(src.img, dst.img); break;
  }
  OCU_FUZZ_REQUIRE(oneOf(ret, {0, 3}), "conversion %d returned %d", which, ret);
  if (ret != 0) OCU_FUZZ_REQUIRE(samePlanes(dst, before), "conversion %d wrote before refusing", which);
  // Chroma is shared by pairs of rows, so both bounds are rounded down to even: [3, 7) becomes [2,
  // 6), and -1 becomes -2. Row 2 may change although the caller asked from 3, and row 6 may not.
  if (which == 2 && ret == 0)
    OCU_FUZZ_REQUIRE(rowsOutsideKept(dst, before[0], rowBegin & ~1, rowEnd & ~1),
                     "conversion wrote rows outside [%d, %d)", rowBegin & ~1, rowEnd & ~1);
}

// ---------------------------------------------------------------- copies, kernel images, pools
void imagesAndPools(FuzzedDataProvider& in) {
  const int which = in.ConsumeIntegralInRange<int>(0, 3);
  if (which == 0) {
    TestImage src = makeImage(in);
    TestImage dst = in.ConsumeBool() ? makeImage(in, src.img.format, src.img.width, src.img.height)
                                     : makeImage(in);
    const bool rows = in.ConsumeBool();
    // Neither bound is tied to the image, so inverted ranges and values at the int32 extremes
    // reach the row copy.
    const int rowBegin = ocu_fuzz::interestingInt(in);
    const int rowEnd = ocu_fuzz::interestingInt(in);
    std::vector<uint8_t> before[3];
    snapshot(dst, before);
    const int ret = rows ? ntiCopy(&dst.img, &src.img, rowBegin, rowEnd) : ntiCopy(&dst.img, &src.img);
    OCU_FUZZ_REQUIRE(oneOf(ret, {0, 3, 4}), "ntiCopy returned %d", ret);
    // A refusal, whatever its code, must leave the three planes of dst as they were.
    if (ret != 0) OCU_FUZZ_REQUIRE(samePlanes(dst, before), "ntiCopy wrote before refusing");
    return;
  }
  const int format = pickFormat(in);
  const int width = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, 300) : ocu_fuzz::interestingInt(in);
  const int height = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, 300) : ocu_fuzz::interestingInt(in);
  // Requests the kernels would serve but that only cost time and memory here.
  if (static_cast<long long>(std::max(width, 1)) * std::max(height, 1) > (8LL << 20)) return;
  if (which == 1) {
    OImage img = ntiCreateImage(width, height, format);
    // A null first plane counts as a refusal and is accepted for any request; the checks apply to
    // an image that was really created.
    if (img.data[0] != nullptr) {
      OCU_FUZZ_REQUIRE(img.width == width && img.height == height, "created %dx%d for %dx%d",
                       img.width, img.height, width, height);
      int bpp = 1, planes = 1;
      layoutOf(format, &bpp, &planes);
      // Every row the record describes is writable.
      for (int y = 0; y < img.height; ++y)
        std::memset(img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0], 1,
                    static_cast<size_t>(img.width) * bpp);
      // The release must report 0 and also clear the pointer in the record, so that a later use of
      // the record cannot reach the freed memory.
      OCU_FUZZ_REQUIRE(ntiReleaseImage(&img) == 0 && img.data[0] == nullptr, "release");
    }
    return;
  }
  const int borderX = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 16) : ocu_fuzz::interestingInt(in);
  const int borderY = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 16) : ocu_fuzz::interestingInt(in);
  const int64_t need = ntiLayoutImageSize(width, height, format, borderX, borderY);
  // A size of zero or less passes through on purpose: the creation calls below must then produce
  // no image.
  if (need > (32LL << 20)) return;
  OImage padded{};
  if (which == 2) {
    NtiMemPool* pool = in.ConsumeBool() ? gMemPool : nullptr;
    const int32_t used = gMemPool->usedSize;
    // `img` is the picture inside the borders, while `padded` receives the record of the whole
    // block. That is why the fill and the release below both use `padded`.
    OImage img = ntiCreatePoolImage(pool, width, height, format, borderX, borderY, &padded);
    if (img.data[0] != nullptr) {
      OCU_FUZZ_REQUIRE(need > 0, "pool image without a size");
      // Touches every byte that ntiLayoutImageSize announced, so a block shorter than the
      // announced size is reported.
      std::memset(padded.data[0], 3, static_cast<size_t>(need));
      OCU_FUZZ_REQUIRE(ntiReleasePoolImage(pool, &padded) == 0, "release");
    }
    // Reached after a release and after a failed creation alike; neither may leave bytes taken
    // from the pool.
    requirePoolUnchanged(used, "pool image");
    return;
  }
  // Over a caller's buffer of a chosen size: never laid out beyond it.
  const int size = in.ConsumeIntegralInRange<int>(0, 1 << 16);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  // A size of 0 passes a null buffer, which asks the call to find the memory itself; that case is
  // told apart again by `size` below.
  OImage img = ntiLayoutImage(width, height, format, borderX, borderY, &padded,
                              size > 0 ? buffer.data() : nullptr, size);
  if (img.data[0] == nullptr) return;
  OCU_FUZZ_REQUIRE(need > 0, "laid out without a size");
  if (size > 0) {
    // An accepted layout must fit the buffer, so a request needing 70000 bytes over 65536 has to
    // come back with a null plane.
    OCU_FUZZ_REQUIRE(need <= size, "laid out %lld bytes over %d", static_cast<long long>(need), size);
    std::memset(padded.data[0], 2, static_cast<size_t>(need));
  } else {
    // This block did not come from `buffer`, so it has to be handed back here, with no pool named,
    // or it would leak on each such input.
    std::memset(padded.data[0], 2, static_cast<size_t>(need));
    OCU_FUZZ_REQUIRE(ntiReleasePoolImage(nullptr, &padded) == 0, "release");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ocu_fuzz::quietStdout();
  gTaskPool = new NtiTaskPool;
  // Setup failures abort at once, because the checks read gMemPool->usedSize even for calls that
  // are given no pool. Both pools then live until the process ends and are shared by all inputs.
  if (ntiTaskPoolStart(gTaskPool, 3) != 0) std::abort();
  gMemPool = new NtiMemPool;
  if (ntiMemPoolCreate(gMemPool, nullptr, 16 << 20, "fuzz", 0) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // One byte picks the group of kernels. When the data run out, the provider returns the lowest
  // value of each range, so short inputs still run to the end, and an empty one goes to the guided
  // filter.
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: guidedFilter(in); break;
    case 1: resize(in); break;
    case 2: windowSums(in); break;
    case 3: blurs(in); break;
    case 4: conversions(in); break;
    default: imagesAndPools(in); break;
  }
  return 0;
}
