// Second processor of the pipeline: for each eye the checker left treatable, cuts the eye's
// sample out of the source, moves the landmarks into sample coordinates and builds the eye
// contour, iris and pupil masks that the later processors work on.
#pragma once

#include "base/shared_img.h"
#include "domain/eye_decomposer/eyeball_mask_projector.h"
#include "framework/binocular_marked.h"
#include "framework/ocumend_config.h"
#include "framework/processor.h"
#include "framework/processor_context.h"
#include "image/qal_image_ops.h"
#include "orva_image_types.h"

class EyeDecomposer : public Processor {
 public:
  EyeDecomposer();
  ~EyeDecomposer() override;

  // Left eye, right eye, then the mask dumps. The first failing eye ends the call.
  [[nodiscard]] int process(ProcessorContext &context) override;

  // The source image that decomposeSingleEye cuts from (process sets it from the context).
  void setSourceImage(POImage pSrc) { pSrcImage = pSrc; }

  // Sample, local coordinates and masks of one eye; 0 without touching a non-treatable eye,
  // which must still carry its 12 contour points.
  [[nodiscard]] int decomposeSingleEye(ReportSingleEye &report);
  // The source's part inside rect, in the source's NV12/NV21 format. rect must lie inside.
  [[nodiscard]] int createSampleYUV(const Rect &rect, SImageYUV &sampleYUV);
  // Contour, iris and pupil masks from the report's local coordinates and iris radii.
  [[nodiscard]] int createComponentMasks(ReportSingleEye &report);

  // 255 inside and on the closed polygon through the 12 local contour points, filled from the
  // local pupil centre; 0 elsewhere.
  [[nodiscard]] int createContourMask(const Rect &rect, const Coords &coordsContourLocal,
                                      const Coord &centerPupilLocal, SImageGray &mask);
  // The projector's iris ellipse cut by the contour mask.
  [[nodiscard]] int createIrisMask(const RadiusSet &radiusSet, const SImageGray &maskContour,
                                   SImageGray &maskIris);
  // As the iris mask, with the ellipse radii halved.
  [[nodiscard]] int createPupilMask(const RadiusSet &radiusSet, const SImageGray &maskContour,
                                    SImageGray &maskPupil);
  // maskDst becomes 255 where both masks are nonzero and 0 elsewhere.
  [[nodiscard]] int intersectMask(const SImageGray &maskSrc, SImageGray &maskDst);

  // The three masks of each treatable eye, when component-mask dumps are switched on.
  void dumpComponentMasks(ReportSingleEye &reportLeft, ReportSingleEye &reportRight,
                          const DumpControl &dumpControl);

  // Set up by createComponentMasks for the current eye.
  const EyeballMaskProjector &getProjector() const { return projector; }

 private:
  POImage pSrcImage = nullptr;  // valid during one process call
  EyeballMaskProjector projector;
};
