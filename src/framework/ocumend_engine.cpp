/*
 * Keeps an ordered list of processors and drives the faces of one call through it, faces in the
 * outer loop and processors in the inner one. makeProgram has to fill the list before start has
 * any treatment to run; with an empty list start still checks the marks and makes its dumps. start
 * copies images and settings into a local context once, then reinstalls the marks and both eye
 * reports for each face, so results pass between processors but not between faces. The first
 * failure ends the call, skipping the remaining faces and the closing dumps.
 */
#include "framework/ocumend_engine.h"

#include <utility>

#include "base/img_painter.h"
#include "base/ocumend_log.h"
#include "base/scoped_trace.h"
#include "base/shared_img.h"

OcumendEngine::OcumendEngine(AlgoHandle* algoHandle) : algoHandle(algoHandle) {}

OcumendEngine::~OcumendEngine() {
  // Processors go in program order.
  for (auto& processor : processors) processor.reset();
  // A vector does not promise the order in which it destroys its elements, hence the resets one by
  // one above; only null pointers are left to drop here.
  processors.clear();
}

int OcumendEngine::makeProgram(const ProcessorFactoryList& factories) {
  ocu::ScopedTrace trace("makeProgram");
  OCU_ASSERT(algoHandle != nullptr);
  // The old program goes first, so a disabled or refused rebuild leaves an empty program, not the
  // previous one.
  processors.clear();
  if (!algoHandle->deRedEnable) return ODKResultSuccess;

  // Collected aside and moved in only when complete: if the third of five factories gives null,
  // the two processors already made are destroyed with this list and the engine's own list stays
  // empty.
  std::vector<std::unique_ptr<Processor>> program;
  program.reserve(factories.size());
  for (const auto& factory : factories) {
    std::unique_ptr<Processor> processor = factory(*algoHandle);
    OCU_CHECK(processor != nullptr);
    program.push_back(std::move(processor));
  }
  processors = std::move(program);
  return ODKResultSuccess;
}

void OcumendEngine::prepareContextByAlgoHandle(ProcessorContext& context,
                                               const AlgoHandle* algoHandle) {
  OCU_ASSERT(algoHandle != nullptr);
  OCU_ASSERT(algoHandle->pSrcImg != nullptr);
  OCU_ASSERT(algoHandle->pDstImg != nullptr);
  context.pSrcImg = algoHandle->pSrcImg;
  context.pDstImg = algoHandle->pDstImg;
  context.levelDebug = algoHandle->levelDebug;
  context.dumpControl = algoHandle->dumpControl;
  context.drawControl = algoHandle->drawControl;
  context.checkControl = algoHandle->checkControl;
  context.refineControl = algoHandle->refineControl;
}

int OcumendEngine::prepareContextByBinocular(ProcessorContext& context,
                                             const BinocularMarked& binocular) {
  // 10 or 12 region scores come from the host; the point counts are fixed by the conversion but
  // every later stage indexes them blindly, so they are checked here once per face.
  const size_t numRegionScores = binocular.scoresOfRegion.size();
  if (numRegionScores != 10 && numRegionScores != 12) {
    OCU_LOGE("%s wrong binocular.scoresOfRegion.size(=%lu)! (%s:%d)\n",
             static_cast<unsigned long>(numRegionScores), __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  // These counts make coords[1] below valid. All checks come before the first write to the
  // context, so a refused face leaves it unchanged.
  OCU_CHECK_SIZE(binocular.left.contour.coords, ContourId::CONTOUR_ID_COUNT);
  OCU_CHECK_SIZE(binocular.left.contour.scores, ContourId::CONTOUR_ID_COUNT);
  OCU_CHECK_SIZE(binocular.right.contour.coords, ContourId::CONTOUR_ID_COUNT);
  OCU_CHECK_SIZE(binocular.right.contour.scores, ContourId::CONTOUR_ID_COUNT);
  OCU_CHECK_SIZE(binocular.left.pupil.coords, PupilId::PUPIL_ID_COUNT);
  OCU_CHECK_SIZE(binocular.left.pupil.scores, PupilId::PUPIL_ID_COUNT);
  OCU_CHECK_SIZE(binocular.right.pupil.coords, PupilId::PUPIL_ID_COUNT);
  OCU_CHECK_SIZE(binocular.right.pupil.scores, PupilId::PUPIL_ID_COUNT);

  context.binocular = binocular;
  // Fresh reports: nothing of the previous face (images, masks, lists) survives.
  context.reportLeft = ReportSingleEye();
  context.reportRight = ReportSingleEye();

  // A new report starts as not treatable, so each eye has to be switched on here or the processors
  // would skip it.
  context.reportLeft.isTreatable = true;
  context.reportLeft.coordsContour = binocular.left.contour.coords;
  context.reportLeft.centerPupil = binocular.left.pupil.coords[1];
  context.reportRight.isTreatable = true;
  context.reportRight.coordsContour = binocular.right.contour.coords;
  context.reportRight.centerPupil = binocular.right.pupil.coords[1];
  return ODKResultSuccess;
}

void OcumendEngine::dumpInput(const ProcessorContext& context) const {
  if (!context.dumpControl.enable || !context.dumpControl.dumpInput) return;
  SImageYUV inputImg;
  // Diagnostics only: a source the YUV image cannot hold simply yields no dump.
  if (inputImg.cropFromOImage(*context.pSrcImg) != ODKResultSuccess) return;
  (void)inputImg.dump("inputImg");
}

void OcumendEngine::dumpOutput(const ProcessorContext& context) const {
  if (!context.dumpControl.enable || !context.dumpControl.dumpOutput) return;
  SImageYUV outputImg;
  if (outputImg.cropFromOImage(*context.pDstImg) != ODKResultSuccess) return;
  (void)outputImg.dump("outputImg");
}

void OcumendEngine::drawMarks(const ProcessorContext& context) const {
  if (!context.dumpControl.enable || !context.drawControl.enable) return;
  // Drawn on a copy: the marks never reach the caller's images.
  SImageYUV marked;
  if (marked.cropFromOImage(*context.pSrcImg) != ODKResultSuccess) return;
  // Negative settings become out-of-range values that the painter refuses.
  const auto color = static_cast<unsigned>(context.drawControl.color);
  // A radius of -1, for example, becomes 4294967295 where unsigned has 32 bits.
  const auto radius = static_cast<unsigned>(context.drawControl.radius);
  OImage img = marked.toOImage();
  // The faces come from the handle because the context holds only the marks of the last face
  // processed.
  for (const BinocularMarked& face : algoHandle->oosMarked) {
    (void)Painter::points(img, face.left.contour.coords, color, radius);
    (void)Painter::points(img, face.right.contour.coords, color, radius);
    (void)Painter::points(img, face.left.pupil.coords, color, radius);
    (void)Painter::points(img, face.right.pupil.coords, color, radius);
  }
  (void)marked.dump("marked");
}

int OcumendEngine::start() {
  OCU_ASSERT(algoHandle != nullptr);
  ocu::ScopedTrace trace("ctx");
  ProcessorContext context;
  prepareContextByAlgoHandle(context, algoHandle);

  trace.next("dumpInput");
  // The dump switch and path are set on the class, not on one image, so they must be in place
  // before the first dump.
  SImage::setDumpEnable(context.dumpControl.enable);
  SImage::setDumpPath(context.dumpControl.path);
  // Taken before any processor runs, so it shows untreated pixels even if source and destination
  // share memory.
  dumpInput(context);

  trace.next("serial");
  const std::vector<BinocularMarked>& oosMarked = algoHandle->oosMarked;
  OCU_LOGD("%s oosMarked.size = %lu\n", static_cast<unsigned long>(oosMarked.size()));
  for (const BinocularMarked& face : oosMarked) {
    const BinocularMarked binocular = face;
    int retPrepareContextByBinocular = prepareContextByBinocular(context, binocular);
    // Faces handled before the refused one keep what was already written to the destination;
    // nothing is rolled back.
    OCU_RETURN_IF_ERROR(retPrepareContextByBinocular);
    OCU_LOGD("%s processors.size = %lu\n", static_cast<unsigned long>(processors.size()));
    for (const auto& processor : processors) {
      const int ret = processor->process(context);
      if (ret != ODKResultSuccess) {
        OCU_LOGE("%s processor[%s,oo:%d] failed! (%s:%d)\n", processor->getName().c_str(),
                 context.binocular.index, __FILE__, __LINE__);
        return ret;
      }
    }
  }

  trace.next("dumpOutput");
  dumpOutput(context);

  trace.next("drawMarks");
  drawMarks(context);
  return ODKResultSuccess;
}
