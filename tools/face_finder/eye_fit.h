// The fits of one eye from the pixels around it: the eye's frame, its contour moved to the
// visible lid margin, the iris circle and the red pupil inside it. The landmark builder runs them
// on the eyes of the 68-point shape model; they read nothing of the face, so an eye found by
// other means (an eye-pair finder, a point given by hand) goes through the same fits.
//
// Coordinates are pixels of the full image, pixel centres at integers, x right and y down.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "face_finder/face_finder.h"

namespace ocu_tools {

inline PointF add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
inline PointF sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
inline PointF mul(PointF a, double s) { return {a.x * s, a.y * s}; }
inline double dot(PointF a, PointF b) { return a.x * b.x + a.y * b.y; }
inline double norm(PointF a) { return std::hypot(a.x, a.y); }
inline PointF lerp(PointF a, PointF b, double t) { return add(a, mul(sub(b, a), t)); }

// The frame of one eye: origin at the corner nearer the image's left edge, u along the corner
// line, v perpendicular to it, pointing down the image.
struct EyeFrame {
  PointF origin, ex, ey;
  double width = 0.0;
  PointF toImage(double u, double v) const { return add(origin, add(mul(ex, u), mul(ey, v))); }
  PointF toLocal(PointF p) const {
    const PointF d = sub(p, origin);
    return {dot(d, ex), dot(d, ey)};
  }
};

// The frame whose origin is corner a and whose u axis runs to corner b (u axis (1, 0) when the
// corners coincide).
EyeFrame frameOf(PointF a, PointF b);

// Bilinear reads of packed RGB and of its luminance. Coordinates outside the image read its
// nearest edge pixel; one that is not a number reads the first pixel.
// Packed RGB `from` halved by the means of its 2x2 blocks (odd last rows and columns dropped) into
// `data`; pixel (i, j) of the half lies at (2i + 0.5, 2j + 0.5) of `from`. The eye-pair finder's
// levels and the pointed-eye fit of large irises read the same halvings.
PixelView halvedRgb(const PixelView& from, std::vector<uint8_t>& data);

struct Pixels {
  const PixelView& view;
  std::array<double, 3> rgb(double x, double y) const {
    // A coordinate that is not a number would pass the clamps and make the casts undefined.
    if (!std::isfinite(x)) x = 0;
    if (!std::isfinite(y)) y = 0;
    x = std::clamp(x, 0.0, static_cast<double>(view.width - 1));
    y = std::clamp(y, 0.0, static_cast<double>(view.height - 1));
    const int32_t x0 = std::min(static_cast<int32_t>(x), view.width - 2 < 0 ? 0 : view.width - 2);
    const int32_t y0 = std::min(static_cast<int32_t>(y), view.height - 2 < 0 ? 0 : view.height - 2);
    const int32_t x1 = std::min(x0 + 1, view.width - 1), y1 = std::min(y0 + 1, view.height - 1);
    const double fx = x - x0, fy = y - y0;
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
      auto at = [&](int32_t xx, int32_t yy) {
        return static_cast<double>(view.data[static_cast<size_t>(yy) * static_cast<size_t>(view.stride) +
                                             static_cast<size_t>(xx) * 3 + static_cast<size_t>(c)]);
      };
      out[static_cast<size_t>(c)] = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                    (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    }
    return out;
  }
  double luma(double x, double y) const {
    const auto c = rgb(x, y);
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  }
};

// True when p lies inside the closed polygon (even-odd rule).
bool insidePolygon(const std::array<PointF, 12>& poly, PointF p);

// Median colour of the square of half side `half` around `centre`, read on a grid of about nine
// by nine points: the reference of the skin around an eye.
std::array<double, 3> patchMedian(const Pixels& px, PointF centre, double half);

// The 12 contour points of an eye in frame f from the lid knots (image points): each lid is the
// cubic through the corners and its two knots, sampled at sixths of the corner line. Writes `out`
// in the library's order: 0 the corner at f's origin, 1-5 the upper lid, 6 the other corner,
// 7-11 the lower lid back towards 0.
void sampleLids(const EyeFrame& f, PointF up1, PointF up2, PointF low1, PointF low2,
                std::array<PointF, 12>& out);

// The eye's contour from its corners (the ends of f's corner line) and two knots on each lid,
// moved out to the visible margin of the opening, where the skin begins. Skin is the median of a
// patch at 0.45 of the width below the middle of the corner line. Reads the pixels around the
// eye; writes eye.modelContour (the lids as given) and eye.contour (moved), nothing else.
// Returns the frame of the moved corners, which irisOf and the eye's width take.
EyeFrame contourOf(const Pixels& px, const EyeFrame& f, PointF up1, PointF up2, PointF low1,
                   PointF low2, EyeFinding& eye);

// A red pupil found inside the iris circle (centre, irisRadius) and the eye's opening.
struct RedPupil {
  PointF centre;
  double irisRadius = 0.0;
};

// Moves the iris centre onto the red patch the opening (`contour`) holds within the iris, by at
// most maxRadius (or maxShift when that is positive and smaller), and grows the radius to hold
// that patch (up to maxRadius). Red is measured against the skin below the eye in frame f.
// Without such a patch (a dark pupil, a reddish lash line) returns the centre and radius it was
// given.
RedPupil redPupilOf(const Pixels& px, const EyeFrame& f, const std::array<PointF, 12>& contour,
                    PointF centre, double radius, double maxRadius, double maxShift = 0.0);

// Where irisOf looks for an iris whose place is known roughly (an eye found from a point on it):
// centres within `reach` of `centre`, radii from rMin to rMax; the red pupil moves the centre by
// at most maxShift (0: rMax).
struct IrisWindow {
  PointF centre;
  double reach = 0.0;
  double rMin = 0.0, rMax = 0.0;
  double maxShift = 0.0;
};

// The iris of an eye whose contour is eye.contour and whose corner line is f's: the circle of
// radius 0.13 to 0.27 of f's width, centred inside the opening (or as `window` says), whose
// visible side arcs step most from dark inside to bright outside, then redPupilOf on it within
// the largest radius searched. Writes eye.pupil, eye.irisRadius, eye.edgeContrast (the step,
// 8-bit levels) and eye.score (edgeContrast / (edgeContrast + 15)).
void irisOf(const Pixels& px, const EyeFrame& f, EyeFinding& eye, const IrisWindow* window = nullptr);

// Where the library's record keeps each eye: the eye nearer the image's left edge (side 0) has
// contour points 39-50 and pupil points 95-97, the other (side 1) 51-62 and 98-100.
constexpr size_t kContourFirst[2] = {39, 51};
constexpr size_t kPupilFirst[2] = {95, 98};

// Writes one eye's 15 points into `all` (at least 101 points): its contour, and the iris border
// on either side of the pupil centre along the corner line with the centre between them.
void placeEyePoints(const EyeFinding& eye, int side, std::vector<PointF>& all);

// The nearest pixel, saturated at the int32 range.
Coord roundedCoord(PointF p);

// Eyes narrower than this (corner to corner, pixels) are fitted on an enlarged copy of their
// surroundings: the fits step by half and whole pixels and floor their radii at 2 pixels, which
// on an eye of 20 pixels leaves three iris radii to choose from and a pupil of a few samples.
// On the real flash photos reduced 1.5 to 4 times, the copy puts the pupil point within
// max(2 px, r) of the annotated centre for 44 of the 48 eyes under 16 pixels instead of 36.
// Enlarging to 48 or 64 pixels does no better, and enlarging eyes up to 48 pixels wide moved
// the misplaced points of two larger eyes further off, leaving them untreated.
constexpr double kFitWidth = 32.0;

// The contour and iris of an eye from the corners `a` (nearer the image's left edge) and `b` and
// two knots on each lid: contourOf, then irisOf on the frame it returns, eye.width set to that
// frame's width. An eye narrower than kFitWidth is fitted on a copy of the pixels around it
// enlarged by bicubic interpolation to kFitWidth, and its points, radius and width are brought
// back to the image's pixels; a wider one is fitted on the image itself.
void fitEye(const Pixels& px, PointF a, PointF b, PointF up1, PointF up2, PointF low1, PointF low2,
            EyeFinding& eye);

}  // namespace ocu_tools
