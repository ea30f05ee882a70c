// Eyes pointed at by hand (--eye X,Y or a landmarks file's "eyes"): each eye is fitted from the
// pixels around its point alone (eye_at.h) and handed to the library, in place of what a found
// face had there or as a record of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/landmarks.h"
#include "face_finder/eye_at.h"

namespace ocu_tools {

// How far a found eye may be from a pointed one and still be the same eye, in iris radii of the
// pointed eye's fit.
constexpr double kSameEyeRadii = 3.0;

struct PointedEye {
  EyePoint point;
  bool found = false;  // an eye was fitted at the point
  std::string why;     // when not: what the pixels around the point lack
  size_t face = 0;     // when found: the record holding it
  int side = 0;        // and its side there, 0 left (points 39-50, 95-97) or 1 right
  bool replaced = false;  // it took the place of a found face's eye
};

// Fits the eye at each point in `rgb` (packed RGB of the photo, stored pixels; `down` the
// picture's bottom in them) and puts it into `faces`. A pointed eye within kSameEyeRadii of a
// face's eye (or inside its contour) replaces that eye of the face, the face keeping its pose
// and its other eye: its pupil points and scores, and its contour too when the pointed pupil
// is outside the face's. Otherwise it gets a record of its own
// (recordOfEyes, the other side a placeholder), appended after the faces. A point whose pixels
// show no eye changes nothing; nor does a second point on an eye already pointed at.
std::vector<PointedEye> placePointedEyes(const PixelView& rgb, const std::vector<EyePoint>& points,
                                         std::vector<FaceLandmarks>& faces,
                                         PointF down = {0.0, 1.0});

// A point in messages, "(120, 85)", and the words for its eye, "the eye at (120, 85)".
std::string pointText(const EyePoint& point);
std::string pointedEyeName(const EyePoint& point);

}  // namespace ocu_tools
