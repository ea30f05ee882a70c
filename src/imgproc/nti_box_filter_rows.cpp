// Scalar reference of the row loops, and the choice of the variant in use.
#include "imgproc/nti_box_filter_rows.h"

#include <atomic>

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
    "scalar",         tableRowU8Scalar,    tableRowU8AndSquareScalar, tableRowU8ProductScalar,
    windowSumRowScalar, windowMeanRowScalar, coefficientRowScalar,    outputRowScalar,
    outputRowBlendScalar, halveRowU8Scalar, blendRowsU8Scalar,       doubleRowF32Scalar,
};

const BoxFilterRows* chooseAutomatically() {
  if (const BoxFilterRows* v = avx2BoxFilterRows()) return v;
  if (const BoxFilterRows* v = sse2BoxFilterRows()) return v;
  if (const BoxFilterRows* v = neonBoxFilterRows()) return v;
  return &kScalar;
}

std::atomic<const BoxFilterRows*> gForced{nullptr};

}  // namespace

const BoxFilterRows* scalarBoxFilterRows() { return &kScalar; }

const BoxFilterRows& boxFilterRows() {
  if (const BoxFilterRows* forced = gForced.load(std::memory_order_acquire)) return *forced;
  static const BoxFilterRows* const automatic = chooseAutomatically();
  return *automatic;
}

std::vector<const BoxFilterRows*> availableBoxFilterRows() {
  std::vector<const BoxFilterRows*> all{&kScalar};
  for (const BoxFilterRows* v : {sse2BoxFilterRows(), avx2BoxFilterRows(), neonBoxFilterRows()})
    if (v != nullptr) all.push_back(v);
  return all;
}

void useBoxFilterRows(const BoxFilterRows* rows) { gForced.store(rows, std::memory_order_release); }

void tableRowsF32(const float* src, int srcPitch, int n, int rows, float* tab, int tabPitch) {
  int j = 0;
  // Four rows side by side: four independent running sums hide the latency of the additions,
  // while every table entry is still formed by the very same two additions.
  for (; j + 4 <= rows; j += 4) {
    const float* s0 = src + static_cast<long>(j) * srcPitch;
    const float* s1 = s0 + srcPitch;
    const float* s2 = s1 + srcPitch;
    const float* s3 = s2 + srcPitch;
    float* t0 = tab + static_cast<long>(j) * tabPitch;
    float* t1 = t0 + tabPitch;
    float* t2 = t1 + tabPitch;
    float* t3 = t2 + tabPitch;
    const float* above = t0 - tabPitch;
    float r0 = 0.0f, r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
    t0[0] = t1[0] = t2[0] = t3[0] = 0.0f;
    for (int c = 0; c < n; ++c) {
      r0 += s0[c];
      r1 += s1[c];
      r2 += s2[c];
      r3 += s3[c];
      const float v0 = above[c + 1] + r0;
      const float v1 = v0 + r1;
      const float v2 = v1 + r2;
      const float v3 = v2 + r3;
      t0[c + 1] = v0;
      t1[c + 1] = v1;
      t2[c + 1] = v2;
      t3[c + 1] = v3;
    }
  }
  for (; j < rows; ++j) {
    const float* s = src + static_cast<long>(j) * srcPitch;
    float* t = tab + static_cast<long>(j) * tabPitch;
    const float* above = t - tabPitch;
    float run = 0.0f;
    t[0] = 0.0f;
    for (int c = 0; c < n; ++c) {
      run += s[c];
      t[c + 1] = above[c + 1] + run;
    }
  }
}

}  // namespace nti
