// The checker's thresholds of the tests' own configuration (support/shipped_config.h, fixed
// apart from config/default.json), for tests that build processor contexts without reading a
// file.
#pragma once

#include "framework/ocumend_config.h"

namespace ocu_test {

// As the configuration reader fills them in from that text.
inline CheckControl shippedCheckControl() {
  CheckControl c;
  c.thresholdPose = 30.0f;
  c.thresholdScore = 0.5f;
  c.thresholdEyeSize = 12.0f;
  c.thresholdIrisRadius = 3.0f;
  c.thresholdOpened2Radius = 1.2f;
  c.ratioRadiusHalf2HalfMin = 0.6f;
  c.ratioRadiusHalf2HalfMax = 1.6667f;
  c.rangeEyeballYawAngle = 90.0f;
  c.rangeEyeballPitchAngle = 60.0f;
  c.thresholdEyeballDefAngle = 40.0f;
  c.thresholdRed2avgOfGB = 1.8f;
  return c;
}

}  // namespace ocu_test
