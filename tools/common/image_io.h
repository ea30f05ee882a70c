// Photo files for the host tools: JPEG (4:2:0 decoded straight to YUV planes and encoded back
// from them), PNG, and raw tightly packed NV21/NV12 planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/input_limits.h"
#include "common/yuv_convert.h"
#include "orva_image_types.h"

namespace ocu_tools {

enum class FileFormat { kUnknown, kJpeg, kPng, kRaw };

// The format a file name's extension announces (case-insensitive): .jpg/.jpeg, .png, .nv21,
// .nv12. For .nv21/.nv12 rawOrder receives the chroma order the extension names.
FileFormat formatFromExtension(const std::string& path, ChromaOrder* rawOrder);

// A photograph in the library's colour space: full-range YCbCr, semi-planar 4:2:0, tightly
// packed, even width and height.
struct YuvImage {
  int32_t width = 0;
  int32_t height = 0;
  ChromaOrder order = ChromaOrder::kVU;
  std::vector<uint8_t> luma;    // width * height
  std::vector<uint8_t> chroma;  // width * height / 2

  void allocate(int32_t w, int32_t h, ChromaOrder o);
  // A record over the planes for the library (kOIFormatNV21 or kOIFormatNV12).
  OImage record();
  // The same photograph with the other chroma order.
  void setOrder(ChromaOrder o);
};

struct ReadRequest {
  FileFormat format = FileFormat::kUnknown;
  ChromaOrder order = ChromaOrder::kVU;  // raw files: their layout; others: the layout wanted
  int32_t rawWidth = 0;                  // raw files only
  int32_t rawHeight = 0;
  InputLimits limits;
};

// Reads raw NV21/NV12 planes of request.rawWidth x request.rawHeight (even sides): the file's
// bytes into `data`, the planes into `image`. On failure returns false with a message that names
// the file.
bool readRawImage(const std::string& path, const ReadRequest& request, YuvImage& image,
                  std::vector<uint8_t>& data, std::string& error);

// Writes a photo; the chroma order of raw files is `rawOrder`. JPEG files are 4:2:0.
bool writeImage(const std::string& path, FileFormat format, ChromaOrder rawOrder,
                const YuvImage& image, std::string& error);

// Writes packed RGB of any size as PNG or JPEG (4:2:0); raw files need even sizes.
bool writeRgbImage(const std::string& path, FileFormat format, ChromaOrder rawOrder,
                   const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                   std::string& error);

// Decodes a PNG or JPEG file's bytes (read from `path`, which messages name) as packed RGB at
// its full size.
bool decodeRgbImage(const std::vector<uint8_t>& bytes, const std::string& path,
                    FileFormat format, std::vector<uint8_t>& rgb, int32_t& width,
                    int32_t& height, std::string& error, const InputLimits& limits = InputLimits());

// Reads a PNG or JPEG file as packed RGB at its full size (decodeRgbImage of its bytes).
bool readRgbImage(const std::string& path, FileFormat format, std::vector<uint8_t>& rgb,
                  int32_t& width, int32_t& height, std::string& error,
                  const InputLimits& limits = InputLimits());

// Packed RGB of a YUV image.
std::vector<uint8_t> toRgb(const YuvImage& image);

// RGB of one pixel of a YUV image, unrounded (changes are measured in it before rounding).
void pixelRgb(const YuvImage& image, int32_t x, int32_t y, double rgb[3]);

// The new RGB of one pixel of the photo, whose own RGB (8-bit scale, unrounded) is `photo`, from
// the library's `before` and `after`. The library hands its change back in 4:2:0, so a block's
// chroma change is the mean of its four pixels' own: it goes to the pixels of the block whose
// luma moved, in shares after how far each moved, and such a pixel takes the library's treated
// colour with that share of the change. The neighbours the treatment left alone keep the photo's
// colour instead of a tint of the change (a teal ring round a pupil, a tinted catchlight). A
// luma move under 2 levels is the colour round trip's noise: such a pixel, in a block where
// another moved, keeps the photo's colour; in a block where none moved the photo's pixel moves
// by the block's change.
void treatedPixel(const YuvImage& before, const YuvImage& after, int32_t x, int32_t y,
                  const double photo[3], double out[3]);

// One flag per pixel of a photo (row-major, width * height): whether the treatment changed it.
struct ChangeMask {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> changed;
  bool any() const;
};

// The pixels whose luma or whose 2x2 block's chroma differ between `before` and `after` (both of
// the same, possibly padded, size), within the top-left width x height part.
ChangeMask changedPixels(const YuvImage& before, const YuvImage& after, int32_t width,
                         int32_t height);

// A disc of a photo in pixel coordinates (pixel centres at integers).
struct Disc {
  double x = 0.0, y = 0.0, radius = 0.0;
};

// Keeps, of the library's result `after`, only what a treatment changed: the 2x2 blocks whose
// centre lies inside a disc and where some pixel's luma moved by 2 levels or more. Everywhere
// else `before`'s bytes are put back, and so are the lumas that moved by less inside a kept
// block: the colour round trip through RGB moves untreated pixels by a level, more where it
// clips, and a treatment always darkens. Both images have the same, even, size.
void keepTreatedChanges(const YuvImage& before, YuvImage& after, const std::vector<Disc>& discs);

// The library's image of a photo of any size: even sides, the last row or column replicated when
// a side is odd. `rgb` is tightly packed.
void evenImageFromRgb(const uint8_t* rgb, int32_t width, int32_t height, ChromaOrder order,
                      YuvImage& image);

// Reads a whole file of at most `maxBytes` bytes (readInputFile).
bool readFileBytes(const std::string& path, std::vector<uint8_t>& data, std::string& error,
                   int64_t maxBytes = kDefaultMaxInputBytes);

// Writes a whole file through a temporary file beside it that is renamed into place, so that a
// failure or a crash never leaves a partly written file under `path`. A symbolic link is
// followed (the file behind it is replaced, the link stays); a file that is replaced keeps its
// owner and group (where the user may give them), mode and extended attributes, a new one gets
// 0666 less the umask; a path naming a directory, device, FIFO or socket is refused. SIGINT,
// SIGTERM and SIGHUP during the write remove the temporary file before the signal ends the
// process.
bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                        std::string& error);

// Parses "WxH" with positive decimal sides up to kMaxSide.
bool parseSize(const std::string& text, int32_t& width, int32_t& height);

}  // namespace ocu_tools
