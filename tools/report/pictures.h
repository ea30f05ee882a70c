// Small RGB pictures for the report: the library's BMP dumps read back, scaling down (area
// average) and up (nearest neighbour, so that single pixels stay visible), crops and outlines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ocu_report {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3

  bool empty() const { return width <= 0 || height <= 0; }
  void put(int32_t x, int32_t y, const uint8_t colour[3]);
};

// An 8-bit (palette) or 24-bit uncompressed BMP, rows bottom-up or top-down.
bool readBmp(const std::string& path, Picture& out, std::string& error);

// Writes a PNG with fast compression: a report holds some thirty pictures per photo, and the
// tool's default compression would take most of the time of a batch.
bool writePng(const std::string& path, const Picture& p, std::string& error);

// The inclusive rectangle [left, right] x [top, bottom], clipped to the picture.
Picture crop(const Picture& p, int32_t left, int32_t top, int32_t right, int32_t bottom);

// Each pixel becomes a factor x factor block.
Picture zoom(const Picture& p, int32_t factor);

// Area-averaged reduction so that the width is at most maxWidth; returns the scale used
// (1 when the picture is small enough and returned unchanged).
Picture shrink(const Picture& p, int32_t maxWidth, double& scale);

// A one-pixel rectangle outline (clipped); thickness lines drawn inwards.
void outlineRect(Picture& p, int32_t left, int32_t top, int32_t right, int32_t bottom,
                 const uint8_t colour[3], int32_t thickness = 1);

// A filled square dot of the given radius centred on (x, y), clipped.
void dot(Picture& p, int32_t x, int32_t y, int32_t radius, const uint8_t colour[3]);

}  // namespace ocu_report
