// Real photographs for tests and the quality table: the group photos of an installed package
// (scripts/photos unpacks them into the build tree; they are never copied into the sources),
// cut into one picture per face, enlarged so that the eyes are 40 to 120 pixels wide, and
// painted with flash red-eye the way a flash makes it: only the visible part of the pupil (the
// lids and the catchlight stay), a bright saturated core with a soft edge. The dark originals
// are kept beside the red versions.
#pragma once

#include <string>
#include <vector>

#include "face_finder/face_finder.h"

namespace ocu_tools {

// Where scripts/photos puts the photos inside a build tree.
std::string photoSetDir(const std::string& buildDir);

struct PaintedPupil {
  PointF centre;        // where the pupil was painted (the iris found on the dark original)
  double irisRadius = 0.0;
  double pupilRadius = 0.0;
  int paintedPixels = 0;  // pixels that received some red
};

struct SetFace {
  std::string name;          // e.g. "sample3-f1"
  int32_t width = 0, height = 0;  // even sizes
  std::vector<uint8_t> dark;  // packed RGB, the enlarged original
  std::vector<uint8_t> red;   // the same with red pupils
  FaceFinding found;          // the face as found on the dark original
  PaintedPupil pupils[2];
  double eyeWidth = 0.0;      // mean of both eyes, pixels
};

// Reads every sampleN.jpg of `dir`, finds its faces, and makes one SetFace per face whose eyes
// are at least 12 pixels wide in the photo, enlarged so that they are targetWidths[i % n] wide.
bool loadPhotoSet(const std::string& dir, ShapeFinder& finder,
                  const std::vector<double>& targetWidths, std::vector<SetFace>& faces,
                  std::string& error);

// Paints a red pupil into packed RGB (see the file comment), within about two pixels of the eye
// opening `contour` (12 points); returns what was painted.
PaintedPupil paintRedPupil(std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF centre,
                           double irisRadius, const std::array<PointF, 12>& contour);

// Mean R / mean((G + B) / 2) over the disc, the redness the library's red test reads.
double rednessInDisc(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF centre,
                     double radius);

// Mean R - mean((G + B) / 2) over the disc, in levels: the red a viewer sees, which the ratio
// hides in dark pupils.
double redExcessInDisc(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF centre,
                       double radius);

// Grey (BT.601 luma) of packed RGB.
std::vector<uint8_t> greyOf(const std::vector<uint8_t>& rgb, int32_t width, int32_t height);

}  // namespace ocu_tools
