/*
 * Turns the JSON text of a landmarks file into faces and pointed eyes, and lays the library's
 * records over the faces. The text is parsed into a JSON tree, which small checkers then walk;
 * each returns false at its first problem and leaves the JSON path and the reason in a shared
 * Fault. parseLandmarksFile turns that Fault into the error message and clears the result, so a
 * checker may leave half-filled output behind. The overloads taking a vector of faces wrap the
 * others and keep the faces alone. LandmarkRecords comes last, because its records borrow the
 * memory of the parsed faces.
 */
#include "ocumend/landmarks_reader.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

namespace ocu_tools {
namespace {

using nlohmann::json;

// A fault found while walking the document: the JSON path and what is wrong there.
struct Fault {
  std::string path;
  std::string what;
};

// Words for the value actually met, used to end the "expected ..." messages. An array is given
// with its length, since the fault is often the count: a point [1, 2, 3] yields "found an array of
// 3". A number is what remains after the other kinds are ruled out.
std::string found(const json& j) {
  if (j.is_array()) return "an array of " + std::to_string(j.size());
  if (j.is_object()) return "an object";
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "a boolean";
  if (j.is_string()) return "a string";
  return "a number";
}

// Looks up a required key; a null return means the fault is already set. The pointer leads into
// `object`, so it is valid only while the parsed document lives. A key present with the value null
// counts as found and is left to the caller's type check.
const json* member(const json& object, const char* key, const std::string& path, Fault& fault) {
  const auto it = object.find(key);
  if (it == object.end()) {
    fault = {path + "." + key, "missing"};
    return nullptr;
  }
  return &*it;
}

bool number(const json& j, const std::string& path, double& out, Fault& fault) {
  if (!j.is_number()) {
    fault = {path, "expected a number, found " + found(j)};
    return false;
  }
  out = j.get<double>();
  return true;
}

bool floatValue(const json& j, const std::string& path, float& out, Fault& fault) {
  double v = 0.0;
  if (!number(j, path, v, fault)) return false;
  // The range is tested while the value is still a double: 1e39 is a valid double but has no
  // finite float, so it must be refused before the cast.
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) {
    fault = {path, "value is outside the float range"};
    return false;
  }
  out = static_cast<float>(v);
  return true;
}

bool pixel(const json& j, const std::string& path, int32_t& out, Fault& fault) {
  double v = 0.0;
  if (!number(j, path, v, fault)) return false;
  // Compare before converting: a value outside int32 must never reach the conversion.
  if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) {
    fault = {path, "value is outside the int32 range"};
    return false;
  }
  // nearbyint follows the current rounding mode; in the default one, halves go to the even
  // neighbour, so 10.5 becomes 10 and 11.5 becomes 12.
  const double r = std::nearbyint(v);
  if (r < -2147483648.0 || r > 2147483647.0) {
    fault = {path, "value is outside the int32 range"};
    return false;
  }
  out = static_cast<int32_t>(r);
  return true;
}

bool floatArray(const json& j, const std::string& path, std::vector<float>& out, Fault& fault) {
  if (!j.is_array()) {
    fault = {path, "expected an array of numbers, found " + found(j)};
    return false;
  }
  // Clearing first lets a vector be reused without old values staying in front of the new ones.
  out.clear();
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    float v = 0.0f;
    if (!floatValue(j[i], path + "[" + std::to_string(i) + "]", v, fault)) return false;
    out.push_back(v);
  }
  return true;
}

// Fills one face from its JSON object. The members are checked in a fixed order, so a face with
// several faults reports the first in that order: points, pointScores, regionScores, pose, note.
// The points must come before their scores, whose count is compared with them.
bool face(const json& j, const std::string& path, FaceLandmarks& out, Fault& fault) {
  if (!j.is_object()) {
    fault = {path, "expected an object, found " + found(j)};
    return false;
  }
  const json* points = member(j, "points", path, fault);
  if (!points) return false;
  const std::string pointsPath = path + ".points";
  if (!points->is_array()) {
    fault = {pointsPath, "expected an array of [x, y] pairs, found " + found(*points)};
    return false;
  }
  // This is a minimum, not an exact count: points beyond the required ones are kept, and each of
  // them needs a score too.
  if (points->size() < kMinLandmarkPoints) {
    fault = {pointsPath, "expected at least " + std::to_string(kMinLandmarkPoints) +
                             " [x, y] pairs, found " + std::to_string(points->size())};
    return false;
  }
  out.points.clear();
  out.points.reserve(points->size());
  for (size_t i = 0; i < points->size(); ++i) {
    const json& p = (*points)[i];
    const std::string pp = pointsPath + "[" + std::to_string(i) + "]";
    if (!p.is_array() || p.size() != 2) {
      fault = {pp, "expected an [x, y] pair, found " + found(p)};
      return false;
    }
    Coord c{0, 0};
    if (!pixel(p[0], pp + "[0]", c.x, fault) || !pixel(p[1], pp + "[1]", c.y, fault))
      return false;
    out.points.push_back(c);
  }

  const json* scores = member(j, "pointScores", path, fault);
  if (!scores || !floatArray(*scores, path + ".pointScores", out.pointScores, fault)) return false;
  // LandmarkRecords passes a single count, coordNum, for both arrays, so a shorter score array
  // would be read past its end by anything trusting that count.
  if (out.pointScores.size() != out.points.size()) {
    fault = {path + ".pointScores", "expected " + std::to_string(out.points.size()) +
                                        " numbers (one per point), found " +
                                        std::to_string(out.pointScores.size())};
    return false;
  }

  const json* regions = member(j, "regionScores", path, fault);
  if (!regions || !floatArray(*regions, path + ".regionScores", out.regionScores, fault))
    return false;

  const json* pose = member(j, "pose", path, fault);
  if (!pose) return false;
  if (!pose->is_object()) {
    fault = {path + ".pose", "expected an object {\"roll\", \"yaw\", \"pitch\"}, found " +
                                 found(*pose)};
    return false;
  }
  // The order of the names is the index order of FaceLandmarks::pose: roll goes to 0, yaw to 1,
  // pitch to 2. The order of the keys in the file does not matter.
  static const char* const kAngles[3] = {"roll", "yaw", "pitch"};
  for (int a = 0; a < 3; ++a) {
    const json* v = member(*pose, kAngles[a], path + ".pose", fault);
    if (!v || !floatValue(*v, path + ".pose." + kAngles[a], out.pose[a], fault)) return false;
  }
  out.note.clear();
  const auto note = j.find("note");
  if (note != j.end()) {
    if (!note->is_string()) {
      fault = {path + ".note", "expected a string, found " + found(*note)};
      return false;
    }
    out.note = note->get<std::string>();
  }
  return true;
}

// [x, y] or [x, y, r]: a pupil centre at or right of and below the first pixel, a positive radius.
bool eyePoint(const json& j, const std::string& path, EyePoint& out, Fault& fault) {
  if (!j.is_array() || j.size() < 2 || j.size() > 3) {
    fault = {path, "expected [x, y] or [x, y, r], found " + found(j)};
    return false;
  }
  // The third value stays 0 when the file gives no radius, which is how EyePoint says "not given".
  // An explicit radius of 0 is therefore refused below: [120, 85] is accepted, [120, 85, 0] is
  // not.
  double v[3] = {0.0, 0.0, 0.0};
  for (size_t k = 0; k < j.size(); ++k) {
    const std::string at = path + "[" + std::to_string(k) + "]";
    if (!number(j[k], at, v[k], fault)) return false;
    if (!std::isfinite(v[k]) || std::fabs(v[k]) > 1e9) {
      fault = {at, "value is out of range"};
      return false;
    }
  }
  // Only the lower bounds can be checked here, as the photo's size is not known to the parser;
  // treatFile compares the points with the width and height once the photo is read.
  if (v[0] < 0.0 || v[1] < 0.0) {
    fault = {path, "a pupil centre left of or above the first pixel"};
    return false;
  }
  if (j.size() == 3 && !(v[2] > 0.0)) {
    fault = {path + "[2]", "the pupil radius must be positive"};
    return false;
  }
  out = {v[0], v[1], v[2]};
  return true;
}

// nlohmann's message starts with "[json.exception.parse_error.101] "; the rest says where.
std::string parseMessage(const char* what) {
  std::string m = what;
  if (!m.empty() && m[0] == '[') {
    const size_t close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  return m;
}

}  // namespace

bool parseLandmarksFile(const char* data, size_t size, const std::string& source,
                        LandmarksFile& file, std::string& error) {
  // Starts from an empty result, so nothing from an earlier use of `file` mixes with this one.
  file = LandmarksFile{};
  json doc;
  try {
    doc = json::parse(data, data + size);
  } catch (const json::exception& e) {
    error = source + ": not valid JSON: " + parseMessage(e.what());
    return false;
  }
  Fault fault;
  bool ok = false;
  if (!doc.is_object()) {
    fault = {"(root)", "expected an object with a \"faces\" array, found " + found(doc)};
  } else {
    ok = true;
    const auto eyes = doc.find("eyes");
    if (eyes != doc.end()) {
      if (!eyes->is_array()) {
        fault = {"eyes", "expected an array of [x, y] or [x, y, r], found " + found(*eyes)};
        ok = false;
      }
      // When "eyes" is not an array the size becomes 0 and the loop below is skipped, keeping the
      // fault just set.
      file.eyes.resize(ok ? eyes->size() : 0);
      for (size_t i = 0; i < file.eyes.size() && ok; ++i)
        ok = eyePoint((*eyes)[i], "eyes[" + std::to_string(i) + "]", file.eyes[i], fault);
    }
    const auto list = doc.find("faces");
    // "faces" is required only when "eyes" is absent too. Even {"eyes": []} passes, with haveFaces
    // left false, and treatFile then searches the photo for faces.
    if (ok && list == doc.end() && eyes == doc.end()) {
      fault = {"faces", "missing"};
      ok = false;
    } else if (ok && list != doc.end()) {
      // Records that the key is there, whatever it holds: {"faces": []} parses with haveFaces true
      // and no faces, which tells treatFile not to search.
      file.haveFaces = true;
      if (!list->is_array()) {
        fault = {"faces", "expected an array of faces, found " + found(*list)};
        ok = false;
      } else {
        file.faces.resize(list->size());
        for (size_t i = 0; i < list->size() && ok; ++i)
          ok = face((*list)[i], "faces[" + std::to_string(i) + "]", file.faces[i], fault);
      }
    }
  }
  if (!ok) {
    // A failed parse hands back no partial faces or eyes, and haveFaces is false again.
    file = LandmarksFile{};
    error = source + ": " + fault.path + ": " + fault.what;
  }
  return ok;
}

// A text holding only "eyes" succeeds here with `faces` empty; a caller that must tell this from
// an empty "faces" list needs parseLandmarksFile.
bool parseLandmarks(const char* data, size_t size, const std::string& source,
                    std::vector<FaceLandmarks>& faces, std::string& error) {
  LandmarksFile file;
  const bool ok = parseLandmarksFile(data, size, source, file, error);
  faces = std::move(file.faces);
  return ok;
}

bool readLandmarksFile(const std::string& path, LandmarksFile& file, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open the landmarks file";
    return false;
  }
  std::string text;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    // Stops at the first block that takes the text over 1 GiB, so memory exceeds that limit by at
    // most one 64 KiB buffer. Leaving the loop this way sets no stream error, hence the second
    // size test below.
    if (text.size() > (size_t{1} << 30)) break;
  }
  const bool failed = std::ferror(f) != 0 || text.size() > (size_t{1} << 30);
  std::fclose(f);
  if (failed) {
    error = path + ": cannot read the landmarks file";
    return false;
  }
  return parseLandmarksFile(text.data(), text.size(), path, file, error);
}

bool readLandmarksFile(const std::string& path, std::vector<FaceLandmarks>& faces,
                       std::string& error) {
  LandmarksFile file;
  const bool ok = readLandmarksFile(path, file, error);
  faces = std::move(file.faces);
  return ok;
}

LandmarkRecords::LandmarkRecords(std::vector<FaceLandmarks>& faces) {
  // The vector gets its full size at once, because faceInfo_ keeps a pointer to its first element
  // and a later reallocation would leave that pointer dangling.
  records_.assign(faces.size(), OLandmark{});
  for (size_t i = 0; i < faces.size(); ++i) {
    OLandmark& r = records_[i];
    // Coordinates and scores are borrowed, not copied: resizing a face's vectors afterwards would
    // invalidate the record. Only the three pose angles are copied.
    r.coords = faces[i].points.data();
    r.coordScores = faces[i].pointScores.data();
    r.coordNum = static_cast<int32_t>(faces[i].points.size());
    r.scores = faces[i].regionScores.data();
    r.scoreNum = static_cast<int32_t>(faces[i].regionScores.size());
    for (int a = 0; a < 3; ++a) r.pose[a] = faces[i].pose[a];
  }
  faceInfo_.faceNum = static_cast<int32_t>(
      std::min<size_t>(records_.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())));
  faceInfo_.landmarks = records_.empty() ? nullptr : records_.data();
}

}  // namespace ocu_tools
