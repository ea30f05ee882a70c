// Deterministic synthetic portraits: skin-toned faces with almond eye openings (sclera, iris,
// pupil with a catchlight), mild noise, and the face-alignment landmarks that describe them.
//
// Used by the sample generator and by end-to-end tests, so it depends on the public headers, the
// C++ library and the tools' plain common parts only (colour conversion, the landmarks module).
// The same options always give the same bytes, on every platform: the noise comes from a fixed
// integer generator and the painting uses no library random numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/landmarks.h"
#include "orva_ocumend_api.h"

namespace ocu_portrait {

// Landmark layout of one face (at least 101 points; this painter writes kPointCount).
constexpr int kPointCount = 106;
constexpr int kLeftContourFirst = 39;   // 12 points: 0 and 6 corners, 1..5 upper lid, 7..11 lower
constexpr int kRightContourFirst = 51;  // lid, so that 2/10, 3/9 and 4/8 face each other
constexpr int kLeftPupilFirst = 95;     // 95 iris border, 96 pupil centre, 97 iris border
constexpr int kRightPupilFirst = 98;    // 98 iris border, 99 pupil centre, 100 iris border
constexpr int kRegionScoreCount = 12;
constexpr int kContourCount = 12;
constexpr int kPupilPointCount = 3;

enum class PupilColour {
  kRed,    // flash red-eye: saturated red disc
  kDark,   // natural dark pupil
  kWhite,  // a whitish pupil in a flash photo: not red-eye, and a sign a doctor should see
};

// How pupils are coloured across a picture: all red, all dark, mixed, where the left eye of
// every face is red and the right eye dark (a face with one red eye), or red and white, where
// the right eye's pupil is white instead.
enum class PupilStyle { kRed, kDark, kMixed, kRedWhite };

enum class YuvLayout { kNV21, kNV12 };

// Inclusive pixel bounds, like the library's rectangles.
struct Box {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = -1;
  int32_t bottom = -1;
  int32_t width() const { return right - left + 1; }
  int32_t height() const { return bottom - top + 1; }
  bool contains(int32_t x, int32_t y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
  // Left and top rounded down to even, right and bottom up to odd: the whole 2x2 chroma blocks
  // that a treatment of this box may rewrite.
  Box evenAligned() const;
};

// Explicit placement of one face. Sizes in pixels, angles in degrees.
struct FacePlacement {
  int32_t centerX = 0;
  int32_t centerY = 0;
  int32_t faceWidth = 0;  // the eye geometry scales with it
  float roll = 0.0f;
  float yaw = 0.0f;
  float pitch = 0.0f;
  PupilColour left = PupilColour::kRed;
  PupilColour right = PupilColour::kRed;
  // Horizontal shift of both pupils as a fraction of the iris radius (gaze to the side).
  float gaze = 0.0f;
};

struct PortraitOptions {
  int32_t width = 640;
  int32_t height = 480;
  int32_t faces = 1;     // faces laid out on a grid when facePlacements is empty
  uint64_t seed = 1;     // jitters face placement, skin and iris tones, and the noise
  PupilStyle pupil = PupilStyle::kRed;
  YuvLayout layout = YuvLayout::kNV21;
  float roll = 0.0f;     // pose recorded for every grid-laid face
  float yaw = 0.0f;
  float pitch = 0.0f;
  int32_t noise = 3;     // peak amplitude of the per-pixel noise in 8-bit levels; 0 for none
  std::vector<FacePlacement> facePlacements;  // when not empty: exactly these faces, options above unused
};

struct EyeMarks {
  std::array<Coord, kContourCount> contour{};
  std::array<Coord, kPupilPointCount> pupil{};  // [1] is the centre
  Box box;                // bounding box of the 12 contour points
  PupilColour colour = PupilColour::kRed;
  float irisRadius = 0.0f;
  float pupilRadius = 0.0f;
};

struct FaceMarks {
  std::vector<Coord> points;        // kPointCount points in image pixels
  std::vector<float> pointScores;   // one per point
  std::vector<float> regionScores;  // kRegionScoreCount
  float roll = 0.0f;
  float yaw = 0.0f;
  float pitch = 0.0f;
  EyeMarks left;   // the eye nearer the image's left edge (points 39-50, 95-97)
  EyeMarks right;  // points 51-62, 98-100
};

struct Portrait {
  int32_t width = 0;   // of the painting; the YUV planes are cropped to even sizes
  int32_t height = 0;
  YuvLayout layout = YuvLayout::kNV21;
  std::vector<uint8_t> rgb;     // width * height * 3, R G B, the painting itself
  int32_t yuvWidth = 0;         // width rounded down to even
  int32_t yuvHeight = 0;        // height rounded down to even
  std::vector<uint8_t> luma;    // yuvWidth * yuvHeight
  std::vector<uint8_t> chroma;  // yuvWidth * yuvHeight / 2, interleaved (V,U) NV21 or (U,V) NV12
  std::vector<FaceMarks> faces;

  // An image record over the YUV planes (tightly packed strides). The record points into this
  // object: keep it alive and unmoved while the record is used.
  OImage image();
};

// Paints a portrait. Sizes below 16x16 give an image without faces.
Portrait makePortrait(const PortraitOptions& options);

// Full-range BT.601 conversion of tightly packed RGB into NV21 or NV12 planes (2x2 chroma
// averages). Width and height must be even.
void rgbToYuv(const uint8_t* rgb, int32_t width, int32_t height, YuvLayout layout,
              uint8_t* luma, uint8_t* chroma);

// Mean of R, G, B over the pixels of an RGB image (tightly packed, width * 3 bytes per row)
// inside the disc of the given radius around (cx, cy). Used to measure a pupil's redness.
std::array<double, 3> meanRgbInDisc(const uint8_t* rgb, int32_t width, int32_t height,
                                    float cx, float cy, float radius);
// The same over NV21/NV12 planes, converting each pixel with full-range BT.601.
std::array<double, 3> meanRgbInDisc(const uint8_t* luma, const uint8_t* chroma, int32_t width,
                                    int32_t height, YuvLayout layout, float cx, float cy,
                                    float radius);

// The faces' records as the landmarks file holds them and orvaOcumendProcess takes them (through
// ocu_tools::LandmarkRecords).
std::vector<ocu_tools::FaceLandmarks> landmarksOf(const std::vector<FaceMarks>& faces);

// The landmarks file of the faces, as the tools write it.
std::string landmarksJson(const std::vector<FaceMarks>& faces);

}  // namespace ocu_portrait
