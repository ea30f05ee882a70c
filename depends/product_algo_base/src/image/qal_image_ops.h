// Image base: compares, describes, allocates and frees image records, plus the integer
// rectangle and range tests used to cut samples out of a photograph.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "orva_image_types.h"
#include "qal/qal_utils.h"

namespace qal {

// Image-base log form: tag "ALGOBASE", every text begins "[%s:%d] " with the file's base name.
// Gated by the image base's own level (4), not by the library's debug level.
int imageBaseLogLevel();
const char* baseName(const char* path);

#define QAL_IMG_LOG(prio, minLevel, fmt, ...)                                              \
  do {                                                                                     \
    if (::qal::imageBaseLogLevel() >= (minLevel))                                          \
      qalAndroidLogPrint((prio), "ALGOBASE", "[%s:%d] " fmt, ::qal::baseName(__FILE__),    \
                         __LINE__, ##__VA_ARGS__);                                         \
  } while (0)
#define QAL_IMG_LOGV(fmt, ...) QAL_IMG_LOG(2, 5, fmt, ##__VA_ARGS__)
#define QAL_IMG_LOGW(fmt, ...) QAL_IMG_LOG(5, 2, fmt, ##__VA_ARGS__)
#define QAL_IMG_LOGE(fmt, ...) QAL_IMG_LOG(6, 1, fmt, ##__VA_ARGS__)

class ImgOps {
 public:
  static bool isHomeType(const OImage& a, const OImage& b);
  static std::string getFormatName(int format);
  static std::string toString(const OImage& img);
  [[nodiscard]] static int allocImage(void* memHandle, int width, int height, int format,
                                      OImageBuffer* out);
  [[nodiscard]] static int createImage(void* memHandle, int width, int height, int format,
                                       OImage* out);
  static int freeImage(void* memHandle, OImage* img);
  // Writes img to filePath: raw planes for the YUV-type formats, a BMP file for grey and
  // colour formats. 0 once written, 3 for a missing image or path, 4 for a format that cannot
  // be dumped, or the BMP writer's code (18 when the file cannot be opened).
  [[nodiscard]] static int dumpImage(const OImage& img, const std::string& filePath);
};

}  // namespace qal

// Parity and alignment of image coordinates and sizes (4:2:0 chroma works on even bounds).
namespace int_ops {

inline bool isOdd(int v) { return (v & 1) != 0; }
inline bool isEven(int v) { return (v & 1) == 0; }
inline int toOdd(int v) { return v | 1; }
inline int toEven(int v) { return v & ~1; }
inline int alignTo8(int v) { return static_cast<int>((static_cast<int64_t>(v) + 7) & ~int64_t{7}); }

}  // namespace int_ops

// Integer rectangle with inclusive bounds; width and height are kept in step by every operation.
// Widths are computed in 64 bits and saturated so that extreme landmark coordinates never overflow.
struct Rect {
  int32_t left = 0;
  int32_t right = -1;
  int32_t top = 0;
  int32_t bottom = -1;
  int32_t width = 0;
  int32_t height = 0;

  Rect() = default;
  Rect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), right(r), top(t), bottom(b) {
    update();
  }
  template <typename P>
  void extendTo(const P& p) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
    update();
  }
  bool isStandardized() const {
    return int_ops::isEven(left) && int_ops::isOdd(right) && int_ops::isEven(top) &&
           int_ops::isOdd(bottom);
  }
  void standardize() {
    left = int_ops::toEven(left);
    top = int_ops::toEven(top);
    right = int_ops::toOdd(right);
    bottom = int_ops::toOdd(bottom);
    update();
  }
  std::string toString() const;
  void update() {
    width = span(left, right);
    height = span(top, bottom);
  }

 private:
  static int32_t span(int32_t lo, int32_t hi) {
    int64_t s = static_cast<int64_t>(hi) - lo + 1;
    if (s > INT32_MAX) return INT32_MAX;
    if (s < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(s);
  }
};

namespace range_ops {

template <typename T>
inline bool isInRangeCC(T v, T lo, T hi) { return lo <= v && v <= hi; }
template <typename T>
inline bool isInRangeOO(T v, T lo, T hi) { return lo < v && v < hi; }

inline bool isCoordInImage(int x, int y, int width, int height) {
  return 0 <= x && x < width && 0 <= y && y < height;
}
inline bool isCoordInImage(int x, int y, const OImage& img) {
  return isCoordInImage(x, y, img.width, img.height);
}
template <typename P>
inline bool isCoordInImage(const P& p, const OImage& img) { return isCoordInImage(p.x, p.y, img); }
template <typename P>
inline bool isCoordInImage(const P& p, int width, int height) {
  return isCoordInImage(p.x, p.y, width, height);
}

inline bool isRectInImage(const Rect& r, const OImage& img) {
  return 0 <= r.left && r.left < img.width && 0 <= r.right && r.right < img.width &&
         0 <= r.top && r.top < img.height && 0 <= r.bottom && r.bottom < img.height;
}

}  // namespace range_ops

using range_ops::isRectInImage;
