// The tests' own configuration text: the thresholds and scales that the recorded digests and
// tables were made with, fixed here so that choosing other values for config/default.json never
// moves them; the method and the dump and drawing switches chosen by the caller. Header-only so
// that benchmarks can use it without the test support library.
#pragma once

#include <string>

namespace ocu_test {

struct ShippedConfig {
  std::string method = "delphi";
  bool dumpInput = false;
  bool dumpOutput = false;
  bool dumpComponentMasks = false;
  bool dumpRefinedMasks = false;
  bool dumpSamples = false;
  bool draw = false;

  // Every dump and the drawing on or off together.
  ShippedConfig &allDumps(bool on) {
    dumpInput = dumpOutput = dumpComponentMasks = dumpRefinedMasks = dumpSamples = draw = on;
    return *this;
  }

  std::string text() const {
    auto flag = [](bool on) { return on ? std::string("1") : std::string("0"); };
    return R"({
  "enableDeRed": 1,
  "deRedMethod": ")" + method + R"(",
  "dumpControl": {"dumpInput": )" + flag(dumpInput) + R"(, "dumpOutput": )" + flag(dumpOutput) +
           R"(, "dumpComponentMasks": )" + flag(dumpComponentMasks) +
           R"(, "dumpRefinedMasks": )" + flag(dumpRefinedMasks) +
           R"(, "dumpSamples": )" + flag(dumpSamples) + R"(},
  "drawControl": {"enable": )" + flag(draw) + R"(, "radius": 2, "color": "0000FF"},
  "checkControl": {
    "thresholdPose": 30.0, "thresholdScore": 0.5, "thresholdEyeSize": 12.0,
    "thresholdIrisRadius": 3.0, "thresholdOpened2Radius": 1.2,
    "ratioRadiusHalf2HalfMin": 0.6, "ratioRadiusHalf2HalfMax": 1.6667,
    "rangeEyeballYawAngle": 90.0, "rangeEyeballPitchAngle": 60.0,
    "thresholdEyeballDefAngle": 40.0, "thresholdRed2avgOfGB": 1.8},
  "refineControl": {"scaleOfRedRatio": 150.0, "scaleSigmaOfGuass": 0.8,
                    "scaleRadiusOfGuide": 0.5, "scaleEpsilonOfGuide": 0.01}
})";
  }
};

}  // namespace ocu_test
