// The fixed-point guided filter, stage by stage over the rows of a task pool:
//
//   1. reduce I and p to sw x sh (8-bit bilinear, resize family); reflect their margins;
//   2. exact integer window sums of I, p, I^2 and I * p, and per sample the slope a (Q12) and
//      offset b (Q3) of the local linear model; reflect the margins of both planes;
//   3. window means of a and b, rounded to nearest;
//   4. enlarge both means to full size (16-bit bilinear, resize family) and form each output
//      sample as (A * g * 8 + B * 4096 + rounding) >> 15, clamped to 0 ... 255.
//
// The window and the border rule are those of the float mode (offsets -r ... (k - 1) / 2,
// reflection about the edge sample), and the window sums are exact, so the two modes differ
// only by the fixed-point roundings. A stage starts when every stripe of the one before has
// finished; within a stage the stripes write disjoint rows and read shared planes only.
#include "imgproc/nti_guided_filter_fixed.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>

#include "imgproc/nti_box_filter.h"
#include "imgproc/nti_image.h"
#include "imgproc/nti_resize.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_result.h"
#include "ntiBase/nti_task_pool.h"

namespace {

constexpr int kSlopeToSum = kNtiGuidedSumBits - kNtiGuidedSlopeBits;    // a * g << 3
constexpr int kOffsetToSum = kNtiGuidedSumBits - kNtiGuidedOffsetBits;  // b << 12
constexpr int32_t kHalfLevel = 1 << (kNtiGuidedSumBits - 1);            // 16384
constexpr int kNoiseShift = 8;

struct NoiseTable {
  uint8_t v[kNtiGuidedNoiseSize];
  NoiseTable() {
    // xorshift32 from a fixed seed; the top seven bits of every state.
    uint32_t s = 0x2545F491u;
    for (uint8_t& e : v) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      e = static_cast<uint8_t>(s >> 25);
    }
  }
};

// Nearest integer, halves upwards, saturated to int16; NaN gives -32768 rather than reaching
// a conversion. Written as selects, so that loops over it vectorise.
inline int16_t roundToS16(double v) {
  v = v > -32768.0 ? v : -32768.0;
  v = v < 32767.0 ? v : 32767.0;
  // Non-negative before the truncation, so that it rounds down.
  return static_cast<int16_t>(static_cast<int32_t>(v + 32768.5) - 32768);
}

// The pool images of one call, given back whichever way the call ends.
class Planes {
 public:
  explicit Planes(NtiMemPool* pool) : pool_(pool) {}
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  ~Planes() {
    for (int i = 0; i < count_; ++i) (void)ntiReleasePoolImage(pool_, &padded_[i]);
  }
  // A w x h plane with `border` samples of margin on every side; false (logged) on failure.
  bool make(int w, int h, int format, int border, OImage* img) {
    OImage padded{};
    *img = ntiCreatePoolImage(pool_, w, h, format, border, border, &padded);
    if (img->data[0] == nullptr) {
      NTI_LOG_IMG(*img);
      return false;
    }
    padded_[count_++] = padded;
    return true;
  }

 private:
  NtiMemPool* pool_;
  OImage padded_[8] = {};
  int count_ = 0;
};

// One stripe's working block from the memory pool (the heap without one).
class StripeBlock {
 public:
  StripeBlock(NtiMemPool* pool, int64_t bytes) : pool_(pool) {
    if (bytes >= 1 && bytes <= 0x7fffffffLL - kNtiHeapOverhead)
      p_ = ntiMemPoolMalloc(pool, static_cast<int>(bytes));
  }
  StripeBlock(const StripeBlock&) = delete;
  StripeBlock& operator=(const StripeBlock&) = delete;
  ~StripeBlock() { ntiMemPoolFree(pool_, p_); }
  template <typename T>
  T* as() const {
    return static_cast<T*>(p_);
  }

 private:
  NtiMemPool* pool_;
  void* p_ = nullptr;
};

using RowJob = std::function<int32_t(int32_t rowBegin, int32_t rowEnd)>;

// One stage over `rows` output rows: one stripe per worker, but none below `minRows` rows, so
// that small planes are cut into fewer stripes. Without workers the stage runs inline.
// A failed stage is logged once, by the pool or here.
int runStage(NtiTaskPool* ctx, int32_t rows, int32_t minRows, const RowJob& job) {
  if (ntiTaskPoolWorkerCount(ctx) == 0) {
    const int32_t code = job(0, rows);
    if (code != ODKResultSuccess) NTI_LOG_RET(code);
    return code;
  }
  try {
    return ntiTaskPoolRunStage(ctx, [rows, minRows, &job](int32_t index, int32_t count) -> int32_t {
      const int32_t stripes = std::max(1, std::min(count, rows / minRows));
      if (index >= stripes) return ODKResultSuccess;
      int32_t rowBegin = 0;
      int32_t rowEnd = 0;
      ntiStripeRows(rows, index, stripes, &rowBegin, &rowEnd);
      return job(rowBegin, rowEnd);
    });
  } catch (const std::bad_alloc&) {
    // Queueing a stripe could not get its task; the stripes already queued have finished.
    NTI_LOG_PTR(nullptr);
    return ODKResultNoMemory;
  }
}

template <typename T>
T* rowAt(const OImage& img, int y) {
  return reinterpret_cast<T*>(img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0]);
}

// Reflection about the edge sample (... c b | a b c ... x y z | y x ...) of r samples on every
// side of a 16-bit plane: the columns of every row first, then whole rows, corners included.
void fillReflectS16(const OImage& img, int r) {
  const int w = img.width, h = img.height;
  for (int y = 0; y < h; ++y) {
    int16_t* row = rowAt<int16_t>(img, y);
    for (int i = 1; i <= r; ++i) {
      row[-i] = row[i];
      row[w - 1 + i] = row[w - 1 - i];
    }
  }
  const size_t bytes = static_cast<size_t>(w + 2 * r) * sizeof(int16_t);
  for (int i = 1; i <= r; ++i) {
    std::memcpy(rowAt<int16_t>(img, -i) - r, rowAt<int16_t>(img, i) - r, bytes);
    std::memcpy(rowAt<int16_t>(img, h - 1 + i) - r, rowAt<int16_t>(img, h - 1 - i) - r, bytes);
  }
}

struct Geometry {
  int width, height;
  int sw, sh;
  int k, r;
  int cols;  // columns of a window row: sw + k - 1, from column -r on
  int n;     // samples per window
};

// Column accumulators of a window: for every column c of -r ... sw - 1 + (k - 1) / 2, the sum
// over the window's k rows. Unsigned, so that they may wrap; every window sum taken from them
// fits in 31 bits and comes out exact.
//
// Stage 2 for rows [y0, y1): window sums, then the coefficients of each low-resolution sample.
int coefficientRows(const Geometry& g, const OImage& I, const OImage& P, bool selfGuided,
                    const OImage& A, const OImage& B, double epsTerm, NtiMemPool* pool, int y0,
                    int y1) {
  const int E = g.cols, sw = g.sw, k = g.k, r = g.r;
  StripeBlock block(pool, (4LL * E + 4LL * sw) * static_cast<int64_t>(sizeof(uint32_t)));
  uint32_t* cI = block.as<uint32_t>();
  NTI_CHECK_PTR(cI);
  uint32_t* cII = cI + E;
  uint32_t* cP = cII + E;
  uint32_t* cIP = cP + E;
  // Window sums of one row; each below 2^31.
  int32_t* sI = reinterpret_cast<int32_t*>(cIP + E);
  int32_t* sII = sI + sw;
  int32_t* sP = sII + sw;
  int32_t* sIP = sP + sw;
  std::fill(cI, cI + 4 * E, 0u);

  // Adds row `in` to the accumulators and takes row `out` away (out may be null); both point
  // at column -r of their rows.
  auto update = [&](const uint8_t* in, const uint8_t* out, const uint8_t* inP,
                    const uint8_t* outP) {
    if (out == nullptr) {
      for (int c = 0; c < E; ++c) {
        const uint32_t a = in[c];
        cI[c] += a;
        cII[c] += a * a;
      }
      if (!selfGuided) {
        for (int c = 0; c < E; ++c) {
          const uint32_t a = in[c], p = inP[c];
          cP[c] += p;
          cIP[c] += a * p;
        }
      }
      return;
    }
    for (int c = 0; c < E; ++c) {
      const uint32_t a = in[c], b = out[c];
      cI[c] += a - b;
      cII[c] += a * a - b * b;
    }
    if (!selfGuided) {
      for (int c = 0; c < E; ++c) {
        const uint32_t a = in[c], b = out[c], pa = inP[c], pb = outP[c];
        cP[c] += pa - pb;
        cIP[c] += a * pa - b * pb;
      }
    }
  };
  auto rowI = [&](int y) { return rowAt<const uint8_t>(I, y) - r; };
  auto rowP = [&](int y) { return rowAt<const uint8_t>(P, y) - r; };

  for (int j = y0 - r; j < y0 - r + k; ++j) update(rowI(j), nullptr, rowP(j), nullptr);
  const double dn = g.n;
  const double slopeOne = static_cast<double>(1 << kNtiGuidedSlopeBits);
  // b * 8 = (4096 sum p - aq sum I) / (4096 n) * 8
  const double bScale = 1.0 / (static_cast<double>(1 << (kNtiGuidedSlopeBits - kNtiGuidedOffsetBits)) * dn);
  for (int y = y0; y < y1; ++y) {
    if (y > y0) {
      const int in = y - r + k - 1, out = y - r - 1;
      update(rowI(in), rowI(out), rowP(in), rowP(out));
    }
    // Sliding window along the row.
    uint32_t wI = 0, wII = 0, wP = 0, wIP = 0;
    for (int c = 0; c < k; ++c) {
      wI += cI[c];
      wII += cII[c];
      wP += cP[c];
      wIP += cIP[c];
    }
    for (int x = 0; x < sw; ++x) {
      sI[x] = static_cast<int32_t>(wI);
      sII[x] = static_cast<int32_t>(wII);
      sP[x] = static_cast<int32_t>(wP);
      sIP[x] = static_cast<int32_t>(wIP);
      if (x + 1 < sw) {
        wI += cI[x + k] - cI[x];
        wII += cII[x + k] - cII[x];
        wP += cP[x + k] - cP[x];
        wIP += cIP[x + k] - cIP[x];
      }
    }
    const int32_t* sumP = selfGuided ? sI : sP;
    const int32_t* sumIP = selfGuided ? sII : sIP;
    int16_t* aRow = rowAt<int16_t>(A, y);
    int16_t* bRow = rowAt<int16_t>(B, y);
    for (int x = 0; x < sw; ++x) {
      // Sums below 2^31 and their products below 2^53: num and den are exact in double.
      const double si = sI[x], sii = sII[x], sp = sumP[x], sip = sumIP[x];
      const double num = dn * sip - si * sp;         // n^2 cov(I, p)
      const double den = (dn * sii - si * si) + epsTerm;  // n^2 (var(I) + eps)
      const bool flat = !(den > 0.0);  // eps = 0 over a constant guide: no slope
      const double a = flat ? 0.0 : num * slopeOne / (flat ? 1.0 : den);
      const int16_t aq = roundToS16(a);
      // b from the rounded slope, so that q = a (g - mean I) + mean p stays consistent.
      aRow[x] = aq;
      bRow[x] = roundToS16((slopeOne * sp - static_cast<double>(aq) * si) * bScale);
    }
  }
  return ODKResultSuccess;
}

// Stage 3 for rows [y0, y1): window means of the slope and offset planes.
int meanRows(const Geometry& g, const OImage& A, const OImage& B, const OImage& Am,
             const OImage& Bm, NtiMemPool* pool, int y0, int y1) {
  const int E = g.cols, sw = g.sw, k = g.k, r = g.r;
  StripeBlock block(pool, (2LL * E + 2LL * sw) * static_cast<int64_t>(sizeof(uint32_t)));
  uint32_t* cA = block.as<uint32_t>();
  NTI_CHECK_PTR(cA);
  uint32_t* cB = cA + E;
  int32_t* sA = reinterpret_cast<int32_t*>(cB + E);
  int32_t* sB = sA + sw;
  std::fill(cA, cA + 2 * E, 0u);
  auto colA = [&](int y) { return rowAt<const int16_t>(A, y) - r; };
  auto colB = [&](int y) { return rowAt<const int16_t>(B, y) - r; };
  for (int j = y0 - r; j < y0 - r + k; ++j) {
    const int16_t* ai = colA(j);
    const int16_t* bi = colB(j);
    for (int c = 0; c < E; ++c) {
      cA[c] += static_cast<uint32_t>(static_cast<int32_t>(ai[c]));
      cB[c] += static_cast<uint32_t>(static_cast<int32_t>(bi[c]));
    }
  }
  // Row `in` enters the window, row `out` leaves it.
  auto slide = [&](int in, int out) {
    const int16_t* ai = colA(in);
    const int16_t* bi = colB(in);
    const int16_t* ao = colA(out);
    const int16_t* bo = colB(out);
    for (int c = 0; c < E; ++c) {
      cA[c] += static_cast<uint32_t>(static_cast<int32_t>(ai[c]) - ao[c]);
      cB[c] += static_cast<uint32_t>(static_cast<int32_t>(bi[c]) - bo[c]);
    }
  };
  const double invN = 1.0 / g.n;
  for (int y = y0; y < y1; ++y) {
    if (y > y0) slide(y - r + k - 1, y - r - 1);
    uint32_t wA = 0, wB = 0;
    for (int c = 0; c < k; ++c) {
      wA += cA[c];
      wB += cB[c];
    }
    int16_t* am = rowAt<int16_t>(Am, y);
    int16_t* bm = rowAt<int16_t>(Bm, y);
    for (int x = 0; x < sw; ++x) {
      sA[x] = static_cast<int32_t>(wA);
      sB[x] = static_cast<int32_t>(wB);
      if (x + 1 < sw) {
        wA += cA[x + k] - cA[x];
        wB += cB[x + k] - cB[x];
      }
    }
    for (int x = 0; x < sw; ++x) {
      am[x] = roundToS16(static_cast<double>(sA[x]) * invN);
      bm[x] = roundToS16(static_cast<double>(sB[x]) * invN);
    }
  }
  return ODKResultSuccess;
}

// Stage 4, the output rows [y0, y1) from the enlarged means and the full-resolution guide.
void outputRows(const OImage& guide, const OImage& Af, const OImage& Bf, const OImage& dst,
                bool dither, int y0, int y1) {
  const int w = guide.width;
  const uint8_t* noise = dither ? ntiGuidedNoiseTable() : nullptr;
  const int64_t noiseSpan = kNtiGuidedNoiseSize - w;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* g = rowAt<const uint8_t>(guide, y);
    const int16_t* a = rowAt<const int16_t>(Af, y);
    const int16_t* b = rowAt<const int16_t>(Bf, y);
    uint8_t* q = rowAt<uint8_t>(dst, y);
    // |a g 8| < 2^26.1 and |b 4096| <= 2^27: the sums stay well inside 32 bits.
    if (noise == nullptr) {
      for (int x = 0; x < w; ++x) {
        const int32_t s = a[x] * g[x] * (1 << kSlopeToSum) + b[x] * (1 << kOffsetToSum) + kHalfLevel;
        const int32_t v = s < 0 ? 0 : (s >> kNtiGuidedSumBits);
        q[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    } else {
      // One row reads consecutive entries of the table.
      const uint8_t* n = noise + (static_cast<int64_t>(y) * w) % noiseSpan;
      for (int x = 0; x < w; ++x) {
        const int32_t s = a[x] * g[x] * (1 << kSlopeToSum) + b[x] * (1 << kOffsetToSum) +
                          (static_cast<int32_t>(n[x]) << kNoiseShift);
        const int32_t v = s < 0 ? 0 : (s >> kNtiGuidedSumBits);
        q[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
}

}  // namespace

const uint8_t* ntiGuidedNoiseTable() {
  static const NoiseTable table;
  return table.v;
}

int ntiGuidedFilterFixed(NtiTaskPool* ctx, const OImage& guide, const OImage& src,
                         const OImage& dst, int32_t ksize, int32_t scale, bool dither,
                         NtiMemPool* pool, float epsScaled) {
  NTI_CHECK_RET(std::isfinite(epsScaled) && epsScaled >= 0.0f, ODKResultInvalidParam);
  Geometry g{};
  g.width = guide.width;
  g.height = guide.height;
  g.sw = guide.width / scale;
  g.sh = guide.height / scale;
  g.k = ksize / scale;
  g.r = g.k / 2;
  g.cols = g.sw + g.k - 1;
  g.n = g.k * g.k;
  const double epsTerm = static_cast<double>(g.n) * g.n * static_cast<double>(epsScaled);
  // Input and guide in one plane: one reduction, and the sums of p are those of I.
  const bool selfGuided = src.data[0] == guide.data[0] && src.stride[0] == guide.stride[0];

  // Margins of r + 1 samples hold the reflected border the window sums read.
  Planes planes(pool);
  OImage I{}, P{}, A{}, B{}, Am{}, Bm{}, Af{}, Bf{};
  const int border = g.r + 1;
  if (!planes.make(g.sw, g.sh, kOIFormatGray, border, &I)) return ODKResultNoMemory;
  if (selfGuided) {
    P = I;
  } else if (!planes.make(g.sw, g.sh, kOIFormatGray, border, &P)) {
    return ODKResultNoMemory;
  }
  if (!planes.make(g.sw, g.sh, kOIFormatGrayS16, border, &A) ||
      !planes.make(g.sw, g.sh, kOIFormatGrayS16, border, &B) ||
      !planes.make(g.sw, g.sh, kOIFormatGrayS16, 0, &Am) ||
      !planes.make(g.sw, g.sh, kOIFormatGrayS16, 0, &Bm) ||
      !planes.make(g.width, g.height, kOIFormatGrayS16, 0, &Af) ||
      !planes.make(g.width, g.height, kOIFormatGrayS16, 0, &Bf))
    return ODKResultNoMemory;

  // 1. Reductions. The 8-bit entry serves planes from 17 samples wide and stripes of two rows;
  // the general entry runs the same member for narrower planes.
  const bool narrow = g.sw < kNtiResizeMinWidth;
  int ret = runStage(ctx, g.sh, 2, [&](int32_t y0, int32_t y1) -> int32_t {
    int32_t code = narrow ? ntiResize(&guide, &I, kNtiResizeBilinearMode, y0, y1)
                          : ntiResizeBilinear(&guide, &I, kNtiResizeBilinearMode, y0, y1);
    if (code == ODKResultSuccess && !selfGuided)
      code = narrow ? ntiResize(&src, &P, kNtiResizeBilinearMode, y0, y1)
                    : ntiResizeBilinear(&src, &P, kNtiResizeBilinearMode, y0, y1);
    return code;
  });
  if (ret != ODKResultSuccess) return ret;
  // The entry checks leave at least r + 1 samples each way: the reflections cannot fail.
  ret = ntiFillReflectBorderU8(I.data[0], g.sw, g.sh, I.stride[0], g.r);
  if (ret == ODKResultSuccess && !selfGuided)
    ret = ntiFillReflectBorderU8(P.data[0], g.sw, g.sh, P.stride[0], g.r);
  NTI_CHECK_RET(ret == ODKResultSuccess, ret);

  // 2. Sums and coefficients.
  ret = runStage(ctx, g.sh, 1, [&](int32_t y0, int32_t y1) -> int32_t {
    return coefficientRows(g, I, P, selfGuided, A, B, epsTerm, pool, y0, y1);
  });
  if (ret != ODKResultSuccess) return ret;
  fillReflectS16(A, g.r);
  fillReflectS16(B, g.r);

  // 3. Means.
  ret = runStage(ctx, g.sh, 1, [&](int32_t y0, int32_t y1) -> int32_t {
    return meanRows(g, A, B, Am, Bm, pool, y0, y1);
  });
  if (ret != ODKResultSuccess) return ret;

  // 4. Enlargement and output, each stripe on rows that stay in its cache.
  ret = runStage(ctx, g.height, 1, [&](int32_t y0, int32_t y1) -> int32_t {
    int32_t code = ntiResize(&Am, &Af, kNtiResizeBilinearMode, y0, y1);
    if (code == ODKResultSuccess) code = ntiResize(&Bm, &Bf, kNtiResizeBilinearMode, y0, y1);
    if (code == ODKResultSuccess) outputRows(guide, Af, Bf, dst, dither, y0, y1);
    return code;
  });
  if (ret != ODKResultSuccess) return ret;
  return ODKResultSuccess;
}
