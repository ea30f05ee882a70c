// One Init / Process / Uninit round through the public entry points, as a host makes it, over a
// painted portrait and its landmark records. Shared by the end-to-end and pipeline tests.
#pragma once

#include <string>

#include "portrait/portrait.h"

namespace ocu_test {

struct ProcessRun {
  std::string configPath;
  std::string dumpPath;  // dumps are switched on when not empty
  int levelDebug = 6;
};

// The result of orvaOcumendProcess, or -1 when Init refuses the configuration (reported as a
// test failure). With `dst` null the call treats `src` in place; otherwise `dst` starts as a copy
// of `src` and receives the result, and `src` is left as it was.
int processOnce(const ProcessRun& run, ocu_portrait::Portrait& src, ocu_portrait::Portrait* dst);

// A 320x240 portrait with one frontal face of 200 pixels centred at (160, 140).
ocu_portrait::PortraitOptions oneFaceOptions(const ocu_portrait::FacePlacement& placement);

}  // namespace ocu_test
