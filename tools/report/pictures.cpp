/*
 * Reads BMP files into pictures held as tightly packed rows of three-byte red, green, blue pixels,
 * top row first, cuts, scales and draws on them, and writes them out as PNG. The crop and scaling
 * functions leave their source alone and return a new picture, while the drawing functions change
 * the one passed in and rely on the pixel setter to clip at the edges. File functions report
 * failure by returning false with a message that starts with the path. Nothing is shared between
 * calls, so the only order needed is that a picture is filled before it is used.
 */
#include "report/pictures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "common/image_io.h"

namespace ocu_report {

namespace {

// Each byte is widened to unsigned before shifting, since a top byte of 128 or more shifted by 24
// as a plain int would run into the sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Points outside the picture are dropped silently, which lets callers draw shapes that hang over
// an edge.
void Picture::put(int32_t x, int32_t y, const uint8_t colour[3]) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  std::memcpy(&rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3],
              colour, 3);
}

bool readBmp(const std::string& path, Picture& out, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": cannot open";
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buf[1 << 15];
  size_t n;
  // Reading stops once 256 MiB are held, so a file whose pixels extend past what was read is
  // refused below as cut short.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() < (size_t{1} << 28))
    data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  // The 54-byte minimum also keeps the fixed header reads below inside the buffer.
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') {
    error = path + ": not a BMP file";
    return false;
  }
  const uint32_t offBits = le32(&data[10]);
  const int32_t width = static_cast<int32_t>(le32(&data[18]));
  const int32_t rawHeight = static_cast<int32_t>(le32(&data[22]));
  const uint16_t bits = le16(&data[28]);
  const uint32_t compression = le32(&data[30]);
  const uint32_t headerSize = le32(&data[14]);
  const bool bottomUp = rawHeight > 0;
  // Negated in 64 bits because the smallest 32-bit value has no positive counterpart. A negative
  // height means the rows are stored top first.
  const int64_t height = bottomUp ? rawHeight : -int64_t{rawHeight};
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768 || compression != 0 ||
      (bits != 8 && bits != 24)) {
    error = path + ": unsupported BMP (" + std::to_string(bits) + " bits, compression " +
            std::to_string(compression) + ")";
    return false;
  }
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits give (120 + 31) / 32 = 4
  // words, so 16 bytes for 15 bytes of pixels.
  const int64_t line = ((int64_t{bits} * width + 31) / 32) * 4;
  if (offBits > data.size() || static_cast<int64_t>(data.size() - offBits) < line * height) {
    error = path + ": BMP file cut short";
    return false;
  }
  // The palette follows the 14-byte file header and the info header. Requiring all 256 four-byte
  // entries before the pixel data means any index byte can be looked up without a further check.
  const size_t palette = 14 + size_t{headerSize};
  if (bits == 8 && palette + 1024 > offBits) {
    error = path + ": BMP palette missing";
    return false;
  }
  // The output is first touched here, after every check, so a refused file leaves the caller's
  // picture as it was.
  out.width = width;
  out.height = static_cast<int32_t>(height);
  out.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = &data[offBits + static_cast<size_t>((bottomUp ? height - 1 - y : y) * line)];
    uint8_t* o = &out.rgb[static_cast<size_t>(y) * static_cast<size_t>(width) * 3];
    for (int32_t x = 0; x < width; ++x) {
      if (bits == 8) {
        const uint8_t* c = &data[palette + size_t{row[x]} * 4];
        o[3 * x] = c[2];
        o[3 * x + 1] = c[1];
        o[3 * x + 2] = c[0];
      } else {
        o[3 * x] = row[3 * x + 2];
        o[3 * x + 1] = row[3 * x + 1];
        o[3 * x + 2] = row[3 * x];
      }
    }
  }
  return true;
}

namespace {

// Called by libpng for each piece of output; the io pointer is the byte vector given to
// png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

void flushNothing(png_structp) {}

}  // namespace

bool writePng(const std::string& path, const Picture& p, std::string& error) {
  if (p.empty()) {
    error = path + ": nothing to write";
    return false;
  }
  // Encoded in memory (fastest compression: a report has many pictures), then written through
  // a temporary file, so that a failure leaves no partial picture.
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, which then returns nonzero, so one
  // branch cleans up for failed creation and for any later encoding error. The byte vector is
  // declared above it so that it is still alive after such a jump.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = path + ": PNG writing failed";
    return false;
  }
  png_set_write_fn(png, &bytes, appendBytes, flushNothing);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < p.height; ++y)
    png_write_row(png, &p.rgb[static_cast<size_t>(y) * static_cast<size_t>(p.width) * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return ocu_tools::writeFileReplacing(path, bytes.data(), bytes.size(), error);
}

// All four edges are inclusive and are clamped to the picture first: columns -2 to 3 become 0 to
// 3, a width of 4. A rectangle wholly outside gives an empty picture.
Picture crop(const Picture& p, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, p.width - 1);
  bottom = std::min(bottom, p.height - 1);
  Picture c;
  if (left > right || top > bottom) return c;
  c.width = right - left + 1;
  c.height = bottom - top + 1;
  c.rgb.resize(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3);
  for (int32_t y = 0; y < c.height; ++y)
    std::memcpy(&c.rgb[static_cast<size_t>(y) * static_cast<size_t>(c.width) * 3],
                &p.rgb[(static_cast<size_t>(y + top) * static_cast<size_t>(p.width) +
                        static_cast<size_t>(left)) * 3],
                static_cast<size_t>(c.width) * 3);
  return c;
}

// Repeats each pixel as a factor by factor block without blending: at factor 3, output columns 0
// to 2 all come from source column 0.
Picture zoom(const Picture& p, int32_t factor) {
  Picture z;
  if (p.empty() || factor < 1) return z;
  z.width = p.width * factor;
  z.height = p.height * factor;
  z.rgb.resize(static_cast<size_t>(z.width) * static_cast<size_t>(z.height) * 3);
  for (int32_t y = 0; y < z.height; ++y)
    for (int32_t x = 0; x < z.width; ++x)
      std::memcpy(&z.rgb[(static_cast<size_t>(y) * static_cast<size_t>(z.width) + static_cast<size_t>(x)) * 3],
                  &p.rgb[(static_cast<size_t>(y / factor) * static_cast<size_t>(p.width) +
                          static_cast<size_t>(x / factor)) * 3],
                  3);
  return z;
}

// Averages the box of source pixels behind each output pixel. A picture already narrow enough is
// copied with scale 1; otherwise 1000x601 at maxWidth 400 gives scale 0.4 and height 240.
Picture shrink(const Picture& p, int32_t maxWidth, double& scale) {
  scale = 1.0;
  if (p.empty() || p.width <= maxWidth) return p;
  scale = static_cast<double>(maxWidth) / p.width;
  Picture s;
  s.width = maxWidth;
  s.height = std::max<int32_t>(1, static_cast<int32_t>(p.height * scale + 0.5));
  s.rgb.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3);
  for (int32_t y = 0; y < s.height; ++y) {
    const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(y) * p.height / s.height);
    const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * p.height / s.height));
    for (int32_t x = 0; x < s.width; ++x) {
      // Box edges come from integer proportions, so neighbouring boxes meet without gap or
      // overlap: going from 1000 to 400 columns, the first covers 0 to 1 and the second 2 to 4.
      const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(x) * p.width / s.width);
      const int32_t x1 = std::max(x0 + 1, static_cast<int32_t>(static_cast<int64_t>(x + 1) * p.width / s.width));
      uint32_t sum[3] = {0, 0, 0};
      for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx)
          for (int k = 0; k < 3; ++k)
            sum[k] += p.rgb[(static_cast<size_t>(yy) * static_cast<size_t>(p.width) + static_cast<size_t>(xx)) * 3 +
                            static_cast<size_t>(k)];
      const uint32_t count = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      // Adding half the count rounds to nearest: a sum of 1001 over 6 pixels gives 1004 / 6 = 167.
      for (int k = 0; k < 3; ++k)
        s.rgb[(static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 3 +
              static_cast<size_t>(k)] = static_cast<uint8_t>((sum[k] + count / 2) / count);
    }
  }
  return s;
}

// Draws nested one-pixel rings inward from the inclusive edges, so the outline never grows past
// the rectangle. It stops once a ring would turn inside out: for 0 to 3, only two rings fit.
void outlineRect(Picture& p, int32_t left, int32_t top, int32_t right, int32_t bottom,
                 const uint8_t colour[3], int32_t thickness) {
  for (int32_t t = 0; t < thickness; ++t) {
    const int32_t l = left + t, r = right - t, tp = top + t, b = bottom - t;
    if (l > r || tp > b) return;
    for (int32_t x = l; x <= r; ++x) {
      p.put(x, tp, colour);
      p.put(x, b, colour);
    }
    for (int32_t y = tp; y <= b; ++y) {
      p.put(l, y, colour);
      p.put(r, y, colour);
    }
  }
}

// Fills a square of side 2 * radius + 1 centred on the point, so radius 0 sets a single pixel.
void dot(Picture& p, int32_t x, int32_t y, int32_t radius, const uint8_t colour[3]) {
  for (int32_t dy = -radius; dy <= radius; ++dy)
    for (int32_t dx = -radius; dx <= radius; ++dx) p.put(x + dx, y + dy, colour);
}

}  // namespace ocu_report
