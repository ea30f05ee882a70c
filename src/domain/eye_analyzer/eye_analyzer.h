// Third processor of the pipeline: converts each treatable eye's sample to RGB, measures the
// mean colours of sclera, iris ring and pupil under the component masks, and decides whether
// the pupil is red. One red eye marks both eyes of the face red.
#pragma once

#include <cstdint>
#include <limits>

#include "base/shared_img.h"
#include "framework/ocumend_config.h"
#include "framework/processor.h"
#include "framework/processor_context.h"

class EyeAnalyzer : public Processor {
 public:
  EyeAnalyzer();
  ~EyeAnalyzer() override;

  // Left eye, right eye, the sample dumps, then the red decision over both eyes. The first
  // failing eye ends the call and leaves the red flags uncombined.
  [[nodiscard]] int process(ProcessorContext &context) override;

  // The threshold that analyzeSingleEye compares with (process sets it from the context).
  void setThresholdRed2avgOfGB(float threshold) { thresholdRed2avgOfGB = threshold; }
  float getThresholdRed2avgOfGB() const { return thresholdRed2avgOfGB; }
  // The optional minimum of R - mean(G, B) (CheckControl::thresholdPupilRedExcess).
  void setThresholdPupilRedExcess(float levels) { thresholdPupilRedExcess = levels; }
  // The optional minimum of that excess over the iris ring's and the white's, the smaller of the
  // two (CheckControl::thresholdPupilRedContrast).
  void setThresholdPupilRedContrast(float levels) { thresholdPupilRedContrast = levels; }

  // sampleRGB, colorDistribution and the eye's own isRedEye; 0 without touching a
  // non-treatable eye.
  [[nodiscard]] int analyzeSingleEye(ReportSingleEye &report);

  // The three means of an R8G8B8 sample under the contour, iris and pupil masks (all of the
  // sample's size).
  [[nodiscard]] static int countColorRatio(const SImageRGB &sample,
                                           const ComponentMask &componentMask,
                                           ReportSingleEye::ColorDistribution &colorDistribution);
  // Mean R, G, B where maskContour and maskIris differ (inside the contour, outside the iris).
  [[nodiscard]] static int countWhiteColorRatio(const SImageRGB &sample,
                                                const ComponentMask &componentMask,
                                                float (&rgbWhite)[3]);
  // Mean R, G, B where maskIris and maskPupil differ (the iris ring).
  [[nodiscard]] static int countIrisColorRatio(const SImageRGB &sample,
                                               const ComponentMask &componentMask,
                                               float (&rgbIris)[3]);
  // Mean R, G, B where maskPupil is nonzero.
  [[nodiscard]] static int countPupilColorRatio(const SImageRGB &sample,
                                                const ComponentMask &componentMask,
                                                float (&rgbPupil)[3]);

  // R > threshold * mean(G, B), strictly; an empty pupil (0, 0, 0) is never red.
  static bool isRedPupil(const float (&rgbPupil)[3], float threshold);
  // The same and R - mean(G, B) >= minExcess; with minExcess minus infinity the ratio alone.
  static bool isRedPupil(const float (&rgbPupil)[3], float threshold, float minExcess);
  // The same on the pupil's mean and pupilRedContrast(pupil, iris, white) >= minContrast; with
  // minContrast minus infinity the three-argument test alone.
  static bool isRedPupil(const ReportSingleEye::ColorDistribution &colours, float threshold,
                         float minExcess, float minContrast);

  // Both samples of each treatable eye, when sample dumps are switched on.
  void dumpSamples(ReportSingleEye &reportLeft, ReportSingleEye &reportRight,
                   const DumpControl &dumpControl);

 private:
  float thresholdRed2avgOfGB = 0.0f;
  float thresholdPupilRedExcess = -std::numeric_limits<float>::infinity();
  float thresholdPupilRedContrast = -std::numeric_limits<float>::infinity();
};

namespace analyzer_detail {

// Channel sums and count of the selected pixels of some rows.
struct SelectedSums {
  uint64_t r = 0;
  uint64_t g = 0;
  uint64_t b = 0;
  int64_t count = 0;
};

// Adds the R8G8B8 pixels of one row whose byte of mask row a differs from that of mask row b
// (from 0 when b is null). The plain loop is the reference; selectedSumsRow gives exactly its
// sums with vector arithmetic where the target has it.
void selectedSumsRowScalar(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                           SelectedSums &sums);
void selectedSumsRow(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                     SelectedSums &sums);

// The analyzer's three selections of one row at once: sums[0] where contour and iris differ,
// sums[1] where iris and pupil differ, sums[2] where pupil is not 0. The reference is three
// plain loops; colourSumsRow reads each pixel once.
void colourSumsRowScalar(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                         const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]);
void colourSumsRow(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                   const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]);

}  // namespace analyzer_detail
