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

void colourSumsRowScalar(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                         const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  selectedSumsRowScalar(rgb, contour, iris, width, sums[0]);
  selectedSumsRowScalar(rgb, iris, pupil, width, sums[1]);
  selectedSumsRowScalar(rgb, pupil, nullptr, width, sums[2]);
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

// The three selections of the analyzer from one load of each pixel, as selectedSumsRow forms
// each of them.
void colourSumsRow(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                   const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
  const __m128i lowByte = _mm_set1_epi32(0xff);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi32(-1);
  auto four = [](const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
  };
  // Lane masks of four pixels whose bytes differ.
  auto differ = [&](__m128i u, __m128i v) {
    __m128i same = _mm_cmpeq_epi8(u, v);
    same = _mm_unpacklo_epi8(same, same);
    return _mm_xor_si128(_mm_unpacklo_epi16(same, same), ones);
  };
  int32_t x = 0;
  while (3 * static_cast<int64_t>(x) + 16 <= 3 * static_cast<int64_t>(width)) {
    __m128i accRB[3] = {zero, zero, zero};
    __m128i accG[3] = {zero, zero, zero};
    __m128i accN[3] = {zero, zero, zero};
    for (int step = 0; step < 256 && 3 * static_cast<int64_t>(x) + 16 <= 3 * static_cast<int64_t>(width);
         ++step, x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb + 3 * x));
      const __m128i w01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
      const __m128i w23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
      const __m128i words = _mm_unpacklo_epi64(w01, w23);
      const __m128i rb = _mm_and_si128(words, lowBytes);
      const __m128i g = _mm_and_si128(_mm_srli_epi32(words, 8), lowByte);
      const __m128i c = four(contour + x);
      const __m128i i = four(iris + x);
      const __m128i p = four(pupil + x);
      const __m128i keep[3] = {differ(c, i), differ(i, p), differ(p, zero)};
      for (int k = 0; k < 3; ++k) {
        accRB[k] = _mm_add_epi32(accRB[k], _mm_and_si128(rb, keep[k]));
        accG[k] = _mm_add_epi32(accG[k], _mm_and_si128(g, keep[k]));
        accN[k] = _mm_sub_epi32(accN[k], keep[k]);
      }
    }
    for (int k = 0; k < 3; ++k) {
      alignas(16) uint32_t lanesRB[4], lanesG[4], lanesN[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(lanesRB), accRB[k]);
      _mm_store_si128(reinterpret_cast<__m128i *>(lanesG), accG[k]);
      _mm_store_si128(reinterpret_cast<__m128i *>(lanesN), accN[k]);
      for (int lane = 0; lane < 4; ++lane) {
        sums[k].r += lanesRB[lane] & 0xffffu;
        sums[k].b += lanesRB[lane] >> 16;
        sums[k].g += lanesG[lane];
        sums[k].count += lanesN[lane];
      }
    }
  }
  colourSumsRowScalar(rgb + 3 * x, contour + x, iris + x, pupil + x, width - x, sums);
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

// The three selections of the analyzer from one structure load of each sixteen pixels.
void colourSumsRow(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                   const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  const uint8x16_t one = vdupq_n_u8(1);
  const uint8x16_t none = vdupq_n_u8(0);
  int32_t x = 0;
  while (x + 16 <= width) {
    uint16x8_t acc[3][4];
    for (auto &k : acc)
      for (auto &a : k) a = vdupq_n_u16(0);
    for (int step = 0; step < 128 && x + 16 <= width; ++step, x += 16) {
      const uint8x16x3_t px = vld3q_u8(rgb + 3 * x);
      const uint8x16_t c = vld1q_u8(contour + x);
      const uint8x16_t i = vld1q_u8(iris + x);
      const uint8x16_t p = vld1q_u8(pupil + x);
      const uint8x16_t keep[3] = {vmvnq_u8(vceqq_u8(c, i)), vmvnq_u8(vceqq_u8(i, p)),
                                  vmvnq_u8(vceqq_u8(p, none))};
      for (int k = 0; k < 3; ++k) {
        acc[k][0] = vpadalq_u8(acc[k][0], vandq_u8(px.val[0], keep[k]));
        acc[k][1] = vpadalq_u8(acc[k][1], vandq_u8(px.val[1], keep[k]));
        acc[k][2] = vpadalq_u8(acc[k][2], vandq_u8(px.val[2], keep[k]));
        acc[k][3] = vpadalq_u8(acc[k][3], vandq_u8(keep[k], one));
      }
    }
    for (int k = 0; k < 3; ++k) {
      sums[k].r += vaddlvq_u16(acc[k][0]);
      sums[k].g += vaddlvq_u16(acc[k][1]);
      sums[k].b += vaddlvq_u16(acc[k][2]);
      sums[k].count += vaddlvq_u16(acc[k][3]);
    }
  }
  colourSumsRowScalar(rgb + 3 * x, contour + x, iris + x, pupil + x, width - x, sums);
}

#else

void selectedSumsRow(const uint8_t *rgb, const uint8_t *a, const uint8_t *b, int32_t width,
                     SelectedSums &sums) {
  selectedSumsRowScalar(rgb, a, b, width, sums);
}

void colourSumsRow(const uint8_t *rgb, const uint8_t *contour, const uint8_t *iris,
                   const uint8_t *pupil, int32_t width, SelectedSums (&sums)[3]) {
  colourSumsRowScalar(rgb, contour, iris, pupil, width, sums);
}

#endif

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
// passes 2^24 (some 65 000 saturated pixels) is added again in float, in the pixel order, to
// round the way it always has.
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
