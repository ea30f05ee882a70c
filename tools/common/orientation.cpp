/*
 * Finds the EXIF orientation tag in JPEG and PNG bytes, and maps points and pixels between the
 * stored raster and the picture as shown. The two container readers walk segments or chunks until
 * they meet an Exif block and hand it to tiffOrientation, which looks the tag up; malformed data
 * on the way ends as upright, not as an error. On the geometry side directionToStored holds the
 * one table of the eight cases, and toStored, toDisplayed and displayedPlane are all built on it,
 * so they cannot disagree.
 */
#include "common/orientation.h"

#include <cstring>

namespace ocu_tools {
namespace {

// Reads of the TIFF structure in its own byte order; every read is checked by its caller.
struct Tiff {
  const uint8_t* d;
  size_t n;
  bool little;
  // Bytes 01 12 give 0x0112 in big-endian data; little-endian data holds the same value as 12 01.
  uint32_t u16(size_t at) const {
    return little ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8
                  : uint32_t(d[at]) << 8 | uint32_t(d[at + 1]);
  }
  uint32_t u32(size_t at) const {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
};

constexpr uint32_t kOrientationTag = 0x0112;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeLong = 4;
constexpr size_t kEntrySize = 12;

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

const uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

int tiffOrientation(const uint8_t* data, size_t size) {
  if (!data || size < 8) return kOrientationUpright;
  Tiff t{data, size, false};
  if (data[0] == 'I' && data[1] == 'I') t.little = true;
  else if (!(data[0] == 'M' && data[1] == 'M')) return kOrientationUpright;
  if (t.u16(2) != 42) return kOrientationUpright;
  const uint32_t ifd = t.u32(4);
  // Compared as sizes, so that an offset near 2^32 cannot wrap.
  if (ifd < 8 || size < 2 || ifd > size - 2) return kOrientationUpright;
  const size_t count = t.u16(ifd);
  // The entry count comes from the data, so the loop is also bounded by what fits: 26 bytes with
  // the directory at 8 have room for (26 - 8 - 2) / 12 = 1 entry, even if the count says 500. An
  // entry that fits whole makes the reads up to e + 11 valid.
  const size_t room = (size - ifd - 2) / kEntrySize;  // entries that fit in the data
  for (size_t i = 0; i < count && i < room; ++i) {
    const size_t e = ifd + 2 + i * kEntrySize;
    if (t.u16(e) != kOrientationTag) continue;
    const uint32_t type = t.u16(e + 2);
    if (t.u32(e + 4) != 1) return kOrientationUpright;
    // A value of count 1 sits in the entry itself, in its first bytes.
    const uint32_t v = type == kTypeShort ? t.u16(e + 8) : type == kTypeLong ? t.u32(e + 8) : 0;
    // The type matters in big-endian data: a SHORT 6 is stored as 00 06 00 00, which read as a
    // LONG would be 393216. Other types arrive here as 0 and fall out of the range.
    return v >= 1 && v <= 8 ? static_cast<int>(v) : kOrientationUpright;
  }
  return kOrientationUpright;
}

int jpegOrientation(const uint8_t* data, size_t size) {
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return kOrientationUpright;
  size_t i = 2;
  while (i + 4 <= size) {
    if (data[i] != 0xFF) return kOrientationUpright;
    while (i < size && data[i] == 0xFF) ++i;  // fill bytes
    if (i >= size) break;
    const uint8_t m = data[i++];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a length
    if (m == 0xD9 || m == 0xDA || i + 2 > size) break;    // end of image, first scan
    const size_t len = size_t(data[i]) << 8 | data[i + 1];
    // The length counts its own two bytes: 16 means a body of 14, with the next marker 16 bytes
    // after the start of the length field. A length below 2 would make bodySize wrap.
    if (len < 2 || len > size - i) break;
    const uint8_t* body = data + i + 2;
    const size_t bodySize = len - 2;
    if (m == 0xE1 && bodySize >= sizeof kExifPrefix &&
        std::memcmp(body, kExifPrefix, sizeof kExifPrefix) == 0)
      return tiffOrientation(body + sizeof kExifPrefix, bodySize - sizeof kExifPrefix);
    i += len;
  }
  return kOrientationUpright;
}

int pngOrientation(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data || size < 8 || std::memcmp(data, kSignature, 8) != 0) return kOrientationUpright;
  size_t i = 8;
  // A chunk takes 12 bytes besides its body: length, type and checksum. The check on len keeps i
  // at or below size, so the subtraction cannot wrap.
  while (size - i >= 12) {
    const size_t len = bigEndian32(data + i);
    if (len > size - i - 12) break;  // cut short
    const uint8_t* type = data + i + 4;
    const uint8_t* body = data + i + 8;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      if (len >= sizeof kExifPrefix && std::memcmp(body, kExifPrefix, sizeof kExifPrefix) == 0)
        return tiffOrientation(body + sizeof kExifPrefix, len - sizeof kExifPrefix);
      return tiffOrientation(body, len);
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    i += 12 + len;
  }
  return kOrientationUpright;
}

Orientation::Orientation(int tag, int32_t storedWidth, int32_t storedHeight)
    : tag_(tag >= 1 && tag <= 8 ? tag : kOrientationUpright), w_(storedWidth), h_(storedHeight) {}

bool Orientation::mirrored() const { return tag_ == 2 || tag_ == 4 || tag_ == 5 || tag_ == 7; }

int32_t Orientation::displayedWidth() const { return tag_ >= 5 ? h_ : w_; }

int32_t Orientation::displayedHeight() const { return tag_ >= 5 ? w_ : h_; }

void Orientation::directionToStored(double dx, double dy, double& sx, double& sy) const {
  switch (tag_) {
    case 2: sx = -dx, sy = dy; break;
    case 3: sx = -dx, sy = -dy; break;
    case 4: sx = dx, sy = -dy; break;
    case 5: sx = dy, sy = dx; break;
    case 6: sx = dy, sy = -dx; break;
    case 7: sx = -dy, sy = -dx; break;
    case 8: sx = -dy, sy = dx; break;
    default: sx = dx, sy = dy; break;
  }
}

void Orientation::toStored(double dx, double dy, double& sx, double& sy) const {
  directionToStored(dx, dy, sx, sy);
  // The linear part leaves the displayed origin at the stored origin; the stored corner it
  // belongs to is put back.
  double ox = 0.0, oy = 0.0;
  directionToStored(1.0, 1.0, ox, oy);
  // Tag 6 with 4x3 stored pixels: displayed (2, 1) gives the linear part (1, -2); oy is -1, so h_
  // - 1 = 2 is added and the stored point is (1, 0).
  if (ox < 0) sx += w_ - 1;
  if (oy < 0) sy += h_ - 1;
}

Orientation Orientation::inverse() const {
  // Each of the eight is its own inverse but for the quarter turns 6 and 8, which undo each
  // other.
  return Orientation(tag_ == 6 ? 8 : tag_ == 8 ? 6 : tag_, displayedWidth(), displayedHeight());
}

void Orientation::toDisplayed(double sx, double sy, double& dx, double& dy) const {
  inverse().toStored(sx, sy, dx, dy);
}

std::vector<uint8_t> Orientation::displayedPlane(const uint8_t* stored, int32_t stride,
                                                 int channels) const {
  const int32_t dw = displayedWidth(), dh = displayedHeight();
  std::vector<uint8_t> out(static_cast<size_t>(dw) * static_cast<size_t>(dh) *
                           static_cast<size_t>(channels));
  // Along a displayed row the stored pixel moves by one fixed step.
  double stepX = 0.0, stepY = 0.0;
  directionToStored(1.0, 0.0, stepX, stepY);
  // Signed, since the walk may run backwards: for tag 6 it is -stride, so a displayed row reads a
  // stored column from the bottom up.
  const ptrdiff_t step = static_cast<ptrdiff_t>(stepY) * stride + static_cast<ptrdiff_t>(stepX) * channels;
  uint8_t* o = out.data();
  for (int32_t y = 0; y < dh; ++y) {
    double sx = 0.0, sy = 0.0;
    toStored(0.0, y, sx, sy);
    const uint8_t* s = stored + static_cast<ptrdiff_t>(sy) * stride + static_cast<ptrdiff_t>(sx) * channels;
    for (int32_t x = 0; x < dw; ++x, s += step)
      for (int c = 0; c < channels; ++c) *o++ = s[c];
  }
  return out;
}

}  // namespace ocu_tools
