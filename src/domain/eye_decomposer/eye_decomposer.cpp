/*
 * Turns each treatable eye's rectangle into a cropped sample, local landmarks and three binary
 * masks, writing everything into that eye's report. The order matters: the crop proves that the
 * rectangle lies in the image, the landmark shift relies on that, and the masks need the shifted
 * landmarks. One projector serves both eyes in turn, so it holds the state of the eye handled
 * last. The contour mask comes first because it gives the iris and pupil masks their size and
 * clips them.
 */
#include "domain/eye_decomposer/eye_decomposer.h"

#include <cstdint>
#include <limits>

#include "base/img_painter.h"
#include "base/ocumend_log.h"

namespace {

// p - (rect.left, rect.top), formed in 64 bits. False when the result does not fit a Coord,
// which only a contour that was never checked against the image can produce.
bool toLocal(const Coord &p, const Rect &rect, Coord &out) {
  // Widening before subtracting keeps the difference exact: x = -2147483648 with left = 1 gives
  // -2147483649, which is below lo and refused instead of wrapping. Negative results are fine: x =
  // 35 with left = 40 gives -5.
  const int64_t x = int64_t{p.x} - rect.left;
  const int64_t y = int64_t{p.y} - rect.top;
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (x < lo || x > hi || y < lo || y > hi) return false;
  out = Coord{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  return true;
}

}  // namespace

EyeDecomposer::EyeDecomposer() : Processor("EyeDecomposer") {}

EyeDecomposer::~EyeDecomposer() = default;

int EyeDecomposer::process(ProcessorContext &context) {
  OCU_ASSERT(context.pSrcImg != nullptr);
  OCU_ASSERT(context.pSrcImg->data[0] != nullptr);
  // Borrowed from the context, not copied, so the image must outlive both decomposeSingleEye calls
  // below.
  pSrcImage = context.pSrcImg;

  // The left eye's results are already in its report when the right eye fails; nothing is rolled
  // back, and the dumps are skipped.
  int retDecomposeLeftEye = decomposeSingleEye(context.reportLeft);
  OCU_RETURN_IF_ERROR(retDecomposeLeftEye);

  int retDecomposeRightEye = decomposeSingleEye(context.reportRight);
  OCU_RETURN_IF_ERROR(retDecomposeRightEye);

  dumpComponentMasks(context.reportLeft, context.reportRight, context.dumpControl);
  return ODKResultSuccess;
}

int EyeDecomposer::decomposeSingleEye(ReportSingleEye &report) {
  // The pointer starts out null, so a direct call needs setSourceImage first.
  OCU_CHECK(pSrcImage != nullptr);
  // Checked before the treatable flag: every eye that reaches this stage carries its contour.
  if (report.coordsContour.size() != static_cast<size_t>(ContourId::CONTOUR_ID_COUNT)) {
    OCU_LOGE("%s wrong coordsContour size(=%lu)! (%s:%d)\n",
             static_cast<unsigned long>(report.coordsContour.size()), __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  // The report stays as it was, including any sample or masks it already held.
  if (!report.isTreatable) return ODKResultSuccess;

  OCU_LOGI("%s EyeDecomposer::decomposeSingleEye pSrcImage->format = %d (%s:%d)\n",
           pSrcImage->format, __FILE__, __LINE__);
  // Nothing of the previous eye's ellipse may leak into this one.
  projector = EyeballMaskProjector();

  const Rect &rect = report.rectEye;
  // Also tests the rectangle against the image, which the subtraction for the local pupil centre
  // depends on; keep it ahead of that step.
  int retCreateSample = createSampleYUV(rect, report.sampleYUV);
  OCU_RETURN_IF_ERROR(retCreateSample);

  const Coord &center = report.centerPupil;
  // Tests against the whole image only. A centre at x = 170 with a rectangle from 100 to 150
  // passes here, becomes local 70, and is refused by createComponentMasks because 70 is not below
  // the width of 50.
  if (!range_ops::isCoordInImage(center, *pSrcImage)) {
    OCU_LOGE("%s centerPupil(=%d,%d) out of image(=W:%dxH:%d)! (%s:%d)\n", center.x, center.y,
             pSrcImage->width, pSrcImage->height, __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }

  // The rectangle lies inside the image and so does the centre: this difference always fits.
  report.centerPupilLocal = Coord{center.x - rect.left, center.y - rect.top};
  Coords local;
  local.reserve(report.coordsContour.size());
  bool contourFitsSample = true;
  for (const Coord &p : report.coordsContour) {
    Coord q;
    // After the first point that does not fit, the flag stays false and toLocal is no longer
    // called; the check after the loop then fails the eye before the list reaches the report.
    contourFitsSample = contourFitsSample && toLocal(p, rect, q);
    local.push_back(q);
  }
  OCU_CHECK(contourFitsSample);
  report.coordsContourLocal = local;

  int retCreateComponentMasks = createComponentMasks(report);
  OCU_RETURN_IF_ERROR(retCreateComponentMasks);
  return ODKResultSuccess;
}

int EyeDecomposer::createSampleYUV(const Rect &rect, SImageYUV &sampleYUV) {
  OCU_CHECK(pSrcImage != nullptr);
  if (!range_ops::isRectInImage(rect, *pSrcImage)) {
    OCU_LOGE("%s rect(%s) out of image(W:%dxH:%d)! (%s:%d)\n", rect.toString().c_str(),
             pSrcImage->width, pSrcImage->height, __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  OCU_LOGI("%s EyeDecomposer::createSampleYUV pSrcImage->format = %d (%s:%d)\n",
           pSrcImage->format, __FILE__, __LINE__);
  int retCropFromOImage = sampleYUV.cropFromOImage(*pSrcImage, rect);
  OCU_LOGI("%s EyeDecomposer::createSampleYUV sampleYUV.format = %d (%s:%d)\n",
           sampleYUV.getFormat(), __FILE__, __LINE__);
  // Checked after the log line, so the sample's format is logged for a failed crop too.
  OCU_RETURN_IF_ERROR(retCropFromOImage);
  return ODKResultSuccess;
}

int EyeDecomposer::createComponentMasks(ReportSingleEye &report) {
  const Rect &rect = report.rectEye;
  // Repeated for callers that enter here directly without decomposeSingleEye having filled the
  // local points.
  if (report.coordsContourLocal.size() != static_cast<size_t>(ContourId::CONTOUR_ID_COUNT)) {
    OCU_LOGE("%s wrong coordsContourLocal size(=%lu)! (%s:%d)\n",
             static_cast<unsigned long>(report.coordsContourLocal.size()), __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  const Coord &center = report.centerPupilLocal;
  if (!range_ops::isCoordInImage(center, rect.width, rect.height)) {
    OCU_LOGE("%s centerPupilLocal(=%d,%d) out of rect(%s)! (%s:%d)\n", center.x, center.y,
             rect.toString().c_str(), __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }

  // Must precede calcEllipse, which measures the radii along the two corner directions stored
  // here; getEllipseMask later reads the stored centre as well.
  int retSetProjector = projector.setProjector(report.coordsContourLocal, center);
  OCU_RETURN_IF_ERROR(retSetProjector);

  // Writes the ellipse radii into radiusIrisSet, where both mask calls below read them, and the
  // orientation into the posture. It succeeds even when the radii come out infinite or undefined;
  // such an eye fails only at getEllipseMask, after its contour mask has been built.
  int retCalcEllipse = projector.calcEllipse(report.postureEyeball, report.radiusIrisSet);
  OCU_RETURN_IF_ERROR(retCalcEllipse);

  ComponentMask &masks = report.componentMask;
  int retCreateContourMask =
      createContourMask(rect, report.coordsContourLocal, center, masks.maskContour);
  OCU_RETURN_IF_ERROR(retCreateContourMask);

  int retCreateIrisMask = createIrisMask(report.radiusIrisSet, masks.maskContour, masks.maskIris);
  OCU_RETURN_IF_ERROR(retCreateIrisMask);

  int retCreatePupilMask =
      createPupilMask(report.radiusIrisSet, masks.maskContour, masks.maskPupil);
  OCU_RETURN_IF_ERROR(retCreatePupilMask);
  return ODKResultSuccess;
}

int EyeDecomposer::createContourMask(const Rect &rect, const Coords &coordsContourLocal,
                                     const Coord &centerPupilLocal, SImageGray &mask) {
  // The mask takes the rectangle's size while the points are relative to its top left corner, so
  // point (0, 0) is the mask's first pixel.
  int retCreateByRect = mask.createByRect(rect);
  OCU_RETURN_IF_ERROR(retCreateByRect);
  OCU_CHECK(mask.isFormat(OImageFormat::kOIFormatGray));

  // The lids as a closed one-pixel outline, then everything it encloses around the pupil.
  OImage img = mask.toOImage();
  int retFillContour = Painter::fillContour(img, coordsContourLocal, centerPupilLocal, 0, 255);
  OCU_RETURN_IF_ERROR(retFillContour);
  return ODKResultSuccess;
}

int EyeDecomposer::createIrisMask(const RadiusSet &radiusSet, const SImageGray &maskContour,
                                  SImageGray &maskIris) {
  // The average radius only gates the call; the shape comes from the ellipse radii that
  // calcEllipse stored. NaN fails this comparison as well.
  OCU_CHECK(radiusSet.radiusAvg > 0.0f);
  int retCreateBySize = maskIris.createBySize(maskContour.getWidth(), maskContour.getHeight());
  OCU_RETURN_IF_ERROR(retCreateBySize);

  // Sets only the pixels inside the ellipse, so the mask has to be zero beforehand: a leftover
  // nonzero pixel within the eye opening would come out of intersectMask as 255.
  int retGetIrisMask = projector.getEllipseMask(maskIris, radiusSet.radiusEllipseMajor,
                                                radiusSet.radiusEllipseMinor);
  OCU_RETURN_IF_ERROR(retGetIrisMask);

  // The lids hide whatever part of the iris lies outside the eye opening.
  int retIntersectMask = intersectMask(maskContour, maskIris);
  OCU_RETURN_IF_ERROR(retIntersectMask);
  return ODKResultSuccess;
}

int EyeDecomposer::createPupilMask(const RadiusSet &radiusSet, const SImageGray &maskContour,
                                   SImageGray &maskPupil) {
  OCU_CHECK(radiusSet.radiusAvg > 0.0f);
  int retCreateBySize = maskPupil.createBySize(maskContour.getWidth(), maskContour.getHeight());
  OCU_RETURN_IF_ERROR(retCreateBySize);

  // Halving both radii keeps the iris's centre, tilt and axis ratio: radii of 40 and 30 give a
  // pupil of 20 and 15, a quarter of the area.
  int retGetPupilMask = projector.getEllipseMask(maskPupil, radiusSet.radiusEllipseMajor * 0.5f,
                                                 radiusSet.radiusEllipseMinor * 0.5f);
  OCU_RETURN_IF_ERROR(retGetPupilMask);

  int retIntersectMask = intersectMask(maskContour, maskPupil);
  OCU_RETURN_IF_ERROR(retIntersectMask);
  return ODKResultSuccess;
}

int EyeDecomposer::intersectMask(const SImageGray &maskSrc, SImageGray &maskDst) {
  OCU_CHECK(maskSrc.isValid());
  OCU_CHECK(maskDst.isValid());
  OCU_CHECK(maskSrc.isFormat(OImageFormat::kOIFormatGray));
  // Equal size lets the loop run on the destination's width and height for both images, and equal
  // format extends the grey test above to the destination.
  OCU_CHECK(maskSrc.isSameSizeAndFormatWith(maskDst));

  // Sizes and rows are copied out first: stores through the byte pointers could otherwise
  // alias the image records, which would keep the loop from being vectorised.
  const OImage &src = maskSrc.getOImage();
  const OImage &dst = maskDst.getOImage();
  const uint8_t *const srcBase = src.data[0];
  uint8_t *const dstBase = dst.data[0];
  // Each image keeps its own stride, since equal widths do not imply equal row spacing; 64 bits
  // keep the row offset y * stride from overflowing.
  const int64_t srcStride = src.stride[0];
  const int64_t dstStride = dst.stride[0];
  const int32_t width = dst.width;
  const int32_t height = dst.height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *rowSrc = srcBase + y * srcStride;
    uint8_t *rowDst = dstBase + y * dstStride;
    for (int32_t x = 0; x < width; ++x) {
      // Works in place and normalises to two values: 7 and 255 give 255, 255 and 0 give 0. Running
      // it again with the same source changes nothing.
      rowDst[x] = (rowSrc[x] != 0 && rowDst[x] != 0) ? 255 : 0;
    }
  }
  return ODKResultSuccess;
}

void EyeDecomposer::dumpComponentMasks(ReportSingleEye &reportLeft, ReportSingleEye &reportRight,
                                       const DumpControl &dumpControl) {
  // Both the general switch and this stage's own switch must be on.
  if (!dumpControl.enable || !dumpControl.dumpComponentMasks) return;
  // Diagnostics only: a dump that cannot be written does not stop the treatment.
  if (reportLeft.isTreatable) {
    ComponentMask &m = reportLeft.componentMask;
    (void)m.maskContour.dump("maskContourLeft");
    (void)m.maskIris.dump("maskIrisLeft");
    (void)m.maskPupil.dump("maskPupilLeft");
  }
  // Tested separately from the left eye, since either eye alone can be treatable.
  if (reportRight.isTreatable) {
    ComponentMask &m = reportRight.componentMask;
    (void)m.maskContour.dump("maskContourRight");
    (void)m.maskIris.dump("maskIrisRight");
    (void)m.maskPupil.dump("maskPupilRight");
  }
}
