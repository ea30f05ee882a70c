/*
 * Checks the shared image classes SImageGray, SImageYUV and SImageRGB: identifiers, creation,
 * cropping, element access, shared ownership, text and dump files. The images own a zeroed block
 * whose rows are padded, and copies share that block and its id until one of them is created anew.
 * Crops read from frames made by source(), whose planes have no spare bytes and whose contents
 * depend on the position, so a wrong offset changes the result. Refused calls are checked for
 * their code, their log line and, in several tests, for an unchanged image.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/shared_img.h"
#include "support/files.h"
#include "support/frame.h"
#include "support/log_capture.h"

#ifdef OCU_ASAN
// The refusal of a block that cannot be made needs the allocator to report failure by
// returning null, as the platform allocator does, instead of stopping the test.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

using ocu_test::fileExists;
using ocu_test::readFile;

// The identifier sequence is process-wide: draw the first values before any test runs.
struct FirstIds {
  // In order of creation: gray, YUV, RGB, gray. The classes draw from one common sequence.
  int32_t ids[4];
  int32_t copyId;
  // The order of the declarations matters, since each new image takes the next number, while the
  // copy takes over the id of a.
  FirstIds() {
    SImageGray a;
    SImageYUV b;
    SImageRGB c;
    SImageGray d;
    SImageGray copy(a);
    ids[0] = a.getId();
    ids[1] = b.getId();
    ids[2] = c.getId();
    ids[3] = d.getId();
    copyId = copy.getId();
  }
};
// Its constructor has to run code, so it is initialized before main starts the tests; a test that
// made an image earlier would shift the sequence.
const FirstIds gFirstIds;

// True for n = 0, which the 0x4 image in the creation test relies on.
bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

std::string failed(const std::string& cond) { return "expression: '" + cond + "' failed!"; }

TEST(SharedImageIds, MinimalStandardSequenceFromSeedOneAndCopiesKeepTheirs) {
  EXPECT_EQ(gFirstIds.ids[0], 48271);
  // Each id is the previous one times 48271 modulo 2147483647: 48271 * 48271 = 2330089441, less
  // 2147483647 gives 182605794.
  EXPECT_EQ(gFirstIds.ids[1], 182605794);
  EXPECT_EQ(gFirstIds.ids[2], 1291394886);
  EXPECT_EQ(gFirstIds.ids[3], 1914720637);
  EXPECT_EQ(gFirstIds.copyId, 48271);

  SImageGray x;
  SImageGray y;
  // Widened to 64 bits because the product can far exceed a 32-bit integer. The relation holds
  // wherever in the sequence the test happens to start.
  EXPECT_EQ(int64_t{y.getId()}, int64_t{x.getId()} * 48271 % 2147483647);
  y = x;
  EXPECT_EQ(y.getId(), x.getId());
}

TEST(SharedImageCreate, StridesFormatsAndZeroedBlocks) {
  struct Case {
    const char* what;
    SImage* img;
    int w, h;
    int format, stride0, stride1;
    size_t blockSize;
  };
  SImageGray gray;
  SImageYUV yuv;
  SImageRGB rgb;
  SImageGray grayEmpty;
  // Row bytes are rounded up to a multiple of 8: 5 becomes 8, and 3 RGB pixels of 3 bytes become
  // 16. For the 6x4 YUV image, 4 luma rows and 2 chroma rows of 8 bytes make 48.
  const Case cases[] = {
      {"gray 5x3", &gray, 5, 3, kOIFormatGray, 8, 0, 24},
      {"yuv 6x4", &yuv, 6, 4, kOIFormatNV12, 8, 8, 48},
      {"rgb 3x2", &rgb, 3, 2, kOIFormatR8G8B8, 16, 0, 32},
      {"gray 0x4", &grayEmpty, 0, 4, kOIFormatGray, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.img->createBySize(c.w, c.h), 0);
    const OImage o = c.img->toOImage();
    EXPECT_EQ(o.width, c.w);
    EXPECT_EQ(o.height, c.h);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.stride[0], c.stride0);
    EXPECT_EQ(o.stride[1], c.stride1);
    EXPECT_TRUE(c.img->isValid());
    EXPECT_EQ(c.img->useCount(), 1);
    // Holds for the 0x4 image too: an empty image still has a block and counts as valid.
    ASSERT_NE(o.data[0], nullptr);
    EXPECT_TRUE(allZero(o.data[0], c.blockSize));
    if (c.format == kOIFormatNV12) {
      // The chroma plane follows the luma in the same block, after 4 rows of 8 bytes.
      EXPECT_EQ(o.data[1] - o.data[0], 32);
    } else {
      EXPECT_EQ(o.data[1], nullptr);
    }
  }
}

TEST(SharedImageCreate, RectIsStandardizedWithADebugLine) {
  ocu_test::LogCapture cap;
  SImageGray g;
  // Edges are inclusive. Left and top go down to an even number, right and bottom up to an odd
  // one, so 3..10 becomes 2..11, 10 wide, and 4..9 stays, 6 high.
  const Rect rect(3, 4, 10, 9);
  ASSERT_EQ(g.createByRect(rect), 0);
  EXPECT_EQ(g.getWidth(), 10);
  EXPECT_EQ(g.getHeight(), 6);
  // The caller's rectangle keeps its values; the adjustment is made elsewhere.
  EXPECT_EQ(rect.left, 3);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].priority, 3);
  EXPECT_NE(cap.records()[0].text.find("standardize the input rect[3, 4, 10, 9]!"),
            std::string::npos);

  cap.clear();
  SImageYUV y;
  // Already even at the left and top and odd at the right and bottom, so nothing is adjusted and
  // nothing logged.
  ASSERT_EQ(y.createByRect(Rect(2, 4, 11, 9)), 0);
  EXPECT_TRUE(cap.records().empty());
  EXPECT_EQ(y.getWidth(), 10);
}

TEST(SharedImageCreate, RefusesSizesThatCannotBeRecordedOrAllocated) {
  ocu_test::LogCapture cap;
  SImageGray g;
  ASSERT_EQ(g.createBySize(4, 2), 0);
  const OImage before = g.toOImage();

  EXPECT_EQ(g.createBySize(-1, 3), 3);
  EXPECT_TRUE(cap.contains(failed("width >= 0 && height >= 0")));
  // A stride past the record's 32-bit field, in each class's own stride arithmetic.
  EXPECT_EQ(g.createBySize(INT_MAX, 1), 3);
  SImageRGB rgb;
  // Three bytes per pixel make 2400000000, past the limit although the width itself fits.
  EXPECT_EQ(rgb.createBySize(800000000, 1), 3);
  SImageYUV yuvWide;
  EXPECT_EQ(yuvWide.createBySize(INT_MAX - 3, 2), 3);
  // Refused before anything changed.
  EXPECT_EQ(g.toOImage().data[0], before.data[0]);
  EXPECT_EQ(g.getWidth(), 4);
  EXPECT_EQ(g.useCount(), 1);

  // A block far beyond any memory: computed without wrapping, refused with 5, no block kept.
  cap.clear();
  SImageYUV y;
  ASSERT_EQ(y.createBySize(8, 8), 0);
  // The luma plane takes 2^60 bytes and the chroma half as much, 1729382256910270464 in all, which
  // fits 64 bits.
  EXPECT_EQ(y.createBySize(1 << 30, 1 << 30), 5);
  EXPECT_TRUE(cap.contains("shared_ptr alloc(size=1729382256910270464) failed!"));
  // In contrast to the size refusals above, a failed allocation costs the image its former 8x8
  // block.
  EXPECT_EQ(y.useCount(), 0);
  EXPECT_EQ(y.toOImage().data[0], nullptr);
  EXPECT_EQ(y.toOImage().data[1], nullptr);
  EXPECT_FALSE(y.isValid());
}

// A source image whose planes are exactly rows * stride bytes, every byte distinct; for NV12
// and NV21 the chroma rows have a stride of their own (0: the luma stride).
ocu_test::Frame source(OImageFormat fmt, int w, int h, int stride, int chromaStride = 0) {
  const bool yuv = fmt == kOIFormatNV12 || fmt == kOIFormatNV21;
  // A B8G8R8 row holds three bytes per pixel, so its plane is 3 * w bytes wide.
  std::vector<ocu_test::PlaneShape> shapes = {{fmt == kOIFormatB8G8R8 ? 3 * w : w, h, stride}};
  if (yuv) shapes.push_back({w, h / 2, chromaStride > 0 ? chromaStride : stride});
  ocu_test::Frame f(fmt, w, h, shapes, ocu_test::PlaneEnd::kWholeStride);
  const size_t lumaBytes = f.planes[0].size();
  f.fillBy([lumaBytes](int plane, size_t i) {
    // The factor 13 is odd, so any 256 consecutive indices give different bytes. Chroma continues
    // the count after the luma bytes, which exposes a mix-up of the two planes.
    return static_cast<uint8_t>((i + (plane == 1 ? lumaBytes : 0)) * 13 + 5);
  });
  return f;
}

// The column is a byte offset, not a pixel: the RGB test passes three times the pixel column.
uint8_t lumaAt(const ocu_test::Frame& f, int r, int c) { return f.row(0, r)[c]; }
uint8_t chromaAt(const ocu_test::Frame& f, int r, int c) { return f.row(1, r)[c]; }

TEST(SharedImageCrop, Nv21RectKeepsFormatAndWholeChromaPairs) {
  // Chroma rows wider than the luma rows: the crop walks each plane at its own stride.
  ocu_test::Frame src = source(kOIFormatNV21, 10, 8, 12, 16);
  SImageYUV y;
  ASSERT_EQ(y.cropFromOImage(src.img, Rect(2, 2, 5, 5)), 0);
  EXPECT_EQ(y.getFormat(), kOIFormatNV21);
  EXPECT_EQ(y.getWidth(), 4);
  EXPECT_EQ(y.getHeight(), 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(*y.at(0, r, c), lumaAt(src, r + 2, c + 2)) << r << "," << c;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(*y.at(1, r, c), chromaAt(src, r + 1, c + 2)) << r << "," << c;
  // Padding beyond the width stays zero.
  for (int c = 4; c < 8; ++c) EXPECT_EQ(*y.at(0, 0, c), 0);
}

TEST(SharedImageCrop, GrayRectIsStandardizedAndWholeEvenImageIsCopied) {
  ocu_test::Frame src = source(kOIFormatGray, 6, 4, 8);
  SImageGray g;
  // The 2x2 request grows to 4x4 because the rectangle is widened to even starts and odd ends.
  ASSERT_EQ(g.cropFromOImage(src.img, Rect(1, 1, 2, 2)), 0);  // becomes (0, 0, 3, 3)
  ASSERT_EQ(g.getWidth(), 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(*g.at(r, c), lumaAt(src, r, c));

  // Without a rectangle the whole image is taken: 0..5 by 0..3 is already in standard form, so
  // nothing is added.
  ASSERT_EQ(g.cropFromOImage(src.img), 0);
  ASSERT_EQ(g.getWidth(), 6);
  ASSERT_EQ(g.getHeight(), 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) ASSERT_EQ(*g.at(r, c), lumaAt(src, r, c));
}

TEST(SharedImageCrop, RgbTakesB8G8R8BytesAsTheyAre) {
  ocu_test::Frame src = source(kOIFormatB8G8R8, 4, 2, 16);
  SImageRGB rgb;
  ASSERT_EQ(rgb.cropFromOImage(src.img, Rect(2, 0, 3, 1)), 0);
  EXPECT_EQ(rgb.getFormat(), kOIFormatR8G8B8);
  const OImage o = rgb.toOImage();
  // The crop starts at pixel column 2, byte 6, and is two pixels or 6 bytes wide. The bytes keep
  // their order although the new image reports R8G8B8.
  for (int r = 0; r < 2; ++r)
    for (int b = 0; b < 6; ++b) ASSERT_EQ(o.data[0][r * o.stride[0] + b], lumaAt(src, r, 6 + b));
}

TEST(SharedImageCrop, RefusalsLeaveTheImageUnchangedAndReadNothingOutside) {
  ocu_test::LogCapture cap;
  SImageYUV y;
  ASSERT_EQ(y.createBySize(2, 2), 0);
  // Remembered to show at the end that none of the refusals replaced the block.
  const uint8_t* block = y.toOImage().data[0];

  // Odd width and odd height: the standardized whole-image rectangle reaches one past the
  // source (its planes are sized exactly, so any read past them shows in the sanitizer build).
  const struct {
    int w, h;
  } odd[] = {{7, 4}, {6, 5}, {5, 3}};
  for (const auto& s : odd) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    ocu_test::Frame src = source(kOIFormatNV12, s.w, s.h, s.w);
    // Cleared in each round, so that the message found belongs to this size and not to the one
    // before.
    cap.clear();
    // For 7x4 the right edge 6 is widened to 7, and for 6x5 the bottom edge 4 to 5, each one past
    // the last valid index.
    EXPECT_EQ(y.cropFromOImage(src.img), 3);
    EXPECT_TRUE(cap.contains(failed("range_ops::isRectInImage(r, src)")));
  }
  ocu_test::Frame nv12 = source(kOIFormatNV12, 8, 4, 8);
  OImage negative = nv12.img;
  // INT_MIN is the extreme case: even subtracting 1 to get a right edge would overflow.
  negative.width = INT_MIN;
  EXPECT_EQ(y.cropFromOImage(negative), 3);
  // The right edge 9 lies past the last column, 7; the next rectangle starts left of column 0.
  EXPECT_EQ(y.cropFromOImage(nv12.img, Rect(4, 0, 9, 3)), 3);
  EXPECT_EQ(y.cropFromOImage(nv12.img, Rect(-2, 0, 1, 3)), 3);

  cap.clear();
  ocu_test::Frame gray = source(kOIFormatGray, 8, 4, 8);
  EXPECT_EQ(y.cropFromOImage(gray.img, Rect(0, 0, 1, 1)), 3);
  EXPECT_TRUE(cap.contains(
      failed("src.format == OImageFormat::kOIFormatNV12 || "
             "src.format == OImageFormat::kOIFormatNV21")));
  OImage noPlanes = nv12.img;
  noPlanes.data[0] = nullptr;
  EXPECT_EQ(y.cropFromOImage(noPlanes, Rect(0, 0, 1, 1)), 3);
  EXPECT_TRUE(cap.contains(failed("src.data[0] != nullptr")));
  // The luma plane alone is not enough: a YUV source without its chroma plane is refused as well.
  OImage noChroma = nv12.img;
  noChroma.data[1] = nullptr;
  EXPECT_EQ(y.cropFromOImage(noChroma, Rect(0, 0, 1, 1)), 3);

  SImageGray g;
  EXPECT_EQ(g.cropFromOImage(nv12.img), 3);
  EXPECT_TRUE(cap.contains(failed("src.format == OImageFormat::kOIFormatGray")));
  SImageRGB rgb;
  EXPECT_EQ(rgb.cropFromOImage(gray.img), 3);
  EXPECT_TRUE(cap.contains(failed("src.format == OImageFormat::kOIFormatB8G8R8")));

  // After all the refusals the 2x2 image still has its block, size and format.
  EXPECT_EQ(y.toOImage().data[0], block);
  EXPECT_EQ(y.getWidth(), 2);
  EXPECT_EQ(y.getFormat(), kOIFormatNV12);
}

TEST(SharedImageAccess, RangesOfAt) {
  ocu_test::LogCapture cap;
  SImageYUV y;
  ASSERT_EQ(y.createBySize(6, 4), 0);
  const OImage o = y.toOImage();
  // The column limit is the stride, so bytes 6 and 7 of a row can be reached in an image 6 wide.
  EXPECT_EQ(y.at(1, 1, 7), o.data[1] + 8 + 7);  // column inside the stride, past the width
  EXPECT_EQ(y.at(0, 3, 0), o.data[0] + 24);
  EXPECT_TRUE(cap.records().empty());

  struct Bad {
    int plane, row, col;
    std::string message;
  };
  // A 4-row image has chroma rows 0 and 1, so row 2 is out in plane 1 but would be valid in plane
  // 0. Column 8 equals the stride and is the first one refused.
  const Bad bad[] = {
      {1, 2, 0, failed("range_ops::isInRangeCC(idxRow, 0, oimg.height / 2 - 1)")},
      {2, 0, 0, failed("idxPlane >=0 && idxPlane < PlaneId::PLANE_ID_COUNT")},
      {-1, 0, 0, failed("idxPlane >=0 && idxPlane < PlaneId::PLANE_ID_COUNT")},
      {0, 4, 0, "idxRow(=4) out of range[0,4)!"},
      {0, -1, 0, "idxRow(=-1) out of range[0,4)!"},
      {1, 0, 8, "idxCol(=8) out of range[0,8)!"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.message);
    cap.clear();
    EXPECT_EQ(y.at(b.plane, b.row, b.col), nullptr);
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_NE(cap.records()[0].text.find(b.message), std::string::npos);
  }

  SImageGray g;
  ASSERT_EQ(g.createBySize(5, 3), 0);
  // Row 2 at stride 8 plus column 7 is byte 23, the last of the 24 in a 5x3 image.
  EXPECT_EQ(g.at(2, 7), g.toOImage().data[0] + 23);
  cap.clear();
  EXPECT_EQ(g.at(0, 8), nullptr);
  EXPECT_TRUE(cap.contains("idxCol(=8) out of range[0,8)!"));
  EXPECT_EQ(g.at(3, 0), nullptr);
  EXPECT_TRUE(cap.contains("idxRow(=3) out of range[0,3)!"));

  SImageGray empty;
  // An image that was never created has no element to point to, so access yields null.
  EXPECT_EQ(empty.at(0, 0), nullptr);
}

TEST(SharedImageOwnership, CopiesShareTheBlockUntilTheLastOwnerGoes) {
  SImageGray b;
  uint8_t* pixels = nullptr;
  {
    SImageGray a;
    ASSERT_EQ(a.createBySize(4, 2), 0);
    *a.at(1, 3) = 77;
    pixels = a.toOImage().data[0];
    b = a;
    EXPECT_EQ(b.getId(), a.getId());
    EXPECT_NE(a.toString().find("ref:2"), std::string::npos) << a.toString();
    EXPECT_NE(b.toString().find("ref:2"), std::string::npos) << b.toString();
    // Assignment copies no pixels: both images return the same address.
    EXPECT_EQ(b.toOImage().data[0], pixels);
  }
  // The end of the inner scope destroyed a, and b alone keeps the block and its pixels alive.
  EXPECT_EQ(b.useCount(), 1);
  EXPECT_EQ(*b.at(1, 3), 77);

  // A re-create gives the copy a block of its own; the other owner keeps the old pixels.
  SImageGray c(b);
  ASSERT_EQ(c.createBySize(4, 2), 0);
  // Creating c anew gives up its share, so the count of b drops from 2 to 1.
  EXPECT_EQ(b.useCount(), 1);
  EXPECT_EQ(c.useCount(), 1);
  EXPECT_EQ(*b.at(1, 3), 77);
  // The new block is zeroed and has nothing of the old one, even though the size is the same.
  EXPECT_EQ(*c.at(1, 3), 0);
}

TEST(SharedImageText, DescriptionAndComparisons) {
  SImageGray g;
  char expected[256];
  // The expected text is built with the same %p conversion, because the printed form of a null
  // pointer depends on the C library.
  std::snprintf(expected, sizeof expected,
                "[0x0], s[0]:0, fmt:UNKNOWN, p[0]:%p, p[1]:%p, ref:0, id:%d",
                static_cast<void*>(nullptr), static_cast<void*>(nullptr), g.getId());
  EXPECT_EQ(g.toString(), expected);

  ASSERT_EQ(g.createBySize(6, 4), 0);
  std::snprintf(expected, sizeof expected,
                "[6x4], s[0]:8, fmt:Gray, p[0]:%p, p[1]:%p, ref:1, id:%d",
                static_cast<void*>(g.toOImage().data[0]), static_cast<void*>(nullptr), g.getId());
  EXPECT_EQ(g.toString(), expected);

  ocu_test::LogCapture cap;
  SImageYUV y;
  ASSERT_EQ(y.createBySize(6, 4), 0);
  EXPECT_TRUE(g.isSameSizeWith(y));
  EXPECT_TRUE(cap.records().empty());
  EXPECT_FALSE(g.isSameSizeAndFormatWith(y));
  // Two lines for one failed comparison: the format check logs its own condition first, then the
  // combined check logs that this call failed.
  ASSERT_EQ(cap.records().size(), 2u);
  EXPECT_NE(cap.records()[0].text.find(failed("oimg.format == other.getFormat()")),
            std::string::npos);
  EXPECT_NE(cap.records()[1].text.find(failed("this->isSameFormatWith(other)")),
            std::string::npos);
  EXPECT_TRUE(y.isFormat(kOIFormatNV12));
  ASSERT_EQ(y.setFormat(kOIFormatNV21), 0);
  EXPECT_TRUE(y.isFormat(kOIFormatNV21));
}

// Gives each test a fresh directory. Dump switch and path are static settings of SImage, so
// TearDown puts them back to off and empty.
class SharedImageDump : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "ocu_simg_XXXXXX";
    // mkdtemp writes the final name over the X characters in tmpl, so dir can be set just after
    // the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    SImage::setDumpEnable(false);
    SImage::setDumpPath("");
    (void)std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string dir;
};

TEST_F(SharedImageDump, FileNamesAndContentsPerClass) {
  SImage::setDumpEnable(true);
  SImage::setDumpPath(dir);

  SImageGray mask;
  ASSERT_EQ(mask.createBySize(96, 64), 0);
  *mask.at(63, 0) = 200;  // last row: first row of the file
  ASSERT_EQ(mask.dump("maskIrisLeft"), 0);
  const std::string maskFile =
      dir + "/maskIrisLeft_96x64_id" + std::to_string(mask.getId()) + ".bmp";
  const std::vector<uint8_t> bmp = readFile(maskFile);
  // An 8-bit BMP has 14 + 40 header bytes and a 1024-byte palette, 1078 in all, followed by 64
  // rows of 96 bytes. As 96 is a multiple of 4, the rows need no padding.
  ASSERT_EQ(bmp.size(), 1078u + 96u * 64u);
  // BMP rows are stored bottom-up, so image row 63 comes right after the header and palette.
  EXPECT_EQ(bmp[1078], 200);

  ocu_test::Frame src = source(kOIFormatNV21, 6, 4, 6);
  SImageYUV sample;
  // The rectangle covers the whole 6x4 source and is already in standard form, so the dump can be
  // compared with all of the source's pixels.
  ASSERT_EQ(sample.cropFromOImage(src.img, Rect(0, 0, 5, 3)), 0);
  ASSERT_EQ(sample.dump("sampleYUV"), 0);
  // Stride 8 != width 6: the file is tightly packed, like the source.
  EXPECT_EQ(readFile(dir + "/sampleYUV_6x4_id" + std::to_string(sample.getId()) + ".NV21"),
            src.pixels());

  SImageRGB rgb;
  ASSERT_EQ(rgb.createBySize(3, 2), 0);
  ASSERT_EQ(rgb.dump("sampleRGB"), 0);
  // A row of 3 pixels has 9 bytes, padded to 12 in a BMP, so two rows make 24.
  EXPECT_EQ(readFile(dir + "/sampleRGB_3x2_id" + std::to_string(rgb.getId()) + ".bmp").size(),
            1078u + 24u);
}

TEST_F(SharedImageDump, SwitchedOffWritesNothingAndFailuresAreReturned) {
  ocu_test::LogCapture cap;
  SImageGray mask;
  ASSERT_EQ(mask.createBySize(4, 4), 0);

  // Off: nothing written, whether or not a directory is set.
  SImage::setDumpEnable(false);
  EXPECT_EQ(mask.dump("off"), 0);
  SImage::setDumpPath(dir);
  EXPECT_EQ(mask.dump("off"), 0);
  EXPECT_FALSE(fileExists(dir + "/off_4x4_id" + std::to_string(mask.getId()) + ".bmp"));
  EXPECT_TRUE(cap.records().empty());

  // On without a directory: refused with a line, the process goes on.
  SImage::setDumpEnable(true);
  SImage::setDumpPath("");
  // Unlike a dump that is switched off, which succeeds without writing, an enabled dump without a
  // directory is an error.
  EXPECT_EQ(mask.dump("nodir"), 3);
  EXPECT_TRUE(cap.contains(failed("!dumpPath.empty()")));

  // A directory that does not exist: the writer's code comes back with the caller's line.
  cap.clear();
  SImage::setDumpPath(dir + "/missing");
  // A different code from the 3 of a refused argument, so a caller can tell a failed write from a
  // missing setting.
  EXPECT_EQ(mask.dump("lost"), 18);
  EXPECT_TRUE(cap.contains(failed("retDump == ODKResultSuccess")));
  EXPECT_TRUE(cap.contains("[Dump] name: lost => [4x4]"));
  EXPECT_TRUE(cap.contains("[Dump] path: " + dir + "/missing"));
}

}  // namespace
