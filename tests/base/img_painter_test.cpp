/*
 * Draws with Painter into small in-memory images and compares the result pixel by pixel with
 * hand-worked or reference answers. Canvas supplies the image: it marks the bytes past the width,
 * and its with() lists the pixels of one value in the same row order as block(), so that two
 * vectors can be compared directly. Refusals are checked three ways, by return code, by the text
 * LogCapture collected, and by an image that still holds its fill value. The random fill test runs
 * a breadth-first search on a copy of the same mask and expects equal bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/img_painter.h"
#include "support/frame.h"
#include "support/log_capture.h"

namespace {

// A frame of height * stride luma bytes (plus height/2 chroma rows for NV12/NV21, set to 0x80)
// filled with fill; the bytes past the width are set to a marker that drawing must never touch.
struct Canvas : ocu_test::Frame {
  // None of the tests draws or fills with this value, so a stray write into the padding shows up
  // as a changed byte.
  static constexpr uint8_t kPad = 0xEE;
  // A stride of 0 means rows without padding, stride equal to w.
  Canvas(int w, int h, int stride = 0, OImageFormat fmt = kOIFormatGray, uint8_t fill = 0)
      : Frame(shaped(w, h, stride > 0 ? stride : w, fmt)) {
    const int s = img.stride[0];
    // The callback gets a plane and a byte index, and i % s turns the index into a column. With w
    // 10 and stride 16, bytes 10 to 15 are padding and byte 16 is column 0 of the second row.
    fillBy([w, s, fill](int plane, size_t i) {
      if (plane == 1) return static_cast<uint8_t>(0x80);
      return static_cast<int>(i % static_cast<size_t>(s)) >= w ? kPad : fill;
    });
  }
  // Static because it runs in the initializer list, before the base Frame exists. Formats other
  // than NV12 and NV21 get one plane of w bytes per row, which also serves the RGB case because
  // that call is expected to draw nothing.
  static Frame shaped(int w, int h, int stride, OImageFormat fmt) {
    std::vector<ocu_test::PlaneShape> shapes = {{w, h, stride}};
    if (fmt == kOIFormatNV12 || fmt == kOIFormatNV21) shapes.push_back({w, h / 2, stride});
    return Frame(fmt, w, h, shapes, ocu_test::PlaneEnd::kWholeStride);
  }
  // Does no range check. Columns from the width up to stride - 1 are valid too, and
  // paddingIntact() reads the padding that way.
  uint8_t& at(int x, int y) { return planes[0][y * img.stride[0] + x]; }
  // Pixels equal to v, as (x, y) pairs in row order.
  std::vector<std::pair<int, int>> with(uint8_t v) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        if (at(x, y) == v) out.emplace_back(x, y);
    return out;
  }
  // With stride equal to width the inner loop has no rounds and the result is true, so the check
  // says something just for canvases made with a wider stride.
  bool paddingIntact() {
    for (int r = 0; r < img.height; ++r)
      for (int c = img.width; c < img.stride[0]; ++c)
        if (at(c, r) != kPad) return false;
    return true;
  }
};

// Both corners are inclusive: block(8, 8, 9, 9) is four pixels.
std::vector<std::pair<int, int>> block(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> out;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) out.emplace_back(x, y);
  return out;
}

// Tests search for this text inside a log line, so cond has to match the logged expression
// character for character, spaces included.
std::string failed(const std::string& cond) { return "expression: '" + cond + "' failed!"; }

const char* const kFormatCond =
    "img.format == OImageFormat::kOIFormatGray || img.format == OImageFormat::kOIFormatNV12 || "
    "img.format == OImageFormat::kOIFormatNV21";

// A dot is a square of side 2 * radius + 1. Radius 2 at (0,0) spans -2 to 2 on both axes, and the
// border leaves 0 to 2, nine pixels.
TEST(PainterPoint, SquareDotsClippedAtTheBorder) {
  Canvas c(10, 10, 16);
  ASSERT_EQ(Painter::point(c.img, 0, 0, 255, 2), 0);
  EXPECT_EQ(c.with(255), block(0, 0, 2, 2));
  ASSERT_EQ(Painter::point(c.img, 9, 9, 100, 1), 0);
  EXPECT_EQ(c.with(100), block(8, 8, 9, 9));
  ASSERT_EQ(Painter::point(c.img, 5, 4, 7, 0), 0);
  EXPECT_EQ(c.with(7), block(5, 4, 5, 4));
  ASSERT_EQ(Painter::point(c.img, 9, 0, 9, 15), 0);
  EXPECT_EQ(c.with(9).size(), 100u);  // radius 15 from a corner covers the whole image
  EXPECT_TRUE(c.paddingIntact());
}

// Every case must return 3, leave all 10 * 8 = 80 pixels at 0 and log exactly one line. The
// coordinate cases use x = 10, the first column past a width of 10, and y = -1.
TEST(PainterPoint, RefusalsDrawNothing) {
  struct Case {
    const char* what;
    OImageFormat format;
    int x, y;
    unsigned val, radius;
    bool nullData;
    std::string message;
  };
  const Case cases[] = {
      {"value 256", kOIFormatGray, 1, 1, 256, 0, false,
       failed("range_ops::isInRangeCC(val, 0, 255)")},
      {"radius 16", kOIFormatGray, 1, 1, 10, 16, false,
       failed("range_ops::isInRangeCC(radius, 0, 15)")},
      {"rgb image", kOIFormatR8G8B8, 1, 1, 10, 0, false, failed(kFormatCond)},
      {"right of image", kOIFormatGray, 10, 3, 10, 0, false, "point(10,3) out of img(10,8)!"},
      {"above image", kOIFormatGray, 2, -1, 10, 0, false, "point(2,-1) out of img(10,8)!"},
      {"no plane", kOIFormatGray, 1, 1, 10, 0, true, failed("img.data[0] != nullptr")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ocu_test::LogCapture cap;
    Canvas c(10, 8, 0, k.format);
    // The null plane goes into a copy of the header, so the canvas keeps its own description for
    // the check that follows.
    OImage img = c.img;
    if (k.nullData) img.data[0] = nullptr;
    EXPECT_EQ(Painter::point(img, k.x, k.y, k.val, k.radius), 3);
    EXPECT_EQ(c.with(0).size(), 80u);
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].priority, 6);
    EXPECT_NE(cap.records()[0].text.find(k.message), std::string::npos) << cap.records()[0].text;
  }
}

// The third point, x = 20 in an image 8 wide, ends the call: the two points before it stay drawn
// and (3,3) is not reached.
TEST(PainterPoints, StopAtTheFirstFailureAndTouchOnlyLuma) {
  Canvas c(8, 4, 8, kOIFormatNV21);
  // Copied before drawing, to show afterwards that the chroma plane kept its bytes.
  const std::vector<uint8_t> chroma = c.planes[1];
  ocu_test::LogCapture cap;
  const Coords pts = {{1, 1}, {6, 2}, {20, 1}, {3, 3}};
  EXPECT_EQ(Painter::points(c.img, pts, 200, 0), 3);
  EXPECT_EQ(c.with(200), (std::vector<std::pair<int, int>>{{1, 1}, {6, 2}}));
  EXPECT_TRUE(cap.contains("point(20,1) out of img(8,4)!"));
  EXPECT_TRUE(cap.contains("Painter::points(20,1) failed!"));
  EXPECT_EQ(c.planes[1], chroma);

  // An empty list is a success that draws nothing, whereas the value 300 below is refused and
  // leaves all 32 pixels at 0.
  EXPECT_EQ(Painter::points(c.img, {}, 200, 0), 0);
  Canvas d(8, 4);
  EXPECT_EQ(Painter::points(d.img, {{1, 1}}, 300, 0), 3);
  EXPECT_EQ(d.with(0).size(), 32u);
}

TEST(PainterLine, StepsRoundHalfUpAndClampToTheImage) {
  struct Case {
    Coord p0, p1;
    std::vector<std::pair<int, int>> expected;  // in row order
  };
  // From (0,0) to (4,2) y grows by 0.5 per column: 0, 0.5, 1, 1.5, 2 become 0, 1, 1, 2, 2. The
  // reversed line must give the same pixels. In the last case x is held at 0 after the first step
  // while y climbs from 1 towards 6 and is held at row 3, hence the column (0,1) to (0,3).
  const Case cases[] = {
      {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {{4, 2}, {0, 0}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {{1, 3}, {1, 0}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {{3, 3}, {3, 3}, {{3, 3}}},
      // Far end outside: every later step is limited to the last column.
      {{6, 1}, {100000, 1}, {{6, 1}, {7, 1}}},
      {{1, 1}, {-50, 6}, {{0, 1}, {1, 1}, {0, 2}, {0, 3}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.p0.x) + "," + std::to_string(k.p0.y) + " -> " +
                 std::to_string(k.p1.x) + "," + std::to_string(k.p1.y));
    ocu_test::LogCapture cap;
    Canvas c(8, 4, 16);
    ASSERT_EQ(Painter::line(c.img, k.p0, k.p1, 255, 0), 0);
    EXPECT_EQ(c.with(255), k.expected);
    EXPECT_TRUE(c.paddingIntact());
    EXPECT_TRUE(cap.records().empty());
  }

  ocu_test::LogCapture cap;
  Canvas c(8, 4);
  // Unlike a far end outside, a start outside is refused: x = 8 is one past the last column, and
  // no pixel is drawn.
  EXPECT_EQ(Painter::line(c.img, {8, 0}, {0, 0}, 255, 0), 3);
  EXPECT_TRUE(c.with(255).empty());
  EXPECT_TRUE(cap.contains(failed("err == ODKResultSuccess")));
}

TEST(PainterPolygon, ClosedOutlineAndRefusals) {
  Canvas c(8, 8);
  ASSERT_EQ(Painter::polygon(c.img, {{1, 1}, {5, 1}, {5, 4}}, 9, 0), 0);
  // Top edge, right edge and the closing diagonal back to the start.
  const auto drawn = c.with(9);
  for (auto p : block(1, 1, 5, 1)) EXPECT_NE(std::find(drawn.begin(), drawn.end(), p), drawn.end());
  for (auto p : block(5, 1, 5, 4)) EXPECT_NE(std::find(drawn.begin(), drawn.end(), p), drawn.end());
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::make_pair(3, 3)), drawn.end());
  // The top edge gives 5 pixels and the right edge 3 more, as they share (5,1). The diagonal adds
  // (4,3), (3,3) and (2,2): at x = 3 its height is 2.5, which rounds up to 3.
  EXPECT_EQ(drawn.size(), 11u);

  ocu_test::LogCapture cap;
  Canvas d(8, 8);
  EXPECT_EQ(Painter::polygon(d.img, {{1, 1}, {5, 1}}, 9, 0), 3);
  EXPECT_TRUE(cap.contains(failed("points.size() >= 3")));
  EXPECT_EQ(Painter::polygon(d.img, {{1, 1}, {5, 1}, {5, 4}}, 256, 0), 3);
  EXPECT_EQ(Painter::polygon(d.img, {{1, 1}, {5, 1}, {5, 4}}, 9, 16), 3);
  EXPECT_EQ(d.with(0).size(), 64u);

  // A vertex outside stops at that segment; what was drawn before stays.
  cap.clear();
  EXPECT_EQ(Painter::polygon(d.img, {{1, 1}, {5, 1}, {9, 4}, {1, 4}}, 9, 0), 3);
  EXPECT_TRUE(cap.contains("point(9,4) out of img(8,8)!"));
  EXPECT_TRUE(cap.contains(failed("retLine == ODKResultSuccess")));
  EXPECT_FALSE(d.with(9).empty());
}

TEST(PainterFill, ContourSquareFillsExactlyItsInside) {
  Canvas c(10, 10, 16);
  // The outline itself takes the new value as well, so the result is the full square from 2 to 7,
  // 36 pixels, and not merely its interior.
  ASSERT_EQ(Painter::fillContour(c.img, {{2, 2}, {7, 2}, {7, 7}, {2, 7}}, {4, 4}, 0, 255), 0);
  EXPECT_EQ(c.with(255), block(2, 2, 7, 7));
  EXPECT_TRUE(c.paddingIntact());

  ocu_test::LogCapture cap;
  Canvas d(10, 10);
  EXPECT_EQ(Painter::fillContour(d.img, {{2, 2}, {7, 2}}, {4, 4}, 0, 255), 3);
  EXPECT_TRUE(cap.contains(failed("contour.size() >= 3")));
  // The seed's x of 10 is the first column outside a canvas 10 wide.
  EXPECT_EQ(Painter::fillContour(d.img, {{2, 2}, {7, 2}, {7, 7}}, {10, 4}, 0, 255), 3);
  EXPECT_TRUE(cap.contains(failed("range_ops::isCoordInImage(seed, img)")));
  OImage rgb = d.img;
  rgb.format = kOIFormatB8G8R8;
  EXPECT_EQ(Painter::fillContour(rgb, {{2, 2}, {7, 2}, {7, 7}}, {4, 4}, 0, 255), 3);
  EXPECT_TRUE(cap.contains(failed(kFormatCond)));
  EXPECT_EQ(d.with(0).size(), 100u);
}

// Four-connected fill by breadth-first search, the reference for two-valued masks.
void referenceFill(std::vector<uint8_t>& m, int w, int h, int sx, int sy, uint8_t oldVal,
                   uint8_t newVal) {
  // Entries are not removed; the index i below moves through the vector, which so serves as the
  // queue.
  std::vector<std::pair<int, int>> q;
  if (m[sy * w + sx] == oldVal) {
    // Marked when queued, not when visited, so a pixel enters once. That needs oldVal and newVal
    // to differ; with equal values the neighbours would be queued again without end.
    m[sy * w + sx] = newVal;
    q.emplace_back(sx, sy);
  }
  for (size_t i = 0; i < q.size(); ++i) {
    // Copies the pair. A reference into q would dangle once emplace_back below makes the vector
    // reallocate.
    const auto [x, y] = q[i];
    const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
    for (const auto& n : nb) {
      if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h || m[n[1] * w + n[0]] != oldVal) continue;
      m[n[1] * w + n[0]] = newVal;
      q.emplace_back(n[0], n[1]);
    }
  }
}

TEST(PainterFill, TwoValuedMasksFillLikeAFourConnectedSearch) {
  // A fixed seed gives the same masks on each run, so a reported trial number can be reproduced.
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 400; ++trial) {
    // Dense small masks, then wide sparse ones whose long runs are searched a word at a time.
    const bool wide = trial >= 200;
    const int w = wide ? 40 + static_cast<int>(rng() % 90) : 3 + static_cast<int>(rng() % 30);
    const int h = 3 + static_cast<int>(rng() % 30);
    const unsigned density = wide ? 1 + rng() % 8 : 20 + rng() % 40;  // percent of border pixels
    Canvas c(w, h);
    // The canvas has no padding here, so the plane is w * h bytes and can be indexed by the
    // reference with w as its stride.
    for (auto& b : c.planes[0]) b = (rng() % 100 < density) ? 255 : 0;
    const int sx = static_cast<int>(rng() % w);
    const int sy = static_cast<int>(rng() % h);
    c.at(sx, sy) = 0;  // a seed on the border is a case of its own (below)
    // Taken after the seed was cleared and before the fill, so both algorithms start from the same
    // bytes.
    std::vector<uint8_t> expected = c.planes[0];
    referenceFill(expected, w, h, sx, sy, 0, 255);
    ASSERT_EQ(Painter::floodFill(c.img, {sx, sy}, 0, 255), 0);
    ASSERT_EQ(c.planes[0], expected) << "trial " << trial << " " << w << "x" << h << " seed " << sx
                                 << "," << sy;
  }
}

TEST(PainterFill, SeedOnBorderStillScansAndThirdValuesStopRuns) {
  // The seed already holds newVal: its row is still filled outward from it.
  Canvas c(6, 3, 8);
  c.at(3, 1) = 255;
  // A breadth-first search would stop at once, as the seed does not hold oldVal; floodFill is
  // expected to fill the other 17 pixels.
  ASSERT_EQ(Painter::floodFill(c.img, {3, 1}, 0, 255), 0);
  EXPECT_EQ(c.with(0).size(), 0u);
  EXPECT_TRUE(c.paddingIntact());

  // A third value stops a run like a border does.
  Canvas d(6, 1);
  d.at(2, 0) = 50;
  // The row reads 0 0 50 0 0 0. The fill stops before column 2, and columns 3 to 5 keep their 0.
  ASSERT_EQ(Painter::floodFill(d.img, {0, 0}, 0, 255), 0);
  EXPECT_EQ(d.with(255), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));

  // Filling a value with itself changes nothing and ends.
  Canvas e(50, 50);
  // Painted pixels would still match oldVal here, so a fill that relied on the change of value to
  // stop would go on forever.
  ASSERT_EQ(Painter::floodFill(e.img, {10, 10}, 0, 0), 0);
  EXPECT_EQ(e.with(0).size(), 2500u);
}

TEST(PainterFill, LargeOpenAreaAndRefusals) {
  Canvas c(1500, 1200);
  // All 1.8 million pixels form one connected area, which puts a load on whatever the fill uses to
  // remember its pending work.
  ASSERT_EQ(Painter::floodFill(c.img, {700, 600}, 0, 1), 0);
  EXPECT_TRUE(c.with(0).empty());

  ocu_test::LogCapture cap;
  Canvas d(4, 4);
  EXPECT_EQ(Painter::floodFill(d.img, {4, 0}, 0, 1), 3);
  EXPECT_TRUE(cap.contains(failed("range_ops::isCoordInImage(seed, img)")));
  OImage none = d.img;
  none.data[0] = nullptr;
  EXPECT_EQ(Painter::floodFill(none, {0, 0}, 0, 1), 3);
  EXPECT_TRUE(cap.contains(failed("img.data[0] != nullptr")));
  EXPECT_EQ(d.with(0).size(), 16u);
}

}  // namespace
