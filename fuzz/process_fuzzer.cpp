// Whole orvaOcumendProcess calls built from the input: a valid configuration (every de-red
// method, thresholds from permissive to hostile, dumps and mark drawing into a scratch
// directory for some inputs), an NV12 or NV21 photograph of any size up to 512 x 512 (even and
// odd, padded rows, painted portraits, flat or noisy planes, in place or copied), and up to
// eight landmark records of any point count whose arrays hold exactly that many entries, with
// any coordinates, NaN / infinite / huge confidences and poses, and any number of region scores.
//
// Properties checked on every call:
//   - no crash, no sanitizer report, and a result code of 0, 3, 4 or 5;
//   - with pSrc != pDst the source is untouched;
//   - an unusable image record (short rows, no chroma plane, destination rows of another
//     length) is refused with 3 before anything is written;
//   - outside the eye rectangles of the faces (the standardized bounding box of each eye's
//     twelve contour points, as the checker forms it) the destination holds the source, or, for
//     a call refused before the copy, its own bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/qal_image_ops.h"
#include "orva_ocumend_api.h"
#include "portrait/portrait.h"

namespace {

constexpr int kMaxSide = 512;
constexpr int kMaxFaces = 8;
constexpr int kLandmarkPoints = 106;  // what a face-alignment stage usually delivers
constexpr int kContourFirst[2] = {39, 51};
constexpr int kPupilFirst[2] = {95, 98};

// Finite values only: a JSON file cannot carry NaN or infinity.
float finiteFloat(FuzzedDataProvider& in) {
  const float v = ocu_fuzz::interestingFloat(in);
  if (std::isnan(v)) return 0.0f;
  if (std::isinf(v)) return v > 0 ? 3e38f : -3e38f;
  return v;
}

std::string number(float v) {
  char buf[64];
  // Every digit of the float's double: fewer could round FLT_MAX above the float range.
  std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
  return buf;
}

// The configuration text; its check and refine values come from one of three profiles.
std::string makeConfig(FuzzedDataProvider& in, bool* dumps) {
  static const char* const kMethods[] = {"rough", "delphi", "gimpV1", "gimpV2"};
  static const char* const kCheckKeys[] = {
      "thresholdPose",          "thresholdScore",          "thresholdEyeSize",
      "thresholdIrisRadius",    "thresholdOpened2Radius",  "ratioRadiusHalf2HalfMin",
      "ratioRadiusHalf2HalfMax", "rangeEyeballYawAngle",   "rangeEyeballPitchAngle",
      "thresholdEyeballDefAngle", "thresholdRed2avgOfGB"};
  // Tuned values, and values that let nearly every eye through to the treatment.
  static const float kDefault[] = {30.0f, 0.5f, 12.0f, 3.0f, 1.2f, 0.6f, 1.6667f, 90.0f, 60.0f,
                                   40.0f, 1.8f};
  static const float kPermissive[] = {1e30f, -1e30f, 0.0f, 0.0f, -1.0f, 0.0f, 1e30f, 180.0f,
                                      180.0f, 1e30f, 0.0f};
  static const char* const kRefineKeys[] = {"scaleOfRedRatio", "scaleSigmaOfGuass",
                                            "scaleRadiusOfGuide", "scaleEpsilonOfGuide"};
  static const float kRefine[] = {150.0f, 0.8f, 0.5f, 0.01f};

  const int method = in.ConsumeIntegralInRange<int>(0, 3);
  const bool enable = in.ConsumeIntegral<uint8_t>() >= 8;
  *dumps = in.ConsumeIntegral<uint8_t>() < 24;
  std::string text = "{\"enableDeRed\": " + std::string(enable ? "1" : "0") +
                     ", \"deRedMethod\": \"" + kMethods[method] + "\", \"dumpControl\": {";
  const char* const dumpKeys[] = {"dumpInput", "dumpOutput", "dumpComponentMasks",
                                  "dumpRefinedMasks", "dumpSamples"};
  const uint8_t dumpBits = in.ConsumeIntegral<uint8_t>();
  for (int i = 0; i < 5; ++i)
    text += std::string(i ? ", " : "") + "\"" + dumpKeys[i] + "\": " + ((dumpBits >> i) & 1 ? "1" : "0");
  const bool draw = (dumpBits >> 5) & 1;
  const int radius = in.ConsumeIntegralInRange<int>(-2, 20);
  char color[8];
  std::snprintf(color, sizeof color, "%06X", in.ConsumeIntegral<uint32_t>() & 0xFFFFFF);
  text += "}, \"drawControl\": {\"enable\": " + std::string(draw ? "1" : "0") +
          ", \"radius\": " + std::to_string(radius) + ", \"color\": \"" + color + "\"}";

  const int profile = in.ConsumeIntegralInRange<int>(0, 3);
  text += ", \"checkControl\": {";
  for (int i = 0; i < 11; ++i) {
    float v = profile == 0 ? kPermissive[i] : profile == 1 ? kDefault[i] : kPermissive[i];
    if (profile == 3 || (profile == 2 && in.ConsumeBool())) v = finiteFloat(in);
    text += std::string(i ? ", " : "") + "\"" + kCheckKeys[i] + "\": " + number(v);
  }
  text += "}, \"refineControl\": {";
  const bool refineFuzzed = in.ConsumeIntegral<uint8_t>() < 64;
  for (int i = 0; i < 4; ++i) {
    float v = kRefine[i];
    if (refineFuzzed && in.ConsumeBool()) v = finiteFloat(in);
    text += std::string(i ? ", " : "") + "\"" + kRefineKeys[i] + "\": " + number(v);
  }
  text += "}}";
  return text;
}

// One handle per configuration text; remade only when the text or the Init parameters change.
struct HandleCache {
  std::string text;
  int level = -1;
  bool dumps = false;
  bool emptyPath = false;
  OcumendHandle handle = nullptr;

  OcumendHandle get(const std::string& config, int levelDebug, bool dumpEnable, bool noPath) {
    if (handle != nullptr && config == text && levelDebug == level && dumpEnable == dumps &&
        noPath == emptyPath)
      return handle;
    if (handle != nullptr) (void)orvaOcumendUninit(handle);
    handle = nullptr;
    const std::string& dir = ocu_fuzz::scratchDir();
    const std::string path = dir + "/config.json";
    dumpDir = dir + "/dumps";
    std::filesystem::create_directories(dumpDir);
    OCU_FUZZ_REQUIRE(ocu_fuzz::writeFile(path, config.data(), config.size()), "cannot write %s",
                     path.c_str());
    OrvaOcumendInitParam param{};
    param.levelDebug = levelDebug;
    param.dumpEnable = dumpEnable ? 1 : 0;
    param.pathJson = path.c_str();
    param.dumpPath = noPath ? "" : dumpDir.c_str();
    handle = orvaOcumendInit(&param);
    OCU_FUZZ_REQUIRE(handle != nullptr, "a valid configuration was refused: %s", config.c_str());
    text = config;
    level = levelDebug;
    dumps = dumpEnable;
    emptyPath = noPath;
    return handle;
  }
  std::string dumpDir;
};

HandleCache* gHandles = nullptr;

// Planes of exactly the bytes a record describes.
struct Photo {
  OImage img{};
  std::unique_ptr<uint8_t[]> luma, chroma;
  size_t lumaBytes = 0, chromaBytes = 0;

  void allocate(OImageFormat format, int w, int h, int strideY, int strideUV) {
    img.format = format;
    img.width = w;
    img.height = h;
    img.stride[0] = strideY;
    img.stride[1] = strideUV;
    lumaBytes = static_cast<size_t>(strideY) * h;
    chromaBytes = static_cast<size_t>(strideUV) * ((h + 1) / 2);
    luma.reset(new uint8_t[lumaBytes]);
    chroma.reset(new uint8_t[chromaBytes]);
    img.data[0] = luma.get();
    img.data[1] = chroma.get();
  }
  void copyFrom(const Photo& o) {
    std::memcpy(luma.get(), o.luma.get(), lumaBytes);
    std::memcpy(chroma.get(), o.chroma.get(), chromaBytes);
  }
  bool same(const Photo& o) const {
    return std::memcmp(luma.get(), o.luma.get(), lumaBytes) == 0 &&
           std::memcmp(chroma.get(), o.chroma.get(), chromaBytes) == 0;
  }
};

// Exactly-sized landmark arrays of one face.
struct FaceRecord {
  std::unique_ptr<Coord[]> coords;
  std::unique_ptr<float[]> coordScores;
  std::unique_ptr<float[]> scores;
};

void paint(FuzzedDataProvider& in, Photo& photo, const ocu_portrait::Portrait* portrait) {
  const int w = photo.img.width, h = photo.img.height;
  const uint8_t base = in.ConsumeIntegral<uint8_t>();
  const bool noise = in.ConsumeBool();
  uint32_t s = base * 2654435761u + 1u;
  auto next = [&]() {
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  };
  for (size_t i = 0; i < photo.lumaBytes; ++i) photo.luma[i] = noise ? next() : base;
  for (size_t i = 0; i < photo.chromaBytes; ++i) photo.chroma[i] = noise ? next() : static_cast<uint8_t>(base ^ 0x80);
  if (portrait == nullptr) return;
  const int pw = std::min(w, portrait->yuvWidth), ph = std::min(h, portrait->yuvHeight);
  for (int y = 0; y < ph; ++y) {
    std::memcpy(photo.luma.get() + static_cast<size_t>(y) * photo.img.stride[0],
                portrait->luma.data() + static_cast<size_t>(y) * portrait->yuvWidth, pw);
    if ((y & 1) == 0)
      std::memcpy(photo.chroma.get() + static_cast<size_t>(y / 2) * photo.img.stride[1],
                  portrait->chroma.data() + static_cast<size_t>(y / 2) * portrait->yuvWidth, pw);
  }
}

int32_t coordNear(FuzzedDataProvider& in, int32_t v) {
  const uint8_t how = in.ConsumeIntegral<uint8_t>();
  if (how < 160) return v;
  if (how < 230) {
    const int64_t moved = static_cast<int64_t>(v) + in.ConsumeIntegralInRange<int32_t>(-12, 12);
    return static_cast<int32_t>(std::clamp<int64_t>(moved, INT32_MIN, INT32_MAX));
  }
  return ocu_fuzz::interestingInt(in);
}

float scoreValue(FuzzedDataProvider& in, float usual) {
  return in.ConsumeIntegral<uint8_t>() < 200 ? usual : ocu_fuzz::interestingFloat(in);
}

// The 30 eye points of a face: a portrait face, a synthetic almond eye pair, or raw values.
void eyePoints(FuzzedDataProvider& in, const ocu_portrait::FaceMarks* face, int w, int h,
               std::vector<Coord>& points) {
  points.assign(kLandmarkPoints, Coord{0, 0});
  const int how = in.ConsumeIntegralInRange<int>(0, 3);
  if (how <= 1 && face != nullptr) {
    for (int i = 0; i < kLandmarkPoints && i < static_cast<int>(face->points.size()); ++i)
      points[i] = face->points[i];
  } else if (how <= 2) {
    const int cy = in.ConsumeIntegralInRange<int>(-8, h + 8);
    const int eyeW = in.ConsumeIntegralInRange<int>(0, 200);
    const int eyeH = in.ConsumeIntegralInRange<int>(0, 100);
    const int iris = in.ConsumeIntegralInRange<int>(0, 60);
    for (int e = 0; e < 2; ++e) {
      const int cx = in.ConsumeIntegralInRange<int>(-8, w + 8);
      for (int k = 0; k < 12; ++k) {
        const double t = 3.14159265358979 * k / 6.0;
        points[kContourFirst[e] + k] = {cx - static_cast<int>(std::lround(std::cos(t) * eyeW / 2)),
                                        cy - static_cast<int>(std::lround(std::sin(t) * eyeH / 2))};
      }
      points[kPupilFirst[e] + 0] = {cx - iris, cy};
      points[kPupilFirst[e] + 1] = {cx, cy};
      points[kPupilFirst[e] + 2] = {cx + iris, cy};
    }
  } else {
    for (int e = 0; e < 2; ++e) {
      for (int k = 0; k < 12; ++k)
        points[kContourFirst[e] + k] = {ocu_fuzz::interestingInt(in), ocu_fuzz::interestingInt(in)};
      for (int k = 0; k < 3; ++k)
        points[kPupilFirst[e] + k] = {ocu_fuzz::interestingInt(in), ocu_fuzz::interestingInt(in)};
    }
  }
  // Then any point may move a little or far.
  if (in.ConsumeBool())
    for (int e = 0; e < 2; ++e) {
      for (int k = 0; k < 12; ++k) {
        Coord& c = points[kContourFirst[e] + k];
        c = {coordNear(in, c.x), coordNear(in, c.y)};
      }
      for (int k = 0; k < 3; ++k) {
        Coord& c = points[kPupilFirst[e] + k];
        c = {coordNear(in, c.x), coordNear(in, c.y)};
      }
    }
}

// Standardized bounding box of one eye's contour, as the checker forms it.
Rect eyeRect(const Coord* contour) {
  Rect r(contour[0].x, contour[0].y, contour[0].x, contour[0].y);
  for (int k = 0; k < 12; ++k) r.extendTo(contour[k]);
  r.standardize();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ocu_fuzz::quietStdout();
  gHandles = new HandleCache;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  // ---- configuration
  bool dumps = false;
  const std::string config = makeConfig(in, &dumps);
  const int level = in.ConsumeIntegral<uint8_t>() < 16 ? in.ConsumeIntegralInRange<int>(0, 7) : 6;
  const bool noPath = dumps && in.ConsumeIntegral<uint8_t>() < 16;
  OcumendHandle handle = gHandles->get(config, level, dumps, noPath);

  // ---- photograph
  const OImageFormat format = in.ConsumeBool() ? kOIFormatNV21 : kOIFormatNV12;
  const int w = in.ConsumeIntegralInRange<int>(1, kMaxSide);
  const int h = in.ConsumeIntegralInRange<int>(1, kMaxSide);
  const int strideY = w + (in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int>(1, 24));
  const int strideUV = in.ConsumeIntegral<uint8_t>() < 240 ? strideY : w + in.ConsumeIntegralInRange<int>(0, 24);
  const bool inPlace = in.ConsumeIntegral<uint8_t>() < 48;

  std::unique_ptr<ocu_portrait::Portrait> portrait;
  if (in.ConsumeIntegral<uint8_t>() < 160 && w >= 16 && h >= 16) {
    ocu_portrait::PortraitOptions options;
    options.width = w;
    options.height = h;
    options.faces = in.ConsumeIntegralInRange<int>(1, 3);
    options.seed = in.ConsumeIntegral<uint8_t>();
    options.pupil = static_cast<ocu_portrait::PupilStyle>(in.ConsumeIntegralInRange<int>(0, 2));
    options.layout = format == kOIFormatNV21 ? ocu_portrait::YuvLayout::kNV21 : ocu_portrait::YuvLayout::kNV12;
    options.yaw = in.ConsumeBool() ? 0.0f : in.ConsumeFloatingPointInRange<float>(-60.0f, 60.0f);
    options.noise = in.ConsumeIntegralInRange<int>(0, 6);
    portrait.reset(new ocu_portrait::Portrait(ocu_portrait::makePortrait(options)));
  }
  Photo src, dst, srcBefore, dstBefore;
  for (Photo* p : {&src, &dst, &srcBefore, &dstBefore}) p->allocate(format, w, h, strideY, strideUV);
  paint(in, src, portrait.get());
  srcBefore.copyFrom(src);
  if (inPlace) {
    dst.copyFrom(src);
  } else {
    const uint8_t fill = in.ConsumeIntegral<uint8_t>();
    std::memset(dst.luma.get(), fill, dst.lumaBytes);
    std::memset(dst.chroma.get(), fill ^ 0x5A, dst.chromaBytes);
  }
  dstBefore.copyFrom(dst);

  // ---- landmark records
  const uint8_t facePick = in.ConsumeIntegral<uint8_t>();
  const int faceNum = facePick < 8 ? -static_cast<int>(facePick) : in.ConsumeIntegralInRange<int>(0, kMaxFaces);
  const int records = std::max(faceNum, 0);
  std::unique_ptr<OLandmark[]> landmarks(records > 0 ? new OLandmark[records]() : nullptr);
  std::vector<FaceRecord> faces(static_cast<size_t>(records));
  std::vector<Rect> rects;
  bool refused = false;  // a record the library refuses before it copies anything
  for (int f = 0; f < records; ++f) {
    const ocu_portrait::FaceMarks* face =
        portrait && !portrait->faces.empty() ? &portrait->faces[f % portrait->faces.size()] : nullptr;
    std::vector<Coord> points;
    eyePoints(in, face, w, h, points);
    const uint8_t countPick = in.ConsumeIntegral<uint8_t>();
    const int coordNum = countPick < 200 ? kLandmarkPoints
                         : countPick < 220 ? 101
                         : countPick < 250 ? in.ConsumeIntegralInRange<int>(0, 100)
                                           : in.ConsumeIntegralInRange<int>(-3, 400);
    const uint8_t scorePick = in.ConsumeIntegral<uint8_t>();
    const int scoreNum = scorePick < 160 ? 12 : scorePick < 220 ? 10 : in.ConsumeIntegralInRange<int>(-2, 20);
    FaceRecord& rec = faces[f];
    const int n = std::max(coordNum, 0);
    rec.coords.reset(new Coord[n]);
    rec.coordScores.reset(new float[n]);
    const float pointScore = scoreValue(in, 1.0f);
    for (int i = 0; i < n; ++i) {
      rec.coords[i] = i < kLandmarkPoints ? points[i] : Coord{i, i};
      rec.coordScores[i] = pointScore;
    }
    const int scoreCount = std::max(scoreNum, 0);
    rec.scores.reset(new float[scoreCount]);
    const float regionScore = scoreValue(in, 1.0f);
    for (int i = 0; i < scoreCount; ++i) rec.scores[i] = regionScore;
    // A few single values off the common one.
    for (int t = in.ConsumeIntegralInRange<int>(0, 3); t > 0; --t) {
      if (n > 0) rec.coordScores[in.ConsumeIntegralInRange<int>(0, n - 1)] = ocu_fuzz::interestingFloat(in);
      if (scoreCount > 0) rec.scores[in.ConsumeIntegralInRange<int>(0, scoreCount - 1)] = ocu_fuzz::interestingFloat(in);
    }
    OLandmark& lm = landmarks[f];
    lm.coords = rec.coords.get();
    lm.coordScores = rec.coordScores.get();
    lm.coordNum = coordNum;
    lm.scores = in.ConsumeIntegral<uint8_t>() < 4 ? nullptr : rec.scores.get();
    lm.scoreNum = scoreNum;
    for (float& a : lm.pose) a = in.ConsumeIntegral<uint8_t>() < 200 ? 0.0f : ocu_fuzz::interestingFloat(in);
    if (coordNum < 101 || (lm.scores == nullptr && scoreNum > 0)) refused = true;
    if (coordNum >= 101)
      for (int e = 0; e < 2; ++e) rects.push_back(eyeRect(&rec.coords[kContourFirst[e]]));
  }
  OLandmarkWithFaceNum faceInfo{};
  faceInfo.faceNum = faceNum;
  faceInfo.landmarks = landmarks.get();

  // ---- now and then an image record that cannot be used: rows shorter than the width, no
  // chroma plane, or (copying) destination rows of another length. Read last, so that an input
  // that ends earlier describes usable images. Such a call is refused before anything is written.
  OImage* spoilt = nullptr;
  const uint8_t spoil = in.ConsumeIntegral<uint8_t>();
  OImage* record = inPlace || in.ConsumeBool() ? &dst.img : &src.img;  // the in-place call's one
  switch (spoil) {
    case 250: (spoilt = record)->stride[0] = w - 1; break;
    case 251: (spoilt = record)->data[1] = nullptr; break;
    case 252: (spoilt = record)->stride[1] = w - 1; break;
    case 253:
      if (!inPlace && strideY > w) (spoilt = &dst.img)->stride[0] = strideY - 1;
      break;
    default: break;
  }

  // ---- the call
  const int ret = orvaOcumendProcess(handle, &faceInfo, inPlace ? &dst.img : &src.img, &dst.img);
  OCU_FUZZ_REQUIRE(ret == 0 || ret == 3 || ret == 4 || ret == 5, "Process returned %d", ret);
  if (refused) OCU_FUZZ_REQUIRE(ret == 3, "a record with too few points was accepted (%d)", ret);
  if (spoilt != nullptr) {
    OCU_FUZZ_REQUIRE(ret == 3, "an unusable image record was accepted (%d)", ret);
    OCU_FUZZ_REQUIRE(dst.same(dstBefore) && src.same(srcBefore),
                     "a call refused for its image record wrote");
    return 0;
  }
  if (!inPlace) OCU_FUZZ_REQUIRE(src.same(srcBefore), "the source changed (%d)", ret);

  // Outside the eye rectangles: the source (or, when refused before the copy, the destination
  // as it was).
  if (ret != 0 && dst.same(dstBefore)) {
    if (!dumps) return 0;
  } else {
    std::vector<uint8_t> allowedY(dst.lumaBytes, 0), allowedUV(dst.chromaBytes, 0);
    for (const Rect& r : rects) {
      const int top = std::max(r.top, 0), bottom = std::min(r.bottom, h - 1);
      const int left = std::max(r.left, 0), right = std::min(r.right, w - 1);
      for (int y = top; y <= bottom; ++y) {
        std::fill_n(&allowedY[static_cast<size_t>(y) * strideY + left], right - left + 1, 1);
        std::fill_n(&allowedUV[static_cast<size_t>(y / 2) * strideUV + left], right - left + 1, 1);
      }
    }
    // The copy moves height * stride / 2 chroma bytes; any bytes of a last, odd chroma row
    // beyond them keep the destination's own values.
    const size_t copiedUV = inPlace ? dst.chromaBytes : static_cast<size_t>(h) * strideUV / 2;
    for (size_t i = 0; i < dst.lumaBytes; ++i)
      OCU_FUZZ_REQUIRE(allowedY[i] || dst.luma[i] == srcBefore.luma[i],
                       "luma byte (%zu, %zu) outside the eyes changed (%d, %dx%d stride %d)",
                       i % strideY, i / strideY, ret, w, h, strideY);
    for (size_t i = 0; i < dst.chromaBytes; ++i) {
      const uint8_t expected = i < copiedUV ? srcBefore.chroma[i] : dstBefore.chroma[i];
      OCU_FUZZ_REQUIRE(allowedUV[i] || dst.chroma[i] == expected,
                       "chroma byte (%zu, %zu) outside the eyes changed (%d, %dx%d stride %d)",
                       i % strideUV, i / strideUV, ret, w, h, strideUV);
    }
  }
  if (dumps) ocu_fuzz::clearDir(gHandles->dumpDir);
  return 0;
}
