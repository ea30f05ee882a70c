/*
 * Checks the image helpers and the small geometry helpers by comparing their results with fixed
 * numbers. The allocation tests ask allocImage for a block, compare its plane layout, then hand
 * the block back by putting its data[0] into a blank OImage for freeImage. Refused sizes go
 * through both allocImage and createImage, on records filled with junk first, so that clearing
 * shows. The rectangle tests work with inclusive bounds, which is why each width is right - left +
 * 1.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/qal_image_ops.h"
#include "support/log_capture.h"

namespace {

using qal::ImgOps;

// A type local to this test: extendTo and isCoordInImage accept it, so they need no particular
// point class, just members x and y.
struct Point {
  int32_t x;
  int32_t y;
};

TEST(ImgOpsFormatName, EveryCodeAndTheUnnamedOnes) {
  const std::vector<std::pair<int, const char*>> named = {
      {1, "B8G8R8"},          {2, "R8G8B8"},           {4, "B8G8R8A8"},
      {6, "A8R8G8B8"},        {7, "R8G8B8A8"},         {8, "I420"},
      {9, "Gray"},            {17, "NV12"},            {18, "NV21"},
      {19, "YUV"},            {20, "YV12"},            {21, "GrayS32"},
      {22, "GrayS16"},        {23, "GrayS16"},         {24, "GrayU16"},
      {25, "GrayFLOAT"},      {0x1000, "B8G8R8_P"},    {0x1001, "R8G8B8_P"},
      {0x1002, "R16G16B16_P"}, {0x1003, "R12G12B12P_P"}, {0x1004, "R16G16B16"},
      {0x1100, "YUV_422_SP"}, {0x1101, "YVU_422_SP"},  {0x1102, "YUYV_422"},
      {0x1103, "YVYU_422"},   {0x2001, "P010"},        {0x2002, "P016"},
      {0x2003, "UBWC"},       {0x4003, "RawUnpacked14C4"}};
  for (const auto& [code, name] : named) EXPECT_EQ(ImgOps::getFormatName(code), name) << code;
  // These codes sit in the gaps of the table and right beside its entries: 16 and 26 enclose the
  // run 17 to 25, and 0x2000 and 0x4002 come just before named codes.
  for (int code : {0, 3, 5, 10, 11, 12, 13, 14, 15, 16, 26, 0x2000, 0x4002, -1, INT_MAX})
    EXPECT_EQ(ImgOps::getFormatName(code), "UNKNOWN") << code;
}

TEST(ImgOpsDescription, ShapeOfTheText) {
  uint8_t y = 0, uv = 0;
  OImage img{};
  img.format = kOIFormatNV21;
  img.width = 640;
  img.height = 480;
  img.stride[0] = 640;
  img.data[0] = &y;
  img.data[1] = &uv;
  const std::string text = ImgOps::toString(img);
  // rfind with start position 0 can match at the very beginning alone, so this is a "starts with"
  // test.
  EXPECT_EQ(text.rfind("wid  640 hei  480 str  640 data ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 8), "fmt NV21") << text;
  char expected[128];
  // The addresses are printed with the same %p, so the expectation follows the platform's pointer
  // format. The word fmt right after the second pointer also proves that a two-plane image lists
  // two pointers.
  std::snprintf(expected, sizeof expected, "data %p %p fmt", static_cast<void*>(&y),
                static_cast<void*>(&uv));
  EXPECT_NE(text.find(expected), std::string::npos) << text;

  // INT_MIN takes 11 characters, the longest an int can print, and this format has the longest
  // name in the table above. The text must still fit 128 bytes with its terminator.
  OImage extreme{};
  extreme.format = kOIFormatRawUnpacked14C4;
  extreme.width = INT_MIN;
  extreme.height = INT_MIN;
  extreme.stride[0] = INT_MIN;
  EXPECT_LE(ImgOps::toString(extreme).size(), 127u);
}

TEST(ImgOpsHomeType, ComparesFormatAndSizeOnly) {
  uint8_t px = 0;
  OImage a{};
  a.format = kOIFormatNV12;
  a.width = 8;
  a.height = 4;
  a.stride[0] = 8;
  OImage b = a;
  b.stride[0] = 64;
  b.data[0] = &px;
  EXPECT_TRUE(ImgOps::isHomeType(a, b));
  // Starting again from a before each change leaves exactly one difference per check.
  b = a;
  b.format = kOIFormatNV21;
  EXPECT_FALSE(ImgOps::isHomeType(a, b));
  b = a;
  b.width = 9;
  EXPECT_FALSE(ImgOps::isHomeType(a, b));
  b = a;
  b.height = 5;
  EXPECT_FALSE(ImgOps::isHomeType(a, b));
}

// One request and its expected layout. strides and scanlines hold one entry per used plane, and
// dataSize is the sum of stride times scanline over the planes.
struct LayoutCase {
  int format, width, height, planes;
  std::vector<int> strides, scanlines;
  int dataSize;
};

TEST(ImgOpsAlloc, PlaneLayoutPerFormat) {
  // Row bytes are rounded up to a multiple of 8. B8G8R8 at width 5 needs 15 bytes, so the stride
  // is 16 and two rows take 32. NV12 at 6x5 has stride 8, 5 luma rows and 3 chroma rows, giving 8
  // * 8 = 64.
  const std::vector<LayoutCase> cases = {
      {kOIFormatB8G8R8, 5, 2, 1, {16}, {2}, 32},
      {kOIFormatR8G8B8, 8, 1, 1, {24}, {1}, 24},
      {kOIFormatR8G8B8A8, 3, 2, 1, {16}, {2}, 32},
      {kOIFormatGray32, 3, 2, 1, {16}, {2}, 32},
      {kOIFormatGrayFLOAT, 2, 3, 1, {8}, {3}, 24},
      {kOIFormatGray, 9, 3, 1, {16}, {3}, 48},
      {kOIFormatGrayU16, 5, 1, 1, {16}, {1}, 16},
      {kOIFormatI420, 10, 6, 3, {16, 16, 16}, {6, 2, 2}, 160},
      {kOIFormatNV12, 6, 5, 2, {8, 8}, {5, 3}, 64},
      {kOIFormatNV21, 640, 480, 2, {640, 640}, {480, 240}, 640 * 720},
      {kOIFormatB8G8R8P, 3, 2, 3, {8, 8, 8}, {2, 2, 2}, 48},
      {kOIFormatR16G16B16P, 5, 1, 3, {16, 16, 16}, {1, 1, 1}, 48},
      {kOIFormatR12G12B12PP, 5, 1, 3, {8, 8, 8}, {1, 1, 1}, 24},  // (3 * 5) / 2 = 7 -> 8
      {kOIFormatR16G16B16, 3, 1, 1, {24}, {1}, 24},
      {kOIFormatYVU422SP, 4, 3, 2, {8, 8}, {3, 3}, 48},
      {kOIFormatYUYV422, 3, 2, 1, {8}, {2}, 16},
      {kOIFormatP010, 3, 3, 2, {8, 8}, {3, 2}, 40},
  };
  ocu_test::LogCapture logs;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(ImgOps::getFormatName(c.format));
    OImageBuffer buf;
    ASSERT_EQ(ImgOps::allocImage(nullptr, c.width, c.height, c.format, &buf), 0);
    EXPECT_EQ(buf.format, c.format);
    EXPECT_EQ(buf.width, c.width);
    EXPECT_EQ(buf.height, c.height);
    EXPECT_EQ(buf.dataSize, c.dataSize);
    // All four slots are visited, so the ones past the last plane must be zero and null.
    for (int i = 0; i < 4; ++i) {
      const bool used = i < c.planes;
      EXPECT_EQ(buf.stride[i], used ? c.strides[i] : 0) << i;
      EXPECT_EQ(buf.scanline[i], used ? c.scanlines[i] : 0) << i;
      EXPECT_EQ(buf.data[i] != nullptr, used) << i;
    }
    // Planes follow each other without gaps: plane 1 starts after height rows of plane 0.
    if (c.planes >= 2) {
      EXPECT_EQ(buf.data[1] - buf.data[0], c.strides[0] * c.height);
    }
    if (c.planes >= 3) {
      // The row count comes from the scanline, not the height, because chroma planes can be
      // shorter: I420 at 10x6 puts 16 * 2 = 32 bytes between planes 1 and 2.
      EXPECT_EQ(buf.data[2] - buf.data[1], c.strides[1] * c.scanlines[1]);
    }
    for (int r : buf.reserved) EXPECT_EQ(r, 0);
    // The whole block is writable (the sanitizer build checks the bounds).
    for (int i = 0; i < buf.dataSize; ++i) buf.data[0][i] = static_cast<uint8_t>(i);
    // The planes share one block that starts at data[0], so an image carrying just that pointer is
    // enough to release it.
    OImage img{};
    img.data[0] = buf.data[0];
    EXPECT_EQ(ImgOps::freeImage(nullptr, &img), 0);
  }
  // Verbose messages of the image base stay hidden at its fixed level.
  EXPECT_TRUE(logs.records().empty());
}

TEST(ImgOpsAlloc, RefusalsReturn4AndLeaveTheRecordCleared) {
  struct Case {
    const char* what;
    int width, height, format;
  };
  // The large sizes pass INT_MAX in different places. Gray at 46344x46341 needs 2,147,627,304
  // bytes with no padding at all; the R16G16B16 row alone needs 400000000 * 6 = 2.4e9; a gray
  // width of INT_MAX passes the limit when it is rounded up to a multiple of 8.
  const std::vector<Case> cases = {
      {"height 0", 8, 0, kOIFormatNV12},
      {"width 0", 0, 8, kOIFormatGray},
      {"format YUV", 8, 8, kOIFormatYUV},
      {"format UBWC", 8, 8, kOIFormatUBWC},
      {"format RawUnpacked14C4", 8, 8, kOIFormatRawUnpacked14C4},
      {"unnamed code", 8, 8, 3},
      {"negative width", -8, 8, kOIFormatGray},
      {"negative height", 8, -8, kOIFormatNV21},
      // Sizes whose 32-bit dataSize would wrap.
      {"block over 2 GiB", 46344, 46341, kOIFormatGray},
      {"NV21 over 2 GiB", 40000, 40000, kOIFormatNV21},
      {"stride overflow", 400000000, 1, kOIFormatR16G16B16},
      {"widest gray", INT_MAX, 1, kOIFormatGray},
      {"tallest NV12", 8, INT_MAX, kOIFormatNV12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture per case makes the count of one record belong to this call. It is read before
    // createImage runs.
    ocu_test::LogCapture logs;
    OImageBuffer buf;
    // With every byte set to junk, the zero check below passes only if the refusal clears the
    // whole record.
    std::memset(&buf, 0xAB, sizeof buf);
    EXPECT_EQ(ImgOps::allocImage(nullptr, c.width, c.height, c.format, &buf), 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&buf);
    for (size_t i = 0; i < sizeof buf; ++i) ASSERT_EQ(bytes[i], 0u) << i;
    ASSERT_EQ(logs.records().size(), 1u);
    const auto& rec = logs.records()[0];
    EXPECT_EQ(rec.priority, 6);
    EXPECT_EQ(rec.tag, "ALGOBASE");
    // The text is matched up to the colon, so the source line number may change freely.
    EXPECT_EQ(rec.text.rfind("[qal_image_ops.cpp:", 0), 0u) << rec.text;
    EXPECT_NE(rec.text.find("] unsupported format! format 0x"), std::string::npos) << rec.text;

    OImage img;
    std::memset(&img, 0xCD, sizeof img);
    EXPECT_EQ(ImgOps::createImage(nullptr, c.width, c.height, c.format, &img), 4);
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.stride[0], 0);
  }
}

TEST(ImgOpsAlloc, AlignedWidthKeepsItsStride) {
  OImageBuffer buf;
  ASSERT_EQ(ImgOps::allocImage(nullptr, 4096, 4096, kOIFormatGray, &buf), 0);
  EXPECT_EQ(buf.stride[0], 4096);
  EXPECT_EQ(buf.dataSize, 4096 * 4096);
  OImage img{};
  img.data[0] = buf.data[0];
  EXPECT_EQ(ImgOps::freeImage(nullptr, &img), 0);
}

TEST(ImgOpsCreate, CopiesTheImageFieldsAndFreeClears) {
  OImage img;
  ASSERT_EQ(ImgOps::createImage(nullptr, 6, 5, kOIFormatNV12, &img), 0);
  EXPECT_EQ(img.format, kOIFormatNV12);
  EXPECT_EQ(img.width, 6);
  EXPECT_EQ(img.height, 5);
  EXPECT_EQ(img.stride[0], 8);
  EXPECT_EQ(img.stride[1], 8);
  // Plane 1 starts after 5 rows of stride 8.
  EXPECT_EQ(img.data[1] - img.data[0], 40);
  EXPECT_EQ(img.data[2], nullptr);
  EXPECT_EQ(ImgOps::freeImage(nullptr, &img), 0);
  const OImage zero{};
  EXPECT_EQ(std::memcmp(&img, &zero, sizeof img), 0);
  EXPECT_EQ(ImgOps::freeImage(nullptr, &img), 0);  // a second free only clears
}

TEST(RectOps, ConstructionStandardizeAndText) {
  Rect r(3, 4, 10, 9);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.bottom, 9);
  // Bounds are inclusive: 10 - 3 + 1 = 8 and 9 - 4 + 1 = 6.
  EXPECT_EQ(r.width, 8);
  EXPECT_EQ(r.height, 6);
  EXPECT_FALSE(r.isStandardized());
  // Left and top move down to even, right and bottom up to odd, which makes both sizes even: 3
  // becomes 2, 10 becomes 11, and the width 11 - 2 + 1 = 10.
  r.standardize();
  EXPECT_EQ(r.toString(), "L:2,T:4,R:11,B:9,WxH:10x6");
  EXPECT_TRUE(r.isStandardized());
  EXPECT_EQ(Rect(0, 0, 15, 7).toString(), "L:0,T:0,R:15,B:7,WxH:16x8");

  // Negative bounds round towards minus infinity for left/top.
  Rect n(-3, -1, -2, 0);
  // Rounding by truncation would turn -3 into -2 and cut off a column; the left edge must go to
  // -4.
  n.standardize();
  EXPECT_EQ(n.toString(), "L:-4,T:-2,R:-1,B:1,WxH:4x4");

  Rect e(5, 5, 5, 5);
  // The first point moves left to 2 and bottom to 9, the second moves right to 7 and top to 3.
  e.extendTo(Point{2, 9});
  e.extendTo(Point{7, 3});
  EXPECT_EQ(e.toString(), "L:2,T:3,R:7,B:9,WxH:6x7");

  // Extreme landmark coordinates must not overflow the width.
  Rect wide(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  // The true width is 2^32, so it is held at INT32_MAX. The bounds are already even and odd, so
  // standardize has nothing to move.
  EXPECT_EQ(wide.width, INT32_MAX);
  wide.standardize();
  EXPECT_EQ(wide.height, INT32_MAX);
}

TEST(RectOps, RangeTests) {
  OImage img{};
  img.width = 16;
  img.height = 8;
  // In a 16x8 image the last column is 15 and the last row 7, and a rectangle may touch both.
  EXPECT_TRUE(isRectInImage(Rect(0, 0, 15, 7), img));
  EXPECT_FALSE(isRectInImage(Rect(0, 0, 16, 7), img));
  EXPECT_FALSE(isRectInImage(Rect(0, 0, 15, 8), img));
  EXPECT_FALSE(isRectInImage(Rect(-1, 0, 15, 7), img));
  EXPECT_FALSE(isRectInImage(Rect(0, -2, 15, 7), img));

  using namespace range_ops;
  EXPECT_TRUE(isCoordInImage(Point{0, 0}, img));
  EXPECT_TRUE(isCoordInImage(15, 7, img));
  EXPECT_FALSE(isCoordInImage(16, 7, img));
  EXPECT_FALSE(isCoordInImage(Point{3, -1}, img));
  EXPECT_FALSE(isCoordInImage(Point{3, 8}, 16, 8));
  EXPECT_TRUE(isCoordInImage(Point{3, 7}, 16, 8));

  // The first argument is the value, then come the limits. This variant accepts both limits, the
  // OO one rejects a value equal to the lower limit.
  EXPECT_TRUE(isInRangeCC(1, 1, 2));
  EXPECT_TRUE(isInRangeCC(2, 1, 2));
  EXPECT_FALSE(isInRangeOO(1, 1, 2));
  EXPECT_TRUE(isInRangeOO(1.5f, 1.0f, 2.0f));
  EXPECT_FALSE(isInRangeCC(3, 1, 2));

  // In C++ -3 % 2 is -1, so a test for a remainder of 1 would miss negative odd numbers.
  EXPECT_TRUE(int_ops::isOdd(-3));
  EXPECT_TRUE(int_ops::isEven(-4));
  EXPECT_EQ(int_ops::toOdd(4), 5);
  EXPECT_EQ(int_ops::toEven(5), 4);
  EXPECT_EQ(int_ops::toEven(-3), -4);
  EXPECT_EQ(int_ops::alignTo8(0), 0);
  EXPECT_EQ(int_ops::alignTo8(1), 8);
  EXPECT_EQ(int_ops::alignTo8(8), 8);
  EXPECT_EQ(int_ops::alignTo8(15), 16);
}

}  // namespace
