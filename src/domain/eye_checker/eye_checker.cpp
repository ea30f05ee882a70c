#include "domain/eye_checker/eye_checker.h"

#include <algorithm>
#include <cmath>

#include "base/ocumend_log.h"
#include "domain/eye_checker/eyeball_posture_estimater.h"
#include "image/qal_image_ops.h"

namespace {

// min(width, height) >= the threshold truncated toward zero, compared in double so that a
// configured value beyond the int range (or NaN) is never converted to int: NaN refuses every
// eye, +inf every eye, -inf none.
bool isSideAtLeast(int32_t side, float threshold) {
  return static_cast<double>(side) >= std::trunc(static_cast<double>(threshold));
}

}  // namespace

EyeChecker::EyeChecker() : Processor("EyeChecker") {}

EyeChecker::~EyeChecker() = default;

void EyeChecker::loadSettings(const ProcessorContext &context) {
  pSrcImage = context.pSrcImg;
  checkControl = context.checkControl;
}

int EyeChecker::process(ProcessorContext &context) {
  loadSettings(context);
  ReportSingleEye &reportLeft = context.reportLeft;
  ReportSingleEye &reportRight = context.reportRight;
  reportLeft.isTreatable = true;
  reportRight.isTreatable = true;
  OCU_ASSERT(this->pSrcImage != nullptr);

  // The roll does not matter: a tilted face still shows both irises as circles. Written as
  // range tests so that a NaN yaw or pitch fails.
  const Pose &pose = context.binocular.pose;
  const float t = checkControl.thresholdPose;
  const bool posePassed =
      range_ops::isInRangeCC(pose.yaw, -t, t) && range_ops::isInRangeCC(pose.pitch, -t, t);
  for (ReportSingleEye *report : {&reportLeft, &reportRight}) {
    report->isTreatable = posePassed;
    report->conditions.facePose = posePassed;
    report->poseFace = pose;
  }
  if (!posePassed) return ODKResultSuccess;

  int retCheckRegionScores =
      checkRegionScores(context.binocular.scoresOfRegion, reportLeft, reportRight);
  OCU_RETURN_IF_ERROR(retCheckRegionScores);

  int retCheckLeftEye = diagnoseSingleEye(context.binocular.left, reportLeft);
  OCU_RETURN_IF_ERROR(retCheckLeftEye);

  int retCheckRightEye = diagnoseSingleEye(context.binocular.right, reportRight);
  OCU_RETURN_IF_ERROR(retCheckRightEye);

  // When both eyes could be treated, the face is treated alike on both sides: both postures
  // must pass, or neither eye is treated. A lone treatable eye keeps its flag whatever its
  // posture says.
  if (reportLeft.isTreatable && reportRight.isTreatable) {
    const bool bothPostures =
        reportLeft.conditions.eyeballPosture && reportRight.conditions.eyeballPosture;
    reportLeft.isTreatable = bothPostures;
    reportRight.isTreatable = bothPostures;
  }
  return ODKResultSuccess;
}

int EyeChecker::checkRegionScores(const std::vector<float> &scoresOfRegion,
                                  ReportSingleEye &reportLeft, ReportSingleEye &reportRight) {
  const size_t count = scoresOfRegion.size();
  if (count != 10 && count != 12) {
    OCU_LOGE("%s wrong scoresOfRegion.size(=%lu)! (%s:%d)\n", static_cast<unsigned long>(count),
             __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  const std::vector<float> &s = scoresOfRegion;
  const float t = checkControl.thresholdScore;
  // >= so that a NaN score fails.
  const bool leftPassed = s[4] >= t && s[8] >= t;
  const bool rightPassed = s[5] >= t && s[9] >= t;

  reportLeft.isTreatable = leftPassed;
  reportLeft.conditions.regionScores = leftPassed;
  reportLeft.eyeScore = s[4];
  reportLeft.pupilScore = s[8];

  reportRight.isTreatable = rightPassed;
  reportRight.conditions.regionScores = rightPassed;
  reportRight.eyeScore = s[5];
  reportRight.pupilScore = s[9];
  return ODKResultSuccess;
}

int EyeChecker::diagnoseSingleEye(const EyeMarked &eye, ReportSingleEye &report) {
  OCU_ASSERT(pSrcImage != nullptr);
  OCU_ASSERT(eye.pupil.coords.size() == PupilId::PUPIL_ID_COUNT);
  OCU_ASSERT(eye.contour.coords.size() == ContourId::CONTOUR_ID_COUNT);

  int retCheckContourCoords = checkContourCoords(eye.contour.coords, report);
  OCU_RETURN_IF_ERROR(retCheckContourCoords);

  int retCheckEyeballScores = checkEyeballScores(eye.pupil.scores, eye.contour.scores, report);
  OCU_RETURN_IF_ERROR(retCheckEyeballScores);

  int retCheckEyeSize = checkEyeSize(eye.contour.coords, report);
  OCU_RETURN_IF_ERROR(retCheckEyeSize);

  int retCheckIrisRadius = checkIrisRadius(eye.pupil.coords, report);
  OCU_RETURN_IF_ERROR(retCheckIrisRadius);

  int retCheckEyeOpened = checkEyeOpened(eye.contour.coords, report);
  OCU_RETURN_IF_ERROR(retCheckEyeOpened);

  int retCheckEyeballPosture = checkEyeballPosture(report);
  OCU_RETURN_IF_ERROR(retCheckEyeballPosture);
  return ODKResultSuccess;
}

int EyeChecker::checkContourCoords(const Coords &contourCoords, ReportSingleEye &report) {
  if (!report.isTreatable) return ODKResultSuccess;
  OCU_CHECK_SIZE(contourCoords, ContourId::CONTOUR_ID_COUNT);
  OCU_ASSERT(pSrcImage != nullptr);

  for (const Coord &c : contourCoords) {
    if (!range_ops::isCoordInImage(c, *pSrcImage)) {
      OCU_LOGD("%s coord(%d, %d) is not in image range! (%s:%d)\n", c.x, c.y, __FILE__,
               __LINE__);
      report.isTreatable = false;
      return ODKResultSuccess;
    }
  }
  report.conditions.contourCoords = true;
  report.coordsContour = contourCoords;
  return ODKResultSuccess;
}

int EyeChecker::checkEyeballScores(const std::vector<float> &pupilScores,
                                   const std::vector<float> &contourScores,
                                   ReportSingleEye &report) {
  if (!report.isTreatable) return ODKResultSuccess;
  OCU_CHECK_SIZE(pupilScores, PupilId::PUPIL_ID_COUNT);
  OCU_CHECK_SIZE(contourScores, ContourId::CONTOUR_ID_COUNT);

  // The three pupil points and the three points of each lid nearest the eyeball.
  const std::vector<float> &ps = pupilScores;
  const std::vector<float> &cs = contourScores;
  const float a = (ps[1] + ps[0]) + ps[2];
  const float b = (cs[3] + cs[2]) + cs[4];
  const float d = (cs[9] + cs[10]) + cs[8];
  const float avg = ((a + b) + d) / 9.0f;
  const float t = checkControl.thresholdScore;
  // Passing is tested rather than failing, so that a NaN confidence fails.
  if (!(avg >= t)) {
    OCU_LOGD("%s avg score(%.2f) of eyeball keypoints is below threshhold(%.2f)! (%s:%d)\n",
             static_cast<double>(avg), static_cast<double>(t), __FILE__, __LINE__);
    report.isTreatable = false;
    return ODKResultSuccess;
  }
  report.conditions.eyeballScores = true;
  return ODKResultSuccess;
}

int EyeChecker::checkEyeSize(const Coords &contourCoords, ReportSingleEye &report) {
  if (!report.isTreatable) return ODKResultSuccess;
  OCU_CHECK_SIZE(contourCoords, ContourId::CONTOUR_ID_COUNT);

  const Coord &c0 = contourCoords[0];
  Rect rect(c0.x, c0.y, c0.x, c0.y);
  for (const Coord &c : contourCoords) rect.extendTo(c);
  // Whole 2x2 chroma blocks, so that the sample and its write-back keep luma and chroma aligned.
  rect.standardize();
  report.rectEye = rect;

  const bool passed = isSideAtLeast(std::min(rect.width, rect.height), checkControl.thresholdEyeSize);
  report.isTreatable = passed;
  report.conditions.eyeSize = passed;
  return ODKResultSuccess;
}

int EyeChecker::checkIrisRadius(const Coords &pupilCoords, ReportSingleEye &report) {
  if (!report.isTreatable) return ODKResultSuccess;
  OCU_CHECK_SIZE(pupilCoords, PupilId::PUPIL_ID_COUNT);

  const Coords &p = pupilCoords;
  report.centerPupil = p[1];
  const float radiusHalfLeft = geometry::distance(p[0], p[1]);
  const float radiusHalfRight = geometry::distance(p[2], p[1]);
  // Both half radii zero give a NaN ratio, which fails the range test.
  const float ratio = radiusHalfLeft / radiusHalfRight;
  const float radiusAvg = (radiusHalfLeft + radiusHalfRight) * 0.5f;
  const bool passed = radiusAvg >= checkControl.thresholdIrisRadius &&
                      range_ops::isInRangeCC(ratio, checkControl.ratioRadiusHalf2HalfMin,
                                             checkControl.ratioRadiusHalf2HalfMax);

  report.radiusIrisSet.radiusHalfLeft = radiusHalfLeft;
  report.radiusIrisSet.radiusHalfRight = radiusHalfRight;
  report.radiusIrisSet.radiusAvg = radiusAvg;
  report.isTreatable = passed;
  report.conditions.irisRadius = passed;
  return ODKResultSuccess;
}

int EyeChecker::checkEyeOpened(const Coords &contourCoords, ReportSingleEye &report) {
  if (!report.isTreatable) return ODKResultSuccess;
  OCU_CHECK_SIZE(contourCoords, ContourId::CONTOUR_ID_COUNT);
  // The opening is measured in iris radii.
  if (report.radiusIrisSet.radiusAvg < 1e-5f) {
    OCU_LOGE("%s call checkIrisRadius() to get iris radius first! (%s:%d)\n", __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }

  // Lid to lid across the three facing pairs; the narrowest counts.
  const Coords &c = contourCoords;
  const float openSize = std::min({geometry::distance(c[4], c[8]), geometry::distance(c[3], c[9]),
                                   geometry::distance(c[2], c[10])});
  const bool passed = openSize >= checkControl.thresholdOpened2Radius * report.radiusIrisSet.radiusAvg;
  report.openSize = openSize;
  report.isTreatable = passed;
  report.conditions.eyeOpened = passed;
  return ODKResultSuccess;
}

int EyeChecker::checkEyeballPosture(ReportSingleEye &report) {
  if (!report.isTreatable) return ODKResultSuccess;
  OCU_ASSERT(pSrcImage != nullptr);
  OCU_CHECK(range_ops::isCoordInImage(report.centerPupil, *pSrcImage));
  OCU_CHECK(report.coordsContour.size() == ContourId::CONTOUR_ID_COUNT);

  EyeballPostureEstimater estimater;
  estimater.setRange(checkControl.rangeEyeballYawAngle, checkControl.rangeEyeballPitchAngle);
  int retEyeballPoseEstimate = estimater.estimate(report.poseFace, report.coordsContour,
                                                  report.centerPupil, report.postureEyeball);
  OCU_RETURN_IF_ERROR(retEyeballPoseEstimate);

  // A NaN angle (degenerate contour) fails. The verdict on isTreatable is left to process,
  // which weighs both eyes together.
  report.conditions.eyeballPosture =
      report.postureEyeball.angleDef <= checkControl.thresholdEyeballDefAngle;
  return ODKResultSuccess;
}
