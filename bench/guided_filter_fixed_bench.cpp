// The fixed-point guided filter on 1080p: on the calling thread and over task pools of 1, 2 and
// 4 workers, next to the single-threaded float mode. Ratios (speed-ups) are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_ratio.h"
#include "imgproc/nti_guided_filter.h"
#include "ntiBase/nti_task_pool.h"

namespace {

constexpr float kEps = 0.01f;
constexpr int kW = 1920, kH = 1080, kKsize = 17;

using ocu_bench::Grey;

// workers < 0: no task pool at all; otherwise a pool with that many workers.
void guided(benchmark::State& state, int mode, int workers) {
  Grey I(kW, kH, 1), p(kW, kH, 2), q(kW, kH, 3);
  NtiTaskPool tasks;
  if (workers > 0 && ntiTaskPoolStart(&tasks, workers) != 0) {
    state.SkipWithError("task pool did not start");
    return;
  }
  NtiTaskPool* ctx = workers < 0 ? nullptr : &tasks;
  for (auto _ : state) {
    const int ret = ntiCVGuidedFilter(ctx, &I.rec, &p.rec, &q.rec, kKsize, 2,
                                      static_cast<int16_t>(mode), nullptr, kEps);
    if (ret != 0) state.SkipWithError("guided filter failed");
    benchmark::DoNotOptimize(q.px.data());
  }
  ntiTaskPoolStop(&tasks);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ocu_bench::RatioReporter reporter;
  // Wall-clock time: the work of the pool's workers is what is being measured.
  auto add = [](const char* name, int mode, int workers) {
    benchmark::RegisterBenchmark(name, guided, mode, workers)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("float_1080p_k17", kNtiGuidedModeFloat, -1);
  add("fixed_1080p_k17/inline", kNtiGuidedModeFixed, -1);
  add("fixed_1080p_k17/workers:1", kNtiGuidedModeFixed, 1);
  add("fixed_1080p_k17/workers:2", kNtiGuidedModeFixed, 2);
  add("fixed_1080p_k17/workers:4", kNtiGuidedModeFixed, 4);
  add("fixed_dither_1080p_k17/workers:4", kNtiGuidedModeFixed | kNtiGuidedModeDither, 4);
  reporter.compare("fixed_1080p_k17/workers:1", "fixed_1080p_k17/workers:2");
  reporter.compare("fixed_1080p_k17/workers:1", "fixed_1080p_k17/workers:4");
  reporter.compare("fixed_1080p_k17/inline", "fixed_1080p_k17/workers:4");
  reporter.compare("float_1080p_k17", "fixed_1080p_k17/inline");
  reporter.compare("float_1080p_k17", "fixed_1080p_k17/workers:4");
  reporter.compare("fixed_1080p_k17/workers:4", "fixed_dither_1080p_k17/workers:4");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
