// Guided filter and window sums, single thread; with OpenCV's contrib modules present, its
// full-resolution guided filter at the same radius in the same run. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_ratio.h"
#include "imgproc/nti_box_filter.h"
#include "imgproc/nti_box_filter_rows.h"
#include "imgproc/nti_guided_filter.h"

#if defined(OCU_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#endif

namespace {

// Times the guided filter at three levels: the complete call, its four window sums, and each row
// loop alone, once for every available variant of the row functions. The first two force a variant
// through ScopedIsa, while the row benchmarks call the variant's function pointers directly. When
// OpenCV is built in, its guided filter and box filters run on planes of the same size. main
// registers everything and names the pairs that RatioReporter divides at the end, so the names
// given to both must match exactly.
constexpr float kEps = 0.01f;

using ocu_bench::Grey;

void guided(benchmark::State& state, int w, int h, int ksize, const nti::BoxFilterRows* rows) {
  Grey I(w, h, 1), p(w, h, 2), q(w, h, 3);
  // Holds the choice of variant until the function returns, so it must be in place before the loop
  // starts.
  const nti::cpu::ScopedIsa force(rows->isa);
  for (auto _ : state) {
    const int ret = ntiCVGuidedFilter(nullptr, &I.rec, &p.rec, &q.rec, ksize, 2, 1, nullptr, kEps);
    if (ret != 0) state.SkipWithError("guided filter failed");
    benchmark::DoNotOptimize(q.px.data());
  }
  // An item is one pixel, which makes the rates of different plane sizes comparable.
  state.SetItemsProcessed(state.iterations() * w * h);
}

// The four window sums of the guided filter on a reduced 1080p plane (k = 17 / 2).
void boxSums(benchmark::State& state, const nti::BoxFilterRows* rows) {
  const int w = 960, h = 540, k = 8, r = k / 2;
  // Room for the row plus margins, rounded up to a multiple of 4: 960 + 8 + 2 = 970 becomes 972.
  const int pitch = (w + 2 * r + 2 + 3) / 4 * 4;
  const int planeRows = h + k + 1 + r;
  std::vector<uint8_t> I(static_cast<size_t>(pitch) * planeRows), p(I.size());
  std::mt19937 rng(5);
  for (auto& b : I) b = static_cast<uint8_t>(rng());
  for (auto& b : p) b = static_cast<uint8_t>(rng());
  // Leaves k + 1 = 9 rows above the image and r + 1 = 5 columns to its left. Of the 553 rows
  // allocated, 9 + 540 are then used and r = 4 remain below, so a window reaching past the edge
  // still reads inside the buffer.
  uint8_t* bI = I.data() + (k + 1) * pitch + r + 1;
  uint8_t* bp = p.data() + (k + 1) * pitch + r + 1;
  const int bandMax = ntiBoxBandMax(w, k);
  // At most 540 / 8 = 67 rows, which makes the scratch buffer at most 67 + 10 = 77 rows of the
  // pitch.
  const int band = std::min(h / 8, bandMax);
  // Four planes of w * h sums, one after another: the first call starts at plane 0, the second at
  // plane 2 and the third at plane 3.
  std::vector<int32_t> sums(4 * w * h), scratch(static_cast<size_t>(pitch) * (band + 2 * r + 2));
  const nti::cpu::ScopedIsa force(rows->isa);
  for (auto _ : state) {
    // The results are combined with OR, so a failure in any of the three calls is noticed.
    int ret = ntiBoxSumU8AndSquare(bI, w, h, pitch, k, sums.data(), bandMax);
    ret |= ntiBoxSumU8(bp, w, h, pitch, scratch.data(), k, sums.data() + 2 * w * h, bandMax);
    ret |= ntiBoxSumU8Product(bI, bp, w, h, pitch, scratch.data(), k, sums.data() + 3 * w * h,
                              bandMax);
    if (ret != 0) state.SkipWithError("box sums failed");
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// Each row loop of a variant on one 1080p row (window 17), on random samples: the rows are
// timed one by one so that a variant's rows can be compared with another build's.
struct RowData {
  static constexpr int kW = 1920, kK = 17;
  std::vector<uint8_t> a, b, out8;
  std::vector<uint32_t> top, bottom, cur, curSq;
  std::vector<int32_t> s0, s1, s2, s3, out32;
  std::vector<float> f0, f1, f2, f3, out;
  RowData() {
    std::mt19937 rng(11);
    // One length for every buffer, outputs included: 2 * 1920 + 17 + 8 = 3865 elements, which
    // covers a row at double width as well as a row extended by the window.
    const int n = 2 * kW + kK + 8;
    auto bytes = [&] { std::vector<uint8_t> v(n); for (auto& x : v) x = static_cast<uint8_t>(rng()); return v; };
    auto words = [&] { std::vector<uint32_t> v(n); for (auto& x : v) x = rng(); return v; };
    // Values below 70000 stay within what a 17 x 17 window of bytes can sum to, 289 * 255 = 73695.
    auto sums = [&] { std::vector<int32_t> v(n); for (auto& x : v) x = static_cast<int32_t>(rng() % 70000); return v; };
    auto floats = [&] { std::vector<float> v(n); for (auto& x : v) x = static_cast<float>(rng() % 1000) / 7.0f; return v; };
    // The generator is shared, so the order of these calls decides which values each buffer gets;
    // changing it changes the data that is timed.
    a = bytes(); b = bytes(); out8 = bytes();
    top = words(); bottom = words(); cur = words(); curSq = words();
    s0 = sums(); s1 = sums(); s2 = sums(); s3 = sums(); out32 = sums();
    f0 = floats(); f1 = floats(); f2 = floats(); f3 = floats(); out = floats();
  }
};

template <typename Call>
void boxRow(benchmark::State& state, Call call) {
  // There is one RowData per type of call. The variants of a row pass the same lambda type and so
  // work on the same buffers, which are filled before the timing loop begins.
  static RowData d;
  for (auto _ : state) {
    call(d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * RowData::kW);
}

// The lambdas run long after this function has returned, so they hold v by value, and the table it
// points to must outlive the benchmark run.
void registerRows(const nti::BoxFilterRows* v) {
  using D = RowData;
  constexpr int w = D::kW, k = D::kK;
  const std::string n = v->name;
  auto add = [&](const char* row, auto call) {
    // The generic lambda gives each row its own instantiation of boxRow, so the call is made
    // through a known type and only the variant's function pointer is indirect.
    benchmark::RegisterBenchmark(("row_" + std::string(row) + "/" + n).c_str(), boxRow<decltype(call)>, call);
  };
  add("tableU8", [v](D& d) { v->tableRowU8(d.a.data(), w, d.top.data(), d.cur.data()); });
  add("tableU8AndSquare", [v](D& d) {
    v->tableRowU8AndSquare(d.a.data(), w, d.top.data(), d.cur.data(), d.bottom.data(), d.curSq.data());
  });
  add("tableU8Product", [v](D& d) { v->tableRowU8Product(d.a.data(), d.b.data(), w, d.top.data(), d.cur.data()); });
  add("windowSum", [v](D& d) { v->windowSumRow(d.top.data(), d.bottom.data(), k, w, d.out32.data()); });
  // 289 is the area of the window, 17 * 17.
  add("windowMean", [v](D& d) { v->windowMeanRow(d.f0.data(), d.f1.data(), k, w, 289.0f, d.out.data()); });
  // The constants belong to the same window: 1 / 289 is the inverse of its area, and 2.89 is kEps
  // times the area, 0.01 * 289.
  add("coefficient", [v](D& d) {
    v->coefficientRow(d.s0.data(), d.s1.data(), d.s2.data(), d.s3.data(), w, 1.0f / 289, 2.89f, d.f2.data(), d.f3.data());
  });
  add("output", [v](D& d) { v->outputRow(d.f0.data(), d.f1.data(), d.a.data(), w, d.out8.data()); });
  // The two weights add up to 1.
  add("outputBlend", [v](D& d) {
    v->outputRowBlend(d.f0.data(), d.f1.data(), d.f2.data(), d.f3.data(), 0.25f, 0.75f, d.a.data(), w, d.out8.data());
  });
  add("halveU8", [v](D& d) { v->halveRowU8(d.a.data(), w, d.out8.data()); });
  add("blendU8", [v](D& d) { v->blendRowsU8(d.a.data(), d.b.data(), 77, w, d.out8.data()); });
  add("doubleF32", [v](D& d) { v->doubleRowF32(d.f0.data(), d.f1.data(), d.f2.data(), 1, w, d.out.data()); });
}

#if defined(OCU_HAVE_OPENCV)
// A radius of r corresponds to a window of 2r + 1, so radius 8 is set against window 17 and radius
// 4 against window 9.
void opencvGuided(benchmark::State& state, int w, int h, int radius) {
  // Keeps OpenCV to one thread, as the comparison is between single-threaded runs.
  cv::setNumThreads(1);
  Grey I(w, h, 1), p(w, h, 2);
  const cv::Mat guide(h, w, CV_8UC1, I.px.data()), src(h, w, CV_8UC1, p.px.data());
  cv::Mat dst;
  // OpenCV filters 8-bit images on intensities 0 ... 255.
  const double eps = kEps * 255.0 * 255.0;
  for (auto _ : state) {
    cv::ximgproc::guidedFilter(guide, src, dst, radius, eps, -1);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// The same four window sums with OpenCV's box filters: an 8 x 8 window reaching one more pixel
// left and up (OpenCV's default anchor), reflected borders without repeating the edge, sums
// not normalised. Its squared sums come out in float, the others in 32-bit integers.
void opencvBoxSums(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = 960, h = 540, k = 8;
  Grey I(w, h, 1), p(w, h, 2);
  const cv::Mat mi(h, w, CV_8UC1, I.px.data()), mp(h, w, CV_8UC1, p.px.data());
  cv::Mat sI, sII, sp, prod, sIp;
  const cv::Size window(k, k);
  for (auto _ : state) {
    cv::boxFilter(mi, sI, CV_32S, window, cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
    cv::sqrBoxFilter(mi, sII, CV_32F, window, cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
    cv::boxFilter(mp, sp, CV_32S, window, cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
    // The products need the wider type: 255 * 255 = 65025 would saturate in 8 bits.
    cv::multiply(mi, mp, prod, 1.0, CV_32S);
    cv::boxFilter(prod, sIp, CV_32S, window, cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
    benchmark::DoNotOptimize(sIp.data);
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ocu_bench::RatioReporter reporter;
  // The variant that the library selects by itself; the OpenCV ratios below are taken against this
  // one.
  const nti::BoxFilterRows& best = nti::boxFilterRows();
  const std::string bestName = best.name;
  for (const nti::BoxFilterRows* v : nti::availableBoxFilterRows()) {
    const std::string n = v->name;
    benchmark::RegisterBenchmark(("guided_1080p_k17/" + n).c_str(), guided, 1920, 1080, 17, v)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("guided_eye_128x96_k9/" + n).c_str(), guided, 128, 96, 9, v)
        ->Unit(benchmark::kMicrosecond);
    // The size and window of one eye of the face in eye_stages_bench.
    benchmark::RegisterBenchmark(("guided_eye_122x54_k25/" + n).c_str(), guided, 122, 54, 25, v)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("box_sums_960x540_k8/" + n).c_str(), boxSums, v)
        ->Unit(benchmark::kMillisecond);
    registerRows(v);
    // The scalar variant is the reference and gets no ratio to itself. The reporter drops a pair
    // when either name was not timed, so a filtered run simply prints fewer rows.
    if (v != nti::scalarBoxFilterRows()) {
      reporter.compare("guided_1080p_k17/scalar", "guided_1080p_k17/" + n);
      reporter.compare("box_sums_960x540_k8/scalar", "box_sums_960x540_k8/" + n);
    }
  }
#if defined(OCU_HAVE_OPENCV)
  benchmark::RegisterBenchmark("opencv_guided_1080p_r8", opencvGuided, 1920, 1080, 8)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("opencv_guided_eye_128x96_r4", opencvGuided, 128, 96, 4)
      ->Unit(benchmark::kMicrosecond);
  // Above 1 means that OpenCV took longer, since the first name's time is divided by the second's.
  reporter.compare("opencv_guided_1080p_r8", "guided_1080p_k17/" + bestName);
  reporter.compare("opencv_guided_eye_128x96_r4", "guided_eye_128x96_k9/" + bestName);
  benchmark::RegisterBenchmark("opencv_box_sums_960x540_k8", opencvBoxSums)
      ->Unit(benchmark::kMillisecond);
  reporter.compare("opencv_box_sums_960x540_k8", "box_sums_960x540_k8/" + bestName);
#else
  std::printf("OpenCV with contrib modules not found: no peer in this run\n");
#endif
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
