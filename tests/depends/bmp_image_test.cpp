// Files written by the image dump are decoded here independently of the writer: headers are read
// back field by field and pixel rows compared with the source image.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image/bmp_image.h"
#include "image/qal_image_ops.h"
#include "support/files.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

using ocu_test::fileExists;
using ocu_test::readFile;

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t{b.at(off)} | uint32_t{b.at(off + 1)} << 8 | uint32_t{b.at(off + 2)} << 16 |
         uint32_t{b.at(off + 3)} << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<uint16_t>(b.at(off) | b.at(off + 1) << 8);
}

using ocu_test::Frame;

// An image over one plane sized exactly rows * stride (the height unless planeRows asks for more,
// room for a second plane placed after the first), so that any read past the plane is caught by
// the sanitizer build. Pixel bytes (padding included) get distinct values.
Frame testImage(OImageFormat fmt, int w, int h, int stride, int planeRows = 0) {
  Frame f(fmt, w, h, {{stride, planeRows > 0 ? planeRows : h, stride}},
          ocu_test::PlaneEnd::kWholeStride);
  f.fillBy([](int, size_t i) { return static_cast<uint8_t>(7 * i + 1); });
  return f;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "ocu_bmp_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

struct Layout {
  OImageFormat format;
  int width, height, stride;
  uint32_t bitCount, bytesPerLine, dataSize, fileSize, offBits, compression;
};

using BmpLayout = TempDir;

TEST_F(BmpLayout, HeadersColourTableAndBottomUpRows) {
  const Layout cases[] = {
      {kOIFormatGray, 1, 1, 8, 8, 4, 4, 1082, 1078, 0},
      {kOIFormatGray, 5, 3, 8, 8, 8, 24, 1102, 1078, 0},
      {kOIFormatB8G8R8, 3, 2, 16, 24, 12, 24, 1102, 1078, 0},
      {kOIFormatGrayU16, 2, 2, 8, 16, 4, 8, 78, 70, 3},
      {kOIFormatGrayU16, 3, 2, 8, 16, 8, 16, 86, 70, 3},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(qal::ImgOps::getFormatName(c.format) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    Frame t = testImage(c.format, c.width, c.height, c.stride);
    const std::string file = path("layout.bmp");
    ASSERT_EQ(qal::ImgOps::dumpImage(t.img, file), 0);
    const std::vector<uint8_t> b = readFile(file);
    ASSERT_EQ(b.size(), c.fileSize);

    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), c.fileSize);
    EXPECT_EQ(le16(b, 6), 0);
    EXPECT_EQ(le16(b, 8), 0);
    EXPECT_EQ(le32(b, 10), c.offBits);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(le32(b, 22), static_cast<uint32_t>(c.height));
    EXPECT_EQ(le16(b, 26), 1);
    EXPECT_EQ(le16(b, 28), c.bitCount);
    EXPECT_EQ(le32(b, 30), c.compression);
    EXPECT_EQ(le32(b, 34), c.dataSize);
    for (size_t off = 38; off < 54; off += 4) EXPECT_EQ(le32(b, off), 0u) << off;

    if (c.compression == 3) {
      EXPECT_EQ(le32(b, 54), 0xF800u);
      EXPECT_EQ(le32(b, 58), 0x07E0u);
      EXPECT_EQ(le32(b, 62), 0x001Fu);
      EXPECT_EQ(le32(b, 66), 0u);
    } else {
      for (uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(le32(b, 54 + 4 * i), i | i << 8 | i << 16) << "ramp entry " << i;
      }
    }
    // File row i is image row height-1-i, bytesPerLine bytes taken as they lie in the image.
    for (int i = 0; i < c.height; ++i) {
      const uint8_t* src = t.planes[0].data() + static_cast<size_t>(c.height - 1 - i) * c.stride;
      const std::vector<uint8_t> expected(src, src + c.bytesPerLine);
      const std::vector<uint8_t> got(b.begin() + c.offBits + i * c.bytesPerLine,
                                     b.begin() + c.offBits + (i + 1) * c.bytesPerLine);
      EXPECT_EQ(got, expected) << "file row " << i;
    }
  }
}

TEST_F(BmpLayout, RgbIsStoredBlueFirstWithZeroPadding) {
  Frame t = testImage(kOIFormatR8G8B8, 2, 2, 8);
  const uint8_t px[2][6] = {{10, 20, 30, 40, 50, 60}, {70, 80, 90, 100, 110, 120}};
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 6; ++i) t.planes[0][r * 8 + i] = px[r][i];
  const std::string file = path("rgb.bmp");
  ASSERT_EQ(qal::ImgOps::dumpImage(t.img, file), 0);
  const std::vector<uint8_t> b = readFile(file);
  ASSERT_EQ(b.size(), 1078u + 16u);
  EXPECT_EQ(le16(b, 28), 24);
  const std::vector<uint8_t> rows(b.begin() + 1078, b.end());
  // Bottom row first; each pixel with red and blue exchanged; 6 bytes padded to 8.
  const std::vector<uint8_t> expected = {90, 80, 70, 120, 110, 100, 0, 0,
                                         30, 20, 10, 60,  50,  40,  0, 0};
  EXPECT_EQ(rows, expected);
  // The source is not touched by the exchange.
  EXPECT_EQ(t.planes[0][0], 10);
  EXPECT_EQ(t.planes[0][2], 30);
}

TEST_F(BmpLayout, RowTighterThanBmpLineIsPaddedWithZerosNotReadPastThePlane) {
  // Stride 5 < bytesPerLine 8: the plane holds exactly 15 bytes.
  Frame t = testImage(kOIFormatGray, 5, 3, 5);
  const std::string file = path("tight.bmp");
  ASSERT_EQ(qal::ImgOps::dumpImage(t.img, file), 0);
  const std::vector<uint8_t> b = readFile(file);
  ASSERT_EQ(b.size(), 1078u + 24u);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* src = t.planes[0].data() + (2 - i) * 5;
    std::vector<uint8_t> expected(src, src + 5);
    expected.resize(8, 0);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1078 + 8 * i, b.begin() + 1078 + 8 * (i + 1)),
              expected)
        << "file row " << i;
  }
}

using RawDump = TempDir;

TEST_F(RawDump, PlaneLayoutsPerFormat) {
  // NV21 with padding: rows written without it.
  {
    Frame t = testImage(kOIFormatNV21, 6, 4, 8, 6);
    t.img.data[1] = t.planes[0].data() + 4 * 8;
    t.img.stride[1] = 8;
    ASSERT_EQ(qal::ImgOps::dumpImage(t.img, path("a.NV21")), 0);
    std::vector<uint8_t> expected;
    for (int r = 0; r < 4; ++r) expected.insert(expected.end(), &t.planes[0][r * 8], &t.planes[0][r * 8 + 6]);
    for (int r = 0; r < 2; ++r)
      expected.insert(expected.end(), &t.planes[0][32 + r * 8], &t.planes[0][32 + r * 8 + 6]);
    EXPECT_EQ(readFile(path("a.NV21")), expected);
  }
  // NV21 whose chroma rows have a stride of their own: each plane's rows at its own stride.
  {
    Frame t = Frame::nv(kOIFormatNV21, 6, 4, 6, 10, ocu_test::PlaneEnd::kWholeStride);
    ASSERT_EQ(qal::ImgOps::dumpImage(t.img, path("n.NV21")), 0);
    EXPECT_EQ(readFile(path("n.NV21")), t.pixels());
  }
  // NV12 whose stride equals its width: the two planes as they are.
  {
    Frame t = testImage(kOIFormatNV12, 8, 4, 8, 6);
    t.img.data[1] = t.planes[0].data() + 32;
    t.img.stride[1] = 8;
    ASSERT_EQ(qal::ImgOps::dumpImage(t.img, path("b.NV12")), 0);
    EXPECT_EQ(readFile(path("b.NV12")), t.planes[0]);
  }
  // I420: luma then two quarter planes, from wherever the planes lie.
  {
    Frame y = testImage(kOIFormatI420, 8, 4, 8);
    std::vector<uint8_t> u(8, 0xAA), v(8, 0xBB);
    y.img.data[1] = u.data();
    y.img.data[2] = v.data();
    ASSERT_EQ(qal::ImgOps::dumpImage(y.img, path("c.I420")), 0);
    std::vector<uint8_t> expected = y.planes[0];
    expected.insert(expected.end(), u.begin(), u.end());
    expected.insert(expected.end(), v.begin(), v.end());
    EXPECT_EQ(readFile(path("c.I420")), expected);
  }
  // 4:2:2 semi-planar: both planes of h rows at the luma stride; packed 4:2:2 one plane; P010
  // its two planes, the chroma one at its own stride and height.
  {
    struct Case {
      OImageFormat format;
      const char* name;
      int chromaRows;  // rows of data[1] written, each of stride[1] bytes (0: no second plane)
      int chromaStride;
    } cases[] = {{kOIFormatYUV422SP, "e.YUV422SP", 4, 12}, {kOIFormatYVU422SP, "f.YVU422SP", 4, 12},
                 {kOIFormatYUYV422, "g.YUYV", 0, 0}, {kOIFormatYVYU422, "h.YVYU", 0, 0},
                 {kOIFormatP010, "i.P010", 4, 16}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Frame t = testImage(c.format, 5, 4, 12);
      std::vector<uint8_t> chroma(static_cast<size_t>(c.chromaStride) * c.chromaRows + 8, 0x5C);
      for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(3 * i + 2);
      if (c.chromaRows > 0) {
        t.img.data[1] = chroma.data();
        t.img.stride[1] = c.format == kOIFormatP010 ? c.chromaStride : 99;  // 4:2:2 uses s0
      }
      ASSERT_EQ(qal::ImgOps::dumpImage(t.img, path(c.name)), 0);
      std::vector<uint8_t> expected = t.planes[0];
      expected.insert(expected.end(), chroma.begin(),
                      chroma.begin() + static_cast<ptrdiff_t>(c.chromaStride) * c.chromaRows);
      EXPECT_EQ(readFile(path(c.name)), expected);
    }
  }
  // YUV (code 19) is accepted and writes nothing.
  {
    Frame t = testImage(kOIFormatYUV, 4, 4, 8);
    ASSERT_EQ(qal::ImgOps::dumpImage(t.img, path("d.YUV")), 0);
    EXPECT_FALSE(fileExists(path("d.YUV")));
  }
}

TEST_F(RawDump, RefusalsAndWriterFailures) {
  ocu_test::LogCapture cap;
  Frame gray = testImage(kOIFormatGray, 4, 2, 8);

  OImage empty{};
  empty.format = kOIFormatGray;
  EXPECT_EQ(qal::ImgOps::dumpImage(empty, path("x.bmp")), 3);
  EXPECT_EQ(qal::ImgOps::dumpImage(gray.img, ""), 3);
  EXPECT_EQ(cap.texts("ALGOBASE").size(), 2u);
  EXPECT_TRUE(cap.contains("check cond 'img.data[0] && !filePath.empty()' failed!"));
  EXPECT_FALSE(fileExists(path("x.bmp")));

  cap.clear();
  Frame raw = testImage(kOIFormatRawUnpacked14C4, 4, 2, 8);
  EXPECT_EQ(qal::ImgOps::dumpImage(raw.img, path("raw")), 4);
  EXPECT_TRUE(cap.contains("Unsupported image format 0x4003"));
  EXPECT_FALSE(fileExists(path("raw")));

  // A file that cannot be opened is reported with the writer's code, not as success.
  cap.clear();
  const std::string missingDir = path("no/such/dir/m.bmp");
  EXPECT_EQ(qal::ImgOps::dumpImage(gray.img, missingDir), 18);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].priority, 6);
  EXPECT_NE(cap.records()[0].text.find("fopen " + missingDir + " failed! error "),
            std::string::npos);

  // The same for raw planes, written at once or row by row: the writer's code.
  for (int stride : {6, 8}) {
    Frame nv = testImage(kOIFormatNV21, 6, 4, stride, 6);
    nv.img.data[1] = nv.planes[0].data() + 4 * stride;
    nv.img.stride[1] = stride;
    EXPECT_EQ(qal::ImgOps::dumpImage(nv.img, path("no/such/dir/n.NV21")), -1) << stride;
  }

  // Formats routed to the BMP writer that it cannot encode: a warning and 4.
  cap.clear();
  Frame rgba = testImage(kOIFormatB8G8R8A8, 2, 2, 8);
  EXPECT_EQ(qal::saveAsBmp(path("y.bmp").c_str(), rgba.img), 4);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].priority, 5);
  EXPECT_NE(cap.records()[0].text.find("Unsuported format 4"), std::string::npos);
  EXPECT_EQ(qal::ImgOps::dumpImage(rgba.img, path("y.bmp")), 4);
  EXPECT_FALSE(fileExists(path("y.bmp")));
}

// A standard decoder must read what is written. Pillow is used when the Python module exists.
using BmpDecoder = TempDir;

TEST_F(BmpDecoder, PillowReadsGreyColourAndSixteenBitFiles) {
  // The interpreter first on the path may be another installation than the system's one,
  // which is where the distribution's Pillow lives.
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    if (std::system((std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "Python Pillow is not installed";
  struct Case {
    OImageFormat format;
    int width, height, stride;
    std::string mode;  // as the decoder reports it
  };
  const Case cases[] = {{kOIFormatGray, 5, 3, 8, "L"},
                        {kOIFormatB8G8R8, 3, 2, 16, "RGB"},
                        {kOIFormatR8G8B8, 4, 3, 16, "RGB"},
                        {kOIFormatGrayU16, 3, 2, 8, "RGB"}};
  for (const Case& c : cases) {
    const std::string name = qal::ImgOps::getFormatName(c.format);
    SCOPED_TRACE(name);
    Frame t = testImage(c.format, c.width, c.height, c.stride);
    const std::string file = path(name + ".bmp");
    ASSERT_EQ(qal::ImgOps::dumpImage(t.img, file), 0);

    const std::string cmd =
        python + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im.load(); print(im.format, im.mode, im.size[0], im.size[1]); "
        "print(' '.join(str(v) for p in im.convert('RGB').getdata() for v in p))\" '" +
        file + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ASSERT_EQ(::pclose(pipe), 0) << out;

    std::istringstream in(out);
    std::string fmt, mode;
    int w = 0, h = 0;
    in >> fmt >> mode >> w >> h;
    EXPECT_EQ(fmt, "BMP");
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    if (c.format == kOIFormatGrayU16) continue;  // decoded as RGB565; size and mode suffice

    // Top-left first in the decoder's view, each pixel as (red, green, blue).
    for (int r = 0; r < c.height; ++r) {
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* p = t.planes[0].data() + r * c.stride;
        int rgb[3];
        if (c.format == kOIFormatGray) {
          rgb[0] = rgb[1] = rgb[2] = p[x];
        } else if (c.format == kOIFormatB8G8R8) {
          rgb[0] = p[3 * x + 2], rgb[1] = p[3 * x + 1], rgb[2] = p[3 * x];
        } else {
          rgb[0] = p[3 * x], rgb[1] = p[3 * x + 1], rgb[2] = p[3 * x + 2];
        }
        for (int k = 0; k < 3; ++k) {
          int v = -1;
          in >> v;
          ASSERT_EQ(v, rgb[k]) << "row " << r << " col " << x << " channel " << k;
        }
      }
    }
  }
}

}  // namespace
