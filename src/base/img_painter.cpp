#include "base/img_painter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/ocumend_log.h"
#include "image/qal_image_ops.h"

// Value and radius arrive unsigned while the range test takes one type for all three
// arguments; the check is spelt out here and logged under its usual text.
#define PAINTER_CHECK_AS(cond, text)     \
  do {                                   \
    if (!(cond)) {                       \
      OCU_LOG_FAILED_EXPR(text);         \
      return ODKResultCheckFailed;       \
    }                                    \
  } while (0)

#define PAINTER_CHECK_VAL(val) \
  PAINTER_CHECK_AS((val) <= 255u, "range_ops::isInRangeCC(val, 0, 255)")
#define PAINTER_CHECK_RADIUS(radius) \
  PAINTER_CHECK_AS((radius) <= 15u, "range_ops::isInRangeCC(radius, 0, 15)")
#define PAINTER_CHECK_FORMAT(img)                                                          \
  OCU_CHECK(img.format == OImageFormat::kOIFormatGray ||                                   \
            img.format == OImageFormat::kOIFormatNV12 || img.format == OImageFormat::kOIFormatNV21)

namespace {

inline uint8_t* pixel(const OImage& img, int64_t x, int64_t y) {
  return img.data[0] + y * img.stride[0] + x;
}

// Truncates v toward zero and limits it to [0, hi]; never converts a value that does not fit.
int clampToIndex(float v, int hi) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(hi)) return hi;
  return std::min(static_cast<int>(v), hi);
}

// The first c' in [c, end) with row[c'] != v, or end: eight bytes at a time, the first
// differing byte of a word found from its lowest set bit (bytes in address order are the word's
// bytes from the lowest on the little-endian targets this builds for).
int runEnd(const uint8_t* row, int c, int end, uint8_t v) {
  const uint64_t pattern = 0x0101010101010101ull * v;
  for (; c + 8 <= end; c += 8) {
    uint64_t w;
    std::memcpy(&w, row + c, sizeof w);
    w ^= pattern;
    if (w != 0) return c + __builtin_ctzll(w) / 8;
  }
  while (c < end && row[c] == v) ++c;
  return c;
}

// The last c' in [begin, c] with row[c'] != v, or begin - 1: the same from the other side.
int runStart(const uint8_t* row, int c, int begin, uint8_t v) {
  const uint64_t pattern = 0x0101010101010101ull * v;
  for (; c - 7 >= begin; c -= 8) {
    uint64_t w;
    std::memcpy(&w, row + c - 7, sizeof w);
    w ^= pattern;
    if (w != 0) return c - __builtin_clzll(w) / 8;
  }
  while (c >= begin && row[c] == v) --c;
  return c;
}

// Seeds of row r under the run xl ... xr: every c < xr holding oldVal whose right neighbour
// holds newVal, then xr itself if it holds oldVal, in that order. Rows already filled hold no
// oldVal at all, so the search jumps from one oldVal to the next (memchr) instead of testing
// every pair; within a run of oldVal only its last pixel can have newVal to its right.
void scanRow(const OImage& img, std::vector<Coord>& stack, int r, int xl, int xr, uint8_t oldVal,
             uint8_t newVal) {
  if (r < 0 || r >= img.height) return;
  const uint8_t* row = pixel(img, 0, r);
  int c = xl;
  while (c <= xr) {
    const void* hit = std::memchr(row + c, oldVal, static_cast<size_t>(xr - c + 1));
    if (hit == nullptr) return;
    c = static_cast<int>(static_cast<const uint8_t*>(hit) - row);
    c = runEnd(row, c + 1, xr + 1, oldVal) - 1;
    if (c == xr) {
      stack.push_back({xr, r});
      return;
    }
    if (row[c + 1] == newVal) stack.push_back({c, r});
    c += 2;  // row[c + 1] is not oldVal
  }
}

}  // namespace

int Painter::point(OImage& img, int x, int y, unsigned val, unsigned radius) {
  OCU_CHECK(img.data[0] != nullptr);
  PAINTER_CHECK_VAL(val);
  PAINTER_CHECK_RADIUS(radius);
  if (!range_ops::isCoordInImage(x, y, img)) {
    OCU_LOGE("%s point(%d,%d) out of img(%d,%d)! (%s:%d)\n", x, y, img.width, img.height,
             __FILE__, __LINE__);
    return ODKResultCheckFailed;
  }
  PAINTER_CHECK_FORMAT(img);

  const int64_t r = radius;
  const int64_t top = std::max<int64_t>(y - r, 0);
  const int64_t bottom = std::min<int64_t>(y + r, img.height - 1);
  const int64_t left = std::max<int64_t>(x - r, 0);
  const int64_t right = std::min<int64_t>(x + r, img.width - 1);
  const size_t run = static_cast<size_t>(right - left + 1);
  for (int64_t row = top; row <= bottom; ++row) {
    std::memset(pixel(img, left, row), static_cast<int>(val), run);
  }
  return ODKResultSuccess;
}

int Painter::points(OImage& img, const Coords& coords, unsigned val, unsigned radius) {
  for (const Coord& p : coords) {
    const int err = point(img, p.x, p.y, val, radius);
    if (err != ODKResultSuccess) {
      OCU_LOGE("%s Painter::points(%d,%d) failed! (%s:%d)\n", p.x, p.y, __FILE__, __LINE__);
      return err;
    }
  }
  return ODKResultSuccess;
}

int Painter::line(OImage& img, const Coord& p0, const Coord& p1, unsigned val, unsigned radius) {
  if (p0.x == p1.x && p0.y == p1.y) return point(img, p0.x, p0.y, val, radius);

  // 64-bit differences: the end points may lie anywhere, only the start must be inside.
  const int64_t dx = int64_t{p1.x} - p0.x;
  const int64_t dy = int64_t{p1.y} - p0.y;
  const int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);

  int err = point(img, p0.x, p0.y, val, radius);
  OCU_CHECK_RET(err == ODKResultSuccess, err);

  const float stepX = static_cast<float>(dx) / static_cast<float>(n);
  const float stepY = static_cast<float>(dy) / static_cast<float>(n);
  const float x0 = static_cast<float>(p0.x);
  const float y0 = static_cast<float>(p0.y);
  for (int64_t k = 1; k <= n; ++k) {
    const float fk = static_cast<float>(k);
    const float fx = ((stepX * fk) + x0) + 0.5f;
    const float fy = ((stepY * fk) + y0) + 0.5f;
    const int x = clampToIndex(fx, img.width - 1);
    const int y = clampToIndex(fy, img.height - 1);
    // The first point passed every check that does not depend on the position, and the
    // clamped position lies inside: a one-pixel point is its byte.
    if (radius == 0) {
      *pixel(img, x, y) = static_cast<uint8_t>(val);
      continue;
    }
    err = point(img, x, y, val, radius);
    OCU_CHECK_RET(err == ODKResultSuccess, err);
  }
  return ODKResultSuccess;
}

int Painter::polygon(OImage& img, const Coords& points, unsigned val, unsigned radius) {
  OCU_CHECK(img.data[0] != nullptr);
  OCU_CHECK(points.size() >= 3);
  PAINTER_CHECK_VAL(val);
  PAINTER_CHECK_RADIUS(radius);
  PAINTER_CHECK_FORMAT(img);

  for (size_t i = 1; i < points.size(); ++i) {
    int retLine = line(img, points[i - 1], points[i], val, radius);
    OCU_RETURN_IF_ERROR(retLine);
  }
  return line(img, points.back(), points.front(), val, radius);
}

int Painter::floodFill(OImage& img, const Coord& seed, unsigned char oldVal,
                       unsigned char newVal) {
  OCU_CHECK(img.data[0] != nullptr);
  OCU_CHECK(range_ops::isCoordInImage(seed, img));
  PAINTER_CHECK_FORMAT(img);
  // Filling a value with itself changes nothing, and the scans would keep re-seeding the same
  // run for ever.
  if (oldVal == newVal) return ODKResultSuccess;

  std::vector<Coord> stack;
  stack.reserve(64);
  stack.push_back(seed);
  while (!stack.empty()) {
    const Coord p = stack.back();
    stack.pop_back();
    const int x = p.x;
    const int y = p.y;
    uint8_t* row = pixel(img, 0, y);
    if (row[x] == oldVal) row[x] = newVal;
    // The runs of oldVal right and left of x, then filled.
    const int xr = runEnd(row, x + 1, img.width, oldVal) - 1;
    const int xl = runStart(row, x - 1, 0, oldVal) + 1;
    if (xr > x) std::memset(row + x + 1, newVal, static_cast<size_t>(xr - x));
    if (xl < x) std::memset(row + xl, newVal, static_cast<size_t>(x - xl));
    scanRow(img, stack, y + 1, xl, xr, oldVal, newVal);
    scanRow(img, stack, y - 1, xl, xr, oldVal, newVal);
  }
  return ODKResultSuccess;
}

int Painter::fillContour(OImage& img, const Coords& contour, const Coord& seed,
                         unsigned char oldVal, unsigned char newVal) {
  OCU_CHECK(img.data[0] != nullptr);
  OCU_CHECK(contour.size() >= 3);
  OCU_CHECK(range_ops::isCoordInImage(seed, img));
  PAINTER_CHECK_FORMAT(img);

  int err = polygon(img, contour, newVal, 0);
  OCU_CHECK_RET(err == ODKResultSuccess, err);
  err = floodFill(img, seed, oldVal, newVal);
  OCU_CHECK_RET(err == ODKResultSuccess, err);
  return ODKResultSuccess;
}
