// Images made inside the pipeline: each owns a zero-filled pixel block through shared ownership,
// describes it with an OImage record, and carries a process-wide identifier used in dump names.
//
// Copying or assigning a shared image copies its identifier and record and adds an owner to the
// block; the block is released with its last owner. Records handed out by toOImage() do not own
// the block: they stay valid while some shared image still owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/qal_image_ops.h"
#include "orva_image_types.h"

class SImage {
 public:
  SImage();
  SImage(const SImage& other) = default;
  SImage& operator=(const SImage& other) = default;
  virtual ~SImage();

  // Copies the whole of src (rectangle (0, 0, width - 1, height - 1), standardized).
  [[nodiscard]] virtual int cropFromOImage(const OImage& src) = 0;
  // A zeroed image of the rectangle's size; a rectangle that is not standardized is
  // standardized first (the caller's copy is left as it is).
  [[nodiscard]] virtual int createByRect(Rect rect) = 0;
  // An image of the rectangle's size holding that part of src. The standardized rectangle must
  // lie inside src; one that reaches past it is refused with 3.
  [[nodiscard]] virtual int cropFromOImage(const OImage& src, Rect rect) = 0;
  // A zeroed image of that size: 3 for a negative size or one whose stride does not fit the
  // record, 5 when the block cannot be made (the object then keeps no block).
  [[nodiscard]] virtual int createBySize(int width, int height) = 0;
  // Writes the image to <dumpPath>/<name>_<W>x<H>_id<id>.<ext> when dumps are switched on;
  // 0 without writing when they are off, 3 when they are on but the dump path is empty.
  [[nodiscard]] virtual int dump(std::string name) = 0;

  bool isValid() const;
  bool isFormat(int format) const;
  bool isSameSizeWith(const SImage& other) const;
  bool isSameFormatWith(const SImage& other) const;
  bool isSameSizeAndFormatWith(const SImage& other) const;

  int getWidth() const { return oimg.width; }
  int getHeight() const { return oimg.height; }
  int getFormat() const { return oimg.format; }
  int32_t getId() const { return id; }
  // Number of shared images owning this object's block (0 without a block).
  long useCount() const { return block.use_count(); }

  // A copy of the record; it does not own the pixels.
  OImage toOImage() const { return oimg; }
  const OImage& getOImage() const { return oimg; }

  // "[%dx%d], s[0]:%d, fmt:%s, p[0]:%p, p[1]:%p, ref:%ld, id:%d"
  std::string toString() const;

  // Class-wide dump settings, set by the engine at the start of every run.
  static void setDumpEnable(bool enable);
  static void setDumpPath(const std::string& path);
  static bool getDumpEnable();
  static const std::string& getDumpPath();

  // Next value of the process-wide identifier sequence (minimal standard generator, seed 1:
  // 48271, 182605794, 1291394886, ...). Every construction draws one.
  static int32_t nextId();

 protected:
  // Replaces the block by a new zeroed one of blockSize bytes and describes it in oimg with the
  // given size, format and strides. Sizes are 64-bit so that nothing wraps; a stride that does
  // not fit the record gives 3 (object unchanged), a block that cannot be made 5 (no block).
  [[nodiscard]] int makeBlock(int width, int height, OImageFormat format, int64_t stride0,
                              int64_t stride1, int64_t blockSize, int planes);
  // Copies rect (standardized, inside src) of plane 0, and of the chroma plane when withChroma.
  void copyRect(const OImage& src, const Rect& rect, int64_t bytesPerPixel, bool withChroma);
  // Standardizes a copy of rect, logging that it had to.
  static Rect standardized(const Rect& rect);
  [[nodiscard]] int dumpAs(const std::string& name, const std::string& extension) const;

  int32_t id;
  OImage oimg;
  std::shared_ptr<uint8_t[]> block;

 private:
  static bool dumpEnable;
  static std::string dumpPath;
};

// One plane of one byte per pixel.
class SImageGray : public SImage {
 public:
  SImageGray() = default;
  ~SImageGray() override = default;
  SImageGray(const SImageGray&) = default;
  SImageGray& operator=(const SImageGray&) = default;

  [[nodiscard]] int cropFromOImage(const OImage& src) override;
  [[nodiscard]] int createByRect(Rect rect) override;
  [[nodiscard]] int cropFromOImage(const OImage& src, Rect rect) override;
  [[nodiscard]] int createBySize(int width, int height) override;
  [[nodiscard]] int dump(std::string name) override;

  // data[0] + idxRow * stride[0] + idxCol; idxCol may reach into the stride padding. Null (with
  // a range message) outside [0, height) x [0, stride[0]).
  uint8_t* at(int idxRow, int idxCol) const;
};

// NV12 after create (a crop takes the NV12/NV21 format of its source); luma plane then an
// interleaved chroma plane of height/2 rows in the same block.
class SImageYUV : public SImage {
 public:
  struct PlaneId {
    enum : int { PLANE_ID_Y = 0, PLANE_ID_UV = 1, PLANE_ID_COUNT = 2 };
  };

  SImageYUV() = default;
  ~SImageYUV() override = default;
  SImageYUV(const SImageYUV&) = default;
  SImageYUV& operator=(const SImageYUV&) = default;

  [[nodiscard]] int cropFromOImage(const OImage& src) override;
  [[nodiscard]] int createByRect(Rect rect) override;
  [[nodiscard]] int cropFromOImage(const OImage& src, Rect rect) override;
  [[nodiscard]] int createBySize(int width, int height) override;
  [[nodiscard]] int dump(std::string name) override;

  // data[idxPlane] + idxRow * stride[idxPlane] + idxCol, null with a message when out of range
  // (chroma rows stop at height/2 - 1).
  uint8_t* at(int idxPlane, int idxRow, int idxCol) const;
  // Relabels the record only (NV12 <-> NV21); returns 0.
  [[nodiscard]] int setFormat(int format);
};

// One plane of three bytes per pixel, R8G8B8.
class SImageRGB : public SImage {
 public:
  SImageRGB() = default;
  ~SImageRGB() override = default;
  SImageRGB(const SImageRGB&) = default;
  SImageRGB& operator=(const SImageRGB&) = default;

  // Crops take a B8G8R8 source and copy its bytes as they are; the result stays labelled R8G8B8.
  [[nodiscard]] int cropFromOImage(const OImage& src) override;
  [[nodiscard]] int createByRect(Rect rect) override;
  [[nodiscard]] int cropFromOImage(const OImage& src, Rect rect) override;
  [[nodiscard]] int createBySize(int width, int height) override;
  [[nodiscard]] int dump(std::string name) override;
};
