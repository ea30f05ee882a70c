// Windows bitmap writer of the image base: 8-bit grey and 24-bit colour files (with a grey-ramp
// colour table) and 16-bit grey files (with RGB565 bit-field masks), rows stored bottom-up and
// padded to a multiple of 4 bytes.
#pragma once

#include "orva_image_types.h"

namespace qal {

// Result when the file cannot be opened for writing.
constexpr int kBmpOpenFailed = 18;

// Gray, B8G8R8 and GrayU16 go straight to writeBmpFile; R8G8B8 is written through a B8G8R8 copy
// with red and blue exchanged. 0, 18 when the file cannot be opened, 4 for other formats.
[[nodiscard]] int saveAsBmp(const char* path, const OImage& img);

// Writes one BMP file of an 8-bit grey, 24-bit B8G8R8 or 16-bit grey image: 0, 18 when the file
// cannot be opened, 4 for a size that a BMP header cannot hold.
[[nodiscard]] int writeBmpFile(const char* path, const OImage& img);

}  // namespace qal
