// The landmarks file of the host tools: its types, its reader and its writer, and the records
// over its faces that orvaOcumendProcess takes.
//   {"coordinates": "stored pixels", "exifOrientation": t,
//    "faces": [{"points": [[x, y], ...], "pointScores": [...], "regionScores": [...],
//               "pose": {"roll": r, "yaw": y, "pitch": p}, "note": "..."}],
//    "eyes": [[x, y], [x, y, r], ...]}
// Points in source-image pixels (numbers; fractions are rounded to the nearest pixel), at least
// kMinLandmarkPoints of them, one score per point; region scores of any count (the library
// checks it); pose angles in degrees; the note optional, a string kept with the face.
// "eyes" is optional: eyes pointed at by hand, each its pupil centre (x, y) in stored pixels
// (the file's own rows and columns, whatever its EXIF orientation says) and optionally the
// pupil's radius r. A file with "eyes" may leave out "faces": the faces are then found in the
// photo as without a file. "exifOrientation" is optional too: the EXIF orientation tag (1 to 8)
// of the photo whose stored pixels the points are in, as the tool writes it; "coordinates" says
// the same in words for a person, and is not read.
//
// Kept free of library calls, and of file calls but the bounded read of a whole file, so that a
// fuzzer can feed the reader arbitrary bytes and the tests have it wherever they have the painter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/input_limits.h"
#include "orva_ocumend_api.h"

namespace ocu_tools {

constexpr size_t kMinLandmarkPoints = 101;

struct FaceLandmarks {
  std::vector<Coord> points;
  std::vector<float> pointScores;
  std::vector<float> regionScores;
  float pose[3] = {0.0f, 0.0f, 0.0f};  // roll, yaw, pitch
  // What the record is when it is not a face's (the file's optional "note" of a face), e.g. a
  // record built from an eye alone; the library never sees it.
  std::string note;
};

// An eye pointed at by hand: its pupil centre and, when given, the pupil's radius (0 when not).
struct EyePoint {
  double x = 0.0;
  double y = 0.0;
  double radius = 0.0;
};

struct LandmarksFile {
  bool haveFaces = false;  // the file has "faces" (possibly empty)
  std::vector<FaceLandmarks> faces;
  std::vector<EyePoint> eyes;
  int orientationTag = 0;  // "exifOrientation", 0 when the file states none
};

// Parses the text of a whole landmarks file, with the same messages as parseLandmarks, e.g.
// "f.json: eyes[1]: expected [x, y] or [x, y, r], found an array of 4". The document is held only
// as far as the reader reads it and within the limits (limits.maxFaces faces, twice as many eyes,
// kMaxPointsPerFace points and scores a face), checked while it is parsed: its memory does not
// grow with the text's size.
bool parseLandmarksFile(const char* data, size_t size, const std::string& source,
                        LandmarksFile& file, std::string& error,
                        const InputLimits& limits = InputLimits());
bool readLandmarksFile(const std::string& path, LandmarksFile& file, std::string& error,
                       const InputLimits& limits = InputLimits());

// Parses the text of a landmarks file. On failure returns false and sets `error` to
// "<source>: <JSON path>: <what is wrong>", e.g.
// "faces.json: faces[0].points: expected at least 101 [x, y] pairs, found 12".
bool parseLandmarks(const char* data, size_t size, const std::string& source,
                    std::vector<FaceLandmarks>& faces, std::string& error);

// Reads and parses a landmarks file; the messages name the file.
bool readLandmarksFile(const std::string& path, std::vector<FaceLandmarks>& faces,
                       std::string& error);

// The text of a landmarks file that parseLandmarksFile reads back as `file`: "faces" when the
// file has them or has no eyes either, "eyes" when it has some, and with an orientation tag the
// line that the points are in stored pixels. Numbers are written in the fewest digits that read
// back as the same value; a value that is not finite is written as 0.
std::string landmarksFileText(const LandmarksFile& file);
// The same for faces alone, in the stored pixels of a photo of the given orientation tag.
std::string landmarksFileText(const std::vector<FaceLandmarks>& faces, int orientationTag);

// The OLandmark records over a set of faces, as orvaOcumendProcess takes them. The records point
// into the object's own copy of the faces: copies are deep, and the pointers stay valid until
// the object is destroyed or assigned to.
class LandmarkRecords {
 public:
  LandmarkRecords() = default;
  explicit LandmarkRecords(std::vector<FaceLandmarks> faces);
  LandmarkRecords(const LandmarkRecords& other);
  LandmarkRecords& operator=(const LandmarkRecords& other);
  LandmarkRecords(LandmarkRecords&&) noexcept = default;
  LandmarkRecords& operator=(LandmarkRecords&&) noexcept = default;

  OLandmarkWithFaceNum* faceInfo() { return &faceInfo_; }
  OLandmark& landmark(size_t i) { return records_.at(i); }
  size_t size() const { return records_.size(); }

 private:
  void bind();
  std::vector<FaceLandmarks> faces_;
  std::vector<OLandmark> records_;
  OLandmarkWithFaceNum faceInfo_{};
};

}  // namespace ocu_tools
