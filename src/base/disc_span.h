// The columns of one image row that lie within a disc around a centre: the rest of the row is
// provably farther than the disc's radius, so per-pixel work that can only matter inside the
// disc may skip it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ocu {

struct ColumnSpan {
  int32_t first = 0;  // inclusive
  int32_t end = 0;    // exclusive; first >= end when the row has no such column
};

// Columns x of a row of `width` pixels, dy rows from the centre column cx, that may satisfy
// (x - cx)^2 + dy^2 <= squaredRadius; every column outside the span has a larger squared
// distance. squaredRadius must be finite and non-negative.
inline ColumnSpan discSpan(double squaredRadius, int32_t dy, int32_t cx, int32_t width) {
  const double rest = squaredRadius - static_cast<double>(dy) * static_cast<double>(dy);
  ColumnSpan span;
  if (rest < 0.0) return span;
  // One column of slack for the rounding of the square root.
  const double half = std::floor(std::sqrt(rest)) + 1.0;
  const double first = std::max(0.0, static_cast<double>(cx) - half);
  const double end = std::min(static_cast<double>(width), static_cast<double>(cx) + half + 1.0);
  if (first >= end) return span;
  span.first = static_cast<int32_t>(first);
  span.end = static_cast<int32_t>(end);
  return span;
}

}  // namespace ocu
