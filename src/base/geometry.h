// Plane and space geometry of landmarks: midpoints, distances, projections and rotations in
// single precision, shared by the posture estimate, the mask projection and the refiner.
#pragma once

#include "orva_ocumend_api.h"

namespace geometry {

struct Vec2f {
  float x = 0.0f;
  float y = 0.0f;
};

struct Vec3f {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

constexpr double kPi = 3.141592653589793;

// float(double(deg) * pi / 180); the trigonometric functions below then work in single precision.
float degToRad(float deg);
float sinDeg(float deg);
float cosDeg(float deg);

// ((a.x + b.x + 1) / 2, (a.y + b.y + 1) / 2), truncating toward zero. The sums are formed in
// 64 bits, so coordinates at the ends of the int32 range do not overflow; the result always fits.
Coord midpoint(const Coord &a, const Coord &b);

// float(hypot(double(a.x - b.x), double(a.y - b.y))).
float distance(const Coord &a, const Coord &b);

// Unit vector from a to b, (0, 0) when the points coincide.
Vec2f unitVector(const Coord &a, const Coord &b);

// Signed length of (p - origin) along the direction d.
float projection(const Coord &p, const Coord &origin, const Vec2f &d);

// Rotations about the origin by an angle in degrees.
Vec3f rotateYZ(const Vec3f &v, float deg);  // y' = y c - z s, z' = y s + z c
Vec3f rotateZX(const Vec3f &v, float deg);  // x' = x c + z s, z' = z c - x s
Vec3f rotateXY(const Vec3f &v, float deg);  // x' = x c - y s, y' = x s + y c

}  // namespace geometry
