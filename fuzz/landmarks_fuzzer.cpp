// The host tool's landmarks-file reader on arbitrary bytes: it either refuses the text with a
// message naming the source and the JSON path of the fault, or yields faces the library accepts
// as they are (at least 101 points, one score per point, finite pose angles) and eyes pointed
// at inside the picture's quadrant.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/landmarks.h"
#include "fuzz_support.h"
#include "interface/orva_ocumend_internal.h"

namespace {

// Whether a record holds the face's points, scores and pose, value for value.
bool describes(const OLandmark& r, const ocu_tools::FaceLandmarks& f) {
  if (r.coordNum != static_cast<int32_t>(f.points.size()) ||
      r.scoreNum != static_cast<int32_t>(f.regionScores.size()))
    return false;
  for (size_t k = 0; k < f.points.size(); ++k)
    if (r.coords[k].x != f.points[k].x || r.coords[k].y != f.points[k].y ||
        r.coordScores[k] != f.pointScores[k])
      return false;
  return std::equal(f.regionScores.begin(), f.regionScores.end(), r.scores) &&
         std::equal(f.pose, f.pose + 3, r.pose);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ocu_fuzz::quietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ocu_tools::LandmarksFile file;
  std::string error;
  const bool ok = ocu_tools::parseLandmarksFile(reinterpret_cast<const char*>(data), size,
                                                "fuzz.json", file, error);
  std::vector<ocu_tools::FaceLandmarks>& faces = file.faces;
  if (!ok) {
    OCU_FUZZ_REQUIRE(faces.empty() && file.eyes.empty(), "a refused file left %zu faces, %zu eyes",
                     faces.size(), file.eyes.size());
    OCU_FUZZ_REQUIRE(error.rfind("fuzz.json: ", 0) == 0 && error.size() > 11,
                     "message '%s' does not name the file", error.c_str());
    return 0;
  }
  for (size_t i = 0; i < faces.size(); ++i) {
    const ocu_tools::FaceLandmarks& f = faces[i];
    OCU_FUZZ_REQUIRE(f.points.size() >= ocu_tools::kMinLandmarkPoints, "face %zu: %zu points", i,
                     f.points.size());
    OCU_FUZZ_REQUIRE(f.pointScores.size() == f.points.size(), "face %zu: %zu scores, %zu points",
                     i, f.pointScores.size(), f.points.size());
    for (float a : f.pose) OCU_FUZZ_REQUIRE(std::isfinite(a), "face %zu: pose %g", i, a);
    for (float s : f.pointScores) OCU_FUZZ_REQUIRE(std::isfinite(s), "face %zu: score %g", i, s);
    for (float s : f.regionScores) OCU_FUZZ_REQUIRE(std::isfinite(s), "face %zu: region %g", i, s);
  }

  // Pointed eyes are pupil centres in the picture's quadrant, radii positive or not given.
  for (const ocu_tools::EyePoint& e : file.eyes)
    OCU_FUZZ_REQUIRE(std::isfinite(e.x) && std::isfinite(e.y) && e.x >= 0 && e.y >= 0 &&
                         std::isfinite(e.radius) && e.radius >= 0,
                     "eye (%g, %g, %g)", e.x, e.y, e.radius);

  // The records handed to the library hold exactly these faces, and it converts them all.
  ocu_tools::LandmarkRecords records(faces);
  const OLandmarkWithFaceNum* info = records.faceInfo();
  OCU_FUZZ_REQUIRE(info->faceNum == static_cast<int32_t>(faces.size()), "faceNum %d for %zu",
                   info->faceNum, faces.size());
  for (size_t i = 0; i < faces.size(); ++i)
    OCU_FUZZ_REQUIRE(describes(info->landmarks[i], faces[i]),
                     "record %zu does not describe its face", i);
  std::vector<BinocularMarked> marked;
  const int ret = convertLandmarks(*info, marked);
  OCU_FUZZ_REQUIRE(ret == 0 && marked.size() == faces.size(),
                   "the library refused a file the reader accepted (%d, %zu of %zu faces)", ret,
                   marked.size(), faces.size());
  return 0;
}
