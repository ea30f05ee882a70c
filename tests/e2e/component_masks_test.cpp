// End to end through the public entry points: a painted face goes in, and the component-mask
// dumps come out for exactly the eyes the checker lets through, each of the eye rectangle's
// size, with the iris inside the contour and the pupil inside the iris.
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
#include "support/shipped_config.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The shipped thresholds and scales; of the dumps only the component masks.
std::string configText() {
  ocu_test::ShippedConfig config;
  config.dumpComponentMasks = true;
  return config.text();
}

// An 8-bit grey BMP as the dump writer lays it out: palette, rows bottom-up, 4-byte aligned.
struct GreyBmp {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // top-down, tightly packed
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// BMP numbers are stored low byte first. The top byte is widened before the shift because an int
// shifted by 24 would overflow for bytes of 128 and more.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (uint32_t{b[off + 3]} << 24);
}

GreyBmp readGreyBmp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GreyBmp out;
  EXPECT_GE(b.size(), 54u);
  // 54 bytes are the file header and the info header; bytes 28 and 29 hold the bits per pixel. The
  // size is tested again here because EXPECT_GE does not stop the function, and the reads below
  // need those bytes.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (b[28] | (b[29] << 8)) != 8) {
    ADD_FAILURE() << path << " is not an 8-bit BMP";
    return out;
  }
  const uint32_t offBits = le32(b, 10);
  out.width = static_cast<int>(le32(b, 18));
  out.height = static_cast<int>(le32(b, 22));
  // Rounds the row up to a multiple of 4: a width of 13 takes 16 bytes in the file. offBits skips
  // the headers and the palette.
  const size_t rowBytes = (static_cast<size_t>(out.width) + 3) & ~size_t{3};
  if (b.size() < offBits + rowBytes * out.height) {
    ADD_FAILURE() << path << " is truncated";
    return GreyBmp{};
  }
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  // Row 0 of the result is the last row stored, which turns the bottom-up file top-down and drops
  // the padding.
  for (int y = 0; y < out.height; ++y)
    std::memcpy(&out.pixels[static_cast<size_t>(y) * out.width],
                &b[offBits + rowBytes * (out.height - 1 - y)], out.width);
  return out;
}

class ComponentMasksEndToEnd : public ::testing::Test {
 protected:
  ComponentMasksEndToEnd() {
    dir = tmp.path();
    fs::create_directories(dir / "dumps");
    configPath = (dir / "config.json").string();
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test hands its path on.
    std::ofstream(configPath) << configText();
    dumpPath = (dir / "dumps").string();
  }

  ocu_test::UniqueTempDir tmp{"e2e_masks_" + ocu_test::currentTestName()};
  fs::path dir;
  std::string configPath;
  std::string dumpPath;
};

struct EyeCase {
  const char* what;
  float yaw;         // face pose
  float leftScore;   // region score 4 (left eye)
  float rightScore;  // region score 5 (right eye)
  bool left;         // masks expected
  bool right;
};

TEST_F(ComponentMasksEndToEnd, MaskDumpsForTreatableEyesOnly) {
  const EyeCase cases[] = {
      {"both eyes", 0.0f, 0.95f, 0.95f, true, true},
      {"right eye rejected by its region score", 0.0f, 0.95f, 0.1f, true, false},
      {"left eye rejected by its region score", 0.0f, 0.1f, 0.95f, false, true},
      {"face turned beyond the pose threshold", 40.0f, 0.95f, 0.95f, false, false},
  };
  for (const EyeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Masks left by the case before would count as output of this one.
    fs::remove_all(dumpPath);
    fs::create_directories(dumpPath);

    ocu_portrait::FacePlacement placement;
    placement.yaw = c.yaw;
    ocu_portrait::Portrait src = ocu_portrait::makePortrait(ocu_test::oneFaceOptions(placement));
    ASSERT_EQ(src.faces.size(), 1u);
    ocu_portrait::FaceMarks& marks = src.faces[0];
    // Set after the portrait is painted, so the picture is the same in the first three cases and
    // only the scores differ.
    marks.regionScores[4] = c.leftScore;
    marks.regionScores[5] = c.rightScore;
    ocu_portrait::Portrait dst;
    // Rejected eyes are not an error: the call returns 0 in all four cases, also when no eye
    // passes.
    EXPECT_EQ(ocu_test::processOnce({configPath, dumpPath}, src, &dst), 0);

    // Name prefix (up to the identifier) -> file.
    std::map<std::string, fs::path> dumps;
    for (const auto& e : fs::directory_iterator(dumpPath)) {
      const std::string n = e.path().filename().string();
      // The key keeps mask, side and size and drops the identifier: a name such as
      // maskIrisLeft_24x12_id7 becomes maskIrisLeft_24x12_. A mask name without _id gives an empty
      // key, because npos + 1 is 0, and the final comparison fails.
      if (n.rfind("maskContour", 0) == 0 || n.rfind("maskIris", 0) == 0 ||
          n.rfind("maskPupil", 0) == 0)
        dumps[n.substr(0, n.find("_id") + 1)] = e.path();
    }

    std::map<std::string, fs::path> expected;
    struct Side {
      const char* name;
      bool treatable;
      const ocu_portrait::EyeMarks* eye;
    } sides[] = {{"Left", c.left, &marks.left}, {"Right", c.right, &marks.right}};
    for (const Side& s : sides) {
      if (!s.treatable) continue;
      const ocu_portrait::Box box = s.eye->box.evenAligned();
      const std::string size =
          "_" + std::to_string(box.width()) + "x" + std::to_string(box.height()) + "_";
      for (const char* mask : {"maskContour", "maskIris", "maskPupil"}) {
        const std::string key = std::string(mask) + s.name + size;
        // Tested before dumps is indexed, since operator[] would add an empty path for a missing
        // key.
        ASSERT_EQ(dumps.count(key), 1u) << key;
        expected[key] = dumps[key];
      }

      const GreyBmp contour = readGreyBmp(dumps["maskContour" + std::string(s.name) + size]);
      const GreyBmp iris = readGreyBmp(dumps["maskIris" + std::string(s.name) + size]);
      const GreyBmp pupil = readGreyBmp(dumps["maskPupil" + std::string(s.name) + size]);
      ASSERT_EQ(contour.width, box.width());
      ASSERT_EQ(contour.height, box.height());
      int contourPixels = 0, irisPixels = 0, pupilPixels = 0;
      for (int y = 0; y < contour.height; ++y) {
        for (int x = 0; x < contour.width; ++x) {
          const uint8_t vc = contour.at(x, y), vi = iris.at(x, y), vp = pupil.at(x, y);
          ASSERT_TRUE((vc == 0 || vc == 255) && (vi == 0 || vi == 255) && (vp == 0 || vp == 255));
          ASSERT_TRUE(vi == 0 || vc == 255) << "iris outside the contour at " << x << "," << y;
          ASSERT_TRUE(vp == 0 || vi == 255) << "pupil outside the iris at " << x << "," << y;
          contourPixels += vc != 0;
          irisPixels += vi != 0;
          pupilPixels += vp != 0;
        }
      }
      // The painted iris (radius of about 9 px) is visible, and the pupil is a quarter of it.
      EXPECT_GT(pupilPixels, 20);
      EXPECT_GT(irisPixels, 2 * pupilPixels);
      EXPECT_GT(contourPixels, irisPixels);
      // The mark is in photo coordinates, so the box corner is subtracted to get a position in the
      // mask.
      const Coord centre = s.eye->pupil[1];
      EXPECT_EQ(pupil.at(centre.x - box.left, centre.y - box.top), 255);
    }
    // Catches surplus files as well: a mask for a rejected eye is in dumps but not in expected.
    // For the turned face both maps must be empty.
    EXPECT_EQ(dumps, expected);
  }
}

}  // namespace
