// The library's landmark record of a face, built from the 68 points of the shape model and the
// pixels around the eyes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "face_finder/eye_fit.h"
#include "face_finder/face_finder.h"

namespace ocu_tools {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// An average adult face in millimetres, from the nose tip: nose root, nose tip, chin, the
// corners of both eyes and of the mouth. The sides of the face are left out: the shape model
// puts them on the visible outline, which on a turned face is the near cheek rather than a fixed
// point of the head, and so they pull the fit towards a frontal pose.
const ModelPoint kPoseModel[kPoseModelPoints] = {
    {27, 0, -35, 15},   {30, 0, 0, 0},     {8, 0, 70, 25},    {36, -45, -35, 40}, {39, -15, -35, 35},
    {42, 15, -35, 35},  {45, 45, -35, 40}, {48, -25, 30, 30}, {54, 25, 30, 30}};

// A scaled orthographic fit of the generic shape: the 2x3 projection that maps the centred model
// points onto the centred image points in the least-squares sense, its rows made orthonormal,
// the third row their cross product, read as R = Rz(roll) Ry(-yaw) Rx(pitch). Yaw is positive
// when the face turns towards the image's right, pitch positive when it bows down, roll positive
// clockwise on the image (the painted portraits' convention).
void poseFromShape(const Shape68& s, float (&pose)[3]) {
  const size_t n = sizeof kPoseModel / sizeof kPoseModel[0];
  double mx[3] = {0, 0, 0}, ix = 0, iy = 0;
  for (const ModelPoint& m : kPoseModel) {
    mx[0] += m.x / n;
    mx[1] += m.y / n;
    mx[2] += m.z / n;
    ix += s.points[static_cast<size_t>(m.index)].x / n;
    iy += s.points[static_cast<size_t>(m.index)].y / n;
  }
  // Normal equations A (3x3) m = b for each image row.
  double a[3][3] = {}, bx[3] = {}, by[3] = {};
  for (const ModelPoint& m : kPoseModel) {
    const double X[3] = {m.x - mx[0], m.y - mx[1], m.z - mx[2]};
    const double px = s.points[static_cast<size_t>(m.index)].x - ix;
    const double py = s.points[static_cast<size_t>(m.index)].y - iy;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a[i][j] += X[i] * X[j];
      bx[i] += X[i] * px;
      by[i] += X[i] * py;
    }
  }
  auto solve = [&](const double (&b)[3], double (&x)[3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int c = 0; c < 3; ++c) {
      double m[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = j == c ? b[i] : a[i][j];
      x[c] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
              m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
             det;
    }
  };
  double r1[3], r2[3], r3[3];
  solve(bx, r1);
  solve(by, r2);
  const double n1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
  for (double& v : r1) v /= n1;
  const double d12 = r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2];
  for (int i = 0; i < 3; ++i) r2[i] -= d12 * r1[i];
  const double n2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
  for (double& v : r2) v /= n2;
  r3[0] = r1[1] * r2[2] - r1[2] * r2[1];
  r3[1] = r1[2] * r2[0] - r1[0] * r2[2];
  r3[2] = r1[0] * r2[1] - r1[1] * r2[0];
  // R = Rz(roll) Ry(psi) Rx(phi) with rows r1, r2, r3.
  const double psi = -std::asin(std::clamp(r3[0], -1.0, 1.0));
  const double phi = std::atan2(r3[1], r3[2]);
  // The roll is the slope of the line through the outer eye corners: it needs no depth, so a face
  // whose nose the shape model misplaces still gets its tilt right.
  const PointF eyeLine = sub(s.points[45], s.points[36]);
  const double roll = std::atan2(eyeLine.y, eyeLine.x);
  const double deg = 180.0 / kPi;
  pose[0] = std::isfinite(roll) ? static_cast<float>(roll * deg) : 0.0f;
  pose[1] = std::isfinite(psi) ? static_cast<float>(-psi * deg) : 0.0f;
  pose[2] = std::isfinite(phi) ? static_cast<float>(phi * deg) : 0.0f;
}

namespace {

// n points spread evenly along the polyline through pts (the other points of the 106-point
// layout, which the library does not read but the landmarks file keeps).
std::vector<PointF> resample(const std::vector<PointF>& pts, size_t n) {
  std::vector<PointF> out;
  if (pts.empty()) return out;
  for (size_t k = 0; k < n; ++k) {
    const double t = n == 1 ? 0.0 : static_cast<double>(k) * (pts.size() - 1) / (n - 1);
    const size_t i = std::min(static_cast<size_t>(t), pts.size() - 1);
    out.push_back(i + 1 < pts.size() ? lerp(pts[i], pts[i + 1], t - i) : pts[i]);
  }
  return out;
}

}  // namespace

FaceFinding buildLandmarks(const Shape68& shape, const PixelView& rgb) {
  FaceFinding face;
  face.shape = shape;
  // The detector's margin mapped onto 0..1: 0.6 at its threshold, 1 at a margin of 2 and more.
  face.confidence = std::clamp(0.6 + 0.2 * shape.detectorScore, 0.0, 1.0);
  const Pixels px{rgb};
  const auto& p = shape.points;
  // Left eye: corners 36 and 39, upper lid 37, 38, lower lid 41 (near 36), 40.
  // Right eye: corners 42 and 45, upper lid 43, 44, lower lid 47 (near 42), 46.
  const int idx[2][6] = {{36, 39, 37, 38, 41, 40}, {42, 45, 43, 44, 47, 46}};
  for (int e = 0; e < 2; ++e) {
    EyeFinding& eye = face.eyes[e];
    auto at = [&](int k) { return p[static_cast<size_t>(idx[e][k])]; };
    fitEye(px, at(0), at(1), at(2), at(3), at(4), at(5), eye);
  }

  FaceLandmarks& lm = face.landmarks;
  std::vector<PointF> all(106);
  auto span = [&](int from, int to) {
    std::vector<PointF> v;
    for (int i = from; i <= to; ++i) v.push_back(p[static_cast<size_t>(i)]);
    return v;
  };
  auto place = [&](size_t first, const std::vector<PointF>& pts) {
    for (size_t k = 0; k < pts.size(); ++k) all[first + k] = pts[k];
  };
  place(0, resample(span(0, 16), 33));
  place(33, resample(span(17, 21), 6));
  place(63, resample(span(22, 26), 6));
  place(69, resample(span(27, 30), 4));
  place(73, resample(span(31, 35), 8));
  place(81, resample(span(48, 59), 14));
  all[101] = p[30];
  all[102] = p[27];
  all[103] = p[8];
  all[104] = lerp(p[2], p[31], 0.5);
  all[105] = lerp(p[14], p[35], 0.5);
  for (int e = 0; e < 2; ++e) placeEyePoints(face.eyes[e], e, all);
  const size_t pupilFirst[2] = {kPupilFirst[0], kPupilFirst[1]};
  lm.points.clear();
  for (const PointF& q : all) lm.points.push_back(roundedCoord(q));
  const float conf = static_cast<float>(face.confidence);
  lm.pointScores.assign(all.size(), conf);
  for (int e = 0; e < 2; ++e)
    for (size_t k = 0; k < 3; ++k)
      lm.pointScores[pupilFirst[e] + k] = static_cast<float>(face.eyes[e].score);
  // Twelve region scores; 4 and 5 are the eyes, 8 and 9 their pupils.
  lm.regionScores.assign(12, conf);
  lm.regionScores[8] = static_cast<float>(face.eyes[0].score);
  lm.regionScores[9] = static_cast<float>(face.eyes[1].score);
  poseFromShape(shape, lm.pose);
  return face;
}

}  // namespace ocu_tools
