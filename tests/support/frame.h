// A caller's image for tests: every plane in a block of its own with its own stride, so that
// luma and chroma strides can differ as they may for a camera buffer. By default a plane's block
// ends with its last row's last pixel: a read or write past it leaves the block, which the
// sanitizer build reports. Every byte, row padding included, starts from a fill, so that a stray
// write shows up against a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "orva_image_types.h"

namespace ocu_test {

// One plane: pixel bytes of a row, rows, and bytes from one row to the next.
struct PlaneShape {
  int rowBytes = 0;
  int rows = 0;
  int stride = 0;
};

// Where a plane's block ends: after the last row's pixels, or after its whole stride (for code
// that writes or reads whole strides, such as the raw dumps).
enum class PlaneEnd { kLastPixel, kWholeStride };

class Frame {
 public:
  Frame() = default;
  Frame(OImageFormat format, int width, int height, std::vector<PlaneShape> planeShapes,
        PlaneEnd end = PlaneEnd::kLastPixel)
      : shapes(std::move(planeShapes)) {
    img.format = format;
    img.width = width;
    img.height = height;
    for (const PlaneShape& s : shapes) {
      size_t size = 0;
      if (s.rows > 0)
        size = end == PlaneEnd::kWholeStride
                   ? static_cast<size_t>(s.stride) * s.rows
                   : static_cast<size_t>(s.rows - 1) * s.stride + static_cast<size_t>(s.rowBytes);
      planes.emplace_back(size);
    }
    bind();
    fillBy([](int plane, size_t i) { return static_cast<uint8_t>(i * 37 + 11 + plane * 101); });
  }

  // NV12 or NV21: luma rows and height / 2 rows of interleaved chroma, each plane with its own
  // stride (0: the width).
  static Frame nv(OImageFormat format, int width, int height, int lumaStride = 0,
                  int chromaStride = 0, PlaneEnd end = PlaneEnd::kLastPixel) {
    return Frame(format, width, height,
                 {{width, height, lumaStride > 0 ? lumaStride : width},
                  {width, height / 2, chromaStride > 0 ? chromaStride : width}},
                 end);
  }

  // One plane of `bytesPerPixel` bytes a pixel (RGB 3, grey 1, ...), stride 0 for none added.
  static Frame packed(OImageFormat format, int width, int height, int bytesPerPixel, int stride = 0,
                      PlaneEnd end = PlaneEnd::kLastPixel) {
    const int rowBytes = width * bytesPerPixel;
    return Frame(format, width, height, {{rowBytes, height, stride > 0 ? stride : rowBytes}}, end);
  }

  Frame(const Frame& o) : img(o.img), planes(o.planes), shapes(o.shapes) { bind(); }
  Frame(Frame&& o) noexcept
      : img(o.img), planes(std::move(o.planes)), shapes(std::move(o.shapes)) {
    bind();
  }
  Frame& operator=(const Frame& o) {
    img = o.img;
    planes = o.planes;
    shapes = o.shapes;
    bind();
    return *this;
  }
  Frame& operator=(Frame&& o) noexcept {
    img = o.img;
    planes = std::move(o.planes);
    shapes = std::move(o.shapes);
    bind();
    return *this;
  }

  // Every byte of every plane, padding included, from f(plane, index in the plane).
  template <typename F>
  void fillBy(F f) {
    for (size_t p = 0; p < planes.size(); ++p)
      for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = f(static_cast<int>(p), i);
  }
  void fill(uint8_t v) {
    fillBy([v](int, size_t) { return v; });
  }

  uint8_t* row(int plane, int y) {
    return planes[plane].data() + static_cast<size_t>(y) * shapes[plane].stride;
  }
  const uint8_t* row(int plane, int y) const {
    return planes[plane].data() + static_cast<size_t>(y) * shapes[plane].stride;
  }

  // The pixel bytes of every plane in order, without the padding: what tightly packed planes
  // of the same image hold.
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> out;
    for (size_t p = 0; p < planes.size(); ++p)
      for (int y = 0; y < shapes[p].rows; ++y)
        out.insert(out.end(), row(static_cast<int>(p), y),
                   row(static_cast<int>(p), y) + shapes[p].rowBytes);
    return out;
  }

  // The padding bytes of every plane in order.
  std::vector<uint8_t> padding() const {
    std::vector<uint8_t> out;
    for (size_t p = 0; p < planes.size(); ++p)
      for (size_t i = 0; i < planes[p].size(); ++i)
        if (static_cast<int>(i % static_cast<size_t>(shapes[p].stride)) >= shapes[p].rowBytes)
          out.push_back(planes[p][i]);
    return out;
  }

  OImage img{};  // points into the planes below
  std::vector<std::vector<uint8_t>> planes;
  std::vector<PlaneShape> shapes;

 private:
  void bind() {
    for (size_t p = 0; p < 4; ++p) {
      img.data[p] = p < planes.size() ? planes[p].data() : nullptr;
      img.stride[p] = p < shapes.size() ? shapes[p].stride : 0;
    }
  }
};

}  // namespace ocu_test
