#include "face_finder/photo_faces.h"

#include <cmath>
#include <utility>

namespace ocu_tools {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Pairs of points of the 106-point layout that a mirror swaps (face_finder.h, the builder):
// the jaw's ends, the brows, the eye contours (each starting from the other corner), the nose's
// lower outline, the iris border points and the cheeks. The lips keep their order: their points
// are spread along the outline from one corner round the upper lip and back under it, which no
// renumbering mirrors.
std::vector<std::pair<size_t, size_t>> mirrorPairs() {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t k = 0; k < 16; ++k) pairs.push_back({k, 32 - k});
  for (size_t k = 0; k < 6; ++k) pairs.push_back({33 + k, 68 - k});
  for (size_t k = 0; k < 12; ++k) pairs.push_back({39 + k, 51 + (18 - k) % 12});
  for (size_t k = 0; k < 4; ++k) pairs.push_back({73 + k, 80 - k});
  for (size_t k = 0; k < 3; ++k) pairs.push_back({95 + k, 100 - k});
  pairs.push_back({104, 105});
  return pairs;
}

}  // namespace

FaceLandmarks storedLandmarks(const FaceLandmarks& displayed, const Orientation& o) {
  FaceLandmarks s = displayed;
  if (o.upright()) return s;
  for (Coord& c : s.points) {
    double x = 0.0, y = 0.0;
    o.toStored(c.x, c.y, x, y);
    c = {static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
  }
  const double roll = static_cast<double>(displayed.pose[0]) * kPi / 180.0;
  double ux = 0.0, uy = 0.0;
  o.directionToStored(std::cos(roll), std::sin(roll), ux, uy);
  if (o.mirrored()) {
    for (const auto& [a, b] : mirrorPairs()) {
      if (b >= s.points.size()) continue;  // a shorter record
      std::swap(s.points[a], s.points[b]);
      if (b < s.pointScores.size()) std::swap(s.pointScores[a], s.pointScores[b]);
    }
    // The eye and pupil scores of each side.
    if (s.regionScores.size() >= 10) {
      std::swap(s.regionScores[4], s.regionScores[5]);
      std::swap(s.regionScores[8], s.regionScores[9]);
    }
    // The eye line now runs from the other eye, and the face turns to the other side.
    ux = -ux;
    uy = -uy;
    s.pose[1] = -displayed.pose[1];
  }
  s.pose[0] = static_cast<float>(std::atan2(uy, ux) * 180.0 / kPi);
  return s;
}

bool PhotoFaces::find(const YuvImage& image, const Orientation& o,
                      std::vector<FaceLandmarks>& faces, std::vector<std::string>& notes,
                      std::string& error) {
  faces.clear();
  if (!tried_) {
    tried_ = true;
    finder_ = openShapeFinder(modelPath_, kDetectSide, loadError_);
    eyes_ = openEyeDetector(cascadeDir_, kEyeDetectSide, eyeLoadError_);
  }
  if (!finder_) {
    error = loadError_;
    return false;
  }
  std::vector<uint8_t> rgb = toRgb(image);
  std::vector<uint8_t> grey;
  const uint8_t* greyData = image.luma.data();
  int32_t w = image.width, h = image.height;
  if (!o.upright()) {
    // The photo's own pixels turned: a padding row or column would come out on the displayed
    // picture's top or left and move the face by a pixel, which the detector notices.
    grey = o.displayedPlane(image.luma.data(), image.width, 1);
    greyData = grey.data();
    rgb = o.displayedPlane(rgb.data(), image.width * 3, 3);
    w = o.displayedWidth();
    h = o.displayedHeight();
  }
  const PixelView greyView{greyData, w, h, w, 1};
  const PixelView colour{rgb.data(), w, h, w * 3, 3};
  std::vector<FaceFinding> found;
  const size_t firstNote = notes.size();
  if (!findFaces(*finder_, greyView, colour, found, notes, error)) return false;
  // The eye-pair finder reads the same displayed picture, away from the faces' eyes.
  std::vector<FaceLandmarks> eyes;
  if (eyes_ && !findEyeRecords(*eyes_, greyView, colour, found, eyes, error)) return false;
  for (FaceFinding& f : found) faces.push_back(storedLandmarks(f.landmarks, o));
  for (const FaceLandmarks& e : eyes) faces.push_back(storedLandmarks(e, o));
  if (!o.upright())
    for (size_t i = firstNote; i < notes.size(); ++i)
      notes[i] += " (in the photo as displayed, EXIF orientation " + std::to_string(o.tag()) + ")";
  return true;
}

}  // namespace ocu_tools
