// The host tool's photo files on arbitrary bytes: a JPEG (coefficient path) or PNG (chunk copying)
// either is refused with a message naming the file and leaves no output, or it is read at its
// own size (padded to even sides for the library), copied byte for byte when nothing changed,
// and rewritten after a change into a file that reads back at the same size with the same
// pixels away from the change. The EXIF orientation readers take the same bytes as a JPEG, a PNG
// and a bare TIFF structure, and the photo read is shown as its tag says.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/orientation.h"
#include "common/photo.h"
#include "fuzz_support.h"

namespace {

using ocu_tools::FileFormat;

// Width and height the file announces, read cheaply so that huge images from tiny inputs are
// skipped (they only measure the allocator); 0 when unknown.
int64_t announcedPixels(const uint8_t* d, size_t n, FileFormat f) {
  if (f == FileFormat::kPng) {
    if (n < 24) return 0;
    const uint64_t w = uint64_t(d[16]) << 24 | uint64_t(d[17]) << 16 | uint64_t(d[18]) << 8 | d[19];
    const uint64_t h = uint64_t(d[20]) << 24 | uint64_t(d[21]) << 16 | uint64_t(d[22]) << 8 | d[23];
    return w > (1u << 20) || h > (1u << 20) ? INT64_MAX : int64_t(w * h);
  }
  int64_t most = 0;
  for (size_t i = 0; i + 8 < n; ++i)
    if (d[i] == 0xFF && d[i + 1] >= 0xC0 && d[i + 1] <= 0xCF && d[i + 1] != 0xC4 &&
        d[i + 1] != 0xC8 && d[i + 1] != 0xCC) {
      const int64_t h = d[i + 5] << 8 | d[i + 6], w = d[i + 7] << 8 | d[i + 8];
      most = std::max(most, w * h);
    }
  return most;
}

bool samePixel(const ocu_tools::YuvImage& a, const ocu_tools::YuvImage& b, int32_t x, int32_t y) {
  const size_t li = size_t(y) * size_t(a.width) + size_t(x);
  const size_t ci = size_t(y / 2) * size_t(a.width) + size_t(x & ~1);
  return a.luma[li] == b.luma[li] && a.chroma[ci] == b.chroma[ci] && a.chroma[ci + 1] == b.chroma[ci + 1];
}

std::vector<uint8_t> readAll(const std::string& path) {
  std::vector<uint8_t> b;
  std::string error;
  (void)ocu_tools::readFileBytes(path, b, error);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ocu_fuzz::quietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every answer is a tag, whatever the bytes; the sanitizers watch the reads.
  for (const int tag : {ocu_tools::tiffOrientation(data, size), ocu_tools::jpegOrientation(data, size),
                        ocu_tools::pngOrientation(data, size)})
    OCU_FUZZ_REQUIRE(tag >= 1 && tag <= 8, "orientation tag %d", tag);
  if (size < 4) return 0;
  const bool jpegBytes = data[0] == 0xFF && data[1] == 0xD8;
  const bool pngBytes = data[0] == 0x89 && data[1] == 'P';
  // Files of neither kind, or of the other kind than their name says, are read too.
  const FileFormat format = jpegBytes   ? FileFormat::kJpeg
                            : pngBytes  ? FileFormat::kPng
                            : (data[size - 1] & 1) ? FileFormat::kJpeg
                                                   : FileFormat::kPng;
  if (announcedPixels(data, size, format) > (int64_t{1} << 16)) return 0;
  const std::string dir = ocu_fuzz::scratchDir();
  ocu_fuzz::clearDir(dir);
  const std::string ext = format == FileFormat::kJpeg ? ".jpg" : ".png";
  const std::string in = dir + "/in" + ext, copy = dir + "/copy" + ext, out = dir + "/out" + ext;
  OCU_FUZZ_REQUIRE(ocu_fuzz::writeFile(in, data, size), "cannot write %s", in.c_str());

  ocu_tools::ReadRequest req;
  req.format = format;
  ocu_tools::Photo photo;
  std::string error;
  if (!photo.read(in, req, error)) {
    OCU_FUZZ_REQUIRE(error.rfind(in + ": ", 0) == 0, "message '%s' does not name the file",
                     error.c_str());
    return 0;
  }
  const ocu_tools::YuvImage& image = photo.image();
  const int32_t w = photo.width(), h = photo.height();
  OCU_FUZZ_REQUIRE(w > 0 && h > 0 && image.width == ((w + 1) & ~1) && image.height == ((h + 1) & ~1),
                   "photo %dx%d, library image %dx%d", w, h, image.width, image.height);
  const int tag = format == FileFormat::kJpeg ? ocu_tools::jpegOrientation(data, size)
                                              : ocu_tools::pngOrientation(data, size);
  OCU_FUZZ_REQUIRE(photo.orientationTag() == tag, "photo tag %d, file tag %d", photo.orientationTag(), tag);
  // The photo as shown holds its own pixels, each displayed corner the stored one it maps to.
  const ocu_tools::Orientation shown = photo.orientation();
  const std::vector<uint8_t> displayed = shown.displayedPlane(image.luma.data(), image.width, 1);
  const int32_t dw = shown.displayedWidth(), dh = shown.displayedHeight();
  OCU_FUZZ_REQUIRE(displayed.size() == size_t(w) * size_t(h) && dw * dh == w * h, "shown as %dx%d", dw, dh);
  for (const auto& [dx, dy] : {std::pair{0, 0}, {dw - 1, 0}, {0, dh - 1}, {dw - 1, dh - 1}}) {
    double sx = 0, sy = 0;
    shown.toStored(dx, dy, sx, sy);
    OCU_FUZZ_REQUIRE(sx >= 0 && sy >= 0 && sx < w && sy < h, "corner %d,%d maps to %g,%g", dx, dy, sx, sy);
    OCU_FUZZ_REQUIRE(displayed[size_t(dy) * size_t(dw) + size_t(dx)] ==
                         image.luma[size_t(sy) * size_t(image.width) + size_t(sx)],
                     "corner %d,%d shows another pixel", dx, dy);
  }

  // Unchanged: the very bytes.
  ocu_tools::WriteReport report;
  OCU_FUZZ_REQUIRE(photo.write(copy, format, ocu_tools::ChromaOrder::kVU, image, report, error),
                   "copy failed: %s", error.c_str());
  OCU_FUZZ_REQUIRE(report.copied && readAll(copy) == std::vector<uint8_t>(data, data + size),
                   "an unchanged photo was not copied byte for byte");

  // A darkened, even-aligned rectangle in the middle, clear of the padding.
  ocu_tools::Photo again;
  OCU_FUZZ_REQUIRE(again.read(in, req, error), "second read failed: %s", error.c_str());
  ocu_tools::YuvImage after = again.image();
  const int32_t x0 = (w / 3) & ~1, y0 = (h / 3) & ~1;
  const int32_t x1 = std::min(x0 + 8, (w - 1) & ~1), y1 = std::min(y0 + 8, (h - 1) & ~1);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t& l = after.luma[size_t(y) * size_t(after.width) + size_t(x)];
      l = uint8_t(l / 2 + 3);
      after.chroma[size_t(y / 2) * size_t(after.width) + size_t(x)] ^= 0x40;
    }
  if (!again.write(out, format, ocu_tools::ChromaOrder::kVU, after, report, error)) {
    OCU_FUZZ_REQUIRE(!std::filesystem::exists(out), "a failed write left %s", out.c_str());
    OCU_FUZZ_REQUIRE(error.rfind(in + ": ", 0) == 0 || error.rfind(out + ": ", 0) == 0,
                     "message '%s' names no file", error.c_str());
    return 0;
  }
  ocu_tools::Photo back;
  OCU_FUZZ_REQUIRE(back.read(out, req, error), "the rewritten photo does not read: %s", error.c_str());
  OCU_FUZZ_REQUIRE(back.width() == w && back.height() == h, "%dx%d came back as %dx%d", w, h,
                   back.width(), back.height());
  if (format == FileFormat::kPng) {
    // The depth and colour type stay (IHDR's fixed bytes 24 and 25); a palette image comes back
    // as 8-bit RGB, or RGBA when it has a tRNS chunk.
    const std::vector<uint8_t> o = readAll(out);
    OCU_FUZZ_REQUIRE(o.size() > 25 && size > 25, "a PNG of %zu bytes", o.size());
    if (data[25] == 3)
      OCU_FUZZ_REQUIRE(o[24] == 8 && (o[25] == 2 || o[25] == 6), "a palette image came back as type %d, %d bits",
                       o[25], o[24]);
    else
      OCU_FUZZ_REQUIRE(o[24] == data[24] && o[25] == data[25], "type %d, %d bits came back as type %d, %d bits",
                       data[25], data[24], o[25], o[24]);
  }
  // Pixels away from the change keep their values: exactly for PNG, and beyond the largest MCU
  // (32 pixels) around the rectangle for JPEG.
  const int32_t margin = format == FileFormat::kPng ? 0 : 32;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin) continue;
      OCU_FUZZ_REQUIRE(samePixel(image, back.image(), x, y), "pixel %d,%d moved (%dx%d)", x, y, w, h);
    }
  return 0;
}
