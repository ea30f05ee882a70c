// Kernel calls with records a host can fill with anything: inputs found by the kernel fuzzer
// (fuzz/kernels_fuzzer.cpp), kept here so the ordinary and sanitizer test runs repeat them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imgproc/nti_image.h"
#include "imgproc/nti_resize.h"
#include "orva_image_types.h"

namespace {

// A record as a C host writes it: the format code is stored as a plain 32-bit integer.
OImage grayWithCode(int32_t code, std::vector<uint8_t>& pixels) {
  OImage img{};
  static_assert(sizeof img.format == sizeof code, "format is a 32-bit field");
  std::memcpy(&img.format, &code, sizeof code);
  img.width = 8;
  img.height = 8;
  img.stride[0] = 8;
  pixels.assign(64, 7);
  img.data[0] = pixels.data();
  return img;
}

// Negative codes (high bit set) must be values the format enumeration can hold, or merely
// reading them would be undefined; the sanitizer build stops on that.
TEST(HostileFormatCode, EveryInt32CodeIsReadAndUnknownOnesAreRefused) {
  for (int32_t code : {INT32_MIN, -1, -17, 0x7fffffff, 0x4002, 3}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> a, b;
    OImage src = grayWithCode(code, a);
    OImage dst = grayWithCode(code, b);
    EXPECT_FALSE(ntiIsImageValid(&src));
    EXPECT_EQ(ntiFormatInfo(src.format), nullptr);
    EXPECT_NE(ntiCopy(&dst, &src), 0);
    EXPECT_EQ(ntiResize(&src, &dst, kNtiResizeBilinearMode, 0, 8), 3);
    EXPECT_EQ(b, std::vector<uint8_t>(64, 7));
  }
}

}  // namespace
