#include "base/geometry.h"

#include <cmath>
#include <cstdint>

namespace geometry {

float degToRad(float deg) { return static_cast<float>(static_cast<double>(deg) * kPi / 180.0); }

float sinDeg(float deg) { return std::sin(degToRad(deg)); }

float cosDeg(float deg) { return std::cos(degToRad(deg)); }

namespace {

// Differences of landmark coordinates are formed in 64 bits: two int32 values can be more
// than INT32_MAX apart.
inline float diff(int32_t to, int32_t from) {
  return static_cast<float>(static_cast<int64_t>(to) - static_cast<int64_t>(from));
}

inline int32_t halfRoundedUp(int32_t a, int32_t b) {
  // |a + b + 1| / 2 never exceeds INT32_MAX in magnitude, so the result fits again.
  return static_cast<int32_t>((static_cast<int64_t>(a) + b + 1) / 2);
}

}  // namespace

Coord midpoint(const Coord &a, const Coord &b) {
  return Coord{halfRoundedUp(a.x, b.x), halfRoundedUp(a.y, b.y)};
}

float distance(const Coord &a, const Coord &b) {
  // Each int32 is exact in a double and so is their difference.
  const double dx = static_cast<double>(a.x) - static_cast<double>(b.x);
  const double dy = static_cast<double>(a.y) - static_cast<double>(b.y);
  return static_cast<float>(std::hypot(dx, dy));
}

Vec2f unitVector(const Coord &a, const Coord &b) {
  const float dx = diff(b.x, a.x);
  const float dy = diff(b.y, a.y);
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len > 0.0f) return Vec2f{dx / len, dy / len};
  return Vec2f{0.0f, 0.0f};
}

float projection(const Coord &p, const Coord &origin, const Vec2f &d) {
  return d.x * diff(p.x, origin.x) + d.y * diff(p.y, origin.y);
}

Vec3f rotateYZ(const Vec3f &v, float deg) {
  const float s = sinDeg(deg);
  const float c = cosDeg(deg);
  return Vec3f{v.x, v.y * c - v.z * s, v.y * s + v.z * c};
}

Vec3f rotateZX(const Vec3f &v, float deg) {
  const float s = sinDeg(deg);
  const float c = cosDeg(deg);
  return Vec3f{v.x * c + v.z * s, v.y, v.z * c - v.x * s};
}

Vec3f rotateXY(const Vec3f &v, float deg) {
  const float s = sinDeg(deg);
  const float c = cosDeg(deg);
  return Vec3f{v.x * c - v.y * s, v.x * s + v.y * c, v.z};
}

}  // namespace geometry
