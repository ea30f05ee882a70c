// Shared core of the stripe box blurs: window sums of a stripe of output rows from a row of
// column accumulators, and the checks every blur makes first. Internal to the blur sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "imgproc/nti_image.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_result.h"
#include "orva_image_types.h"

namespace nti_box_blur_detail {

enum class Border {
  kRepeat,   // ... a a | a b c ... (the edge pixel repeated)
  kReflect,  // ... c b | a b c ... (about the edge pixel, not repeating it)
};

// Index i folded into [0, n - 1]; a reflection needs |overhang| < n, which the size checks give.
inline int32_t fold(int32_t i, int32_t n, Border border) {
  if (border == Border::kRepeat) return std::min(std::max(i, 0), n - 1);
  if (i < 0) return -i;
  if (i >= n) return 2 * (n - 1) - i;
  return i;
}

// The row and plane checks common to the blurs, logged as the kernel does; 0 or 3.
int checkStripe(const OImage* src, const OImage* dst, int32_t radius, int32_t rowBegin,
                int32_t rowEnd);

// 4 unless the destination is large enough for window k and the stripe holds more than k rows.
inline int checkWindow(const OImage* dst, int64_t k, int32_t rowBegin, int32_t rowEnd) {
  if (dst->width < 32 || rowEnd - rowBegin <= k || dst->width < k || dst->height < 24)
    return ODKResultInvalidParam;
  return ODKResultSuccess;
}

// Window sums over k x k pixels (k = 2 radius + 1) for output rows [rowBegin, rowEnd) of a
// w x h plane of T samples. C[t] holds, summed over the window's rows, each row's running sum
// of its first t samples extended by `radius` border samples on each side; the window sum of
// column x is then C[x + k] - C[x]. Acc is an unsigned type: the accumulators may wrap, but a
// window sum that fits in Acc comes out exact. For every output row, emit(y, C) is called.
// Returns 0, or 5 without calling emit when the row cannot be had.
template <typename T, typename Acc, typename Emit>
int stripeWindowSums(const uint8_t* data, int32_t stride, int32_t w, int32_t h, int32_t radius,
                     int32_t rowBegin, int32_t rowEnd, Border border, Emit&& emit) {
  static_assert(!std::numeric_limits<Acc>::is_signed, "accumulators wrap");
  const int64_t extended = static_cast<int64_t>(w) + 2 * static_cast<int64_t>(radius);
  const int64_t bytes = (extended + 1) * static_cast<int64_t>(sizeof(Acc));
  Acc* acc = bytes <= std::numeric_limits<int>::max()
                 ? static_cast<Acc*>(ntiMalloc(static_cast<int>(bytes)))
                 : nullptr;
  if (acc == nullptr) return ODKResultNoMemory;
  const int32_t e = static_cast<int32_t>(extended);
  std::fill(acc, acc + e + 1, Acc{0});

  auto rowPtr = [&](int32_t y) {
    return reinterpret_cast<const T*>(data + static_cast<ptrdiff_t>(fold(y, h, border)) * stride);
  };
  // Extended sample t of a row: column t - radius folded into the row.
  auto sample = [&](const T* row, int32_t t) -> Acc {
    return static_cast<Acc>(row[fold(t - radius, w, border)]);
  };
  // Adds the running sums of row `in` and takes away those of row `out` (either may be null).
  auto update = [&](const T* in, const T* out) {
    Acc running = 0;
    int32_t t = 0;
    const int32_t left = std::min(radius, e);
    const int32_t right = std::min<int32_t>(radius + w, e);
    for (; t < left; ++t) {
      if (in) running += sample(in, t);
      if (out) running -= sample(out, t);
      acc[t + 1] += running;
    }
    // Inside the row no folding is needed: extended sample t is row sample t - radius.
    const int32_t body = right - t;
    Acc* accBody = acc + t + 1;
    if (in && out) {
      for (int32_t j = 0; j < body; ++j) {
        running += static_cast<Acc>(in[j]) - static_cast<Acc>(out[j]);
        accBody[j] += running;
      }
    } else if (in) {
      for (int32_t j = 0; j < body; ++j) {
        running += static_cast<Acc>(in[j]);
        accBody[j] += running;
      }
    } else {
      for (int32_t j = 0; j < body; ++j) {
        running -= static_cast<Acc>(out[j]);
        accBody[j] += running;
      }
    }
    t = right;
    for (; t < e; ++t) {
      if (in) running += sample(in, t);
      if (out) running -= sample(out, t);
      acc[t + 1] += running;
    }
  };

  for (int32_t i = -radius; i <= radius; ++i) update(rowPtr(rowBegin + i), nullptr);
  emit(rowBegin, static_cast<const Acc*>(acc));
  for (int32_t y = rowBegin + 1; y < rowEnd; ++y) {
    const int32_t in = fold(y + radius, h, border);
    const int32_t out = fold(y - radius - 1, h, border);
    // The same row entering and leaving (at a repeated edge) changes nothing.
    if (in != out) update(rowPtr(y + radius), rowPtr(y - radius - 1));
    emit(y, static_cast<const Acc*>(acc));
  }
  ntiFree(acc);
  return ODKResultSuccess;
}

}  // namespace nti_box_blur_detail
