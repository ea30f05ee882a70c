#include "domain/eye_analyzer/eye_analyzer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "base/img_convert.h"
#include "base/ocumend_log.h"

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

#if defined(__SSE2__)

// Four pixels per step as 32-bit words (bytes R, G, B and the next pixel's R), taken from one
// 16-byte load; red and blue are summed in the two 16-bit halves of a lane, green in a lane of
// its own. A half takes at most 255 per step, so the halves are emptied into the 64-bit sums
// every 256 steps, before they can carry.
void selectedSumsRow(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                     SelectedSums &sums) {
  const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
  const __m128i lowByte = _mm_set1_epi32(0xff);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  int32_t x = 0;
  // The 16-byte load of step x reads pixels x ... x + 4 and one byte more: it has to stay
  // inside the row's 3 * width bytes.
  while (3 * static_cast<int64_t>(x) + 16 <= 3 * static_cast<int64_t>(width)) {
    __m128i accRB = zero;
    __m128i accG = zero;
    __m128i accN = zero;
    for (int step = 0; step < 256 && 3 * static_cast<int64_t>(x) + 16 <= 3 * static_cast<int64_t>(width);
         ++step, x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb + 3 * x));
      const __m128i w01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
      const __m128i w23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
      const __m128i words = _mm_unpacklo_epi64(w01, w23);
      int32_t fourA;
      std::memcpy(&fourA, a + x, sizeof fourA);
      const __m128i va = _mm_cvtsi32_si128(fourA);
      __m128i vb = zero;
      if (b != nullptr) {
        int32_t fourB;
        std::memcpy(&fourB, b + x, sizeof fourB);
        vb = _mm_cvtsi32_si128(fourB);
      }
      __m128i keep = _mm_cmpeq_epi8(va, vb);
      keep = _mm_unpacklo_epi8(keep, keep);
      keep = _mm_xor_si128(_mm_unpacklo_epi16(keep, keep), ones);
      accRB = _mm_add_epi32(accRB, _mm_and_si128(_mm_and_si128(words, lowBytes), keep));
      accG = _mm_add_epi32(accG, _mm_and_si128(_mm_and_si128(_mm_srli_epi32(words, 8), lowByte), keep));
      accN = _mm_sub_epi32(accN, keep);
    }
    alignas(16) uint32_t rb[4], g[4], n[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(rb), accRB);
    _mm_store_si128(reinterpret_cast<__m128i *>(g), accG);
    _mm_store_si128(reinterpret_cast<__m128i *>(n), accN);
    for (int i = 0; i < 4; ++i) {
      sums.r += rb[i] & 0xffffu;
      sums.b += rb[i] >> 16;
      sums.g += g[i];
      sums.count += n[i];
    }
  }
  selectedSumsRowScalar(rgb + 3 * x, a + x, b != nullptr ? b + x : nullptr, width - x, sums);
}

#elif defined(__aarch64__)

// Sixteen pixels per step, channels apart by the structure load; pairs of bytes are added into
// 16-bit lanes, which hold 128 steps before they are emptied into 32-bit and then 64-bit sums.
void selectedSumsRow(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                     SelectedSums &sums) {
  const uint8x16_t one = vdupq_n_u8(1);
  int32_t x = 0;
  while (x + 16 <= width) {
    uint16x8_t accR = vdupq_n_u16(0);
    uint16x8_t accG = vdupq_n_u16(0);
    uint16x8_t accB = vdupq_n_u16(0);
    uint16x8_t accN = vdupq_n_u16(0);
    for (int step = 0; step < 128 && x + 16 <= width; ++step, x += 16) {
      const uint8x16x3_t px = vld3q_u8(rgb + 3 * x);
      const uint8x16_t va = vld1q_u8(a + x);
      const uint8x16_t vb = b != nullptr ? vld1q_u8(b + x) : vdupq_n_u8(0);
      const uint8x16_t keep = vmvnq_u8(vceqq_u8(va, vb));
      accR = vpadalq_u8(accR, vandq_u8(px.val[0], keep));
      accG = vpadalq_u8(accG, vandq_u8(px.val[1], keep));
      accB = vpadalq_u8(accB, vandq_u8(px.val[2], keep));
      accN = vpadalq_u8(accN, vandq_u8(keep, one));
    }
    sums.r += vaddlvq_u16(accR);
    sums.g += vaddlvq_u16(accG);
    sums.b += vaddlvq_u16(accB);
    sums.count += vaddlvq_u16(accN);
  }
  selectedSumsRowScalar(rgb + 3 * x, a + x, b != nullptr ? b + x : nullptr, width - x, sums);
}

#else

void selectedSumsRow(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                     SelectedSums &sums) {
  selectedSumsRowScalar(rgb, a, b, width, sums);
}

#endif

}  // namespace analyzer_detail

namespace {

// Mean R, G, B of the sample's pixels where maskA differs from maskB (from 0 when maskB is
// null). The masks have the sample's size (checked by the callers) and are read with their own
// strides. The sums are float, like every colour statistic of the pipeline; an empty selection
// gives (0, 0, 0).
//
// The float sums only ever add whole bytes, so while a sum stays within 2^24 every partial sum
// is an integer that float holds exactly, and the sum equals the integer sum of the same
// bytes. The integer sums are formed first, with vector rows; only a selection whose sum
// passes 2^24 (some 65 000 saturated pixels) is added again in float, in the pixel order, to
// round the way it always has.
void meanWhere(const OImage &rgb, const OImage &maskA, const OImage *maskB, float (&out)[3]) {
  const int32_t width = rgb.width;
  const int32_t height = rgb.height;
  const uint8_t *const rgbBase = rgb.data[0];
  const uint8_t *const aBase = maskA.data[0];
  const uint8_t *const bBase = maskB != nullptr ? maskB->data[0] : nullptr;
  const ptrdiff_t rgbStride = rgb.stride[0];
  const ptrdiff_t aStride = maskA.stride[0];
  const ptrdiff_t bStride = maskB != nullptr ? maskB->stride[0] : 0;
  auto rowB = [&](int32_t y) { return bBase != nullptr ? bBase + y * bStride : nullptr; };

  analyzer_detail::SelectedSums whole;
  for (int32_t y = 0; y < height; ++y) {
    analyzer_detail::selectedSumsRow(rgbBase + y * rgbStride, aBase + y * aStride, rowB(y), width,
                                     whole);
  }

  constexpr uint64_t kExact = uint64_t{1} << 24;
  float sumR = static_cast<float>(whole.r);
  float sumG = static_cast<float>(whole.g);
  float sumB = static_cast<float>(whole.b);
  if (whole.r > kExact || whole.g > kExact || whole.b > kExact) {
    sumR = 0.0f;
    sumG = 0.0f;
    sumB = 0.0f;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *px = rgbBase + y * rgbStride;
      const uint8_t *a = aBase + y * aStride;
      const uint8_t *b = rowB(y);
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
