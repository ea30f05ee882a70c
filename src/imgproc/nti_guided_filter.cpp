// The fast guided filter: entry checks and the single-threaded float mode (the fixed-point
// modes are in nti_guided_filter_fixed.cpp).
//
// Mode 1 works on planes reduced by `scale` (k = ksize / scale, r = k / 2, sw x sh samples):
//   reduce I and p (8-bit bilinear) -> reflect margins -> window sums of I, I^2, p, I*p ->
//   a and b' = n * b per sample -> reflect margins -> window means -> enlarge (float bilinear)
//   -> q = (B + 0.5) + A * g per full-resolution pixel.
// The enlargement is streamed: each output row blends two horizontally enlarged low-resolution
// rows kept in a ring and goes straight into the output pass, so the full-size planes of the
// enlarged means never exist. The samples are the same as enlarging whole planes first.
#include "imgproc/nti_guided_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "imgproc/nti_box_filter.h"
#include "imgproc/nti_box_filter_internal.h"
#include "imgproc/nti_box_filter_rows.h"
#include "imgproc/nti_guided_filter_fixed.h"
#include "imgproc/nti_image.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_result.h"

namespace {

// One kernel block, released whichever way the call ends. Every block of the plan has an
// owner of its own, so there is no table of blocks to run out of.
class Block {
 public:
  // Null when the size does not fit a kernel request or the heap refuses it.
  explicit Block(long long bytes)
      : p_(bytes < 1 || bytes > 0x7fffffffLL - kNtiHeapOverhead
               ? nullptr
               : ntiMalloc(static_cast<int>(bytes))) {}
  ~Block() { release(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  void* get() const { return p_; }
  void release() {
    if (p_ != nullptr) ntiFree(p_);
    p_ = nullptr;
  }

 private:
  void* p_;
};

// Bilinear position of destination index d on an axis of S source and D destination samples:
// f = (d + 0.5) * (S / D) - 0.5 in double precision, rounded to float; i = floor(f).
struct Tap {
  int i;
  float f;
};

inline Tap tapOf(int d, float ratio) {
  const double fd = (static_cast<double>(d) + 0.5) * static_cast<double>(ratio) - 0.5;
  const float f = static_cast<float>(fd);
  return {static_cast<int>(std::floor(f)), f};
}

// 8-bit taps: index and weight of the left sample, so that every output is
// (s[idx] * w0 + s[idx + 1] * (256 - w0) + 128) >> 8 and stays inside 0 ... S - 1 (S >= 2).
// The ends: before the first sample weight 256 on s[0], past the last weight 0 on s[S - 2].
void tapsU8(int S, int D, int* idx, int* w0) {
  if (S == 2 * D && S < (1 << 22)) {
    // f = 2d + 0.5 exactly: the even sample, weight (-0.5 + 1) * 256 on each of the pair.
    for (int d = 0; d < D; ++d) {
      idx[d] = 2 * d;
      w0[d] = 128;
    }
    return;
  }
  const float ratio = static_cast<float>(S) / static_cast<float>(D);
  for (int d = 0; d < D; ++d) {
    const Tap t = tapOf(d, ratio);
    if (t.i < 0) {
      idx[d] = 0;
      w0[d] = 256;
    } else if (t.i >= S - 1) {
      idx[d] = S - 2;
      w0[d] = 0;
    } else {
      idx[d] = t.i;
      w0[d] = static_cast<int>((static_cast<float>(t.i) - t.f + 1.0f) * 256.0f);
    }
  }
}

inline uint8_t blendU8(int a, int b, int w0) {
  return static_cast<uint8_t>((a * w0 + b * (256 - w0) + 128) >> 8);
}

// True when every tap of a reduction by two sits on the even sample with weight 128 (an even
// source length): the horizontal pass is then a rounded average of pairs.
bool isHalving(const int* idx, const int* w0, int D) {
  for (int d = 0; d < D; ++d)
    if (idx[d] != 2 * d || w0[d] != 128) return false;
  return true;
}

// Reduces plane 0 of img (width x height) to sw x sh into dst (row pitch dstPitch), horizontally
// into `mid` (sw x height) first, then vertically.
void reduceU8(const OImage& img, int sw, int sh, uint8_t* dst, ptrdiff_t dstPitch, uint8_t* mid,
              const int* xIdx, const int* xW, const int* yIdx, const int* yW) {
  const nti::BoxFilterRows& rows = nti::boxFilterRows();
  const bool halving = isHalving(xIdx, xW, sw);
  const int height = img.height;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
    uint8_t* m = mid + static_cast<ptrdiff_t>(y) * sw;
    if (halving) {
      rows.halveRowU8(s, sw, m);
    } else {
      for (int x = 0; x < sw; ++x) m[x] = blendU8(s[xIdx[x]], s[xIdx[x] + 1], xW[x]);
    }
  }
  for (int y = 0; y < sh; ++y) {
    const uint8_t* t0 = mid + static_cast<ptrdiff_t>(yIdx[y]) * sw;
    rows.blendRowsU8(t0, t0 + sw, yW[y], sw, dst + y * dstPitch);
  }
}

// Float taps of the enlargement along one axis: outputs before `lead` take the first sample,
// outputs from `tail` on the last one, those between blend s[idx] * w0 + s[idx + 1] * w1.
struct FloatTaps {
  int lead = 0;
  int tail = 0;
  bool doubling = false;  // every blended output's left tap is s[(d - 1) / 2]
};

// The taps of an exact doubling, the same values as the general formula: f = d / 2 - 1/4 is
// exact in double and in float below 2^21 samples, so i = (d - 1) >> 1 and the weights of the
// left tap alternate 1/4 (even d) and 3/4 (odd d), all exact.
FloatTaps doublingTapsF32(int S, int D, int* idx, float* w0, float* w1) {
  for (int d = 0; d < D; ++d) {
    const int i = (d - 1) >> 1;
    idx[d] = std::min(std::max(i, 0), S - 1);
    const float a = (d & 1) != 0 ? 0.75f : 0.25f;
    w0[d] = a;
    w1[d] = 1.0f - a;
  }
  FloatTaps span{1, D - 1};
  span.doubling = true;
  return span;
}

FloatTaps tapsF32(int S, int D, int* idx, float* w0, float* w1) {
  if (D == 2 * S && S >= 1 && S < (1 << 20)) return doublingTapsF32(S, D, idx, w0, w1);
  const float ratio = static_cast<float>(S) / static_cast<float>(D);
  FloatTaps span{0, D};
  bool tailSeen = false;
  for (int d = 0; d < D; ++d) {
    const Tap t = tapOf(d, ratio);
    idx[d] = std::min(std::max(t.i, 0), S - 1);
    const float a = (static_cast<float>(t.i) - t.f) + 1.0f;
    w0[d] = a;
    w1[d] = 1.0f - a;
    if (t.i < 0) span.lead = d + 1;
    if (t.i >= S - 1 && !tailSeen) {
      span.tail = d;
      tailSeen = true;
    }
  }
  span.tail = std::max(span.tail, span.lead);
  span.doubling = span.lead >= 1;
  for (int d = span.lead; d < span.tail && span.doubling; ++d)
    span.doubling = idx[d] == ((d - 1) >> 1);
  return span;
}

void enlargeRowF32(const float* s, int S, int D, const FloatTaps& span, const int* idx,
                   const float* w0, const float* w1, float* out) {
  int d = 0;
  for (; d < span.lead; ++d) out[d] = s[0];
  if (span.doubling) {
    nti::boxFilterRows().doubleRowF32(s, w0, w1, d, span.tail, out);
    d = span.tail;
  }
  for (; d < span.tail; ++d) out[d] = s[idx[d]] * w0[d] + s[idx[d] + 1] * w1[d];
  for (; d < D; ++d) out[d] = s[S - 1];
}

inline long long alignUp(long long v, long long a) { return (v + a - 1) / a * a; }

struct Geometry {
  int k, r, sw, sh, n, bandMax, band;
  int sumBand;    // band of the integer window sums: any height gives the same sums
  int pitch;      // P, elements per row of every padded plane
  int planeRows;  // k + 1 above, sh, r below
};

int guidedFilterFloat(const OImage& guide, const OImage& src, const OImage& dst, int ksize,
                      int scale, float epsScaled) {
  Geometry g{};
  g.k = ksize / scale;
  g.r = g.k / 2;
  g.sw = guide.width / scale;
  g.sh = guide.height / scale;
  g.n = g.k * g.k;
  g.bandMax = ntiBoxBandMax(g.sw, g.k);
  g.band = std::min(g.sh / 8, g.bandMax);
  // The integer sums come out the same whatever the band height, so they take the tallest band
  // within the table budget: fewer table rows built again for the window's overlap.
  g.sumBand = std::min(g.sh, g.bandMax);
  g.pitch = static_cast<int>(alignUp(g.sw + 2 * g.r + 2, 4));
  g.planeRows = g.sh + g.k + 1 + g.r;
  const int width = guide.width;
  const int height = guide.height;
  const ptrdiff_t P = g.pitch;

  // One block for the padded planes, the window sums and the band scratch. Two regions serve
  // twice: the integer sums build their tables in the buffer of A, which the coefficients only
  // fill afterwards (it has room for pitch * (sumBand + 2r + 2) elements, as sumBand <= sh and
  // k >= 2), and the running sums of the means go where the window sums were, which are spent
  // once the coefficients are formed.
  const long long planeElems = static_cast<long long>(g.pitch) * g.planeRows;
  const long long lowElems = static_cast<long long>(g.sw) * g.sh;
  const long long scratchElems = static_cast<long long>(g.pitch) * (g.band + 2 * g.r + 2);
  const long long runElems = static_cast<long long>(g.pitch) * (g.sh + g.k);
  long long at = 0;
  const long long offI = at;
  at = alignUp(at + planeElems, 64);
  const long long offP = at;
  at = alignUp(at + planeElems, 64);
  const long long offA = at;
  at = alignUp(at + 4 * planeElems, 64);
  const long long offB = at;
  at = alignUp(at + 4 * planeElems, 64);
  const long long offSums = at;
  at = alignUp(at + std::max(4 * 4 * lowElems, 4 * runElems), 64);
  const long long offScratch = at;
  at += 4 * scratchElems;

  Block workBlock(at);
  auto* work = static_cast<uint8_t*>(workBlock.get());
  NTI_CHECK_PTR(work);
  uint8_t* planeI = work + offI + (g.k + 1) * P + (g.r + 1);
  uint8_t* planeP = work + offP + (g.k + 1) * P + (g.r + 1);
  auto* bufA = reinterpret_cast<float*>(work + offA);
  auto* bufB = reinterpret_cast<float*>(work + offB);
  float* planeA = bufA + (g.k + 1) * P + (g.r + 1);
  float* planeB = bufB + (g.k + 1) * P + (g.r + 1);
  auto* sumI = reinterpret_cast<int32_t*>(work + offSums);
  int32_t* sumII = sumI + lowElems;
  int32_t* sumP = sumII + lowElems;
  int32_t* sumIP = sumP + lowElems;
  auto* sumScratch = reinterpret_cast<int32_t*>(work + offA);
  auto* runs = reinterpret_cast<float*>(work + offSums);
  auto* scratch = reinterpret_cast<int32_t*>(work + offScratch);

  // Reduction of I and p.
  {
    const long long midBytes = alignUp(static_cast<long long>(g.sw) * height, 16);
    const long long tabBytes = 4LL * 2 * (g.sw + g.sh);
    Block redBlock(midBytes + tabBytes);
    void* red = redBlock.get();
    NTI_CHECK_PTR(red);
    auto* mid = static_cast<uint8_t*>(red);
    auto* xIdx = reinterpret_cast<int*>(mid + midBytes);
    int* xW = xIdx + g.sw;
    int* yIdx = xW + g.sw;
    int* yW = yIdx + g.sh;
    tapsU8(width, g.sw, xIdx, xW);
    tapsU8(height, g.sh, yIdx, yW);
    reduceU8(guide, g.sw, g.sh, planeI, P, mid, xIdx, xW, yIdx, yW);
    reduceU8(src, g.sw, g.sh, planeP, P, mid, xIdx, xW, yIdx, yW);
    redBlock.release();
  }

  if (const int ret = ntiFillReflectBorderU8(planeI, g.sw, g.sh, g.pitch, g.r)) return ret;
  if (const int ret = ntiFillReflectBorderU8(planeP, g.sw, g.sh, g.pitch, g.r)) return ret;

  if (const int ret = nti::boxSumU8AndSquareBand(planeI, g.sw, g.sh, g.pitch, g.k, sumI, g.sumBand))
    return ret;
  if (const int ret =
          nti::boxSumU8Band(planeP, g.sw, g.sh, g.pitch, sumScratch, g.k, sumP, g.sumBand))
    return ret;
  if (const int ret = nti::boxSumU8ProductBand(planeI, planeP, g.sw, g.sh, g.pitch, sumScratch,
                                               g.k, sumIP, g.sumBand))
    return ret;

  const nti::BoxFilterRows& rows = nti::boxFilterRows();
  const float inv = static_cast<float>(1.0 / static_cast<double>(g.n));
  const float nEps = static_cast<float>(g.n) * epsScaled;
  for (int y = 0; y < g.sh; ++y) {
    const ptrdiff_t s = static_cast<ptrdiff_t>(y) * g.sw;
    rows.coefficientRow(sumI + s, sumII + s, sumP + s, sumIP + s, g.sw, inv, nEps,
                        planeA + y * P, planeB + y * P);
  }

  if (const int ret = ntiFillReflectBorderF32(planeA, g.sw, g.sh, g.pitch, g.r)) return ret;
  if (const int ret = ntiFillReflectBorderF32(planeB, g.sw, g.sh, g.pitch, g.r)) return ret;
  auto* scratchF = reinterpret_cast<float*>(scratch);
  // The means overwrite their own planes from the buffers' first rows.
  if (const int ret = nti::boxMeanF32Runs(planeA, g.sw, g.sh, g.pitch, scratchF, runs, g.k, g.n,
                                          bufA, g.pitch, g.bandMax))
    return ret;
  if (const int ret = nti::boxMeanF32Runs(planeB, g.sw, g.sh, g.pitch, scratchF, runs, g.k,
                                          g.n * g.n, bufB, g.pitch, g.bandMax))
    return ret;

  // Enlargement and output. Ring of two horizontally enlarged rows per mean, plus the tables.
  const long long ringBytes = 4LL * 4 * width;
  const long long tabBytes = 4LL * 3 * width;
  Block upBlock(ringBytes + tabBytes);
  void* up = upBlock.get();
  NTI_CHECK_PTR(up);
  auto* ring = static_cast<float*>(up);
  auto* xIdx = reinterpret_cast<int*>(ring + 4 * width);
  auto* xW0 = reinterpret_cast<float*>(xIdx + width);
  float* xW1 = xW0 + width;
  const FloatTaps xSpan = tapsF32(g.sw, width, xIdx, xW0, xW1);
  int held[2] = {-1, -1};  // low-resolution row in each ring slot
  auto enlarged = [&](int j, const float** a, const float** b) {
    const int slot = j & 1;
    float* ra = ring + static_cast<ptrdiff_t>(slot) * 2 * width;
    float* rb = ra + width;
    if (held[slot] != j) {
      enlargeRowF32(bufA + j * P, g.sw, width, xSpan, xIdx, xW0, xW1, ra);
      enlargeRowF32(bufB + j * P, g.sw, width, xSpan, xIdx, xW0, xW1, rb);
      held[slot] = j;
    }
    *a = ra;
    *b = rb;
  };
  const float yRatio = static_cast<float>(g.sh) / static_cast<float>(height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* gRow = guide.data[0] + static_cast<ptrdiff_t>(y) * guide.stride[0];
    uint8_t* qRow = dst.data[0] + static_cast<ptrdiff_t>(y) * dst.stride[0];
    const Tap t = tapOf(y, yRatio);
    const float *a0, *b0;
    if (t.i < 0 || t.i >= g.sh - 1) {
      enlarged(t.i < 0 ? 0 : g.sh - 1, &a0, &b0);
      rows.outputRow(a0, b0, gRow, width, qRow);
    } else {
      const float *a1, *b1;
      enlarged(t.i, &a0, &b0);
      enlarged(t.i + 1, &a1, &b1);
      const float w0 = (static_cast<float>(t.i) - t.f) + 1.0f;
      rows.outputRowBlend(a0, a1, b0, b1, w0, 1.0f - w0, gRow, width, qRow);
    }
  }
  return ODKResultSuccess;
}

bool isFilterFormat(OImageFormat f) {
  return f == kOIFormatI420 || f == kOIFormatGray || f == kOIFormatNV12 || f == kOIFormatNV21 ||
         f == kOIFormatGrayFLOAT;
}

}  // namespace

bool ntiGuidedFilterFits(int32_t width, int32_t height, int32_t ksize, int32_t scale) {
  if (scale <= 1 || width < scale || height < 1) return false;
  if (static_cast<uint32_t>(height) / static_cast<uint32_t>(scale) < 8) return false;
  const int k = ksize / scale;
  if (k <= 1 || k > kNtiBoxSumMaxWindow) return false;
  // The reflected margins of r samples need r + 1 samples in each direction.
  const int r = k / 2;
  return width / scale >= r + 1 && height / scale >= r + 1;
}

int ntiCVGuidedFilter(NtiTaskPool* ctx, const OImage* guide, const OImage* src, const OImage* dst,
                      int32_t ksize, int32_t scale, int16_t mode, NtiMemPool* pool, float eps) {
  NTI_CHECK_RET(ntiIsImageValid(guide), ODKResultCheckFailed);
  NTI_CHECK_RET(ntiIsImageValid(src), ODKResultCheckFailed);
  NTI_CHECK_RET(ntiIsImageValid(dst), ODKResultCheckFailed);
  if (guide->width != src->width || guide->width != dst->width ||
      guide->height != src->height || guide->height != dst->height ||
      guide->format != src->format || guide->format != dst->format)
    return ODKResultCheckFailed;
  if (scale <= 1) {
    std::puts("scale must big than 1 ");
    return -1;
  }
  const int width = guide->width;
  const int height = guide->height;
  const int k = ksize / scale;
  const int r = k / 2;
  // Too small to filter: hand the input on unchanged. Reduced planes with fewer than r + 1
  // samples in a direction could not be reflected, so they are too small as well.
  if (width < scale || static_cast<uint32_t>(height) / static_cast<uint32_t>(scale) < 8 ||
      k <= 1 || width / scale < r + 1 || height / scale < r + 1) {
    (void)ntiCopy(dst, src);
    return ODKResultCheckFailed;
  }
  if (!isFilterFormat(guide->format)) return ODKResultInvalidParam;
  const int sub = mode & 0xff;
  if (sub > 3) return ODKResultCheckFailed;
  const float epsScaled = eps * 65025.0f;
  // Window sums of squares beyond this window would not fit 32 bits.
  NTI_CHECK_RET(k <= kNtiBoxSumMaxWindow, ODKResultInvalidParam);
  if (sub == kNtiGuidedModeFloat)
    return guidedFilterFloat(*guide, *src, *dst, ksize, scale, epsScaled);
  return ntiGuidedFilterFixed(ctx, *guide, *src, *dst, ksize, scale,
                              (mode & kNtiGuidedModeDither) != 0, pool, epsScaled);
}
