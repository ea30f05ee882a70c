// Kernel colour conversions: every variant against the scalar reference, the reference against
// known values, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "imgproc/nti_color.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

using ocu_test::Frame;

// Extremes are over-represented so that every clamp is met.
void randomize(std::vector<uint8_t>& plane, std::mt19937& rng) {
  // Of the 300 equally likely draws, 256 to 277 become 0 and 278 to 299 become 255. With the
  // natural 0 and 255, each extreme therefore turns up 23 times in 300, against once for any other
  // byte.
  std::uniform_int_distribution<int> d(0, 299);
  for (uint8_t& b : plane) {
    const int v = d(rng);
    b = static_cast<uint8_t>(v < 256 ? v : (v < 278 ? 0 : 255));
  }
}

// Planes whose last row ends exactly at the end of their block, so that a read or write past the
// last pixel leaves the block (the sanitizer build reports it); rows padded by pad0 / pad1.
Frame nvImage(int w, int h, OImageFormat f, int pad0 = 0, int pad1 = 0) {
  // The chroma plane is as many bytes wide as the luma plane, since each pair of columns shares
  // two chroma bytes; that is why both strides start from w.
  return Frame::nv(f, w, h, w + pad0, w + pad1);
}
Frame rgbImage(int w, int h, int pad = 0) {
  return Frame::packed(kOIFormatR8G8B8, w, h, 3, 3 * w + pad);
}

// Calls the kernels directly, without the checks of the public entry points. The last field counts
// row pairs, not rows, because one chroma row serves two luma rows; the height must be even or the
// last row is dropped. The destination Frame is const here, yet its pixels are written through the
// data pointer.
nti::NvToRgbArgs nvArgs(const Frame& s, const Frame& d) {
  return {s.img.data[0], s.img.stride[0], s.img.data[1], s.img.stride[1], d.img.data[0], d.img.stride[0],
          s.img.width, s.img.height / 2};
}
nti::RgbToNvArgs rgbArgs(const Frame& s, const Frame& d) {
  return {s.img.data[0], s.img.stride[0], d.img.data[0], d.img.stride[0], d.img.data[1], d.img.stride[1],
          s.img.width, s.img.height / 2};
}

// Depends on the scalar variant being first in the list, which the first test asserts. The list
// also contains this variant, so the comparison loops below check it against itself once.
const nti::ColorVariant& reference() { return nti::colorVariants().front(); }

// Each even width up to 70 meets the possible leftovers after a vector step, including images
// narrower than one step. The larger ones sit on and next to multiples of 32, and 1000 is a longer
// row that is not such a multiple.
std::vector<int> testWidths() {
  std::vector<int> w;
  for (int i = 2; i <= 70; i += 2) w.push_back(i);
  for (int i : {94, 96, 126, 128, 130, 254, 1000}) w.push_back(i);
  return w;
}

TEST(ColorVariants, ListStartsWithTheReferenceAndUsesTheActiveInstructionSet) {
  const auto& v = nti::colorVariants();
  ASSERT_FALSE(v.empty());
  EXPECT_STREQ(v.front().name, "scalar");
  EXPECT_EQ(nti::activeColorVariant().isa, nti::cpu::active());
  EXPECT_STREQ(v.back().name, nti::cpu::name(nti::cpu::best()));
#if defined(__x86_64__)
  EXPECT_GE(v.size(), 2u);  // SSE2 is the x86-64 baseline
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_STREQ(v.back().name, "avx2");
  }
#endif
  // Forces each listed instruction set in turn and checks that dispatch picks the matching entry.
  // The guard lives for one iteration only, so each variant is selected under its own setting.
  for (const auto& c : v) {
    const nti::cpu::ScopedIsa force(c.isa);
    EXPECT_STREQ(nti::activeColorVariant().name, c.name);
  }
  for (const auto& c : v) {
    EXPECT_NE(c.nv12ToRgb, nullptr);
    EXPECT_NE(c.nv21ToRgb, nullptr);
    EXPECT_NE(c.rgbToNv12, nullptr);
    EXPECT_NE(c.rgbToNv21, nullptr);
  }
}

// Every variant, both chroma orders, many widths and strides: the same bytes as the reference,
// padding between rows untouched, and every pixel byte written whatever the destination held.
TEST(ColorVariants, NvToRgbMatchesReference) {
  // A fixed seed repeats the same sequence on each run, so a failing width and height can be
  // reproduced.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> pad(0, 7);
  std::uniform_int_distribution<int> halfHeight(1, 4);
  for (const auto& variant : nti::colorVariants()) {
    for (int w : testWidths()) {
      for (bool nv21 : {false, true}) {
        // Gives heights of 2, 4, 6 or 8, so the row-pair loop runs one to four times.
        const int h = 2 * halfHeight(rng);
        Frame src = nvImage(w, h, nv21 ? kOIFormatNV21 : kOIFormatNV12, pad(rng), pad(rng));
        randomize(src.planes[0], rng);
        randomize(src.planes[1], rng);
        const int dpad = pad(rng);
        // The two fills differ in every bit. A byte the variant forgets to write keeps the fill,
        // and it could equal the reference's value under one fill but not under both.
        for (uint8_t fill : {uint8_t{0xA5}, uint8_t{0x5A}}) {
          Frame expected = rgbImage(w, h, dpad), actual = rgbImage(w, h, dpad);
          expected.fill(fill);
          actual.fill(fill);
          (nv21 ? reference().nv21ToRgb : reference().nv12ToRgb)(nvArgs(src, expected));
          (nv21 ? variant.nv21ToRgb : variant.nv12ToRgb)(nvArgs(src, actual));
          ASSERT_TRUE(expected.planes[0] == actual.planes[0])
              << variant.name << " width " << w << " height " << h << (nv21 ? " NV21" : " NV12")
              << " fill " << int(fill);
          // Comparing whole planes would miss padding that reference and variant both overwrite in
          // the same way, so it is checked against the fill as well. The last row is left out
          // because its block ends at the last pixel and has no padding to read.
          for (int y = 0; y + 1 < h; ++y)
            for (int i = 3 * w; i < actual.img.stride[0]; ++i)
              ASSERT_EQ(actual.img.data[0][y * actual.img.stride[0] + i], fill) << variant.name;
        }
      }
    }
  }
}

// Destinations of several MiB, which the vector forms may write past the caches: aligned and
// unaligned rows, a width that ends in an overlapping step, the padding untouched.
TEST(ColorVariants, LargeDestinationsMatchReference) {
  std::mt19937 rng(77);
  // The width is 62 steps of 32 pixels plus 6, so a row cannot be finished in whole steps of 16 or
  // 32.
  const int w = 1990, h = 760;  // 4.5 MB of RGB
  Frame src = nvImage(w, h, kOIFormatNV21);
  randomize(src.planes[0], rng);
  randomize(src.planes[1], rng);
  // 3 * 1990 + 14 is a multiple of 16; + 3 is not.
  for (int pad : {14, 3}) {
    // The reference output is computed once per padding and shared by all variants. Both frames
    // need the same padding and fill, because the comparison covers the bytes between rows too.
    Frame expected = rgbImage(w, h, pad);
    expected.fill(0x3C);
    reference().nv21ToRgb(nvArgs(src, expected));
    for (const auto& variant : nti::colorVariants()) {
      Frame actual = rgbImage(w, h, pad);
      actual.fill(0x3C);
      variant.nv21ToRgb(nvArgs(src, actual));
      ASSERT_TRUE(expected.planes[0] == actual.planes[0]) << variant.name << " pad " << pad;
    }
  }
}

// Every (Y, Cr) pair for red and every (Y, Cb) pair for blue, through every variant.
TEST(ColorVariants, NvToRgbChromaGrid) {
  // 256 column pairs by 256 chroma rows hold each combination of two chroma bytes exactly once.
  const int w = 512, h = 512;  // chroma pair (u = column pair, v = chroma row)
  Frame src = nvImage(w, h, kOIFormatNV12);
  // Along a row x runs through 512 values, so each chroma row meets every Y. Down a column y is
  // multiplied by 3, which is odd and so also reaches all 256 values modulo 256; each column pair
  // meets every Y as well. Indexing by w is valid because this frame has no padding.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.img.data[0][y * w + x] = static_cast<uint8_t>(x + 3 * y);
  for (int cy = 0; cy < h / 2; ++cy)
    for (int cx = 0; cx < w / 2; ++cx) {
      src.img.data[1][cy * w + 2 * cx] = static_cast<uint8_t>(cx);
      src.img.data[1][cy * w + 2 * cx + 1] = static_cast<uint8_t>(cy);
    }
  Frame expected = rgbImage(w, h);
  reference().nv12ToRgb(nvArgs(src, expected));
  for (const auto& variant : nti::colorVariants()) {
    for (bool nv21 : {false, true}) {
      Frame expect = rgbImage(w, h), actual = rgbImage(w, h);
      (nv21 ? reference().nv21ToRgb : reference().nv12ToRgb)(nvArgs(src, expect));
      (nv21 ? variant.nv21ToRgb : variant.nv12ToRgb)(nvArgs(src, actual));
      EXPECT_TRUE(expect.planes[0] == actual.planes[0]) << variant.name << (nv21 ? " NV21" : " NV12");
    }
  }
}

TEST(ColorVariants, RgbToNvMatchesReference) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> pad(0, 7);
  std::uniform_int_distribution<int> halfHeight(1, 4);
  for (const auto& variant : nti::colorVariants()) {
    for (int w : testWidths()) {
      for (bool nv21 : {false, true}) {
        const int h = 2 * halfHeight(rng);
        Frame src = rgbImage(w, h, pad(rng));
        randomize(src.planes[0], rng);
        // Drawn once, before the fill loop, so that expected and actual share their strides;
        // otherwise the planes would differ in size and never compare equal.
        const int p0 = pad(rng), p1 = pad(rng);
        const OImageFormat f = nv21 ? kOIFormatNV21 : kOIFormatNV12;
        for (uint8_t fill : {uint8_t{0xA5}, uint8_t{0x5A}}) {
          Frame expected = nvImage(w, h, f, p0, p1), actual = nvImage(w, h, f, p0, p1);
          expected.fill(fill);
          actual.fill(fill);
          (nv21 ? reference().rgbToNv21 : reference().rgbToNv12)(rgbArgs(src, expected));
          (nv21 ? variant.rgbToNv21 : variant.rgbToNv12)(rgbArgs(src, actual));
          ASSERT_TRUE(expected.planes[0] == actual.planes[0] && expected.planes[1] == actual.planes[1])
              << variant.name << " width " << w << " height " << h << (nv21 ? " NV21" : " NV12")
              << " fill " << int(fill);
        }
      }
    }
  }
}

// Every colour of the cube once, in strips of 4096 x 256: the vector paths rely on the values
// never leaving [0, 256) and leave the reference's clamp out.
TEST(ColorVariants, RgbToNvWholeColourCube) {
  // One strip holds 4096 * 256 = 2^20 colours, and 16 strips make the 2^24 of the cube.
  const int w = 4096, h = 256;
  Frame src = rgbImage(w, h);
  for (int strip = 0; strip < 16; ++strip) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = src.img.data[0] + y * src.img.stride[0] + 3 * x;
        // The low eight bits of x give the first channel, y gives the second, and the top four
        // bits of x plus the strip give the third. In strip 3, x = 1000 yields 232 for the first
        // (1000 - 768) and 3 + 48 = 51 for the third.
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>((x >> 8) + 16 * strip);
      }
    Frame expected = nvImage(w, h, kOIFormatNV21);
    reference().rgbToNv21(rgbArgs(src, expected));
    for (const auto& variant : nti::colorVariants()) {
      Frame actual = nvImage(w, h, kOIFormatNV21);
      variant.rgbToNv21(rgbArgs(src, actual));
      ASSERT_TRUE(expected.planes[0] == actual.planes[0] && expected.planes[1] == actual.planes[1]) << variant.name << " strip " << strip;
    }
  }
}

// ---------------------------------------------------------------- the reference itself

struct Pixel {
  // Channels are held as int so that a failed comparison prints numbers rather than characters.
  int r, g, b;
};
Pixel pixelAt(const Frame& img, int x, int y) {
  const uint8_t* p = img.img.data[0] + y * img.img.stride[0] + 3 * x;
  return {p[0], p[1], p[2]};
}

// A uniform image of width 64 so that the vector paths of every variant are exercised.
Frame uniformNv(OImageFormat f, uint8_t yTop, uint8_t yBottom, uint8_t even, uint8_t odd) {
  Frame img = nvImage(64, 2, f);
  // The offsets of 64 rely on a stride equal to the width. The single chroma row applies to both
  // luma rows, so one image tests two Y values under the same chroma.
  std::memset(img.img.data[0], yTop, 64);
  std::memset(img.img.data[0] + 64, yBottom, 64);
  for (int i = 0; i < 64; i += 2) {
    img.img.data[1][i] = even;
    img.img.data[1][i + 1] = odd;
  }
  return img;
}

TEST(ColorReference, KnownNvToRgbValues) {
  struct Case {
    const char* what;
    uint8_t yTop, yBottom, cb, cr;
    Pixel top, bottom;
  };
  // The clamps row can be checked by hand. With Cb 0 and Cr 255, the chroma adds 178 to red and
  // takes 47 from green and 227 from blue. From Y 255 that gives 433, cut to 255, then 208 and 28.
  // From Y 0 it gives 178, and the two negative results become 0.
  const Case cases[] = {
      {"grey", 128, 128, 128, 128, {128, 128, 128}, {128, 128, 128}},
      // Y 255 with Cr 255 clamps red at 255; Y 0 with Cb 0 clamps blue at 0.
      {"clamps", 255, 0, 0, 255, {255, 208, 28}, {178, 0, 0}},
      {"black", 0, 0, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {"white", 255, 255, 128, 128, {255, 255, 255}, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    for (const auto& variant : nti::colorVariants()) {
      const Frame src = uniformNv(kOIFormatNV12, c.yTop, c.yBottom, c.cb, c.cr);
      Frame dst = rgbImage(64, 2);
      variant.nv12ToRgb(nvArgs(src, dst));
      // The image is uniform, so every column must give the same pixel; checking all 64 catches a
      // vector form that misplaces a single lane.
      for (int x = 0; x < 64; ++x) {
        const Pixel t = pixelAt(dst, x, 0), b = pixelAt(dst, x, 1);
        ASSERT_EQ(t.r, c.top.r) << c.what << " " << variant.name;
        ASSERT_EQ(t.g, c.top.g) << c.what << " " << variant.name;
        ASSERT_EQ(t.b, c.top.b) << c.what << " " << variant.name;
        ASSERT_EQ(b.r, c.bottom.r) << c.what << " " << variant.name;
        ASSERT_EQ(b.g, c.bottom.g) << c.what << " " << variant.name;
        ASSERT_EQ(b.b, c.bottom.b) << c.what << " " << variant.name;
      }
    }
  }
}

// Even byte 0, odd byte 255 under Y 128: NV12 reads it as Cb 0 / Cr 255 (red), NV21 as
// Cr 0 / Cb 255 (blue); and NV21 of a buffer equals NV12 of the pair-swapped buffer.
TEST(ColorReference, Nv12AndNv21SwapChroma) {
  Frame src = uniformNv(kOIFormatNV12, 128, 128, 0, 255);
  Frame as12 = rgbImage(64, 2), as21 = rgbImage(64, 2);
  ASSERT_EQ(ntiNV12toRGB(&src.img, &as12.img), 0);
  // The same bytes are relabelled, not rearranged, because each entry point refuses a source
  // marked with the other order.
  src.img.format = kOIFormatNV21;
  ASSERT_EQ(ntiNV21toRGB(&src.img, &as21.img), 0);
  // An odd column in the second row, so the pixel must take its chroma from the pair and the row
  // it shares with its neighbours.
  const Pixel p12 = pixelAt(as12, 5, 1), p21 = pixelAt(as21, 5, 1);
  EXPECT_EQ(p12.r, 255);
  EXPECT_EQ(p12.b, 0);
  EXPECT_EQ(p21.r, 0);
  EXPECT_EQ(p21.b, 255);

  std::mt19937 rng(7);
  Frame a = nvImage(66, 6, kOIFormatNV21);
  randomize(a.planes[0], rng);
  randomize(a.planes[1], rng);
  Frame swapped = nvImage(66, 6, kOIFormatNV12);
  // A single copy of the whole plane works because both frames have the same size and no padding.
  std::memcpy(swapped.img.data[0], a.img.data[0], a.planes[0].size());
  // Walking the plane as one flat run keeps the pairs aligned because each chroma row is 66 bytes,
  // an even number. An odd stride would make the swap mix bytes of different pairs from the second
  // row on.
  for (size_t i = 0; i + 1 < a.planes[1].size(); i += 2) {
    swapped.img.data[1][i] = a.img.data[1][i + 1];
    swapped.img.data[1][i + 1] = a.img.data[1][i];
  }
  Frame fromNv21 = rgbImage(66, 6), fromSwapped = rgbImage(66, 6);
  ASSERT_EQ(ntiNV21toRGB(&a.img, &fromNv21.img), 0);
  ASSERT_EQ(ntiNV12toRGB(&swapped.img, &fromSwapped.img), 0);
  EXPECT_TRUE(fromNv21.planes[0] == fromSwapped.planes[0]);
}

// Only rows [begin & ~1, end & ~1) are written, with the reference's bytes.
TEST(ColorRowRange, WritesExactlyTheRoundedRows) {
  std::mt19937 rng(5);
  const int w = 38, h = 12;
  for (OImageFormat f : {kOIFormatNV12, kOIFormatNV21}) {
    // Luma and chroma strides become 41 and 39, so a start row computed with the wrong stride, or
    // with the width, reads the wrong bytes.
    Frame src = nvImage(w, h, f, 3, 1);
    randomize(src.planes[0], rng);
    randomize(src.planes[1], rng);
    Frame full = rgbImage(w, h, 2);
    (f == kOIFormatNV21 ? reference().nv21ToRgb : reference().nv12ToRgb)(nvArgs(src, full));
    struct Range {
      int begin, end;
    };
    // Clearing the lowest bit rounds both ends down: 1..12 becomes 0..12, 2..7 becomes 2..6, 3..5
    // becomes 2..4, and 10..11 becomes 10..10, which is empty.
    for (Range r : {Range{0, 12}, Range{1, 12}, Range{2, 7}, Range{3, 5}, Range{4, 6}, Range{10, 11}}) {
      const int b = r.begin & ~1, e = r.end & ~1;
      Frame dst = rgbImage(w, h, 2);
      dst.fill(0xEE);
      const int ret = f == kOIFormatNV21 ? ntiNV21toRGB(&src.img, &dst.img, r.begin, r.end)
                                         : ntiNV12toRGB(&src.img, &dst.img, r.begin, r.end);
      if (b >= e) {
        // An empty rounded range: NV21 succeeds doing nothing, NV12 refuses.
        EXPECT_EQ(ret, f == kOIFormatNV21 ? 0 : 3) << r.begin << ".." << r.end;
      } else {
        EXPECT_EQ(ret, 0) << r.begin << ".." << r.end;
      }
      for (int y = 0; y < h; ++y) {
        // For an empty rounded range no row is inside, so the loop then demands that the whole
        // destination still holds 0xEE, whichever code was returned.
        const bool inside = y >= b && y < e;
        for (int i = 0; i < 3 * w; ++i) {
          const uint8_t got = dst.img.data[0][y * dst.img.stride[0] + i];
          const uint8_t want = inside ? full.img.data[0][y * full.img.stride[0] + i] : 0xEE;
          ASSERT_EQ(got, want) << "rows " << r.begin << ".." << r.end << " y " << y;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- refusals

struct Refusal {
  const char* what;
  // A plain function pointer, so the table entries must be lambdas without captures. Each receives
  // an otherwise valid call and breaks one aspect of it, so the refusal can be put down to that
  // aspect.
  void (*spoil)(OImage& src, OImage& dst, int& begin, int& end);
  bool logged;  // NV21 only: validity and row-range failures are logged
};

// Runs one spoiled call and checks three things: return code 3, a destination left as it was, and
// the expected logging. The valid starting point is a 16 x 8 image with the full row range.
void expectRefused(bool nv21, const Refusal& c) {
  Frame src = nvImage(16, 8, nv21 ? kOIFormatNV21 : kOIFormatNV12);
  src.fillBy([](int plane, size_t) { return static_cast<uint8_t>(plane == 0 ? 90 : 160); });
  Frame dst = rgbImage(16, 8);
  dst.fill(0x33);
  // Records copied so that spoiling them cannot reach the buffers' bookkeeping.
  OImage s = src.img, d = dst.img;
  int begin = 0, end = 8;
  c.spoil(s, d, begin, end);
  // Starts capturing just before the call, so that records from building the frames are not
  // counted.
  ocu_test::LogCapture logs;
  const int ret = nv21 ? ntiNV21toRGB(&s, &d, begin, end) : ntiNV12toRGB(&s, &d, begin, end);
  EXPECT_EQ(ret, 3) << c.what;
  // Reads through dst and not through d, whose data pointer may have been nulled by the case.
  for (size_t i = 0; i < dst.planes[0].size(); ++i) ASSERT_EQ(dst.img.data[0][i], 0x33) << c.what;
  const auto lines = logs.texts("QAL_LOG_DBG");
  if (nv21 && c.logged) {
    ASSERT_EQ(lines.size(), 1u) << c.what;
    // The whole line must match, but the source line number may be any digits, so edits to the
    // converter do not break the test.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("src/imgproc/nti_color\\.cpp [0-9]+ ret=3")))
        << lines[0];
    EXPECT_EQ(logs.records()[0].priority, 6);
  } else {
    // Demands silence under every tag, not just the debug one.
    EXPECT_TRUE(logs.records().empty()) << c.what;
  }
}

// Shared by both converters. Odd sizes are set on source and destination together, so that a size
// mismatch cannot be what causes the refusal. Strides are judged against 16 pixels: 47 is one byte
// short of the 48 an RGB row needs. Format and size mismatches between the two images are refused
// without a log line, even for NV21.
const Refusal kCommonRefusals[] = {
    {"odd width", [](OImage& s, OImage& d, int&, int&) { s.width = d.width = 15; }, true},
    {"odd height", [](OImage& s, OImage& d, int&, int&) { s.height = d.height = 7; }, true},
    {"width 1", [](OImage& s, OImage& d, int&, int&) { s.width = d.width = 1; }, true},
    {"no luma", [](OImage& s, OImage&, int&, int&) { s.data[0] = nullptr; }, true},
    {"no chroma", [](OImage& s, OImage&, int&, int&) { s.data[1] = nullptr; }, true},
    {"no destination plane", [](OImage&, OImage& d, int&, int&) { d.data[0] = nullptr; }, true},
    {"short luma stride", [](OImage& s, OImage&, int&, int&) { s.stride[0] = 15; }, true},
    {"short chroma stride", [](OImage& s, OImage&, int&, int&) { s.stride[1] = 14; }, true},
    {"short destination stride", [](OImage&, OImage& d, int&, int&) { d.stride[0] = 47; }, true},
    {"destination not RGB", [](OImage&, OImage& d, int&, int&) { d.format = kOIFormatB8G8R8; }, false},
    {"source of the other order",
     [](OImage& s, OImage&, int&, int&) {
       // Flips whichever order the source has, so the one entry serves both converters.
       s.format = s.format == kOIFormatNV21 ? kOIFormatNV12 : kOIFormatNV21;
     },
     false},
    {"narrower destination", [](OImage&, OImage& d, int&, int&) { d.width = 14; }, false},
    {"lower destination", [](OImage&, OImage& d, int&, int&) { d.height = 6; }, false},
    {"end past the image", [](OImage&, OImage&, int&, int& e) { e = 10; }, true},
    {"negative begin", [](OImage&, OImage&, int& b, int&) { b = -2; }, true},
    {"end before begin", [](OImage&, OImage&, int& b, int& e) { b = 6, e = 4; }, true},
    {"empty range", [](OImage&, OImage&, int& b, int& e) { b = 4, e = 4; }, true},
};

TEST(ColorRefusal, Nv12RefusesSilentlyAndLeavesTheDestination) {
  // The range added after this loop, 2..3, is kept out of the shared table because NV21 accepts a
  // range that only becomes empty by rounding and returns 0.
  for (const Refusal& c : kCommonRefusals) expectRefused(false, c);
  // An NV12 range that is empty after rounding is refused too.
  expectRefused(false, {"range empty after rounding", [](OImage&, OImage&, int& b, int& e) { b = 2, e = 3; }, false});
}

TEST(ColorRefusal, Nv21LogsValidityAndRangeFailures) {
  for (const Refusal& c : kCommonRefusals) expectRefused(true, c);
}

TEST(ColorRefusal, NullRecords) {
  Frame src = nvImage(4, 2, kOIFormatNV21);
  Frame dst = rgbImage(4, 2);
  // One capture spans all four calls, so their order matters: the NV12 calls come first and must
  // leave it empty, and the two NV21 calls then add one line each.
  ocu_test::LogCapture logs;
  EXPECT_EQ(ntiNV12toRGB(nullptr, &dst.img), 3);
  EXPECT_EQ(ntiNV12toRGB(&src.img, nullptr), 3);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(ntiNV21toRGB(nullptr, &dst.img), 3);
  EXPECT_EQ(ntiNV21toRGB(&src.img, nullptr), 3);
  EXPECT_EQ(logs.texts("QAL_LOG_DBG").size(), 2u);
}

}  // namespace
