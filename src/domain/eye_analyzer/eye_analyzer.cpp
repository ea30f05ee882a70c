#include "domain/eye_analyzer/eye_analyzer.h"

#include <cstddef>
#include <cstdint>

#include "base/img_convert.h"
#include "base/ocumend_log.h"

namespace {

// Mean R, G, B of the sample's pixels where `select(maskA byte, maskB byte)` holds. The masks
// have the sample's size (checked by the callers) and are read with their own strides. The
// sums are float, like every colour statistic of the pipeline; an empty selection gives
// (0, 0, 0).
//
// The float sums only ever add whole bytes, so while a sum stays within 2^24 every partial sum
// is an integer that float holds exactly, and the sum equals the integer sum of the same
// bytes. The integer sums are formed first, branch-free so that the loop vectorises; only a
// selection whose sum passes 2^24 (some 65 000 saturated pixels) is added again in float, in
// the pixel order, to round the way it always has.
template <typename Select>
void meanWhere(const OImage &rgb, const OImage &maskA, const OImage &maskB, Select select,
               float (&out)[3]) {
  const int32_t width = rgb.width;
  const int32_t height = rgb.height;
  const uint8_t *const rgbBase = rgb.data[0];
  const uint8_t *const aBase = maskA.data[0];
  const uint8_t *const bBase = maskB.data[0];
  const ptrdiff_t rgbStride = rgb.stride[0];
  const ptrdiff_t aStride = maskA.stride[0];
  const ptrdiff_t bStride = maskB.stride[0];

  uint64_t wholeR = 0;
  uint64_t wholeG = 0;
  uint64_t wholeB = 0;
  int64_t count = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *px = rgbBase + y * rgbStride;
    const uint8_t *a = aBase + y * aStride;
    const uint8_t *b = bBase + y * bStride;
    // A row of 255s fits 32 bits up to 16 million pixels.
    uint32_t rowR = 0;
    uint32_t rowG = 0;
    uint32_t rowB = 0;
    uint32_t rowN = 0;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t keep = select(a[x], b[x]) ? 0xffffffffu : 0u;
      rowR += px[3 * x] & keep;
      rowG += px[3 * x + 1] & keep;
      rowB += px[3 * x + 2] & keep;
      rowN += keep & 1u;
    }
    wholeR += rowR;
    wholeG += rowG;
    wholeB += rowB;
    count += rowN;
  }

  constexpr uint64_t kExact = uint64_t{1} << 24;
  float sumR = static_cast<float>(wholeR);
  float sumG = static_cast<float>(wholeG);
  float sumB = static_cast<float>(wholeB);
  if (wholeR > kExact || wholeG > kExact || wholeB > kExact) {
    sumR = 0.0f;
    sumG = 0.0f;
    sumB = 0.0f;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *px = rgbBase + y * rgbStride;
      const uint8_t *a = aBase + y * aStride;
      const uint8_t *b = bBase + y * bStride;
      for (int32_t x = 0; x < width; ++x, px += 3) {
        if (!select(a[x], b[x])) continue;
        sumR += static_cast<float>(px[0]);
        sumG += static_cast<float>(px[1]);
        sumB += static_cast<float>(px[2]);
      }
    }
  }
  const float n = static_cast<float>(count > 0 ? count : 1);
  out[0] = sumR / n;
  out[1] = sumG / n;
  out[2] = sumB / n;
}

}  // namespace

EyeAnalyzer::EyeAnalyzer() : Processor("EyeAnalyzer") {}

EyeAnalyzer::~EyeAnalyzer() = default;

int EyeAnalyzer::process(ProcessorContext &context) {
  thresholdRed2avgOfGB = context.checkControl.thresholdRed2avgOfGB;

  int retAnalyzeLeftEye = analyzeSingleEye(context.reportLeft);
  OCU_RETURN_IF_ERROR(retAnalyzeLeftEye);

  int retAnalyzeRightEye = analyzeSingleEye(context.reportRight);
  OCU_RETURN_IF_ERROR(retAnalyzeRightEye);

  dumpSamples(context.reportLeft, context.reportRight, context.dumpControl);

  // A red-eye flash reddens both pupils, but a half-closed lid or a glint can hide it in one:
  // one red eye marks the face's pair. An eye that was not analysed keeps its flag.
  ReportSingleEye *reports[2] = {&context.reportLeft, &context.reportRight};
  for (ReportSingleEye *report : reports) {
    if (report->isTreatable) {
      report->isRedEye = isRedPupil(report->colorDistribution.rgbPupil, thresholdRed2avgOfGB);
    }
  }
  const bool isRedEye = context.reportLeft.isRedEye || context.reportRight.isRedEye;
  context.reportLeft.isRedEye = isRedEye;
  context.reportRight.isRedEye = isRedEye;
  return ODKResultSuccess;
}

int EyeAnalyzer::analyzeSingleEye(ReportSingleEye &report) {
  if (!report.isTreatable) return ODKResultSuccess;
  OCU_CHECK(report.sampleYUV.isValid());

  int retCreateBySize =
      report.sampleRGB.createBySize(report.sampleYUV.getWidth(), report.sampleYUV.getHeight());
  OCU_RETURN_IF_ERROR(retCreateBySize);

  OCU_LOGI("%s EyeAnalyzer::analyzeSingleEye sampleYUV.format = %d (%s:%d)\n",
           report.sampleYUV.getFormat(), __FILE__, __LINE__);
  int retColorTransToRGB =
      algo::colorTrans(report.sampleYUV.toOImage(), report.sampleRGB.toOImage());
  OCU_RETURN_IF_ERROR(retColorTransToRGB);

  int retCountColorRatio =
      countColorRatio(report.sampleRGB, report.componentMask, report.colorDistribution);
  OCU_RETURN_IF_ERROR(retCountColorRatio);

  report.isRedEye = isRedPupil(report.colorDistribution.rgbPupil, thresholdRed2avgOfGB);
  return ODKResultSuccess;
}

int EyeAnalyzer::countColorRatio(const SImageRGB &sample, const ComponentMask &componentMask,
                                 ReportSingleEye::ColorDistribution &colorDistribution) {
  OCU_CHECK(sample.isValid());
  OCU_CHECK(sample.isFormat(OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(componentMask.maskIris.isValid());
  OCU_CHECK(componentMask.maskPupil.isValid());
  OCU_CHECK(componentMask.maskContour.isValid());
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskContour));
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskIris));

  int retCountWhiteColorRatio =
      countWhiteColorRatio(sample, componentMask, colorDistribution.rgbWhite);
  OCU_RETURN_IF_ERROR(retCountWhiteColorRatio);

  int retCountIrisColorRatio =
      countIrisColorRatio(sample, componentMask, colorDistribution.rgbIris);
  OCU_RETURN_IF_ERROR(retCountIrisColorRatio);

  int retCountPupilColorRatio =
      countPupilColorRatio(sample, componentMask, colorDistribution.rgbPupil);
  OCU_RETURN_IF_ERROR(retCountPupilColorRatio);
  return ODKResultSuccess;
}

// Each mean checks both masks it reads: it is callable on its own, and its second mask is not
// necessarily the first mask of an earlier check.
int EyeAnalyzer::countWhiteColorRatio(const SImageRGB &sample, const ComponentMask &componentMask,
                                      float (&rgbWhite)[3]) {
  OCU_CHECK(sample.isValid());
  OCU_CHECK(sample.isFormat(OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(componentMask.maskContour.isValid());
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskContour));
  OCU_CHECK(componentMask.maskIris.isValid());
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskIris));
  meanWhere(sample.getOImage(), componentMask.maskContour.getOImage(),
            componentMask.maskIris.getOImage(),
            [](uint8_t contour, uint8_t iris) { return contour != iris; }, rgbWhite);
  return ODKResultSuccess;
}

int EyeAnalyzer::countIrisColorRatio(const SImageRGB &sample, const ComponentMask &componentMask,
                                     float (&rgbIris)[3]) {
  OCU_CHECK(sample.isValid());
  OCU_CHECK(sample.isFormat(OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(componentMask.maskIris.isValid());
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskIris));
  OCU_CHECK(componentMask.maskPupil.isValid());
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskPupil));
  meanWhere(sample.getOImage(), componentMask.maskIris.getOImage(),
            componentMask.maskPupil.getOImage(),
            [](uint8_t iris, uint8_t pupil) { return iris != pupil; }, rgbIris);
  return ODKResultSuccess;
}

int EyeAnalyzer::countPupilColorRatio(const SImageRGB &sample, const ComponentMask &componentMask,
                                      float (&rgbPupil)[3]) {
  OCU_CHECK(sample.isValid());
  OCU_CHECK(sample.isFormat(OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(componentMask.maskPupil.isValid());
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskPupil));
  const OImage &pupil = componentMask.maskPupil.getOImage();
  meanWhere(sample.getOImage(), pupil, pupil, [](uint8_t p, uint8_t) { return p != 0; }, rgbPupil);
  return ODKResultSuccess;
}

bool EyeAnalyzer::isRedPupil(const float (&rgbPupil)[3], float threshold) {
  return rgbPupil[0] > threshold * ((rgbPupil[1] + rgbPupil[2]) * 0.5f);
}

void EyeAnalyzer::dumpSamples(ReportSingleEye &reportLeft, ReportSingleEye &reportRight,
                              const DumpControl &dumpControl) {
  if (!dumpControl.enable || !dumpControl.dumpSamples) return;
  // Diagnostics only: a failed dump never fails the call.
  if (reportLeft.isTreatable) {
    (void)reportLeft.sampleYUV.dump("sampleYUVLeft");
    (void)reportLeft.sampleRGB.dump("sampleRGBLeft");
  }
  if (reportRight.isTreatable) {
    (void)reportRight.sampleYUV.dump("sampleYUVRight");
    (void)reportRight.sampleRGB.dump("sampleRGBRight");
  }
}
