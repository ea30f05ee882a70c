/*
 * Paints synthetic faces with dark, red or white pupils and records where each eye was drawn.
 * makePortrait fills a gradient, takes the caller's placements or lays out a grid, then for each
 * face turns the placement into a FaceLayout, paints it into the RGB buffer and derives its marks
 * from that same layout, so picture and marks agree. Noise and the NV12 or NV21 conversion come
 * last and leave the marks alone. One seeded generator runs through grid, layouts and marks, so
 * adding, removing or reordering a draw changes what follows it. The remaining functions measure
 * mean colour in a disc and hand the marks over as landmarks.
 */
#include "portrait/portrait.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/yuv_convert.h"

namespace ocu_portrait {
namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: fixed integer arithmetic, so the same seed paints the same bytes everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 24 bits, exact in float and double.
  double unit() { return static_cast<double>(next() >> 40) / 16777216.0; }
  // Uses up one draw even when lo equals hi, so a changed interval keeps later values in step
  // while a dropped call does not.
  double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

 private:
  uint64_t state_;
};

struct Rgb {
  double r, g, b;
};

// t is not limited here: 0 gives a, 1 gives b, and callers pass a coverage or ratio already held
// to 0..1.
Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(const Rgb& a, double f) { return {a.r * f, a.g * f, a.b * f}; }

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Everything needed to paint one face, in face-local coordinates: origin at the face centre,
// u to the right and v downwards before the roll rotation.
struct FaceLayout {
  // Kept whole because painting needs the centre and pupil colours, and marksOf reports the angles
  // as they were given.
  FacePlacement placement;
  double faceW = 0, faceH = 0;
  double cosR = 1, sinR = 0;
  Rgb skin{};
  Rgb iris{};
  double irisPhase = 0;
  // Eye geometry (local coordinates).
  double eyeU[2] = {0, 0};  // eye centres, left then right
  double eyeV = 0;
  double eyeW = 0;          // corner to corner
  double lidUp = 0;         // upper lid height above the corner line at mid-eye
  double lidDown = 0;       // lower lid depth below it
  double irisR = 0;
  double pupilR[2] = {0, 0};
  double gazeU = 0;         // pupil shift from the eye centre
};

struct LocalPoint {
  double u, v;
};

// Turns local to image coordinates by the roll, then rounds to the nearest pixel. Since y grows
// downwards, a positive roll turns the face clockwise on screen: at 90 degrees the local point
// (10, 0) lands 10 pixels below the centre. paintFace applies the inverse rotation, so a sign
// changed here must change there too.
Coord toImage(const FaceLayout& f, LocalPoint p) {
  const double x = f.placement.centerX + f.cosR * p.u - f.sinR * p.v;
  const double y = f.placement.centerY + f.sinR * p.u + f.cosR * p.v;
  return {static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
}

double lidSine(double t) { return std::sin(kPi * t); }

// Contour point k of an eye, 0 and 6 the corners, 1..5 the upper lid, 7..11 the lower lid.
LocalPoint contourPoint(const FaceLayout& f, int eye, int k) {
  // t runs from 0 at the left corner to 1 at the right one and back, so the points go round the
  // eye in order. k = 3 gives t = 0.5, the top of the upper lid; k = 9 gives (12 - 9) / 6 = 0.5,
  // the bottom of the lower lid.
  const double t = k <= 6 ? k / 6.0 : (12 - k) / 6.0;
  const double u = f.eyeU[eye] - f.eyeW * 0.5 + t * f.eyeW;
  const double v = k <= 6 ? f.eyeV - f.lidUp * lidSine(t) : f.eyeV + f.lidDown * lidSine(t);
  return {u, v};
}

LocalPoint pupilCentre(const FaceLayout& f, int eye) { return {f.eyeU[eye] + f.gazeU, f.eyeV}; }

FaceLayout layoutFace(const FacePlacement& placement, Rng& rng) {
  FaceLayout f;
  f.placement = placement;
  // At least 1, because paintFace divides by half the face width and paintEye by the eye width.
  // For a width of 100 the sizes below come to a face height of 131.6, an eye width of 22 and an
  // iris radius of 4.4.
  f.faceW = std::max(1, placement.faceWidth);
  f.faceH = f.faceW / 0.76;
  const double roll = static_cast<double>(placement.roll) * kPi / 180.0;
  f.cosR = std::cos(roll);
  f.sinR = std::sin(roll);
  // A yaw or pitch that is not finite is drawn as straight ahead, while marksOf still reports the
  // value as given.
  const double yaw =
      std::isfinite(placement.yaw) ? static_cast<double>(placement.yaw) * kPi / 180.0 : 0.0;
  const double pitch =
      std::isfinite(placement.pitch) ? static_cast<double>(placement.pitch) * kPi / 180.0 : 0.0;
  // A turned face shows its features shifted and narrowed.
  const double shrink = std::max(0.35, std::cos(yaw));
  // Positive yaw moves the eyes right and positive pitch moves them down. With a face width of 100
  // and a yaw of 30 degrees the shift is 0.30 * 50 * 0.5 = 7.5 pixels. Brows and nose bridge are
  // placed from the eyes and follow them; the mouth stays put.
  const double shiftU = 0.30 * (f.faceW * 0.5) * std::sin(yaw);
  const double shiftV = 0.30 * (f.faceH * 0.5) * std::sin(pitch);

  // Braces evaluate their items left to right, so the three draws go to red, green and blue in a
  // fixed order. Function arguments would not promise that, and the colours could differ between
  // compilers.
  f.skin = {rng.range(212, 232), rng.range(160, 180), rng.range(128, 148)};
  static const Rgb kIrisTones[] = {{104, 70, 46}, {84, 110, 138}, {98, 108, 66}, {70, 52, 38}};
  f.iris = kIrisTones[rng.next() % 4];
  f.irisPhase = rng.range(0, 2 * kPi);

  // The unnarrowed width sets the lid heights and iris radius, so yaw squeezes the eye sideways
  // only and the iris stays round. The 0.35 floor on shrink keeps eyeW above zero near a 90 degree
  // yaw.
  const double eyeW = 0.22 * f.faceW;
  f.eyeW = eyeW * shrink;
  f.eyeU[0] = -0.21 * f.faceW * shrink + shiftU;
  f.eyeU[1] = +0.21 * f.faceW * shrink + shiftU;
  f.eyeV = -0.08 * f.faceH + shiftV;
  f.lidUp = 0.24 * eyeW;
  f.lidDown = 0.18 * eyeW;
  f.irisR = 0.20 * eyeW;
  const PupilColour colours[2] = {placement.left, placement.right};
  // A dark pupil gets a smaller share of the iris: with an iris radius of 4.4 it is 2.42, against
  // 2.73 for red or white.
  for (int e = 0; e < 2; ++e)
    f.pupilR[e] = f.irisR * (colours[e] == PupilColour::kDark ? 0.55 : 0.62);
  // Gaze is counted in iris radii, so 0.5 moves iris and pupil together by half a radius to the
  // right.
  f.gazeU = std::isfinite(placement.gaze) ? static_cast<double>(placement.gaze) * f.irisR : 0.0;
  return f;
}

// Colour of the eye at local point p, or coverage 0 outside the eye opening and its lash line.
// Returns the coverage of the painted colour in [0, 1].
double paintEye(const FaceLayout& f, int eye, const LocalPoint& p, Rgb& out) {
  const double x0 = f.eyeU[eye] - f.eyeW * 0.5;
  const double t = (p.u - x0) / f.eyeW;
  // Outside the two corners nothing is painted and out is left unset, so callers must look at the
  // coverage before using the colour.
  if (t <= 0.0 || t >= 1.0) return 0.0;
  const double s = lidSine(t);
  const double upper = f.eyeV - f.lidUp * s;
  const double lower = f.eyeV + f.lidDown * s;
  // Measured straight up and down in pixels, not at right angles to the lid. The smaller of the
  // two distances decides which lid is nearer.
  const double dIn = std::min(p.v - upper, lower - p.v);  // > 0 inside the opening
  const double lash = 1.3;
  if (dIn < -lash) return 0.0;
  const Rgb lashColour{62, 42, 36};
  // The outer part of the lash line fades in from 1.3 to 0.5 pixels outside the opening: at dIn =
  // -0.9 the coverage is 0.4 / 0.8 = 0.5. Below the corner line it is weakened to 0.6 of that.
  if (dIn < -0.5) {
    out = lashColour;
    return clamp01((dIn + lash) / 0.8) * (p.v < f.eyeV ? 1.0 : 0.6);
  }
  // Sclera, a little darker towards the lids and corners.
  const double depth = clamp01(dIn / (0.25 * (f.lidUp + f.lidDown) + 1e-9));
  // The factor 4 * s limits the darkening at the corners to the part where the lid sine is under
  // 0.25, about the outer 8 percent of the width on each side.
  Rgb c = scale(Rgb{238, 229, 223}, 0.82 + 0.18 * depth * std::min(1.0, 4.0 * s));
  const LocalPoint pc = pupilCentre(f, eye);
  const double du = p.u - pc.u, dv = p.v - pc.v;
  const double r = std::sqrt(du * du + dv * dv);
  // The layers go on in order: iris over sclera, pupil over iris, catchlight last. The pupil
  // radius is at most 0.62 of the iris radius, so nesting its test here does not cut it off.
  if (r < f.irisR + 0.5) {
    const double theta = std::atan2(dv, du);
    // The factors 11 and 23 must stay whole numbers. atan2 jumps from pi to -pi on the left side
    // of the iris, and only whole multiples of the angle make the streaks meet there without a
    // seam.
    double shade = 1.0 + 0.09 * std::sin(11.0 * theta + f.irisPhase) +
                   0.05 * std::sin(23.0 * theta + 2.0 * f.irisPhase);
    if (r > 0.82 * f.irisR) shade *= 0.72;  // limbal ring
    const Rgb ic = scale(f.iris, shade);
    // Half coverage falls exactly on the radius, with a ramp one pixel wide around it. Pupil and
    // catchlight use the same edge.
    c = mix(c, ic, clamp01(f.irisR + 0.5 - r));
    const double pr = f.pupilR[eye];
    const PupilColour colour = eye == 0 ? f.placement.left : f.placement.right;
    if (r < pr + 0.5) {
      const double rr = clamp01(r / std::max(pr, 1e-9));
      const Rgb pcol = colour == PupilColour::kRed     ? mix(Rgb{218, 46, 40}, Rgb{168, 30, 30}, rr * rr)
                       : colour == PupilColour::kWhite ? mix(Rgb{236, 226, 212}, Rgb{212, 200, 190}, rr)
                                                       : mix(Rgb{24, 19, 19}, Rgb{34, 27, 26}, rr);
      c = mix(c, pcol, clamp01(pr + 0.5 - r));
    }
    // Catchlight: the flash reflected on the cornea, up and to the right of the pupil centre.
    const double cr = std::max(1.0, 0.22 * pr);
    const double cu = p.u - (pc.u + 0.38 * pr), cv = p.v - (pc.v - 0.38 * pr);
    const double dc = std::sqrt(cu * cu + cv * cv);
    if (dc < cr + 0.5) c = mix(c, Rgb{252, 250, 248}, clamp01(cr + 0.5 - dc));
  }
  // Antialiased lid edge blending into the lash line.
  const double cover = clamp01(dIn + 0.5);
  out = mix(lashColour, c, cover);
  return 1.0;
}

// Eyebrow band above an eye; returns its coverage.
double eyebrowCover(const FaceLayout& f, int eye, const LocalPoint& p) {
  const double half = 0.65 * f.eyeW;
  const double du = p.u - f.eyeU[eye];
  if (std::fabs(du) >= half) return 0.0;
  const double ew = 0.22 * f.faceW;
  // An arch highest above the eye centre: 0.76 of the unnarrowed eye width up in the middle and
  // 0.62 at the ends. marksOf repeats this formula for the eyebrow points, where 1.3 * eyeW equals
  // 2 * half, so the two must change together.
  const double centre = f.eyeV - 0.62 * ew - 0.14 * ew * std::cos(kPi * du / (2.0 * half));
  const double thick = 0.06 * ew * (1.0 - 0.5 * std::fabs(du) / half);
  return clamp01(thick + 0.5 - std::fabs(p.v - centre));
}

void paintFace(const FaceLayout& f, int32_t width, int32_t height, std::vector<uint8_t>& rgb) {
  const double a = f.faceW * 0.5, b = f.faceH * 0.5;
  // The longer half axis covers the ellipse at any roll, and two pixels leave room for the soft
  // edge. After the cut to the image, a face wholly outside gives an empty loop.
  const double reach = std::max(a, b) + 2.0;
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(f.placement.centerX - reach)));
  const int32_t x1 =
      std::min(width - 1, static_cast<int32_t>(std::ceil(f.placement.centerX + reach)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(f.placement.centerY - reach)));
  const int32_t y1 =
      std::min(height - 1, static_cast<int32_t>(std::ceil(f.placement.centerY + reach)));
  const Rgb lips{184, 92, 92};
  const Rgb brow{72, 52, 42};
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const double dx = x - f.placement.centerX, dy = y - f.placement.centerY;
      // The inverse of the rotation in toImage: each image pixel is carried back into face
      // coordinates, which leaves no holes at any roll.
      const LocalPoint p{f.cosR * dx + f.sinR * dy, -f.sinR * dx + f.cosR * dy};
      const double rn = std::sqrt((p.u / a) * (p.u / a) + (p.v / b) * (p.v / b));
      // Coverage of the face ellipse, about one pixel of antialiasing at its edge.
      const double faceCover = clamp01((1.0 - rn) * std::min(a, b) + 0.5);
      if (faceCover <= 0.0) continue;
      // Skin darkens with the square of the distance from the centre, down to 0.84 of its tone at
      // the outline.
      Rgb c = scale(f.skin, 1.0 - 0.16 * rn * rn);
      // Mouth: a soft lip ellipse low on the face.
      const double mu = p.u / (0.17 * f.faceW), mv = (p.v - 0.27 * f.faceH) / (0.045 * f.faceH);
      const double mr = std::sqrt(mu * mu + mv * mv);
      if (mr < 1.2) c = mix(c, lips, clamp01((1.0 - mr) * 0.045 * f.faceH + 0.5));
      // The brow goes on before the eye, so the eye wins where they touch. Both are blended into
      // the face colour first and are cut off with it at the face outline.
      for (int e = 0; e < 2; ++e) {
        const double bc = eyebrowCover(f, e, p);
        if (bc > 0.0) c = mix(c, brow, bc);
        Rgb ec{};
        const double cover = paintEye(f, e, p, ec);
        if (cover > 0.0) c = mix(c, ec, cover);
      }
      uint8_t* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                          static_cast<size_t>(x)) * 3];
      const Rgb bg{static_cast<double>(px[0]), static_cast<double>(px[1]),
                   static_cast<double>(px[2])};
      // Blends over what is already there, so a later face covers an earlier one where they
      // overlap.
      const Rgb o = mix(bg, c, faceCover);
      px[0] = static_cast<uint8_t>(std::lround(std::clamp(o.r, 0.0, 255.0)));
      px[1] = static_cast<uint8_t>(std::lround(std::clamp(o.g, 0.0, 255.0)));
      px[2] = static_cast<uint8_t>(std::lround(std::clamp(o.b, 0.0, 255.0)));
    }
  }
}

Coord clampToImage(Coord c, int32_t width, int32_t height) {
  // The inner max keeps the upper bound from dropping below 0 for an empty image, since std::clamp
  // requires low not to exceed high.
  return {std::clamp(c.x, 0, std::max(0, width - 1)), std::clamp(c.y, 0, std::max(0, height - 1))};
}

FaceMarks marksOf(const FaceLayout& f, int32_t width, int32_t height, Rng& rng) {
  FaceMarks m;
  m.roll = f.placement.roll;
  m.yaw = f.placement.yaw;
  m.pitch = f.placement.pitch;
  // Indices that no step below writes stay at (0, 0).
  m.points.assign(kPointCount, Coord{0, 0});
  const double a = f.faceW * 0.5, b = f.faceH * 0.5;
  auto put = [&](int i, LocalPoint p) { m.points[i] = clampToImage(toImage(f, p), width, height); };
  // 0..32 jaw line along the lower half of the face outline.
  for (int k = 0; k <= 32; ++k) {
    // Runs from the left end of the outline through the chin to the right end: k = 0 gives (-a,
    // 0), k = 16 gives (0, b) and k = 32 gives (a, 0).
    const double th = kPi - k * kPi / 32.0;
    put(k, {a * std::cos(th), b * std::sin(th)});
  }
  const double ew = 0.22 * f.faceW;
  // 33..38 left eyebrow, 63..68 right eyebrow.
  for (int e = 0; e < 2; ++e) {
    for (int k = 0; k < 6; ++k) {
      const double du = (k / 5.0 - 0.5) * 1.2 * f.eyeW;
      const double v = f.eyeV - 0.62 * ew - 0.14 * ew * std::cos(kPi * du / (1.3 * f.eyeW));
      put((e == 0 ? 33 : 63) + k, {f.eyeU[e] + du, v});
    }
  }
  // 69..80 nose: bridge and base.
  const double noseU = (f.eyeU[0] + f.eyeU[1]) * 0.5;
  for (int k = 0; k < 4; ++k) put(69 + k, {noseU, f.eyeV + (k + 1) * 0.05 * f.faceH});
  for (int k = 0; k < 8; ++k)
    put(73 + k, {noseU + (k / 7.0 - 0.5) * 0.2 * f.faceW, 0.13 * f.faceH});
  // 81..94 mouth outline.
  for (int k = 0; k < 14; ++k) {
    // Starts at the right corner of the mouth and goes clockwise on screen, because v grows
    // downwards.
    const double th = 2.0 * kPi * k / 14.0;
    put(81 + k, {0.17 * f.faceW * std::cos(th), 0.27 * f.faceH + 0.045 * f.faceH * std::sin(th)});
  }
  // 101..105 nose tip, between the eyes, chin, cheeks.
  put(101, {noseU, 0.1 * f.faceH});
  put(102, {noseU, f.eyeV});
  put(103, {0.0, b * 0.98});
  put(104, {f.eyeU[0], 0.1 * f.faceH});
  put(105, {f.eyeU[1], 0.1 * f.faceH});

  // The eyes: not clamped, the points say where the painted eye is.
  EyeMarks* eyes[2] = {&m.left, &m.right};
  const int contourFirst[2] = {kLeftContourFirst, kRightContourFirst};
  const int pupilFirst[2] = {kLeftPupilFirst, kRightPupilFirst};
  for (int e = 0; e < 2; ++e) {
    EyeMarks& em = *eyes[e];
    em.colour = e == 0 ? f.placement.left : f.placement.right;
    em.irisRadius = static_cast<float>(f.irisR);
    em.pupilRadius = static_cast<float>(f.pupilR[e]);
    for (int k = 0; k < kContourCount; ++k) {
      // The same rounded point goes into the eye marks and the full point list, so the two cannot
      // disagree.
      em.contour[k] = toImage(f, contourPoint(f, e, k));
      m.points[contourFirst[e] + k] = em.contour[k];
    }
    const LocalPoint pc = pupilCentre(f, e);
    // The outer two points sit on the iris edge, not the pupil edge: half their distance is about
    // irisRadius, while pupilRadius is stored separately.
    em.pupil[0] = toImage(f, {pc.u - f.irisR, pc.v});
    em.pupil[1] = toImage(f, pc);
    em.pupil[2] = toImage(f, {pc.u + f.irisR, pc.v});
    for (int k = 0; k < kPupilPointCount; ++k) m.points[pupilFirst[e] + k] = em.pupil[k];
    // Starts from a real contour point, as a zero box would stretch to the image origin. All four
    // sides are inclusive, and the box is upright in the image even for a rolled face.
    em.box = Box{em.contour[0].x, em.contour[0].y, em.contour[0].x, em.contour[0].y};
    for (const Coord& c : em.contour) {
      em.box.left = std::min(em.box.left, c.x);
      em.box.right = std::max(em.box.right, c.x);
      em.box.top = std::min(em.box.top, c.y);
      em.box.bottom = std::max(em.box.bottom, c.y);
    }
  }
  m.pointScores.resize(kPointCount);
  // Scores are made up and rounded to three decimals. They draw from the shared generator, one
  // value per point and then one per region, so a different count also changes the skin and iris
  // of the next face.
  for (float& s : m.pointScores) s = static_cast<float>(std::lround(rng.range(0.88, 0.99) * 1000)) / 1000.0f;
  m.regionScores.resize(kRegionScoreCount);
  for (float& s : m.regionScores) s = static_cast<float>(std::lround(rng.range(0.90, 0.99) * 1000)) / 1000.0f;
  return m;
}

std::vector<FacePlacement> gridFaces(const PortraitOptions& o, Rng& rng) {
  std::vector<FacePlacement> placements;
  const int32_t n = std::clamp(o.faces, 0, 64);
  if (n == 0) return placements;
  // The nearest to a square grid that holds n faces: 5 faces give 3 columns and 2 rows, with the
  // last cell empty. The early return above keeps cols from being 0 in the divisions.
  const int32_t cols = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int32_t rows = (n + cols - 1) / cols;
  const double cw = static_cast<double>(o.width) / cols, ch = static_cast<double>(o.height) / rows;
  // The tighter side of the cell decides. For two faces in 640 x 480 a cell is 320 x 480, so the
  // height is min(412.8, 362.1) = 362.1 and the width 275.2.
  const double faceH = std::min(0.86 * ch, 0.86 * cw / 0.76);
  const double faceW = 0.76 * faceH;
  // A style other than dark, red or red-white ends up as a red left eye and a dark right one.
  const PupilColour leftColour = o.pupil == PupilStyle::kDark ? PupilColour::kDark : PupilColour::kRed;
  const PupilColour rightColour = o.pupil == PupilStyle::kRed        ? PupilColour::kRed
                                  : o.pupil == PupilStyle::kRedWhite ? PupilColour::kWhite
                                                                     : PupilColour::kDark;
  for (int32_t i = 0; i < n; ++i) {
    FacePlacement s;
    const int32_t r = i / cols, c = i % cols;
    // The centre may move by 40 percent of the spare room, and half of it lies on each side, so an
    // upright face stays inside its cell.
    const double slackX = std::max(0.0, (cw - faceW) * 0.4);
    const double slackY = std::max(0.0, (ch - faceH) * 0.4);
    s.centerX = static_cast<int32_t>(std::lround((c + 0.5) * cw + rng.range(-slackX, slackX)));
    s.centerY = static_cast<int32_t>(std::lround((r + 0.5) * ch + rng.range(-slackY, slackY)));
    s.faceWidth = static_cast<int32_t>(std::lround(faceW * rng.range(0.94, 1.0)));
    s.roll = o.roll;
    s.yaw = o.yaw;
    s.pitch = o.pitch;
    s.left = leftColour;
    s.right = rightColour;
    placements.push_back(s);
  }
  return placements;
}

}  // namespace

Box Box::evenAligned() const {
  Box b = *this;
  // Rounds the inclusive sides outwards to whole 2 x 2 blocks, which share one chroma pair. Left 5
  // and right 8 become 4 and 9, six columns; a negative -3 goes down to -4.
  b.left &= ~1;
  b.top &= ~1;
  b.right |= 1;
  b.bottom |= 1;
  return b;
}

// The image borrows the luma and chroma buffers without copying, so this Portrait must outlive it
// and the buffers must not be resized meanwhile. Both strides are yuvWidth, as a chroma row holds
// half as many pairs of two bytes.
OImage Portrait::image() {
  OImage img{};
  img.format = layout == YuvLayout::kNV21 ? kOIFormatNV21 : kOIFormatNV12;
  img.width = yuvWidth;
  img.height = yuvHeight;
  img.data[0] = luma.data();
  img.data[1] = chroma.data();
  img.stride[0] = yuvWidth;
  img.stride[1] = yuvWidth;
  return img;
}

Portrait makePortrait(const PortraitOptions& options) {
  // Checked before the casts to size_t, where a negative size would become huge.
  if (options.width < 0 || options.height < 0 || options.width > 16384 ||
      options.height > 16384)
    throw std::invalid_argument("portrait size must be within 0..16384");
  Portrait p;
  p.width = options.width;
  p.height = options.height;
  p.layout = options.layout;
  const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
  p.rgb.resize(w * h * 3);
  // Background: a cool grey gradient from top to bottom.
  for (size_t y = 0; y < h; ++y) {
    const double t = h > 1 ? static_cast<double>(y) / static_cast<double>(h - 1) : 0.0;
    const Rgb c = mix(Rgb{152, 166, 186}, Rgb{108, 118, 140}, t);
    for (size_t x = 0; x < w; ++x) {
      uint8_t* px = &p.rgb[(y * w + x) * 3];
      px[0] = static_cast<uint8_t>(std::lround(c.r));
      px[1] = static_cast<uint8_t>(std::lround(c.g));
      px[2] = static_cast<uint8_t>(std::lround(c.b));
    }
  }
  Rng rng(options.seed);
  std::vector<FacePlacement> placements = options.facePlacements;
  // Given placements replace the grid and are used at any image size; the grid needs at least 16
  // pixels each way. The grid takes its draws for all faces before the first layout does.
  if (placements.empty() && p.width >= 16 && p.height >= 16) placements = gridFaces(options, rng);
  for (const FacePlacement& s : placements) {
    const FaceLayout f = layoutFace(s, rng);
    paintFace(f, p.width, p.height, p.rgb);
    p.faces.push_back(marksOf(f, p.width, p.height, rng));
  }
  if (options.noise > 0) {
    const int32_t amp = std::min(options.noise, 64);
    // Noise has a generator of its own, so changing its strength leaves faces and marks as they
    // were. An amplitude of 3 takes next() % 7 - 3, a whole number from -3 to 3, for each colour
    // byte.
    Rng noise(options.seed ^ 0xA5A5A5A5DEADBEEFULL);
    for (uint8_t& v : p.rgb) {
      const int32_t d = static_cast<int32_t>(noise.next() % static_cast<uint64_t>(2 * amp + 1)) - amp;
      v = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v) + d, 0, 255));
    }
  }
  // NV12 and NV21 store one chroma pair per 2 x 2 pixels, so an odd last column or row is dropped:
  // 641 becomes 640. A side of 1 becomes 0, which leaves the planes empty and skips the
  // conversion.
  p.yuvWidth = p.width & ~1;
  p.yuvHeight = p.height & ~1;
  p.luma.resize(static_cast<size_t>(p.yuvWidth) * static_cast<size_t>(p.yuvHeight));
  p.chroma.resize(p.luma.size() / 2);
  if (!p.luma.empty()) {
    // The painting rows are width * 3 bytes; convert the even crop row pair by row pair.
    std::vector<uint8_t> crop(static_cast<size_t>(p.yuvWidth) * 3 * 2);
    for (int32_t y = 0; y < p.yuvHeight; y += 2) {
      for (int r = 0; r < 2; ++r)
        std::copy_n(&p.rgb[static_cast<size_t>(y + r) * w * 3], static_cast<size_t>(p.yuvWidth) * 3,
                    &crop[static_cast<size_t>(r) * static_cast<size_t>(p.yuvWidth) * 3]);
      // Two picture rows make two luma rows and one chroma row. With yuvWidth 640 and y = 4, luma
      // starts at 2560 and chroma at 1280.
      rgbToYuv(crop.data(), p.yuvWidth, 2, p.layout,
               &p.luma[static_cast<size_t>(y) * static_cast<size_t>(p.yuvWidth)],
               &p.chroma[static_cast<size_t>(y / 2) * static_cast<size_t>(p.yuvWidth)]);
    }
  }
  return p;
}

void rgbToYuv(const uint8_t* rgb, int32_t width, int32_t height, YuvLayout layout, uint8_t* luma,
              uint8_t* chroma) {
  // Both planes are written without padding, with width as the stride of each.
  ocu_tools::rgbToNv(rgb, width, height,
                     layout == YuvLayout::kNV21 ? ocu_tools::ChromaOrder::kVU
                                                : ocu_tools::ChromaOrder::kUV,
                     luma, width, chroma, width);
}

namespace {

// The mean of rgbAt(x, y, px) over the pixels of the disc; {0, 0, 0} when none lies inside.
template <typename RgbAt>
std::array<double, 3> meanInDisc(int32_t width, int32_t height, float cx, float cy, float radius,
                                 RgbAt rgbAt) {
  std::array<double, 3> sum{0, 0, 0};
  size_t count = 0;
  const double r2 = static_cast<double>(radius) * radius;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double dx = x - static_cast<double>(cx), dy = y - static_cast<double>(cy);
      // Pixels exactly on the circle count, so a radius of 1 around a whole pixel takes in 5 of
      // them. Looping over the image instead of the disc means a disc that hangs over the edge
      // averages only its visible part.
      if (dx * dx + dy * dy > r2) continue;
      double px[3];
      rgbAt(x, y, px);
      for (int c = 0; c < 3; ++c) sum[c] += px[c];
      ++count;
    }
  }
  for (double& s : sum) s /= static_cast<double>(std::max<size_t>(count, 1));
  return sum;
}

}  // namespace

std::array<double, 3> meanRgbInDisc(const uint8_t* rgb, int32_t width, int32_t height, float cx,
                                    float cy, float radius) {
  return meanInDisc(width, height, cx, cy, radius, [&](int32_t x, int32_t y, double* px) {
    const uint8_t* p = rgb + (static_cast<size_t>(y) * static_cast<size_t>(width) +
                              static_cast<size_t>(x)) * 3;
    for (int c = 0; c < 3; ++c) px[c] = p[c];
  });
}

std::array<double, 3> meanRgbInDisc(const uint8_t* luma, const uint8_t* chroma, int32_t width,
                                    int32_t height, YuvLayout layout, float cx, float cy,
                                    float radius) {
  return meanInDisc(width, height, cx, cy, radius, [&](int32_t x, int32_t y, double* px) {
    // Four neighbouring pixels share a pair: x = 7, y = 5 at width 640 reads from 2 * 640 + 6 =
    // 1286. This relies on an even width and rows without padding.
    const uint8_t* pair = chroma + static_cast<size_t>(y / 2) * static_cast<size_t>(width) +
                          static_cast<size_t>(x & ~1);
    const int cb = layout == YuvLayout::kNV21 ? pair[1] : pair[0];
    const int cr = layout == YuvLayout::kNV21 ? pair[0] : pair[1];
    ocu_tools::yuvPixelToRgb(luma[static_cast<size_t>(y) * static_cast<size_t>(width) +
                                  static_cast<size_t>(x)],
                             cb, cr, px);
    // Limited for each pixel before summing, so that an out-of-range value cannot pull the mean.
    for (int c = 0; c < 3; ++c) px[c] = std::clamp(px[c], 0.0, 255.0);
  });
}

// ------------------------------------------------------------------ landmarks

std::vector<ocu_tools::FaceLandmarks> landmarksOf(const std::vector<FaceMarks>& faces) {
  std::vector<ocu_tools::FaceLandmarks> out(faces.size());
  for (size_t i = 0; i < faces.size(); ++i) {
    // Copies only points, scores and angles; pupil colours, radii and boxes stay behind in
    // FaceMarks. The pose order is roll, yaw, pitch.
    out[i].points = faces[i].points;
    out[i].pointScores = faces[i].pointScores;
    out[i].regionScores = faces[i].regionScores;
    out[i].pose[0] = faces[i].roll;
    out[i].pose[1] = faces[i].yaw;
    out[i].pose[2] = faces[i].pitch;
  }
  return out;
}

std::string landmarksJson(const std::vector<FaceMarks>& faces) {
  ocu_tools::LandmarksFile file;
  // Set even for an empty list, so the file states that faces were given, with none in it.
  file.haveFaces = true;
  file.faces = landmarksOf(faces);
  return ocu_tools::landmarksFileText(file);
}

}  // namespace ocu_portrait
