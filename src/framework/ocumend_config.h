// Configuration groups read from the JSON file (and the Init parameters), copied into the
// processor context at every run and into each processor at every process call.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

struct DumpControl {
  bool enable = false;  // master switch of all dumps and of the marks drawing
  bool dumpInput = false;
  bool dumpOutput = false;
  bool dumpComponentMasks = false;
  bool dumpRefinedMasks = false;
  bool dumpSamples = false;
  std::string path;
};

struct DrawControl {
  bool enable = false;
  int32_t radius = 0;
  int32_t color = 0;  // 0xRRGGBB
};

struct CheckControl {
  float thresholdPose = 0.0f;
  float thresholdScore = 0.0f;
  float thresholdEyeSize = 0.0f;
  float thresholdIrisRadius = 0.0f;
  float thresholdOpened2Radius = 0.0f;
  float ratioRadiusHalf2HalfMin = 0.0f;
  float ratioRadiusHalf2HalfMax = 0.0f;
  float rangeEyeballYawAngle = 0.0f;
  float rangeEyeballPitchAngle = 0.0f;
  float thresholdEyeballDefAngle = 0.0f;
  float thresholdRed2avgOfGB = 0.0f;
  // Optional: a pupil is red only when its mean red also exceeds the mean of its green and blue
  // by this many levels. The ratio alone calls near-black pupils in warm light red (a ratio of
  // tiny values); minus infinity, the value when the key is absent, keeps the ratio alone.
  float thresholdPupilRedExcess = -std::numeric_limits<float>::infinity();
  // Optional: a pupil is red only when its excess of red (as above) also stands this many levels
  // above the smaller of the iris ring's and the white's. A warm light makes a dark pupil's mean
  // skin-like, as red by the excess as a weak red pupil, but it reddens the eye around it too;
  // minus infinity, the value when the key is absent, leaves this test out.
  float thresholdPupilRedContrast = -std::numeric_limits<float>::infinity();
};

struct RefineControl {
  float scaleOfRedRatio = 0.0f;
  float scaleSigmaOfGuass = 0.0f;
  float scaleRadiusOfGuide = 0.0f;
  float scaleEpsilonOfGuide = 0.0f;
};
