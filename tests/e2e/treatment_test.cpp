// End to end through the public entry points on painted portraits: red pupils lose their red,
// dark pupils are left as they are, nothing outside the eye rectangles changes, the in-place
// call matches the copying one, and every stage's dumps appear under their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "support/process_once.h"
#include "support/shipped_config.h"
#include "support/temp_dir.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
using ocu_portrait::PupilColour;
using ocu_portrait::YuvLayout;

namespace {

const char* const kMethods[] = {"rough", "delphi", "gimpV1", "gimpV2"};

// The tests' own thresholds and scales (support/shipped_config.h); the method and the dump
// switches vary.
std::string configText(const std::string& method, bool dumps) {
  ocu_test::ShippedConfig config;
  config.method = method;
  return config.allDumps(dumps).text();
}

// Three faces side by side: both pupils red, both dark, and the left one red with the right
// one dark.
ocu_portrait::Portrait threeFaces(YuvLayout layout) {
  ocu_portrait::PortraitOptions options;
  options.width = 600;
  options.height = 240;
  options.layout = layout;
  options.seed = 7;
  const PupilColour pupils[3][2] = {{PupilColour::kRed, PupilColour::kRed},
                                    {PupilColour::kDark, PupilColour::kDark},
                                    {PupilColour::kRed, PupilColour::kDark}};
  for (int i = 0; i < 3; ++i) {
    ocu_portrait::FacePlacement placement;
    placement.centerX = 100 + 200 * i;
    placement.centerY = 130;
    placement.faceWidth = 180;
    placement.left = pupils[i][0];
    placement.right = pupils[i][1];
    options.facePlacements.push_back(placement);
  }
  return ocu_portrait::makePortrait(options);
}

struct Outcome {
  int ret = -1;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
  std::vector<std::string> texts;  // "[Ocumend]" log texts
};

class TreatmentEndToEnd : public ::testing::Test {
 protected:
  TreatmentEndToEnd() {
    dir = tmp.path();
    fs::create_directories(dir / "dumps");
    dumpPath = (dir / "dumps").string();
  }

  // One Init / Process / Uninit round; the source portrait is never modified unless inPlace.
  Outcome run(ocu_portrait::Portrait& src, const std::string& method, bool inPlace,
              bool dumps = false) {
    const std::string configPath = (dir / ("config_" + method + ".json")).string();
    std::ofstream(configPath) << configText(method, dumps);

    ocu_portrait::Portrait dst;
    Outcome out;
    ocu_test::LogCapture logs;
    ::testing::internal::CaptureStdout();
    // Level 4 (info): the write-back lines and the diagnosis tables.
    out.ret = ocu_test::processOnce({configPath, dumps ? dumpPath : "", 4}, src,
                                    inPlace ? nullptr : &dst);
    ::testing::internal::GetCapturedStdout();
    out.texts = logs.texts();
    out.luma = inPlace ? src.luma : dst.luma;
    out.chroma = inPlace ? src.chroma : dst.chroma;
    return out;
  }

  ocu_test::UniqueTempDir tmp{"e2e_treatment_" + ocu_test::currentTestName()};
  fs::path dir;
  std::string dumpPath;
};

using Rgb = std::array<double, 3>;

Rgb pupilMean(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& chroma,
              const ocu_portrait::Portrait& p, const ocu_portrait::EyeMarks& eye) {
  const Coord c = eye.pupil[1];
  return ocu_portrait::meanRgbInDisc(luma.data(), chroma.data(), p.yuvWidth, p.yuvHeight, p.layout,
                                     static_cast<float>(c.x), static_cast<float>(c.y),
                                     0.7f * eye.pupilRadius);
}

double redness(const Rgb& rgb) { return rgb[0] / std::max(1.0, 0.5 * (rgb[1] + rgb[2])); }

// True for the luma pixels that a treatment may rewrite: the eye rectangles in whole chroma
// blocks.
std::vector<bool> eyeArea(const ocu_portrait::Portrait& p) {
  std::vector<bool> area(static_cast<size_t>(p.yuvWidth) * p.yuvHeight, false);
  for (const auto& face : p.faces)
    for (const auto* eye : {&face.left, &face.right}) {
      const ocu_portrait::Box b = eye->box.evenAligned();
      for (int y = std::max(0, b.top); y <= std::min(p.yuvHeight - 1, b.bottom); ++y)
        for (int x = std::max(0, b.left); x <= std::min(p.yuvWidth - 1, b.right); ++x)
          area[static_cast<size_t>(y) * p.yuvWidth + x] = true;
    }
  return area;
}

// Counts the bytes outside the eye rectangles that differ from the source.
int changesOutsideEyes(const ocu_portrait::Portrait& src, const Outcome& out) {
  const std::vector<bool> area = eyeArea(src);
  int changed = 0;
  for (int y = 0; y < src.yuvHeight; ++y)
    for (int x = 0; x < src.yuvWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * src.yuvWidth + x;
      if (!area[i] && out.luma[i] != src.luma[i]) ++changed;
    }
  for (int y = 0; y < src.yuvHeight / 2; ++y)
    for (int x = 0; x < src.yuvWidth; ++x) {
      // The pair serves the block whose top-left pixel is (x rounded down to even, 2y).
      const size_t block = static_cast<size_t>(2 * y) * src.yuvWidth + (x & ~1);
      const size_t i = static_cast<size_t>(y) * src.yuvWidth + x;
      if (!area[block] && out.chroma[i] != src.chroma[i]) ++changed;
    }
  return changed;
}

}  // namespace

TEST_F(TreatmentEndToEnd, RedPupilsLoseTheirRedDarkPupilsStay) {
  for (YuvLayout layout : {YuvLayout::kNV21, YuvLayout::kNV12}) {
    ocu_portrait::Portrait src = threeFaces(layout);
    ASSERT_EQ(src.faces.size(), 3u);
    for (const char* method : kMethods) {
      SCOPED_TRACE(std::string(method) + (layout == YuvLayout::kNV21 ? " NV21" : " NV12"));
      const Outcome out = run(src, method, false);
      ASSERT_EQ(out.ret, 0);

      for (const auto& face : src.faces) {
        for (const auto* eye : {&face.left, &face.right}) {
          const Rgb before = pupilMean(src.luma, src.chroma, src, *eye);
          const Rgb after = pupilMean(out.luma, out.chroma, src, *eye);
          if (eye->colour == PupilColour::kRed) {
            ASSERT_GT(redness(before), 3.0);
            EXPECT_LT(redness(after), 1.4) << after[0] << "," << after[1] << "," << after[2];
            EXPECT_LT(after[0], before[0] - 100.0);
          } else {
            // A dark pupil next to a red one is treated as well, but has no red to lose.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[c], 8.0) << c;
          }
        }
      }
      EXPECT_EQ(changesOutsideEyes(src, out), 0);

      // Both eyes of the red face and of the one-red-one-dark face are written back, the dark
      // face's are not.
      std::multiset<std::string> restored, expected;
      for (const std::string& t : out.texts) {
        const std::string prefix = "[info] EyeTreater::restoreToDst rect = ";
        if (t.rfind(prefix, 0) == 0) restored.insert(t.substr(prefix.size(), t.find(" (") - prefix.size()));
      }
      for (size_t f : {size_t{0}, size_t{2}})
        for (const auto* eye : {&src.faces[f].left, &src.faces[f].right}) {
          const ocu_portrait::Box b = eye->box.evenAligned();
          char text[96];
          std::snprintf(text, sizeof text, "L:%d,T:%d,R:%d,B:%d,WxH:%dx%d", b.left, b.top, b.right,
                        b.bottom, b.width(), b.height());
          expected.insert(text);
        }
      EXPECT_EQ(restored, expected);
      // The dark face's eye rectangles are byte for byte the source.
      ocu_portrait::Portrait darkOnly = src;
      darkOnly.faces = {src.faces[1]};
      const std::vector<bool> darkArea = eyeArea(darkOnly);
      for (size_t i = 0; i < darkArea.size(); ++i)
        if (darkArea[i]) {
          ASSERT_EQ(out.luma[i], src.luma[i]) << i;
        }

      // One diagnosis table per face; its colour verdicts follow the pupils.
      std::vector<std::string> verdicts;
      static const std::regex colourRow(R"(\[info\] COLOR_DISTRIBUTION .* (true|false) (true|false) $)");
      for (const std::string& t : out.texts) {
        std::smatch m;
        if (std::regex_match(t, m, colourRow)) verdicts.push_back(m[1].str() + " " + m[2].str());
      }
      EXPECT_EQ(verdicts, (std::vector<std::string>{"true true", "false false", "true false"}));
    }
  }
}

TEST_F(TreatmentEndToEnd, InPlaceCallGivesTheCopyingCallsOutput) {
  for (YuvLayout layout : {YuvLayout::kNV21, YuvLayout::kNV12}) {
    for (const char* method : kMethods) {
      SCOPED_TRACE(std::string(method) + (layout == YuvLayout::kNV21 ? " NV21" : " NV12"));
      ocu_portrait::Portrait src = threeFaces(layout);
      const std::vector<uint8_t> originalLuma = src.luma;
      const Outcome copying = run(src, method, false);
      ASSERT_EQ(src.luma, originalLuma);  // the copying call leaves its source alone
      const Outcome inPlace = run(src, method, true);
      ASSERT_EQ(copying.ret, 0);
      ASSERT_EQ(inPlace.ret, 0);
      EXPECT_NE(copying.luma, originalLuma);
      EXPECT_EQ(inPlace.luma, copying.luma);
      EXPECT_EQ(inPlace.chroma, copying.chroma);
    }
  }
}

TEST_F(TreatmentEndToEnd, EveryStageDumpsUnderItsName) {
  struct Case {
    const char* what;
    bool red;  // left pupil red (the right one is dark); refined masks only for red eyes
  } cases[] = {{"one red pupil", true}, {"dark pupils", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dumpPath);
    fs::create_directories(dumpPath);
    ocu_portrait::PortraitOptions options;
    options.width = 320;
    options.height = 240;
    ocu_portrait::FacePlacement placement;
    placement.centerX = 160;
    placement.centerY = 130;
    placement.faceWidth = 200;
    placement.left = c.red ? PupilColour::kRed : PupilColour::kDark;
    placement.right = PupilColour::kDark;
    options.facePlacements = {placement};
    ocu_portrait::Portrait src = ocu_portrait::makePortrait(options);
    const Outcome out = run(src, "delphi", false, true);
    ASSERT_EQ(out.ret, 0);

    // name -> "WxH.ext"
    std::map<std::string, std::string> dumps;
    static const std::regex file(R"(([A-Za-z]+)_(\d+x\d+)_id-?\d+\.(\w+))");
    for (const auto& e : fs::directory_iterator(dumpPath)) {
      const std::string n = e.path().filename().string();
      std::smatch m;
      ASSERT_TRUE(std::regex_match(n, m, file)) << n;
      EXPECT_EQ(dumps.count(m[1]), 0u) << "twice: " << n;
      dumps[m[1]] = m[2].str() + "." + m[3].str();
    }

    const std::string whole = std::to_string(src.yuvWidth) + "x" + std::to_string(src.yuvHeight);
    std::map<std::string, std::string> expected = {
        {"inputImg", whole + ".NV21"}, {"outputImg", whole + ".NV21"}, {"marked", whole + ".NV21"}};
    struct Side {
      const char* name;
      const ocu_portrait::EyeMarks* eye;
    } sides[] = {{"Left", &src.faces[0].left}, {"Right", &src.faces[0].right}};
    for (const Side& s : sides) {
      const ocu_portrait::Box b = s.eye->box.evenAligned();
      const std::string size = std::to_string(b.width()) + "x" + std::to_string(b.height());
      for (const char* mask : {"maskContour", "maskIris", "maskPupil"})
        expected[std::string(mask) + s.name] = size + ".bmp";
      expected[std::string("sampleYUV") + s.name] = size + ".NV21";
      expected[std::string("sampleRGB") + s.name] = size + ".bmp";
      if (c.red)
        for (const char* mask : {"maskGuass", "maskRedmap", "maskRefined"})
          expected[std::string(mask) + s.name] = size + ".bmp";
    }
    EXPECT_EQ(dumps, expected);

    // The raw dumps hold the planes as they are: the source and the treated output.
    auto raw = [&](const std::string& name) {
      for (const auto& e : fs::directory_iterator(dumpPath)) {
        if (e.path().filename().string().rfind(name + "_", 0) != 0) continue;
        std::ifstream f(e.path(), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
      }
      return std::vector<uint8_t>{};
    };
    std::vector<uint8_t> input = src.luma, output = out.luma;
    input.insert(input.end(), src.chroma.begin(), src.chroma.end());
    output.insert(output.end(), out.chroma.begin(), out.chroma.end());
    EXPECT_EQ(raw("inputImg"), input);
    EXPECT_EQ(raw("outputImg"), output);
    EXPECT_EQ(output != input, c.red);
  }
}
