// Eyeball posture of one eye: written by the posture estimator, completed by the mask projector.
#pragma once

// All angles in degrees.
struct PostureEyeball {
  float relative[3] = {0.0f, 0.0f, 0.0f};  // rotation relative to the face: roll (always 0), yaw, pitch
  float absolute[3] = {0.0f, 0.0f, 0.0f};  // relative plus the face pose: roll, yaw, pitch
  float normUnit[3] = {0.0f, 0.0f, 0.0f};  // unit direction of the eyeball axis (x, y, z)
  float angleDef = 0.0f;                   // angle between normUnit and the line of sight (0, 0, -1)
  // Direction of the projected iris ellipse's minor axis, from the image's upward direction.
  // Filled by the mask projector, read by the refiner.
  float angleMinorAxis = 0.0f;
};
