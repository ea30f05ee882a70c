// An eye found from a point on its pupil, with no face around it: a close-up that shows only
// the eyes, a face the detector missed or cut by the frame, an eye a user points at. The eye's
// opening (corners and lids) is found from the pixels around the point, then its contour, iris
// and pupil go through the same fits as the eyes of a found face (eye_fit.h).
#pragma once

#include <string>

#include "common/landmarks.h"
#include "face_finder/face_finder.h"

namespace ocu_tools {

struct LocalEye {
  // False when the pixels around the point show no eye; `why` then says what is missing, in
  // plain words ("no white of the eye beside the iris").
  bool found = false;
  std::string why;
  // The contour (the library's order, at the lid margin), the pupil centre, the iris radius,
  // the iris edge's contrast and the pupil confidence (eye.score), as for a found face's eye.
  EyeFinding eye;
  // How sure the opening is an eye's, 0..1: an iris of the opening's size, the white of the eye
  // beside it, lids above and below and corners on both sides.
  double openingScore = 0.0;
  // The white of the eye beside the iris, brighter than the iris by this many 8-bit levels of
  // luminance (the 75th percentile of the white against the median of the iris).
  double whiteContrast = 0.0;
};

// The eye whose pupil is at `pupil` (pixels of `rgb`, packed RGB). `pupilRadius`, when positive,
// is the radius of the pupil disc and sets the scale of the search; otherwise the iris is looked
// for at every size from 2.5 pixels to a quarter of the image's shorter side. `down` is the
// direction of the picture's bottom in these pixels (a photo stored sideways has its faces
// sideways), used to tell the upper lid from the lower. Reads the pixels within a few iris radii
// of the point only.
LocalEye eyeAt(const PixelView& rgb, PointF pupil, double pupilRadius = 0.0,
               PointF down = {0.0, 1.0});

// The library's record of a face built from its eyes alone (a lone eye or a pair), in an image
// of width x height pixels. `left` is the eye nearer the image's left edge (points 39-50 and
// 95-97), `right` the other (51-62, 98-100); a null eye becomes a placeholder the library
// refuses: its points all on the image corner farthest from the other eye, its region and point
// scores 0, its iris radius 0. The pose is neutral, (0, 0, 0), except for the roll of a pair,
// read from the line through its pupils: nothing of a face was seen to measure it. The other
// points of the 106-point layout sit on the placeholder corner with score 0, the region scores
// of the face's other parts are 0, and `note` says all this.
FaceLandmarks recordOfEyes(const LocalEye* left, const LocalEye* right, int32_t width,
                           int32_t height);

// Whether a record's eye is the placeholder of recordOfEyes (its three pupil points coincide).
bool isPlaceholderEye(const FaceLandmarks& face, int side);

}  // namespace ocu_tools
