// Red spots in the detector's eye boxes, checked as pupils of eyes and paired.
#include "face_finder/eye_pairs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <deque>

#include "face_finder/eye_at.h"
#include "face_finder/eye_fit.h"

namespace ocu_tools {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Colour = std::array<double, 3>;

double lumaOf(const Colour& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

double median(std::vector<double>& v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Per-channel median of colours.
Colour medianColour(const std::vector<Colour>& cs) {
  Colour out{};
  std::vector<double> ch(cs.size());
  for (size_t k = 0; k < 3; ++k) {
    for (size_t i = 0; i < cs.size(); ++i) ch[i] = cs[i][k];
    out[k] = median(ch);
  }
  return out;
}

double gbOf(const Colour& c) { return std::max(1.0, 0.5 * (c[1] + c[2])); }

// The photo and its halvings (2x2 means), made as they are first asked for. An eye is read at
// the level where the detector's box is at most kLevelBoxSide pixels wide, so that the checks
// and the fits of a close-up's eye, hundreds of pixels wide in a 12 MP photo, read a bounded
// number of pixels; an eye of a box this size or smaller is read at full size.
constexpr int32_t kLevelBoxSide = 160;

class Pyramid {
 public:
  explicit Pyramid(const PixelView& rgb) { views_.push_back(rgb); }

  struct Level {
    PixelView view;
    double factor = 1.0;  // full-image pixels per pixel of this level
    PointF toLevel(PointF p) const { return {(p.x + 0.5) / factor - 0.5, (p.y + 0.5) / factor - 0.5}; }
    PointF toFull(PointF p) const { return {(p.x + 0.5) * factor - 0.5, (p.y + 0.5) * factor - 0.5}; }
    EyeBox box(const EyeBox& b) const {
      EyeBox out = b;
      out.left = static_cast<int32_t>(std::lround(b.left / factor));
      out.top = static_cast<int32_t>(std::lround(b.top / factor));
      out.width = std::max(1, static_cast<int32_t>(std::lround(b.width / factor)));
      out.height = std::max(1, static_cast<int32_t>(std::lround(b.height / factor)));
      return out;
    }
  };

  Level levelFor(const EyeBox& b) {
    size_t k = 0;
    for (int32_t side = std::max(b.width, b.height); side > kLevelBoxSide; side /= 2) {
      if (!halve(k)) break;
      ++k;
    }
    return {views_[k], static_cast<double>(1 << k)};
  }

 private:
  // Makes level k + 1 when it is missing; false when level k is too small to halve.
  bool halve(size_t k) {
    if (k + 1 < views_.size()) return true;
    const PixelView& from = views_[k];
    if (from.width / 2 < 16 || from.height / 2 < 16) return false;
    store_.emplace_back();
    views_.push_back(halvedRgb(from, store_.back()));
    return true;
  }

  std::vector<PixelView> views_;
  std::deque<std::vector<uint8_t>> store_;  // a deque: a new level moves none of the others
};

// A spot of a level in full-image pixels, and back.
RedSpot spotToFull(const RedSpot& s, const Pyramid::Level& l) {
  RedSpot out = s;
  out.centre = l.toFull(s.centre);
  out.radius = s.radius * l.factor;
  out.area = s.area * l.factor * l.factor;
  return out;
}

RedSpot spotToLevel(const RedSpot& s, const Pyramid::Level& l) {
  RedSpot out = s;
  out.centre = l.toLevel(s.centre);
  out.radius = s.radius / l.factor;
  out.area = s.area / (l.factor * l.factor);
  return out;
}

// The eyes of the detector's boxes, read at each box's level of the pyramid.
std::vector<EyeGroup> redEyesAt(Pyramid& pyramid, const std::vector<EyeBox>& boxes,
                                const std::vector<CoveredEye>& covered,
                                std::vector<FoundEye>* refused);

}  // namespace

bool redSpotIn(const PixelView& rgb, const EyeBox& box, RedSpot& spot) {
  const int32_t x0 = std::max(0, box.left), y0 = std::max(0, box.top);
  const int32_t x1 = std::min(rgb.width, box.left + box.width);
  const int32_t y1 = std::min(rgb.height, box.top + box.height);
  const int32_t w = x1 - x0, h = y1 - y0;
  if (w < 8 || h < 8) return false;
  const Pixels px{rgb};
  // The box's border band is mostly skin: what counts as red is measured against it, since
  // under warm light or on a flushed face the skin itself is red by any fixed measure.
  const int32_t band = std::max(1, std::min(w, h) / 12);
  std::vector<Colour> border;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      if (x < x0 + band || x >= x1 - band || y < y0 + band || y >= y1 - band)
        border.push_back(px.rgb(x, y));
  const Colour skin = medianColour(border);
  // The ratio, not the excess, tells a dark red pupil from bright warm skin: such a pupil is
  // 2 to 3 times as red as green and blue, by some 50 levels, and the skin 1.3 to 1.5 times, by
  // as many levels or more.
  const double minRatio = std::max(1.5, skin[0] / gbOf(skin) + 0.3);
  constexpr double kMinExcess = 25.0;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<float> ratio(n), excess(n);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Colour c = px.rgb(x0 + x, y0 + y);
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      ratio[i] = static_cast<float>(c[0] / gbOf(c));
      excess[i] = static_cast<float>(c[0] - gbOf(c));
    }
  auto index = [w](int32_t x, int32_t y) {
    return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
  };
  bool found = false;
  double bestContrast = 0.0;
  std::vector<int32_t> label(n);
  std::vector<size_t> stack, members;
  std::vector<uint8_t> outside;
  std::vector<std::pair<int32_t, int32_t>> flood;
  // Patches at rising levels of red: a pupil joined at the lowest level to a reddish lid or eye
  // corner stands apart at a higher one, where it is round.
  for (int level = 0; level < 4; ++level) {
    const float minR = static_cast<float>(minRatio + 0.5 * level);
    auto red = [&](size_t i) { return ratio[i] >= minR && excess[i] >= kMinExcess; };
    std::fill(label.begin(), label.end(), -1);
    int32_t next = 0;
    for (size_t seed = 0; seed < n; ++seed) {
      if (!red(seed) || label[seed] >= 0) continue;
      // One patch, eight-connected.
      const int32_t id = next++;
      members.clear();
      stack.assign(1, seed);
      label[seed] = id;
      int32_t bx0 = w, by0 = h, bx1 = -1, by1 = -1;
      double weight = 0.0;
      while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        members.push_back(i);
        const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(w));
        const int32_t y = static_cast<int32_t>(i / static_cast<size_t>(w));
        bx0 = std::min(bx0, x);
        bx1 = std::max(bx1, x);
        by0 = std::min(by0, y);
        by1 = std::max(by1, y);
        weight += excess[i];
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            const size_t j = index(xx, yy);
            if (red(j) && label[j] < 0) {
              label[j] = id;
              stack.push_back(j);
            }
          }
      }
      // A patch cut by the box's edge is part of something larger than a pupil.
      if (bx0 == 0 || by0 == 0 || bx1 == w - 1 || by1 == h - 1) continue;
      const int32_t bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
      // Holes (a catchlight, a glint on glasses) are pixels of the bounding box that no path of
      // pixels outside the patch joins to its edge.
      outside.assign(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0);
      auto local = [&](int32_t x, int32_t y) {
        return static_cast<size_t>(y - by0) * static_cast<size_t>(bw) + static_cast<size_t>(x - bx0);
      };
      auto inPatch = [&](int32_t x, int32_t y) { return label[index(x, y)] == id; };
      flood.clear();
      for (int32_t y = by0; y <= by1; ++y)
        for (int32_t x = bx0; x <= bx1; ++x)
          if ((x == bx0 || x == bx1 || y == by0 || y == by1) && !inPatch(x, y)) {
            outside[local(x, y)] = 1;
            flood.emplace_back(x, y);
          }
      while (!flood.empty()) {
        const auto [x, y] = flood.back();
        flood.pop_back();
        const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : nb) {
          if (q[0] < bx0 || q[0] > bx1 || q[1] < by0 || q[1] > by1) continue;
          if (outside[local(q[0], q[1])] || inPatch(q[0], q[1])) continue;
          outside[local(q[0], q[1])] = 1;
          flood.emplace_back(q[0], q[1]);
        }
      }
      double filled = 0.0, sx = 0.0, sy = 0.0;
      for (int32_t y = by0; y <= by1; ++y)
        for (int32_t x = bx0; x <= bx1; ++x)
          if (!outside[local(x, y)]) {
            filled += 1.0;
            sx += x;
            sy += y;
          }
      const double radius = std::sqrt(filled / kPi);
      const double fill = filled / (0.25 * kPi * bw * bh);
      const double aspect = static_cast<double>(bw) / bh;
      if (radius < 1.5 || radius > 0.25 * std::min(w, h) || fill < 0.6 || aspect < 0.5 ||
          aspect > 2.0)
        continue;
      // The pupil is the patch whose red ends most sharply at its edge: a brown iris is reddish
      // too, and joins the pupil at the lower levels, but the step of red from the pupil to the
      // iris is larger than the one from the pupil and iris together to the white.
      const PointF mid{sx / filled, sy / filled};
      double ringSum = 0.0, ringCount = 0.0;
      const double ringOuter = 1.4 * radius + 1.0;
      for (double y = std::floor(mid.y - ringOuter); y <= mid.y + ringOuter; y += 1.0)
        for (double x = std::floor(mid.x - ringOuter); x <= mid.x + ringOuter; x += 1.0) {
          const double d = std::hypot(x - mid.x, y - mid.y);
          if (d <= radius + 0.5 || d > ringOuter || x < 0 || y < 0 || x >= w || y >= h) continue;
          ringSum += std::max(0.0f, excess[index(static_cast<int32_t>(x), static_cast<int32_t>(y))]);
          ringCount += 1.0;
        }
      const double contrast =
          weight / static_cast<double>(members.size()) - (ringCount > 0 ? ringSum / ringCount : 0.0);
      if (found && contrast <= bestContrast) continue;
      found = true;
      bestContrast = contrast;
      double r = 0.0, gb = 0.0;
      for (size_t i : members) {
        const Colour c = px.rgb(x0 + static_cast<double>(i % static_cast<size_t>(w)),
                                y0 + static_cast<double>(i / static_cast<size_t>(w)));
        r += c[0];
        gb += gbOf(c);
      }
      spot.centre = {x0 + sx / filled, y0 + sy / filled};
      spot.radius = radius;
      spot.area = filled;
      spot.fill = fill;
      spot.aspect = aspect;
      spot.redness = r / std::max(1.0, gb);
      spot.skin = skin;
    }
  }
  return found;
}

EyeEvidence checkEye(const PixelView& rgb, const RedSpot& spot, double angle) {
  EyeEvidence ev;
  const Pixels px{rgb};
  // The eye's frame with its origin on the spot.
  EyeFrame f;
  f.origin = spot.centre;
  f.ex = {std::cos(angle), std::sin(angle)};
  f.ey = {-f.ex.y, f.ex.x};
  auto at = [&f](double u, double v) { return f.toImage(u, v); };
  const double r = std::max(1.0, spot.radius);
  // The iris border: the circle around the spot, up to three times its radius, whose side arcs
  // (the lids hide the top and bottom) step most from darker inside to brighter outside. A red
  // pupil that fills the iris has its own edge as that border.
  std::vector<PointF> dirs;
  for (int a = -50; a <= 50; a += 5) {
    const double t = a * kPi / 180.0;
    dirs.push_back({std::cos(t), std::sin(t)});
    dirs.push_back({-std::cos(t), std::sin(t)});
  }
  const double rhoStep = std::max(0.25, r / 16.0);
  std::vector<double> radii, steps;
  for (double rho = r; rho <= 3.5 * r + 1e-9; rho += rhoStep) {
    const double delta = std::max(1.0, 0.12 * rho);
    double sum = 0.0;
    for (const PointF& d : dirs) {
      const PointF o = at(d.x * (rho + delta), d.y * (rho + delta));
      const PointF i = at(d.x * (rho - delta), d.y * (rho - delta));
      sum += px.luma(o.x, o.y) - px.luma(i.x, i.y);
    }
    radii.push_back(rho);
    steps.push_back(sum / static_cast<double>(dirs.size()));
  }
  // A sharp border holds the step at its top while the samples on either side still straddle
  // it: the border is the middle of that plateau.
  const size_t top = static_cast<size_t>(std::max_element(steps.begin(), steps.end()) - steps.begin());
  ev.irisStep = steps[top];
  size_t lo = top, hi = top;
  while (lo > 0 && steps[lo - 1] >= 0.97 * ev.irisStep) --lo;
  while (hi + 1 < steps.size() && steps[hi + 1] >= 0.97 * ev.irisStep) ++hi;
  ev.irisRadius = 0.5 * (radii[lo] + radii[hi]);
  const double R = ev.irisRadius;
  {
    const double delta = std::max(1.0, 0.12 * R);
    double side[2] = {0.0, 0.0};
    int steady = 0;
    for (size_t k = 0; k < dirs.size(); ++k) {
      const PointF& d = dirs[k];
      const PointF o = at(d.x * (R + delta), d.y * (R + delta));
      const PointF i = at(d.x * (R - delta), d.y * (R - delta));
      const double step = px.luma(o.x, o.y) - px.luma(i.x, i.y);
      side[d.x < 0 ? 0 : 1] += step / (0.5 * static_cast<double>(dirs.size()));
      if (step >= 8.0) ++steady;
    }
    ev.irisSides[0] = side[0];
    ev.irisSides[1] = side[1];
    ev.irisSteady = steady / static_cast<double>(dirs.size());
  }
  const double grid = std::max(0.5, R / 10.0);
  // The iris proper: the ring between the red spot and the border, or the spot itself when the
  // ring is under a pixel wide.
  std::vector<double> lumas;
  const double inner = R - r >= 1.0 ? r : 0.0;
  for (double v = -R; v <= R; v += grid)
    for (double u = -R; u <= R; u += grid) {
      const double d = std::hypot(u, v);
      if (d < inner || d > R) continue;
      const PointF p = at(u, v);
      lumas.push_back(px.luma(p.x, p.y));
    }
  ev.irisLuma = median(lumas);
  // Median colour of a band in the eye's frame.
  auto band = [&](double u0, double u1, double v0, double v1) {
    std::vector<Colour> cs;
    for (double v = v0; v <= v1 + 1e-9; v += grid)
      for (double u = u0; u <= u1 + 1e-9; u += grid) {
        const PointF p = at(u, v);
        cs.push_back(px.rgb(p.x, p.y));
      }
    return medianColour(cs);
  };
  auto distance = [](const Colour& a, const Colour& b) {
    const double len = std::max(1.0, std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2])) / len;
  };
  // The white: a band just outside the iris along the eye line, on each side.
  const double skinHi = std::max({spot.skin[0], spot.skin[1], spot.skin[2]});
  const double skinChroma =
      skinHi > 0 ? (skinHi - std::min({spot.skin[0], spot.skin[1], spot.skin[2]})) / skinHi : 0.0;
  const double gap = 1.1 * R + 0.5, depth = std::max(2.0, 0.5 * R);
  const double reach = 1.6 * R + 1.0;
  for (int s = 0; s < 2; ++s) {
    const double u0 = s == 0 ? -gap - depth : gap, u1 = u0 + depth;
    const Colour white = band(u0, u1, -0.25 * R, 0.25 * R);
    const double hi = std::max({white[0], white[1], white[2]});
    const double lo = std::min({white[0], white[1], white[2]});
    ev.whiteLuma[s] = lumaOf(white);
    ev.whiteChroma[s] = hi > 0 ? (hi - lo) / hi : 0.0;
    ev.whiteRed[s] = white[0] / gbOf(white);
    // White: brighter than the iris, and no more coloured than the skin around the eye (on the
    // real flash photos the white read here is at most 0.27 in chroma and 1.28 in redness, and
    // within 0.01 of the skin's chroma where the skin itself is grey).
    if (ev.whiteLuma[s] < ev.irisLuma + 20.0 || ev.whiteChroma[s] > std::min(0.3, skinChroma + 0.02) ||
        ev.whiteRed[s] > 1.35)
      continue;
    // The lids: going up and down from the white, the rows of the band turn to another colour
    // (the lid margin, lashes, the skin of the lid) within the height of the iris. Beside a red
    // disc on skin or cloth the colour goes on.
    // A row differs from the white by its brightness, its colour or its redness (the skin of a
    // lid is warmer than the white even where it is as bright), over two rows in a row, so that
    // a single row of noise or texture is no lid.
    const double whiteRedness = white[0] / gbOf(white);
    auto differs = [&](double row) {
      const Colour c = band(u0, u1, row, row);
      return std::fabs(lumaOf(c) - ev.whiteLuma[s]) >= 20.0 || distance(c, white) >= 0.15 ||
             std::fabs(c[0] / gbOf(c) - whiteRedness) >= 0.1;
    };
    double lid[2] = {0.0, 0.0};
    for (int t = 0; t < 2; ++t) {
      const double sign = t == 0 ? -1.0 : 1.0;
      for (double v = grid; v <= reach + 1e-9; v += grid) {
        if (differs(sign * v) && differs(sign * (v + grid))) {
          lid[t] = v / R;
          break;
        }
      }
    }
    const bool both = lid[0] > 0.0 && lid[1] > 0.0;
    const bool bestSoFar = ev.whiteSide < 0 || (both && !(ev.lidAt[0] > 0.0 && ev.lidAt[1] > 0.0)) ||
                           ev.whiteLuma[s] > ev.whiteLuma[ev.whiteSide];
    if (bestSoFar) {
      ev.whiteSide = s;
      ev.lidAt[0] = lid[0];
      ev.lidAt[1] = lid[1];
    }
  }
  // The border must be a circle around the spot: a step on most of its directions, not one
  // edge of the background on one side; and not at the search's bound.
  if (ev.irisStep < 25.0 || ev.irisSteady < 0.6 || R < 1.15 * r || R > 3.4 * r) {
    ev.refusal = "no iris around the red spot";
  } else if (ev.whiteSide < 0) {
    ev.refusal = "no white of the eye beside the red spot";
  } else if (ev.lidAt[0] <= 0.0) {
    ev.refusal = "the white beside the red spot goes on above it: no upper lid";
  } else if (ev.lidAt[1] <= 0.0) {
    ev.refusal = "the white beside the red spot goes on below it: no lower lid";
  } else {
    ev.eye = true;
  }
  return ev;
}

std::vector<EyeGroup> redEyesFrom(const PixelView& rgb, const std::vector<EyeBox>& boxes,
                                  const std::vector<CoveredEye>& covered,
                                  std::vector<FoundEye>* refused) {
  Pyramid pyramid(rgb);
  return redEyesAt(pyramid, boxes, covered, refused);
}

namespace {

std::vector<EyeGroup> redEyesAt(Pyramid& pyramid, const std::vector<EyeBox>& boxes,
                                const std::vector<CoveredEye>& covered,
                                std::vector<FoundEye>* refused) {
  // One spot per pupil: boxes of both cascades and neighbouring scales hold the same one.
  std::vector<FoundEye> spots;
  std::vector<std::vector<EyeBox>> held;  // the boxes that held each spot
  std::vector<Pyramid::Level> levels;     // where each spot was read
  for (const EyeBox& b : boxes) {
    FoundEye e;
    const Pyramid::Level level = pyramid.levelFor(b);
    if (!redSpotIn(level.view, level.box(b), e.spot)) continue;
    e.spot = spotToFull(e.spot, level);
    bool isCovered = false;
    for (const CoveredEye& ce : covered)
      if (std::hypot(e.spot.centre.x - ce.centre.x, e.spot.centre.y - ce.centre.y) <= ce.radius)
        isCovered = true;
    if (isCovered) continue;
    e.hits = b.hits;
    e.box = b;
    bool merged = false;
    for (size_t k = 0; k < spots.size() && !merged; ++k) {
      FoundEye& s = spots[k];
      if (std::hypot(s.spot.centre.x - e.spot.centre.x, s.spot.centre.y - e.spot.centre.y) <=
          std::max(s.spot.radius, e.spot.radius)) {
        if (e.spot.area > s.spot.area) {
          s.spot = e.spot;
          levels[k] = level;
        }
        s.hits += e.hits;
        held[k].push_back(b);
        merged = true;
      }
    }
    if (!merged) {
      spots.push_back(e);
      held.push_back({b});
      levels.push_back(level);
    }
  }
  // The evidence along an eye line, then the detector's box: on the real flash photos the
  // cascades frame an eye with its iris radius at 0.13 to 0.27 of the box and its pupil within a
  // sixth of the box from the middle. A red spot in a box several times the size of its iris
  // (a nostril, a glint in a corner of the eye) is not the eye the detector saw.
  auto check = [&](FoundEye& e, size_t k, double angle) {
    e.angle = angle;
    e.evidence = checkEye(levels[k].view, spotToLevel(e.spot, levels[k]), angle);
    e.evidence.irisRadius *= levels[k].factor;
    if (!e.evidence.eye) return;
    double best = 1e9;
    for (const EyeBox& b : held[k]) {
      const double size = std::max(1, b.width);
      const double dx = (e.spot.centre.x - b.left) / size - 0.5;
      const double dy = (e.spot.centre.y - b.top) / std::max(1, b.height) - 0.5;
      const double fit = e.evidence.irisRadius / size;
      if (std::fabs(dx) > 0.25 || std::fabs(dy) > 0.25 || fit < 0.1 || fit > 0.35) continue;
      const double off = std::fabs(std::log(fit / 0.18));
      if (off < best) {
        best = off;
        e.box = b;
      }
    }
    if (best > 1e8) {
      e.evidence.eye = false;
      e.evidence.refusal = "the detector's box does not frame an eye around this iris";
    }
  };
  for (size_t k = 0; k < spots.size(); ++k) check(spots[k], k, 0.0);

  // Pairs: pupils of like size whose distance is that of two eyes of one face (the pupils of an
  // adult are about ten iris radii apart, fewer on a turned face), checked again along the
  // line between them.
  struct Pair {
    size_t a, b;
    double cost;
    FoundEye ea, eb;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < spots.size(); ++i)
    for (size_t j = i + 1; j < spots.size(); ++j) {
      const FoundEye* l = &spots[i];
      const FoundEye* r = &spots[j];
      if (r->spot.centre.x < l->spot.centre.x) std::swap(l, r);
      const double dx = r->spot.centre.x - l->spot.centre.x, dy = r->spot.centre.y - l->spot.centre.y;
      const double angle = std::atan2(dy, dx);
      if (std::fabs(angle) > 40.0 * kPi / 180.0) continue;
      const double sizeRatio = std::max(l->spot.radius, r->spot.radius) /
                               std::max(0.5, std::min(l->spot.radius, r->spot.radius));
      if (sizeRatio > 1.8) continue;
      Pair p{i, j, 0.0, *l, *r};
      check(p.ea, l == &spots[i] ? i : j, angle);
      check(p.eb, l == &spots[i] ? j : i, angle);
      if (!p.ea.evidence.eye || !p.eb.evidence.eye) continue;
      const double iris = 0.5 * (p.ea.evidence.irisRadius + p.eb.evidence.irisRadius);
      const double apart = std::hypot(dx, dy) / std::max(1.0, iris);
      if (apart < 4.0 || apart > 16.0) continue;
      p.cost = std::fabs(std::log(apart / 10.0)) + std::log(sizeRatio);
      pairs.push_back(p);
    }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.cost < y.cost; });
  std::vector<uint8_t> used(spots.size(), 0);
  std::vector<EyeGroup> groups;
  for (const Pair& p : pairs) {
    if (used[p.a] || used[p.b]) continue;
    used[p.a] = used[p.b] = 1;
    EyeGroup g;
    g.eyes = {p.ea, p.eb};
    g.roll = p.ea.angle * 180.0 / kPi;
    groups.push_back(g);
  }
  for (size_t i = 0; i < spots.size(); ++i) {
    if (used[i]) continue;
    if (spots[i].evidence.eye) {
      EyeGroup g;
      g.eyes = {spots[i]};
      groups.push_back(g);
    } else if (refused) {
      refused->push_back(spots[i]);
    }
  }
  std::sort(groups.begin(), groups.end(), [](const EyeGroup& a, const EyeGroup& b) {
    return a.eyes[0].spot.centre.x < b.eyes[0].spot.centre.x;
  });
  return groups;
}

}  // namespace

std::vector<CoveredEye> coveredBy(const std::vector<FaceFinding>& faces) {
  std::vector<CoveredEye> out;
  for (const FaceFinding& f : faces)
    for (const EyeFinding& e : f.eyes) {
      out.push_back({lerp(e.contour[0], e.contour[6], 0.5), 0.75 * e.width});
      out.push_back({e.pupil, 3.0 * e.irisRadius});
    }
  return out;
}

bool findEyeRecords(EyeDetector& detector, const PixelView& grey, const PixelView& rgb,
                    const std::vector<FaceFinding>& faces, std::vector<FaceLandmarks>& records,
                    std::string& error) {
  records.clear();
  std::vector<EyeBox> boxes;
  if (!detector.find(grey, boxes, error)) return false;
  Pyramid pyramid(rgb);
  for (const EyeGroup& g : redEyesAt(pyramid, boxes, coveredBy(faces), nullptr)) {
    LocalEye local[2];
    const LocalEye* kept[2] = {nullptr, nullptr};
    for (size_t k = 0; k < g.eyes.size(); ++k) {
      // The eye's fits at the level its checks read, the found points in full-image pixels.
      const RedSpot& spot = g.eyes[k].spot;
      const Pyramid::Level level = pyramid.levelFor(g.eyes[k].box);
      local[k] = eyeAt(level.view, level.toLevel(spot.centre), spot.radius / level.factor);
      if (!local[k].found) continue;
      EyeFinding& e = local[k].eye;
      for (PointF& p : e.contour) p = level.toFull(p);
      for (PointF& p : e.modelContour) p = level.toFull(p);
      e.pupil = level.toFull(e.pupil);
      e.irisRadius *= level.factor;
      e.width *= level.factor;
      kept[k] = &local[k];
    }
    if (kept[0] || kept[1]) records.push_back(recordOfEyes(kept[0], kept[1], rgb.width, rgb.height));
  }
  return true;
}

}  // namespace ocu_tools
