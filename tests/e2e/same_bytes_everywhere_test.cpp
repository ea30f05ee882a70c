// The library promises the same bytes on every target: the vector paths equal their scalar
// references, nothing is fused, and divisions are correctly rounded. These checks pin the
// treated photographs and the guided filter's output to digests recorded once, so that the
// x86-64 run and the arm64 run under emulation must agree with each other and with every
// earlier build. The input digests are checked first: a change there is the fixture's, not the
// library's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgproc/nti_guided_filter.h"
#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "support/process_once.h"
#include "support/shipped_config.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes, uint64_t h = 0xcbf29ce484222325ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::string hex(uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Two faces with red pupils, one turned a little, one frontal, in both chroma orders.
ocu_portrait::Portrait twoFaces(ocu_portrait::YuvLayout layout) {
  ocu_portrait::PortraitOptions options;
  options.width = 480;
  options.height = 240;
  options.layout = layout;
  options.seed = 21;
  for (int i = 0; i < 2; ++i) {
    ocu_portrait::FacePlacement placement;
    placement.centerX = 120 + 240 * i;
    placement.centerY = 130;
    placement.faceWidth = 200;
    options.facePlacements.push_back(placement);
  }
  return ocu_portrait::makePortrait(options);
}

TEST(SameBytesEverywhere, TreatedPhotographsOfEveryMethod) {
  const ocu_test::UniqueTempDir tmp("same_bytes_everywhere");
  const fs::path dir = tmp.path();
  fs::create_directories(dir);
  struct Case {
    const char* method;
    ocu_portrait::YuvLayout layout;
    const char* input;
    const char* output;
  } cases[] = {
      {"rough", ocu_portrait::YuvLayout::kNV21, "3d1681e2426ab079", "ab8bcfcbff6ebed0"},
      {"delphi", ocu_portrait::YuvLayout::kNV21, "3d1681e2426ab079", "420911dd9889c0b5"},
      {"gimpV1", ocu_portrait::YuvLayout::kNV12, "3a00de942b06f31d", "8cb216942bd3c998"},
      {"gimpV2", ocu_portrait::YuvLayout::kNV21, "3d1681e2426ab079", "5545a3664c5c9f98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ocu_portrait::Portrait src = twoFaces(c.layout);
    const std::string input = hex(fnv1a(src.chroma, fnv1a(src.luma)));
    EXPECT_EQ(input, c.input) << "the painted input differs";

    ocu_test::ShippedConfig config;
    config.method = c.method;
    const std::string path = (dir / (std::string(c.method) + ".json")).string();
    std::ofstream(path) << config.text();
    ocu_portrait::Portrait dst;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ocu_test::processOnce({path, "", 6}, src, &dst), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(dst.luma, src.luma) << "nothing was treated";
    EXPECT_EQ(hex(fnv1a(dst.chroma, fnv1a(dst.luma))), c.output);
  }
  fs::remove_all(dir);
}

// A plane painted with integer arithmetic only, so that its bytes cannot depend on the target.
std::vector<uint8_t> integerScene(int w, int h, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const int dx = x - w / 3, dy = y - h / 2;
      int v = 40 + (150 * x) / w + (40 * y) / h;
      if (dx * dx + dy * dy < (h / 4) * (h / 4)) v = 210;
      if (x > 3 * w / 5 && y > h / 5 && y < 3 * h / 5) v -= 80;
      v += static_cast<int>(s % 13) - 6;
      p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return p;
}

TEST(SameBytesEverywhere, GuidedFilterFloatAndFixedModes) {
  const int w = 203, h = 117;
  std::vector<uint8_t> guide = integerScene(w, h, 7), src = integerScene(w, h, 99);
  auto record = [&](std::vector<uint8_t>& bytes) {
    OImage r{};
    r.format = kOIFormatGray;
    r.width = w;
    r.height = h;
    r.stride[0] = w;
    r.data[0] = bytes.data();
    return r;
  };
  EXPECT_EQ(hex(fnv1a(src, fnv1a(guide))), "ce24e44f9b40bb37");
  struct Case {
    int16_t mode;
    int32_t ksize, scale;
    float eps;
    const char* digest;
  } cases[] = {{1, 9, 2, 0.01f, "abb2ad3ecb306f64"}, {1, 17, 4, 0.001f, "ad6e1c176ec710f6"},
               {0, 9, 2, 0.01f, "b34934e8291fc955"},
               {0, 17, 4, 0.001f, "2c854f09058cc667"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " k" << c.ksize << " s" << c.scale);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
    OImage g = record(guide), s = record(src), d = record(out);
    ASSERT_EQ(ntiCVGuidedFilter(nullptr, &g, &s, &d, c.ksize, c.scale, c.mode, nullptr, c.eps), 0);
    EXPECT_EQ(hex(fnv1a(out)), c.digest);
  }
}

}  // namespace
