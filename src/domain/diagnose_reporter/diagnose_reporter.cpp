/*
 * Turns the measurements and verdicts that a pair of eye reports already holds into one text table
 * per face. Control runs from process through the two eye columns, then the condition column of
 * thresholds, then the verdict column, and ends in the print. Cells are addressed by row and
 * column name, so the fill steps share the table but not a position in it. The source image
 * pointer and the thresholds are kept in members, which process must set before the condition and
 * verdict columns are filled. An error from a step ends the call before the print.
 */
#include "domain/diagnose_reporter/diagnose_reporter.h"

#include <cmath>
#include <utility>

#include "base/ocumend_log.h"
#include "domain/common/redness.h"

namespace {

// These constants name the rows both in the row list and in the fill methods, so a row is renamed
// in one place. The column names have no such constants: they are literals in colNames and again
// in process, and both must change together.
const char* const kRowPoseFace = "POSE_FACE";
const char* const kRowRegionScores = "REGION_SCORES";
const char* const kRowContourCoords = "CONTOUR_COORDS";
const char* const kRowEyeballScores = "EYEBALL_SCORES";
const char* const kRowEyeSize = "EYE_SIZE";
const char* const kRowIrisRadius = "IRIS_RADIUS";
const char* const kRowOpenSize = "OPEN_SIZE";
const char* const kRowPoseEyeball = "POSE_EYEBALL";
const char* const kRowColorDistribution = "COLOR_DISTRIBUTION";

const char* boolText(bool v) { return v ? "true" : "false"; }

// The red test on the pupil mean, evaluated here for the table in this operation order, with the
// optional minimum excess of red and minimum contrast with the iris and the white that the
// analyzer also requires (each minus infinity when not set, which leaves its test out).
bool isRedByPupilMean(const ReportSingleEye::ColorDistribution& colours, float threshold,
                      float minExcess, float minContrast) {
  const float(&rgbPupil)[3] = colours.rgbPupil;
  // With a threshold of 1.5, green 60 and blue 40 this gives 1.5 * 100 * 0.5 = 75.
  const float avgGB = (threshold * (rgbPupil[1] + rgbPupil[2])) * 0.5f;
  // The first test is strict, so against a limit of 75 a red mean of 75 fails and 76 passes; the
  // other two accept equality. A pupil of (0, 0, 0), which the analyzer gives for an empty pupil
  // mask, is therefore not red, because 0 > 0 is false.
  return rgbPupil[0] > avgGB && redExcess(rgbPupil) >= minExcess &&
         pupilRedContrast(rgbPupil, colours.rgbIris, colours.rgbWhite) >= minContrast;
}

}  // namespace

DiagnoseReporter::DiagnoseReporter()
    : Processor("DiagnoseReporter"), table(rowNames(), colNames()) {}

DiagnoseReporter::~DiagnoseReporter() = default;

const Strings& DiagnoseReporter::rowNames() {
  // The order here is the order of the table's rows. The list is a function-local static, built on
  // first use, so the constructor can hand it to the table without any member being ready.
  static const Strings names = {kRowPoseFace,   kRowRegionScores, kRowContourCoords,
                                kRowEyeballScores, kRowEyeSize,   kRowIrisRadius,
                                kRowOpenSize,   kRowPoseEyeball,  kRowColorDistribution};
  return names;
}

const Strings& DiagnoseReporter::colNames() {
  static const Strings names = {"LEFT_EYE", "RIGHT_EYE", "CONDITION", "DIAGNOSE"};
  return names;
}

int DiagnoseReporter::process(ProcessorContext& context) {
  // The pointer is only borrowed from the context and stays in the member after the call, whereas
  // the thresholds are copied. Both are refreshed for each face, before any column that reads
  // them.
  pSrcImage = context.pSrcImg;
  checkControl = context.checkControl;
  // The condition column prints the source size.
  OCU_CHECK(this->pSrcImage != nullptr);

  // One table object serves every face. CONTOUR_COORDS and EYEBALL_SCORES are never written in the
  // eye columns, and a failed call can leave the table half filled, so each face starts from
  // cleared cells.
  table.clearCells();

  int retFillColDataOfLeftEye = fillColDataOfEye(context.reportLeft, "LEFT_EYE");
  OCU_RETURN_IF_ERROR(retFillColDataOfLeftEye);
  int retFillColDataOfRightEye = fillColDataOfEye(context.reportRight, "RIGHT_EYE");
  OCU_RETURN_IF_ERROR(retFillColDataOfRightEye);
  int retFillColDataOfCondition = fillColDataOfCondition(checkControl, "CONDITION");
  OCU_RETURN_IF_ERROR(retFillColDataOfCondition);
  int retFillColDataOfDiagnose =
      fillColDataOfDiagnose(context.reportLeft, context.reportRight, "DIAGNOSE");
  OCU_RETURN_IF_ERROR(retFillColDataOfDiagnose);

  // Reached only when all four columns are filled. The cells are not cleared afterwards, so
  // getTable still returns this face's table until the next call.
  table.print();
  return ODKResultSuccess;
}

// Fills seven of the nine rows for one eye. The contour coordinates and the eyeball scores get no
// measured values here; their rows carry only a condition and a verdict.
int DiagnoseReporter::fillColDataOfEye(const ReportSingleEye& report,
                                       const std::string& colName) {
  int retFillPoseData = fillPoseData(report, colName);
  OCU_RETURN_IF_ERROR(retFillPoseData);
  int retFillRegionScoresData = fillRegionScoresData(report, colName);
  OCU_RETURN_IF_ERROR(retFillRegionScoresData);
  int retFillEyeSizeData = fillEyeSizeData(report, colName);
  OCU_RETURN_IF_ERROR(retFillEyeSizeData);
  int retFillIrisRadiusData = fillIrisRadiusData(report, colName);
  OCU_RETURN_IF_ERROR(retFillIrisRadiusData);
  int retFillEyeOpenedData = fillEyeOpenedData(report, colName);
  OCU_RETURN_IF_ERROR(retFillEyeOpenedData);
  int retFillEyeballPoseData = fillEyeballPoseData(report, colName);
  OCU_RETURN_IF_ERROR(retFillEyeballPoseData);
  int retFillColorDistributionData = fillColorDistributionData(report, colName);
  OCU_RETURN_IF_ERROR(retFillColorDistributionData);
  return ODKResultSuccess;
}

// Roll is printed for information: the condition shown beside this cell bounds only yaw and pitch.
int DiagnoseReporter::fillPoseData(const ReportSingleEye& report, const std::string& colName) {
  Strings lines;
  SimpleTable::appendLine(lines, "Roll: %.2f", report.poseFace.roll);
  SimpleTable::appendLine(lines, "Yaw: %.2f", report.poseFace.yaw);
  SimpleTable::appendLine(lines, "Pitch: %.2f", report.poseFace.pitch);
  int retSetCell = table.setCell(kRowPoseFace, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillRegionScoresData(const ReportSingleEye& report,
                                           const std::string& colName) {
  Strings lines;
  SimpleTable::appendLine(lines, "eyeScore: %.2f", report.eyeScore);
  SimpleTable::appendLine(lines, "pupilScore: %.2f", report.pupilScore);
  int retSetCell = table.setCell(kRowRegionScores, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillEyeSizeData(const ReportSingleEye& report, const std::string& colName) {
  const Rect& rect = report.rectEye;
  Strings lines;
  SimpleTable::appendLine(lines, "Rect(L,R): %d,%d", rect.left, rect.right);
  SimpleTable::appendLine(lines, "Rect(T,B): %d,%d", rect.top, rect.bottom);
  // Width and height are printed as the rectangle stores them, not worked out from the edges
  // above.
  SimpleTable::appendLine(lines, "Size(WxH): %dx%d", rect.width, rect.height);
  int retSetCell = table.setCell(kRowEyeSize, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillIrisRadiusData(const ReportSingleEye& report,
                                         const std::string& colName) {
  // Halves of 12 and 10 print as 12.00:10.00 = 1.20. With 12 and 0 the small term in the divisor
  // makes the ratio about 12 million, and with both zero it is 0.00.
  const RadiusSet& radius = report.radiusIrisSet;
  // A zero right half gives a large ratio, not an error.
  const float ratio = radius.radiusHalfLeft / (radius.radiusHalfRight + 0.000001f);
  Strings lines;
  SimpleTable::appendLine(lines, "LH:RH = %.2f:%.2f = %.2f", radius.radiusHalfLeft,
                          radius.radiusHalfRight, ratio);
  SimpleTable::appendLine(lines, "radius: %.2f", radius.radiusAvg);
  SimpleTable::appendLine(lines, "rMajor: %.2f", radius.radiusEllipseMajor);
  SimpleTable::appendLine(lines, "rMinor: %.2f", radius.radiusEllipseMinor);
  int retSetCell = table.setCell(kRowIrisRadius, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillEyeOpenedData(const ReportSingleEye& report,
                                        const std::string& colName) {
  Strings lines;
  SimpleTable::appendLine(lines, "%.2f", report.openSize);
  int retSetCell = table.setCell(kRowOpenSize, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillEyeballPoseData(const ReportSingleEye& report,
                                          const std::string& colName) {
  const PostureEyeball& posture = report.postureEyeball;
  Strings lines;
  // The fixed field widths keep the three components lined up from one line of the cell to the
  // next.
  SimpleTable::appendLine(lines, "relative:%5.1f,%5.1f,%5.1f", posture.relative[0],
                          posture.relative[1], posture.relative[2]);
  SimpleTable::appendLine(lines, "absolute:%5.1f,%5.1f,%5.1f", posture.absolute[0],
                          posture.absolute[1], posture.absolute[2]);
  SimpleTable::appendLine(lines, "normUnit:%5.2f,%5.2f,%5.2f", posture.normUnit[0],
                          posture.normUnit[1], posture.normUnit[2]);
  SimpleTable::appendLine(lines, "angleDef: %.1f", posture.angleDef);
  int retSetCell = table.setCell(kRowPoseEyeball, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillColorDistributionData(const ReportSingleEye& report,
                                                const std::string& colName) {
  const ReportSingleEye::ColorDistribution& color = report.colorDistribution;
  Strings lines;
  SimpleTable::appendLine(lines, "W.RGB:%6.2f,%6.2f,%6.2f", color.rgbWhite[0], color.rgbWhite[1],
                          color.rgbWhite[2]);
  SimpleTable::appendLine(lines, "I.RGB:%6.2f,%6.2f,%6.2f", color.rgbIris[0], color.rgbIris[1],
                          color.rgbIris[2]);
  SimpleTable::appendLine(lines, "P.RGB:%6.2f,%6.2f,%6.2f", color.rgbPupil[0], color.rgbPupil[1],
                          color.rgbPupil[2]);
  int retSetCell = table.setCell(kRowColorDistribution, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillColDataOfCondition(const CheckControl& control,
                                             const std::string& colName) {
  Strings lines;
  // One threshold gives a symmetric range: 20 prints as [-20.00, 20.00].
  SimpleTable::appendLine(lines, "Yaw & Pitch: [-%.2f, %.2f]", control.thresholdPose,
                          control.thresholdPose);
  int retSetCell = table.setCell(kRowPoseFace, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);

  lines.clear();
  SimpleTable::appendLine(lines, "score >= %.2f", control.thresholdScore);
  // Passed without a move because the same lines go into the eyeball scores cell next.
  retSetCell = table.setCell(kRowRegionScores, colName, lines);
  OCU_RETURN_IF_ERROR(retSetCell);
  // The eyeball keypoints are held to the same score threshold.
  retSetCell = table.setCell(kRowEyeballScores, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);

  // The vector was moved from, which leaves its content unspecified, so it is cleared before each
  // reuse.
  lines.clear();
  // Dereferences the stored image pointer, which process has checked for null before calling this
  // method.
  SimpleTable::appendLine(lines, "image size(W:%dxH:%d)", pSrcImage->width, pSrcImage->height);
  retSetCell = table.setCell(kRowContourCoords, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);

  lines.clear();
  SimpleTable::appendLine(lines, "size >= %.2f", control.thresholdEyeSize);
  retSetCell = table.setCell(kRowEyeSize, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);

  lines.clear();
  SimpleTable::appendLine(lines, "LH:RH in [%.2f, %.2f]", control.ratioRadiusHalf2HalfMin,
                          control.ratioRadiusHalf2HalfMax);
  SimpleTable::appendLine(lines, "radiusIris >= %.2f", control.thresholdIrisRadius);
  retSetCell = table.setCell(kRowIrisRadius, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);

  lines.clear();
  // The limit scales with the iris: a factor of 0.50 and a radius of 20 ask for an open size of at
  // least 10.
  SimpleTable::appendLine(lines, "openSize >= %.2f * radiusIris", control.thresholdOpened2Radius);
  retSetCell = table.setCell(kRowOpenSize, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);

  lines.clear();
  SimpleTable::appendLine(lines, "angleDef <= %.2f", control.thresholdEyeballDefAngle);
  retSetCell = table.setCell(kRowPoseEyeball, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);

  lines.clear();
  SimpleTable::appendLine(lines, "R > %.2f * avgGB", control.thresholdRed2avgOfGB);
  // An unset minimum is minus infinity and tests nothing, so its line is left out. The cell thus
  // has one to three lines.
  if (std::isfinite(control.thresholdPupilRedExcess))
    SimpleTable::appendLine(lines, "R - avgGB >= %.2f", control.thresholdPupilRedExcess);
  if (std::isfinite(control.thresholdPupilRedContrast))
    SimpleTable::appendLine(lines, "P - min(I, W) >= %.2f", control.thresholdPupilRedContrast);
  retSetCell = table.setCell(kRowColorDistribution, colName, std::move(lines));
  OCU_RETURN_IF_ERROR(retSetCell);
  return ODKResultSuccess;
}

int DiagnoseReporter::fillColDataOfDiagnose(const ReportSingleEye& reportLeft,
                                            const ReportSingleEye& reportRight,
                                            const std::string& colName) {
  // Eight verdicts are flags copied from the reports; the colour verdict is computed here from the
  // means.
  const ReportSingleEye::Conditions& l = reportLeft.conditions;
  const ReportSingleEye::Conditions& r = reportRight.conditions;
  // Read from the member, not from a parameter, so process must have stored the thresholds first.
  // The colour verdict is per eye, while the analyzer sets isRedEye on both eyes when either is
  // red: "true false" here can go with both flags being true.
  const float threshold = checkControl.thresholdRed2avgOfGB;
  const float minExcess = checkControl.thresholdPupilRedExcess;
  const float minContrast = checkControl.thresholdPupilRedContrast;
  struct Verdict {
    const char* row;
    bool left;
    bool right;
  };
  // Row order, except that the eyeball scores come before the contour coordinates.
  const Verdict verdicts[] = {
      {kRowPoseFace, l.facePose, r.facePose},
      {kRowRegionScores, l.regionScores, r.regionScores},
      {kRowEyeballScores, l.eyeballScores, r.eyeballScores},
      {kRowContourCoords, l.contourCoords, r.contourCoords},
      {kRowEyeSize, l.eyeSize, r.eyeSize},
      {kRowIrisRadius, l.irisRadius, r.irisRadius},
      {kRowOpenSize, l.eyeOpened, r.eyeOpened},
      {kRowPoseEyeball, l.eyeballPosture, r.eyeballPosture},
      {kRowColorDistribution,
       isRedByPupilMean(reportLeft.colorDistribution, threshold, minExcess, minContrast),
       isRedByPupilMean(reportRight.colorDistribution, threshold, minExcess, minContrast)},
  };
  // Each entry carries its row name, so the order of the array does not affect where a verdict
  // lands.
  for (const Verdict& v : verdicts) {
    Strings lines;
    // Both eyes share one cell, left first: "true false" means only the left eye met the
    // condition.
    SimpleTable::appendLine(lines, "%s %s", boolText(v.left), boolText(v.right));
    int retSetCell = table.setCell(v.row, colName, std::move(lines));
    OCU_RETURN_IF_ERROR(retSetCell);
  }
  return ODKResultSuccess;
}
