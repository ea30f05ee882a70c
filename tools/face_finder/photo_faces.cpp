/*
 * Turns a decoded photo into landmark records. The first call opens the finder and remembers
 * success or the error text for later calls; each search then reads the luma plane and a packed
 * RGB copy, keeping just the landmarks of each finding.
 */
#include "face_finder/photo_faces.h"

namespace ocu_tools {

bool PhotoFaces::find(const YuvImage& image, std::vector<FaceLandmarks>& faces,
                      std::vector<std::string>& notes, std::string& error) {
  faces.clear();
  if (!tried_) {
    tried_ = true;
    finder_ = openShapeFinder(modelPath_, kDetectSide, loadError_);
  }
  if (!finder_) {
    error = loadError_;
    return false;
  }
  const std::vector<uint8_t> rgb = toRgb(image);
  const PixelView grey{image.luma.data(), image.width, image.height, image.width, 1};
  const PixelView colour{rgb.data(), image.width, image.height, image.width * 3, 3};
  std::vector<FaceFinding> found;
  if (!findFaces(*finder_, grey, colour, found, notes, error)) return false;
  for (FaceFinding& f : found) faces.push_back(std::move(f.landmarks));
  return true;
}

}  // namespace ocu_tools
