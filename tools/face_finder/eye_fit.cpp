// The fits of one eye (see eye_fit.h).
#include "face_finder/eye_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ocu_tools {
namespace {

constexpr double kPi = 3.14159265358979323846;

// v(u) of a lid through four knots (corner, two lid points, corner): the cubic through them, or
// straight pieces when the knots are not in increasing u (a degenerate shape).
double lidAt(const PointF (&k)[4], double u) {
  const bool increasing = k[0].x < k[1].x && k[1].x < k[2].x && k[2].x < k[3].x;
  if (!increasing) {
    for (int i = 0; i < 3; ++i) {
      if (u <= k[i + 1].x || i == 2) {
        const double span = k[i + 1].x - k[i].x;
        const double t = span != 0.0 ? (u - k[i].x) / span : 0.0;
        return k[i].y + (k[i + 1].y - k[i].y) * std::clamp(t, 0.0, 1.0);
      }
    }
  }
  double v = 0.0;
  for (int i = 0; i < 4; ++i) {
    double w = 1.0;
    for (int j = 0; j < 4; ++j)
      if (j != i) w *= (u - k[j].x) / (k[i].x - k[j].x);
    v += w * k[i].y;
  }
  return v;
}

}  // namespace

EyeFrame frameOf(PointF a, PointF b) {
  EyeFrame f;
  f.origin = a;
  f.width = norm(sub(b, a));
  f.ex = f.width > 0 ? mul(sub(b, a), 1.0 / f.width) : PointF{1.0, 0.0};
  f.ey = {-f.ex.y, f.ex.x};
  return f;
}

bool insidePolygon(const std::array<PointF, 12>& poly, PointF p) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
        p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  }
  return in;
}

// Median colour of a small patch, the reference of the skin around an eye.
std::array<double, 3> patchMedian(const Pixels& px, PointF centre, double half) {
  std::array<std::vector<double>, 3> ch;
  const double step = std::max(1.0, half / 4.0);
  for (double dy = -half; dy <= half; dy += step)
    for (double dx = -half; dx <= half; dx += step) {
      const auto c = px.rgb(centre.x + dx, centre.y + dy);
      for (int k = 0; k < 3; ++k) ch[static_cast<size_t>(k)].push_back(c[static_cast<size_t>(k)]);
    }
  std::array<double, 3> out{};
  for (int k = 0; k < 3; ++k) {
    auto& v = ch[static_cast<size_t>(k)];
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    out[static_cast<size_t>(k)] = v[v.size() / 2];
  }
  return out;
}

// The 12 contour points of an eye in frame f from the lid knots (image points): each lid is the
// cubic through the corners and its two model points, sampled at sixths of the corner line.
void sampleLids(const EyeFrame& f, PointF up1, PointF up2, PointF low1, PointF low2,
                std::array<PointF, 12>& out) {
  const double w = f.width;
  const PointF upK[4] = {{0, 0}, f.toLocal(up1), f.toLocal(up2), {w, 0}};
  const PointF lowK[4] = {{0, 0}, f.toLocal(low1), f.toLocal(low2), {w, 0}};
  out[0] = f.toImage(0, 0);
  out[6] = f.toImage(w, 0);
  for (int k = 1; k <= 5; ++k) {
    const double u = w * k / 6.0;
    out[static_cast<size_t>(k)] = f.toImage(u, lidAt(upK, u));
    const double ul = w * (6 - k) / 6.0;  // points 7..11 run back from corner 6 to corner 0
    out[static_cast<size_t>(6 + k)] = f.toImage(ul, lidAt(lowK, ul));
  }
}

// The eye's 12 contour points from the 6 of the shape model, moved to the visible margin of the
// opening, where the skin begins (the shape model puts corners and lids a pixel or more inside
// it, which would cut the top of a red pupil off at the eye rectangle):
//  1. each corner goes outwards along the corner line as long as a short segment across it
//     still holds pixels of the opening, to the middle of those pixels, by at most 0.12 width;
//  2. the lids are sampled between the new corners;
//  3. each lid point goes outwards along the normal while the pixel beyond it is not skin (at
//     most 0.10 width), or, when the model point already lies on skin, inwards to the first
//     pixel that is not (at most 0.08 width).
// Skin is a colour near the median of a patch below the eye and not much darker than it.
// Returns the frame of the new corners.
EyeFrame contourOf(const Pixels& px, const EyeFrame& f, PointF up1, PointF up2, PointF low1,
                   PointF low2, EyeFinding& eye) {
  const double w = f.width;
  sampleLids(f, up1, up2, low1, low2, eye.modelContour);
  const std::array<double, 3> skin = patchMedian(px, f.toImage(0.5 * w, 0.45 * w), 0.08 * w);
  const double skinLen = std::hypot(skin[0], std::hypot(skin[1], skin[2]));
  const double skinLuma = 0.299 * skin[0] + 0.587 * skin[1] + 0.114 * skin[2];
  auto isSkin = [&](PointF p) {
    const auto c = px.rgb(p.x, p.y);
    const double d = std::hypot(c[0] - skin[0], std::hypot(c[1] - skin[1], c[2] - skin[2]));
    const double l = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    return d < 0.22 * skinLen && l > 0.55 * skinLuma;
  };
  PointF corners[2];
  for (int c = 0; c < 2; ++c) {
    const PointF along = c == 0 ? mul(f.ex, -1.0) : f.ex;
    const PointF start = eye.modelContour[c == 0 ? 0 : 6];
    corners[c] = start;
    const double half = std::max(1.5, 0.07 * w);
    for (double s = 0.0; s <= 0.12 * w + 1e-9; s += 0.5) {
      double lo = 1e9, hi = -1e9;
      for (double v = -half; v <= half + 1e-9; v += 0.5) {
        if (!isSkin(add(add(start, mul(along, s)), mul(f.ey, v)))) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      if (lo > hi) break;
      corners[c] = add(add(start, mul(along, s)), mul(f.ey, 0.5 * (lo + hi)));
    }
  }
  const EyeFrame g = frameOf(corners[0], corners[1]);
  sampleLids(g, up1, up2, low1, low2, eye.contour);
  const double maxOut = std::max(2.0, 0.10 * g.width), maxIn = std::max(2.0, 0.08 * g.width);
  for (int k = 1; k <= 11; ++k) {
    if (k == 6) continue;
    const PointF out = k < 6 ? mul(g.ey, -1.0) : g.ey;
    const PointF p = eye.contour[static_cast<size_t>(k)];
    double moved = 0.0;
    if (isSkin(p)) {
      for (double s = 0.5; s <= maxIn + 1e-9; s += 0.5) {
        moved = -s;
        if (!isSkin(add(p, mul(out, -s)))) break;
      }
    } else {
      for (double s = 0.5; s <= maxOut + 1e-9; s += 0.5) {
        if (isSkin(add(p, mul(out, s)))) break;
        moved = s;
      }
    }
    eye.contour[static_cast<size_t>(k)] = add(p, mul(out, moved));
  }
  return g;
}

// A red pupil inside the iris found around `centre`. The iris border fit lands the centre
// anywhere on a pupil whose edge is soft, or a few pixels off it when a catchlight or a lid
// breaks the border, and on a small or narrowed eye its radius may stop at the search's lower
// bound; the library samples the pupil at half the iris radius around the centre and shapes its
// mask on the iris, so an off-centre point or a small radius reads iris, white or catchlight
// and leaves part of the red. Where the opening inside the iris holds a red patch (R well above
// the mean of G and B, and above the skin below the eye), the centre moves to the patch's
// redness-weighted centroid, found by a few mean-shift steps of the iris circle and by at most
// `maxRadius` (the largest iris the fit searches) from the fitted centre, and the radius grows
// to hold the whole patch as counted within `maxRadius` of the new centre. A dark pupil has no such patch
// and keeps the fit.
RedPupil redPupilOf(const Pixels& px, const EyeFrame& f, const std::array<PointF, 12>& contour,
                    PointF centre, double radius, double maxRadius, double maxShift) {
  // Red against the skin below the eye: under warm light the skin, and a lid inside the
  // opening, are red by any fixed measure.
  const auto skin = patchMedian(px, f.toImage(0.5 * f.width, 0.45 * f.width), 0.08 * f.width);
  const double skinGb = std::max(1.0, 0.5 * (skin[1] + skin[2]));
  const double minRatio = std::max(1.4, skin[0] / skinGb + 0.3);
  const double minExcess = std::max(25.0, skin[0] - skinGb + 10.0);
  struct Count {
    double sx = 0.0, sy = 0.0, sw = 0.0, area = 0.0, red = 0.0;
  };
  auto count = [&](PointF c, double r) {
    Count n;
    for (double y = std::floor(c.y - r - 0.5); y <= c.y + r + 0.5; y += 1.0)
      for (double x = std::floor(c.x - r - 0.5); x <= c.x + r + 0.5; x += 1.0) {
        if (std::hypot(x - c.x, y - c.y) > r || !insidePolygon(contour, {x, y})) continue;
        n.area += 1.0;
        const auto p = px.rgb(x, y);
        const double gb = 0.5 * (p[1] + p[2]);
        const double excess = p[0] - gb;
        if (p[0] < minRatio * gb || excess < minExcess) continue;
        n.sx += excess * x;
        n.sy += excess * y;
        n.sw += excess;
        n.red += 1.0;
      }
    return n;
  };
  Count inIris = count(centre, radius);
  // Too few red pixels to be a pupil: a reddish lash line or a speck.
  if (inIris.red < std::max(3.0, 0.05 * inIris.area)) return {centre, radius};
  RedPupil out;
  out.centre = centre;
  // A few mean-shift steps: a circle that held only the patch's edge holds more of it once
  // moved, and its centroid lies further in.
  for (int step = 0; step < 5 && inIris.red > 0.0; ++step) {
    const PointF red{inIris.sx / inIris.sw, inIris.sy / inIris.sw};
    const PointF d = sub(red, centre);
    const double len = norm(d);
    const double most = maxShift > 0 ? std::min(maxShift, maxRadius) : maxRadius;
    out.centre = len <= most ? red : add(centre, mul(d, most / len));
    inIris = count(out.centre, radius);
  }
  // The patch's own radius, of the red pixels around the new centre; the iris holds the pupil.
  const double patchRadius = std::sqrt(count(out.centre, maxRadius).red / kPi);
  out.irisRadius = std::max(radius, std::min(maxRadius, 1.1 * patchRadius));
  return out;
}

// The iris: the circle whose border shows the largest mean step from dark inside to bright
// outside along its visible side arcs (the lids hide its top and bottom), searched over centres
// inside the eye opening and radii from 0.13 to 0.27 of the eye width. A red pupil and a dark
// one both sit inside an iris that is darker than the white of the eye, so both are found.
void irisOf(const Pixels& px, const EyeFrame& f, EyeFinding& eye, const IrisWindow* window) {
  const double w = f.width;
  double rMin = std::max(2.0, 0.13 * w), rMax = std::max(rMin + 1.0, 0.27 * w);
  if (window) {
    rMin = std::max(1.5, window->rMin);
    rMax = std::max(rMin + 0.5, window->rMax);
  }
  // Local luminance patch over the eye, so that the search reads a plain array.
  const double margin = rMax + 3.0;
  double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
  for (const PointF& c : eye.contour) {
    minX = std::min(minX, c.x);
    minY = std::min(minY, c.y);
    maxX = std::max(maxX, c.x);
    maxY = std::max(maxY, c.y);
  }
  const int32_t x0 = static_cast<int32_t>(std::floor(minX - margin));
  const int32_t y0 = static_cast<int32_t>(std::floor(minY - margin));
  const int32_t pw = static_cast<int32_t>(std::ceil(maxX + margin)) - x0 + 1;
  const int32_t ph = static_cast<int32_t>(std::ceil(maxY + margin)) - y0 + 1;
  std::vector<float> lum(static_cast<size_t>(pw) * static_cast<size_t>(ph));
  std::vector<uint8_t> open(lum.size());
  for (int32_t y = 0; y < ph; ++y)
    for (int32_t x = 0; x < pw; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(pw) + static_cast<size_t>(x);
      lum[i] = static_cast<float>(px.luma(x0 + x, y0 + y));
      open[i] = insidePolygon(eye.contour, {static_cast<double>(x0 + x), static_cast<double>(y0 + y)});
    }
  auto sample = [&](double x, double y, bool& visible) {
    x -= x0;
    y -= y0;
    if (x < 0 || y < 0 || x > pw - 1.001 || y > ph - 1.001) {
      visible = false;
      return 0.0;
    }
    const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
    const double fx = x - ix, fy = y - iy;
    const size_t i = static_cast<size_t>(iy) * static_cast<size_t>(pw) + static_cast<size_t>(ix);
    visible = open[i] != 0;
    return (lum[i] * (1 - fx) + lum[i + 1] * fx) * (1 - fy) +
           (lum[i + static_cast<size_t>(pw)] * (1 - fx) + lum[i + static_cast<size_t>(pw) + 1] * fx) * fy;
  };
  // Directions of the two side arcs, within 55 degrees of the corner line.
  std::vector<PointF> dirs;
  for (int a = -55; a <= 55; a += 5) {
    const double t = a * kPi / 180.0;
    const PointF d{std::cos(t), std::sin(t)};
    dirs.push_back(add(mul(f.ex, d.x), mul(f.ey, d.y)));
    dirs.push_back(add(mul(f.ex, -d.x), mul(f.ey, d.y)));
  }
  auto score = [&](PointF c, double r) {
    const double delta = std::max(1.0, 0.12 * r);
    double sum = 0.0;
    int n = 0;
    for (const PointF& d : dirs) {
      bool vo = false, vi = false;
      const double outer = sample(c.x + d.x * (r + delta), c.y + d.y * (r + delta), vo);
      const double inner = sample(c.x + d.x * (r - delta), c.y + d.y * (r - delta), vi);
      if (!vo || !vi) continue;
      sum += outer - inner;
      ++n;
    }
    // Too little of the border visible: a closed or nearly closed eye.
    if (n < static_cast<int>(dirs.size()) / 4) return -1e9;
    return sum / n;
  };
  double best = -1e18, bestR = rMin;
  PointF bestC = window ? window->centre : f.toImage(0.5 * w, 0.0);
  auto search = [&](double u0, double u1, double v0, double v1, double r0, double r1, double step,
                    double rStep, bool local) {
    for (double u = u0; u <= u1 + 1e-9; u += step)
      for (double v = v0; v <= v1 + 1e-9; v += step) {
        const PointF c = local ? add(bestC, add(mul(f.ex, u), mul(f.ey, v))) : f.toImage(u, v);
        bool vis = false;
        sample(c.x, c.y, vis);
        if (!vis) continue;
        for (double r = r0; r <= r1 + 1e-9; r += rStep) {
          const double s = score(c, r);
          if (s > best) {
            best = s;
            bestC = c;
            bestR = r;
          }
        }
      }
  };
  if (window) {
    const PointF c = f.toLocal(window->centre);
    const double reach = std::max(1.0, window->reach), step = std::clamp(rMin / 8.0, 0.5, 1.0);
    search(c.x - reach, c.x + reach, c.y - reach, c.y + reach, rMin, rMax, step, step, false);
  } else {
    search(0.2 * w, 0.8 * w, -0.3 * w, 0.3 * w, rMin, rMax, 1.0, 1.0, false);
  }
  const PointF coarse = bestC;
  const double coarseR = bestR;
  best = -1e18;
  bestC = coarse;
  search(-1.0, 1.0, -1.0, 1.0, std::max(rMin, coarseR - 1.0), std::min(rMax, coarseR + 1.0), 0.25,
         0.25, true);
  if (best < -1e17) {
    bestC = coarse;
    bestR = coarseR;
    best = 0.0;
  }
  const RedPupil red =
      redPupilOf(px, f, eye.contour, bestC, bestR, rMax, window ? window->maxShift : 0.0);
  eye.pupil = red.centre;
  eye.irisRadius = red.irisRadius;
  eye.edgeContrast = std::max(0.0, best);
  eye.score = eye.edgeContrast / (eye.edgeContrast + 15.0);
}

void placeEyePoints(const EyeFinding& eye, int side, std::vector<PointF>& all) {
  const size_t s = side == 0 ? 0 : 1;
  for (size_t k = 0; k < 12; ++k) all[kContourFirst[s] + k] = eye.contour[k];
  const PointF ex = eye.width > 0 ? mul(sub(eye.contour[6], eye.contour[0]), 1.0 / eye.width)
                                  : PointF{1.0, 0.0};
  all[kPupilFirst[s]] = sub(eye.pupil, mul(ex, eye.irisRadius));
  all[kPupilFirst[s] + 1] = eye.pupil;
  all[kPupilFirst[s] + 2] = add(eye.pupil, mul(ex, eye.irisRadius));
}

Coord roundedCoord(PointF p) {
  auto r = [](double v) {
    return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
  };
  return {r(p.x), r(p.y)};
}

namespace {

// Catmull-Rom weights of the four samples around a point at fraction t past the second.
void cubicWeights(double t, double (&w)[4]) {
  const double t2 = t * t, t3 = t2 * t;
  w[0] = -0.5 * t3 + t2 - 0.5 * t;
  w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
  w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
  w[3] = 0.5 * t3 - 0.5 * t2;
}

// The copy of the image around an eye, enlarged `scale` times: crop pixel (i, j) is the image at
// (x0 + i / scale, y0 + j / scale), read by bicubic interpolation (edge pixels repeated past the
// image's border) and clamped to 0..255.
struct EnlargedCrop {
  double x0 = 0.0, y0 = 0.0, scale = 1.0;
  std::vector<uint8_t> rgb;
  PixelView view;
  PointF toCrop(PointF p) const { return {(p.x - x0) * scale, (p.y - y0) * scale}; }
  PointF toImage(PointF p) const { return {x0 + p.x / scale, y0 + p.y / scale}; }
};

void enlarge(const PixelView& src, double x0, double y0, int32_t width, int32_t height,
             double scale, EnlargedCrop& out) {
  out.x0 = x0;
  out.y0 = y0;
  out.scale = scale;
  out.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  out.view = {out.rgb.data(), width, height, width * 3, 3};
  auto at = [&](int32_t x, int32_t y, int c) {
    x = std::clamp(x, 0, src.width - 1);
    y = std::clamp(y, 0, src.height - 1);
    return static_cast<double>(src.data[static_cast<size_t>(y) * static_cast<size_t>(src.stride) +
                                        static_cast<size_t>(x) * 3 + static_cast<size_t>(c)]);
  };
  // The columns' weights are the same on every row.
  std::vector<int32_t> xs(static_cast<size_t>(width));
  std::vector<std::array<double, 4>> wx(static_cast<size_t>(width));
  for (int32_t i = 0; i < width; ++i) {
    const double x = x0 + i / scale, fx = std::floor(x);
    double w[4];
    cubicWeights(x - fx, w);
    xs[static_cast<size_t>(i)] = static_cast<int32_t>(fx);
    std::copy(w, w + 4, wx[static_cast<size_t>(i)].begin());
  }
  for (int32_t j = 0; j < height; ++j) {
    const double y = y0 + j / scale, fy = std::floor(y);
    double wy[4];
    cubicWeights(y - fy, wy);
    const int32_t iy = static_cast<int32_t>(fy);
    for (int32_t i = 0; i < width; ++i) {
      const int32_t ix = xs[static_cast<size_t>(i)];
      const auto& w = wx[static_cast<size_t>(i)];
      for (int c = 0; c < 3; ++c) {
        double v = 0.0;
        for (int dy = 0; dy < 4; ++dy) {
          double row = 0.0;
          for (int dx = 0; dx < 4; ++dx)
            row += w[static_cast<size_t>(dx)] * at(ix - 1 + dx, iy - 1 + dy, c);
          v += wy[dy] * row;
        }
        out.rgb[(static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i)) * 3 +
                static_cast<size_t>(c)] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
}

}  // namespace

void fitEye(const Pixels& px, PointF a, PointF b, PointF up1, PointF up2, PointF low1, PointF low2,
            EyeFinding& eye) {
  const double width = norm(sub(b, a));
  if (!(width < kFitWidth) || !(width > 0.0)) {
    const EyeFrame g = contourOf(px, frameOf(a, b), up1, up2, low1, low2, eye);
    eye.width = g.width;
    irisOf(px, g, eye);
    return;
  }
  // Enough of the surroundings for every read of the fits: the corners move out by 0.12 of the
  // width, the skin patch lies 0.45 of it below the corner line, the iris search reads 0.27 of it
  // (plus 3 pixels of the enlarged copy) beyond the opening.
  const PointF knots[6] = {a, b, up1, up2, low1, low2};
  double minX = a.x, maxX = a.x, minY = a.y, maxY = a.y;
  for (const PointF& k : knots) {
    minX = std::min(minX, k.x);
    maxX = std::max(maxX, k.x);
    minY = std::min(minY, k.y);
    maxY = std::max(maxY, k.y);
  }
  const double margin = 0.75 * width + 2.0;
  const double scale = kFitWidth / width;
  const double x0 = std::floor(minX - margin), y0 = std::floor(minY - margin);
  const int32_t cw = static_cast<int32_t>(std::ceil((maxX + margin - x0) * scale)) + 1;
  const int32_t ch = static_cast<int32_t>(std::ceil((maxY + margin - y0) * scale)) + 1;
  EnlargedCrop crop;
  enlarge(px.view, x0, y0, cw, ch, scale, crop);
  const Pixels big{crop.view};
  const EyeFrame g = contourOf(big, frameOf(crop.toCrop(a), crop.toCrop(b)), crop.toCrop(up1),
                               crop.toCrop(up2), crop.toCrop(low1), crop.toCrop(low2), eye);
  irisOf(big, g, eye);
  for (PointF& p : eye.contour) p = crop.toImage(p);
  for (PointF& p : eye.modelContour) p = crop.toImage(p);
  eye.pupil = crop.toImage(eye.pupil);
  eye.irisRadius /= scale;
  eye.width = g.width / scale;
}

PixelView halvedRgb(const PixelView& from, std::vector<uint8_t>& data) {
  const int32_t w = from.width / 2, h = from.height / 2;
  data.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* r0 = from.data + static_cast<size_t>(2 * y) * static_cast<size_t>(from.stride);
    const uint8_t* r1 = r0 + from.stride;
    uint8_t* out = &data[static_cast<size_t>(y) * static_cast<size_t>(w) * 3];
    for (int32_t x = 0; x < 3 * w; ++x) {
      const size_t a = static_cast<size_t>(x / 3) * 6 + static_cast<size_t>(x % 3);
      out[x] = static_cast<uint8_t>((r0[a] + r0[a + 3] + r1[a] + r1[a + 3] + 2) / 4);
    }
  }
  return {data.data(), w, h, w * 3, 3};
}

}  // namespace ocu_tools
