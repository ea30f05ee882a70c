// Heap of one orvaOcumendProcess call with dumps off, counted by an allocator that replaces
// malloc in this program: the call needs a bounded amount beyond the caller's images, the same
// for a small and a large photograph of the same faces, and gives back all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "support/shipped_config.h"
#include "support/heap_counter.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string configText() { return ocu_test::ShippedConfig().allDumps(true).text(); }

// Two faces with red pupils whose eyes are about 120x54 pixels, whatever the frame size.
ocu_portrait::Portrait twoFaces(int width, int height) {
  ocu_portrait::PortraitOptions options;
  options.width = width;
  options.height = height;
  options.seed = 12;
  options.noise = 0;
  for (int i = 0; i < 2; ++i) {
    ocu_portrait::FacePlacement placement;
    placement.centerX = width * (1 + 2 * i) / 4;
    placement.centerY = height / 2;
    placement.faceWidth = 550;
    options.facePlacements.push_back(placement);
  }
  return ocu_portrait::makePortrait(options);
}

struct Measured {
  int ret = -1;
  int changedBytes = 0;  // destination bytes the treatment rewrote
  ocu_heap::Usage heap;
};

class ProcessHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ocu_heap::kCounting) GTEST_SKIP() << "a sanitizer brings its own allocator";
    tmp = std::make_unique<ocu_test::UniqueTempDir>("process_heap");
    dir = tmp->path();
    configPath = (dir / "config.json").string();
    std::ofstream(configPath) << configText();
  }
  void TearDown() override { tmp.reset(); }

  // Two calls on one handle, each measured from just before it to just after it. The dump
  // switches of the configuration are all on, the Init switch off: nothing may be written.
  Measured processOnce(int width, int height, bool inPlace) {
    ocu_portrait::Portrait src = twoFaces(width, height);
    ocu_portrait::Portrait dst = src;
    ocu_tools::LandmarkRecords records(ocu_portrait::landmarksOf(src.faces));
    OrvaOcumendInitParam param{};
    param.levelDebug = 6;
    param.dumpEnable = 0;
    param.pathJson = configPath.c_str();
    const std::string dumps = (dir / "dumps").string();
    param.dumpPath = dumps.c_str();
    OcumendHandle handle = orvaOcumendInit(&param);
    Measured m;
    if (handle == nullptr) {
      ADD_FAILURE() << "orvaOcumendInit refused the configuration";
      return m;
    }
    OImage srcImg = src.image();
    OImage dstImg = dst.image();
    // The first call also sets up what lives as long as the process or the handle (the face
    // list stays in the handle until the next call); the second one shows the steady state.
    for (int call = 0; call < 2; ++call) {
      dst.luma = src.luma;
      dst.chroma = src.chroma;
      ocu_heap::Scope scope;
      m.ret = inPlace ? orvaOcumendProcess(handle, records.faceInfo(), &dstImg, &dstImg)
                      : orvaOcumendProcess(handle, records.faceInfo(), &srcImg, &dstImg);
      const ocu_heap::Usage u = scope.finish();
      if (m.ret != 0) break;
      m.heap.peakAbove = std::max(m.heap.peakAbove, u.peakAbove);
      m.heap.largest = std::max(m.heap.largest, u.largest);
      m.heap.calls = u.calls;
      m.heap.leftOver = u.leftOver;
    }
    EXPECT_EQ(orvaOcumendUninit(handle), 0);
    for (size_t i = 0; i < src.luma.size(); ++i) m.changedBytes += src.luma[i] != dst.luma[i];
    for (size_t i = 0; i < src.chroma.size(); ++i) m.changedBytes += src.chroma[i] != dst.chroma[i];
    EXPECT_FALSE(fs::exists(dumps)) << "dumps written with dumps off";
    return m;
  }

  std::unique_ptr<ocu_test::UniqueTempDir> tmp;
  fs::path dir;
  std::string configPath;
};

TEST_F(ProcessHeap, BoundedAndIndependentOfTheFrameSize) {
  constexpr int64_t kMiB = 1 << 20;
  const Measured small = processOnce(1200, 900, false);
  const Measured large = processOnce(4000, 3000, false);
  const Measured inPlace = processOnce(4000, 3000, true);
  for (const Measured* m : {&small, &large, &inPlace}) {
    ASSERT_EQ(m->ret, 0);
    // All four red pupils were treated: each eye rewrites a few thousand bytes.
    EXPECT_GT(m->changedBytes, 4 * 1000);
    EXPECT_GT(m->heap.peakAbove, 0);
    EXPECT_LT(m->heap.peakAbove, kMiB);
    EXPECT_LT(m->heap.largest, kMiB / 4);
    EXPECT_EQ(m->heap.leftOver, 0) << "a second call keeps memory after it returns";
  }
  // The large frame holds 8.5 MB more pixels than the small one; the call's heap may differ
  // only by the lengths of a few printed numbers.
  EXPECT_LT(std::llabs(large.heap.peakAbove - small.heap.peakAbove), 4096)
      << "small " << small.heap.peakAbove << " bytes, large " << large.heap.peakAbove << " bytes";
  EXPECT_EQ(large.changedBytes, inPlace.changedBytes);
  std::printf("peak heap of one call beyond the images: %lld bytes at 1200x900, %lld bytes at "
              "4000x3000 (in place %lld), %lld allocations\n",
              static_cast<long long>(small.heap.peakAbove),
              static_cast<long long>(large.heap.peakAbove),
              static_cast<long long>(inPlace.heap.peakAbove),
              static_cast<long long>(large.heap.calls));
}

}  // namespace
