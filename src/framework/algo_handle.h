// The handle behind OcumendHandle: configuration plus the current call's images and faces.
#pragma once

#include <string>
#include <vector>

#include "framework/binocular_marked.h"
#include "framework/ocumend_config.h"
#include "orva_ocumend_api.h"

struct AlgoHandle {
  bool deRedEnable = false;
  std::string deRedMethod;
  int32_t levelDebug = 1;
  DumpControl dumpControl;
  DrawControl drawControl;
  CheckControl checkControl;
  RefineControl refineControl;
  POImage pSrcImg = nullptr;  // valid only during the call that stored it
  POImage pDstImg = nullptr;
  std::vector<BinocularMarked> oosMarked;
};
