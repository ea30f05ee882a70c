// How red a pixel is against green and blue, shared by the red map of the refiner and the delphi
// de-red method, which must agree on it pixel for pixel. Blue against green tells a magenta-red
// pupil from a skin or orange tone: their square-root ratio, clamped to [0.5, 1.5], weights
// r / (g + b).
#pragma once

#include <algorithm>
#include <cmath>


// How far the mean red of a region stands above the mean of its green and blue, in levels: the
// ratio test alone calls a near-black pupil in warm light red, a ratio of tiny values. The
// analyzer's decision and the diagnosis table's verdict both use this one expression.
inline float redExcess(const float (&rgb)[3]) { return rgb[0] - (rgb[1] + rgb[2]) * 0.5f; }

// How much redder the pupil is than the eye around it: its excess of red less the smaller of the
// iris ring's and the white's. A warm light reddens the whole eye and a dark pupil no more than
// the rest, while a flash reflection reddens the pupil alone, so this tells apart pupil means
// that the excess alone cannot.
inline float pupilRedContrast(const float (&rgbPupil)[3], const float (&rgbIris)[3],
                              const float (&rgbWhite)[3]) {
  return redExcess(rgbPupil) - std::min(redExcess(rgbIris), redExcess(rgbWhite));
}

inline float pixelRedness(int r, int g, int b) {
  const float rf = static_cast<float>(r);
  const float gf = static_cast<float>(g);
  const float bf = static_cast<float>(b);
  const float ratio = g >= 2 ? bf / gf : bf;
  float balance = std::sqrt(ratio);
  if (balance > 1.5f) balance = 1.5f;
  if (balance < 0.5f) balance = 0.5f;
  float sum = gf + bf;
  if (sum == 0.0f) sum = 1.0f;
  return rf / sum * balance;
}

// The same for a vector of pixels (L is a lane set: simd::Lanes4, simd::Lanes8), lane by lane in
// the same order of operations, so that every lane equals pixelRedness of its pixel. Both sides
// of each choice are computed for every lane; a division by a green of 0 or 1 is discarded.
template <typename L>
inline typename L::F pixelRednessLanes(typename L::F r, typename L::F g, typename L::F b) {
  using F = typename L::F;
  const F ratio = select(g >= L::splat(2.0f), b / g, b);
  F balance = sqrt(ratio);
  balance = select(balance > L::splat(1.5f), L::splat(1.5f), balance);
  balance = select(balance < L::splat(0.5f), L::splat(0.5f), balance);
  F sum = g + b;
  sum = select(sum == L::splat(0.0f), L::splat(1.0f), sum);
  return r / sum * balance;
}
