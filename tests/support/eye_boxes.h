// The eye rectangles of a painted portrait as the tool and the library see them: each eye's
// contour bounding box widened to whole 2x2 chroma blocks.
#pragma once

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

}  // namespace ocu_test
