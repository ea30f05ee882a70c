// The refinement of one eye (Gaussian, red-map and guided masks) against the conversion of its
// sample to RGB, side by side on eye-sized samples, single thread. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "base/img_convert.h"
#include "domain/eye_refiner/eye_refiner.h"
#include "domain/eye_refiner/refiner.h"

namespace {

// An eye of the given sample size as the analyzer leaves it: NV21 sample with a red pupil, its
// RGB conversion, the iris ellipse and the shipped refine settings.
struct Eye {
  // Shared by the benchmarks as both input and output: the samples are read from it, and the masks
  // end up in its componentMask.
  ReportSingleEye report;
  RefineControl control{150.0f, 0.8f, 0.5f, 0.01f};

  // Builds the eye in three stages: an RGB picture is painted, converted to NV21, and converted
  // back. sampleRGB therefore holds what the NV21 round trip leaves of the colours, not the
  // painted values.
  Eye(int w, int h) {
    report.isTreatable = true;
    report.isRedEye = true;
    // The last two arguments are the last column and row, so 128x96 gives 127 and 95.
    report.rectEye = Rect(0, 0, w - 1, h - 1);
    report.centerPupilLocal = Coord{w / 2, h / 2};
    // The iris scales with the sample height: 96 rows give a radius of about 22 pixels and 160
    // rows about 37. The ellipse axes lie 5% to either side of it, so the Gaussian mask gets a
    // real, tilted ellipse rather than a circle.
    const float iris = h * 0.23f;
    report.radiusIrisSet.radiusAvg = iris;
    report.radiusIrisSet.radiusEllipseMajor = iris * 1.05f;
    report.radiusIrisSet.radiusEllipseMinor = iris * 0.95f;
    report.postureEyeball.angleMinorAxis = -12.0f;
    SImageRGB rgb;
    if (rgb.createBySize(w, h) != 0) return;
    // A fixed seed paints the same pixels in every run, so times of different benchmarks and runs
    // refer to equal input.
    std::mt19937 rng(7);
    const OImage& o = rgb.getOImage();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Distance from the point also stored in centerPupilLocal, so the painted rings and the
        // reported geometry agree.
        const float d = std::hypot(float(x - w / 2), float(y - h / 2));
        uint8_t* p = o.data[0] + y * o.stride[0] + 3 * x;
        // Noise from -4 to 4, one value for the three channels of a pixel. The base colours span
        // 40 to 215, so the sums stay within 36 to 219 and the casts to uint8_t cannot wrap.
        const int n = static_cast<int>(rng() % 9) - 4;
        // Three rings: pupil inside half the iris radius, then iris, then surroundings. With 96
        // rows, a pixel 5 away from the centre is red (200, 40, 45), one 15 away is iris (90, 110,
        // 140) and one 30 away is light (215, 200, 190).
        const int r = d < iris * 0.5f ? 200 : d < iris ? 90 : 215;
        const int g = d < iris * 0.5f ? 40 : d < iris ? 110 : 200;
        const int b = d < iris * 0.5f ? 45 : d < iris ? 140 : 190;
        p[0] = static_cast<uint8_t>(r + n);
        p[1] = static_cast<uint8_t>(g + n);
        p[2] = static_cast<uint8_t>(b + n);
      }
    if (report.sampleYUV.createBySize(w, h) != 0 || report.sampleYUV.setFormat(kOIFormatNV21) != 0 ||
        algo::colorTrans(rgb.toOImage(), report.sampleYUV.toOImage()) != 0)
      return;
    if (report.sampleRGB.createBySize(w, h) != 0) return;
    (void)algo::colorTrans(report.sampleYUV.toOImage(), report.sampleRGB.toOImage());
  }
};

// The baseline: repeats the NV21 to RGB conversion that ended the Eye constructor, writing over
// the same sampleRGB.
void convertSample(benchmark::State& state, int w, int h) {
  Eye eye(w, h);
  const OImage yuv = eye.report.sampleYUV.toOImage();
  const OImage rgb = eye.report.sampleRGB.toOImage();
  for (auto _ : state) {
    if (algo::colorTrans(yuv, rgb) != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(rgb.data[0]);
  }
  // Items are pixels, so the reported rates can be compared between the two sample sizes.
  state.SetItemsProcessed(state.iterations() * w * h);
}

// The refiner's whole work on one eye: the three masks are made and filled.
void refineEye(benchmark::State& state, int w, int h) {
  Eye eye(w, h);
  EyeRefiner refiner;
  // The settings have to be in place before refineMasks, which receives just the report.
  refiner.setRefineControl(eye.control);
  for (auto _ : state) {
    if (refiner.refineMasks(eye.report) != 0) state.SkipWithError("refinement failed");
    benchmark::DoNotOptimize(eye.report.componentMask.maskRefined.getOImage().data[0]);
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

enum class Step { kGauss, kRedMap, kGuided };

// Times one mask at a time by calling the refiner's function directly, with the arguments taken
// from the report and the control settings.
void refineStep(benchmark::State& state, int w, int h, Step step) {
  Eye eye(w, h);
  EyeRefiner refiner;
  refiner.setRefineControl(eye.control);
  // One untimed full refinement first: the guided step reads maskGuass and maskRedmap, which must
  // already be filled when it is timed alone.
  if (refiner.refineMasks(eye.report) != 0) {
    state.SkipWithError("refinement failed");
    return;
  }
  ReportSingleEye& r = eye.report;
  ComponentMask& m = r.componentMask;
  for (auto _ : state) {
    int ret = 0;
    switch (step) {
      case Step::kGauss:
        ret = refiner::getEllipseGauseMask(r.radiusIrisSet, r.centerPupilLocal, m.maskGuass,
                                           eye.control.scaleSigmaOfGuass,
                                           r.postureEyeball.angleMinorAxis);
        break;
      case Step::kRedMap:
        ret = refiner::getRedMapMask(r.sampleRGB, m.maskRedmap, eye.control.scaleOfRedRatio);
        break;
      case Step::kGuided:
        // The radius is in pixels, derived from the average iris radius, so the work may differ
        // between the two eye sizes.
        ret = refiner::getGuideFilteredMask(m.maskGuass, m.maskRedmap, m.maskRefined,
                                            r.radiusIrisSet.radiusAvg * eye.control.scaleRadiusOfGuide,
                                            eye.control.scaleEpsilonOfGuide);
        break;
    }
    if (ret != 0) state.SkipWithError("mask failed");
    // Makes the compiler treat the mask writes as observable, so they are not dropped or moved out
    // of the loop.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ocu_bench::RatioReporter reporter;
  // 128x96: an eye of a face about 500 pixels wide; 256x160: a close-up on a 12 MP frame.
  const struct {
    int w, h;
  } sizes[] = {{128, 96}, {256, 160}};
  for (const auto& s : sizes) {
    // The size suffix, such as 128x96, keeps the names of the two rounds apart; the compare calls
    // below must spell the same names.
    const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
    benchmark::RegisterBenchmark(("convert_sample/" + size).c_str(), convertSample, s.w, s.h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("refine_eye/" + size).c_str(), refineEye, s.w, s.h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("gauss_mask/" + size).c_str(), refineStep, s.w, s.h, Step::kGauss)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("red_map/" + size).c_str(), refineStep, s.w, s.h, Step::kRedMap)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("guided_mask/" + size).c_str(), refineStep, s.w, s.h, Step::kGuided)
        ->Unit(benchmark::kMicrosecond);
    reporter.compare("refine_eye/" + size, "convert_sample/" + size);
    reporter.compare("gauss_mask/" + size, "convert_sample/" + size);
    reporter.compare("red_map/" + size, "convert_sample/" + size);
    reporter.compare("guided_mask/" + size, "convert_sample/" + size);
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
