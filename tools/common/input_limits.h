// Limits on what the tools read, so that the memory and time a file costs follow what it really
// holds rather than what its header claims: pixels, JPEG scans and markers, bytes of every file
// read whole, and the faces of a landmarks file. Each limit that a user may move has an option of
// the ocumend program, which its error names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ocu_tools {

// Largest image the tools accept at all, so that sizes, strides and plane sizes stay far from
// int32 overflow: 2^28 pixels and 32768 on a side. --max-pixels may only lower it.
constexpr int64_t kMaxPixels = int64_t{1} << 28;
constexpr int32_t kMaxSide = 32768;

// Progressive camera files have about 10 scans; every scan is a pass over the whole image.
constexpr int kDefaultMaxScans = 100;
constexpr int64_t kDefaultMaxInputBytes = int64_t{1} << 30;
constexpr int kDefaultMaxFaces = 1000;
// Fixed bounds that no real file comes near, without options. A saved JPEG marker costs the
// decoder an allocation of its own, so their number is bounded; their bytes are the file's own. A real face has 68 to a few hundred points.
constexpr int kMaxJpegMarkers = 10000;
constexpr size_t kMaxPointsPerFace = 1000;

struct InputLimits {
  int64_t maxPixels = kMaxPixels;              // --max-pixels
  int maxScans = kDefaultMaxScans;             // --max-scans
  int64_t maxInputBytes = kDefaultMaxInputBytes;  // --max-input-bytes
  int maxFaces = kDefaultMaxFaces;             // --max-faces (and twice as many eyes)
};

// Reads a whole file of at most `maxBytes` bytes. Regular files are measured before they are
// read; pipes are read in chunks and stopped as soon as they pass the limit; anything else (a
// device, a directory) is refused. Messages name the file, and the limit and its option.
bool readInputFile(const std::string& path, int64_t maxBytes, std::vector<uint8_t>& data,
                   std::string& error);

// Whether `path` is a regular file of at most `maxBytes` bytes, for files that another reader
// (the library) reads.
bool checkInputFile(const std::string& path, int64_t maxBytes, std::string& error);

// "PATH: WxH photo exceeds the limit of N pixels (--max-pixels)" when w x h is over the limit
// (or over the fixed side limit), otherwise false.
bool pixelsOverLimit(const std::string& path, int64_t w, int64_t h, const InputLimits& limits,
                     std::string& error);

// What a JPEG stream holds as a decoder walks it, up to its EOI: its scans (SOS markers) and its
// APPn and COM markers. Entropy-coded data is skipped as the decoder skips it
// (a 0xFF there is followed by 0x00 or a restart marker), so no count is below what a decoder
// meets in the same bytes.
struct JpegCensus {
  int scans = 0;
  int markers = 0;
};
JpegCensus jpegCensus(const uint8_t* data, size_t size);

// The scans and markers of a JPEG within the limits; otherwise false and an error naming the
// file and the limit.
bool jpegWithinLimits(const uint8_t* data, size_t size, const std::string& path,
                      const InputLimits& limits, std::string& error);

// "PATH: not enough memory for WxH", or "PATH: not enough memory to read it" without a size.
std::string notEnoughMemory(const std::string& path, int64_t w, int64_t h);

}  // namespace ocu_tools
