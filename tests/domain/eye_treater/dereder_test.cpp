/*
 * Checks three ways of lowering excess red under a grey mask, through their common process(source,
 * mask, destination) call. Small helpers build images and masks, reach pixels through the row
 * stride and create the method objects. Single-pixel cases fix the arithmetic, a sweep over 4096
 * colours compares in-place with separate-destination runs, and the rest cover mask selection, row
 * padding and refused sizes. Many runs use one image as source and destination, so a method must
 * read a pixel in full before it overwrites it.
 */
#include "domain/eye_treater/dereder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "support/log_capture.h"

namespace {

using Rgb = std::array<int, 3>;

enum class Method { kRough, kDelphi, kGimp };

// Each call gives the caller a new object that it owns. kDelphi is the label for DeRederBlend, and
// the null return is reached only with a value outside the enumerators.
std::unique_ptr<DeReder> makeMethod(Method m) {
  switch (m) {
    case Method::kRough:
      return std::make_unique<DeRederRough>();
    case Method::kDelphi:
      return std::make_unique<DeRederBlend>();
    case Method::kGimp:
      return std::make_unique<DeRederGimp>();
  }
  return nullptr;
}

const char *nameOf(Method m) {
  return m == Method::kRough ? "rough" : m == Method::kDelphi ? "delphi" : "gimp";
}

// Steps by the stride rather than by 3 * width, because rows may carry padding. The pointer is
// writable although the image is const; row and col are not checked.
uint8_t *rgbAt(const SImageRGB &img, int row, int col) {
  const OImage &o = img.getOImage();
  return o.data[0] + row * o.stride[0] + 3 * col;
}

Rgb pixel(const SImageRGB &img, int row, int col) {
  const uint8_t *p = rgbAt(img, row, col);
  return {p[0], p[1], p[2]};
}

void setPixel(SImageRGB &img, int row, int col, const Rgb &v) {
  uint8_t *p = rgbAt(img, row, col);
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(v[c]);
}

SImageRGB makeRgb(int width, int height) {
  SImageRGB img;
  EXPECT_EQ(img.createBySize(width, height), ODKResultSuccess);
  return img;
}

SImageGray makeMask(int width, int height, int value) {
  SImageGray mask;
  EXPECT_EQ(mask.createBySize(width, height), ODKResultSuccess);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) *mask.at(y, x) = static_cast<uint8_t>(value);
  return mask;
}

// A copy with its own pixel block (assignment would share the block).
SImageRGB deepCopy(const SImageRGB &src) {
  SImageRGB out = makeRgb(src.getWidth(), src.getHeight());
  const OImage &s = src.getOImage();
  const OImage &d = out.getOImage();
  for (int y = 0; y < s.height; ++y) std::memcpy(d.data[0] + y * d.stride[0], s.data[0] + y * s.stride[0], 3 * s.width);
  return out;
}

// Treats one pixel in place under the given mask value.
Rgb treatOne(Method method, const Rgb &in, int maskValue) {
  SImageRGB img = makeRgb(1, 1);
  setPixel(img, 0, 0, in);
  SImageGray mask = makeMask(1, 1, maskValue);
  EXPECT_EQ(makeMethod(method)->process(img, mask, img), ODKResultSuccess);
  return pixel(img, 0, 0);
}

// Every 17th level of each channel: 16^3 colours, one per pixel of a 64 x 64 image.
SImageRGB colourSweep() {
  SImageRGB img = makeRgb(64, 64);
  int i = 0;
  // 255 is 15 * 17, so both ends of the range are included. The running index fills row by row:
  // the last colour, white, has i = 4095 and lands in row 63, column 63.
  for (int r = 0; r < 256; r += 17)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 17, ++i) setPixel(img, i / 64, i % 64, {r, g, b});
  return img;
}

}  // namespace

// Rough: (200, 60, 40) gives t = (60 + 40 + 1) >> 1 = 50, below R, so all three channels become
// 50. Delphi: (200, 50, 50) has redness 200 / 100 = 2, enough to take red to 0 at full mask; mask
// 128 goes about half of the way, to 100. Gimp: (200, 50, 100) gets red (100 * 0.193333 + 50) /
// 1.026666 = 67.5, stored as 67.
TEST(DeReder, KnownPixels) {
  struct Case {
    Method method;
    Rgb in;
    int mask;
    Rgb out;
  } cases[] = {
      {Method::kRough, {200, 60, 40}, 255, {50, 50, 50}},
      {Method::kRough, {200, 60, 40}, 1, {50, 50, 50}},  // the mask only selects
      {Method::kRough, {50, 60, 40}, 255, {50, 60, 40}},  // t = 50 is not below R
      {Method::kRough, {51, 60, 41}, 255, {51, 60, 41}},  // t = (101 + 1) >> 1 = 51
      {Method::kRough, {200, 60, 40}, 0, {200, 60, 40}},
      {Method::kDelphi, {200, 50, 50}, 255, {0, 38, 25}},
      {Method::kDelphi, {200, 50, 50}, 128, {100, 44, 37}},
      {Method::kDelphi, {200, 50, 50}, 1, {199, 49, 49}},  // weighted, not selected
      {Method::kDelphi, {120, 100, 100}, 255, {120, 100, 100}},  // redness 0.6
      {Method::kDelphi, {200, 0, 0}, 255, {0, 0, 0}},  // sum 0 counts as 1
      {Method::kDelphi, {200, 50, 50}, 0, {200, 50, 50}},
      {Method::kGimp, {200, 50, 100}, 255, {67, 50, 100}},
      {Method::kGimp, {200, 50, 100}, 1, {67, 50, 100}},
      {Method::kGimp, {90, 50, 50}, 255, {90, 50, 50}},  // r = 46.2 is not above G
      {Method::kGimp, {255, 0, 0}, 255, {0, 0, 0}},
      {Method::kGimp, {255, 0, 0}, 0, {255, 0, 0}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(treatOne(c.method, c.in, c.mask), c.out)
        << nameOf(c.method) << " (" << c.in[0] << "," << c.in[1] << "," << c.in[2] << ") m=" << c.mask;
  }
}

TEST(DeReder, DelphiBalanceIsClampedBothWays) {
  // B / G = 9 would give balance 3; clamped to 1.5: redness 60 / 100 * 1.5 = 0.9.
  // d = 1.775 - (0.675 + 0.25) = 0.85, e = 0.7225.
  EXPECT_EQ(treatOne(Method::kDelphi, {60, 10, 90}, 255), (Rgb{43, 9, 78}));
  // B / G = 0.01: balance 0.1 clamped to 0.5: redness 250 / 101 * 0.5 = 1.2376, e = 0.3562.
  EXPECT_EQ(treatOne(Method::kDelphi, {250, 100, 1}, 255), (Rgb{89, 84, 1}));
  // G < 2 takes B itself as the ratio: (1, 0, 1) has balance 1, redness 1, e = 0.6006 and
  // keeps its red (B / G would give balance 1.5 and red 0).
  EXPECT_EQ(treatOne(Method::kDelphi, {1, 0, 1}, 255), (Rgb{1, 0, 1}));
  // Ratio 4 gives balance 2, clamped to 1.5, and redness 60 / 5 * 1.5 = 18. By the formula above d
  // would be 1.775 - 13.75, whose square would brighten red; the expected 0 needs d to stop at 0.
  EXPECT_EQ(treatOne(Method::kDelphi, {60, 1, 4}, 255), (Rgb{0, 1, 2}));
}

TEST(DeReder, InPlaceEqualsSeparateDestinationOverAColourSweep) {
  for (Method method : {Method::kRough, Method::kDelphi, Method::kGimp}) {
    for (int m : {1, 100, 255}) {
      SImageRGB inPlace = colourSweep();
      const SImageRGB source = deepCopy(inPlace);
      // It starts with the source colours because a method does not write pixels it leaves
      // unchanged; with other contents the comparison below would differ there.
      SImageRGB separate = deepCopy(inPlace);
      SImageGray mask = makeMask(64, 64, m);
      ASSERT_EQ(makeMethod(method)->process(inPlace, mask, inPlace), ODKResultSuccess);
      ASSERT_EQ(makeMethod(method)->process(source, mask, separate), ODKResultSuccess);
      int changed = 0;
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
          const Rgb a = pixel(inPlace, y, x);
          ASSERT_EQ(a, pixel(separate, y, x)) << nameOf(method) << " m=" << m << " at " << x << "," << y;
          const Rgb s = pixel(source, y, x);
          if (a != s) ++changed;
          // Red never rises and grey pixels never change. Apart from rough's grey level, no
          // channel gets brighter.
          ASSERT_LE(a[0], s[0]) << nameOf(method);
          if (method != Method::kRough) {
            for (int c = 1; c < 3; ++c) ASSERT_LE(a[c], s[c]) << nameOf(method);
          }
          // For a grey level v, rough gets t = (2v + 1) >> 1 = v, which is not below R, and delphi
          // gets redness v / 2v = 0.5, less than the 0.6 that KnownPixels shows as left alone.
          if (s[0] == s[1] && s[1] == s[2]) {
            ASSERT_EQ(a, s) << nameOf(method);
          }
          if (method == Method::kGimp) {
            ASSERT_EQ(a[1], s[1]);
            ASSERT_EQ(a[2], s[2]);
          }
          if (method == Method::kRough && a != s) {
            ASSERT_TRUE(a[0] == a[1] && a[1] == a[2]);
          }
        }
      }
      // Guards against a method that does nothing, which would meet every assertion above.
      EXPECT_GT(changed, 100) << nameOf(method);
    }
  }
}

TEST(DeReder, SeparateDestinationIsComputedFromTheSource) {
  SImageRGB src = makeRgb(2, 1);
  setPixel(src, 0, 0, {200, 60, 40});  // red
  setPixel(src, 0, 1, {50, 60, 40});   // not red
  SImageGray mask = makeMask(2, 1, 255);
  for (Method method : {Method::kRough, Method::kDelphi, Method::kGimp}) {
    SImageRGB dst = makeRgb(2, 1);
    // Both fills are grey, which no method changes, so a method that looked at the destination
    // instead of the source would leave 7, 7, 7 here.
    setPixel(dst, 0, 0, {7, 7, 7});
    setPixel(dst, 0, 1, {9, 9, 9});
    ASSERT_EQ(makeMethod(method)->process(src, mask, dst), ODKResultSuccess);
    EXPECT_EQ(pixel(dst, 0, 0), treatOne(method, {200, 60, 40}, 255)) << nameOf(method);
    EXPECT_EQ(pixel(dst, 0, 1), (Rgb{9, 9, 9})) << nameOf(method);  // unchanged pixels not written
    EXPECT_EQ(pixel(src, 0, 0), (Rgb{200, 60, 40}));
  }
}

TEST(DeReder, MaskSelectsPixelByPixelAndRowPaddingIsNotTouched) {
  // Width 3: RGB rows of 9 bytes in a 16-byte stride, mask rows of 3 in 8.
  const int w = 3, h = 4;
  for (Method method : {Method::kRough, Method::kDelphi, Method::kGimp}) {
    SImageRGB img = makeRgb(w, h);
    const OImage &o = img.getOImage();
    ASSERT_GT(o.stride[0], 3 * w);
    for (int y = 0; y < h; ++y) {
      // Fills the whole stride first and then paints the pixels over it, so 0xEE remains only in
      // the padding.
      std::memset(o.data[0] + y * o.stride[0], 0xEE, o.stride[0]);
      for (int x = 0; x < w; ++x) setPixel(img, y, x, {250, 10, 10});
    }
    // The value 9 set below is enough for the weighted method too: red 250 drops by about 250 * 9
    // / 255, near 9 levels.
    SImageGray mask = makeMask(w, h, 0);
    *mask.at(1, 2) = 255;
    *mask.at(3, 0) = 9;
    *mask.at(0, 3) = 255;  // padding of the mask row: outside the image
    ASSERT_EQ(makeMethod(method)->process(img, mask, img), ODKResultSuccess);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool selected = (y == 1 && x == 2) || (y == 3 && x == 0);
        EXPECT_EQ(pixel(img, y, x) != (Rgb{250, 10, 10}), selected) << nameOf(method) << " " << x << "," << y;
      }
      for (int b = 3 * w; b < o.stride[0]; ++b) EXPECT_EQ(o.data[0][y * o.stride[0] + b], 0xEE);
    }
  }
}

TEST(DeReder, RefusesMismatchedImagesAndLeavesTheDestination) {
  SImageRGB good = makeRgb(4, 2);
  setPixel(good, 0, 0, {200, 60, 40});
  SImageGray mask = makeMask(4, 2, 255);
  SImageRGB empty;
  SImageGray emptyMask;
  SImageRGB narrow = makeRgb(3, 2);
  SImageGray shortMask = makeMask(4, 1, 255);
  struct Case {
    const SImageRGB *src;
    const SImageGray *mask;
    SImageRGB *dst;
    const char *logged;
  } cases[] = {
      {&empty, &mask, &good, "src.isValid()"},
      {&good, &mask, &empty, "dst.isValid()"},
      {&good, &emptyMask, &good, "mask.isValid()"},
      {&good, &shortMask, &good, "src.isSameSizeWith(mask)"},
      {&good, &mask, &narrow, "src.isSameSizeAndFormatWith(dst)"},
  };
  for (Method method : {Method::kRough, Method::kDelphi, Method::kGimp}) {
    for (const Case &c : cases) {
      // A new capture for each call keeps an earlier message from satisfying this case. The text
      // tells which check refused, as the result code is the same for all five.
      ocu_test::LogCapture cap;
      EXPECT_EQ(makeMethod(method)->process(*c.src, *c.mask, *c.dst), ODKResultCheckFailed);
      EXPECT_TRUE(cap.contains(std::string("expression: '") + c.logged + "' failed!"))
          << nameOf(method) << " " << c.logged;
    }
  }
  // This pixel is red enough for all three methods under mask 255, so a write before the checks
  // would show. It belongs to the destination in three of the five cases.
  EXPECT_EQ(pixel(good, 0, 0), (Rgb{200, 60, 40}));
}
