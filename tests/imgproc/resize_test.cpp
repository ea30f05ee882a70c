/*
 * Checks the resize entries against a slow reference written with 64-bit integers. makeImage
 * builds padded sources and pre-filled destinations, refPlane computes every expected sample,
 * runStripes drives an entry stripe by stripe, and expectPlaneEq compares exactly, with no
 * tolerance. The same reference serves each stripe count, so a result that depends on where the
 * image is cut fails too. Other tests cover refusals with their return codes and output, failed
 * allocation, the nearest and area kernels, and equality between pool and single-thread runs.
 */
#include "imgproc/nti_resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "imgproc/nti_resizeTemplate.h"
#include "imgproc/nti_resize_internal.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_task_pool.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

// Destinations start with this value everywhere, so a byte that still holds it in the padding or
// after a refused call shows that nothing was written there.
constexpr uint8_t kFill = 0xA5;

// ---------------------------------------------------------------- test images
using ocu_test::Frame;
using ocu_test::PlaneShape;

// Channels per pixel follow from the first two fields: 12 bytes per pixel with 4-byte samples
// means three channels.
struct FormatShape {
  int bytesPerPixel;   // plane 0
  int sampleSize;
  int chromaPlanes;    // 0, 1 (interleaved pairs) or 2 (separate planes)
};

// Maps a format code to the plane layout that makeImage allocates. Codes that are not listed get a
// plain one-byte layout, so a new multi-byte format needs its own case here.
FormatShape shapeOf(int format) {
  switch (format) {
    case kOIFormatB8G8R8: case kOIFormatR8G8B8: return {3, 1, 0};
    case kOIFormatB8G8R8A8: case kOIFormatA8R8G8B8: case kOIFormatR8G8B8A8: return {4, 1, 0};
    case kOIFormatGray: return {1, 1, 0};
    case kOIFormatNV12: case kOIFormatNV21: return {1, 1, 1};
    case kOIFormatYUV: case kOIFormatYV12: case kOIFormatI420: return {1, 1, 2};
    case kOIFormatGrayS16: case kOIFormatGrayU16: return {2, 2, 0};
    case kOIFormatGrayS32: case kOIFormatGray32: case kOIFormatGrayFLOAT: return {4, 4, 0};
    case 38: return {12, 4, 0};
    case 39: return {16, 4, 0};
    case 52: case 53: case kOIFormatRawUnpacked14C4: return {8, 2, 0};
    case 54: case 55: return {6, 2, 0};
    case kOIFormatP010: case kOIFormatP016: return {2, 2, 1};
    default: return {1, 1, 0};
  }
}

// Planes in blocks of exactly their size (so over-reads and over-writes reach the sanitizer),
// with a few padding bytes at the end of every row that must stay untouched.
Frame makeImage(int format, int w, int h, std::mt19937* rng, int pad = 4) {
  const FormatShape s = shapeOf(format);
  std::vector<PlaneShape> shapes = {{w * s.bytesPerPixel, h, 0}};
  // Interleaved chroma has w / 2 pairs of samples per row. A 40 pixel wide P010 image gets 20
  // pairs of 2-byte samples, 80 bytes, the same as its luma row.
  if (s.chromaPlanes == 1) shapes.push_back({w / 2 * 2 * s.sampleSize, h / 2, 0});
  if (s.chromaPlanes == 2) {
    shapes.push_back({w / 2, h / 2, 0});
    shapes.push_back({w / 2, h / 2, 0});
  }
  // The default of 4 padding bytes keeps every stride a multiple of the sample size for 1-, 2- and
  // 4-byte samples, which the general entry insists on.
  for (PlaneShape& plane : shapes) plane.stride = plane.rowBytes + pad;
  // The last row needs its padding as well, since expectPaddingUntouched reads to the end of the
  // stride on every row.
  Frame img(static_cast<OImageFormat>(format), w, h, shapes, ocu_test::PlaneEnd::kWholeStride);
  // A generator makes a source with random bytes; without one the image is a destination holding
  // the fill.
  if (rng != nullptr)
    img.fillBy([rng](int, size_t) { return static_cast<uint8_t>((*rng)()); });
  else
    img.fill(kFill);
  return img;
}

// Row padding bytes of a destination still hold the fill byte.
void expectPaddingUntouched(const Frame& img) {
  // Looks only at the bytes between the row length and the stride. Sample errors are left to
  // expectPlaneEq.
  for (size_t p = 0; p < img.planes.size(); ++p) {
    const int stride = img.img.stride[p];
    for (int y = 0; y < img.shapes[p].rows; ++y)
      for (int x = img.shapes[p].rowBytes; x < stride; ++x)
        ASSERT_EQ(img.planes[p][static_cast<size_t>(y) * stride + x], kFill)
            << "plane " << p << " row " << y << " padding byte " << x;
  }
}

// Reads one element as 64 bits, which holds every sample type used here without loss. Channel c of
// pixel x is element x * elemsPerPixel + c of the row, so green at x = 2 in an RGB row is element
// 7.
template <typename T>
int64_t sampleAt(const Frame& img, int plane, int elemsPerPixel, int x, int y, int c) {
  T v;
  const size_t off = static_cast<size_t>(y) * img.img.stride[plane] +
                     (static_cast<size_t>(x) * elemsPerPixel + c) * sizeof(T);
  // Copied bytewise, so the plane's byte buffer needs neither the alignment nor the type of T.
  std::memcpy(&v, img.planes[plane].data() + off, sizeof(T));
  return static_cast<int64_t>(v);
}

// ---------------------------------------------------------------- plain reference
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division cuts toward zero, so a negative quotient with a remainder has to go one lower: -3
  // / 2 gives -1 and becomes -2.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// The mean of two samples with halves going up, also below zero: 1 and 2 give 2, while -1 and -2
// give -1.
int64_t halfUp(int64_t u, int64_t v) { return floorDiv(u + v + 1, 2); }

// Two source indices and the weight of i1 in 256ths; i0 gets the remaining 256 - w.
struct RefTap {
  int i0, i1, w;
};
// The mapping exactly as written down for the family.
RefTap refTap(int d, int srcLen, int dstLen) {
  const float scale = static_cast<float>(srcLen) / static_cast<float>(dstLen);
  // Maps pixel centres onto each other, which explains the two halves. It stays in float because a
  // position that is nearly an integer, as in 35 -> 21, may land on either side of it, and the
  // truncations below depend on that.
  const float f = scale * (static_cast<float>(d) + 0.5f) - 0.5f;
  RefTap t;
  // Left of the first centre f is negative and i0 is held at 0. At the right end i1 is held at the
  // last sample, so both indices meet there and the weight has no effect.
  t.i0 = static_cast<int>(std::trunc(std::max(f, 0.0f)));
  t.i1 = static_cast<int>(std::trunc(std::min(f + 1.0f, static_cast<float>(srcLen - 1))));
  // The distance is taken as an absolute value, so the weight stays positive for a negative f. For
  // 20 -> 30 at d = 0, f is about -0.167 and the weight is 42.
  t.w = static_cast<int>(std::trunc(std::fabs(f - static_cast<float>(t.i0)) * 256.0f));
  t.i0 = std::min(std::max(t.i0, 0), srcLen - 1);
  t.i1 = std::min(std::max(t.i1, 0), srcLen - 1);
  return t;
}

// Saturates to the range of the element type; the value stays in 64 bits so that it can be
// compared directly.
template <typename T>
int64_t clampT(int64_t v) {
  return std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<T>::min()),
                           std::numeric_limits<T>::max());
}

// Final rounding of the vertical sum (scaled by 65536) per element type.
template <typename T>
int64_t finishRef(int64_t v) {
  // Dropping the fraction belongs to the expected 8-bit result: a sum worth 1.99 gives 1, where
  // the 16- and 32-bit unsigned types would give 2.
  if (std::is_same<T, uint8_t>::value) return std::min<int64_t>(v / 65536, 255);  // truncates
  if (std::is_signed<T>::value) {
    // The sign is taken out before rounding so that halves move away from zero on both sides:
    // 32768 gives 1 and -32768 gives -1. Adding 32768 to both would turn the second one into 0.
    const int64_t q = v >= 0 ? (v + 32768) / 65536 : -((-v + 32768) / 65536);
    return clampT<T>(q);
  }
  return clampT<T>((v + 32768) / 65536);
}

// Eighths between neighbouring samples of the exact 4x enlargement.
const int kW[4][2] = {{7, 1}, {5, 3}, {3, 5}, {1, 7}};

// Bit flags that tell refPlane which exact ratios take their own formula. A ratio whose flag is
// missing goes through the general mapping, and the results can differ in rounding.
enum Shortcuts : unsigned { kReduce = 1, kEnlarge = 2, kAll = 3 };

// One plane of `dc` destination channels; destination channel c reads source channel map[c]
// of a pixel of `sc` elements. Returns dw * dh * dc values.
template <typename T>
std::vector<int64_t> refPlane(const Frame& src, int plane, int sw, int sh, int sc, int dw,
                              int dh, int dc, const std::vector<int>& map, unsigned shortcuts) {
  // The channel map is applied on reading, so the formulas below work the same for a plain resize
  // and for one that also reorders channels.
  auto s = [&](int x, int y, int c) { return sampleAt<T>(src, plane, sc, x, y, map[c]); };
  std::vector<int64_t> out(static_cast<size_t>(dw) * dh * dc);
  auto put = [&](int x, int y, int c, int64_t v) {
    out[(static_cast<size_t>(y) * dw + x) * dc + c] = v;
  };
  const bool enlarge = (shortcuts & kEnlarge) != 0;
  const bool reduce = (shortcuts & kReduce) != 0;
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int c = 0; c < dc; ++c) {
        // The order of the branches decides the formula. An exact enlargement of a source narrower
        // than 8 columns falls through to the general branch, as 6x5 -> 12x10 does.
        if (enlarge && dh == 2 * sh && dw == 2 * sw && sw >= 8) {
          // One sample of source row r doubled in width. The first and last outputs repeat the
          // edge sample, and the others lie between the samples j and j + 1.
          auto dbl = [&](int r, int xx) -> int64_t {
            if (xx == 0) return s(0, r, c);
            if (xx == 2 * sw - 1) return s(sw - 1, r, c);
            const int j = (xx - 1) / 2;
            const int64_t a = s(j, r, c), b = s(j + 1, r, c), m = halfUp(a, b);
            // Weights of 3/4 and 1/4 made from two rounded means. Neighbours 10 and 20 have the
            // mean 15 and give 13 near the first and 18 near the second. One division by 4 would
            // round differently: 0 and 1 give 1 here but 0 that way.
            return (xx & 1) ? halfUp(m, a) : halfUp(m, b);
          };
          int64_t v;
          if (y == 0) {
            v = dbl(0, x);
          } else if (y == 2 * sh - 1) {
            v = dbl(sh - 1, x);
          } else {
            // The same two-step blend between rows, applied to values already rounded
            // horizontally. Odd output rows lie nearer to row j, even ones nearer to row j + 1.
            const int j = (y - 1) / 2;
            const int64_t a = dbl(j, x), b = dbl(j + 1, x);
            v = (y & 1) ? halfUp(a, halfUp(a, b)) : halfUp(b, halfUp(b, a));
          }
          put(x, y, c, v);
        } else if (reduce && sw == 2 * dw && sh == 2 * dh) {
          // Mean of a 2x2 block with halves going up. The unsigned form adds bit 1 of the sum,
          // which is the half: a sum of 7 gives 1 + 1 = 2 and a sum of 5 gives 1 + 0 = 1. The
          // signed form needs the floor to round the same way below zero.
          const int64_t sum = s(2 * x, 2 * y, c) + s(2 * x + 1, 2 * y, c) +
                              s(2 * x, 2 * y + 1, c) + s(2 * x + 1, 2 * y + 1, c);
          put(x, y, c, std::is_signed<T>::value ? floorDiv(sum + 2, 4)
                                                : (sum >> 2) + ((sum >> 1) & 1));
        } else if (reduce && sw == 4 * dw && sh == 4 * dh) {
          // Two rounded reductions in a row, not one mean of 16 samples. Block sums of 2, 2, 0 and
          // 0 become 1, 1, 0 and 0 and then 1, while the direct mean of 4 / 16 would round to 0.
          int64_t q[4];
          for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 2; ++bx) {
              const int x0 = 4 * x + 2 * bx, y0 = 4 * y + 2 * by;
              q[by * 2 + bx] = floorDiv(s(x0, y0, c) + s(x0 + 1, y0, c) + s(x0, y0 + 1, c) +
                                            s(x0 + 1, y0 + 1, c) + 2,
                                        4);
            }
          put(x, y, c, floorDiv(q[0] + q[1] + q[2] + q[3] + 2, 4));
        } else if (enlarge && dh == 4 * sh && dw == 4 * sw && sw >= 8) {
          // One axis of the 4x enlargement. The first two and last two outputs repeat the edge
          // sample; between them each pair of neighbours gives four outputs, so 0 and 16 become 2,
          // 6, 10 and 14.
          auto quad = [&](auto get, int d, int len) -> int64_t {
            if (d < 2) return get(0);
            if (d >= 4 * len - 2) return get(len - 1);
            const int j = (d - 2) / 4, k = (d - 2) % 4;
            return clampT<T>(floorDiv(kW[k][0] * get(j) + kW[k][1] * get(j + 1) + 4, 8));
          };
          // Each row is rounded and clamped before the vertical pass uses it, so swapping the two
          // axes could change the result.
          auto row = [&](int r) { return quad([&](int i) { return s(i, r, c); }, x, sw); };
          put(x, y, c, quad(row, y, sh));
        } else {
          // The general bilinear case. The horizontal weights add up to 256 and so do the vertical
          // ones, which scales the sum by 65536; nothing is rounded until finishRef.
          const RefTap tx = refTap(x, sw, dw), ty = refTap(y, sh, dh);
          auto hz = [&](int r) {
            return (256 - tx.w) * s(tx.i0, r, c) + tx.w * s(tx.i1, r, c);
          };
          put(x, y, c, finishRef<T>(hz(ty.i0) * (256 - ty.w) + hz(ty.i1) * ty.w));
        }
      }
    }
  }
  return out;
}

template <typename T>
void expectPlaneEq(const Frame& dst, int plane, int dc, const std::vector<int64_t>& ref,
                   const std::string& what) {
  // The width comes from the size of the reference, since a chroma plane is narrower than the
  // image: the values are divided by the channels and then by the plane's rows.
  const int dw = static_cast<int>(ref.size() / dc) / dst.shapes[plane].rows;
  const int dh = dst.shapes[plane].rows;
  int bad = 0;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < dc; ++c) {
        const int64_t got = sampleAt<T>(dst, plane, dc, x, y, c);
        const int64_t want = ref[(static_cast<size_t>(y) * dw + x) * dc + c];
        // Counts every mismatch but prints just the first three, so a wholly wrong plane does not
        // flood the output.
        if (got != want && ++bad <= 3)
          ADD_FAILURE() << what << " plane " << plane << " (" << x << ", " << y << ") ch " << c
                        << ": got " << got << " want " << want;
      }
  EXPECT_EQ(bad, 0) << what;
}

// Resizes the whole destination in `stripes` stripes and checks every code.
template <typename Fn>
void runStripes(Fn resize, const Frame& src, Frame* dst, int stripes) {
  for (int i = 0; i < stripes; ++i) {
    int32_t b = 0, e = 0;
    // The cut comes from the library's own stripe function, so the tests use stripe bounds that it
    // really hands out.
    ntiStripeRows(dst->img.height, i, stripes, &b, &e);
    // With more stripes than rows some can be empty, and the entries refuse an empty range with 3,
    // so these are skipped.
    if (b >= e) continue;
    ASSERT_EQ(resize(&src.img, &dst->img, kNtiResizeBilinearMode, b, e), 0)
        << "stripe " << b << ".." << e;
  }
}

struct SizeCase {
  int sw, sh, dw, dh;
};

std::string sizeName(const SizeCase& c) {
  return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.dw) + "x" +
         std::to_string(c.dh);
}

// Sizes for the general entry: general enlargement and reduction, exact 2x and 4x both ways,
// exact ratios too narrow for the enlargement shortcut, a ratio exact in one axis only, and a
// mapping with an integer-valued f (35 -> 21).
const SizeCase kGeneralSizes[] = {
    {40, 30, 57, 41}, {64, 48, 23, 19}, {20, 20, 30, 30}, {24, 16, 48, 32}, {48, 32, 24, 16},
    {64, 48, 16, 12}, {12, 10, 48, 40}, {6, 5, 12, 10},   {5, 4, 20, 16},   {48, 32, 24, 32},
    {35, 35, 21, 21}, {3, 2, 7, 5},     {9, 7, 1, 1},     {2, 2, 4, 4},     {1, 3, 5, 4},
};

// ---------------------------------------------------------------- the 8-bit entry
TEST(ResizeBilinearTest, GreyMatchesReferenceWhateverTheStripes) {
  // Covers general ratios, the exact 2x and 4x ratios in both directions, and sources that only
  // just meet this entry's minimum of 17 columns and 3 rows.
  const SizeCase cases[] = {{40, 30, 57, 41}, {64, 48, 23, 19}, {20, 20, 30, 30},
                            {24, 16, 48, 32}, {68, 48, 34, 24}, {136, 96, 34, 24},
                            {17, 4, 68, 16},  {36, 4, 18, 2},   {35, 35, 21, 21},
                            {17, 3, 40, 20}};
  std::mt19937 rng(7);
  for (const SizeCase& c : cases) {
    const Frame src = makeImage(kOIFormatGray, c.sw, c.sh, &rng);
    const auto ref = refPlane<uint8_t>(src, 0, c.sw, c.sh, 1, c.dw, c.dh, 1, {0}, kAll);
    for (int stripes : {1, 2, 3, 4, 7}) {
      // For 36x4 -> 18x2 this leaves only the single stripe.
      if (c.dh / stripes < 2) continue;  // the 8-bit member needs two rows per stripe
      Frame dst = makeImage(kOIFormatGray, c.dw, c.dh, nullptr);
      runStripes(ntiResizeBilinear, src, &dst, stripes);
      expectPlaneEq<uint8_t>(dst, 0, 1, ref, sizeName(c) + " stripes " + std::to_string(stripes));
      expectPaddingUntouched(dst);
    }
  }
}

TEST(ResizeBilinearTest, OneRowStripeRefusedThreeRowStripeEqualsWholeImage) {
  std::mt19937 rng(11);
  const Frame src = makeImage(kOIFormatGray, 40, 30, &rng);
  Frame whole = makeImage(kOIFormatGray, 57, 41, nullptr);
  ASSERT_EQ(ntiResizeBilinear(&src.img, &whole.img, 2, 0, 41), 0);

  Frame cut = makeImage(kOIFormatGray, 57, 41, nullptr);
  EXPECT_EQ(ntiResizeBilinear(&src.img, &cut.img, 2, 5, 6), 3);
  // The refused stripe must leave the destination exactly like a newly made one, padding included.
  EXPECT_EQ(cut.planes[0], makeImage(kOIFormatGray, 57, 41, nullptr).planes[0]) << "written";
  // Three-row stripes (the last one shorter) give the whole image.
  for (int b = 0; b < 41; b += 3)
    ASSERT_EQ(ntiResizeBilinear(&src.img, &cut.img, 2, b, std::min(b + 3, 41)), 0) << b;
  // 41 rows cut by threes end with the stripe 39..41, whose two rows are the fewest this entry
  // accepts. Each stripe has to map rows from the full image heights and not from its own start,
  // or the cuts would show.
  EXPECT_EQ(cut.planes[0], whole.planes[0]);
}

TEST(ResizeBilinearTest, TwoTimesReductionGivesRoundedBlockMeans) {
  Frame src = makeImage(kOIFormatGray, 32, 32, nullptr);
  auto set = [&](int x, int y, uint8_t v) { src.planes[0][y * src.img.stride[0] + x] = v; };
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) set(x, y, 0);
  // Block (0, 0): 1, 2, 2, 2 -> 2. Block (1, 0): 0, 0, 1, 1 -> 1. Block (2, 0): 255 x 4 -> 255.
  set(0, 0, 1), set(1, 0, 2), set(0, 1, 2), set(1, 1, 2);
  set(2, 0, 0), set(3, 0, 0), set(2, 1, 1), set(3, 1, 1);
  set(4, 0, 255), set(5, 0, 255), set(4, 1, 255), set(5, 1, 255);
  // The 8-bit entry wants 17 columns or more; its grey member and the general entry take 16.
  for (auto resize : {ntiResizeGreyPlane, +[](const OImage* s, const OImage* d, int32_t b,
                                              int32_t e) { return ntiResize(s, d, 2, b, e); }}) {
    Frame dst = makeImage(kOIFormatGray, 16, 16, nullptr);
    // Four source samples go into each output: 1 + 2 + 2 + 2 = 7 gives 2, and 0 + 0 + 1 + 1 = 2 is
    // exactly a half and goes up to 1.
    ASSERT_EQ(resize(&src.img, &dst.img, 0, 16), 0);
    EXPECT_EQ(dst.planes[0][0], 2);
    EXPECT_EQ(dst.planes[0][1], 1);
    EXPECT_EQ(dst.planes[0][2], 255);
    EXPECT_EQ(dst.planes[0][3], 0);
  }
  Frame dst = makeImage(kOIFormatGray, 16, 16, nullptr);
  // The source is wide enough at 32 columns; it is the 16-column destination that this entry turns
  // down.
  EXPECT_EQ(ntiResizeBilinear(&src.img, &dst.img, 2, 0, 16), 3);
}

TEST(ResizeBilinearTest, TwentyToThirtyMapsColumnZeroOntoSourceColumnZero) {
  const nti_resize_detail::Tap t =
      nti_resize_detail::mapIndex(0, nti_resize_detail::axisScale(20, 30), 20);
  EXPECT_EQ(t.i0, 0);
  EXPECT_EQ(t.i1, 0);
  // f is 0.667 * 0.5 - 0.5 = -0.167, and its distance from index 0 times 256 is 42.67, cut to 42.
  // Both indices are 0, so the weight only splits the same sample.
  EXPECT_EQ(t.w, 42);
  // Column 0 of every row then holds source column 0 interpolated vertically only: with
  // constant source rows it is exactly the source value.
  Frame src = makeImage(kOIFormatGray, 20, 20, nullptr);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) src.planes[0][y * src.img.stride[0] + x] = x == 0 ? 200 : 10;
  Frame dst = makeImage(kOIFormatGray, 30, 30, nullptr);
  // The neighbouring columns hold 10, so any of column 1 leaking into column 0 would pull the
  // result below 200.
  ASSERT_EQ(ntiResizeBilinear(&src.img, &dst.img, 2, 0, 30), 0);
  for (int y = 0; y < 30; ++y) EXPECT_EQ(dst.planes[0][y * dst.img.stride[0]], 200) << y;
}

TEST(ResizeBilinearTest, SameSizeCopiesOnlyTheStripe) {
  std::mt19937 rng(3);
  for (int format : {kOIFormatGray, kOIFormatNV21, kOIFormatNV12, kOIFormatR8G8B8}) {
    const Frame src = makeImage(format, 40, 30, &rng);
    Frame dst = makeImage(format, 40, 30, nullptr);
    // Two-plane stripes are taken in whole row pairs: rows 10..19 for the stripe 9..19.
    const bool pairs = format == kOIFormatNV21 || format == kOIFormatNV12;
    ASSERT_EQ(ntiResizeBilinear(&src.img, &dst.img, 2, 9, 19), 0) << format;
    // Both bounds of a two-plane stripe go up to an even row, so neighbouring stripes still meet
    // without a gap or an overlap, as each shared bound moves the same way.
    const int first = pairs ? 10 : 9, end = pairs ? 20 : 19;
    for (size_t p = 0; p < src.planes.size(); ++p) {
      const int stride = src.img.stride[p];
      const int divisor = p == 0 ? 1 : 2;
      for (int y = 0; y < src.shapes[p].rows; ++y) {
        // Chroma has half the rows, so luma rows 10 to 19 go with chroma rows 5 to 9. Rows outside
        // the stripe must still hold the fill.
        const bool inside = y >= first / divisor && y < end / divisor;
        for (int x = 0; x < src.shapes[p].rowBytes; ++x) {
          const uint8_t got = dst.planes[p][static_cast<size_t>(y) * stride + x];
          const uint8_t want = inside ? src.planes[p][static_cast<size_t>(y) * stride + x] : kFill;
          ASSERT_EQ(got, want) << format << " plane " << p << " row " << y << " byte " << x;
        }
      }
    }
    expectPaddingUntouched(dst);
  }
}

TEST(ResizeBilinearTest, Nv21MatchesReferencePerPlane) {
  const SizeCase cases[] = {{40, 30, 58, 42}, {64, 48, 24, 20}, {68, 48, 34, 24},
                            {136, 96, 34, 24}, {34, 24, 68, 48}, {34, 24, 136, 96},
                            {18, 4, 40, 2}};
  std::mt19937 rng(5);
  for (const SizeCase& c : cases) {
    const Frame src = makeImage(kOIFormatNV21, c.sw, c.sh, &rng);
    // Only the exact reductions take a shortcut in the two-plane member.
    const auto refY = refPlane<uint8_t>(src, 0, c.sw, c.sh, 1, c.dw, c.dh, 1, {0}, kReduce);
    // Chroma is checked as an image of its own, with half the size each way and two channels per
    // pixel.
    const auto refC =
        refPlane<uint8_t>(src, 1, c.sw / 2, c.sh / 2, 2, c.dw / 2, c.dh / 2, 2, {0, 1}, kReduce);
    for (int stripes : {1, 3, 4}) {
      Frame dst = makeImage(kOIFormatNV21, c.dw, c.dh, nullptr);
      // Each stripe writes its share of both planes, so the chroma rows have to be divided up as
      // completely as the luma rows.
      runStripes(ntiResizeBilinear, src, &dst, stripes);
      const std::string what = sizeName(c) + " stripes " + std::to_string(stripes);
      expectPlaneEq<uint8_t>(dst, 0, 1, refY, what);
      expectPlaneEq<uint8_t>(dst, 1, 2, refC, what);
      expectPaddingUntouched(dst);
    }
  }
}

TEST(ResizeBilinearTest, LumaPlanesToAndFromGrey) {
  std::mt19937 rng(9);
  // NV12 / YV12 luma into Gray.
  for (int format : {kOIFormatNV12, kOIFormatYV12}) {
    const Frame src = makeImage(format, 40, 30, &rng);
    Frame dst = makeImage(kOIFormatGray, 26, 18, nullptr);
    ASSERT_EQ(ntiResizeBilinear(&src.img, &dst.img, 2, 0, 18), 0);
    // The chroma of the source plays no part, and the luma takes the grey path with all its
    // shortcuts, hence kAll rather than the kReduce of the two-plane pairs.
    expectPlaneEq<uint8_t>(dst, 0, 1, refPlane<uint8_t>(src, 0, 40, 30, 1, 26, 18, 1, {0}, kAll),
                           "luma to grey");
  }
  // Gray into the luma plane of NV21: the chroma plane is left alone.
  const Frame grey = makeImage(kOIFormatGray, 24, 16, &rng);
  Frame nv21 = makeImage(kOIFormatNV21, 48, 32, nullptr);
  ASSERT_EQ(ntiResizeBilinear(&grey.img, &nv21.img, 2, 0, 32), 0);
  // 24x16 -> 48x32 is an exact doubling, so this also shows that the enlargement shortcut applies
  // when the destination is a luma plane.
  expectPlaneEq<uint8_t>(nv21, 0, 1, refPlane<uint8_t>(grey, 0, 24, 16, 1, 48, 32, 1, {0}, kAll),
                         "grey to luma");
  for (uint8_t b : nv21.planes[1]) ASSERT_EQ(b, kFill);
}

TEST(ResizeBilinearTest, RefusalsAndDispatch) {
  std::mt19937 rng(1);
  const Frame grey40 = makeImage(kOIFormatGray, 40, 30, &rng);
  Frame grey20 = makeImage(kOIFormatGray, 20, 20, nullptr);
  const Frame narrow = makeImage(kOIFormatGray, 16, 30, &rng);
  const Frame low = makeImage(kOIFormatGray, 40, 2, &rng);
  Frame dstLow = makeImage(kOIFormatGray, 20, 1, nullptr);
  Frame rgb = makeImage(kOIFormatR8G8B8, 20, 20, nullptr);
  const Frame rgbSrc = makeImage(kOIFormatR8G8B8, 40, 30, &rng);
  Frame nv12 = makeImage(kOIFormatNV12, 20, 20, nullptr);
  const Frame nv12Src = makeImage(kOIFormatNV12, 40, 30, &rng);
  Frame nv21 = makeImage(kOIFormatNV21, 20, 20, nullptr);
  // Only the record is altered; grey20 keeps its own pointer, so its bytes can still be checked
  // after all the calls.
  OImage noPlane = grey20.img;
  noPlane.data[0] = nullptr;
  OImage shortStride = grey20.img;
  shortStride.stride[0] = 19;

  struct Case {
    const char* what;
    const OImage* src;
    const OImage* dst;
    int mode, begin, end, expected;
    bool prints;
  };
  // Code 3 means bad arguments and 4 an unsupported pair or mode. Only part of the 4 cases print:
  // RGB and NV12 pairs of unequal size are refused silently, although the same formats are copied
  // when the sizes match.
  const Case cases[] = {
      {"no source", nullptr, &grey20.img, 2, 0, 20, 3, false},
      {"no destination", &grey40.img, nullptr, 2, 0, 20, 3, false},
      {"source narrower than 17", &narrow.img, &grey20.img, 2, 0, 20, 3, false},
      {"source lower than 3", &low.img, &grey20.img, 2, 0, 20, 3, false},
      {"destination lower than 2", &grey40.img, &dstLow.img, 2, 0, 1, 3, false},
      {"negative row begin", &grey40.img, &grey20.img, 2, -2, 10, 3, false},
      {"empty range", &grey40.img, &grey20.img, 2, 10, 10, 3, false},
      {"end past the height", &grey40.img, &grey20.img, 2, 0, 21, 3, false},
      {"missing plane", &grey40.img, &noPlane, 2, 0, 20, 3, false},
      {"short stride", &grey40.img, &shortStride, 2, 0, 20, 3, false},
      {"grey mode 3", &grey40.img, &grey20.img, 3, 0, 20, 4, true},
      {"NV21 mode 0", &nv12Src.img, &nv21.img, 0, 0, 20, 4, true},
      {"RGB pair", &rgbSrc.img, &rgb.img, 2, 0, 20, 4, false},
      {"NV12 pair", &nv12Src.img, &nv12.img, 2, 0, 20, 4, false},
      {"RGB to grey", &rgbSrc.img, &grey20.img, 2, 0, 20, 4, true},
      {"grey to RGB", &grey40.img, &rgb.img, 2, 0, 20, 4, true},
      {"NV12 to NV21", &nv12Src.img, &nv21.img, 2, 0, 20, 4, true},
      {"luma to grey mode 1", &nv12Src.img, &grey20.img, 1, 0, 20, 4, true},
  };
  for (const Case& c : cases) {
    // The capture starts anew for each case, so a message is counted for the call that printed it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ntiResizeBilinear(c.src, c.dst, c.mode, c.begin, c.end), c.expected) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.prints ? "unsupported mode\n" : "") << c.what;
  }
  for (uint8_t b : grey20.planes[0]) ASSERT_EQ(b, kFill);
  // Same size with unequal formats, and a format outside the kernel table.
  Frame greyCopy = makeImage(kOIFormatGray, 40, 30, nullptr);
  Frame rgba = makeImage(kOIFormatR8G8B8A8, 40, 30, nullptr);
  const Frame rgbaSrc = makeImage(kOIFormatR8G8B8A8, 40, 30, &rng);
  // With equal sizes the entry copies, which needs equal formats, so NV12 to Gray gives 3 here
  // although that pair can be resized.
  EXPECT_EQ(ntiResizeBilinear(&nv12Src.img, &greyCopy.img, 2, 0, 30), 3);
  EXPECT_EQ(ntiResizeBilinear(&rgbaSrc.img, &rgba.img, 2, 0, 30), 4);
}

TEST(ResizeBilinearTest, AllocationFailureLogsAndGivesFive) {
  std::mt19937 rng(2);
  const Frame src = makeImage(kOIFormatGray, 40, 30, &rng);
  Frame dst = makeImage(kOIFormatGray, 57, 41, nullptr);
  ocu_test::LogCapture capture;
  // The next allocation fails, which is the work memory of the resize. Code 5 keeps this apart
  // from bad arguments and unsupported formats.
  ntiSetAllocFailAfter(1);
  EXPECT_EQ(ntiResizeBilinear(&src.img, &dst.img, 2, 0, 41), 5);
  // Switched off again so that the failure cannot reach later allocations.
  ntiSetAllocFailAfter(0);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].tag, "QAL_LOG_DBG");
  EXPECT_NE(capture.records()[0].text.find("src/imgproc/nti_resizeTemplate"), std::string::npos)
      << capture.records()[0].text;
  EXPECT_NE(capture.records()[0].text.find("ptr="), std::string::npos);
  // A failed allocation ends the call before any row is written, so the caller never gets a partly
  // resized image.
  for (uint8_t b : dst.planes[0]) ASSERT_EQ(b, kFill);
}

// ---------------------------------------------------------------- the general entry
struct MemberCase {
  const char* name;
  int srcFormat, dstFormat;
  int elemBytes;  // sample size
  int srcElems, dstElems;
  // Entry c names the source element that destination channel c reads. For R8G8B8A8 to B8G8R8 the
  // map {2, 1, 0} swaps red and blue and leaves out alpha.
  std::vector<int> map;
};

// Runs one format pair at one size. T must match the sample type of the format, since it sets both
// how bytes are read and how the expected sum is rounded.
template <typename T>
void checkMember(const MemberCase& m, const SizeCase& c, std::mt19937* rng) {
  const Frame src = makeImage(m.srcFormat, c.sw, c.sh, rng);
  const auto ref =
      refPlane<T>(src, 0, c.sw, c.sh, m.srcElems, c.dw, c.dh, m.dstElems, m.map, kAll);
  std::vector<uint8_t> first;
  for (int stripes : {1, 3, 5}) {
    Frame dst = makeImage(m.dstFormat, c.dw, c.dh, nullptr);
    runStripes(ntiResize, src, &dst, stripes);
    expectPlaneEq<T>(dst, 0, m.dstElems, ref,
                     std::string(m.name) + " " + sizeName(c) + " stripes " +
                         std::to_string(stripes));
    expectPaddingUntouched(dst);
    // The first cut, a single stripe, is kept as the yardstick. Later cuts must equal it over the
    // whole plane, padding included.
    if (first.empty()) first = dst.planes[0];
    EXPECT_EQ(dst.planes[0], first) << "stripe cutting changed the bytes";
  }
}

TEST(ResizeTest, EveryOnePlaneMemberMatchesReference) {
  const MemberCase members[] = {
      {"Gray", kOIFormatGray, kOIFormatGray, 1, 1, 1, {0}},
      {"R8G8B8", kOIFormatR8G8B8, kOIFormatR8G8B8, 1, 3, 3, {0, 1, 2}},
      {"B8G8R8", kOIFormatB8G8R8, kOIFormatB8G8R8, 1, 3, 3, {0, 1, 2}},
      {"R8G8B8A8", kOIFormatR8G8B8A8, kOIFormatR8G8B8A8, 1, 4, 4, {0, 1, 2, 3}},
      {"A8R8G8B8", kOIFormatA8R8G8B8, kOIFormatA8R8G8B8, 1, 4, 4, {0, 1, 2, 3}},
      {"R8G8B8A8 to B8G8R8", kOIFormatR8G8B8A8, kOIFormatB8G8R8, 1, 4, 3, {2, 1, 0}},
      {"GrayS16", kOIFormatGrayS16, kOIFormatGrayS16, 2, 1, 1, {0}},
      {"GrayU16", kOIFormatGrayU16, kOIFormatGrayU16, 2, 1, 1, {0}},
      {"Gray32", kOIFormatGray32, kOIFormatGray32, 4, 1, 1, {0}},
      {"GrayS32", kOIFormatGrayS32, kOIFormatGrayS32, 4, 1, 1, {0}},
      {"S32 x3", 38, 38, 4, 3, 3, {0, 1, 2}},
      {"S32 x4", 39, 39, 4, 4, 4, {0, 1, 2, 3}},
      {"U16 x4", 52, 52, 2, 4, 4, {0, 1, 2, 3}},
      {"U16 x4 (53)", 53, 53, 2, 4, 4, {0, 1, 2, 3}},
      {"U16 x3 (54)", 54, 54, 2, 3, 3, {0, 1, 2}},
      {"RawUnpacked14C4", kOIFormatRawUnpacked14C4, kOIFormatRawUnpacked14C4, 2, 4, 4,
       {0, 1, 2, 3}},
      {"U16 x3", 55, 55, 2, 3, 3, {0, 1, 2}},
      {"NV21 luma to Gray", kOIFormatNV21, kOIFormatGray, 1, 1, 1, {0}},
  };
  std::mt19937 rng(42);
  for (const MemberCase& m : members) {
    for (const SizeCase& c : kGeneralSizes) {
      // Two-plane sources need even sides.
      if (m.srcFormat == kOIFormatNV21 && ((c.sw | c.sh) & 1)) continue;
      // Builds a key from the sample size in tens plus 1 for signed formats, so GrayS16 gives 21
      // and GrayU16 gives 20. A new signed format has to join this condition, or it would be
      // checked as unsigned.
      switch (m.elemBytes * 10 + (m.srcFormat == kOIFormatGrayS16 || m.srcFormat == 38 ||
                                          m.srcFormat == 39 || m.srcFormat == kOIFormatGrayS32)) {
        case 10: checkMember<uint8_t>(m, c, &rng); break;
        case 20: checkMember<uint16_t>(m, c, &rng); break;
        case 21: checkMember<int16_t>(m, c, &rng); break;
        case 40: checkMember<uint32_t>(m, c, &rng); break;
        case 41: checkMember<int32_t>(m, c, &rng); break;
        default: FAIL() << m.name;
      }
    }
  }
}

// Extreme samples: the rounding of every type stays in range (saturation, halves away from zero).
TEST(ResizeTest, ExtremeSamplesStayInRange) {
  std::mt19937 rng(8);
  for (const SizeCase& c : kGeneralSizes) {
    Frame s16 = makeImage(kOIFormatGrayS16, c.sw, c.sh, nullptr);
    Frame s32 = makeImage(kOIFormatGrayS32, c.sw, c.sh, nullptr);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) {
        // Picks the lowest or the highest value at random for each pixel, so blends of the two
        // opposite ends occur as well as flat extremes. A 32-bit extreme times the full weight of
        // 65536 is about 1.4e14, far beyond 32-bit sums.
        const bool hi = (rng() & 1) != 0;
        const int16_t a = hi ? 32767 : -32768;
        const int32_t b = hi ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
        // Copied bytewise because the plane is a byte buffer; x is scaled by the sample size, 2
        // here and 4 on the next line.
        std::memcpy(s16.planes[0].data() + y * s16.img.stride[0] + 2 * x, &a, 2);
        std::memcpy(s32.planes[0].data() + y * s32.img.stride[0] + 4 * x, &b, 4);
      }
    Frame d16 = makeImage(kOIFormatGrayS16, c.dw, c.dh, nullptr);
    Frame d32 = makeImage(kOIFormatGrayS32, c.dw, c.dh, nullptr);
    ASSERT_EQ(ntiResize(&s16.img, &d16.img, 2, 0, c.dh), 0);
    ASSERT_EQ(ntiResize(&s32.img, &d32.img, 2, 0, c.dh), 0);
    expectPlaneEq<int16_t>(d16, 0, 1,
                           refPlane<int16_t>(s16, 0, c.sw, c.sh, 1, c.dw, c.dh, 1, {0}, kAll),
                           "S16 extremes " + sizeName(c));
    expectPlaneEq<int32_t>(d32, 0, 1,
                           refPlane<int32_t>(s32, 0, c.sw, c.sh, 1, c.dw, c.dh, 1, {0}, kAll),
                           "S32 extremes " + sizeName(c));
  }
}

TEST(ResizeTest, TwoPlaneMembersMatchReference) {
  std::mt19937 rng(21);
  for (const SizeCase& c : kGeneralSizes) {
    // The lowest bit of the combined value is set if any of the four sides is odd, which two-plane
    // images do not allow. 2x2 -> 4x4 stays in and enlarges a chroma plane of a single pair.
    if ((c.sw | c.sh | c.dw | c.dh) & 1) continue;
    for (int format : {kOIFormatNV12, kOIFormatNV21, kOIFormatP010, kOIFormatP016}) {
      const Frame src = makeImage(format, c.sw, c.sh, &rng);
      const bool wide = format == kOIFormatP010 || format == kOIFormatP016;
      for (int stripes : {1, 3}) {
        Frame dst = makeImage(format, c.dw, c.dh, nullptr);
        runStripes(ntiResize, src, &dst, stripes);
        const std::string what = std::to_string(format) + " " + sizeName(c);
        if (wide) {
          expectPlaneEq<uint16_t>(
              dst, 0, 1, refPlane<uint16_t>(src, 0, c.sw, c.sh, 1, c.dw, c.dh, 1, {0}, kReduce),
              what);
          expectPlaneEq<uint16_t>(dst, 1, 2,
                                  refPlane<uint16_t>(src, 1, c.sw / 2, c.sh / 2, 2, c.dw / 2,
                                                     c.dh / 2, 2, {0, 1}, kReduce),
                                  what);
        } else {
          expectPlaneEq<uint8_t>(
              dst, 0, 1, refPlane<uint8_t>(src, 0, c.sw, c.sh, 1, c.dw, c.dh, 1, {0}, kReduce),
              what);
          expectPlaneEq<uint8_t>(dst, 1, 2,
                                 refPlane<uint8_t>(src, 1, c.sw / 2, c.sh / 2, 2, c.dw / 2,
                                                   c.dh / 2, 2, {0, 1}, kReduce),
                                 what);
        }
        expectPaddingUntouched(dst);
      }
    }
  }
}

// The 8-bit entry and the general one must give the same bytes for grey, so a caller can swap them
// wherever both accept the sizes. Each size here meets the stricter limits of the 8-bit entry.
TEST(ResizeTest, GreyEntriesAgreeOnEveryRatio) {
  std::mt19937 rng(4);
  for (const SizeCase& c : {SizeCase{40, 30, 57, 41}, SizeCase{24, 16, 48, 32},
                            SizeCase{68, 48, 34, 24}, SizeCase{17, 4, 68, 16}}) {
    const Frame src = makeImage(kOIFormatGray, c.sw, c.sh, &rng);
    Frame a = makeImage(kOIFormatGray, c.dw, c.dh, nullptr);
    Frame b = makeImage(kOIFormatGray, c.dw, c.dh, nullptr);
    ASSERT_EQ(ntiResizeBilinear(&src.img, &a.img, 2, 0, c.dh), 0);
    ASSERT_EQ(ntiResize(&src.img, &b.img, 2, 0, c.dh), 0);
    EXPECT_EQ(a.planes[0], b.planes[0]) << sizeName(c);
    // The general entry also serves a single row.
    Frame row = makeImage(kOIFormatGray, c.dw, c.dh, nullptr);
    for (int y = 0; y < c.dh; ++y) ASSERT_EQ(ntiResize(&src.img, &row.img, 2, y, y + 1), 0);
    EXPECT_EQ(row.planes[0], a.planes[0]) << sizeName(c);
  }
}

// Plain references of the grey kernels routed for modes 3 and 4.
TEST(ResizeTest, NearestAndAreaGreyKernels) {
  std::mt19937 rng(6);
  for (const SizeCase& c : kGeneralSizes) {
    const Frame src = makeImage(kOIFormatGray, c.sw, c.sh, &rng);
    Frame near = makeImage(kOIFormatGray, c.dw, c.dh, nullptr);
    Frame area = makeImage(kOIFormatGray, c.dw, c.dh, nullptr);
    ASSERT_EQ(ntiResize(&src.img, &near.img, kNtiResizeNearestMode, 0, c.dh), 0);
    ASSERT_EQ(ntiResize(&src.img, &area.img, kNtiResizeAreaMode, 0, c.dh), 0);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        const RefTap tx = refTap(x, c.sw, c.dw), ty = refTap(y, c.sh, c.dh);
        // The nearest kernel uses the bilinear mapping and takes the side with the larger weight.
        // A tie goes to i1: for 48 -> 24 at x = 0, f is 0.5, the weight is 128 and column 1 is
        // taken.
        const int sx = tx.w < 128 ? tx.i0 : tx.i1, sy = ty.w < 128 ? ty.i0 : ty.i1;
        ASSERT_EQ(sampleAt<uint8_t>(near, 0, 1, x, y, 0), sampleAt<uint8_t>(src, 0, 1, sx, sy, 0))
            << sizeName(c) << " nearest (" << x << ", " << y << ")";
        // Area: the source pixels whose index range [d S / D, (d + 1) S / D) covers.
        const int x0 = x * c.sw / c.dw, y0 = y * c.sh / c.dh;
        // The end is rounded up, so a partly covered pixel counts in full and can belong to two
        // outputs. For 64 -> 23, output 0 averages columns 0 to 2 and output 1 columns 2 to 5.
        // Taking at least x0 + 1 keeps the block from being empty.
        const int x1 = std::max(x0 + 1, ((x + 1) * c.sw + c.dw - 1) / c.dw);
        const int y1 = std::max(y0 + 1, ((y + 1) * c.sh + c.dh - 1) / c.dh);
        int64_t sum = 0;
        for (int yy = y0; yy < y1; ++yy)
          for (int xx = x0; xx < x1; ++xx) sum += sampleAt<uint8_t>(src, 0, 1, xx, yy, 0);
        // Adding n / 2 before dividing rounds the mean to the nearest value, where plain division
        // would cut it.
        const int64_t n = static_cast<int64_t>(x1 - x0) * (y1 - y0);
        ASSERT_EQ(sampleAt<uint8_t>(area, 0, 1, x, y, 0), (sum + n / 2) / n)
            << sizeName(c) << " area (" << x << ", " << y << ")";
      }
  }
  // The 16-bit grey formats route mode 3 to the nearest kernel as well.
  const Frame s16 = makeImage(kOIFormatGrayS16, 40, 30, &rng);
  Frame d16 = makeImage(kOIFormatGrayS16, 13, 11, nullptr);
  ASSERT_EQ(ntiResize(&s16.img, &d16.img, kNtiResizeNearestMode, 0, 11), 0);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 13; ++x) {
      // The same choice of the nearer sample, with the two sizes written out.
      const RefTap tx = refTap(x, 40, 13), ty = refTap(y, 30, 11);
      ASSERT_EQ(sampleAt<int16_t>(d16, 0, 1, x, y, 0),
                sampleAt<int16_t>(s16, 0, 1, tx.w < 128 ? tx.i0 : tx.i1,
                                  ty.w < 128 ? ty.i0 : ty.i1, 0));
    }
}

TEST(ResizeTest, ChecksAreLoggedAndRoutingRefusesTheRest) {
  std::mt19937 rng(10);
  const Frame grey = makeImage(kOIFormatGray, 40, 30, &rng);
  Frame greyDst = makeImage(kOIFormatGray, 20, 20, nullptr);
  const Frame nv21 = makeImage(kOIFormatNV21, 40, 30, &rng);
  Frame nv21Dst = makeImage(kOIFormatNV21, 20, 20, nullptr);
  const Frame rgb = makeImage(kOIFormatR8G8B8, 40, 30, &rng);
  Frame rgbDst = makeImage(kOIFormatR8G8B8, 20, 20, nullptr);
  const Frame s32 = makeImage(kOIFormatGrayS32, 40, 30, &rng);
  Frame s32Dst = makeImage(kOIFormatGrayS32, 20, 20, nullptr);
  const Frame flt = makeImage(kOIFormatGrayFLOAT, 40, 30, &rng);
  Frame fltDst = makeImage(kOIFormatGrayFLOAT, 20, 20, nullptr);
  Frame s16Dst = makeImage(kOIFormatGrayS16, 20, 20, nullptr);

  // Each altered record has one flaw and shares its planes with the full image, so the final loop
  // would see any write made through it.
  OImage wide = greyDst.img;
  wide.width = 32761;
  OImage zero = greyDst.img;
  zero.height = 0;
  OImage oddNv21 = nv21Dst.img;
  oddNv21.width = 19;
  OImage noChroma = nv21Dst.img;
  noChroma.data[1] = nullptr;
  OImage shortChroma = nv21Dst.img;
  // 20 pixels have 10 chroma pairs per row, 20 bytes, so 19 is one too few.
  shortChroma.stride[1] = 19;
  OImage shortRgb = rgbDst.img;
  shortRgb.stride[0] = 59;
  OImage oddStride16 = s16Dst.img;
  // A row needs 20 * 2 = 40 bytes and 41 is enough, so the refusal comes from the odd stride,
  // which would put every second row at an odd address.
  oddStride16.stride[0] = 41;
  OImage unknown = greyDst.img;
  unknown.format = static_cast<OImageFormat>(77);

  struct Case {
    const char* what;
    const OImage* src;
    const OImage* dst;
    int mode, begin, end, expected;
    // The number of log records expected: one for each failed check, none when only the routing
    // says no.
    int retLines;
    bool prints;
  };
  // Argument checks give 3 with one log line, while routing gives 4 without one. Routing prints
  // its message for pairs of formats that do not go together, but not for a known pair in an
  // unsupported mode or for the float pair.
  const Case cases[] = {
      {"no source", nullptr, &greyDst.img, 2, 0, 20, 3, 1, false},
      {"no destination", &grey.img, nullptr, 2, 0, 20, 3, 1, false},
      {"width above 32760", &grey.img, &wide, 2, 0, 20, 3, 1, false},
      {"height 0", &grey.img, &zero, 2, 0, 1, 3, 1, false},
      {"odd NV21", &nv21.img, &oddNv21, 2, 0, 20, 3, 1, false},
      {"NV21 without chroma", &nv21.img, &noChroma, 2, 0, 20, 3, 1, false},
      {"short chroma stride", &nv21.img, &shortChroma, 2, 0, 20, 3, 1, false},
      {"short RGB stride", &rgb.img, &shortRgb, 2, 0, 20, 3, 1, false},
      {"misaligned 16-bit rows", &grey.img, &oddStride16, 2, 0, 20, 3, 1, false},
      {"unknown format", &grey.img, &unknown, 2, 0, 20, 3, 1, false},
      {"empty range", &grey.img, &greyDst.img, 2, 5, 5, 3, 1, false},
      {"negative begin", &grey.img, &greyDst.img, 2, -1, 5, 3, 1, false},
      {"end past the height", &grey.img, &greyDst.img, 2, 0, 21, 3, 1, false},
      {"RGB mode 3", &rgb.img, &rgbDst.img, 3, 0, 20, 4, 0, false},
      {"S32 mode 3", &s32.img, &s32Dst.img, 3, 0, 20, 4, 0, false},
      {"NV21 mode 0", &nv21.img, &nv21Dst.img, 0, 0, 20, 4, 0, false},
      {"float pair", &flt.img, &fltDst.img, 2, 0, 20, 4, 0, false},
      {"RGB to grey", &rgb.img, &greyDst.img, 2, 0, 20, 4, 0, true},
      {"grey to S16", &grey.img, &s16Dst.img, 2, 0, 20, 4, 0, true},
      {"NV21 to RGB", &nv21.img, &rgbDst.img, 2, 0, 20, 4, 0, true},
  };
  for (const Case& c : cases) {
    ocu_test::LogCapture capture;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ntiResize(c.src, c.dst, c.mode, c.begin, c.end), c.expected) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    // Asserted first because the lines below index the first record.
    ASSERT_EQ(static_cast<int>(capture.records().size()), c.retLines) << c.what;
    if (c.retLines == 1) {
      EXPECT_EQ(capture.records()[0].tag, "QAL_LOG_DBG") << c.what;
      EXPECT_NE(capture.records()[0].text.find("src/imgproc/nti_resize.cpp"), std::string::npos);
      EXPECT_NE(capture.records()[0].text.find(" ret=3"), std::string::npos) << c.what;
    }
    EXPECT_EQ(out.find("unsupported mode\n") != std::string::npos, c.prints) << c.what << out;
  }
  // After all the refused calls no destination may have changed, in samples, chroma or padding.
  for (const Frame* d : {&greyDst, &nv21Dst, &rgbDst, &s32Dst, &fltDst, &s16Dst})
    for (const auto& plane : d->planes)
      for (uint8_t b : plane) ASSERT_EQ(b, kFill);
}

// The pool runs cut the image into stripes for several threads, and the bytes must equal those of
// the run without a pool. The result may therefore not depend on the number or the order of the
// stripes.
TEST(ResizeTest, PoolStripesAreByteIdenticalToOneThread) {
  std::mt19937 rng(12);
  NtiTaskPool pool;
  ASSERT_EQ(ntiTaskPoolStart(&pool, 4), 0);
  // A 2x reduction, a general ratio, a 2x enlargement and a 4x reduction, so stripe borders fall
  // in each kind of row code. All sides are even because NV21 uses the same list.
  const SizeCase cases[] = {{480, 272, 240, 136}, {300, 200, 452, 318},
                            {240, 136, 480, 272}, {480, 272, 120, 68}};
  for (const SizeCase& c : cases) {
    for (int format : {kOIFormatGray, kOIFormatNV21}) {
      const Frame src = makeImage(format, c.sw, c.sh, &rng);
      Frame one = makeImage(format, c.dw, c.dh, nullptr);
      Frame many = makeImage(format, c.dw, c.dh, nullptr);
      // A null pool is valid and gives the reference result.
      ASSERT_EQ(ntiResizeBilinearOnPool(nullptr, &src.img, &one.img, 2), 0);
      ASSERT_EQ(ntiResizeBilinearOnPool(&pool, &src.img, &many.img, 2), 0);
      // Whole planes are compared, so a stripe that writes into the padding fails here as well.
      EXPECT_EQ(one.planes, many.planes) << format << " " << sizeName(c);
    }
    const Frame s16 = makeImage(kOIFormatGrayS16, c.sw, c.sh, &rng);
    Frame one = makeImage(kOIFormatGrayS16, c.dw, c.dh, nullptr);
    Frame many = makeImage(kOIFormatGrayS16, c.dw, c.dh, nullptr);
    // The general entry has its own pool wrapper, so it is run over the same sizes with 16-bit
    // samples.
    ASSERT_EQ(ntiResizeOnPool(nullptr, &s16.img, &one.img, 2), 0);
    ASSERT_EQ(ntiResizeOnPool(&pool, &s16.img, &many.img, 2), 0);
    EXPECT_EQ(one.planes, many.planes) << "S16 " << sizeName(c);
  }
}

}  // namespace
