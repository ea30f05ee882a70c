#include "domain/eye_treater/eye_treater.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/img_convert.h"
#include "base/ocumend_log.h"
#include "base/shared_img.h"

EyeTreater::EyeTreater(std::unique_ptr<DeReder> method)
    : Processor("EyeTreater"), deReder(std::move(method)) {}

// The method goes first, before the base.
EyeTreater::~EyeTreater() { deReder.reset(); }

int EyeTreater::process(ProcessorContext& context) {
  int retTreatLeftEye = treat(context.reportLeft, context.pDstImg);
  OCU_RETURN_IF_ERROR(retTreatLeftEye);
  int retTreatRightEye = treat(context.reportRight, context.pDstImg);
  OCU_RETURN_IF_ERROR(retTreatRightEye);
  return ODKResultSuccess;
}

int EyeTreater::treat(ReportSingleEye& report, OImage* pDstImage) {
  if (!report.isTreatable || !report.isRedEye) return ODKResultSuccess;
  OCU_CHECK(pDstImage != nullptr);
  OCU_CHECK(deReder != nullptr);

  // In place: every method reads a pixel before writing it. The refiner's red map of this
  // very sample lets a method skip what it shows to stay as it is.
  int retDeRed = report.scaleRedmap > 0.0f
                     ? deReder->processWithRedMap(report.sampleRGB, report.componentMask.maskRefined,
                                                  report.componentMask.maskRedmap,
                                                  report.scaleRedmap, report.sampleRGB)
                     : deReder->process(report.sampleRGB, report.componentMask.maskRefined,
                                        report.sampleRGB);
  OCU_RETURN_IF_ERROR(retDeRed);

  int retRestoreToDst = restoreToDst(report.sampleRGB, report.rectEye, pDstImage);
  OCU_RETURN_IF_ERROR(retRestoreToDst);
  return ODKResultSuccess;
}

int EyeTreater::restoreToDst(const SImageRGB& sampleRGB, const Rect& rect, OImage* pdst) {
  OCU_CHECK(sampleRGB.isValid());
  OCU_CHECK(sampleRGB.isFormat(OImageFormat::kOIFormatR8G8B8));
  OCU_CHECK(pdst != nullptr);
  OCU_CHECK(pdst->data[0] != nullptr);

  const bool inside = range_ops::isCoordInImage(rect.left, rect.top, *pdst) &&
                      range_ops::isCoordInImage(rect.right, rect.bottom, *pdst);
  if (!inside) {
    OCU_LOGE("%s rect(=%s) out of image(=W:%dxH:%d)! (%s:%d)\n", rect.toString().c_str(),
             pdst->width, pdst->height, __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  // The copy below moves whole 2x2 chroma blocks and reads every row of the converted sample
  // at the rectangle's size: an odd-aligned rectangle would shift the chroma pairs, and one
  // larger than the sample would read past it.
  OCU_CHECK(rect.isStandardized());
  OCU_CHECK(sampleRGB.getWidth() == rect.width && sampleRGB.getHeight() == rect.height);
  // The destination rows are addressed with its own strides; rows shorter than the image would
  // make the rectangle's last rows reach past the planes.
  OCU_CHECK(pdst->data[1] != nullptr);
  OCU_CHECK(pdst->stride[0] >= pdst->width && pdst->stride[1] >= pdst->width);

  // NV12 and NV21 are converted straight into the rectangle of the destination: the same bytes
  // as converting into a sample of the rectangle's size and copying its rows, without the sample.
  if (pdst->format == OImageFormat::kOIFormatNV12 || pdst->format == OImageFormat::kOIFormatNV21) {
    OCU_LOGI("%s EyeTreater::restoreToDst pdst->format = %d (%s:%d)\n", pdst->format, __FILE__,
             __LINE__);
    OCU_LOGI("%s EyeTreater::restoreToDst sampleDst.format = %d (%s:%d)\n", pdst->format,
             __FILE__, __LINE__);
    OImage window = *pdst;
    window.width = rect.width;
    window.height = rect.height;
    window.data[0] = pdst->data[0] + static_cast<ptrdiff_t>(rect.top) * pdst->stride[0] + rect.left;
    window.data[1] =
        pdst->data[1] + static_cast<ptrdiff_t>(rect.top >> 1) * pdst->stride[1] + rect.left;
    int retColorRGB2YUV = algo::colorTrans(sampleRGB.toOImage(), window);
    OCU_LOGI("%s EyeTreater::restoreToDst sampleResult.format = %d (%s:%d)\n", window.format,
             __FILE__, __LINE__);
    OCU_RETURN_IF_ERROR(retColorRGB2YUV);
    OCU_LOGI("%s EyeTreater::restoreToDst rect = %s (%s:%d)\n", rect.toString().c_str(), __FILE__,
             __LINE__);
    return ODKResultSuccess;
  }

  SImageYUV sampleDst;
  int retCreateBySize = sampleDst.createBySize(sampleRGB.getWidth(), sampleRGB.getHeight());
  OCU_RETURN_IF_ERROR(retCreateBySize);
  int retSetFormat = sampleDst.setFormat(pdst->format);
  OCU_RETURN_IF_ERROR(retSetFormat);

  OCU_LOGI("%s EyeTreater::restoreToDst pdst->format = %d (%s:%d)\n", pdst->format, __FILE__,
           __LINE__);
  OCU_LOGI("%s EyeTreater::restoreToDst sampleDst.format = %d (%s:%d)\n", sampleDst.getFormat(),
           __FILE__, __LINE__);

  // The conversion writes only NV12 and NV21, which are handled above: for any other
  // destination format it fails, and the failure is handed up with its log lines.
  const OImage sampleResult = sampleDst.toOImage();
  int retColorRGB2YUV = algo::colorTrans(sampleRGB.toOImage(), sampleResult);
  OCU_LOGI("%s EyeTreater::restoreToDst sampleResult.format = %d (%s:%d)\n", sampleResult.format,
           __FILE__, __LINE__);
  OCU_RETURN_IF_ERROR(retColorRGB2YUV);
  ::ocu::fatalAssert("colorTrans into a format other than NV12 or NV21", __FILE__, __LINE__,
                     __PRETTY_FUNCTION__);
}

EyeTreater* EyeTreaterFactory::get(const std::string& method) {
  std::unique_ptr<DeReder> deReder;
  if (method == "rough") {
    deReder = std::make_unique<DeRederRough>();
  } else if (method == "delphi") {
    deReder = std::make_unique<DeRederBlend>();
  } else if (method == "gimpV1") {
    deReder = std::make_unique<DeRederGimp>();
  } else if (method == "gimpV2") {
    deReder = std::make_unique<DeRederGimp>();
  } else {
    // The configuration normally refuses such a name first; without a method there is no
    // treater, and the engine refuses the program.
    OCU_LOGE("%s EyeTreaterFactory::get unknown deRedMethod '%s' (rough, delphi, gimpV1 or "
             "gimpV2)! (%s:%d)\n",
             method.c_str(), __FILE__, __LINE__);
    return nullptr;
  }
  auto* treater = new EyeTreater(std::move(deReder));
  OCU_LOGI("%s EyeTreater::deReder method = %s\n", method.c_str());
  return treater;
}
