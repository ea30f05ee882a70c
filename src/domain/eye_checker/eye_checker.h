// First processor of the pipeline: decides, eye by eye, whether the landmarks are reliable and
// the eye open, large and frontal enough to be treated, and fills the geometric part of each
// eye's report (rectangle, pupil centre, iris radii, opening, face pose, eyeball posture).
//
// An eye that fails a test is not an error: its report's isTreatable is cleared and every later
// processor skips it. Only malformed input (wrong list sizes, a pupil centre outside the image
// while the eye is still treatable) makes process() return a nonzero code.
#pragma once

#include <vector>

#include "framework/binocular_marked.h"
#include "framework/ocumend_config.h"
#include "framework/processor.h"
#include "framework/processor_context.h"
#include "orva_image_types.h"

class EyeChecker : public Processor {
 public:
  EyeChecker();
  ~EyeChecker() override;

  // Face pose, region scores, then the six per-eye tests for the left eye and the right eye;
  // finally both eyes' posture must pass when both are still treatable.
  [[nodiscard]] int process(ProcessorContext &context) override;

  // Takes the source image and the thresholds from the context (the first step of process;
  // callable on its own to run single tests).
  void loadSettings(const ProcessorContext &context);

  // Region scores 4 and 8 belong to the left eye, 5 and 9 to the right one. 3 unless the list
  // holds 10 or 12 scores.
  [[nodiscard]] int checkRegionScores(const std::vector<float> &scoresOfRegion,
                                      ReportSingleEye &reportLeft, ReportSingleEye &reportRight);

  // The six tests in order; each returns 0 at once for an eye that is no longer treatable.
  [[nodiscard]] int diagnoseSingleEye(const EyeMarked &eye, ReportSingleEye &report);

  // Every contour point inside the source image.
  [[nodiscard]] int checkContourCoords(const Coords &contourCoords, ReportSingleEye &report);
  // Mean confidence of the three pupil points and the six lid points around the eyeball.
  [[nodiscard]] int checkEyeballScores(const std::vector<float> &pupilScores,
                                       const std::vector<float> &contourScores,
                                       ReportSingleEye &report);
  // rectEye from the contour points; its shorter side against thresholdEyeSize.
  [[nodiscard]] int checkEyeSize(const Coords &contourCoords, ReportSingleEye &report);
  // Half radii from the pupil centre to the two iris-border points: their mean and ratio.
  [[nodiscard]] int checkIrisRadius(const Coords &pupilCoords, ReportSingleEye &report);
  // Smallest lid-to-lid distance against thresholdOpened2Radius times the mean iris radius.
  [[nodiscard]] int checkEyeOpened(const Coords &contourCoords, ReportSingleEye &report);
  // Eyeball posture from the report's contour and pupil centre; sets only the posture flag.
  [[nodiscard]] int checkEyeballPosture(ReportSingleEye &report);

 private:
  POImage pSrcImage = nullptr;  // the current call's source, refreshed at every process
  CheckControl checkControl;    // thresholds, refreshed at every process
};
