// Scalar reference of the row loops, and the choice of the variant in use.
#include "imgproc/nti_box_filter_rows.h"

namespace nti {
namespace {

void tableRowU8Scalar(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur) {
  uint32_t run = 0;
  cur[0] = 0;
  for (int c = 0; c < n; ++c) {
    run += src[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

void tableRowU8AndSquareScalar(const uint8_t* src, int n, const uint32_t* above, uint32_t* cur,
                               const uint32_t* aboveSq, uint32_t* curSq) {
  uint32_t run = 0;
  uint32_t runSq = 0;
  cur[0] = 0;
  curSq[0] = 0;
  for (int c = 0; c < n; ++c) {
    const uint32_t v = src[c];
    run += v;
    runSq += v * v;
    cur[c + 1] = above[c + 1] + run;
    curSq[c + 1] = aboveSq[c + 1] + runSq;
  }
}

void tableRowU8ProductScalar(const uint8_t* a, const uint8_t* b, int n, const uint32_t* above,
                             uint32_t* cur) {
  uint32_t run = 0;
  cur[0] = 0;
  for (int c = 0; c < n; ++c) {
    run += static_cast<uint32_t>(a[c]) * b[c];
    cur[c + 1] = above[c + 1] + run;
  }
}

void windowSumRowScalar(const uint32_t* top, const uint32_t* bottom, int k, int w, int32_t* out) {
  for (int x = 0; x < w; ++x) {
    const uint32_t s = bottom[x + k] - top[x + k] - bottom[x] + top[x];
    out[x] = static_cast<int32_t>(s);
  }
}

void windowMeanRowScalar(const float* top, const float* bottom, int k, int w, float divisor,
                         float* out) {
  for (int x = 0; x < w; ++x) {
    const float s = ((bottom[x + k] - top[x + k]) - bottom[x]) + top[x];
    out[x] = s / divisor;
  }
}

void coefficientRowScalar(const int32_t* sI, const int32_t* sII, const int32_t* sp,
                          const int32_t* sIp, int w, float inv, float nEps, float* a, float* b) {
  for (int x = 0; x < w; ++x) {
    const float fI = static_cast<float>(sI[x]);
    const float fp = static_cast<float>(sp[x]);
    const float m = inv * fI;
    const float v = (nEps + static_cast<float>(sII[x])) - m * fI;
    const float c = static_cast<float>(sIp[x]) - m * fp;
    const float ax = c * (1.0f / v);
    a[x] = ax;
    b[x] = fp - ax * fI;
  }
}

inline uint8_t toSample(float q) {
  // max first so that NaN becomes 0, then the upper bound: the conversion only ever sees
  // values in 0 ... 255.
  const float lo = q > 0.0f ? q : 0.0f;
  const float hi = lo < 255.0f ? lo : 255.0f;
  return static_cast<uint8_t>(static_cast<int>(hi));
}

void outputRowScalar(const float* A, const float* B, const uint8_t* g, int w, uint8_t* q) {
  for (int x = 0; x < w; ++x) q[x] = toSample((B[x] + 0.5f) + A[x] * static_cast<float>(g[x]));
}

void outputRowBlendScalar(const float* a0, const float* a1, const float* b0, const float* b1,
                          float w0, float w1, const uint8_t* g, int w, uint8_t* q) {
  for (int x = 0; x < w; ++x) {
    const float A = a0[x] * w0 + a1[x] * w1;
    const float B = b0[x] * w0 + b1[x] * w1;
    q[x] = toSample((B + 0.5f) + A * static_cast<float>(g[x]));
  }
}

void halveRowU8Scalar(const uint8_t* src, int n, uint8_t* out) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>((src[2 * x] * 128 + src[2 * x + 1] * 128 + 128) >> 8);
}

void blendRowsU8Scalar(const uint8_t* t0, const uint8_t* t1, int w0, int n, uint8_t* out) {
  const int w1 = 256 - w0;
  for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>((t0[x] * w0 + t1[x] * w1 + 128) >> 8);
}

void doubleRowF32Scalar(const float* s, const float* w0, const float* w1, int d0, int d1,
                        float* out) {
  for (int d = d0; d < d1; ++d) {
    const int i = (d - 1) >> 1;
    out[d] = s[i] * w0[d] + s[i + 1] * w1[d];
  }
}

const BoxFilterRows kScalar = {
    "scalar",         cpu::Isa::kScalar, tableRowU8Scalar,    tableRowU8AndSquareScalar, tableRowU8ProductScalar,
    windowSumRowScalar, windowMeanRowScalar, coefficientRowScalar,    outputRowScalar,
    outputRowBlendScalar, halveRowU8Scalar, blendRowsU8Scalar,       doubleRowF32Scalar,
};

}  // namespace

const BoxFilterRows* scalarBoxFilterRows() { return &kScalar; }

namespace {
const BoxFilterRows* const (&table())[cpu::kIsaCount] {
  static const BoxFilterRows* const t[cpu::kIsaCount] = {&kScalar, sse2BoxFilterRows(), avx2BoxFilterRows(), neonBoxFilterRows()};
  return t;
}
}  // namespace

const BoxFilterRows& boxFilterRows() { return cpu::pick(table()); }

std::vector<const BoxFilterRows*> availableBoxFilterRows() { return cpu::variants(table()); }

namespace {

// Running sums of R rows side by side: R independent chains of additions, so that their
// latencies overlap. Each sum is stored where the row's table entry goes.
template <int R>
void runningSumsF32(const float* src, int srcPitch, int n, float* tab, int tabPitch) {
  const float* s[R];
  float* t[R];
  float run[R];
  for (int i = 0; i < R; ++i) {
    s[i] = src + static_cast<long>(i) * srcPitch;
    t[i] = tab + static_cast<long>(i) * tabPitch;
    run[i] = 0.0f;
  }
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < R; ++i) {
      run[i] += s[i][c];
      t[i][c + 1] = run[i];
    }
  }
}

}  // namespace

void runningSumRowsF32(const float* src, int srcPitch, int n, int rows, float* out,
                       int outPitch) {
  int j = 0;
  for (; j + 8 <= rows; j += 8)
    runningSumsF32<8>(src + static_cast<long>(j) * srcPitch, srcPitch, n,
                      out + static_cast<long>(j) * outPitch, outPitch);
  const float* s = src + static_cast<long>(j) * srcPitch;
  float* t = out + static_cast<long>(j) * outPitch;
  switch (rows - j) {
    case 7: runningSumsF32<7>(s, srcPitch, n, t, outPitch); break;
    case 6: runningSumsF32<6>(s, srcPitch, n, t, outPitch); break;
    case 5: runningSumsF32<5>(s, srcPitch, n, t, outPitch); break;
    case 4: runningSumsF32<4>(s, srcPitch, n, t, outPitch); break;
    case 3: runningSumsF32<3>(s, srcPitch, n, t, outPitch); break;
    case 2: runningSumsF32<2>(s, srcPitch, n, t, outPitch); break;
    case 1: runningSumsF32<1>(s, srcPitch, n, t, outPitch); break;
    default: break;
  }
}

void tableRowsF32(const float* src, int srcPitch, int n, int rows, float* tab, int tabPitch) {
  // Every entry is above[c + 1] + run, run being the row's sequential running sum: the same
  // two additions in every variant. They are done in two sweeps: first the running sums, up to
  // eight rows side by side, each stored where its entry goes; then the rows from the top, each
  // adding the finished row above to its running sums, a loop without any dependence from one
  // column to the next. Float addition is commutative, so run + above is above + run.
  runningSumRowsF32(src, srcPitch, n, rows, tab, tabPitch);
  for (int j = 0; j < rows; ++j) {
    float* __restrict row = tab + static_cast<long>(j) * tabPitch;
    const float* __restrict above = row - tabPitch;
    row[0] = 0.0f;
    for (int c = 1; c <= n; ++c) row[c] = above[c] + row[c];
  }
}

}  // namespace nti
