// Faces and landmarks found in a photograph by the host tool itself, so that a user with a
// red-eye photo needs no hand-written landmarks file.
//
// Two stages: a face detector and a 68-point shape model (dlib's HOG frontal face detector and
// its 68-point landmark model, in one translation unit of their own), then the landmark builder,
// which turns the 68 points and the pixels of the eyes into the library's 101-point record: the
// eye contours interpolated along each lid and moved out to the visible lid margin, the pupil
// centre and iris border found in the image, the face pose from a generic 3-D face shape, and
// scores from the detector's confidence and the contrast of the iris edge.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/landmarks.h"

namespace ocu_tools {

// An 8-bit image view: one plane (grey) or packed RGB, `stride` bytes per row.
struct PixelView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t channels = 1;
};

struct PointF {
  double x = 0.0;
  double y = 0.0;
};

// A face as the 68-point shape model marks it: 0-16 jaw, 17-26 brows, 27-35 nose, 36-41 the eye
// nearer the image's left edge (36 its outer corner, 37-38 upper lid, 39 inner corner, 40-41
// lower lid), 42-47 the other eye (42 inner corner, 43-44 upper lid, 45 outer corner, 46-47
// lower lid), 48-67 mouth. Coordinates in pixels of the full image.
struct Shape68 {
  std::array<PointF, 68> points{};
  // The detector's box and its confidence (the HOG detector's margin, 0 at its threshold).
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  double detectorScore = 0.0;
};

// What the builder found for one eye, besides the record it writes.
struct EyeFinding {
  std::array<PointF, 12> contour{};  // the library's order, after the move to the lid margin
  std::array<PointF, 12> modelContour{};  // the same before the move
  PointF pupil;                      // iris (and pupil) centre
  double irisRadius = 0.0;
  double edgeContrast = 0.0;  // mean luminance step across the found iris border, 8-bit levels
  double score = 0.0;         // pupil confidence, 0..1
  double width = 0.0;         // corner to corner
};

struct FaceFinding {
  FaceLandmarks landmarks;  // the library's record (106 points)
  Shape68 shape;
  EyeFinding eyes[2];  // left (points 39-50, 95-97), right (51-62, 98-100)
  double confidence = 0.0;
};

// The 68-point stage. Loads the model once; find() may be called for many photos.
class ShapeFinder {
 public:
  virtual ~ShapeFinder() = default;
  // Faces of a grey image (detection by the scans of detectionScans for the `detectSide` the
  // finder was opened with, the shape model on the full image).
  virtual bool find(const PixelView& grey, std::vector<Shape68>& shapes, std::string& error) = 0;
  // The 68 points of a face inside a known box (tests on painted portraits).
  virtual bool shapeInBox(const PixelView& grey, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, Shape68& shape, std::string& error) = 0;
};

// True when the tool was built with dlib.
bool shapeFinderAvailable();
// Why faces cannot be found when shapeFinderAvailable() is false.
const char* shapeFinderMissingReason();
// The Debian path of the 68-point model.
const char* defaultFaceModelPath();
// Loads the model; null with a message naming the file when it is missing or corrupt.
std::unique_ptr<ShapeFinder> openShapeFinder(const std::string& modelPath, int32_t detectSide,
                                             std::string& error);

// Smallest eye (corner to corner, pixels) the builder keeps: the library's default eye-size
// threshold, which it holds against the shorter side of the eye rectangle. Fitted on an enlarged
// copy (fitEye), eyes of the real flash photos reduced to 8 to 14 pixels still get their pupil
// point within max(2 px, r) of the annotated centre about nine times in ten, though one iris
// radius in five is more than 25 % off (from 16 pixels up, at most 16 %). The library itself
// refuses most eyes under 20 pixels, whose rectangle is less than 12 pixels high.
constexpr double kMinEyeWidth = 12.0;

// The HOG detector's window is 80 pixels square: it finds nearly every face whose eyes are 10
// pixels wide or more in the image it scans, and fewer than half of those whose eyes are 8 to
// 10. The scans aim to show the narrowest eye to find at this width, a margin for faces harder
// to find than those it was measured on.
constexpr double kDetectorEyeWidth = 16.0;

// How the detector scans a photo of width x height pixels. The main scan reads the photo as it
// is, or reduced to `detectSide` pixels on its longer side, over the detector's whole pyramid
// (levels 5/6 of each other down to its window). When that scan cannot show an eye of
// kMinEyeWidth at kDetectorEyeWidth, a second scan reads an enlarged copy at `smallScale`, and of
// its pyramid only the `smallLevels` levels above the main scan's scale: they look for the
// smaller faces alone, so that the main scan's faces are the same with or without it. Only a
// photo the main scan reads at its own size gets the second scan, and its enlarged copy holds
// at most detectSide x (3/4 detectSide) pixels: a large photo takes the time it took before.
struct DetectionScans {
  double scale = 1.0;
  double smallScale = 0.0;  // 0: no second scan
  int smallLevels = 0;
  double smallestEye = 0.0;  // the narrowest eye the scans show at kDetectorEyeWidth
};
DetectionScans detectionScans(int32_t width, int32_t height, int32_t detectSide);

// Builds the library's record of one face from its 68 points and the RGB pixels of the photo.
FaceFinding buildLandmarks(const Shape68& shape, const PixelView& rgb);

// Roll, yaw and pitch in degrees from the 68 points (the fit of a generic 3-D face shape that
// buildLandmarks records as the pose).
void poseFromShape(const Shape68& shape, float (&pose)[3]);

// The generic face shape of the pose fit: 68-point index and x, y, z in millimetres (x to the
// image's right, y down, z away from the camera).
struct ModelPoint {
  int index;
  double x, y, z;
};
constexpr int kPoseModelPoints = 9;
extern const ModelPoint kPoseModel[kPoseModelPoints];

// Finds the faces of a photo (grey plane for the detector, RGB for the eyes) and builds their
// records. Faces whose eyes are narrower than kMinEyeWidth are skipped with a note each.
bool findFaces(ShapeFinder& finder, const PixelView& grey, const PixelView& rgb,
               std::vector<FaceFinding>& faces, std::vector<std::string>& notes,
               std::string& error);

// Writes a text file through a temporary file renamed into place; the message names the file.
bool writeTextFile(const std::string& path, const std::string& text, std::string& error);

// Draws the eye contour and pupil points of found faces into packed RGB (the comparison image).
void drawFoundPoints(std::vector<uint8_t>& rgb, int32_t stride, int32_t xOffset, int32_t width,
                     int32_t height, const std::vector<FaceLandmarks>& faces);

}  // namespace ocu_tools
