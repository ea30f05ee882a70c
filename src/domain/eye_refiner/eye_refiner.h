// Fourth processor of the pipeline: for each eye that is treatable and red, builds the mask
// that tells the treater how strongly to correct each pixel of the sample: a Gaussian falloff
// over the iris ellipse, refined by a guided filter steered by the sample's red map, so that
// the correction follows the red region's edges.
#pragma once

#include "framework/ocumend_config.h"
#include "framework/processor.h"
#include "framework/processor_context.h"

class EyeRefiner : public Processor {
 public:
  EyeRefiner();
  ~EyeRefiner() override;

  // Refine settings not greater than 0 give 4 before any eye is touched; then the left eye,
  // the right eye and the mask dumps. The first failing eye ends the call.
  [[nodiscard]] int process(ProcessorContext &context) override;

  // The settings refineMasks uses (process sets them from the context).
  void setRefineControl(const RefineControl &control) { refineControl = control; }
  const RefineControl &getRefineControl() const { return refineControl; }

  // maskGuass, maskRedmap and maskRefined of the eye rectangle's size; 0 without touching an
  // eye that is not both treatable and red.
  [[nodiscard]] int refineMasks(ReportSingleEye &report);

  // The three masks of each treatable red eye, when refined-mask dumps are switched on.
  void dumpRefinedMasks(ReportSingleEye &reportLeft, ReportSingleEye &reportRight,
                        const DumpControl &dumpControl);

 private:
  RefineControl refineControl;
};
