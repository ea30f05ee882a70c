// An eye from a point on its pupil (see eye_at.h).
#include "face_finder/eye_at.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "face_finder/eye_fit.h"

namespace ocu_tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
// How far from the iris centre the opening is followed, in radii of the circle tried.
constexpr double kReach = 6.0;
// What an eye shows, or the point is refused (chosen on the annotated real flash photos against
// red discs painted all over them, docs/pointed-eyes.md): a circle whose border steps up over at
// least this share of its side arcs' directions and that flash red fills no more than this
// share of; white of at least this many square radii of that circle beside it (an eye 15 pixels
// wide shows some 4 square pixels), no more than this share of its columns filling the band
// the lids bound; an iris centre within this many iris radii of the point; an iris edge of at
// least this many levels.
constexpr double kMinCover = 0.7;
constexpr double kMaxRedFill = 0.93;
// A red patch at the point is a pupil: a flash-red pupil is wide open, at least this share of
// the iris radius, and no wider than the iris.
constexpr double kMinPupil = 0.25;
constexpr double kMinWhite = 0.4;
constexpr double kMaxTall = 0.7;
constexpr double kMaxMoved = 0.3;
constexpr double kMinEdge = 20.0;

// Luminance over a window of the image at pixel centres, read bilinearly in between; outside
// the image the nearest edge pixel, as Pixels reads.
class LumaWindow {
 public:
  LumaWindow(const Pixels& px, PointF centre, double half) {
    x0_ = static_cast<int32_t>(std::floor(centre.x - half)) - 1;
    y0_ = static_cast<int32_t>(std::floor(centre.y - half)) - 1;
    w_ = static_cast<int32_t>(std::ceil(2.0 * half)) + 3;
    h_ = w_;
    v_.resize(static_cast<size_t>(w_) * static_cast<size_t>(h_));
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x)
        v_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)] =
            static_cast<float>(px.luma(x0_ + x, y0_ + y));
  }
  double at(PointF p) const {
    double x = std::clamp(p.x - x0_, 0.0, w_ - 1.001);
    double y = std::clamp(p.y - y0_, 0.0, h_ - 1.001);
    if (!std::isfinite(x)) x = 0.0;
    if (!std::isfinite(y)) y = 0.0;
    const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
    const double fx = x - ix, fy = y - iy;
    const size_t i = static_cast<size_t>(iy) * static_cast<size_t>(w_) + static_cast<size_t>(ix);
    const size_t w = static_cast<size_t>(w_);
    return (v_[i] * (1 - fx) + v_[i + 1] * fx) * (1 - fy) + (v_[i + w] * (1 - fx) + v_[i + w + 1] * fx) * fy;
  }

 private:
  int32_t x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
  std::vector<float> v_;
};

struct Circle {
  PointF c;
  double r = 0.0;
  double step = 0.0;   // mean luminance step across the side arcs
  double cover = 0.0;  // share of the arcs' directions that step up clearly
};

// Directions of an iris's two side arcs, within 55 degrees of the eye's horizontal: the lids
// hide its top and bottom.
std::vector<PointF> sideDirections(PointF ex, PointF ey) {
  std::vector<PointF> dirs;
  for (int a = -55; a <= 55; a += 5) {
    const double t = a * kPi / 180.0;
    dirs.push_back(add(mul(ex, std::cos(t)), mul(ey, std::sin(t))));
    dirs.push_back(add(mul(ex, -std::cos(t)), mul(ey, std::sin(t))));
  }
  return dirs;
}

double sideStep(const LumaWindow& lum, const std::vector<PointF>& dirs, PointF c, double r,
                double* cover = nullptr) {
  const double delta = std::max(1.0, 0.12 * r);
  auto stepAt = [&](const PointF& d) {
    return lum.at(add(c, mul(d, r + delta))) - lum.at(add(c, mul(d, r - delta)));
  };
  double sum = 0.0;
  for (const PointF& d : dirs) sum += stepAt(d);
  const double mean = sum / static_cast<double>(dirs.size());
  if (cover) {
    std::vector<double> steps;
    for (const PointF& d : dirs) steps.push_back(stepAt(d));
    // An iris steps up all round its side arcs; a circle through unrelated edges only here and
    // there, however strongly.
    const double clear = std::max(6.0, 0.3 * mean);
    *cover = static_cast<double>(std::count_if(steps.begin(), steps.end(),
                                               [&](double v) { return v > clear; })) /
             static_cast<double>(steps.size());
  }
  return mean;
}

// Circles centred near the point whose side arcs step from dark inside to bright outside: the
// iris border, and on a pupil that is darker than its iris the pupil's own border. One circle
// per local maximum of the step over the radius, the strongest first.
std::vector<Circle> irisCandidates(const Pixels& px, PointF p, double rLo, double rHi, PointF ex,
                                   PointF ey) {
  const LumaWindow lum(px, p, 1.45 * rHi + std::max(2.0, 0.3 * rHi) + 3.0);
  const std::vector<PointF> dirs = sideDirections(ex, ey);
  std::vector<Circle> best;
  for (double r = rLo; r <= rHi + 1e-9; r += std::max(0.25, 0.04 * r)) {
    const double reach = std::max(2.0, 0.3 * r), step = std::max(0.5, r / 8.0);
    Circle b{p, r, -1e18};
    for (double dy = -reach; dy <= reach + 1e-9; dy += step)
      for (double dx = -reach; dx <= reach + 1e-9; dx += step) {
        if (dx * dx + dy * dy > reach * reach + 1e-9) continue;
        const PointF c{p.x + dx, p.y + dy};
        const double s = sideStep(lum, dirs, c, r);
        if (s > b.step) b = {c, r, s};
      }
    best.push_back(b);
  }
  std::vector<Circle> peaks;
  for (size_t i = 0; i < best.size(); ++i) {
    const double s = best[i].step;
    const bool up = i == 0 || s >= best[i - 1].step, down = i + 1 == best.size() || s > best[i + 1].step;
    if (up && down && s > 2.0) peaks.push_back(best[i]);
  }
  std::sort(peaks.begin(), peaks.end(), [](const Circle& a, const Circle& b) { return a.step > b.step; });
  if (peaks.size() > 4) peaks.resize(4);
  for (Circle& c : peaks) sideStep(lum, dirs, c.c, c.r, &c.cover);
  return peaks;
}

// Skin near an eye: a colour near the reference and not much darker than it (the test of the
// lid margin fit, eye_fit.cpp).
struct Skin {
  std::array<double, 3> ref{};
  double len = 0.0, luma = 0.0;
  explicit Skin(const std::array<double, 3>& c) : ref(c) {
    len = std::hypot(c[0], std::hypot(c[1], c[2]));
    luma = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  }
  bool is(const std::array<double, 3>& c) const {
    const double d = std::hypot(c[0] - ref[0], std::hypot(c[1] - ref[1], c[2] - ref[2]));
    const double l = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    return d < 0.22 * len && l > 0.55 * luma;
  }
};

// The skin below the eye: per channel, the median of three patches at 2.3 iris radii below and
// below to either side of the iris, so that a shadow or a strand of hair on one of them does not
// decide it.
Skin skinBelow(const Pixels& px, PointF c, double r, PointF ex, PointF ey) {
  std::array<std::array<double, 3>, 3> patches;
  for (int k = 0; k < 3; ++k) {
    const double t = (k - 1) * 35.0 * kPi / 180.0;
    const PointF d = add(mul(ey, std::cos(t)), mul(ex, std::sin(t)));
    patches[static_cast<size_t>(k)] = patchMedian(px, add(c, mul(d, 2.3 * r)), 0.4 * r);
  }
  std::array<double, 3> ref{};
  for (size_t ch = 0; ch < 3; ++ch) {
    double v[3] = {patches[0][ch], patches[1][ch], patches[2][ch]};
    std::sort(v, v + 3);
    ref[ch] = v[1];
  }
  return Skin(ref);
}

double saturation(const std::array<double, 3>& c) {
  const double hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
  return (hi - lo) / std::max(hi, 1.0);
}

// How far a colour leans to red against blue, for its brightness.
double warmth(const std::array<double, 3>& c) {
  const double l = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  return (c[0] - c[2]) / std::max(l, 1.0);
}

double lumaOf(const std::array<double, 3>& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// White of the eye: brighter than the iris, paler than the skin and not as warm: under a flash
// the white is grey to bluish, while skin, pale or not, leans to red.
bool isWhite(const std::array<double, 3>& c, double irisLuma, const Skin& skin) {
  return lumaOf(c) > irisLuma + 12.0 && warmth(c) < 0.6 * warmth(skin.ref) + 0.02 &&
         saturation(c) < std::max(0.15, 0.8 * saturation(skin.ref));
}

// The opening around an iris circle, read on a grid in the eye's axes (u along ex from the iris
// centre, v along ey, a tenth of the radius apart): the white of the eye followed out from beside
// the iris, its far ends the corners, and the lid knots where the white or the pixels that are
// not skin end above and below the corner line.
struct Opening {
  PointF corner[2];                  // [0] on the side of -ex
  bool bounded[2] = {false, false};  // the white on that side ends inside the window
  double whiteArea[2] = {0.0, 0.0};  // square pixels of white on either side
  double whiteContrast = 0.0;        // the white's 75th percentile of luminance over the iris's median
  int whiteColumns = 0, tallColumns = 0;  // columns with white, and those whose white fills the band
  PointF up1, up2, low1, low2;
};

Opening openingAround(const Pixels& px, const Skin& skin, const Circle& iris, PointF ex, PointF ey) {
  const double r = iris.r, st = std::max(0.4, r / 10.0);
  // An eye looking aside has its white on one side, up to about six iris radii long when the
  // circle found is the pupil's or a small iris's.
  const int nu = static_cast<int>(std::ceil(kReach * r / st)), nv = static_cast<int>(std::ceil(1.4 * r / st));
  const int cols = 2 * nu + 1, rows = 2 * nv + 1;
  auto at = [&](int i, int j) { return add(iris.c, add(mul(ex, i * st), mul(ey, j * st))); };
  std::vector<double> irisLuma;
  for (int j = -nv; j <= nv; ++j)
    for (int i = -nu; i <= nu; ++i)
      if (std::hypot(i, j) * st < 0.9 * r) {
        const PointF q = at(i, j);
        irisLuma.push_back(px.luma(q.x, q.y));
      }
  const double irisL = percentile(irisLuma, 0.5);
  std::vector<uint8_t> white(static_cast<size_t>(cols) * static_cast<size_t>(rows));
  std::vector<double> lum(white.size());
  auto idx = [&](int i, int j) { return static_cast<size_t>(j + nv) * static_cast<size_t>(cols) + static_cast<size_t>(i + nu); };
  for (int j = -nv; j <= nv; ++j)
    for (int i = -nu; i <= nu; ++i) {
      const PointF q = at(i, j);
      const auto c = px.rgb(q.x, q.y);
      const double l = lumaOf(c);
      lum[idx(i, j)] = l;
      white[idx(i, j)] = std::hypot(i, j) * st >= r && isWhite(c, irisL, skin);
    }
  // Each side's white followed outwards from the iris, column by column: the run of white
  // nearest the line followed so far, whose middle the line then moves to by at most 30 degrees;
  // the white ends after a gap of a third of the iris radius (a catchlight, a vein). The last
  // column with white is the corner.
  Opening o;
  std::vector<double> whiteLuma;
  std::vector<std::pair<PointF, PointF>> whiteEdges;  // each white column's top and bottom
  const int band = std::max(2, static_cast<int>(std::lround(0.9 * r / st)));
  const int maxGap = std::max(2, static_cast<int>(std::lround(0.33 * r / st)));
  const int first = static_cast<int>(std::ceil(r / st));
  for (int side = 0; side < 2; ++side) {
    const int sign = side == 0 ? -1 : 1;
    double mid = 0.0, cornerMid = 0.0;
    int far = 0, gap = 0;
    double area = 0.0;
    // The narrowest white so far: the white narrows to the corner, and white that widens again
    // beyond it is something else touching the corner (a finger nail, a pale background).
    int peakLen = 0, minLen = 1 << 30, minAt = 0;
    double minMid = 0.0, minArea = 0.0;
    size_t minLuma = 0, minEdges = 0;
    const int widen = std::max(2, static_cast<int>(std::lround(0.4 * r / st)));
    bool cut = false;
    int tall = 0, columns = 0;
    for (int k = first; k <= nu; ++k) {
      const int i = sign * k;
      const int lo = std::max(-nv, static_cast<int>(std::floor(mid)) - band);
      const int hi = std::min(nv, static_cast<int>(std::ceil(mid)) + band);
      double bestMid = 0.0, bestGap = 1e18;
      int bestLen = 0, bestLo = 0;
      for (int j = lo; j <= hi;) {
        if (!white[idx(i, j)]) {
          ++j;
          continue;
        }
        const int start = j;
        while (j <= hi && white[idx(i, j)]) ++j;
        const double m = 0.5 * (start + j - 1);
        const double d = std::fabs(m - mid);
        if (d < bestGap) {
          bestGap = d;
          bestMid = m;
          bestLen = j - start;
          bestLo = start;
        }
      }
      if (bestLen == 0) {
        if (far > 0 && ++gap > maxGap) break;
        if (far == 0 && k - first > maxGap) break;
        continue;
      }
      if (far > 0 && minLen < 0.7 * peakLen && bestLen > std::max(2 * minLen, minLen + widen)) {
        cut = true;
        break;
      }
      gap = 0;
      far = k;
      ++columns;
      if (bestLo <= lo || bestLo + bestLen - 1 >= hi) ++tall;
      area += bestLen * st * st;
      for (int j = bestLo; j < bestLo + bestLen; ++j) whiteLuma.push_back(lum[idx(i, j)]);
      whiteEdges.push_back({at(i, bestLo), at(i, bestLo + bestLen - 1)});
      mid = std::clamp(bestMid, mid - 0.6, mid + 0.6);
      cornerMid = mid;
      if (bestLen > peakLen) {
        peakLen = bestLen;
        minLen = bestLen;
      }
      if (bestLen <= minLen) {
        minLen = bestLen;
        minAt = k;
        minMid = mid;
        minArea = area;
        minLuma = whiteLuma.size();
        minEdges = whiteEdges.size();
      }
    }
    if (cut) {
      far = minAt;
      cornerMid = minMid;
      area = minArea;
      whiteLuma.resize(minLuma);
      whiteEdges.resize(minEdges);
    }
    o.whiteArea[side] = area;
    o.tallColumns += tall;
    o.whiteColumns += columns;
    o.bounded[side] = far < nu;
    o.corner[side] = far == 0 ? add(iris.c, mul(ex, sign * 1.05 * r))
                              : at(sign * (far + 1), 0);
    if (far > 0) o.corner[side] = add(o.corner[side], mul(ey, st * cornerMid));
  }
  o.whiteContrast = whiteLuma.size() < 3 ? 0.0 : percentile(whiteLuma, 0.75) - irisL;
  const EyeFrame f = frameOf(o.corner[0], o.corner[1]);
  const double w = f.width, cap = 1.4 * r, dv = std::max(0.3, r / 16.0);
  // Height of the opening above (sign -1) or below (+1) the corner line at u: the median over
  // three columns of where skin begins.
  auto height = [&](double u, double sign) {
    double hs[3];
    for (int k = 0; k < 3; ++k) {
      const double uu = u + (k - 1) * w / 24.0;
      double h = 0.0;
      for (double v = 0.0; v <= cap + 1e-9; v += dv) {
        const PointF q = f.toImage(uu, sign * v);
        if (skin.is(px.rgb(q.x, q.y))) break;
        h = v;
      }
      hs[k] = h;
    }
    std::sort(hs, hs + 3);
    return hs[1];
  };
  // The white's own top and bottom read as lids through the corners, v = -H 4u(w - u)/w^2 above
  // and its like below: the median H over the white's columns. Where skin is hard to tell from
  // the white (pale skin under a flash) the skin test stops at once, and the white says more.
  std::vector<double> upH, lowH;
  for (const auto& [top, bottom] : whiteEdges) {
    const PointF t = f.toLocal(top), b = f.toLocal(bottom);
    const double shape = 4.0 * t.x * (w - t.x) / (w * w);
    if (shape < 0.3) continue;
    upH.push_back(std::max(0.0, -t.y) / shape);
    lowH.push_back(std::max(0.0, b.y) / shape);
  }
  const double upWhite = upH.empty() ? 0.0 : std::min(cap, percentile(upH, 0.5));
  const double lowWhite = lowH.empty() ? 0.0 : std::min(cap, percentile(lowH, 0.5));
  const double knotShape = 8.0 / 9.0;  // 4u(w - u)/w^2 at a third of the width
  auto knot = [&](double u, double sign, double white) {
    return f.toImage(u, sign * std::max(height(u, sign), white * knotShape));
  };
  o.up1 = knot(w / 3.0, -1.0, upWhite);
  o.up2 = knot(2.0 * w / 3.0, -1.0, upWhite);
  o.low1 = knot(w / 3.0, 1.0, lowWhite);
  o.low2 = knot(2.0 * w / 3.0, 1.0, lowWhite);
  return o;
}

// A score of 1 inside [lo, hi], falling linearly to 0 at `soft` beyond either end (in ratio).
double within(double v, double lo, double hi, double soft) {
  if (v < lo) return std::clamp(1.0 - (lo - v) / (soft * lo), 0.0, 1.0);
  if (v > hi) return std::clamp(1.0 - (v - hi) / (soft * hi), 0.0, 1.0);
  return 1.0;
}

// The share of the circle's disc that is as red as a flash-red pupil: a red spot fills its own
// border's circle, a red pupil leaves the iris's ring.
double redFill(const Pixels& px, const Circle& c) {
  const double step = std::max(0.5, c.r / 12.0);
  int red = 0, n = 0;
  for (double dy = -c.r; dy <= c.r; dy += step)
    for (double dx = -c.r; dx <= c.r; dx += step) {
      if (dx * dx + dy * dy > c.r * c.r) continue;
      const auto p = px.rgb(c.c.x + dx, c.c.y + dy);
      const double gb = 0.5 * (p[1] + p[2]);
      red += p[0] > 1.5 * gb && p[0] - gb > 40.0;
      ++n;
    }
  return n ? static_cast<double>(red) / n : 0.0;
}

// Red as the library's colour test might read a pupil, a little more leniently.
bool leansRed(const std::array<double, 3>& c) {
  const double gb = 0.5 * (c[1] + c[2]);
  return c[0] > 1.15 * gb && c[0] - gb > 15.0;
}

// The radius of the red patch at the point (a disc of its area), grown from the reddest pixel
// within 2 pixels of it through pixels at least half as red: 0 when the point is not on red, or
// when the patch reaches `limit` pixels from the point, where it is no pupil's red alone (red
// skin round a dull pupil, a red cloth) and says nothing of the pupil's size.
double redPatchRadius(const Pixels& px, PointF p, double limit) {
  const int32_t half = static_cast<int32_t>(std::ceil(limit)) + 1;
  const int32_t cx = static_cast<int32_t>(std::lround(p.x)), cy = static_cast<int32_t>(std::lround(p.y));
  const int32_t side = 2 * half + 1;
  std::vector<uint8_t> seen(static_cast<size_t>(side) * static_cast<size_t>(side));
  auto at = [&](int32_t x, int32_t y) -> uint8_t& {
    return seen[static_cast<size_t>(y - cy + half) * static_cast<size_t>(side) + static_cast<size_t>(x - cx + half)];
  };
  auto excess = [&](int32_t x, int32_t y) {
    const auto c = px.rgb(x, y);
    return leansRed(c) ? c[0] - 0.5 * (c[1] + c[2]) : 0.0;
  };
  double seedExcess = 0.0;
  std::pair<int32_t, int32_t> seed{cx, cy};
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 2; ++dx)
      if (excess(cx + dx, cy + dy) > seedExcess) {
        seedExcess = excess(cx + dx, cy + dy);
        seed = {cx + dx, cy + dy};
      }
  if (seedExcess <= 0.0) return 0.0;
  auto red = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < px.view.width && y < px.view.height &&
           excess(x, y) >= 0.5 * seedExcess;
  };
  std::vector<std::pair<int32_t, int32_t>> stack{seed};
  at(stack[0].first, stack[0].second) = 1;
  double area = 0.0;
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    area += 1.0;
    if (std::hypot(x - p.x, y - p.y) >= limit) return 0.0;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t nx = x + dx, ny = y + dy;
        if (std::abs(nx - cx) > half || std::abs(ny - cy) > half || at(nx, ny) || !red(nx, ny)) continue;
        at(nx, ny) = 1;
        stack.push_back({nx, ny});
      }
  }
  return std::sqrt(area / kPi);
}

struct Trial {
  LocalEye eye;
  double confidence = -1.0;
};

Trial tryCircle(const Pixels& px, const Circle& iris, PointF p, double redPupil, PointF ex,
                PointF ey) {
  Trial t;
  LocalEye& le = t.eye;
  const Skin skin = skinBelow(px, iris.c, iris.r, ex, ey);
  const Opening o = openingAround(px, skin, iris, ex, ey);
  le.whiteContrast = o.whiteContrast;
  EyeFinding& e = le.eye;
  const EyeFrame f = frameOf(o.corner[0], o.corner[1]);
  // The corners moved out to the margin as a found face's are, where the white ended a little
  // inside them; the lids through the knots found, not moved: that move reads the skin against
  // the white, and under a flash pale skin and the white are alike enough that it pinches the
  // opening shut.
  const EyeFrame g = contourOf(px, f, o.up1, o.up2, o.low1, o.low2, e);
  sampleLids(g, o.up1, o.up2, o.low1, o.low2, e.contour);
  e.width = g.width;
  // The point is on the pupil: the iris is centred near it, and a red patch that would draw the
  // centre further than a third of a radius away is a lid's, the skin's or a glint's.
  const IrisWindow window{iris.c, std::max(2.0, 0.25 * iris.r), 0.75 * iris.r, 1.35 * iris.r,
                          std::max(2.0, 0.3 * iris.r)};
  irisOf(px, g, e, &window);
  const double ratio = g.width / std::max(1e-9, e.irisRadius);
  const double open = std::min({norm(sub(e.contour[2], e.contour[10])), norm(sub(e.contour[3], e.contour[9])),
                                norm(sub(e.contour[4], e.contour[8]))});
  const double moved = norm(sub(e.pupil, p));
  const double whiteArea = o.whiteArea[0] + o.whiteArea[1];
  const double fill = redFill(px, iris);
  const double tall = o.whiteColumns > 0 ? static_cast<double>(o.tallColumns) / o.whiteColumns : 1.0;
  // How far each cue clears the threshold below which the point is refused: 0.5 at the
  // threshold, 1 at a clear margin, less below it. The opening's score is their geometric mean,
  // so that every eye found scores 0.5 or more (the library's score threshold is 0.4 as
  // shipped) and the score says how clearly it is an eye.
  auto clears = [](double v, double threshold, double clear) {
    return std::clamp(0.5 + 0.5 * (v - threshold) / (clear - threshold), 0.05, 1.0);
  };
  const double terms[] = {
      clears(iris.cover, kMinCover, 0.95),
      clears(1.0 - fill, 1.0 - kMaxRedFill, 0.5),
      clears(whiteArea / (iris.r * iris.r), kMinWhite, 1.5),
      clears(le.whiteContrast, 10.0, 60.0),
      clears(1.0 - tall, 1.0 - kMaxTall, 0.9),
      clears(e.edgeContrast, kMinEdge, 60.0),
      within(ratio, 3.4, 8.0, 0.5) * within(open / e.irisRadius, 0.5, 2.6, 0.8) > 0.99 ? 1.0 : 0.6,
  };
  double logSum = 0.0;
  for (double v : terms) logSum += std::log(v);
  le.openingScore = std::exp(logSum / (sizeof terms / sizeof terms[0]));
  // The point is on the pupil, which the iris surrounds: a circle off the point is less likely.
  // Among the circles tried, the one whose border steps most, that the iris fit within its
  // window agrees with, is the iris: the fit reads only the arcs inside the opening and can
  // drift to a larger circle near a corner.
  const double off = moved / std::max(2.0, 0.5 * e.irisRadius);
  const double disagree = std::log(e.irisRadius / iris.r) / 0.35;
  t.confidence = le.openingScore * iris.step / (iris.step + 15.0) *
                 std::exp(-0.5 * (off * off + disagree * disagree));
  char text[200];
  if (!o.bounded[0] || !o.bounded[1]) {
    std::snprintf(text, sizeof text, "no corners of an eye: the pale area around the point goes on beyond %.0f pixels",
                  kReach * iris.r);
    le.why = text;
  } else if (fill > kMaxRedFill) {
    le.why = "a red spot with no iris around it";
  } else if (redPupil > 0.0 && !(redPupil >= kMinPupil * e.irisRadius && redPupil <= 1.1 * e.irisRadius)) {
    std::snprintf(text, sizeof text, "the red at the point (radius %.1f) is no pupil of an iris of radius %.1f",
                  redPupil, e.irisRadius);
    le.why = text;
  } else if (iris.cover < kMinCover) {
    le.why = "no iris around the point: no circle darker than what surrounds it";
  } else if (whiteArea < std::max(4.0, kMinWhite * iris.r * iris.r) || le.whiteContrast < 10.0) {
    le.why = "no white of the eye beside the iris";
  } else if (o.tallColumns > kMaxTall * o.whiteColumns) {
    le.why = "no lids: the pale area beside the point goes on above and below it";
  } else if (moved > std::max(2.0, kMaxMoved * e.irisRadius)) {
    std::snprintf(text, sizeof text, "the iris found is %.0f pixels off the point", moved);
    le.why = text;
  } else if (ratio < 2.5 || ratio > 10.0) {
    std::snprintf(text, sizeof text,
                  "no eye opening of an iris's size: %.0f pixels wide for an iris of radius %.1f", g.width,
                  e.irisRadius);
    le.why = text;
  } else if (e.edgeContrast < kMinEdge) {
    le.why = "no iris border around the point";
  } else {
    le.found = true;
  }
  return t;
}

// Irises larger than this are looked for on the photo halved, as often as it takes: the fits'
// work grows with the square of the radius, and a close-up's eye in a 12 MP photo would take
// half a minute at full size for no better a record.
constexpr double kLargestAtFullSize = 48.0;

// An eye found on the photo halved, in the photo's own pixels.
void doubled(LocalEye& e) {
  auto up = [](PointF p) { return PointF{2.0 * p.x + 0.5, 2.0 * p.y + 0.5}; };
  for (PointF& p : e.eye.contour) p = up(p);
  for (PointF& p : e.eye.modelContour) p = up(p);
  e.eye.pupil = up(e.eye.pupil);
  e.eye.irisRadius *= 2.0;
  e.eye.width *= 2.0;
}

// The best candidate of radius rLo to rHi: an eye found before one refused, then the most
// confident. Radii above kLargestAtFullSize are tried on the photo halved. `redPupil` is the red
// patch's radius at the point, measured at full size (a pupil of a few pixels all but vanishes
// from the halved photo, and with it the test that it is too small for a large circle).
Trial searchEye(const PixelView& rgb, PointF pupil, double redPupil, double rLo, double rHi,
                PointF ex, PointF ey) {
  const Pixels px{rgb};
  Trial best;
  auto consider = [&](const Trial& t) {
    const bool better = best.eye.why.empty() && !best.eye.found
                            ? true
                            : t.eye.found != best.eye.found ? t.eye.found : t.confidence > best.confidence;
    if (better) best = t;
  };
  const double top = std::min(rHi, kLargestAtFullSize);
  if (rLo <= top) {
    for (const Circle& c : irisCandidates(px, pupil, rLo, top, ex, ey))
      consider(tryCircle(px, c, pupil, redPupil, ex, ey));
  }
  if (rHi > kLargestAtFullSize && rgb.width >= 32 && rgb.height >= 32) {
    std::vector<uint8_t> half;
    Trial t = searchEye(halvedRgb(rgb, half), {0.5 * (pupil.x - 0.5), 0.5 * (pupil.y - 0.5)}, 0.5 * redPupil,
                        0.5 * std::max(rLo, kLargestAtFullSize), 0.5 * rHi, ex, ey);
    if (!t.eye.why.empty() || t.eye.found) {
      doubled(t.eye);
      consider(t);
    }
  }
  return best;
}

}  // namespace

LocalEye eyeAt(const PixelView& rgb, PointF pupil, double pupilRadius, PointF down) {
  const double dl = norm(down);
  const PointF ey = dl > 0 && std::isfinite(dl) ? mul(down, 1.0 / dl) : PointF{0.0, 1.0};
  const PointF ex{ey.y, -ey.x};
  const double shorter = std::min(rgb.width, rgb.height);
  // An iris under 2.5 pixels is below what the library treats (an iris radius of 3).
  double rLo = 2.5, rHi = std::max(6.0, 0.25 * shorter);
  if (pupilRadius > 0 && std::isfinite(pupilRadius)) {
    rLo = std::max(2.5, 0.9 * pupilRadius);
    rHi = std::max(rLo + 1.0, 4.0 * pupilRadius);
  }
  LocalEye none;
  none.why = "no iris border around the point";
  if (!(rgb.width > 1 && rgb.height > 1) || !std::isfinite(pupil.x) || !std::isfinite(pupil.y))
    return none;
  const Trial best = searchEye(rgb, pupil, redPatchRadius(Pixels{rgb}, pupil, rHi), rLo, rHi, ex, ey);
  if (best.eye.found || !best.eye.why.empty()) return best.eye;
  return none;
}

}  // namespace ocu_tools

namespace ocu_tools {
namespace {

std::string pixelText(PointF p) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.0f, %.0f)", p.x, p.y);
  return text;
}

}  // namespace

FaceLandmarks recordOfEyes(const LocalEye* left, const LocalEye* right, int32_t width,
                           int32_t height) {
  const LocalEye* eyes[2] = {left, right};
  // The placeholder corner: the one farthest from the eyes' mean pupil.
  PointF mean{0.0, 0.0};
  int n = 0;
  for (const LocalEye* e : eyes)
    if (e) {
      mean = add(mean, e->eye.pupil);
      ++n;
    }
  if (n > 0) mean = mul(mean, 1.0 / n);
  const double xs[2] = {0.0, static_cast<double>(std::max(width, 1) - 1)};
  const double ys[2] = {0.0, static_cast<double>(std::max(height, 1) - 1)};
  PointF corner{0.0, 0.0};
  double far = -1.0;
  for (double y : ys)
    for (double x : xs)
      if (norm(sub(PointF{x, y}, mean)) > far) {
        far = norm(sub(PointF{x, y}, mean));
        corner = {x, y};
      }

  FaceLandmarks lm;
  std::vector<PointF> all(106, corner);
  lm.pointScores.assign(all.size(), 0.0f);
  // Twelve region scores; 4 and 5 are the eyes, 8 and 9 their pupils. Nothing else of a face
  // was seen.
  lm.regionScores.assign(12, 0.0f);
  for (int s = 0; s < 2; ++s) {
    if (!eyes[s]) continue;
    const LocalEye& e = *eyes[s];
    placeEyePoints(e.eye, s, all);
    for (size_t k = 0; k < 12; ++k)
      lm.pointScores[kContourFirst[s] + k] = static_cast<float>(e.openingScore);
    for (size_t k = 0; k < 3; ++k) lm.pointScores[kPupilFirst[s] + k] = static_cast<float>(e.eye.score);
    lm.regionScores[4 + static_cast<size_t>(s)] = static_cast<float>(e.openingScore);
    lm.regionScores[8 + static_cast<size_t>(s)] = static_cast<float>(e.eye.score);
  }
  for (const PointF& q : all) lm.points.push_back(roundedCoord(q));
  if (left && right) {
    const PointF d = sub(right->eye.pupil, left->eye.pupil);
    const double roll = std::atan2(d.y, d.x) * 180.0 / kPi;
    lm.pose[0] = std::isfinite(roll) ? static_cast<float>(roll) : 0.0f;
    lm.note = "built from the eye pair at " + pixelText(left->eye.pupil) + " and " +
              pixelText(right->eye.pupil) +
              " with no face: roll from the line through the pupils, yaw and pitch not "
              "measured and set to 0";
  } else if (left || right) {
    const LocalEye& e = left ? *left : *right;
    lm.note = std::string("built from the ") + (left ? "left" : "right") + " eye at " +
              pixelText(e.eye.pupil) +
              " alone, with no face: pose not measured and set to (0, 0, 0); the " +
              (left ? "right" : "left") + " eye is a placeholder on the image corner " +
              pixelText(corner) + ", which the library refuses (region scores 0)";
  }
  return lm;
}

bool isPlaceholderEye(const FaceLandmarks& face, int side) {
  if (face.points.size() < kMinLandmarkPoints) return false;
  const size_t first = kPupilFirst[side == 0 ? 0 : 1];
  const Coord a = face.points[first], b = face.points[first + 1], c = face.points[first + 2];
  return a.x == b.x && a.y == b.y && b.x == c.x && b.y == c.y;
}

}  // namespace ocu_tools
