// Colour conversions at 4000x3000 (12 MP) and 128x96 (an eye sample), one thread: the public
// entry points, every variant of this CPU explicitly, and libyuv's conversions in the same run
// when it is available. The run ends with the ratios of our times to libyuv's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "base/img_convert.h"
#include "imgproc/nti_color.h"

#ifdef OCU_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

// Times NV21 and NV12 to RGB and RGB to NV21 on random frames, through the public calls, through
// the kernels in the variant table and, when it is compiled in, through libyuv. registerAll gives
// each function, kernel and size a benchmark whose name ends in the size; main then hands pairs of
// names to the reporter, which looks up the measured times by those same strings after the run.
// Each benchmark builds its own source and destination Frame before its loop, so allocation and
// filling are not timed and no pixel buffer is shared between benchmarks.
struct Size {
  int w, h;
  std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
// Both sizes are even in width and height, which the halved chroma dimensions below rely on. The
// RGB plane takes 36,000,000 bytes at 4000x3000 and 36,864 at 128x96, so a kernel is seen both on
// a long stream of data and on short rows, where its setup per row counts.
const Size kSizes[] = {{4000, 3000}, {128, 96}};

// Buffers for one picture in both layouts, so the same type serves as source or destination in
// either direction. At 4000x3000 that is 12,000,000 bytes of luma, 6,000,000 of interleaved chroma
// and 36,000,000 of RGB.
struct Frame {
  // Widening to size_t before multiplying keeps the sizes out of int arithmetic. The fixed seed
  // gives the same bytes in each benchmark and each run, so compared kernels read identical input.
  Frame(int w, int h) : w(w), h(h), y(size_t(w) * h), uv(size_t(w) * h / 2), rgb(size_t(3) * w * h) {
    std::mt19937 rng(11);
    for (auto& b : y) b = static_cast<uint8_t>(rng());
    for (auto& b : uv) b = static_cast<uint8_t>(rng());
    for (auto& b : rgb) b = static_cast<uint8_t>(rng());
  }
  // The record only points into this Frame's vectors, so the Frame must outlive it. NV12 and NV21
  // differ here in the format tag alone: the bytes are random, so either chroma order can be read
  // from them.
  OImage nv(OImageFormat f) {
    OImage img{};
    img.format = f;
    img.width = w;
    img.height = h;
    img.data[0] = y.data();
    img.data[1] = uv.data();
    // A chroma row holds w / 2 pairs of two bytes, hence the same stride as luma.
    img.stride[0] = img.stride[1] = w;
    return img;
  }
  OImage packed() {
    OImage img{};
    img.format = kOIFormatR8G8B8;
    img.width = w;
    img.height = h;
    img.data[0] = rgb.data();
    img.stride[0] = 3 * w;
    return img;
  }
  int w, h;
  std::vector<uint8_t> y, uv, rgb;
};

// Counts pixels, not bytes, so the rates of conversions in both directions are comparable.
// iterations() comes first in the product, which makes the whole multiplication 64-bit.
void setCounters(benchmark::State& state, const Frame& f) {
  state.SetItemsProcessed(state.iterations() * int64_t{f.w} * f.h);
}

void nv21ToRgb(benchmark::State& state, Size s) {
  Frame src(s.w, s.h), dst(s.w, s.h);
  const OImage in = src.nv(kOIFormatNV21);
  const OImage out = dst.packed();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ntiNV21toRGB(&in, &out));
    // Tells the compiler that memory may be read here, so it cannot drop the stores into dst,
    // which nothing else reads.
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}

void nv12ToRgb(benchmark::State& state, Size s) {
  Frame src(s.w, s.h), dst(s.w, s.h);
  const OImage in = src.nv(kOIFormatNV12);
  const OImage out = dst.packed();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ntiNV12toRGB(&in, &out));
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}

void rgbToYuv(benchmark::State& state, Size s) {
  Frame src(s.w, s.h), dst(s.w, s.h);
  const OImage in = src.packed();
  const OImage out = dst.nv(kOIFormatNV21);
  for (auto _ : state) {
    benchmark::DoNotOptimize(algo::RGBtoYUV(in, out));
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}

enum class Kernel { kNv21ToRgb, kNv12ToRgb, kRgbToNv21 };

// Times one table entry directly, without the public call around it. The entry is passed as an
// index and looked up here, before the loop; the switch inside the loop runs once per whole frame,
// so its cost is negligible.
void variant(benchmark::State& state, size_t index, Kernel k, Size s) {
  const nti::ColorVariant& v = nti::colorVariants()[index];
  Frame src(s.w, s.h), dst(s.w, s.h);
  // The last field is half the height, one step per chroma row: 1500 for 3000 luma rows. Passing
  // the full height would run past the ends of the planes.
  const nti::NvToRgbArgs nv{src.y.data(), s.w, src.uv.data(), s.w, dst.rgb.data(), 3 * s.w, s.w, s.h / 2};
  const nti::RgbToNvArgs rgb{src.rgb.data(), 3 * s.w, dst.y.data(), s.w, dst.uv.data(), s.w, s.w, s.h / 2};
  for (auto _ : state) {
    switch (k) {
      case Kernel::kNv21ToRgb:
        v.nv21ToRgb(nv);
        break;
      case Kernel::kNv12ToRgb:
        v.nv12ToRgb(nv);
        break;
      case Kernel::kRgbToNv21:
        v.rgbToNv21(rgb);
        break;
    }
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}

#ifdef OCU_HAVE_LIBYUV
// libyuv names byte orders after the little-endian word: its "RAW" is R, G, B in memory (our
// R8G8B8) and its "RGB24" is B, G, R. Both cost the same; RGB24 is timed, RAW as well for the
// matching order.
void yuvNv21ToRgb24(benchmark::State& state, Size s) {
  Frame src(s.w, s.h), dst(s.w, s.h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::NV21ToRGB24(src.y.data(), s.w, src.uv.data(), s.w,
                                                 dst.rgb.data(), 3 * s.w, s.w, s.h));
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}

void yuvNv21ToRaw(benchmark::State& state, Size s) {
  Frame src(s.w, s.h), dst(s.w, s.h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::NV21ToRAW(src.y.data(), s.w, src.uv.data(), s.w,
                                               dst.rgb.data(), 3 * s.w, s.w, s.h));
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}

void yuvNv12ToRgb24(benchmark::State& state, Size s) {
  Frame src(s.w, s.h), dst(s.w, s.h);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::NV12ToRGB24(src.y.data(), s.w, src.uv.data(), s.w,
                                                 dst.rgb.data(), 3 * s.w, s.w, s.h));
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}

// No direct packed-RGB -> NV21 exists: planar 4:2:0 first, then the chroma planes interleaved.
void yuvRgb24ToNv21(benchmark::State& state, Size s) {
  Frame src(s.w, s.h), dst(s.w, s.h);
  // Scratch planes for the intermediate I420 chroma, 2000x1500 each for the large frame. They are
  // allocated outside the loop, so only the two conversion passes are timed.
  std::vector<uint8_t> u(size_t(s.w / 2) * (s.h / 2)), v(u.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::RGB24ToI420(src.rgb.data(), 3 * s.w, dst.y.data(), s.w,
                                                 u.data(), s.w / 2, v.data(), s.w / 2, s.w, s.h));
    // V goes in as the first plane, so the output pairs are V, U as NV21 requires; the opposite
    // order would produce NV12.
    libyuv::MergeUVPlane(v.data(), s.w / 2, u.data(), s.w / 2, dst.uv.data(), s.w, s.w / 2, s.h / 2);
    benchmark::ClobberMemory();
  }
  setCounters(state, src);
}
#endif


void registerAll() {
  // Must run before the table is read below, because the table's size and indices decide which
  // variant benchmarks exist.
  nti::initColorVariants();
  for (const Size& s : kSizes) {
    const std::string n = "/" + s.name();
    benchmark::RegisterBenchmark(("ntiNV21toRGB" + n).c_str(), nv21ToRgb, s);
    benchmark::RegisterBenchmark(("ntiNV12toRGB" + n).c_str(), nv12ToRgb, s);
    benchmark::RegisterBenchmark(("RGBtoYUV" + n).c_str(), rgbToYuv, s);
#ifdef OCU_HAVE_LIBYUV
    benchmark::RegisterBenchmark(("libyuv_NV21ToRGB24" + n).c_str(), yuvNv21ToRgb24, s);
    benchmark::RegisterBenchmark(("libyuv_NV21ToRAW" + n).c_str(), yuvNv21ToRaw, s);
    benchmark::RegisterBenchmark(("libyuv_NV12ToRGB24" + n).c_str(), yuvNv12ToRgb24, s);
    benchmark::RegisterBenchmark(("libyuv_RGB24ToI420+MergeUV" + n).c_str(), yuvRgb24ToNv21, s);
#endif
    const auto& variants = nti::colorVariants();
    for (size_t i = 0; i < variants.size(); ++i) {
      const std::string v = std::string("variant_") + variants[i].name;
      // The library copies the name and captures i, the kernel and s by value, so the temporary
      // strings and loop variables may go away before the benchmark runs.
      benchmark::RegisterBenchmark((v + "_nv21ToRgb" + n).c_str(), variant, i, Kernel::kNv21ToRgb, s);
      benchmark::RegisterBenchmark((v + "_nv12ToRgb" + n).c_str(), variant, i, Kernel::kNv12ToRgb, s);
      benchmark::RegisterBenchmark((v + "_rgbToNv21" + n).c_str(), variant, i, Kernel::kRgbToNv21, s);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ocu_bench::RatioReporter reporter("Ratios (ours / other, below 1 means ours is faster):");
  const std::pair<const char*, const char*> pairs[] = {
      {"ntiNV21toRGB", "libyuv_NV21ToRGB24"}, {"ntiNV21toRGB", "libyuv_NV21ToRAW"},
      {"ntiNV12toRGB", "libyuv_NV12ToRGB24"}, {"RGBtoYUV", "libyuv_RGB24ToI420+MergeUV"},
      {"ntiNV21toRGB", "variant_scalar_nv21ToRgb"}, {"RGBtoYUV", "variant_scalar_rgbToNv21"}};
  // Six pairs at two sizes request twelve rows. The reporter skips a row when either time is
  // missing, so without libyuv, or with a filter on the command line, the table is simply shorter.
  // A time of 2 ms against 4 ms prints as 0.500x.
  for (const Size& s : kSizes) {
    for (const auto& p : pairs)
      reporter.compare(std::string(p.first) + "/" + s.name(), std::string(p.second) + "/" + s.name());
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
