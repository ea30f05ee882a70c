// Kernel images: format table, validity rule, row copy and image buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imgproc/nti_image.h"
#include "support/log_capture.h"

namespace {

// Compares the entry of each listed code with the expected layout facts. sizeHalves counts storage
// in halves of a full plane, so a packed image takes width * height * bytesPerPixel * sizeHalves /
// 2 bytes: an 8x6 image of code 17 needs 8 * 6 * 1 * 3 / 2 = 72, the size CreateImageLayouts also
// expects.
TEST(KernelFormat, Table) {
  struct Row {
    int code, bpp, halves, planes;
    bool even;
  };
  const Row rows[] = {{1, 3, 2, 1, false},  {2, 3, 2, 1, false},  {9, 1, 2, 1, false},
                      {17, 1, 3, 2, true},  {18, 1, 3, 2, true},  {22, 2, 2, 1, false},
                      {24, 2, 2, 1, false}, {41, 2, 2, 1, false}, {23, 4, 2, 1, false},
                      {43, 4, 2, 1, false}};
  for (const Row& r : rows) {
    const NtiFormatInfo* info = ntiFormatInfo(r.code);
    // Asserted rather than expected, because the lines below read through the pointer.
    ASSERT_NE(info, nullptr) << r.code;
    EXPECT_EQ(info->bytesPerPixel, r.bpp) << r.code;
    EXPECT_EQ(info->sizeHalves, r.halves) << r.code;
    EXPECT_EQ(info->planes, r.planes) << r.code;
    EXPECT_EQ(info->evenSize, r.even) << r.code;
  }
  // Several of these codes lie in gaps between valid ones, such as 19 to 21 and 42, so a plain
  // range test on the code would accept too much.
  for (int code : {0, 4, 7, 8, 19, 20, 21, 25, 42, 0x1000}) EXPECT_EQ(ntiFormatInfo(code), nullptr) << code;
}

// The rule only reads the record, so plane pointers need not point anywhere real.
uint8_t gDummy[4];

// Builds a bare record for the validity rule, with default arguments that describe a one-plane
// image. No row is ever read, so a 4-byte array can stand for a plane of any claimed size.
OImage record(int format, int w, int h, int stride0, int stride1 = 0, bool plane1 = false) {
  OImage img{};
  img.format = static_cast<OImageFormat>(format);
  img.width = w;
  img.height = h;
  img.data[0] = gDummy;
  // The chroma pointer and chroma stride are set apart from each other, so a case can give a good
  // stride1 and still lack the plane itself.
  img.data[1] = plane1 ? gDummy : nullptr;
  img.stride[0] = stride0;
  img.stride[1] = stride1;
  return img;
}

// Runs the rule over records that mostly differ from a valid one in a single field, so a wrong
// answer points at the check concerned.
TEST(KernelValidity, RuleTable) {
  struct Case {
    const char* what;
    OImage img;
    bool valid;
  };
  // These two records have correct sizes and strides and lose only the luma pointer, one for a
  // single-plane format and one for a two-plane format that still has its chroma.
  OImage noData = record(kOIFormatGray, 8, 8, 8);
  noData.data[0] = nullptr;
  OImage nvNoLuma = record(kOIFormatNV12, 8, 8, 8, 8, true);
  nvNoLuma.data[0] = nullptr;
  // Limits are tested from both sides. A side of 32760 passes and 32761 fails; five RGB pixels
  // need 5 * 3 = 15 bytes, so stride 15 passes and 14 fails. Strides longer than the row are fine,
  // and the two planes of an NV image may have different ones.
  const Case cases[] = {
      {"gray", record(kOIFormatGray, 8, 8, 8), true},
      {"gray padded", record(kOIFormatGray, 8, 3, 9), true},
      {"gray short stride", record(kOIFormatGray, 8, 8, 7), false},
      {"gray no plane", noData, false},
      {"width 0", record(kOIFormatGray, 0, 8, 8), false},
      {"width 32760", record(kOIFormatGray, 32760, 1, 32760), true},
      {"width 32761", record(kOIFormatGray, 32761, 1, 32761), false},
      {"height 32760", record(kOIFormatGray, 1, 32760, 1), true},
      {"height 32761", record(kOIFormatGray, 1, 32761, 1), false},
      {"negative height", record(kOIFormatGray, 1, -2, 1), false},
      {"rgb", record(kOIFormatR8G8B8, 5, 3, 15), true},
      {"rgb stride in pixels", record(kOIFormatR8G8B8, 5, 3, 14), false},
      {"bgr", record(kOIFormatB8G8R8, 5, 3, 15), true},
      {"s16", record(kOIFormatGrayS16, 5, 3, 10), true},
      {"s16 short", record(kOIFormatGrayS16, 5, 3, 9), false},
      {"u8c2", record(kNtiFormatU8C2, 5, 3, 10), true},
      {"gray32", record(kOIFormatGray32, 5, 3, 20), true},
      {"gray32 short", record(kOIFormatGray32, 5, 3, 19), false},
      {"s16c2", record(kNtiFormatS16C2, 5, 3, 20), true},
      {"odd gray sizes", record(kOIFormatGray, 7, 5, 7), true},
      {"nv12", record(kOIFormatNV12, 8, 6, 8, 8, true), true},
      {"nv21", record(kOIFormatNV21, 8, 6, 10, 12, true), true},
      {"nv odd width", record(kOIFormatNV21, 7, 6, 8, 8, true), false},
      {"nv odd height", record(kOIFormatNV12, 8, 5, 8, 8, true), false},
      {"nv short luma stride", record(kOIFormatNV12, 8, 6, 7, 8, true), false},
      {"nv short chroma stride", record(kOIFormatNV12, 8, 6, 8, 7, true), false},
      {"nv no chroma", record(kOIFormatNV12, 8, 6, 8, 8, false), false},
      {"nv no luma", nvNoLuma, false},
      {"format outside the table", record(kOIFormatYV12, 8, 6, 8), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ntiIsImageValid(&c.img), c.valid) << c.what;
  EXPECT_FALSE(ntiIsImageValid(nullptr));
}

// ---------------------------------------------------------------- ntiCopy

// A real image with its own padding; the bytes are numbered so that every copy is traceable.
struct Buf {
  // The record's plane pointers refer to the vectors owned by the same object, so a Buf has to
  // stay where it was built while its record is in use. With rows1 at 0 the second pointer and
  // stride stay zero; otherwise both planes share one stride.
  Buf(int format, int w, int h, int stride0, int rows1 = 0)
      : plane0(static_cast<size_t>(stride0) * h), plane1(static_cast<size_t>(stride0) * rows1) {
    img = OImage{};
    img.format = static_cast<OImageFormat>(format);
    img.width = w;
    img.height = h;
    img.stride[0] = stride0;
    img.data[0] = plane0.data();
    if (rows1 > 0) {
      img.stride[1] = stride0;
      img.data[1] = plane1.data();
    }
  }
  // Values wrap at 256. The step of 7 shares no factor with 256, so a plane repeats a value only
  // after 256 bytes, and chroma uses another start and step so that luma bytes copied into it
  // stand out.
  void number(int seed) {
    for (size_t i = 0; i < plane0.size(); ++i) plane0[i] = static_cast<uint8_t>(seed + i * 7);
    for (size_t i = 0; i < plane1.size(); ++i) plane1[i] = static_cast<uint8_t>(seed + 100 + i * 3);
  }
  void fill(uint8_t v) {
    std::fill(plane0.begin(), plane0.end(), v);
    std::fill(plane1.begin(), plane1.end(), v);
  }
  std::vector<uint8_t> plane0, plane1;
  OImage img;
};

// Rows [b, e) of plane 0 (and [cb, ce) of plane 1) hold the source's row bytes; every other byte
// of the destination still holds the fill.
void expectCopied(const Buf& src, const Buf& dst, int rowBytes, int b, int e, int cb, int ce,
                  const std::string& what) {
  // Walks the full destination stride rather than the row length, so bytes written into the
  // padding are caught as well as missing or misplaced ones.
  for (int y = 0; y < src.img.height; ++y)
    for (int i = 0; i < dst.img.stride[0]; ++i) {
      const bool copied = y >= b && y < e && i < rowBytes;
      // Source and destination are indexed with their own strides, as the two buffers are usually
      // padded differently.
      const uint8_t want = copied ? src.plane0[y * src.img.stride[0] + i] : 0xEE;
      ASSERT_EQ(dst.plane0[y * dst.img.stride[0] + i], want) << what << " row " << y << " byte " << i;
    }
  // One-plane images have an empty plane1, which ends this loop before its first row. Chroma has
  // half as many rows as luma.
  for (int y = 0; y < src.img.height / 2 && !dst.plane1.empty(); ++y)
    for (int i = 0; i < dst.img.stride[1]; ++i) {
      // The luma row length serves for chroma too: a 6 pixel wide NV21 image has 3 interleaved
      // pairs per chroma row, again 6 bytes.
      const bool copied = y >= cb && y < ce && i < rowBytes;
      const uint8_t want = copied ? src.plane1[y * src.img.stride[1] + i] : 0xEE;
      ASSERT_EQ(dst.plane1[y * dst.img.stride[1] + i], want) << what << " chroma row " << y;
    }
}

// Copies each supported format whole and then as a row range. The sides are even so that NV21 can
// go through the same loop as the packed formats.
TEST(KernelCopy, RowBytesPerFormatAndOwnStrides) {
  struct Case {
    int format;
    int bytesPerPixel;
  };
  const Case cases[] = {{kOIFormatGray, 1},    {kOIFormatR8G8B8, 3}, {kOIFormatB8G8R8, 3},
                        {kOIFormatGrayS16, 2}, {kOIFormatGrayU16, 2}, {kOIFormatGray32, 4},
                        {kNtiFormatU8C2, 2},   {kOIFormatNV21, 1}};
  const int w = 6, h = 6;
  for (const Case& c : cases) {
    const bool nv = c.format == kOIFormatNV21;
    const int rowBytes = w * c.bytesPerPixel;
    // The paddings of 3 and 5 bytes differ on purpose. A copy that used one stride for both images
    // would drift by 2 bytes per row and fail from the second row on.
    Buf src(c.format, w, h, rowBytes + 3, nv ? h / 2 : 0);
    Buf dst(c.format, w, h, rowBytes + 5, nv ? h / 2 : 0);
    src.number(c.format);
    dst.fill(0xEE);
    // Without a row range the call covers the whole image.
    ASSERT_EQ(ntiCopy(&dst.img, &src.img), 0) << c.format;
    expectCopied(src, dst, rowBytes, 0, h, 0, h / 2, "whole " + std::to_string(c.format));

    // Filled again so that rows left over from the whole copy cannot pass for rows of the range
    // copy.
    dst.fill(0xEE);
    ASSERT_EQ(ntiCopy(&dst.img, &src.img, 1, 4), 0) << c.format;
    // 4:2:0 ranges are rounded up to even rows: [1, 4) becomes [2, 4), chroma row 1.
    if (nv)
      expectCopied(src, dst, rowBytes, 2, 4, 1, 2, "range nv21");
    else
      expectCopied(src, dst, rowBytes, 1, 4, 0, 0, "range " + std::to_string(c.format));
  }
}

// Both bounds of an NV21 range go up to the next even row, so 3 becomes 4 and 5 becomes 6, which
// is exactly the source height and still allowed. The matching chroma rows are half of that, [2,
// 3).
TEST(KernelCopy, EndIsLimitedToTheSourceAfterRounding) {
  Buf src(kOIFormatNV21, 4, 6, 4, 3), dst(kOIFormatNV21, 4, 6, 4, 3);
  src.number(1);
  dst.fill(0xEE);
  ASSERT_EQ(ntiCopy(&dst.img, &src.img, 3, 5), 0);  // [4, 6)
  expectCopied(src, dst, 4, 4, 6, 2, 3, "rounded");
  dst.fill(0xEE);
  // An empty range counts as success here and writes nothing, unlike in the resize entries, which
  // refuse it with 3.
  ASSERT_EQ(ntiCopy(&dst.img, &src.img, 4, 4), 0);  // nothing to do
  expectCopied(src, dst, 4, 0, 0, 0, 0, "empty");
}

TEST(KernelCopy, Refusals) {
  struct Case {
    const char* what;
    // Each case damages one aspect of an otherwise good 6x6 grey call. The lambdas capture
    // nothing, which lets them convert to this plain function pointer.
    void (*spoil)(OImage& dst, OImage& src, int& b, int& e);
    int ret;
    bool logged;
  };
  // Code 3 stands for bad arguments and stays silent, while 4 stands for a format without a row
  // copy and is logged. The format decides first: the S16C2 case keeps a 6-byte stride that is too
  // short for its rows, and the NV12 case has no chroma plane, yet both give 4.
  const Case cases[] = {
      {"no destination plane", [](OImage& d, OImage&, int&, int&) { d.data[0] = nullptr; }, 3, false},
      {"no source plane", [](OImage&, OImage& s, int&, int&) { s.data[0] = nullptr; }, 3, false},
      {"end past the source", [](OImage&, OImage&, int&, int& e) { e = 7; }, 3, false},
      {"other width", [](OImage& d, OImage&, int&, int&) { d.width = 3; }, 3, false},
      {"other height", [](OImage& d, OImage&, int&, int&) { d.height = 4; }, 3, false},
      {"other format", [](OImage& d, OImage&, int&, int&) { d.format = kOIFormatGrayS16; }, 3, false},
      {"width 0", [](OImage& d, OImage& s, int&, int&) { d.width = s.width = 0; }, 3, false},
      {"format without a row copy", [](OImage& d, OImage& s, int&, int&) { d.format = s.format = kNtiFormatS16C2; }, 4, true},
      {"nv12", [](OImage& d, OImage& s, int&, int&) { d.format = s.format = kOIFormatNV12; }, 4, true},
      {"negative begin", [](OImage&, OImage&, int& b, int&) { b = -2; }, 3, false},
      {"source stride below the row", [](OImage&, OImage& s, int&, int&) { s.stride[0] = 5; }, 3, false},
      {"destination stride below the row", [](OImage& d, OImage&, int&, int&) { d.stride[0] = 5; }, 3, false},
  };
  for (const Case& c : cases) {
    Buf src(kOIFormatGray, 6, 6, 6), dst(kOIFormatGray, 6, 6, 6);
    src.number(3);
    dst.fill(0xEE);
    // The records are copied so that the damage stays out of the buffers; the copies still point
    // at the same planes, which lets the loop below check the real destination.
    OImage d = dst.img, s = src.img;
    int b = 0, e = 6;
    c.spoil(d, s, b, e);
    ocu_test::LogCapture logs;
    EXPECT_EQ(ntiCopy(&d, &s, b, e), c.ret) << c.what;
    EXPECT_EQ(logs.texts("QAL_LOG_DBG").size(), c.logged ? 1u : 0u) << c.what;
    // A refusal has to come before the first write, so every destination byte still holds the
    // fill.
    for (uint8_t v : dst.plane0) ASSERT_EQ(v, 0xEE) << c.what;
  }
  Buf nv(kOIFormatNV21, 4, 4, 4, 2);
  // Chroma is checked separately from luma: this destination has a valid first plane and strides
  // and lacks only the second pointer.
  OImage noChroma = nv.img;
  noChroma.data[1] = nullptr;
  EXPECT_EQ(ntiCopy(&noChroma, &nv.img), 3);
  EXPECT_EQ(ntiCopy(nullptr, &nv.img), 3);
  EXPECT_EQ(ntiCopy(&nv.img, nullptr), 3);
}

// ---------------------------------------------------------------- buffers

TEST(KernelBuffers, CreateImageLayouts) {
  struct Case {
    int format, w, h;
    int stride0, stride1;
    size_t size;
  };
  // Created images have no row padding, so stride0 is the width times the bytes per pixel. For
  // Gray32 at 7x5 that is 28 bytes a row and 28 * 5 = 140 in all.
  const Case cases[] = {
      {kOIFormatGray, 7, 5, 7, 0, 35},         {kOIFormatR8G8B8, 7, 5, 21, 0, 105},
      {kOIFormatB8G8R8, 2, 1, 6, 0, 6},        {kOIFormatGrayS16, 7, 5, 14, 0, 70},
      {kOIFormatGrayU16, 3, 3, 6, 0, 18},      {kOIFormatGray32, 7, 5, 28, 0, 140},
      {kOIFormatNV12, 8, 6, 8, 8, 72},         {kOIFormatNV21, 2, 2, 2, 2, 6},
  };
  for (const Case& c : cases) {
    OImage img = ntiCreateImage(c.w, c.h, c.format);
    ASSERT_NE(img.data[0], nullptr) << c.format;
    EXPECT_EQ(img.format, c.format);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.stride[0], c.stride0) << c.format;
    EXPECT_EQ(img.stride[1], c.stride1) << c.format;
    if (c.stride1 != 0) {
      // Both planes share one block, with chroma right after the last luma row: 48 bytes in for
      // 8x6. That is why one release frees both.
      EXPECT_EQ(img.data[1], img.data[0] + c.w * c.h);
    } else {
      EXPECT_EQ(img.data[1], nullptr);
    }
    std::memset(img.data[0], 0x42, c.size);  // the whole block is the caller's (ASan checks)
    EXPECT_TRUE(ntiIsImageValid(&img)) << c.format;
    // Capturing starts just before the release, so a record can only come from the release or its
    // check of the guard bytes around the block.
    ocu_test::LogCapture logs;
    EXPECT_EQ(ntiReleaseImage(&img), 0);
    EXPECT_TRUE(logs.records().empty()) << c.format;  // guards intact
    EXPECT_EQ(img.data[0], nullptr);
    EXPECT_EQ(img.data[1], nullptr);
    // The first release cleared the plane pointers, so a second one finds nothing to free and
    // returns 3 instead of freeing twice.
    EXPECT_EQ(ntiReleaseImage(&img), 3);
  }
  EXPECT_EQ(ntiReleaseImage(nullptr), 3);
}

TEST(KernelBuffers, CreateImageRefusals) {
  struct Case {
    const char* what;
    int w, h, format;
  };
  // Each side is checked on its own, since -8 * -8 would give a harmless looking 64. The largest
  // case would need 40000 * 40000 * 3 bytes, which is more than 32 bits can hold.
  const Case cases[] = {
      {"nv12 odd width", 7, 6, kOIFormatNV12},  {"nv21 odd height", 8, 5, kOIFormatNV21},
      {"code without a buffer layout", 8, 8, kNtiFormatU8C2},
      {"public code outside the table", 8, 8, kOIFormatI420},
      {"zero width", 0, 8, kOIFormatGray},      {"negative height", 8, -8, kOIFormatGray},
      {"negative both", -8, -8, kOIFormatGray}, {"too large", 40000, 40000, kOIFormatR8G8B8},
  };
  for (const Case& c : cases) {
    const OImage img = ntiCreateImage(c.w, c.h, c.format);
    EXPECT_EQ(img.data[0], nullptr) << c.what;
    EXPECT_EQ(img.data[1], nullptr) << c.what;
    // A refused request still returns the wanted format and sizes, so callers must judge success
    // by the plane pointer.
    EXPECT_EQ(img.format, c.format) << c.what;
    EXPECT_EQ(img.width, c.w) << c.what;
    EXPECT_EQ(img.height, c.h) << c.what;
  }
  // Arms the failure of the next allocation, so a request that is otherwise valid comes back
  // without a plane.
  ntiSetAllocFailAfter(1);
  const OImage failed = ntiCreateImage(8, 8, kOIFormatGray);
  EXPECT_EQ(failed.data[0], nullptr);
}

// Checks where a bordered image lies in its block. The padded record describes the whole block,
// the returned one the inner image, and both use the same stride.
TEST(KernelBuffers, LayoutWithBorders) {
  struct Case {
    int format, w, h, bx, by;
    int stride;
    int64_t size;
    int offset0;  // returned data[0] - block
    int chroma;   // padded data[1] - block, or -1
    int offset1;  // returned data[1] - padded data[1]
  };
  // With a horizontal border the padded width goes up to a multiple of 16 pixels: RGB with 5 + 2 *
  // 2 = 9 pixels takes 16, or 48 bytes. NV21 at 10x6 with borders 3 and 2 has 16-byte rows, 10 of
  // luma and 5 of chroma, so 160 + 80 = 240.
  const Case cases[] = {
      {kOIFormatGray, 10, 6, 0, 0, 10, 60, 0, -1, 0},
      {kOIFormatGray, 10, 6, 3, 2, 16, 160, 2 * 16 + 3, -1, 0},
      {kOIFormatGrayS16, 10, 6, 1, 0, 32, 192, 2, -1, 0},
      {kOIFormatR8G8B8, 5, 2, 2, 1, 3 * 16, 48 * 4, 48 + 6, -1, 0},
      {kOIFormatNV12, 10, 6, 0, 0, 10, 90, 0, 60, 0},
      {kOIFormatNV21, 10, 6, 3, 2, 16, 240, 2 * 16 + 3, 160, 16 + 3},
      {kOIFormatGray, 4, 4, 0, 3, 4, 40, 12, -1, 0},  // borderY alone keeps the pitch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ntiLayoutImageSize(c.w, c.h, c.format, c.bx, c.by), c.size) << c.format;
    // The buffer is exactly the size the query reported, so the query and the layout have to agree
    // on every byte.
    std::vector<uint8_t> buffer(static_cast<size_t>(c.size));
    OImage padded{};
    const OImage img = ntiLayoutImage(c.w, c.h, c.format, c.bx, c.by, &padded, buffer.data(),
                                      static_cast<int>(c.size));
    ASSERT_NE(img.data[0], nullptr) << c.format;
    EXPECT_EQ(padded.data[0], buffer.data());
    EXPECT_EQ(img.data[0] - buffer.data(), c.offset0);
    EXPECT_EQ(img.stride[0], c.stride);
    EXPECT_EQ(padded.stride[0], c.stride);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(padded.height, c.h + 2 * c.by);
    if (c.chroma >= 0) {
      EXPECT_EQ(padded.data[1] - buffer.data(), c.chroma);
      EXPECT_EQ(img.data[1] - padded.data[1], c.offset1);
      EXPECT_EQ(img.stride[1], c.stride);
    } else {
      EXPECT_EQ(img.data[1], nullptr);
    }
    // One byte short of the layout: an empty record, padded too.
    const OImage tooSmall = ntiLayoutImage(c.w, c.h, c.format, c.bx, c.by, &padded,
                                           buffer.data(), static_cast<int>(c.size) - 1);
    EXPECT_EQ(tooSmall.data[0], nullptr);
    EXPECT_EQ(padded.data[0], nullptr);
    EXPECT_EQ(tooSmall.width, c.w);
  }
  // The numbers are format, width, height, borderX and borderY, while the call takes the format
  // third. For Gray32 each side is within limits, but 30000 * 30000 * 4 is 3.6 billion bytes,
  // beyond a signed 32-bit size.
  for (auto bad : {std::vector<int>{kOIFormatNV12, 9, 6, 0, 0}, std::vector<int>{kOIFormatGray, 0, 6, 0, 0},
                   std::vector<int>{kOIFormatGray, 4, 4, -1, 0}, std::vector<int>{kOIFormatI420, 4, 4, 0, 0},
                   std::vector<int>{kOIFormatGray32, 30000, 30000, 0, 0}})
    EXPECT_EQ(ntiLayoutImageSize(bad[1], bad[2], bad[0], bad[3], bad[4]), -1) << bad[0];

  // Without a buffer the block comes from the guarded heap; the padded record releases it.
  OImage padded{};
  OImage img = ntiLayoutImage(10, 6, kOIFormatNV21, 2, 2, &padded, nullptr, 0);
  ASSERT_NE(img.data[0], nullptr);
  std::memset(padded.data[0], 1, static_cast<size_t>(ntiLayoutImageSize(10, 6, kOIFormatNV21, 2, 2)));
  ocu_test::LogCapture logs;
  // The release goes through the padded record because its first pointer is the start of the
  // block; the inner image starts inside the borders.
  EXPECT_EQ(ntiReleaseImage(&padded), 0);
  EXPECT_TRUE(logs.records().empty());
}

TEST(KernelBuffers, PoolImages) {
  NtiMemPool pool;
  ASSERT_EQ(ntiMemPoolCreate(&pool, nullptr, 8192, "img", 3), 0);
  // Remembered so that the end of the test can show that the cell got its full payload back.
  const int freshPayload = pool.pFirstCell->lSize;
  OImage padded{};
  OImage img = ntiCreatePoolImage(&pool, 40, 20, kOIFormatNV12, 0, 0, &padded);
  ASSERT_NE(img.data[0], nullptr);
  EXPECT_GE(img.data[0], pool.pMemHead);
  // 40x20 NV12 takes 800 luma and 400 chroma bytes, so the whole 1200-byte image has to lie inside
  // the pool's memory.
  EXPECT_LT(img.data[0] + 1200, pool.pMemHead + pool.totalSize);
  EXPECT_EQ(padded.data[0], img.data[0]);  // zero borders: the records coincide
  EXPECT_EQ(padded.data[1], img.data[1]);
  EXPECT_EQ(img.data[1], img.data[0] + 800);
  std::memset(img.data[0], 7, 1200);
  EXPECT_EQ(pool.pFirstCell->used, 1);

  // More than the pool holds: an empty record and the pool as it was.
  OImage bigPadded{};
  // 100 * 100 * 3 = 30000 bytes cannot fit in the 8192-byte pool.
  const OImage big = ntiCreatePoolImage(&pool, 100, 100, kOIFormatR8G8B8, 0, 0, &bigPadded);
  EXPECT_EQ(big.data[0], nullptr);
  EXPECT_EQ(bigPadded.data[0], nullptr);
  EXPECT_EQ(ntiReleasePoolImage(&pool, &bigPadded), 3);

  ocu_test::LogCapture logs;
  EXPECT_EQ(ntiReleasePoolImage(&pool, &padded), 0);
  EXPECT_EQ(padded.data[0], nullptr);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(pool.pFirstCell->used, 0);
  // Equal to the value before the first image, so taking and returning a block leaves no lost
  // space in the cell.
  EXPECT_EQ(pool.pFirstCell->lSize, freshPayload);
  EXPECT_EQ(ntiReleasePoolImage(&pool, nullptr), 3);

  // Without a pool the block comes from the heap and goes back there.
  OImage heapPadded{};
  // The padded row is 8 + 2 * 2 = 12 pixels, taken up to 16, so the inner image starts one row and
  // two pixels in, at offset 18.
  OImage onHeap = ntiCreatePoolImage(nullptr, 8, 4, kOIFormatGray, 2, 1, &heapPadded);
  ASSERT_NE(onHeap.data[0], nullptr);
  EXPECT_EQ(onHeap.data[0], heapPadded.data[0] + 16 + 2);
  EXPECT_EQ(ntiReleasePoolImage(nullptr, &heapPadded), 0);
  EXPECT_EQ(ntiMemPoolDestroy(&pool), 0);
}

}  // namespace
