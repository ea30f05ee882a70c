/*
 * Runs a painted portrait through a fresh handle, from Init to Uninit, and builds portrait options
 * around a fixed face position.
 */
#include "support/process_once.h"

#include <gtest/gtest.h>

#include "orva_ocumend_api.h"

namespace ocu_test {

int processOnce(const ProcessRun& run, ocu_portrait::Portrait& src, ocu_portrait::Portrait* dst) {
  ocu_tools::LandmarkRecords records(ocu_portrait::landmarksOf(src.faces));
  OrvaOcumendInitParam param{};
  param.levelDebug = run.levelDebug;
  param.dumpEnable = run.dumpPath.empty() ? 0 : 1;
  param.pathJson = run.configPath.c_str();
  param.dumpPath = run.dumpPath.c_str();
  OcumendHandle handle = orvaOcumendInit(&param);
  // EXPECT_NE records the failure but does not stop, so the return below keeps a null handle from
  // reaching Process and Uninit.
  EXPECT_NE(handle, nullptr) << run.configPath;
  if (handle == nullptr) return -1;
  OImage srcImg = src.image();
  int ret;
  if (dst == nullptr) {
    ret = orvaOcumendProcess(handle, records.faceInfo(), &srcImg, &srcImg);
  } else {
    *dst = src;
    OImage dstImg = dst->image();
    ret = orvaOcumendProcess(handle, records.faceInfo(), &srcImg, &dstImg);
  }
  // Uninit runs whatever Process returned; its own failure is reported here and leaves `ret`
  // unchanged.
  EXPECT_EQ(orvaOcumendUninit(handle), 0);
  return ret;
}

ocu_portrait::PortraitOptions oneFaceOptions(const ocu_portrait::FacePlacement& placement) {
  ocu_portrait::PortraitOptions options;
  options.width = 320;
  options.height = 240;
  ocu_portrait::FacePlacement s = placement;
  // Overrides the caller's centre and width; the placement's other fields, such as roll and gaze,
  // pass through.
  s.centerX = 160;
  s.centerY = 140;
  s.faceWidth = 200;
  options.facePlacements = {s};
  return options;
}

}  // namespace ocu_test
