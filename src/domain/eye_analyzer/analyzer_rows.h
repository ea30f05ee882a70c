// The colour sums of the analyzer's selections, written once over a byte set (simd::Bytes16,
// simd::Bytes32) and instantiated by each instruction set's unit.
#pragma once

#include <cstdint>

#include "domain/eye_analyzer/eye_analyzer.h"
#include "ntiBase/nti_cpu.h"

namespace analyzer_detail {

struct AnalyzerRows {
  nti::cpu::Isa isa;
  void (*selectedSumsRow)(const uint8_t *, const uint8_t *, const uint8_t *, int32_t, SelectedSums &);
  void (*colourSumsRow)(const uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *, int32_t,
                        SelectedSums (&)[3]);
};
extern const AnalyzerRows *const kAvx2AnalyzerRows;

// The sums of K selections of one row, BL::kStep pixels per step: pixel x is in selection k
// where a[k][x] differs from b[k][x] (from 0 where b[k] is null). The channels of a step come
// from one load of its pixels; each selection masks them and adds their bytes. A row's last
// pixels that fill no whole step are taken by one more step over its last kStep pixels, whose
// pixels already summed are masked out. Narrower rows go to `narrow`.
template <typename BL, int K>
void selectionSumsRow(const uint8_t *rgb, const uint8_t *const (&a)[K],
                      const uint8_t *const (&b)[K], int32_t width, SelectedSums *sums,
                      void (*narrow)(const uint8_t *, const uint8_t *const (&)[K],
                                     const uint8_t *const (&)[K], int32_t, SelectedSums *)) {
  using B = typename BL::B;
  constexpr int32_t kStep = BL::kStep;
  if (width < kStep) {
    narrow(rgb, a, b, width, sums);
    return;
  }
  typename BL::Sum acc[K][4];  // red, green, blue, and 255 per selected pixel
  auto step = [&](int32_t x, B fresh0, B fresh1) {
    B c[6];
    BL::loadRgb(rgb + 3 * x, c);
    const B fresh[2] = {fresh0, fresh1};
    for (int k = 0; k < K; ++k) {
      for (int half = 0; half < 2; ++half) {
        const B keep = differ(BL::maskBytes(a[k] + x, half),
                              b[k] != nullptr ? BL::maskBytes(b[k] + x, half) : BL::zero()) &
                       fresh[half];
        for (int ch = 0; ch < 3; ++ch) acc[k][ch].add(c[2 * ch + half] & keep);
        acc[k][3].add(keep);
      }
    }
  };
  const B all = BL::all();
  int32_t x = 0;
  for (; x + kStep <= width; x += kStep) step(x, all, all);
  if (x < width) {
    const int32_t last = width - kStep;
    step(last, BL::freshFrom(0, x - last), BL::freshFrom(1, x - last));
  }
  for (int k = 0; k < K; ++k) {
    sums[k].r += acc[k][0].total();
    sums[k].g += acc[k][1].total();
    sums[k].b += acc[k][2].total();
    sums[k].count += static_cast<int64_t>(acc[k][3].total() / 255);
  }
}

// The narrow rows of each set: the sixteen-byte rows of the baseline unit.
void selectionSumsNarrow1(const uint8_t *rgb, const uint8_t *const (&a)[1],
                          const uint8_t *const (&b)[1], int32_t width, SelectedSums *sums);
void selectionSumsNarrow3(const uint8_t *rgb, const uint8_t *const (&a)[3],
                          const uint8_t *const (&b)[3], int32_t width, SelectedSums *sums);

template <typename BL>
void selectedSumsRowBytes(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                          SelectedSums &sums, void (*narrow)(const uint8_t *, const uint8_t *const (&)[1],
                                                              const uint8_t *const (&)[1], int32_t,
                                                              SelectedSums *)) {
  const uint8_t *const as[1] = {a};
  const uint8_t *const bs[1] = {b};
  selectionSumsRow<BL, 1>(rgb, as, bs, width, &sums, narrow);
}

template <typename BL>
void colourSumsRowBytes(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                        const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3],
                        void (*narrow)(const uint8_t *, const uint8_t *const (&)[3],
                                       const uint8_t *const (&)[3], int32_t, SelectedSums *)) {
  const uint8_t *const as[3] = {contour, iris, pupil};
  const uint8_t *const bs[3] = {iris, pupil, nullptr};
  selectionSumsRow<BL, 3>(rgb, as, bs, width, sums, narrow);
}

}  // namespace analyzer_detail
