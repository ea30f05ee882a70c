// Configuration files through orvaOcumendInit. The first byte of an input chooses the Init
// parameters (debug level, dumps, dump path) and whether an accepted handle also treats a small
// portrait; the rest is the file. Properties:
//   - Init never crashes and lets no exception out;
//   - it accepts exactly the files that hold a JSON object with the four groups, a known
//     de-red method when the treatment is on, and a colour of six hexadecimal digits when one
//     is given (checked against an independent reading of the file);
//   - an accepted handle treats a photograph with a result code of 0, 3, 4 or 5 and writes only
//     inside the eye rectangles.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/algo_handle.h"
#include "fuzz_support.h"
#include "image/qal_image_ops.h"
#include "orva_ocumend_api.h"
#include "portrait/portrait.h"

namespace {

using nlohmann::json;

constexpr int kMaxDepth = 64;             // the reader refuses deeper nesting
constexpr size_t kMaxFileBytes = 16u << 20;  // and larger files

int depthOf(const json& j) {
  int deepest = 0;
  if (j.is_structured())
    for (const auto& item : j) deepest = std::max(deepest, depthOf(item));
  return j.is_structured() ? deepest + 1 : 0;
}

// What the reader hands out for a text: the characters before the first NUL.
std::string cText(const json& j) {
  const std::string& s = j.get_ref<const std::string&>();
  return s.substr(0, std::strlen(s.c_str()));
}

// Integer as the reader reads it: whole numbers within int, else the default 0.
long long intValue(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v > 2147483647u ? 0 : static_cast<long long>(v);
  }
  const auto v = it->get<int64_t>();
  return (v < -2147483648LL || v > 2147483647LL) ? 0 : v;
}

// The independent verdict on a file: true when Init must give a handle.
bool acceptable(const uint8_t* data, size_t size) {
  if (size > kMaxFileBytes || std::memchr(data, 0, size) != nullptr) return false;
  const json root = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || depthOf(root) > kMaxDepth || !root.is_object()) return false;
  for (const char* group : {"dumpControl", "drawControl", "checkControl", "refineControl"}) {
    const auto it = root.find(group);
    if (it == root.end() || !it->is_object()) return false;
  }
  if (intValue(root, "enableDeRed") != 0) {
    const auto m = root.find("deRedMethod");
    if (m == root.end() || !m->is_string()) return false;
    const std::string method = cText(*m);
    if (method != "rough" && method != "delphi" && method != "gimpV1" && method != "gimpV2")
      return false;
  }
  const json& draw = root["drawControl"];
  const auto c = draw.find("color");
  if (c != draw.end() && c->is_string()) {
    const std::string color = cText(*c);
    if (color.size() != 6) return false;
    for (char ch : color)
      if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

ocu_portrait::Portrait* gPortrait = nullptr;
ocu_tools::LandmarkRecords* gFaces = nullptr;
const std::vector<uint8_t>* gLuma = nullptr;  // the source as painted
const std::vector<uint8_t>* gChroma = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ocu_fuzz::quietStdout();
  ocu_portrait::PortraitOptions options;
  options.width = 160;
  options.height = 96;
  options.faces = 1;
  options.seed = 7;
  gPortrait = new ocu_portrait::Portrait(ocu_portrait::makePortrait(options));
  gFaces = new ocu_tools::LandmarkRecords(ocu_portrait::landmarksOf(gPortrait->faces));
  gLuma = new std::vector<uint8_t>(gPortrait->luma);
  gChroma = new std::vector<uint8_t>(gPortrait->chroma);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;

  const std::string& dir = ocu_fuzz::scratchDir();
  const std::string path = dir + "/config.json";
  const std::string dumpDir = dir + "/dumps";
  OCU_FUZZ_REQUIRE(ocu_fuzz::writeFile(path, file, fileSize), "cannot write %s", path.c_str());

  OrvaOcumendInitParam param{};
  param.levelDebug = control & 7;
  param.dumpEnable = (control >> 3) & 1;
  param.pathJson = path.c_str();
  param.dumpPath = (control & 0x20) ? nullptr : (control & 0x10) ? "" : dumpDir.c_str();
  OcumendHandle handle = orvaOcumendInit(&param);

  const bool expected = acceptable(file, fileSize);
  OCU_FUZZ_REQUIRE((handle != nullptr) == expected, "Init gave %s, the file is %s",
                   handle != nullptr ? "a handle" : "no handle",
                   expected ? "acceptable" : "not acceptable");
  if (handle == nullptr) return 0;

  const AlgoHandle* h = static_cast<const AlgoHandle*>(handle);
  OCU_FUZZ_REQUIRE(h->drawControl.color >= 0 && h->drawControl.color <= 0xFFFFFF, "colour %d",
                   h->drawControl.color);
  OCU_FUZZ_REQUIRE(h->dumpControl.enable == ((control >> 3) & 1), "dump switch");

  if ((control & 0x40) == 0) {
    std::error_code ec;
    std::filesystem::create_directories(dumpDir, ec);
    // The portrait's planes are the source; the destination starts as other bytes, or as a
    // copy of the source for the call in place.
    OImage src = gPortrait->image();
    const bool inPlace = (control & 0x80) != 0;
    std::vector<uint8_t> luma(gPortrait->luma.size(), 0x5A), chroma(gPortrait->chroma.size(), 0xA5);
    if (inPlace) {
      luma = gPortrait->luma;
      chroma = gPortrait->chroma;
    }
    OImage dst = src;
    dst.data[0] = luma.data();
    dst.data[1] = chroma.data();
    const int ret = orvaOcumendProcess(handle, gFaces->faceInfo(), inPlace ? &dst : &src, &dst);
    OCU_FUZZ_REQUIRE(ret == 0 || ret == 3 || ret == 4 || ret == 5, "Process returned %d", ret);
    OCU_FUZZ_REQUIRE(gPortrait->luma == *gLuma && gPortrait->chroma == *gChroma,
                     "the source changed");
    // Outside the eye rectangles the destination holds the source.
    std::vector<bool> inEye(static_cast<size_t>(src.width) * src.height, false);
    for (const ocu_portrait::FaceMarks& face : gPortrait->faces) {
      for (const ocu_portrait::EyeMarks* eye : {&face.left, &face.right}) {
        Rect r(eye->contour[0].x, eye->contour[0].y, eye->contour[0].x, eye->contour[0].y);
        for (const Coord& c : eye->contour) r.extendTo(c);
        r.standardize();
        for (int y = std::max(r.top, 0); y <= std::min(r.bottom, src.height - 1); ++y)
          for (int x = std::max(r.left, 0); x <= std::min(r.right, src.width - 1); ++x)
            inEye[static_cast<size_t>(y) * src.width + x] = true;
      }
    }
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x) {
        if (inEye[static_cast<size_t>(y) * src.width + x]) continue;
        const size_t l = static_cast<size_t>(y) * src.stride[0] + x;
        const size_t c = static_cast<size_t>(y / 2) * src.stride[1] + x;
        OCU_FUZZ_REQUIRE(luma[l] == (*gLuma)[l] && chroma[c] == (*gChroma)[c],
                         "pixel (%d, %d) outside the eyes is not the source's", x, y);
      }
    ocu_fuzz::clearDir(dumpDir);
  }
  OCU_FUZZ_REQUIRE(orvaOcumendUninit(handle) == 0, "Uninit");
  return 0;
}
