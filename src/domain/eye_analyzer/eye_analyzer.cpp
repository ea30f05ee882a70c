#include "domain/eye_analyzer/eye_analyzer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/img_convert.h"
#include "base/ocumend_log.h"
#include "ntiBase/simd4.h"
#include "domain/common/redness.h"
#include "domain/common/row_variants.h"
#include "domain/eye_analyzer/analyzer_rows.h"

namespace analyzer_detail {

void selectedSumsRowScalar(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                           SelectedSums &sums) {
  uint64_t r = 0;
  uint64_t g = 0;
  uint64_t bl = 0;
  int64_t n = 0;
  for (int32_t x = 0; x < width; ++x) {
    const bool selected = b != nullptr ? a[x] != b[x] : a[x] != 0;
    if (!selected) continue;
    r += rgb[3 * x];
    g += rgb[3 * x + 1];
    bl += rgb[3 * x + 2];
    ++n;
  }
  sums.r += r;
  sums.g += g;
  sums.b += bl;
  sums.count += n;
}

void colourSumsRowScalar(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                         const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  selectedSumsRowScalar(rgb, contour, iris, width, sums[0]);
  selectedSumsRowScalar(rgb, iris, pupil, width, sums[1]);
  selectedSumsRowScalar(rgb, pupil, nullptr, width, sums[2]);
}

namespace {

// Rows narrower than a step of sixteen-byte vectors: the plain loop, selection by selection.
template <int K>
void selectionSumsScalar(const uint8_t *rgb, const uint8_t *const (&a)[K],
                         const uint8_t *const (&b)[K], int32_t width, SelectedSums *sums) {
  for (int k = 0; k < K; ++k) selectedSumsRowScalar(rgb, a[k], b[k], width, sums[k]);
}

void selectedSumsRowLanes(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                          SelectedSums &sums) {
  selectedSumsRowBytes<simd::Bytes16>(rgb, a, b, width, sums, selectionSumsScalar<1>);
}

void colourSumsRowLanes(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                        const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  colourSumsRowBytes<simd::Bytes16>(rgb, contour, iris, pupil, width, sums, selectionSumsScalar<3>);
}

const AnalyzerRows &analyzerRows() {
  static const AnalyzerRows scalar = {nti::cpu::Isa::kScalar, selectedSumsRowScalar,
                                      colourSumsRowScalar};
  static const AnalyzerRows lanes4 = {ocu::lanes4Isa(), selectedSumsRowLanes, colourSumsRowLanes};
  return ocu::pickRows<AnalyzerRows>(scalar, lanes4, kAvx2AnalyzerRows);
}

}  // namespace

void selectionSumsNarrow1(const uint8_t *rgb, const uint8_t *const (&a)[1],
                          const uint8_t *const (&b)[1], int32_t width, SelectedSums *sums) {
  selectionSumsRow<simd::Bytes16, 1>(rgb, a, b, width, sums, selectionSumsScalar<1>);
}

void selectionSumsNarrow3(const uint8_t *rgb, const uint8_t *const (&a)[3],
                          const uint8_t *const (&b)[3], int32_t width, SelectedSums *sums) {
  selectionSumsRow<simd::Bytes16, 3>(rgb, a, b, width, sums, selectionSumsScalar<3>);
}

void selectedSumsRow(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                     SelectedSums &sums) {
  analyzerRows().selectedSumsRow(rgb, a, b, width, sums);
}

void colourSumsRow(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                   const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  analyzerRows().colourSumsRow(rgb, contour, iris, pupil, width, sums);
}

}  // namespace analyzer_detail

namespace {

// Mean R, G, B of the sample's pixels where maskA differs from maskB (from 0 when maskB is
// null), from the sums of those pixels. The masks have the sample's size (checked by the callers) and are read with their own
// strides. The sums are float, like every colour statistic of the pipeline; an empty selection
// gives (0, 0, 0).
//
// The float sums only ever add whole bytes, so while a sum stays within 2^24 every partial sum
// is an integer that float holds exactly, and the sum equals the integer sum of the same
// bytes. The integer sums are formed first, with vector rows; only a selection whose sum
// passes 2^24 (some 65 000 saturated pixels) is added again in float, in the pixel order, so
// that it rounds exactly as a float sum in pixel order does.
void meanFromSums(const analyzer_detail::SelectedSums &whole, const OImage &rgb,
                  const OImage &maskA, const OImage *maskB, float (&out)[3]) {
  const int32_t width = rgb.width;
  const int32_t height = rgb.height;
  constexpr uint64_t kExact = uint64_t{1} << 24;
  float sumR = static_cast<float>(whole.r);
  float sumG = static_cast<float>(whole.g);
  float sumB = static_cast<float>(whole.b);
  if (whole.r > kExact || whole.g > kExact || whole.b > kExact) {
    sumR = 0.0f;
    sumG = 0.0f;
    sumB = 0.0f;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *px = rgb.data[0] + y * static_cast<ptrdiff_t>(rgb.stride[0]);
      const uint8_t *a = maskA.data[0] + y * static_cast<ptrdiff_t>(maskA.stride[0]);
      const uint8_t *b =
          maskB != nullptr ? maskB->data[0] + y * static_cast<ptrdiff_t>(maskB->stride[0]) : nullptr;
      for (int32_t x = 0; x < width; ++x, px += 3) {
        if (b != nullptr ? a[x] == b[x] : a[x] == 0) continue;
        sumR += static_cast<float>(px[0]);
        sumG += static_cast<float>(px[1]);
        sumB += static_cast<float>(px[2]);
      }
    }
  }
  const int64_t count = whole.count;
  const float n = static_cast<float>(count > 0 ? count : 1);
  out[0] = sumR / n;
  out[1] = sumG / n;
  out[2] = sumB / n;
}

void meanWhere(const OImage &rgb, const OImage &maskA, const OImage *maskB, float (&out)[3]) {
  const int32_t width = rgb.width;
  const int32_t height = rgb.height;
  const uint8_t *const rgbBase = rgb.data[0];
  const uint8_t *const aBase = maskA.data[0];
  const uint8_t *const bBase = maskB != nullptr ? maskB->data[0] : nullptr;
  const ptrdiff_t rgbStride = rgb.stride[0];
  const ptrdiff_t aStride = maskA.stride[0];
  const ptrdiff_t bStride = maskB != nullptr ? maskB->stride[0] : 0;
  analyzer_detail::SelectedSums whole;
  for (int32_t y = 0; y < height; ++y) {
    analyzer_detail::selectedSumsRow(rgbBase + y * rgbStride, aBase + y * aStride,
                                     bBase != nullptr ? bBase + y * bStride : nullptr, width, whole);
  }
  meanFromSums(whole, rgb, maskA, maskB, out);
}

}  // namespace

EyeAnalyzer::EyeAnalyzer() : Processor("EyeAnalyzer") {}

EyeAnalyzer::~EyeAnalyzer() = default;

int EyeAnalyzer::process(ProcessorContext &context) {
  thresholdRed2avgOfGB = context.checkControl.thresholdRed2avgOfGB;
  thresholdPupilRedExcess = context.checkControl.thresholdPupilRedExcess;
  thresholdPupilRedContrast = context.checkControl.thresholdPupilRedContrast;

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
      report->isRedEye = isRedPupil(report->colorDistribution, thresholdRed2avgOfGB,
                                   thresholdPupilRedExcess, thresholdPupilRedContrast);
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

  report.isRedEye = isRedPupil(report.colorDistribution, thresholdRed2avgOfGB,
                               thresholdPupilRedExcess, thresholdPupilRedContrast);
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

  // When every check of the three means below holds, their sums come from one pass over the
  // sample; otherwise the means run one by one, so that the failing one logs and refuses.
  if (sample.isSameSizeWith(componentMask.maskPupil)) {
    const OImage &rgb = sample.getOImage();
    const OImage &contour = componentMask.maskContour.getOImage();
    const OImage &iris = componentMask.maskIris.getOImage();
    const OImage &pupil = componentMask.maskPupil.getOImage();
    analyzer_detail::SelectedSums sums[3];
    const int32_t width = rgb.width;
    const int32_t height = rgb.height;
    for (int32_t y = 0; y < height; ++y) {
      analyzer_detail::colourSumsRow(rgb.data[0] + y * static_cast<ptrdiff_t>(rgb.stride[0]),
                                     contour.data[0] + y * static_cast<ptrdiff_t>(contour.stride[0]),
                                     iris.data[0] + y * static_cast<ptrdiff_t>(iris.stride[0]),
                                     pupil.data[0] + y * static_cast<ptrdiff_t>(pupil.stride[0]),
                                     width, sums);
    }
    meanFromSums(sums[0], rgb, contour, &iris, colorDistribution.rgbWhite);
    meanFromSums(sums[1], rgb, iris, &pupil, colorDistribution.rgbIris);
    meanFromSums(sums[2], rgb, pupil, nullptr, colorDistribution.rgbPupil);
    return ODKResultSuccess;
  }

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
  // Inside the contour, outside the iris: the two masks differ.
  meanWhere(sample.getOImage(), componentMask.maskContour.getOImage(),
            &componentMask.maskIris.getOImage(), rgbWhite);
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
            &componentMask.maskPupil.getOImage(), rgbIris);
  return ODKResultSuccess;
}

int EyeAnalyzer::countPupilColorRatio(const SImageRGB &sample, const ComponentMask &componentMask,
                                      float (&rgbPupil)[3]) {
  OCU_CHECK(sample.isValid());
  OCU_CHECK(sample.isFormat(OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(componentMask.maskPupil.isValid());
  OCU_CHECK(sample.isSameSizeWith(componentMask.maskPupil));
  meanWhere(sample.getOImage(), componentMask.maskPupil.getOImage(), nullptr, rgbPupil);
  return ODKResultSuccess;
}

bool EyeAnalyzer::isRedPupil(const float (&rgbPupil)[3], float threshold) {
  return rgbPupil[0] > threshold * ((rgbPupil[1] + rgbPupil[2]) * 0.5f);
}

bool EyeAnalyzer::isRedPupil(const float (&rgbPupil)[3], float threshold, float minExcess) {
  return isRedPupil(rgbPupil, threshold) && redExcess(rgbPupil) >= minExcess;
}

bool EyeAnalyzer::isRedPupil(const ReportSingleEye::ColorDistribution &colours, float threshold,
                             float minExcess, float minContrast) {
  return isRedPupil(colours.rgbPupil, threshold, minExcess) &&
         pupilRedContrast(colours.rgbPupil, colours.rgbIris, colours.rgbWhite) >= minContrast;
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
