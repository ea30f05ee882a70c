// What one face costs, processor by processor: a synthetic portrait with one face whose two red
// pupils are treated (eyes of about 122x54 pixels, as in the frame budget benchmark), the
// production program run once to fill the context, then every processor timed on its own over
// that context, the whole face, and a call of the entry point that has no face to treat.
//
// Every processor rebuilds what it writes, so repeating one sees the same input each time; the
// treater recolours the RGB samples in place, so they are put back before each of its runs (the
// copy of the two samples is timed on its own as restore_samples).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "../tests/support/shipped_config.h"
#include "framework/ocumend_engine.h"
#include "interface/orva_ocumend_internal.h"
#include "interface/production_program.h"
#include "orva_ocumend_api.h"
#include "portrait/portrait.h"

namespace {

// Builds one Face the first time it is asked for and lets every benchmark share it. Its
// constructor writes a configuration file, opens a handle, prepares a context and runs the program
// over it, keeping a copy of the RGB samples on the way. The stage and whole-face benchmarks then
// call the same processors on that same context, so the samples must be put back between
// treatments. A failed preparation leaves a message that the benchmarks report instead of a time.
// ShareReporter finally divides each time by that of whole_face.
constexpr int kWidth = 1200;
constexpr int kHeight = 900;
constexpr int kFaceWidth = 550;  // eyes of about 122x54 pixels

class Face {
 public:
  // Constructed on the first call, which main makes before registering anything, so the
  // preparation is never inside a timed loop.
  static Face& get() {
    static Face face;
    return face;
  }

  bool ready() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  ProcessorContext& context() { return context_; }
  Processor& stage(size_t i) { return *program_[i]; }
  size_t stages() const { return program_.size(); }
  std::string stageName(size_t i) const { return program_[i]->getName(); }

  // The RGB samples as the analyzer left them.
  void restoreSamples() {
    ReportSingleEye* reports[2] = {&context_.reportLeft, &context_.reportRight};
    for (int i = 0; i < 2; ++i) {
      const OImage& o = reports[i]->sampleRGB.getOImage();
      const size_t bytes = static_cast<size_t>(o.stride[0]) * static_cast<size_t>(o.height);
      // The size check skips the copy when no samples were kept, as after an early return of the
      // constructor, or when a sample's size has changed since.
      if (bytes == pristine_[i].size()) std::memcpy(o.data[0], pristine_[i].data(), bytes);
    }
  }

  int processNoFaces() {
    OImage img = source_.image();
    // The same record is source and destination, so this is the in-place form of the call.
    return orvaOcumendProcess(handle_, &noFaces_, &img, &img);
  }

  ~Face() {
    if (handle_ != nullptr) (void)orvaOcumendUninit(handle_);
    if (!configPath_.empty()) std::remove(configPath_.c_str());
  }

 private:
  // Members are initialised in the order they are declared: dest_ and records_ both read source_,
  // so source_ has to stay declared before them.
  Face() : source_(portrait()), dest_(source_), records_(ocu_portrait::landmarksOf(source_.faces)) {
    const char* tmp = std::getenv("TMPDIR");
    // The process id in the name keeps two runs at the same time from sharing a file.
    configPath_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/eye_stages_" +
                  std::to_string(getpid()) + ".json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before orvaOcumendInit and parseJsonFile are given its path.
    std::ofstream(configPath_) << ocu_test::ShippedConfig().text();
    OrvaOcumendInitParam param{};
    param.levelDebug = 6;
    param.pathJson = configPath_.c_str();
    param.dumpPath = "";
    handle_ = orvaOcumendInit(&param);
    // The file is read twice: the handle serves only processNoFaces, while algo_ drives the
    // processors that are timed one by one.
    if (handle_ == nullptr || parseJsonFile(configPath_.c_str(), &algo_) != 0) {
      problem_ = "the configuration was refused";
      return;
    }
    // Set after the parse, so that values from the file cannot replace them.
    algo_.deRedEnable = true;
    algo_.levelDebug = 6;
    srcImg_ = source_.image();
    dstImg_ = dest_.image();
    // algo_ points at members of this object, which must therefore stay where it is; the static in
    // get() does.
    algo_.pSrcImg = &srcImg_;
    algo_.pDstImg = &dstImg_;
    // Exactly one entry is required, because oosMarked[0] is the face that the context is prepared
    // for.
    if (convertLandmarks(*records_.faceInfo(), algo_.oosMarked) != 0 || algo_.oosMarked.size() != 1) {
      problem_ = "the landmarks were refused";
      return;
    }
    for (const ProcessorFactory& factory : productionFactories())
      program_.push_back(factory(algo_));
    OcumendEngine::prepareContextByAlgoHandle(context_, &algo_);
    if (OcumendEngine::prepareContextByBinocular(context_, algo_.oosMarked[0]) != 0) {
      problem_ = "the face was refused";
      return;
    }
    // One run in program order gives each processor, when timed alone later, the context that its
    // predecessors have filled.
    for (size_t i = 0; i < program_.size(); ++i) {
      if (program_[i] == nullptr || program_[i]->process(context_) != 0) {
        problem_ = "processor " + std::to_string(i) + " failed";
        return;
      }
      // The copy has to be taken right here: a later processor recolours these samples in place.
      if (program_[i]->getName() == "EyeAnalyzer") keepSamples();
    }
    // Without two red, treatable eyes the timings would describe a program with less to do, so
    // this counts as a failed preparation.
    if (!context_.reportLeft.isRedEye || !context_.reportRight.isRedEye ||
        !context_.reportLeft.isTreatable || !context_.reportRight.isTreatable)
      problem_ = "the eyes were not treated";
    restoreSamples();
    noFaces_.faceNum = 0;
  }

  // The face sits at the centre, (600, 450). Pupil colours are left at the defaults of
  // FacePlacement; the isRedEye check after the run tells if they were not red.
  static ocu_portrait::Portrait portrait() {
    ocu_portrait::PortraitOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.seed = 12;
    ocu_portrait::FacePlacement placement;
    placement.centerX = kWidth / 2;
    placement.centerY = kHeight / 2;
    placement.faceWidth = kFaceWidth;
    options.facePlacements.push_back(placement);
    return ocu_portrait::makePortrait(options);
  }

  void keepSamples() {
    const ReportSingleEye* reports[2] = {&context_.reportLeft, &context_.reportRight};
    for (int i = 0; i < 2; ++i) {
      const OImage& o = reports[i]->sampleRGB.getOImage();
      // Whole rows including any padding, stride times height; restoreSamples compares against
      // this same size.
      const size_t bytes = static_cast<size_t>(o.stride[0]) * static_cast<size_t>(o.height);
      pristine_[i].assign(o.data[0], o.data[0] + bytes);
    }
  }

  ocu_portrait::Portrait source_;
  ocu_portrait::Portrait dest_;
  ocu_tools::LandmarkRecords records_;
  OImage srcImg_{};
  OImage dstImg_{};
  AlgoHandle algo_;
  ProcessorContext context_;
  std::vector<std::unique_ptr<Processor>> program_;
  // Index 0 is the left eye and 1 the right, in both keepSamples and restoreSamples.
  std::vector<uint8_t> pristine_[2];
  OLandmarkWithFaceNum noFaces_{};
  std::string configPath_;
  OcumendHandle handle_ = nullptr;
  std::string problem_;
};

// On false the caller must return without entering its timing loop.
bool prepared(benchmark::State& state, Face& face) {
  if (face.ready()) return true;
  state.SkipWithError(face.problem().c_str());
  return false;
}

void stage(benchmark::State& state, size_t index) {
  Face& face = Face::get();
  if (!prepared(state, face)) return;
  const bool treats = face.stageName(index) == "EyeTreater";
  // Gives every stage untreated samples, whichever benchmark ran before it.
  face.restoreSamples();
  for (auto _ : state) {
    // Inside the timed loop, so the time of stage/EyeTreater includes this copy; subtract
    // restore_samples to get the treater alone.
    if (treats) face.restoreSamples();
    if (face.stage(index).process(face.context()) != 0) state.SkipWithError("processor failed");
    benchmark::ClobberMemory();
  }
  face.restoreSamples();
}

// Needs no restore between iterations: the analyzer is part of the program and writes the samples
// anew before the treater gets to them.
void wholeFace(benchmark::State& state) {
  Face& face = Face::get();
  if (!prepared(state, face)) return;
  for (auto _ : state) {
    for (size_t i = 0; i < face.stages(); ++i)
      if (face.stage(i).process(face.context()) != 0) state.SkipWithError("processor failed");
    benchmark::ClobberMemory();
  }
}

void restoreSamples(benchmark::State& state) {
  Face& face = Face::get();
  if (!prepared(state, face)) return;
  for (auto _ : state) {
    face.restoreSamples();
    benchmark::ClobberMemory();
  }
}

void processNoFaces(benchmark::State& state) {
  Face& face = Face::get();
  if (!prepared(state, face)) return;
  for (auto _ : state) {
    if (face.processNoFaces() != 0) state.SkipWithError("orvaOcumendProcess failed");
    benchmark::ClobberMemory();
  }
}

// The console table, then each stage's share of the whole face.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates such as the mean of repetitions are left out, as are runs that ended in an error.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        // The accumulated time is in seconds over all iterations, whatever unit the console shows:
        // 0.5 s over 1000 iterations gives 0.0005, printed below as 500.0 us.
        times_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        order_.push_back(r.benchmark_name());
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto whole = times_.find("whole_face");
    // No shares are printed when a filter on the command line left whole_face out.
    if (whole == times_.end() || whole->second <= 0) return;
    std::printf("\none face, two eyes of about 122x54: shares of whole_face (%.1f us)\n",
                whole->second * 1e6);
    for (const std::string& name : order_) {
      // A stage of 50 us in a face of 200 us prints 0.250. The restore and no-face benchmarks are
      // listed too, so the column is not meant to add up to 1.
      if (name == "whole_face") continue;
      std::printf("  %-28s %8.1f us  %6.3f\n", name.c_str(), times_[name] * 1e6,
                  times_[name] / whole->second);
    }
  }

 private:
  std::map<std::string, double> times_;  // seconds per iteration
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Needed before registration, since the program decides how many stages there are and what they
  // are called. If the configuration or landmarks were refused there are no stages, and whole_face
  // reports the problem.
  Face& face = Face::get();
  for (size_t i = 0; i < face.stages(); ++i)
    benchmark::RegisterBenchmark(("stage/" + face.stageName(i)).c_str(), stage, i)
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("whole_face", wholeFace)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("restore_samples", restoreSamples)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("process_no_faces_in_place", processNoFaces)
      ->Unit(benchmark::kMicrosecond);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
