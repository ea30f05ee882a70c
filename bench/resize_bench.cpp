// Resize family at 1920x1080 <-> 960x540 (the exact 2x ratios) and at a general ratio, one
// thread and on a pool of 4 workers; OpenCV's bilinear resize on one thread in the same run when
// it is available. Compare the times of rows with the same sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "imgproc/nti_resize.h"
#include "imgproc/nti_resize_rows.h"
#include "ntiBase/nti_task_pool.h"

#ifdef OCU_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The plane pointers in rec point into the heap buffer of bytes, so the two must stay together.
// Moving a BenchImage keeps the buffer and the pointers valid; a copy would still point at the
// buffer of the image it was copied from.
struct BenchImage {
  OImage rec{};
  std::vector<uint8_t> bytes;
};

// Handles formats with one byte per sample, 16-bit grey and NV21; a further format would need its
// own plane sizes here. The fixed seed gives images of the same format and size the same bytes on
// each run.
BenchImage makeImage(int format, int w, int h) {
  BenchImage img;
  const int bpp = format == kOIFormatGrayS16 ? 2 : 1;
  const bool twoPlane = format == kOIFormatNV21;
  img.rec.format = static_cast<OImageFormat>(format);
  img.rec.width = w;
  img.rec.height = h;
  img.rec.stride[0] = w * bpp;
  const size_t luma = static_cast<size_t>(w) * bpp * h;
  // NV21 adds a half-height plane of interleaved chroma: 1920x1080 needs 2073600 + 1036800 =
  // 3110400 bytes.
  img.bytes.resize(twoPlane ? luma + luma / 2 : luma);
  std::mt19937 rng(1);
  for (auto& b : img.bytes) b = static_cast<uint8_t>(rng());
  // Taken only after the resize above, which may move the buffer.
  img.rec.data[0] = img.bytes.data();
  if (twoPlane) {
    img.rec.data[1] = img.bytes.data() + luma;
    // A chroma row holds w/2 pairs of bytes, so it is as long as a luma row.
    img.rec.stride[1] = w;
  }
  return img;
}

// Selects the library call that runResize times: ntiResizeBilinearOnPool or ntiResizeOnPool. The
// 16-bit rows go through the latter.
enum Entry { kBilinear, kGeneral };

// Images and pool are set up before the timed loop, so their cost stays out of the results. With
// workers at 0 no pool is started and the resize gets a null context.
void runResize(benchmark::State& state, int format, Entry entry, int sw, int sh, int dw, int dh,
               int workers) {
  const BenchImage src = makeImage(format, sw, sh);
  BenchImage dst = makeImage(format, dw, dh);
  NtiTaskPool pool;
  NtiTaskPool* ctx = nullptr;
  if (workers > 0) {
    if (ntiTaskPoolStart(&pool, workers) != 0) {
      state.SkipWithError("pool");
      return;
    }
    ctx = &pool;
  }
  for (auto _ : state) {
    const int ret = entry == kBilinear ? ntiResizeBilinearOnPool(ctx, &src.rec, &dst.rec, 2)
                                       : ntiResizeOnPool(ctx, &src.rec, &dst.rec, 2);
    if (ret != 0) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("resize failed");
      break;
    }
    // Together with ClobberMemory this makes the compiler treat the output as read, so the writes
    // of each iteration cannot be dropped.
    benchmark::DoNotOptimize(dst.bytes.data());
    benchmark::ClobberMemory();
  }
  // Items are destination pixels: 1080 to 540 counts 960 * 540 = 518400 per iteration. NV21 chroma
  // is not counted.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dw) * dh);
}

void BM_Nti_Gray_1080_to_540(benchmark::State& s) { runResize(s, kOIFormatGray, kBilinear, 1920, 1080, 960, 540, 0); }
void BM_Nti_Gray_540_to_1080(benchmark::State& s) { runResize(s, kOIFormatGray, kBilinear, 960, 540, 1920, 1080, 0); }
void BM_Nti_Gray_1080_to_720(benchmark::State& s) { runResize(s, kOIFormatGray, kBilinear, 1920, 1080, 1280, 720, 0); }
void BM_Nti_Gray_540_to_720(benchmark::State& s) { runResize(s, kOIFormatGray, kBilinear, 960, 540, 1280, 720, 0); }
void BM_Nti_NV21_1080_to_540(benchmark::State& s) { runResize(s, kOIFormatNV21, kBilinear, 1920, 1080, 960, 540, 0); }
void BM_Nti_NV21_540_to_1080(benchmark::State& s) { runResize(s, kOIFormatNV21, kBilinear, 960, 540, 1920, 1080, 0); }
void BM_Nti_S16_1080_to_540(benchmark::State& s) { runResize(s, kOIFormatGrayS16, kGeneral, 1920, 1080, 960, 540, 0); }
void BM_Nti_S16_540_to_1080(benchmark::State& s) { runResize(s, kOIFormatGrayS16, kGeneral, 960, 540, 1920, 1080, 0); }
void BM_Nti_Gray_1080_to_540_4workers(benchmark::State& s) { runResize(s, kOIFormatGray, kBilinear, 1920, 1080, 960, 540, 4); }
void BM_Nti_Gray_540_to_1080_4workers(benchmark::State& s) { runResize(s, kOIFormatGray, kBilinear, 960, 540, 1920, 1080, 4); }
void BM_Nti_Gray_1080_to_720_4workers(benchmark::State& s) { runResize(s, kOIFormatGray, kBilinear, 1920, 1080, 1280, 720, 4); }

BENCHMARK(BM_Nti_Gray_1080_to_540)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nti_Gray_540_to_1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nti_Gray_1080_to_720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nti_Gray_540_to_720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nti_NV21_1080_to_540)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nti_NV21_540_to_1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nti_S16_1080_to_540)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nti_S16_540_to_1080)->Unit(benchmark::kMicrosecond);
// Wall-clock time, because the CPU time of the calling thread would leave out work done on the
// pool's threads.
BENCHMARK(BM_Nti_Gray_1080_to_540_4workers)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Nti_Gray_540_to_1080_4workers)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Nti_Gray_1080_to_720_4workers)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef OCU_HAVE_OPENCV
void runOpenCv(benchmark::State& state, int type, int sw, int sh, int dw, int dh) {
  // Matches the rows that run without a pool.
  cv::setNumThreads(1);
  // Mat takes rows before columns, while cv::Size below takes the width first.
  cv::Mat src(sh, sw, type);
  // The upper bound is exclusive, so samples reach 254 or 32766 and are never negative.
  cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(type == CV_16SC1 ? 32767 : 255));
  // Already has the size and type of the result, so cv::resize reuses this buffer and no
  // allocation is timed.
  cv::Mat dst(dh, dw, type);
  for (auto _ : state) {
    cv::resize(src, dst, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dw) * dh);
}

void BM_OpenCV_Gray_1080_to_540(benchmark::State& s) { runOpenCv(s, CV_8UC1, 1920, 1080, 960, 540); }
void BM_OpenCV_Gray_540_to_1080(benchmark::State& s) { runOpenCv(s, CV_8UC1, 960, 540, 1920, 1080); }
void BM_OpenCV_Gray_1080_to_720(benchmark::State& s) { runOpenCv(s, CV_8UC1, 1920, 1080, 1280, 720); }
void BM_OpenCV_Gray_540_to_720(benchmark::State& s) { runOpenCv(s, CV_8UC1, 960, 540, 1280, 720); }
void BM_OpenCV_S16_1080_to_540(benchmark::State& s) { runOpenCv(s, CV_16SC1, 1920, 1080, 960, 540); }
void BM_OpenCV_S16_540_to_1080(benchmark::State& s) { runOpenCv(s, CV_16SC1, 960, 540, 1920, 1080); }

BENCHMARK(BM_OpenCV_Gray_1080_to_540)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV_Gray_540_to_1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV_Gray_1080_to_720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV_Gray_540_to_720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV_S16_1080_to_540)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV_S16_540_to_1080)->Unit(benchmark::kMicrosecond);
#endif

// Each row loop of a variant on one 1080p row of random samples, timed one by one so that a
// variant's rows can be compared with another build's. The rows lie at fixed offsets of one
// aligned block, so that the addresses of sources and outputs relative to each other (which
// decide what the caches make of them) are the same in every build.
struct RowData {
  // 3904 elements: two for each of the 1920 columns, plus 64 to spare.
  static constexpr int kW = 1920, kN = 2 * kW + 64;
  alignas(64) uint8_t a[kN], b[kN], out8[kN];
  alignas(64) uint16_t x0[kW], w[kW], h0[kW], h1[kW], out16[kW];
  alignas(64) int16_t s0[kN], s1[kN], outS[kN];
  // All values come from one generator in a fixed order, so adding or moving a draw changes the
  // data that follows it.
  RowData() {
    std::mt19937 rng(3);
    for (int i = 0; i < kN; ++i) {
      a[i] = static_cast<uint8_t>(rng());
      b[i] = static_cast<uint8_t>(rng());
      // The subtraction is unsigned and may wrap; the cast brings back the signed value. A
      // remainder of 100 gives -3900, and the range is -4000 to 3999.
      s0[i] = static_cast<int16_t>(rng() % 8000 - 4000);
      s1[i] = static_cast<int16_t>(rng() % 8000 - 4000);
    }
    for (int x = 0; x < kW; ++x) {
      // The last column gives 1919 * 1279 / 1920 = 1278, so the sample after it, 1279, is still
      // inside a 1280-sample source.
      x0[x] = static_cast<uint16_t>(x * 1279 / kW);  // 1280 -> 1920 columns
      // 257 values, so both ends, 0 and 256, can occur.
      w[x] = static_cast<uint16_t>(rng() % 257);
      // At most 65280, which is 255 * 256 and still fits 16 bits.
      h0[x] = static_cast<uint16_t>(rng() % (255 * 256 + 1));
      h1[x] = static_cast<uint16_t>(rng() % (255 * 256 + 1));
    }
  }
};

template <typename Call>
void resizeRow(benchmark::State& state, Call call) {
  // One block per instantiation, that is per lambda type. The same row of two variants has the
  // same type, so both run on the same addresses. The block stays allocated until exit.
  static auto* d = new RowData;
  for (auto _ : state) {
    call(*d);
    benchmark::ClobberMemory();
  }
  // Counts 1920 items per iteration whichever row loop runs.
  state.SetItemsProcessed(state.iterations() * RowData::kW);
}

// Registration only stores the calls; they run later from main. The lambdas therefore hold v by
// value, and the table it points to must live until the benchmarks have run.
void registerRows(const nti::ResizeRows* v) {
  using D = RowData;
  constexpr int n = D::kW;
  auto add = [&](const char* row, auto call) {
    benchmark::RegisterBenchmark(("row_" + std::string(row) + "/" + v->name).c_str(),
                                 resizeRow<decltype(call)>, call);
  };
  add("lerpU8", [v](D& d) { v->lerpRowU8(d.a, 1280, d.x0, d.w, n, d.out16); });
  add("blendU16", [v](D& d) { v->blendRowU16(d.h0, d.h1, 77, n, d.out8); });
  add("reduce2U8", [v](D& d) { v->reduce2RowU8(d.a, d.b, n, d.out8); });
  add("reduce2S16", [v](D& d) { v->reduce2RowS16(d.s0, d.s1, n, d.outS); });
  add("doubleU8", [v](D& d) { v->doubleRowU8(d.a, n, d.out8); });
  add("nearHalfU8", [v](D& d) { v->nearHalfRowU8(d.a, d.b, n, d.out8); });
  add("doubleS16", [v](D& d) { v->doubleRowS16(d.s0, n, d.outS); });
  add("nearHalfS16", [v](D& d) { v->nearHalfRowS16(d.s0, d.s1, n, d.outS); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistyped option.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ocu_bench::RatioReporter reporter("Ratios (ours / other, below 1 means ours is faster):");
  // These suffixes must match the benchmark function names, which BENCHMARK uses as row names.
  // Without OpenCV the second row of each pair is not registered.
  for (const char* c : {"Gray_1080_to_540", "Gray_540_to_1080", "Gray_1080_to_720",
                        "Gray_540_to_720", "S16_1080_to_540", "S16_540_to_1080"}) {
    reporter.compare(std::string("BM_Nti_") + c, std::string("BM_OpenCV_") + c);
  }
  // Here the single-threaded row is the other side, so a ratio below 1 means the pool is faster.
  for (const char* c : {"Gray_1080_to_540", "Gray_540_to_1080", "Gray_1080_to_720"}) {
    reporter.compare(std::string("BM_Nti_") + c + "_4workers", std::string("BM_Nti_") + c);
  }
  // Has to come before RunSpecifiedBenchmarks, which runs what is registered by then.
  for (const nti::ResizeRows* v : nti::availableResizeRows()) registerRows(v);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
