// Internal marks of a face: the two eyes' contour and pupil points with their confidences.
#pragma once

#include <cstdint>
#include <vector>

#include "orva_ocumend_api.h"

using Coords = std::vector<Coord>;

struct Pose {
  float roll = 0.0f;
  float yaw = 0.0f;
  float pitch = 0.0f;
};

// Points 0 and 6 are the eye corners; 1..5 run along one lid, 7..11 along the other, so that
// 2 faces 10, 3 faces 9 and 4 faces 8.
struct ContourId {
  enum : int { CONTOUR_ID_COUNT = 12 };
};

// Point 1 is the pupil centre; 0 and 2 lie on the iris border on either side.
struct PupilId {
  enum : int { PUPIL_ID_COUNT = 3 };
};

struct MarkedPoints {
  Coords coords;
  std::vector<float> scores;
};

struct EyeMarked {
  MarkedPoints contour;  // ContourId::CONTOUR_ID_COUNT entries
  MarkedPoints pupil;    // PupilId::PUPIL_ID_COUNT entries
};

struct BinocularMarked {
  int32_t index = 0;  // position of the face in the host's array ("oo" in logs)
  Pose pose;
  std::vector<float> scoresOfRegion;
  EyeMarked left;
  EyeMarked right;
};
