// The landmarks file of the host tool:
//   {"faces": [{"points": [[x, y], ...], "pointScores": [...], "regionScores": [...],
//               "pose": {"roll": r, "yaw": y, "pitch": p}, "note": "..."}],
//    "eyes": [[x, y], [x, y, r], ...]}
// Points in source-image pixels (numbers; fractions are rounded to the nearest pixel), at least
// kMinLandmarkPoints of them, one score per point; region scores of any count (the library
// checks it); pose angles in degrees; the note optional, a string kept with the face.
// "eyes" is optional: eyes pointed at by hand, each its pupil centre (x, y) in stored pixels
// (the file's own rows and columns, whatever its EXIF orientation says) and optionally the
// pupil's radius r. A file with "eyes" may leave out "faces": the faces are then found in the
// photo as without a file.
//
// Kept free of file and library calls so that a fuzzer can feed it arbitrary bytes.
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

// The OLandmark records over a set of faces, as orvaOcumendProcess takes them. The records
// point into `faces`, which must outlive them and stay unchanged.
class LandmarkRecords {
 public:
  explicit LandmarkRecords(std::vector<FaceLandmarks>& faces);
  OLandmarkWithFaceNum* faceInfo() { return &faceInfo_; }

 private:
  std::vector<OLandmark> records_;
  OLandmarkWithFaceNum faceInfo_{};
};

}  // namespace ocu_tools
