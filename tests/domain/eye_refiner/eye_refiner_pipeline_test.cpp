// The refiner in the production program, through the public entry points: a face with one red
// pupil gets refined masks for both eyes (the analyzer marks the pair), a face with dark pupils
// none, and a configuration without refine values fails the call with 4.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "support/process_once.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Without refine values the refineControl object is still present but empty, so the configuration
// stays valid JSON. dumpRefinedMasks is the one dump switch turned on, which lets the tests count
// files in the dump directory.
std::string config(bool withRefineValues) {
  return std::string(R"({
  "enableDeRed": 1,
  "deRedMethod": "delphi",
  "dumpControl": {"dumpInput": 0, "dumpOutput": 0, "dumpComponentMasks": 0,
                  "dumpRefinedMasks": 1, "dumpSamples": 0},
  "drawControl": {"enable": 0, "radius": 2, "color": "0000FF"},
  "checkControl": {
    "thresholdPose": 30.0, "thresholdScore": 0.5, "thresholdEyeSize": 12.0,
    "thresholdIrisRadius": 3.0, "thresholdOpened2Radius": 1.2,
    "ratioRadiusHalf2HalfMin": 0.6, "ratioRadiusHalf2HalfMax": 1.6667,
    "rangeEyeballYawAngle": 90.0, "rangeEyeballPitchAngle": 60.0,
    "thresholdEyeballDefAngle": 40.0, "thresholdRed2avgOfGB": 1.8},
  "refineControl": )") +
         (withRefineValues ? R"({"scaleOfRedRatio": 150.0, "scaleSigmaOfGuass": 0.8,
                    "scaleRadiusOfGuide": 0.5, "scaleEpsilonOfGuide": 0.01})"
                           : "{}") +
         "}";
}

// An 8-bit grey BMP: palette, rows bottom-up, 4-byte aligned; pixels returned top-down.
std::vector<uint8_t> readGreyBmp(const fs::path& path, int& width, int& height) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  // BMP numbers are stored lowest byte first. The top byte is widened to unsigned before shifting
  // by 24, so a set high bit cannot run into the sign of an int.
  auto le32 = [&](size_t o) {
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t{b[o + 3]} << 24);
  };
  width = height = 0;
  // 54 bytes are the 14-byte file header plus the 40-byte info header; the bits per pixel sit at
  // offset 28. The size check comes first so that these reads stay in range.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (b[28] | (b[29] << 8)) != 8) {
    ADD_FAILURE() << path << " is not an 8-bit BMP";
    return {};
  }
  width = static_cast<int>(le32(18));
  height = static_cast<int>(le32(22));
  // Stored rows are padded to a multiple of four: a width of 40 stays 40, and 42 becomes 44.
  const size_t off = le32(10), row = (static_cast<size_t>(width) + 3) & ~size_t{3};
  if (b.size() < off + row * height) {
    ADD_FAILURE() << path << " is truncated";
    return {};
  }
  std::vector<uint8_t> px(static_cast<size_t>(width) * height);
  // File row height - 1 - y holds image row y. Copying width bytes instead of the padded length
  // drops the padding.
  for (int y = 0; y < height; ++y)
    std::memcpy(&px[static_cast<size_t>(y) * width], &b[off + row * (height - 1 - y)], width);
  return px;
}

class RefinerPipeline : public ::testing::Test {
 protected:
  // The dump directory is made up front because directory_iterator throws on a missing one; an
  // empty result from dumps() therefore means that nothing was written.
  RefinerPipeline() {
    dir = tmp.path();
    fs::create_directories(dir / "dumps");
  }

  int run(ocu_portrait::PupilColour left, ocu_portrait::PupilColour right, bool withRefineValues) {
    const std::string configPath = (dir / "config.json").string();
    const std::string dumpPath = (dir / "dumps").string();
    // The temporary stream closes at the end of this statement, so the configuration is on disk
    // before processOnce gets its path.
    std::ofstream(configPath) << config(withRefineValues);
    ocu_portrait::FacePlacement placement;
    placement.left = left;
    placement.right = right;
    // Kept in the fixture so that a test can look up the painted eye positions after the call.
    src = ocu_portrait::makePortrait(ocu_test::oneFaceOptions(placement));
    ocu_portrait::Portrait dst;
    return ocu_test::processOnce({configPath, dumpPath}, src, &dst);
  }

  // Dump name up to and including the size ("maskGuassLeft_40x24_") -> file.
  std::map<std::string, fs::path> dumps() const {
    std::map<std::string, fs::path> out;
    for (const auto& e : fs::directory_iterator(dir / "dumps")) {
      const std::string n = e.path().filename().string();
      // Cutting behind the underscore of "_id" removes the image id, which a test cannot predict.
      // A name without "_id" would get an empty key, since npos + 1 wraps to 0.
      out[n.substr(0, n.find("_id") + 1)] = e.path();
    }
    return out;
  }

  ocu_test::UniqueTempDir tmp{"refiner_" + ocu_test::currentTestName()};
  fs::path dir;
  ocu_portrait::Portrait src;
};

TEST_F(RefinerPipeline, OneRedPupilGivesRefinedMasksForBothEyes) {
  ASSERT_EQ(run(ocu_portrait::PupilColour::kRed, ocu_portrait::PupilColour::kDark, true), 0);
  ASSERT_EQ(src.faces.size(), 1u);
  const std::map<std::string, fs::path> files = dumps();
  // Three masks for each of two eyes; the exact count also rules out other kinds of dumps.
  EXPECT_EQ(files.size(), 6u);
  const struct {
    const char* side;
    const ocu_portrait::EyeMarks* eye;
  } sides[] = {{"Left", &src.faces[0].left}, {"Right", &src.faces[0].right}};
  for (const auto& s : sides) {
    SCOPED_TRACE(s.side);
    // The masks cover the eye box after even alignment, so the file names, the BMP sizes and the
    // pixel index below must use the aligned box.
    const ocu_portrait::Box box = s.eye->box.evenAligned();
    const std::string size = "_" + std::to_string(box.width()) + "x" + std::to_string(box.height()) + "_";
    std::vector<uint8_t> px[3];
    const char* names[3] = {"maskGuass", "maskRedmap", "maskRefined"};
    for (int k = 0; k < 3; ++k) {
      const std::string key = names[k] + std::string(s.side) + size;
      ASSERT_EQ(files.count(key), 1u) << key;
      int w = 0, h = 0;
      px[k] = readGreyBmp(files.at(key), w, h);
      ASSERT_EQ(w, box.width());
      ASSERT_EQ(h, box.height());
    }
    const Coord c = s.eye->pupil[1];
    // The pupil is given in portrait coordinates and the mask starts at the box corner. A pupil 12
    // right and 8 down in a box 40 wide has index 8 x 40 + 12 = 332.
    const size_t centre = static_cast<size_t>(c.y - box.top) * box.width() + (c.x - box.left);
    EXPECT_EQ(px[0][centre], 255);  // the Gaussian peaks at the pupil centre
    // The red map sees the painted pupil: saturated in the red eye, far below in the dark one.
    if (s.eye->colour == ocu_portrait::PupilColour::kRed) {
      EXPECT_EQ(px[1][centre], 255);
    } else {
      EXPECT_LT(px[1][centre], 128);
    }
    // The guided filter may change the peak, so the refined value is only required to be above
    // zero.
    EXPECT_GT(px[2][centre], 0);
  }
}

TEST_F(RefinerPipeline, DarkPupilsGetNoRefinedMasks) {
  ASSERT_EQ(run(ocu_portrait::PupilColour::kDark, ocu_portrait::PupilColour::kDark, true), 0);
  EXPECT_TRUE(dumps().empty());
}

TEST_F(RefinerPipeline, ConfigurationWithoutRefineValuesFailsTheCallWithInvalidParam) {
  // Both pupils are red, so the eyes would qualify for refinement and the empty refineControl is
  // what makes the call fail.
  EXPECT_EQ(run(ocu_portrait::PupilColour::kRed, ocu_portrait::PupilColour::kRed, false),
            ORVA_OCUMEND_INVALID_PARAM);
  EXPECT_TRUE(dumps().empty());
}

}  // namespace
