// Frame budget of orvaOcumendProcess on a 12 MP photograph, measured against a plain copy of the
// same frame in the same run: a 4000x3000 NV21 portrait with two faces whose four red pupils are
// all treated, debug level 6 (errors only), dumps off. The copying call has the frame copy as its
// floor; the in-place call (source and destination the same record) has no floor but the eyes.
//
// The run ends with the ratios to the copy and the heap that one call needs beyond the caller's
// images (counted by an allocator that replaces malloc in this program).
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "../tests/support/heap_counter.h"
#include "../tests/support/shipped_config.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// 0.22 of the face width is the eye's corner-to-corner width: eyes of about 120x54 pixels.
constexpr int kFaceWidth = 550;

ocu_portrait::Portrait twoFaces(int width, int height) {
  ocu_portrait::PortraitOptions options;
  options.width = width;
  options.height = height;
  options.seed = 12;
  for (int i = 0; i < 2; ++i) {
    ocu_portrait::FacePlacement placement;
    placement.centerX = width * (1 + 2 * i) / 4;
    placement.centerY = height / 2;
    placement.faceWidth = kFaceWidth;
    placement.left = ocu_portrait::PupilColour::kRed;
    placement.right = ocu_portrait::PupilColour::kRed;
    options.facePlacements.push_back(placement);
  }
  return ocu_portrait::makePortrait(options);
}

double redness(const ocu_portrait::Portrait& p, const std::vector<uint8_t>& luma,
               const std::vector<uint8_t>& chroma, const ocu_portrait::EyeMarks& eye) {
  const auto rgb = ocu_portrait::meanRgbInDisc(
      luma.data(), chroma.data(), p.yuvWidth, p.yuvHeight, p.layout, static_cast<float>(eye.pupil[1].x),
      static_cast<float>(eye.pupil[1].y), 0.7f * eye.pupilRadius);
  return rgb[0] / (0.5 * (rgb[1] + rgb[2]) + 1.0);
}

// One photograph, its destination and a handle, shared by every benchmark of the run.
class Scene {
 public:
  static Scene& get() {
    static Scene scene;
    return scene;
  }

  bool ready() const { return handle_ != nullptr && treatedEyes_ == 4; }
  const std::string& problem() const { return problem_; }

  int process(bool inPlace) {
    OImage src = source_.image();
    OImage dst = dest_.image();
    return inPlace ? orvaOcumendProcess(handle_, records_.faceInfo(), &dst, &dst)
                   : orvaOcumendProcess(handle_, records_.faceInfo(), &src, &dst);
  }
  int processNoFaces() {
    OImage src = source_.image();
    OImage dst = dest_.image();
    return orvaOcumendProcess(handle_, &noFaces_, &src, &dst);
  }
  void copyFrame() {
    std::memcpy(dest_.luma.data(), source_.luma.data(), source_.luma.size());
    std::memcpy(dest_.chroma.data(), source_.chroma.data(), source_.chroma.size());
  }
  // Puts the untreated eyes back into the destination, so that every in-place call finds red
  // pupils to treat. Whole 2x2 blocks: the treatment rewrites whole chroma pairs.
  void restoreEyes() {
    for (const ocu_portrait::FaceMarks& f : source_.faces)
      for (const ocu_portrait::EyeMarks* e : {&f.left, &f.right}) {
        const ocu_portrait::Box b = e->box.evenAligned();
        const size_t w = static_cast<size_t>(b.width());
        for (int32_t y = b.top; y <= b.bottom; ++y) {
          const size_t off = static_cast<size_t>(y) * source_.yuvWidth + b.left;
          std::memcpy(&dest_.luma[off], &source_.luma[off], w);
        }
        for (int32_t y = b.top / 2; y <= b.bottom / 2; ++y) {
          const size_t off = static_cast<size_t>(y) * source_.yuvWidth + b.left;
          std::memcpy(&dest_.chroma[off], &source_.chroma[off], w);
        }
      }
  }
  size_t frameBytes() const { return source_.luma.size() + source_.chroma.size(); }
  std::string eyeSizes() const {
    std::string s;
    for (const ocu_portrait::FaceMarks& f : source_.faces)
      for (const ocu_portrait::EyeMarks* e : {&f.left, &f.right}) {
        const ocu_portrait::Box b = e->box.evenAligned();
        s += (s.empty() ? "" : ", ") + std::to_string(b.width()) + "x" + std::to_string(b.height());
      }
    return s;
  }

  // Heap of one call beyond the caller's images, at this frame or at another size.
  ocu_heap::Usage heapOfCall(bool inPlace) {
    restoreEyes();
    ocu_heap::Scope scope;
    const int ret = process(inPlace);
    ocu_heap::Usage u = scope.finish();
    if (ret != 0) u.peakAbove = -1;
    return u;
  }

  ~Scene() {
    if (handle_ != nullptr) (void)orvaOcumendUninit(handle_);
    if (!configPath_.empty()) std::remove(configPath_.c_str());
  }

 private:
  Scene()
      : source_(twoFaces(kWidth, kHeight)),
        dest_(source_),
        records_(ocu_portrait::landmarksOf(source_.faces)) {
    const char* tmp = std::getenv("TMPDIR");
    configPath_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/frame_bench_" +
                  std::to_string(getpid()) + ".json";
    // The shipped thresholds and scales, every dump and drawing switch off.
    std::ofstream(configPath_) << ocu_test::ShippedConfig().text();
    OrvaOcumendInitParam param{};
    param.levelDebug = 6;
    param.dumpEnable = 0;
    param.pathJson = configPath_.c_str();
    param.dumpPath = "";
    handle_ = orvaOcumendInit(&param);
    if (handle_ == nullptr) {
      problem_ = "orvaOcumendInit refused the configuration";
      return;
    }
    // Every one of the four pupils must lose its red, or the budget would be measured on a
    // pipeline that stops early.
    if (process(false) != 0) {
      problem_ = "orvaOcumendProcess failed";
      return;
    }
    for (const ocu_portrait::FaceMarks& f : source_.faces)
      for (const ocu_portrait::EyeMarks* e : {&f.left, &f.right}) {
        const double before = redness(source_, source_.luma, source_.chroma, *e);
        const double after = redness(source_, dest_.luma, dest_.chroma, *e);
        if (before > 1.8 && after < 0.8 * before) ++treatedEyes_;
      }
    if (treatedEyes_ != 4) problem_ = "only " + std::to_string(treatedEyes_) + " of 4 eyes treated";
    noFaces_.faceNum = 0;
  }

  ocu_portrait::Portrait source_;
  ocu_portrait::Portrait dest_;
  ocu_tools::LandmarkRecords records_;
  OLandmarkWithFaceNum noFaces_{};
  std::string configPath_;
  OcumendHandle handle_ = nullptr;
  int treatedEyes_ = 0;
  std::string problem_;
};

bool prepared(benchmark::State& state, Scene& scene) {
  if (scene.ready()) return true;
  state.SkipWithError(scene.problem().c_str());
  return false;
}

void setBytes(benchmark::State& state, const Scene& scene) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(scene.frameBytes()));
}

void memcpyFrame(benchmark::State& state) {
  Scene& scene = Scene::get();
  for (auto _ : state) {
    scene.copyFrame();
    benchmark::ClobberMemory();
  }
  setBytes(state, scene);
}

void processCopy(benchmark::State& state) {
  Scene& scene = Scene::get();
  if (!prepared(state, scene)) return;
  for (auto _ : state) {
    if (scene.process(false) != 0) state.SkipWithError("orvaOcumendProcess failed");
    benchmark::ClobberMemory();
  }
  setBytes(state, scene);
}

void processCopyNoFaces(benchmark::State& state) {
  Scene& scene = Scene::get();
  if (!prepared(state, scene)) return;
  for (auto _ : state) {
    if (scene.processNoFaces() != 0) state.SkipWithError("orvaOcumendProcess failed");
    benchmark::ClobberMemory();
  }
  setBytes(state, scene);
}

// Includes the restore of the four eye rectangles (a few tens of kilobytes, timed on its own
// below).
void processInPlace(benchmark::State& state) {
  Scene& scene = Scene::get();
  if (!prepared(state, scene)) return;
  for (auto _ : state) {
    scene.restoreEyes();
    if (scene.process(true) != 0) state.SkipWithError("orvaOcumendProcess failed");
    benchmark::ClobberMemory();
  }
}

// The in-place call right after a copy of the whole frame (not timed), as the copying call runs
// its eyes: the 36 MB of the copy have pushed the library's code, tables and heap out of every
// cache level, so this shows what the copying call pays beyond the copy and a warm in-place
// call.
void processInPlaceAfterCopy(benchmark::State& state) {
  Scene& scene = Scene::get();
  if (!prepared(state, scene)) return;
  for (auto _ : state) {
    state.PauseTiming();
    scene.copyFrame();
    benchmark::ClobberMemory();
    state.ResumeTiming();
    if (scene.process(true) != 0) state.SkipWithError("orvaOcumendProcess failed");
    benchmark::ClobberMemory();
  }
}

void restoreEyes(benchmark::State& state) {
  Scene& scene = Scene::get();
  for (auto _ : state) {
    scene.restoreEyes();
    benchmark::ClobberMemory();
  }
}

class BudgetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Scene& scene = Scene::get();
    std::printf("\nframe %dx%d NV21 (%.1f MB), two faces, eyes %s\n", kWidth, kHeight,
                static_cast<double>(scene.frameBytes()) / 1e6, scene.eyeSizes().c_str());
    const auto copy = times_.find("memcpy_frame");
    if (copy != times_.end() && copy->second > 0) {
      std::printf("ratios to memcpy_frame (%.3f ms):\n", copy->second * 1e3);
      const struct {
        const char* name;
        const char* goal;
      } rows[] = {{"process_copy", "at most 1.15"},
                  {"process_copy_no_faces", ""},
                  {"process_in_place", "at most 0.05"},
                  {"process_in_place_after_copy", ""},
                  {"restore_eyes", ""}};
      for (const auto& row : rows) {
        const auto t = times_.find(row.name);
        if (t == times_.end()) continue;
        std::printf("  %-28s %8.3f ms  %7.4f  %s\n", row.name, t->second * 1e3,
                    t->second / copy->second, row.goal);
      }
    }
    if (!scene.ready()) return;
    if (!ocu_heap::kCounting) {
      std::printf("heap: not counted in a sanitizer build\n");
      return;
    }
    for (const bool inPlace : {false, true}) {
      const ocu_heap::Usage u = scene.heapOfCall(inPlace);
      std::printf("heap of one %s call: peak %" PRId64 " bytes (%.1f KiB) beyond the images, %" PRId64
                  " allocations, largest %" PRId64 " bytes, %" PRId64 " bytes left over\n",
                  inPlace ? "in-place" : "copying", u.peakAbove, static_cast<double>(u.peakAbove) / 1024.0,
                  u.calls, u.largest, u.leftOver);
    }
  }

 private:
  std::map<std::string, double> times_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("memcpy_frame", memcpyFrame)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("process_copy", processCopy)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("process_copy_no_faces", processCopyNoFaces)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("process_in_place", processInPlace)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("process_in_place_after_copy", processInPlaceAfterCopy)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("restore_eyes", restoreEyes)->Unit(benchmark::kMicrosecond);
  BudgetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
