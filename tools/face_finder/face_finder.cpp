// Faces of a photo from the 68-point stage through the landmark builder, and the drawing of the
// found points.
#include "face_finder/face_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/image_io.h"
#include "face_finder/eye_at.h"

namespace ocu_tools {

const char* defaultFaceModelPath() { return "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"; }

// Works out the main scan's scale, then whether a small photo also gets enlarged scans for small
// eyes. An empty image returns the defaults before anything is divided by its side.
DetectionScans detectionScans(int32_t width, int32_t height, int32_t detectSide) {
  DetectionScans d;
  const int32_t side = std::max(width, height);
  if (side <= 0) return d;
  d.scale = side > detectSide ? static_cast<double>(detectSide) / side : 1.0;
  // The detector's eye width mapped back to photo pixels: at scale 0.5 the smallest eye is twice
  // as wide in the photo.
  d.smallestEye = kDetectorEyeWidth / d.scale;
  // A photo reduced for the main scan keeps that scan alone: its time stays what it was.
  if (d.scale < 1.0) return d;
  const double want = kDetectorEyeWidth / kMinEyeWidth;
  const double area = static_cast<double>(width) * static_cast<double>(height);
  // Caps the enlarged copy at three quarters of a detectSide square in area. With detectSide 1000,
  // a 600x400 photo may grow by sqrt(750000 / 240000), about 1.77.
  const double most = std::sqrt(0.75 * detectSide * static_cast<double>(detectSide) / area);
  const double small = std::min(want, most);
  // Levels at small, 5/6 small, ... that lie above the main scan's top level by more than a
  // twentieth (nearer, they would scan that level again).
  int levels = 0;
  // The scale is 1 here. Starting from 1.77 the levels are 1.77, 1.47 and 1.23; the next, 1.02, is
  // under 1.05, so three are counted.
  for (double s = small; s > 1.05 * d.scale; s *= 5.0 / 6.0) ++levels;
  if (levels == 0) return d;
  d.smallScale = small;
  d.smallLevels = levels;
  d.smallestEye = kDetectorEyeWidth / small;
  return d;
}

// On failure `faces` is left empty. `notes` is appended to, never cleared, so it can gather
// messages over several calls.
bool findFaces(ShapeFinder& finder, const PixelView& grey, const PixelView& rgb,
               std::vector<FaceFinding>& faces, std::vector<std::string>& notes,
               std::string& error) {
  faces.clear();
  std::vector<Shape68> shapes;
  if (!finder.find(grey, shapes, error)) return false;
  for (const Shape68& s : shapes) {
    const double w0 = std::hypot(s.points[39].x - s.points[36].x, s.points[39].y - s.points[36].y);
    const double w1 = std::hypot(s.points[45].x - s.points[42].x, s.points[45].y - s.points[42].y);
    // The wider eye decides, so a turned face with one foreshortened eye is kept.
    if (std::max(w0, w1) < kMinEyeWidth) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "face at (%d, %d)-(%d, %d) skipped: its eyes are %.0f and %.0f pixels wide, "
                    "below %.0f",
                    s.left, s.top, s.right, s.bottom, w0, w1, kMinEyeWidth);
      notes.push_back(text);
      continue;
    }
    faces.push_back(buildLandmarks(s, rgb));
  }
  return true;
}

void drawFoundPoints(std::vector<uint8_t>& rgb, int32_t stride, int32_t xOffset, int32_t width,
                     int32_t height, const std::vector<FaceLandmarks>& faces) {
  static const uint8_t kContour[3] = {0, 200, 255};
  static const uint8_t kPupil[3] = {255, 0, 255};
  auto put = [&](Coord c, const uint8_t (&colour)[3]) {
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (dx != 0 && dy != 0) continue;  // a small cross
        const int32_t x = c.x + dx, y = c.y + dy;
        // Clips against the photo before xOffset is added, so a cross at its edge can't spill into
        // whatever lies beside it on the canvas.
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        // The stride counts pixels, not bytes, as the factor 3 comes last. The caller must keep
        // xOffset + width within it.
        std::memcpy(&rgb[(static_cast<size_t>(y) * static_cast<size_t>(stride) +
                          static_cast<size_t>(x + xOffset)) * 3],
                    colour, 3);
      }
  };
  for (const FaceLandmarks& f : faces) {
    // Guards the fixed indices below, which reach 100.
    if (f.points.size() < kMinLandmarkPoints) continue;
    for (int side = 0; side < 2; ++side) {
      if (isPlaceholderEye(f, side)) continue;
      const size_t contour = side == 0 ? 39 : 51, pupil = side == 0 ? 95 : 98;
      for (size_t k = contour; k < contour + 12; ++k) put(f.points[k], kContour);
      for (size_t k = pupil; k < pupil + 3; ++k) put(f.points[k], kPupil);
    }
  }
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
  return writeFileReplacing(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

}  // namespace ocu_tools
