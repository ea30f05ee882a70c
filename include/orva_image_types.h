/* The image record that crosses every boundary of the library. It never owns its pixels. */
#ifndef ORVA_IMAGE_TYPES_H
#define ORVA_IMAGE_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OImageFormat {
  kOIFormatB8G8R8 = 1,
  kOIFormatR8G8B8 = 2,
  kOIFormatB8G8R8A8 = 4,
  kOIFormatA8R8G8B8 = 6,
  kOIFormatR8G8B8A8 = 7,
  kOIFormatI420 = 8,
  kOIFormatGray = 9,
  kOIFormatNV12 = 17,
  kOIFormatNV21 = 18,
  kOIFormatYUV = 19,
  kOIFormatYV12 = 20,
  kOIFormatGrayS32 = 21,
  kOIFormatGrayS16 = 22,
  kOIFormatGray32 = 23,
  kOIFormatGrayU16 = 24,
  kOIFormatGrayFLOAT = 25,
  kOIFormatB8G8R8P = 0x1000,
  kOIFormatR8G8B8P = 0x1001,
  kOIFormatR16G16B16P = 0x1002,
  kOIFormatR12G12B12PP = 0x1003,
  kOIFormatR16G16B16 = 0x1004,
  kOIFormatYUV422SP = 0x1100,
  kOIFormatYVU422SP = 0x1101,
  kOIFormatYUYV422 = 0x1102,
  kOIFormatYVYU422 = 0x1103,
  kOIFormatP010 = 0x2001,
  kOIFormatP016 = 0x2002,
  kOIFormatUBWC = 0x2003,
  kOIFormatRawUnpacked14C4 = 0x4003,
  kOIFormatForce32Bit = 0x7fffffff,
  /* A host may store any 32-bit code here; the library refuses the unknown ones. With both
   * extremes named, every int32 value is one the enumeration can hold, so reading such a code
   * is well defined. */
  kOIFormatForceSigned32Bit = -0x7fffffff - 1
} OImageFormat;

/* Planes a format does not use are null. NV12/NV21: data[0] luma (height rows),
 * data[1] interleaved chroma (height/2 rows). */
typedef struct OImage {
  OImageFormat format;
  int32_t width;
  int32_t height;
  uint8_t* data[4];
  int32_t stride[4];
} OImage, *POImage;

/* What the image base fills when it allocates: the image record, rows per plane and the size of
 * the one block holding all planes. The trailing fields are reserved and stay zero. */
typedef struct OImageBuffer {
  OImageFormat format;
  int32_t width;
  int32_t height;
  uint8_t* data[4];
  int32_t stride[4];
  int32_t scanline[4];
  int32_t dataSize;
  int32_t reserved[7];
} OImageBuffer;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#ifdef __cplusplus
#define ORVA_STATIC_ASSERT static_assert
#else
#define ORVA_STATIC_ASSERT _Static_assert
#endif
ORVA_STATIC_ASSERT(sizeof(OImageFormat) == 4, "format code is 32-bit");
ORVA_STATIC_ASSERT(offsetof(OImage, format) == 0, "OImage layout");
ORVA_STATIC_ASSERT(offsetof(OImage, width) == 4, "OImage layout");
ORVA_STATIC_ASSERT(offsetof(OImage, height) == 8, "OImage layout");
ORVA_STATIC_ASSERT(offsetof(OImage, data) == 16, "OImage layout");
ORVA_STATIC_ASSERT(offsetof(OImage, stride) == 48, "OImage layout");
ORVA_STATIC_ASSERT(sizeof(OImage) == 64, "OImage layout");
ORVA_STATIC_ASSERT(offsetof(OImageBuffer, scanline) == 64, "OImageBuffer layout");
ORVA_STATIC_ASSERT(offsetof(OImageBuffer, dataSize) == 80, "OImageBuffer layout");

#endif /* ORVA_IMAGE_TYPES_H */
