// Two handles used from two threads at once, as a camera application does for a burst or a
// second camera: each handle with its own debug level, configuration and dump folder. Every
// call's result must be the bytes of the same call made alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "support/shipped_config.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Session {
  std::string config;
  std::string dumps;
  int levelDebug;
  ocu_portrait::Portrait photo;
};

// One handle, `rounds` calls on fresh copies of the photo; the treated bytes of every call.
std::vector<std::vector<uint8_t>> treat(const Session& s, int rounds, bool* ok) {
  OrvaOcumendInitParam param{};
  param.levelDebug = s.levelDebug;
  param.dumpEnable = 1;
  param.pathJson = s.config.c_str();
  param.dumpPath = s.dumps.c_str();
  OcumendHandle handle = orvaOcumendInit(&param);
  std::vector<std::vector<uint8_t>> out;
  if (handle == nullptr) {
    *ok = false;
    return out;
  }
  ocu_tools::LandmarkRecords records(ocu_portrait::landmarksOf(s.photo.faces));
  for (int i = 0; i < rounds; ++i) {
    ocu_portrait::Portrait src = s.photo;
    ocu_portrait::Portrait dst = s.photo;
    OImage srcImg = src.image();
    OImage dstImg = dst.image();
    if (orvaOcumendProcess(handle, records.faceInfo(), &srcImg, &dstImg) != 0) *ok = false;
    std::vector<uint8_t> bytes = dst.luma;
    bytes.insert(bytes.end(), dst.chroma.begin(), dst.chroma.end());
    out.push_back(std::move(bytes));
  }
  if (orvaOcumendUninit(handle) != 0) *ok = false;
  return out;
}

}  // namespace

TEST(TwoHandlesOnTwoThreads, EachCallGivesTheBytesItGivesAlone) {
  const ocu_test::UniqueTempDir tmp("ocu_two_handles_thread");
  const fs::path dir = tmp.path();
  Session sessions[2];
  const char* methods[2] = {"delphi", "gimpV2"};
  const int levels[2] = {4, 6};
  for (int k = 0; k < 2; ++k) {
    Session& s = sessions[k];
    const fs::path home = dir / std::to_string(k);
    fs::create_directories(home / "dumps");
    ocu_test::ShippedConfig config;
    config.method = methods[k];
    config.dumpOutput = k == 0;  // one session writes dumps, the other only sets its folder
    s.config = (home / "config.json").string();
    std::ofstream(s.config) << config.text();
    s.dumps = (home / "dumps").string();
    s.levelDebug = levels[k];
    ocu_portrait::PortraitOptions options;
    options.width = 240;
    options.height = 180;
    options.seed = 11 + k;
    options.layout = k == 0 ? ocu_portrait::YuvLayout::kNV21 : ocu_portrait::YuvLayout::kNV12;
    s.photo = ocu_portrait::makePortrait(options);
    ASSERT_EQ(s.photo.faces.size(), 1u);
  }

  // Alone, one call each.
  std::vector<uint8_t> alone[2];
  for (int k = 0; k < 2; ++k) {
    bool ok = true;
    std::vector<std::vector<uint8_t>> out = treat(sessions[k], 1, &ok);
    ASSERT_TRUE(ok) << k;
    ASSERT_EQ(out.size(), 1u);
    alone[k] = out[0];
    // The call treats something: otherwise equal bytes would prove little.
    std::vector<uint8_t> input = sessions[k].photo.luma;
    input.insert(input.end(), sessions[k].photo.chroma.begin(), sessions[k].photo.chroma.end());
    EXPECT_NE(alone[k], input) << k;
  }

  // Together: both threads start their handles and calls at the same time.
  constexpr int kRounds = 4;
  std::vector<std::vector<uint8_t>> together[2];
  bool ok[2] = {true, true};
  std::thread threads[2];
  for (int k = 0; k < 2; ++k)
    threads[k] = std::thread([&, k] { together[k] = treat(sessions[k], kRounds, &ok[k]); });
  for (std::thread& t : threads) t.join();

  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(ok[k]) << k;
    ASSERT_EQ(together[k].size(), static_cast<size_t>(kRounds)) << k;
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(together[k][i], alone[k]) << k << " call " << i;
  }
  // The dumps of the first session went to its own folder, none to the other's.
  EXPECT_FALSE(fs::is_empty(dir / "0" / "dumps"));
  EXPECT_TRUE(fs::is_empty(dir / "1" / "dumps"));
  fs::remove_all(dir);
}
