// The four exported entry points, the landmark conversion and the configuration reader.
#include "orva_ocumend_api.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <string>

#include "base/img_algo.h"
#include "base/ocumend_log.h"
#include "base/scoped_trace.h"
#include "framework/algo_handle.h"
#include "framework/ocumend_engine.h"
#include "image/qal_image_ops.h"
#include "interface/orva_ocumend_internal.h"
#include "interface/production_program.h"
#include "qal/qal_utils.h"

namespace {

const char* boolText(bool v) { return v ? "true" : "false"; }

// The debug level, the dump switch and path and the image id counter are process-wide: calls on
// different handles (a burst, a second camera) take turns, Init, Process and Uninit alike. Uncontended, the lock is one atomic
// exchange each way.
std::mutex& libraryMutex() {
  // A function-local static is built on the first call, and the language makes that construction
  // thread-safe, so two threads entering the library for the first time share one mutex. It is not
  // recursive: code running under an entry point must not call another locking entry point.
  static std::mutex m;
  return m;
}

// The colour of the landmark marks is six hexadecimal digits, 0xRRGGBB.
class HexColorPattern {
 public:
  // Compiling the pattern allocates and may throw. parseJsonFile lets that pass, and the catch
  // blocks of orvaOcumendInit turn it into a null handle.
  HexColorPattern() : pattern("[0-9A-Fa-f]{6}", std::regex::ECMAScript) {}
  // regex_match has to consume the whole text, unlike regex_search, so "0xFF80" and "#FF8000" fail
  // although they contain hexadecimal digits.
  bool matchable(const std::string& text) const { return std::regex_match(text, pattern); }

 private:
  std::regex pattern;
};

// A half-open run of indices, [first, first + count), into the parallel point and confidence
// arrays of one landmark record.
struct LandmarkRange {
  int32_t first;
  int32_t count;
};
// Landmark indices of the eye marks, in conversion order.
constexpr LandmarkRange kLeftContour{39, ContourId::CONTOUR_ID_COUNT};
constexpr LandmarkRange kLeftPupil{95, PupilId::PUPIL_ID_COUNT};
constexpr LandmarkRange kRightContour{51, ContourId::CONTOUR_ID_COUNT};
constexpr LandmarkRange kRightPupil{98, PupilId::PUPIL_ID_COUNT};
// With a minimum of 101 points, 98 + count == 101 holds only for a pupil count of 3. The left
// pupil therefore reads points 95 to 97 and the right one 98 to 100. Changing a range or the enum
// stops the build here instead of letting convertLandmark accept records that are too short.
static_assert(kRightPupil.first + kRightPupil.count == kLandmarkMinCoordNum,
              "the highest landmark index used decides the minimum point count");

// Copies points and confidences with the same index in the same step, so coords[k] and scores[k]
// of the target always grow together. Nothing is checked here: the caller must already have
// established that both arrays are present and hold at least first + count entries.
void appendRange(const OLandmark& landmark, LandmarkRange range, MarkedPoints& target) {
  for (int32_t n = range.first; n < range.first + range.count; ++n) {
    target.coords.push_back(landmark.coords[n]);
    target.scores.push_back(landmark.coordScores[n]);
  }
}

// The handle keeps the caller's image records only while the call that stored them runs.
class CallImages {
 public:
  // Stores the two record pointers without taking ownership. The engine is given only the handle,
  // so this is how the images of the current call become reachable from it.
  CallImages(AlgoHandle* handle, POImage src, POImage dst) : handle_(handle) {
    handle_->pSrcImg = src;
    handle_->pDstImg = dst;
  }
  // Runs on early error returns and during exception unwinding too, so the handle never carries a
  // pointer into caller memory from one call to the next.
  ~CallImages() {
    handle_->pSrcImg = nullptr;
    handle_->pDstImg = nullptr;
  }
  // A copy would clear the handle's pointers when it died, while the first object's call was still
  // running.
  CallImages(const CallImages&) = delete;
  CallImages& operator=(const CallImages&) = delete;

 private:
  AlgoHandle* handle_;
};

// Every stage reads the caller's planes row by row with their strides; rows shorter than the
// image, or a two-plane image without its chroma plane, would send those reads past the planes.
// The copy checks its own inputs, but an in-place call has no copy, so both paths check here.
[[nodiscard]] int checkCallerImage(const OImage& img) {
  OCU_CHECK(algo::isImgValid(img));
  if (img.format == kOIFormatNV12 || img.format == kOIFormatNV21) {
    OCU_CHECK(img.data[1] != nullptr);
    // The chroma plane holds one two-byte pair per two pixels, so a row of it takes as many bytes
    // as the image is wide: 640 pixels give 320 pairs, or 640 bytes. That is why the stride is
    // compared with the full width and not with half of it.
    OCU_CHECK(img.width <= img.stride[1]);
  }
  return ODKResultSuccess;
}

// Runs one photograph through the handle; the caller must hold libraryMutex(). The order is
// arguments, landmarks, image layouts, copy, engine, so that everything which can be refused from
// the inputs alone is refused before the destination is written.
int processImpl(AlgoHandle* handle, OLandmarkWithFaceNum* pFaceInfoInput, POImage pSrc,
                POImage pDst) {
  ScopedTrace traceCall("orvaOcumendProcess");
  // Declared after traceCall and so destroyed before it, which keeps the stage scope nested inside
  // the call scope on every return path.
  ScopedTrace traceStage("warmup");

  OCU_ASSERT(handle != nullptr);
  OCU_ASSERT(pFaceInfoInput != nullptr);
  OCU_ASSERT(pSrc != nullptr);
  OCU_ASSERT(pDst != nullptr);
  OCU_ASSERT(pSrc->data[0] != nullptr);
  OCU_ASSERT(pDst->data[0] != nullptr);
  OCU_ASSERT(qal::ImgOps::isHomeType(*pSrc, *pDst));

  OCU_LOGD("%s src: %s\n", qal::ImgOps::toString(*pSrc).c_str());
  OCU_LOGD("%s dst: %s\n", qal::ImgOps::toString(*pDst).c_str());
  OCU_LOGI("%s orvaOcumendProcess pSrc->format = %d (%s:%d)\n", pSrc->format, __FILE__,
           __LINE__);
  OCU_LOGI("%s orvaOcumendProcess pDst->format = %d (%s:%d)\n", pDst->format, __FILE__,
           __LINE__);

  // A refused landmark record stops the call before the destination is touched.
  int retConvertLandmarks = convertLandmarks(*pFaceInfoInput, handle->oosMarked);
  OCU_RETURN_IF_ERROR(retConvertLandmarks);

  // Lives until the function returns. The engine is declared later and so is destroyed first,
  // which means the image pointers are still set during its whole lifetime.
  CallImages images(handle, pSrc, pDst);

  int retCheckSrc = checkCallerImage(*pSrc);
  OCU_RETURN_IF_ERROR(retCheckSrc);
  // An in-place call is recognised by both arguments being the same record. The pixels are then
  // already where the result belongs, so the second check and the copy are skipped.
  if (pSrc != pDst) {
    int retCheckDst = checkCallerImage(*pDst);
    OCU_RETURN_IF_ERROR(retCheckDst);
    int retCopyImg = algo::copyImg(*pSrc, *pDst);
    OCU_RETURN_IF_ERROR(retCopyImg);
  }

  traceStage.next("engine");

  OcumendEngine engine(handle);
  // The factories receive this handle, and the treater among them is chosen by
  // handle->deRedMethod, so the configuration must have been read before a program can be made. A
  // refused program returns here, after the copy, so the destination may already hold the source
  // pixels.
  int retMakeProgram = engine.makeProgram(productionFactories());
  OCU_RETURN_IF_ERROR(retMakeProgram);
  int retEngineStart = engine.start();
  OCU_RETURN_IF_ERROR(retEngineStart);

  OCU_LOGI("%s orvaOcumendProcess pSrc->format = %d (%s:%d)\n", pSrc->format, __FILE__,
           __LINE__);
  OCU_LOGI("%s orvaOcumendProcess pDst->format = %d (%s:%d)\n", pDst->format, __FILE__,
           __LINE__);
  return ODKResultSuccess;
}

// Builds a handle from the caller's record and the JSON file; the caller must hold libraryMutex().
// Until the last line the unique_ptr owns the handle, so a rejected file or an exception frees it.
OcumendHandle initImpl(OrvaOcumendInitParam* param) {
  ScopedTrace trace("orvaOcumendInit");
  // Not required by the record's contract, but a null record would be dereferenced below.
  OCU_ASSERT(param != nullptr);
  OCU_ASSERT(param->pathJson != nullptr);

  std::unique_ptr<AlgoHandle> handle(new AlgoHandle);
  handle->levelDebug = param->levelDebug;
  // The dump switch and path come from the init record, while parseJsonFile fills the individual
  // dump flags of the same structure and leaves these two alone.
  handle->dumpControl.enable = param->dumpEnable != 0;
  handle->dumpControl.path = param->dumpPath != nullptr ? param->dumpPath : "";

  // Set before the first log line below, so that this Init reports at its own level and not at one
  // left by an earlier handle.
  ocu::setDebugLevel(param->levelDebug);

  OCU_LOGI("%s Init::levelDebug = %d\n", param->levelDebug);
  OCU_LOGD("%s Init::dumpEnable = %s\n", boolText(handle->dumpControl.enable));
  OCU_LOGD("%s Init::dumpPath = %s\n", handle->dumpControl.path.c_str());
  OCU_LOGD("%s Init::pathJson = %s\n", param->pathJson);

  // The entry point has no result code: a rejected configuration yields no handle.
  int retParseJsonFile = parseJsonFile(param->pathJson, handle.get());
  OCU_CHECK_RET(retParseJsonFile == ODKResultSuccess, nullptr);
  // Ownership passes to the host here and comes back only through orvaOcumendUninit; without that
  // call the handle is leaked.
  return handle.release();
}

}  // namespace

// The comparison is exact and case-sensitive, so "GimpV1" is unknown. The list must stay in step
// with the names the treater factory accepts, since a name passed here but unknown there would
// only fail later, when Process makes its program.
bool isKnownDeRedMethod(const std::string& method) {
  return method == "rough" || method == "delphi" || method == "gimpV1" || method == "gimpV2";
}

int convertLandmark(const OLandmark& landmark, int32_t index, BinocularMarked& out) {
  // Refused before anything is read: the arrays are only known to hold coordNum entries.
  if (landmark.coordNum < kLandmarkMinCoordNum) {
    OCU_LOGE("%s olandmark[%d].coordNum = %d is below %d! (%s:%d)\n", index, landmark.coordNum,
             kLandmarkMinCoordNum, __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  if (landmark.coords == nullptr) {
    OCU_LOGE("%s olandmark[%d].coords is null (coordNum = %d)! (%s:%d)\n", index,
             landmark.coordNum, __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  if (landmark.coordScores == nullptr) {
    OCU_LOGE("%s olandmark[%d].coordScores is null (coordNum = %d)! (%s:%d)\n", index,
             landmark.coordNum, __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  // A null array is acceptable when there are no region scores; the marks then carry an empty
  // list.
  if (landmark.scores == nullptr && landmark.scoreNum > 0) {
    OCU_LOGE("%s olandmark[%d].scores is null (scoreNum = %d)! (%s:%d)\n", index,
             landmark.scoreNum, __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }

  // The face is assembled in a local object and moved out at the end, so a refusal, or an
  // allocation failure on the way, leaves the caller's object as it was.
  BinocularMarked marked;
  marked.index = index;
  // The record stores the pose as roll, yaw, pitch, in that order.
  marked.pose.roll = landmark.pose[0];
  marked.pose.yaw = landmark.pose[1];
  marked.pose.pitch = landmark.pose[2];
  // A count of zero or less must not reach assign: a negative one would form a range whose end
  // lies before its beginning.
  if (landmark.scoreNum > 0)
    marked.scoresOfRegion.assign(landmark.scores, landmark.scores + landmark.scoreNum);
  appendRange(landmark, kLeftContour, marked.left.contour);
  appendRange(landmark, kLeftPupil, marked.left.pupil);
  appendRange(landmark, kRightContour, marked.right.contour);
  appendRange(landmark, kRightPupil, marked.right.pupil);

  OCU_LOGV("%s olandmark[%d].scoreNum = %d\n", index, landmark.scoreNum);
  OCU_LOGV("%s olandmark[%d].coordNum = %d\n", index, landmark.coordNum);
  out = std::move(marked);
  return ODKResultSuccess;
}

int convertLandmarks(const OLandmarkWithFaceNum& faces, std::vector<BinocularMarked>& out) {
  // The vector lives in the handle across calls, so faces of the previous photograph must go
  // before any return, including the one for no faces.
  out.clear();
  // No face is a success, and the landmark pointer may then be null. processImpl carries on with
  // an empty list.
  if (faces.faceNum <= 0) return ODKResultSuccess;
  if (faces.landmarks == nullptr) {
    OCU_LOGE("%s landmarks is null (faceNum = %d)! (%s:%d)\n", faces.faceNum, __FILE__,
             __LINE__);
    return ODKResultCheckFailed;
  }
  for (int32_t i = 0; i < faces.faceNum; ++i) {
    BinocularMarked marked;
    int retConvertLandmark = convertLandmark(faces.landmarks[i], i, marked);
    if (retConvertLandmark != ODKResultSuccess) {
      // All or nothing: if the third of three faces is refused, the two already converted are
      // dropped as well, so no caller works on part of a photograph.
      out.clear();
      OCU_RETURN_IF_ERROR(retConvertLandmark);
    }
    out.push_back(std::move(marked));
  }
  return ODKResultSuccess;
}

// Fills the handle section by section while reading, so a rejection leaves it partly written. The
// sections dumpControl, drawControl, checkControl and refineControl must all be present, even when
// their feature is off; a missing key inside one takes a default instead.
int parseJsonFile(const char* path, AlgoHandle* handle) {
  OCU_ASSERT(handle != nullptr);
  qal::JsonReader reader;
  qal::JsonReader::Node jsonRoot = reader.load(path != nullptr ? path : "");
  OCU_CHECK(jsonRoot != nullptr);

  handle->deRedEnable = reader.getIntSubData(jsonRoot, "enableDeRed", 0) != 0;
  // The raw pointer is kept beside the stored string because the string cannot tell a missing key
  // from an empty value, and the two get different error lines below.
  const char* method = reader.getStringSubData(jsonRoot, "deRedMethod", nullptr);
  handle->deRedMethod = method != nullptr ? method : "";
  // The treatment cannot run without a method it knows; refusing here names the bad value at
  // the moment the host can still correct its file.
  if (handle->deRedEnable) {
    if (method == nullptr) {
      OCU_LOGE("%s deRedMethod missing while enableDeRed is on! (%s:%d)\n", __FILE__, __LINE__);
      return ODKResultCheckFailed;
    }
    if (!isKnownDeRedMethod(handle->deRedMethod)) {
      OCU_LOGE("%s unknown deRedMethod '%s' (rough, delphi, gimpV1 or gimpV2)! (%s:%d)\n",
               handle->deRedMethod.c_str(), __FILE__, __LINE__);
      return ODKResultCheckFailed;
    }
  }

  qal::JsonReader::Node dumpNode = reader.getNode(jsonRoot, "dumpControl");
  OCU_CHECK(dumpNode != nullptr);
  DumpControl& dump = handle->dumpControl;
  dump.dumpInput = reader.getIntSubData(dumpNode, "dumpInput", 0) != 0;
  dump.dumpOutput = reader.getIntSubData(dumpNode, "dumpOutput", 0) != 0;
  dump.dumpComponentMasks = reader.getIntSubData(dumpNode, "dumpComponentMasks", 0) != 0;
  dump.dumpRefinedMasks = reader.getIntSubData(dumpNode, "dumpRefinedMasks", 0) != 0;
  dump.dumpSamples = reader.getIntSubData(dumpNode, "dumpSamples", 0) != 0;

  qal::JsonReader::Node drawNode = reader.getNode(jsonRoot, "drawControl");
  OCU_CHECK(drawNode != nullptr);
  DrawControl& draw = handle->drawControl;
  draw.enable = reader.getIntSubData(drawNode, "enable", 0) != 0;
  draw.radius = reader.getIntSubData(drawNode, "radius", 0);

  // An absent colour keeps 0; only a colour text that is present must be six hex digits.
  HexColorPattern regex;
  const char* color = reader.getStringSubData(drawNode, "color", nullptr);
  if (color != nullptr) {
    std::string colorStr(color);
    OCU_CHECK(colorStr.size() == 6);
    OCU_CHECK(regex.matchable(colorStr));
    // The checks above leave no sign, prefix or trailing text for strtol to stumble over, and the
    // largest value, FFFFFF, is 16777215 and fits in 32 bits. "FF8000" becomes 16744448, which is
    // also how the log shows it, in decimal.
    draw.color = static_cast<int32_t>(std::strtol(colorStr.c_str(), nullptr, 16));
  }

  qal::JsonReader::Node checkNode = reader.getNode(jsonRoot, "checkControl");
  OCU_CHECK(checkNode != nullptr);
  CheckControl& check = handle->checkControl;
  // Thresholds from here to thresholdRed2avgOfGB become 0 when their key is missing, without any
  // message; only the log at the end shows it.
  check.thresholdPose = reader.getFloatSubData(checkNode, "thresholdPose", 0.0f);
  check.thresholdScore = reader.getFloatSubData(checkNode, "thresholdScore", 0.0f);
  check.thresholdEyeSize = reader.getFloatSubData(checkNode, "thresholdEyeSize", 0.0f);
  check.thresholdIrisRadius = reader.getFloatSubData(checkNode, "thresholdIrisRadius", 0.0f);
  check.thresholdOpened2Radius =
      reader.getFloatSubData(checkNode, "thresholdOpened2Radius", 0.0f);
  check.ratioRadiusHalf2HalfMin =
      reader.getFloatSubData(checkNode, "ratioRadiusHalf2HalfMin", 0.0f);
  check.ratioRadiusHalf2HalfMax =
      reader.getFloatSubData(checkNode, "ratioRadiusHalf2HalfMax", 0.0f);
  check.rangeEyeballYawAngle = reader.getFloatSubData(checkNode, "rangeEyeballYawAngle", 0.0f);
  check.rangeEyeballPitchAngle =
      reader.getFloatSubData(checkNode, "rangeEyeballPitchAngle", 0.0f);
  check.thresholdEyeballDefAngle =
      reader.getFloatSubData(checkNode, "thresholdEyeballDefAngle", 0.0f);
  check.thresholdRed2avgOfGB = reader.getFloatSubData(checkNode, "thresholdRed2avgOfGB", 0.0f);
  // The default is the field's own current value and not 0, so a missing key keeps what the handle
  // was created with. The same holds for the next threshold, and the finite tests before their log
  // lines depend on it.
  check.thresholdPupilRedExcess = reader.getFloatSubData(checkNode, "thresholdPupilRedExcess",
                                                         check.thresholdPupilRedExcess);
  check.thresholdPupilRedContrast = reader.getFloatSubData(
      checkNode, "thresholdPupilRedContrast", check.thresholdPupilRedContrast);

  qal::JsonReader::Node refineNode = reader.getNode(jsonRoot, "refineControl");
  OCU_CHECK(refineNode != nullptr);
  RefineControl& refine = handle->refineControl;
  refine.scaleOfRedRatio = reader.getFloatSubData(refineNode, "scaleOfRedRatio", 0.0f);
  refine.scaleSigmaOfGuass = reader.getFloatSubData(refineNode, "scaleSigmaOfGuass", 0.0f);
  refine.scaleRadiusOfGuide = reader.getFloatSubData(refineNode, "scaleRadiusOfGuide", 0.0f);
  refine.scaleEpsilonOfGuide = reader.getFloatSubData(refineNode, "scaleEpsilonOfGuide", 0.0f);

  // Reached only once every section has been accepted, so a rejected file logs none of these
  // values. They are read back from the handle, which means defaults appear as well.
  OCU_LOGV("%s Json::deRedEnable = %s\n", boolText(handle->deRedEnable));
  OCU_LOGV("%s Json::deRedMethod = %s\n", handle->deRedMethod.c_str());
  // Despite the Json prefix, this switch and the dump path below were set by initImpl and not by
  // the file.
  OCU_LOGV("%s Json::dumpControl.enable = %s\n", boolText(dump.enable));
  OCU_LOGV("%s Json::dumpControl.dumpInput = %s\n", boolText(dump.dumpInput));
  OCU_LOGV("%s Json::dumpControl.dumpOutput = %s\n", boolText(dump.dumpOutput));
  OCU_LOGV("%s Json::dumpControl.dumpComponentMasks = %s\n", boolText(dump.dumpComponentMasks));
  OCU_LOGV("%s Json::dumpControl.dumpRefinedMasks = %s\n", boolText(dump.dumpRefinedMasks));
  OCU_LOGV("%s Json::dumpControl.dumpSamples = %s\n", boolText(dump.dumpSamples));
  OCU_LOGV("%s Json::dumpControl.path = %s\n", dump.path.c_str());
  OCU_LOGV("%s Json::drawControl.enable = %s\n", boolText(draw.enable));
  OCU_LOGV("%s Json::drawControl.radius = %d\n", draw.radius);
  OCU_LOGV("%s Json::drawControl.color = %d\n", draw.color);
  OCU_LOGV("%s Json::checkControl.thresholdPose = %.2f\n", check.thresholdPose);
  OCU_LOGV("%s Json::checkControl.thresholdScore = %.2f\n", check.thresholdScore);
  OCU_LOGV("%s Json::checkControl.thresholdEyeSize = %.2f\n", check.thresholdEyeSize);
  OCU_LOGV("%s Json::checkControl.thresholdIrisRadius = %.2f\n", check.thresholdIrisRadius);
  OCU_LOGV("%s Json::checkControl.thresholdOpened2Radius = %.2f\n",
           check.thresholdOpened2Radius);
  OCU_LOGV("%s Json::checkControl.ratioRadiusHalf2HalfMin = %.2f\n",
           check.ratioRadiusHalf2HalfMin);
  OCU_LOGV("%s Json::checkControl.ratioRadiusHalf2HalfMax = %.2f\n",
           check.ratioRadiusHalf2HalfMax);
  OCU_LOGV("%s Json::checkControl.rangeEyeballYawAngle = %.2f\n", check.rangeEyeballYawAngle);
  OCU_LOGV("%s Json::checkControl.rangeEyeballPitchAngle = %.2f\n",
           check.rangeEyeballPitchAngle);
  OCU_LOGV("%s Json::checkControl.thresholdEyeballDefAngle = %.2f\n",
           check.thresholdEyeballDefAngle);
  OCU_LOGV("%s Json::checkControl.thresholdRed2avgOfGB = %.2f\n", check.thresholdRed2avgOfGB);
  // Each logged only when given, so that a configuration without them logs what it always logged.
  if (std::isfinite(check.thresholdPupilRedExcess))
    OCU_LOGV("%s Json::checkControl.thresholdPupilRedExcess = %.2f\n",
             check.thresholdPupilRedExcess);
  if (std::isfinite(check.thresholdPupilRedContrast))
    OCU_LOGV("%s Json::checkControl.thresholdPupilRedContrast = %.2f\n",
             check.thresholdPupilRedContrast);
  OCU_LOGV("%s Json::refineControl.scaleOfRedRatio = %.2f\n", refine.scaleOfRedRatio);
  OCU_LOGV("%s Json::refineControl.scaleSigmaOfGuass = %.2f\n", refine.scaleSigmaOfGuass);
  OCU_LOGV("%s Json::refineControl.scaleRadiusOfGuide = %.2f\n", refine.scaleRadiusOfGuide);
  // Four decimals, because small values would vanish otherwise: 0.0012 would print as 0.00 with
  // the format used above.
  OCU_LOGV("%s Json::refineControl.scaleEpsilonOfGuide = %.4f\n", refine.scaleEpsilonOfGuide);
  return ODKResultSuccess;
}

extern "C" {

// Touches neither a handle nor process-wide state, so it takes no lock and may be called before
// Init.
ORVA_OCUMEND_EXPORT OrvaOcumendVersion orvaOcumendGetVersion(void) {
  OrvaOcumendVersion version{};
  version.major = 0;
  version.minor = 2;
  version.patch = 53;
  // Repeats the three numbers above by hand; all four lines have to change together.
  version.versionText = "orva_ocumend v0.2.53";
  // The adjacent literals are joined at compile time into one string with static storage, so the
  // caller must not free it. The date is that of compiling this source file, not of linking the
  // library.
  version.buildText = "Compiled on " __DATE__ " at " __TIME__;
  return version;
}

ORVA_OCUMEND_EXPORT OcumendHandle orvaOcumendInit(OrvaOcumendInitParam* param) {
  // No exception may reach a C host: running out of memory here means no handle.
  try {
    // Taken inside the try block because locking can itself throw. Unwinding releases it before a
    // catch block runs, so the error lines there are written without the lock.
    std::lock_guard<std::mutex> lock(libraryMutex());
    return initImpl(param);
  } catch (const std::bad_alloc&) {
    OCU_LOGE("%s orvaOcumendInit out of memory! (%s:%d)\n", __FILE__, __LINE__);
  } catch (...) {
    OCU_LOGE("%s orvaOcumendInit unexpected exception! (%s:%d)\n", __FILE__, __LINE__);
  }
  return nullptr;
}

ORVA_OCUMEND_EXPORT int orvaOcumendProcess(OcumendHandle handle,
                                           OLandmarkWithFaceNum* pFaceInfoInput, POImage pSrc,
                                           POImage pDst) {
  try {
    std::lock_guard<std::mutex> lock(libraryMutex());
    // A null handle stays null through the cast and is met by the first assertion in processImpl.
    return processImpl(static_cast<AlgoHandle*>(handle), pFaceInfoInput, pSrc, pDst);
  } catch (const std::bad_alloc&) {
    OCU_LOGE("%s orvaOcumendProcess out of memory! (%s:%d)\n", __FILE__, __LINE__);
    // Exhausted memory gets its own code, so the host can tell it from a refused input. By then
    // the image pointers in the handle are already cleared, but the destination may have been
    // partly written.
    return ODKResultNoMemory;
  } catch (...) {
    OCU_LOGE("%s orvaOcumendProcess unexpected exception! (%s:%d)\n", __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
}

ORVA_OCUMEND_EXPORT int orvaOcumendUninit(OcumendHandle handle) {
  // Ownership is taken before the lock, so the handle is freed even if locking throws. A null
  // handle is harmless, as there is then nothing to delete. Afterwards the host must not use the
  // handle again, and no other call on it may still be waiting for the lock.
  std::unique_ptr<AlgoHandle> owned(static_cast<AlgoHandle*>(handle));
  try {
    // The trace's timing report reads the process-wide debug level.
    std::lock_guard<std::mutex> lock(libraryMutex());
    ScopedTrace trace("orvaOcumendUninit");
    // Destroys the handle explicitly while the lock is held and the trace is open; left to the end
    // of the function, it would happen after both were gone.
    owned.reset();
  } catch (...) {
    // Only the lock and the trace scope can throw; the handle goes regardless.
  }
  return ODKResultSuccess;
}

}  // extern "C"
