// The eye rectangles of a painted portrait as the tool and the library see them: each eye's
// contour bounding box widened to whole 2x2 chroma blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "portrait/portrait.h"

namespace ocu_test {

inline std::vector<ocu_portrait::Box> eyeBoxes(const ocu_portrait::Portrait& p) {
  std::vector<ocu_portrait::Box> boxes;
  for (const auto& f : p.faces) {
    boxes.push_back(f.left.box.evenAligned());
    boxes.push_back(f.right.box.evenAligned());
  }
  return boxes;
}

inline bool inAnyBox(const std::vector<ocu_portrait::Box>& boxes, int x, int y) {
  for (const auto& b : boxes)
    if (b.contains(x, y)) return true;
  return false;
}

// Whether (x, y) lies within `reach` times the iris radius (plus `pad` pixels) of a painted pupil
// centre: the tool keeps the library's changes within its own iris discs only.
inline bool nearAnyIris(const ocu_portrait::Portrait& p, int x, int y, double reach, double pad) {
  for (const auto& f : p.faces)
    for (const ocu_portrait::EyeMarks* e : {&f.left, &f.right}) {
      const double dx = x - e->pupil[1].x, dy = y - e->pupil[1].y;
      const double r = reach * e->irisRadius + pad;
      if (dx * dx + dy * dy <= r * r) return true;
    }
  return false;
}

// A picture of one painted face placed as given: its size, the face's centre and width (a width
// beyond the picture's gives a close-up of the eyes), its roll and gaze, both pupils alike.
struct OneFace {
  int32_t width = 640, height = 480;
  int32_t centerX = 320, centerY = 240, faceWidth = 300;
  float roll = 0.0f, gaze = 0.0f;
  ocu_portrait::PupilColour pupil = ocu_portrait::PupilColour::kRed;
  uint64_t seed = 1;
};

inline ocu_portrait::Portrait paintOneFace(const OneFace& f) {
  ocu_portrait::PortraitOptions o;
  o.width = f.width;
  o.height = f.height;
  o.seed = f.seed;
  ocu_portrait::FacePlacement s;
  s.centerX = f.centerX;
  s.centerY = f.centerY;
  s.faceWidth = f.faceWidth;
  s.roll = f.roll;
  s.gaze = f.gaze;
  s.left = s.right = f.pupil;
  o.facePlacements.push_back(s);
  return ocu_portrait::makePortrait(o);
}

}  // namespace ocu_test
