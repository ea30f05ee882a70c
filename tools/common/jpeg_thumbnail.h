// An EXIF thumbnail made again from a photo: the picture decoded at a reduced DCT scale, shrunk
// to the old thumbnail's size by area means, and encoded with the old thumbnail's own
// quantisation tables, sampling factors, colour space and progression, so that it keeps its size
// and quality. The thumbnail shows the picture as stored, in the main image's orientation, as
// EXIF thumbnails are kept: the Orientation tag of IFD0 applies to both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ocu_tools {

// The coding parameters of a JPEG thumbnail, read from its header.
struct ThumbnailCoding {
  int32_t width = 0, height = 0;
  int colourSpace = 0;  // libjpeg's J_COLOR_SPACE: grey, YCbCr or RGB
  int components = 0;
  struct Component {
    int id = 0, h = 1, v = 1, table = 0;
  };
  std::array<Component, 3> comp{};
  std::array<bool, 4> haveTable{};
  std::array<std::array<uint16_t, 64>, 4> tables{};  // natural order
  bool progressive = false;
  unsigned restartInterval = 0;
  bool jfif = false;
  uint8_t jfifMajor = 1, jfifMinor = 1, densityUnit = 0;
  uint16_t xDensity = 1, yDensity = 1;
  bool adobe = false;
};

// Largest thumbnail made again: more than an EXIF segment holds at any sensible quality.
constexpr int64_t kMaxThumbnailPixels = int64_t{1} << 20;

// Reads the header of an old thumbnail; false with the reason when it is not a JPEG this can
// make again (CMYK, no tables, beyond kMaxThumbnailPixels, unreadable).
bool readThumbnailCoding(const uint8_t* data, size_t size, ThumbnailCoding& coding, std::string& why);

// Packed RGB of width x height showing the first image of the JPEG file `photo`, stretched to
// fill when its sides keep the photo's proportions to a pixel, else fitted and centred between
// black bars.
bool thumbnailPixels(const uint8_t* photo, size_t size, int32_t width, int32_t height,
                     std::vector<uint8_t>& rgb, std::string& why);

// Encodes `rgb` (coding.width x coding.height) with the coding's parameters. `coarser` 0 keeps the
// tables as they are; each step above multiplies their steps by 1.25 (baseline, at most 255).
bool encodeThumbnail(const std::vector<uint8_t>& rgb, const ThumbnailCoding& coding, int coarser,
                     std::vector<uint8_t>& out, std::string& why);

}  // namespace ocu_tools
