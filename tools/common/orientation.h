// How a photo file is meant to be shown: the EXIF Orientation tag (0x0112) of a JPEG's APP1
// Exif segment or of a PNG's eXIf chunk, and the mapping between the pixels as stored and the
// picture as displayed. Phones store a portrait sideways and tag it 6 or 8; the face finder
// needs the face upright, the library and the file writers work on the stored pixels.
//
// The readers take arbitrary bytes (the photo fuzzer feeds them): every offset and count of the
// Exif structure is checked against the data before it is read, and only IFD0 is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ocu_tools {

// The tag's meaning, from the values 1 to 8: which corner of the displayed picture the first
// stored row and column start in.
//   1 as stored          2 mirrored left-right     3 turned 180 degrees   4 mirrored top-bottom
//   5 mirrored along the main diagonal (rows become columns)
//   6 turned 90 degrees clockwise to be shown     7 mirrored along the other diagonal
//   8 turned 90 degrees counter-clockwise to be shown
constexpr int kOrientationUpright = 1;

// The orientation of the TIFF structure of an Exif block ("II*\0" or "MM\0*" first): the tag in
// IFD0 as a SHORT or LONG of count 1 with a value from 1 to 8; 1 when the tag is absent, has
// another value or type, or the structure is cut short.
int tiffOrientation(const uint8_t* data, size_t size);
// The same for a whole JPEG file (the first APP1 segment that starts with "Exif\0\0", before the
// first scan) and a whole PNG file (the first eXIf chunk; some writers put the "Exif\0\0"
// prefix of JPEG in front of it, which is skipped).
int jpegOrientation(const uint8_t* data, size_t size);
int pngOrientation(const uint8_t* data, size_t size);

// The mapping between the stored pixels (width x height) and the displayed picture. Pixel
// centres are at integer coordinates, so that integer points map to integer points exactly.
class Orientation {
 public:
  Orientation() = default;
  // A tag outside 1..8 means upright.
  Orientation(int tag, int32_t storedWidth, int32_t storedHeight);
  int tag() const { return tag_; }
  bool upright() const { return tag_ == kOrientationUpright; }
  // Whether the picture is mirrored (2, 4, 5, 7): what is left of the subject in the displayed
  // picture is on the other side of it in the stored pixels.
  bool mirrored() const;
  int32_t displayedWidth() const;
  int32_t displayedHeight() const;
  // The stored point of a displayed one, and the reverse.
  void toStored(double dx, double dy, double& sx, double& sy) const;
  void toDisplayed(double sx, double sy, double& dx, double& dy) const;
  // The orientation that takes the displayed picture back to the stored pixels: its displayed
  // picture is this one's stored one.
  Orientation inverse() const;
  // A direction (a difference of two points) of the displayed picture in stored pixels.
  void directionToStored(double dx, double dy, double& sx, double& sy) const;

  // A plane of `channels` interleaved bytes per pixel (stored size, `stride` bytes per row) as
  // displayed, tightly packed.
  std::vector<uint8_t> displayedPlane(const uint8_t* stored, int32_t stride, int channels) const;

 private:
  int tag_ = kOrientationUpright;
  int32_t w_ = 0, h_ = 0;  // stored size
};

}  // namespace ocu_tools
