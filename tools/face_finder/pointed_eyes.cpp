#include "face_finder/pointed_eyes.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "face_finder/eye_fit.h"

namespace ocu_tools {
namespace {

PointF pointOf(const Coord& c) { return {static_cast<double>(c.x), static_cast<double>(c.y)}; }

// The distance from `p` to eye `side` of a face, 0 inside its contour; infinite for a
// placeholder or a record too short to hold the eye.
double distanceToEye(const FaceLandmarks& face, int side, PointF p) {
  if (face.points.size() < kMinLandmarkPoints || isPlaceholderEye(face, side))
    return std::numeric_limits<double>::infinity();
  const size_t s = side == 0 ? 0 : 1;
  std::array<PointF, 12> contour;
  for (size_t k = 0; k < 12; ++k) contour[k] = pointOf(face.points[kContourFirst[s] + k]);
  if (insidePolygon(contour, p)) return 0.0;
  return norm(sub(pointOf(face.points[kPupilFirst[s] + 1]), p));
}

// Puts a fitted eye in the place of eye `side` of a found face. When the pointed pupil lies
// inside the face's own contour, that contour stays and only the pupil and iris change: the
// shape model placed the lids with the whole face, in keeping with its pose, which the
// library's eyeball posture reads against the pupil, while the point says where the pupil is.
// Otherwise the face's eye is elsewhere, and the whole fitted eye replaces it.
// Returns whether the contour was kept.
bool replaceEye(FaceLandmarks& face, int side, const LocalEye& eye) {
  const size_t s = side == 0 ? 0 : 1;
  std::array<PointF, 12> contour;
  for (size_t k = 0; k < 12; ++k) contour[k] = pointOf(face.points[kContourFirst[s] + k]);
  const bool keep = insidePolygon(contour, eye.eye.pupil);
  EyeFinding fitted = eye.eye;
  if (keep) {
    fitted.contour = contour;
    fitted.width = norm(sub(contour[6], contour[0]));
  }
  std::vector<PointF> all(face.points.size());
  placeEyePoints(fitted, side, all);
  if (!keep) {
    for (size_t k = 0; k < 12; ++k) {
      face.points[kContourFirst[s] + k] = roundedCoord(all[kContourFirst[s] + k]);
      face.pointScores[kContourFirst[s] + k] = static_cast<float>(eye.openingScore);
    }
    if (face.regionScores.size() >= 10) face.regionScores[4 + s] = static_cast<float>(eye.openingScore);
  }
  for (size_t k = 0; k < 3; ++k) {
    face.points[kPupilFirst[s] + k] = roundedCoord(all[kPupilFirst[s] + k]);
    face.pointScores[kPupilFirst[s] + k] = static_cast<float>(eye.eye.score);
  }
  if (face.regionScores.size() >= 10) face.regionScores[8 + s] = static_cast<float>(eye.eye.score);
  return keep;
}

}  // namespace

std::string pointText(const EyePoint& point) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.0f, %.0f)", point.x, point.y);
  return text;
}

std::string pointedEyeName(const EyePoint& point) { return "the eye at " + pointText(point); }

std::vector<PointedEye> placePointedEyes(const PixelView& rgb, const std::vector<EyePoint>& points,
                                         std::vector<FaceLandmarks>& faces, PointF down) {
  std::vector<PointedEye> out;
  std::vector<LocalEye> fitted;
  for (const EyePoint& p : points) {
    PointedEye pe;
    pe.point = p;
    LocalEye eye = eyeAt(rgb, {p.x, p.y}, p.radius, down);
    pe.found = eye.found;
    pe.why = eye.why;
    out.push_back(pe);
    fitted.push_back(std::move(eye));
  }
  // Each found face's eye goes to the nearest pointed eye that claims it.
  const size_t foundFaces = faces.size();
  std::vector<std::array<int, 2>> claimedBy(foundFaces, {-1, -1});
  std::vector<std::array<double, 2>> claimDistance(
      foundFaces, {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
  for (size_t i = 0; i < out.size(); ++i) {
    if (!out[i].found) continue;
    // A second point on an eye already pointed at adds nothing.
    for (size_t j = 0; j < i; ++j)
      if (out[j].found &&
          norm(sub(fitted[j].eye.pupil, fitted[i].eye.pupil)) <= fitted[j].eye.irisRadius) {
        out[i].found = false;
        out[i].why = "the same eye as " + pointedEyeName(out[j].point);
        break;
      }
    if (!out[i].found) continue;
    const PointF c = fitted[i].eye.pupil;
    const double reach = kSameEyeRadii * fitted[i].eye.irisRadius;
    for (size_t f = 0; f < foundFaces; ++f)
      for (int s = 0; s < 2; ++s) {
        const double d = distanceToEye(faces[f], s, c);
        if (d <= reach && d < claimDistance[f][static_cast<size_t>(s)]) {
          claimDistance[f][static_cast<size_t>(s)] = d;
          claimedBy[f][static_cast<size_t>(s)] = static_cast<int>(i);
        }
      }
  }
  for (size_t f = 0; f < foundFaces; ++f)
    for (int s = 0; s < 2; ++s) {
      const int i = claimedBy[f][static_cast<size_t>(s)];
      if (i < 0 || out[static_cast<size_t>(i)].replaced) continue;
      PointedEye& pe = out[static_cast<size_t>(i)];
      const bool kept = replaceEye(faces[f], s, fitted[static_cast<size_t>(i)]);
      pe.replaced = true;
      pe.face = f;
      pe.side = s;
      const std::string what = std::string(s == 0 ? "left" : "right") +
                               (kept ? " pupil and iris from " : " eye from ") +
                               pointedEyeName(pe.point) + ", fitted around the point";
      faces[f].note = faces[f].note.empty() ? what : faces[f].note + "; " + what;
    }
  for (size_t i = 0; i < out.size(); ++i) {
    PointedEye& pe = out[i];
    if (!pe.found || pe.replaced) continue;
    // The side nearer the picture's left edge when the picture is shown upright.
    const PointF right{down.y, -down.x}, middle{0.5 * rgb.width, 0.5 * rgb.height};
    pe.side = dot(sub(fitted[i].eye.pupil, middle), right) < 0.0 ? 0 : 1;
    pe.face = faces.size();
    faces.push_back(recordOfEyes(pe.side == 0 ? &fitted[i] : nullptr, pe.side == 1 ? &fitted[i] : nullptr,
                                 rgb.width, rgb.height));
  }
  return out;
}

}  // namespace ocu_tools
