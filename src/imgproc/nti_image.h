// Kernel images: the kernel library's view of the format codes, its validity rule, row copies
// and image buffers on the guarded heap or in a memory pool. The kernels work on the caller's
// OImage record unchanged.
#pragma once

#include <cstdint>

#include "ntiBase/nti_mem.h"
#include "orva_image_types.h"

// Kernel temporaries and plane views with no name in the public format list.
constexpr OImageFormat kNtiFormatU8C2 = static_cast<OImageFormat>(41);   // two 8-bit channels
constexpr OImageFormat kNtiFormatS16C2 = static_cast<OImageFormat>(43);  // two 16-bit channels

constexpr int kNtiMaxImageSide = 32760;

struct NtiFormatInfo {
  int bytesPerPixel;   // of plane 0
  int sizeHalves;      // whole buffer size relative to one plane, in halves (3 = 1.5)
  int planes;
  bool evenSize;       // width and height must be even
};

// Null for codes outside the kernel format table (1, 2, 9, 17, 18, 22, 23, 24, 41, 43).
const NtiFormatInfo* ntiFormatInfo(int format);

// Kernel validity rule: record present, 1 <= width, height <= 32760; one-plane formats need
// stride[0] >= width * bytesPerPixel and data[0]; NV12/NV21 need even sizes, stride[0] and
// stride[1] >= width and both planes. Codes outside the table are never valid.
bool ntiIsImageValid(const OImage* img);

// Copies rows [rowBegin, rowEnd) of src into dst (both rounded up to even for 4:2:0 formats,
// the end limited to src.height). 3 for missing records/planes, a bad range or unequal images,
// 4 for formats without a row copy (logged).
[[nodiscard]] int ntiCopy(const OImage* dst, const OImage* src, int rowBegin, int rowEnd);
[[nodiscard]] int ntiCopy(const OImage* dst, const OImage* src);

// One guarded heap block holding all planes; data[0] is null on failure (odd 4:2:0 sizes,
// unsupported code, sizes below 1 or too large, exhausted heap).
OImage ntiCreateImage(int width, int height, int format);
// 3 if the record or data[0] is missing; otherwise frees the block and clears the planes.
[[nodiscard]] int ntiReleaseImage(OImage* img);

// Lays the planes of a width x height image with borders over buffer (bufferSize bytes), or over
// a fresh ntiMalloc block when buffer is null. The row pitch is width, or, with a nonzero
// borderX, width + 2 * borderX rounded up to 8. `padded` receives the record of the whole block;
// the returned record points past the borders. Failure gives a record without planes.
OImage ntiLayoutImage(int width, int height, int format, int borderX, int borderY,
                      OImage* padded, void* buffer, int bufferSize);
// Block size ntiLayoutImage needs, or -1 when the arguments cannot be laid out.
int64_t ntiLayoutImageSize(int width, int height, int format, int borderX, int borderY);
// As ntiLayoutImage, with the block taken from pool (the heap when pool is null).
OImage ntiCreatePoolImage(NtiMemPool* pool, int width, int height, int format, int borderX,
                          int borderY, OImage* padded);
// 3 if the record or data[0] is missing; otherwise returns the block to pool and clears it.
[[nodiscard]] int ntiReleasePoolImage(NtiMemPool* pool, OImage* padded);
