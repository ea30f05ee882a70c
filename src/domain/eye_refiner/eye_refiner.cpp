/*
 * Builds a correction mask for each treatable red eye in three steps: a Gaussian over the iris
 * ellipse, a red map from the RGB sample, and a guided filter that combines the two. The ellipse
 * radii, minor-axis angle, local pupil centre and RGB sample must already be in the report.
 * Settings are copied from the context first, because refineMasks reads the member and not the
 * context.
 */
#include "domain/eye_refiner/eye_refiner.h"

#include "base/ocumend_log.h"
#include "domain/eye_refiner/refiner.h"
#include "image/qal_image_ops.h"

EyeRefiner::EyeRefiner() : Processor("EyeRefiner") {}

EyeRefiner::~EyeRefiner() = default;

int EyeRefiner::process(ProcessorContext &context) {
  refineControl = context.refineControl;
  // A configuration without its refine group reads all scales as 0: refused here, before any
  // eye is touched.
  OCU_CHECK_RET(this->refineControl.scaleOfRedRatio > 0.0f, ODKResultInvalidParam);
  // Written as greater than 0, so a NaN setting is refused along with zero and negative ones.
  OCU_CHECK_RET(this->refineControl.scaleSigmaOfGuass > 0.0f, ODKResultInvalidParam);
  OCU_CHECK_RET(this->refineControl.scaleRadiusOfGuide > 0.0f, ODKResultInvalidParam);
  OCU_CHECK_RET(this->refineControl.scaleEpsilonOfGuide > 0.0f, ODKResultInvalidParam);

  // A failure here returns before the right eye and the dumps, leaving the left report partly
  // filled.
  int retRefineMasksL = refineMasks(context.reportLeft);
  OCU_RETURN_IF_ERROR(retRefineMasksL);

  int retRefineMasksR = refineMasks(context.reportRight);
  OCU_RETURN_IF_ERROR(retRefineMasksR);

  dumpRefinedMasks(context.reportLeft, context.reportRight, context.dumpControl);
  return ODKResultSuccess;
}

// The filter radius grows with the iris: an average radius of 20 and a scale of 0.5 give 10, while
// epsilon is passed on unscaled.
int EyeRefiner::refineMasks(ReportSingleEye &report) {
  if (!report.isTreatable || !report.isRedEye) return ODKResultSuccess;
  // The two checks together make both radii positive, and NaN in either one fails them.
  OCU_CHECK(report.radiusIrisSet.radiusEllipseMinor > 0.0f);
  OCU_CHECK(report.radiusIrisSet.radiusEllipseMajor >= report.radiusIrisSet.radiusEllipseMinor);

  // All three masks come from the same rectangle, so they match pixel for pixel when the filter
  // reads two and writes the third.
  int retCreateGuassMask = report.componentMask.maskGuass.createByRect(report.rectEye);
  OCU_RETURN_IF_ERROR(retCreateGuassMask);
  int retCreateRedMap = report.componentMask.maskRedmap.createByRect(report.rectEye);
  OCU_RETURN_IF_ERROR(retCreateRedMap);
  int retCreateRefinedMask = report.componentMask.maskRefined.createByRect(report.rectEye);
  OCU_RETURN_IF_ERROR(retCreateRefinedMask);

  // Needs the mask created above, whose size is the bound; as the three masks share it, one test
  // covers them all.
  OCU_CHECK(range_ops::isCoordInImage(report.centerPupilLocal,
                                      report.componentMask.maskRefined.toOImage()));

  // Centre and angle are in sample coordinates, the angle in degrees as the decomposer's projector
  // stored it.
  int retGetEllipseGauseMask = refiner::getEllipseGauseMask(
      report.radiusIrisSet, report.centerPupilLocal, report.componentMask.maskGuass,
      refineControl.scaleSigmaOfGuass, report.postureEyeball.angleMinorAxis);
  OCU_RETURN_IF_ERROR(retGetEllipseGauseMask);

  int retGetRedMapMask = refiner::getRedMapMask(report.sampleRGB, report.componentMask.maskRedmap,
                                                refineControl.scaleOfRedRatio);
  OCU_RETURN_IF_ERROR(retGetRedMapMask);
  // Records the scale only once the red map has been built with it, so the two belong together.
  report.scaleRedmap = refineControl.scaleOfRedRatio;

  // The guide follows the red region's edges, so the Gaussian falloff stops where the red does.
  int retGetGuideFilteredMask = refiner::getGuideFilteredMask(
      report.componentMask.maskGuass, report.componentMask.maskRedmap,
      report.componentMask.maskRefined,
      report.radiusIrisSet.radiusAvg * refineControl.scaleRadiusOfGuide,
      refineControl.scaleEpsilonOfGuide);
  OCU_RETURN_IF_ERROR(retGetGuideFilteredMask);
  return ODKResultSuccess;
}

void EyeRefiner::dumpRefinedMasks(ReportSingleEye &reportLeft, ReportSingleEye &reportRight,
                                  const DumpControl &dumpControl) {
  // Also skips both eyes unless this stage's own switch is on.
  if (!dumpControl.enable || !dumpControl.dumpRefinedMasks) return;
  // Diagnostics only: a failed dump never fails the call.
  if (reportLeft.isTreatable && reportLeft.isRedEye) {
    (void)reportLeft.componentMask.maskGuass.dump("maskGuassLeft");
    (void)reportLeft.componentMask.maskRedmap.dump("maskRedmapLeft");
    (void)reportLeft.componentMask.maskRefined.dump("maskRefinedLeft");
  }
  if (reportRight.isTreatable && reportRight.isRedEye) {
    (void)reportRight.componentMask.maskGuass.dump("maskGuassRight");
    (void)reportRight.componentMask.maskRedmap.dump("maskRedmapRight");
    (void)reportRight.componentMask.maskRefined.dump("maskRefinedRight");
  }
}
