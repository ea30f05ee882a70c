/*
 * Reads and writes landmarks as JSON and lays out faces as OLandmark records. Reading takes two
 * passes: Budget, called back by nlohmann's parser, drops members that are not read later and
 * stops at a list over its limit; document then walks the remaining tree, checks types and ranges
 * and fills a LandmarksFile. Both stop at their first fault, which parseLandmarksFile turns into a
 * message of source, path and reason. The writing half builds the same layout by hand.
 * LandmarkRecords owns the faces its records point into, so the pointers are rebuilt when the
 * faces are replaced.
 */
#include "common/landmarks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

namespace ocu_tools {
namespace {

using nlohmann::json;

// A fault found while walking the document: the JSON path and what is wrong there.
struct Fault {
  // Written as in faces[0].points[3][1], or (root) for the document itself.
  std::string path;
  std::string what;
};

// Arrays are named with their length, so a point of three numbers is reported as "an array of 3"
// where a pair was expected.
std::string found(const json& j) {
  if (j.is_array()) return "an array of " + std::to_string(j.size());
  if (j.is_object()) return "an object";
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "a boolean";
  if (j.is_string()) return "a string";
  return "a number";
}

// The pointer leads into `object` and holds only as long as the document does. On nullptr `fault`
// is already filled in, so callers just return false.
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
  // Tested on the double, because narrowing a value beyond float's range is undefined.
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
  // Under the default rounding mode halves go to the even neighbour: 10.5 becomes 10 and 11.5
  // becomes 12.
  const double r = std::nearbyint(v);
  if (r < -2147483648.0 || r > 2147483647.0) {
    fault = {path, "value is outside the int32 range"};
    return false;
  }
  out = static_cast<int32_t>(r);
  return true;
}

// An empty array is accepted; a caller that needs a certain count checks it afterwards, as face
// does for pointScores. After a failure `out` holds the numbers before the bad one.
bool floatArray(const json& j, const std::string& path, std::vector<float>& out, Fault& fault) {
  if (!j.is_array()) {
    fault = {path, "expected an array of numbers, found " + found(j)};
    return false;
  }
  out.clear();
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    float v = 0.0f;
    if (!floatValue(j[i], path + "[" + std::to_string(i) + "]", v, fault)) return false;
    out.push_back(v);
  }
  return true;
}

// Members are checked in a fixed order, so with several faults the message names the first in that
// order, not the first in the text. `out` may be half filled on failure; parseLandmarksFile then
// discards it.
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
  // LandmarkRecords::bind gives the points and their scores one shared count, coordNum, so lists
  // of different lengths must not get through.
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
  // This order fixes the meaning of pose[0], pose[1] and pose[2]; appendFace writes them by the
  // same indices.
  static const char* const kAngles[3] = {"roll", "yaw", "pitch"};
  for (int a = 0; a < 3; ++a) {
    const json* v = member(*pose, kAngles[a], path + ".pose", fault);
    if (!v || !floatValue(*v, path + ".pose." + kAngles[a], out.pose[a], fault)) return false;
  }
  // Absent and empty notes both end as an empty string, which appendFace leaves out.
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
  // The third slot stays 0 for a bare [x, y], so a radius of 0 means that none was given. An
  // explicit 0 is refused below, and appendEyes writes a radius only when it is positive.
  double v[3] = {0.0, 0.0, 0.0};
  for (size_t k = 0; k < j.size(); ++k) {
    const std::string at = path + "[" + std::to_string(k) + "]";
    if (!number(j[k], at, v[k], fault)) return false;
    if (!std::isfinite(v[k]) || std::fabs(v[k]) > 1e9) {
      fault = {at, "value is out of range"};
      return false;
    }
  }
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

// The EXIF orientation tag that the points' stored pixels are of: an integer from 1 to 8.
bool orientationTag(const json& j, int& out, Fault& fault) {
  const char* const kWant = "expected an EXIF orientation tag (an integer from 1 to 8), found ";
  // The JSON type decides, not the value: 6 is accepted, while 6.0 is parsed as a floating-point
  // number and refused, with the message quoting it as 6.0.
  if (!j.is_number_integer()) {
    fault = {"exifOrientation", kWant + (j.is_number() ? j.dump() : found(j))};
    return false;
  }
  const auto tag = j.get<int64_t>();
  if (tag < 1 || tag > 8) {
    fault = {"exifOrientation", kWant + std::to_string(tag)};
    return false;
  }
  out = static_cast<int>(tag);
  return true;
}

// The document's "eyes", when it has them.
bool eyeList(const json& doc, LandmarksFile& file, Fault& fault) {
  const auto eyes = doc.find("eyes");
  if (eyes == doc.end()) return true;
  if (!eyes->is_array()) {
    fault = {"eyes", "expected an array of [x, y] or [x, y, r], found " + found(*eyes)};
    return false;
  }
  // Budget has already held this list to twice maxFaces during the parse, so the allocation is
  // bounded.
  file.eyes.resize(eyes->size());
  for (size_t i = 0; i < file.eyes.size(); ++i)
    if (!eyePoint((*eyes)[i], "eyes[" + std::to_string(i) + "]", file.eyes[i], fault)) return false;
  return true;
}

// The document's "faces", which only a document with eyes may leave out.
bool faceList(const json& doc, LandmarksFile& file, Fault& fault) {
  const auto list = doc.find("faces");
  if (list == doc.end()) {
    // Presence is enough: a document with an empty "eyes" list and no "faces" is accepted.
    if (doc.find("eyes") != doc.end()) return true;
    fault = {"faces", "missing"};
    return false;
  }
  // Tells an empty "faces" list from a missing one, which file.faces alone cannot;
  // landmarksFileText goes by it when choosing the members to write.
  file.haveFaces = true;
  if (!list->is_array()) {
    fault = {"faces", "expected an array of faces, found " + found(*list)};
    return false;
  }
  file.faces.resize(list->size());
  for (size_t i = 0; i < list->size(); ++i)
    if (!face((*list)[i], "faces[" + std::to_string(i) + "]", file.faces[i], fault)) return false;
  return true;
}

bool document(const json& doc, LandmarksFile& file, Fault& fault) {
  if (!doc.is_object()) {
    fault = {"(root)", "expected an object with a \"faces\" array, found " + found(doc)};
    return false;
  }
  // Optional: without it orientationTag keeps the value of the fresh LandmarksFile.
  const auto tag = doc.find("exifOrientation");
  if (tag != doc.end() && !orientationTag(*tag, file.orientationTag, fault)) return false;
  return eyeList(doc, file, fault) && faceList(doc, file, fault);
}

// A list over its limit, found while the text is parsed.
struct LimitFault {
  // A type of its own, thrown from the callback out through the parser, so that parseLandmarksFile
  // can tell a limit from a json::exception.
  Fault fault;
};

// What a container of the document is to the reader.
enum class Role { kRoot, kFaces, kFace, kPoints, kScores, kPose, kEyes, kOther, kDropped };

// Keeps of the document only what the reader reads, and stops the parse at the first list over
// its limit, while the text is parsed: the tree holds no more than the limits allow, whatever the
// size of the text. Members the reader never looks at are dropped as they are parsed, lists have
// their limits, the values kept in all have a bound that follows from them, and so has the nesting
// (every level costs the parser memory, even where its content is dropped).
class Budget {
 public:
  // maxValues_ follows from what the lists can hold. A point costs up to five counted elements:
  // the pair, its x and y, a point score and a region score. Each of the 2 * maxFaces_ eyes costs
  // four: its own list, x, y and r. The 64s leave room for the rest, such as the face elements
  // themselves. A negative maxFaces counts as 0, which makes the first face or eye exceed the
  // limit.
  explicit Budget(const InputLimits& limits)
      : maxFaces_(static_cast<size_t>(std::max(limits.maxFaces, 0))),
        maxValues_(maxFaces_ * (5 * kMaxPointsPerFace + 64) + 2 * maxFaces_ * 4 + 64) {}

  // `depth` is the number of containers open around the event: 0 when the root opens, 1 for its
  // keys and direct values, and 0 again when it closes. Cutting stack_ to that depth leaves the
  // enclosing container on top. Returning false makes the parser discard the item.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    const size_t d = static_cast<size_t>(std::max(depth, 0));
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        // Containers whose end nobody is told of (dropped ones) leave frames above `d`.
        stack_.resize(std::min(stack_.size(), d));
        // Depths 0 to 31 pass and the next container throws. The test comes before any role is
        // looked up, so it holds inside dropped members too.
        if (d >= kMaxDepth)
          throw LimitFault{{path(), "nested more than " + std::to_string(kMaxDepth) + " levels deep"}};
        const Role role = stack_.empty() ? Role::kRoot : element();
        // Pushed only after element() has looked at the parent on top of the stack. A dropped
        // container gets a frame as well, so that whatever is reported from inside it meets
        // kDropped and is not counted.
        stack_.push_back({role, event == json::parse_event_t::array_start, std::string(), 0});
        return role != Role::kDropped;
      }
      case json::parse_event_t::key: {
        stack_.resize(std::min(stack_.size(), d));
        if (stack_.empty()) return true;
        stack_.back().key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        return memberRole() != Role::kDropped;
      }
      case json::parse_event_t::value:
        stack_.resize(std::min(stack_.size(), d));
        return stack_.empty() || element() != Role::kDropped;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        stack_.resize(std::min(stack_.size(), d));
        return true;
    }
    return true;
  }

 private:
  // The content that is read nests five containers at most (root, faces, face, points, pair), so
  // this limit is met only by content that the reader has no use for.
  static constexpr size_t kMaxDepth = 32;

  struct Frame {
    Role role;
    bool array;
    std::string key;  // of the member being parsed
    size_t count;     // elements so far
  };

  // The role of the member under the innermost object's current key.
  Role memberRole() const {
    // A container of the wrong kind, such as an object given for "faces", falls to the default:
    // its members are dropped, but the emptied object stays in the tree, so that faceList can
    // still report the wrong type.
    const Frame& f = stack_.back();
    switch (f.role) {
      case Role::kRoot:
        if (f.key == "exifOrientation") return Role::kOther;
        return f.key == "faces" ? Role::kFaces : f.key == "eyes" ? Role::kEyes : Role::kDropped;
      case Role::kFace:
        if (f.key == "points") return Role::kPoints;
        if (f.key == "pointScores" || f.key == "regionScores") return Role::kScores;
        if (f.key == "pose") return Role::kPose;
        return f.key == "note" ? Role::kOther : Role::kDropped;
      case Role::kPose:
        return f.key == "roll" || f.key == "yaw" || f.key == "pitch" ? Role::kOther : Role::kDropped;
      default:
        return Role::kDropped;  // an object where none belongs: the reader only names it
    }
  }

  // Counts the next element of the innermost container against the limits; its role.
  Role element() {
    Frame& f = stack_.back();
    if (f.role == Role::kDropped) return Role::kDropped;
    // Object members add nothing to the counts: an object keeps only the names that memberRole
    // knows, whereas an array can be of any length.
    if (!f.array) return memberRole();
    ++f.count;
    // Inner lists, such as a pair or an eye, have no limit of their own here; maxValues_ bounds
    // them instead.
    const size_t limit = f.role == Role::kFaces    ? maxFaces_
                         : f.role == Role::kEyes   ? 2 * maxFaces_
                         : f.role == Role::kPoints || f.role == Role::kScores ? kMaxPointsPerFace
                                                   : SIZE_MAX;
    if (f.count > limit) {
      const std::string what =
          f.role == Role::kFaces  ? std::to_string(limit) + " faces (--max-faces)"
          : f.role == Role::kEyes ? std::to_string(limit) + " eyes (twice --max-faces)"
          : f.role == Role::kPoints ? std::to_string(limit) + " points per face"
                                    : std::to_string(limit) + " numbers per face";
      // Leaving out the innermost frame names the list and not its element: with a limit of 100,
      // the 101st face gives faces, not faces[100].
      throw LimitFault{{path(stack_.size() - 1), "the list exceeds the limit of " + what}};
    }
    if (++values_ > maxValues_)
      throw LimitFault{{path(), "the document holds more values than " + std::to_string(maxFaces_) +
                                    " faces can (--max-faces)"}};
    return f.role == Role::kFaces ? Role::kFace : Role::kOther;
  }

  // The JSON path of the first `levels` containers' current elements, as the reader writes it.
  std::string path(size_t levels = SIZE_MAX) const {
    // With the root at key faces, that list at its third element and the face at key points, the
    // result is faces[2].points. The index is count - 1 because element() has counted the current
    // element already.
    std::string p;
    const size_t n = std::min(levels, stack_.size());
    for (size_t i = 0; i < n; ++i) {
      const Frame& f = stack_[i];
      if (f.array) p += "[" + std::to_string(f.count > 0 ? f.count - 1 : 0) + "]";
      else p += (p.empty() ? "" : ".") + f.key;
    }
    return p.empty() ? "(root)" : p;
  }

  size_t maxFaces_;
  size_t maxValues_;
  // Runs over the whole document, not per list: many lists that each keep to their limit can still
  // exceed maxValues_ together.
  size_t values_ = 0;
  std::vector<Frame> stack_;
};

// nlohmann's message starts with "[json.exception.parse_error.101] "; the rest says where.
std::string parseMessage(const char* what) {
  // A message without this prefix is returned unchanged.
  std::string m = what;
  if (!m.empty() && m[0] == '[') {
    const size_t close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  return m;
}

}  // namespace

// On failure `file` ends up empty, whichever pass failed. Syntax errors and limits are both met in
// text order, so the earlier one is reported; the checks in document start only when the whole
// text has been parsed.
bool parseLandmarksFile(const char* data, size_t size, const std::string& source,
                        LandmarksFile& file, std::string& error, const InputLimits& limits) {
  file = LandmarksFile{};
  json doc;
  try {
    Budget budget(limits);
    // The parser takes its callback as a std::function, which would hold a copy of the Budget;
    // std::ref keeps the stack and the counts in this one object.
    doc = json::parse(data, data + size, std::ref(budget));
  } catch (const json::exception& e) {
    error = source + ": not valid JSON: " + parseMessage(e.what());
    return false;
  } catch (const LimitFault& limit) {
    error = source + ": " + limit.fault.path + ": " + limit.fault.what;
    return false;
  }
  Fault fault;
  const bool ok = document(doc, file, fault);
  if (!ok) {
    file = LandmarksFile{};
    error = source + ": " + fault.path + ": " + fault.what;
  }
  return ok;
}

// A document with eyes alone succeeds here and leaves `faces` empty, so an empty result does not
// mean an error; the return value tells.
bool parseLandmarks(const char* data, size_t size, const std::string& source,
                    std::vector<FaceLandmarks>& faces, std::string& error) {
  LandmarksFile file;
  const bool ok = parseLandmarksFile(data, size, source, file, error);
  faces = std::move(file.faces);
  return ok;
}

bool readLandmarksFile(const std::string& path, LandmarksFile& file, std::string& error,
                       const InputLimits& limits) {
  std::vector<uint8_t> text;
  // When reading fails, `file` keeps what the caller passed in, unlike after a failed parse, which
  // clears it.
  if (!readInputFile(path, limits.maxInputBytes, text, error)) {
    // The words go in directly after "cannot open", so whatever follows in the message is kept.
    const std::string open = path + ": cannot open";
    if (error.compare(0, open.size(), open) == 0) error.insert(open.size(), " the landmarks file");
    return false;
  }
  return parseLandmarksFile(reinterpret_cast<const char*>(text.data()), text.size(), path, file,
                            error, limits);
}

bool readLandmarksFile(const std::string& path, std::vector<FaceLandmarks>& faces,
                       std::string& error) {
  // A fresh LandmarksFile, so `faces` comes back empty after a failure to open as well.
  LandmarksFile file;
  const bool ok = readLandmarksFile(path, file, error);
  faces = std::move(file.faces);
  return ok;
}

namespace {

// Whether `text` reads back as `v` the way the reader reads a number: as a double, within T's
// range (the shortest text of the largest float lies just beyond it), narrowed to T.
template <typename T>
bool readsBackAs(const char* text, T v) {
  const double d = std::strtod(text, nullptr);
  return std::fabs(d) <= static_cast<double>(std::numeric_limits<T>::max()) &&
         static_cast<T>(d) == v;
}

// The fewest digits of `v` that read back as `v`. A negative zero is written as 0, which is what
// a JSON reader makes of "-0" (an integer) anyway.
template <typename T>
std::string numberText(T v) {
  // JSON has no NaN or infinity, so these are written as 0 too.
  if (!std::isfinite(v) || v == 0) return "0";
  char buf[32];
  // 0.1f stops at one digit with "0.1", which narrows to the same float, though its exact value as
  // a double begins 0.100000001. Seventeen significant digits identify every finite double, so the
  // last round reads back at the latest.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (readsBackAs(buf, v)) break;
  }
  return buf;
}

template <typename T>
void appendNumbers(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + numberText(values[i]);
  out += ']';
}

// A JSON string of the text: quotes, backslashes and control characters escaped, other bytes as
// they are (a note read from a file is UTF-8 already).
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the test for
    // control characters; as unsigned they are 0x80 or more and are copied.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

void appendFace(std::string& out, const FaceLandmarks& f) {
  out += "    {\n      \"points\": [";
  for (size_t k = 0; k < f.points.size(); ++k) {
    out += k ? ", [" : "[";
    out += std::to_string(f.points[k].x) + ", " + std::to_string(f.points[k].y) + "]";
  }
  out += "],\n      \"pointScores\": ";
  appendNumbers(out, f.pointScores);
  out += ",\n      \"regionScores\": ";
  appendNumbers(out, f.regionScores);
  out += ",\n      \"pose\": {\"roll\": " + numberText(f.pose[0]) + ", \"yaw\": " +
         numberText(f.pose[1]) + ", \"pitch\": " + numberText(f.pose[2]) + "}";
  if (!f.note.empty()) out += ",\n      \"note\": " + jsonString(f.note);
  out += "\n    }";
}

void appendFaces(std::string& out, const std::vector<FaceLandmarks>& faces) {
  out += "  \"faces\": [";
  for (size_t i = 0; i < faces.size(); ++i) {
    out += i ? ",\n" : "\n";
    appendFace(out, faces[i]);
  }
  out += faces.empty() ? "]" : "\n  ]";
}

void appendEyes(std::string& out, const std::vector<EyePoint>& eyes) {
  out += "  \"eyes\": [";
  for (size_t i = 0; i < eyes.size(); ++i) {
    const EyePoint& e = eyes[i];
    out += (i ? ", [" : "[") + numberText(e.x) + ", " + numberText(e.y);
    if (e.radius > 0.0) out += ", " + numberText(e.radius);
    out += "]";
  }
  out += "]";
}

}  // namespace

std::string landmarksFileText(const LandmarksFile& file) {
  std::vector<std::string> members;
  if (file.orientationTag != 0) {
    // Informative only: memberRole knows no such name, so the member is dropped when the file is
    // read back.
    members.push_back("  \"coordinates\": \"stored pixels\"");
    members.push_back("  \"exifOrientation\": " + std::to_string(file.orientationTag));
  }
  // With neither faces nor eyes an empty "faces" is written, since faceList refuses a document
  // that lacks both members. An empty eyes list is left out, so a file that held nothing but an
  // empty "eyes" is written back with an empty "faces".
  if (file.haveFaces || file.eyes.empty()) {
    members.emplace_back();
    appendFaces(members.back(), file.faces);
  }
  if (!file.eyes.empty()) {
    members.emplace_back();
    appendEyes(members.back(), file.eyes);
  }
  std::string out = "{\n";
  // The comma goes after each member but the last, as JSON allows no trailing one.
  for (size_t i = 0; i < members.size(); ++i)
    out += members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  return out + "}\n";
}

std::string landmarksFileText(const std::vector<FaceLandmarks>& faces, int orientationTag) {
  LandmarksFile file;
  file.haveFaces = true;
  file.faces = faces;
  file.orientationTag = orientationTag;
  return landmarksFileText(file);
}

LandmarkRecords::LandmarkRecords(std::vector<FaceLandmarks> faces) : faces_(std::move(faces)) {
  bind();
}

// records_ holds raw pointers into the other object's vectors, so copying it would tie this object
// to memory it does not own. Only the faces are copied, and the records are built anew.
LandmarkRecords::LandmarkRecords(const LandmarkRecords& other) : faces_(other.faces_) { bind(); }

LandmarkRecords& LandmarkRecords::operator=(const LandmarkRecords& other) {
  if (this != &other) {
    faces_ = other.faces_;
    bind();
  }
  return *this;
}

// Has to run after any change that can move or resize the vectors in faces_, since the records
// keep the addresses that data() returned. The records own nothing and go stale with the faces.
void LandmarkRecords::bind() {
  // Starting again from value-initialised records leaves nothing of an earlier set behind when an
  // assignment brings fewer or other faces.
  records_.assign(faces_.size(), OLandmark{});
  for (size_t i = 0; i < faces_.size(); ++i) {
    FaceLandmarks& f = faces_[i];
    OLandmark& r = records_[i];
    r.coords = f.points.data();
    r.coordScores = f.pointScores.data();
    r.coordNum = static_cast<int32_t>(f.points.size());
    r.scores = f.regionScores.data();
    r.scoreNum = static_cast<int32_t>(f.regionScores.size());
    for (int a = 0; a < 3; ++a) r.pose[a] = f.pose[a];
  }
  // Capped before the conversion, because the count is an int32_t while a vector's size can be
  // larger.
  faceInfo_.faceNum = static_cast<int32_t>(
      std::min<size_t>(records_.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())));
  // Without faces the pointer is set to null explicitly, as data() of an empty vector may or may
  // not be null.
  faceInfo_.landmarks = records_.empty() ? nullptr : records_.data();
}

}  // namespace ocu_tools
