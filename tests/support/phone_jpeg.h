// JPEG files as cameras and phones write them, built by hand for the tests: an EXIF APP1 segment
// with a thumbnail in IFD1, an MPF APP2 segment indexing images stored after the first one's end,
// and small readers of both that share no code with the tool. Needs libjpeg linked.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ocu_test {

using Bytes = std::vector<uint8_t>;

// Big- or little-endian numbers appended to a byte string.
struct Endian {
  bool little = false;
  void u16(Bytes& b, uint32_t v) const {
    if (little) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  void u32(Bytes& b, uint32_t v) const {
    if (little) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    else b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  uint32_t r16(const uint8_t* p) const { return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
  uint32_t r32(const uint8_t* p) const {
    return little ? r16(p) | r16(p + 2) << 16 : r16(p) << 16 | r16(p + 2);
  }
  void entry(Bytes& b, uint32_t tag, uint32_t type, uint32_t count, uint32_t value) const {
    u16(b, tag);
    u16(b, type);
    u32(b, count);
    if (type == 3 && count == 1) {
      u16(b, value);
      u16(b, 0);
    } else {
      u32(b, value);
    }
  }
};

// a followed by b (built in place: GCC 12 misreads an insert after a braced list as overflowing).
inline Bytes join(const Bytes& a, const Bytes& b) {
  Bytes out(a.size() + b.size());
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + std::ptrdiff_t(a.size()));
  return out;
}

// An APP1 body "Exif\0\0" + TIFF: IFD0 with the Orientation and, when `blob` is not empty, an
// UNDEFINED tag 0x927C holding it (a maker note's room); IFD1 with Compression 6 and the
// thumbnail's offset and length; then the blob, the thumbnail, and `behind` after it.
inline Bytes exifBody(bool little, int orientation, const Bytes& thumb, const Bytes& blob = {},
                      const Bytes& behind = {}) {
  const Endian e{little};
  Bytes t = little ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
  e.u32(t, 8);
  const uint32_t ifd0Count = blob.empty() ? 1 : 2;
  const uint32_t ifd1 = 8 + 2 + ifd0Count * 12 + 4;
  const uint32_t data = ifd1 + 2 + 3 * 12 + 4;
  e.u16(t, ifd0Count);
  e.entry(t, 0x0112, 3, 1, uint32_t(orientation));
  if (!blob.empty()) e.entry(t, 0x927C, 7, uint32_t(blob.size()), data);
  e.u32(t, ifd1);
  e.u16(t, 3);
  e.entry(t, 0x0103, 3, 1, 6);
  e.entry(t, 0x0201, 4, 1, data + uint32_t(blob.size()));
  e.entry(t, 0x0202, 4, 1, uint32_t(thumb.size()));
  e.u32(t, 0);
  t.insert(t.end(), blob.begin(), blob.end());
  t.insert(t.end(), thumb.begin(), thumb.end());
  t.insert(t.end(), behind.begin(), behind.end());
  return join({'E', 'x', 'i', 'f', 0, 0}, t);
}

// The thumbnail an EXIF APP1 body's IFD1 points at, read here on its own; empty when none.
struct ThumbRef {
  size_t offset = 0, length = 0;  // from the TIFF start
  size_t lengthField = 0;         // where the length's value is, from the TIFF start
};
inline bool readThumbRef(const Bytes& body, ThumbRef& ref) {
  if (body.size() < 14) return false;
  const uint8_t* t = body.data() + 6;
  const size_t n = body.size() - 6;
  const Endian e{t[0] == 'I'};
  auto ifdAt = [&](size_t at, size_t& count) {
    if (at + 2 > n) return false;
    count = e.r16(t + at);
    return at + 2 + count * 12 + 4 <= n;
  };
  size_t c0 = 0, c1 = 0;
  const size_t ifd0 = e.r32(t + 4);
  if (!ifdAt(ifd0, c0)) return false;
  const size_t ifd1 = e.r32(t + ifd0 + 2 + c0 * 12);
  if (!ifdAt(ifd1, c1)) return false;
  for (size_t i = 0; i < c1; ++i) {
    const uint8_t* en = t + ifd1 + 2 + i * 12;
    if (e.r16(en) == 0x0201) ref.offset = e.r32(en + 8);
    if (e.r16(en) == 0x0202) ref.length = e.r32(en + 8), ref.lengthField = ifd1 + 2 + i * 12 + 8;
  }
  return ref.length > 0 && ref.offset + ref.length <= n;
}

// An APP2 body "MPF\0" + TIFF with MPFVersion, NumberOfImages and the MP Entry table of
// (attribute, size, offset) per image.
struct MpEntry {
  uint32_t attribute, size, offset;
};
inline Bytes mpfBody(bool little, const std::vector<MpEntry>& images) {
  const Endian e{little};
  Bytes t = little ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
  e.u32(t, 8);
  e.u16(t, 3);
  e.u16(t, 0xB000);
  e.u16(t, 7);
  e.u32(t, 4);
  t.insert(t.end(), {'0', '1', '0', '0'});
  e.entry(t, 0xB001, 4, 1, uint32_t(images.size()));
  e.entry(t, 0xB002, 7, uint32_t(16 * images.size()), 8 + 2 + 3 * 12 + 4);
  e.u32(t, 0);
  for (const MpEntry& m : images) {
    e.u32(t, m.attribute);
    e.u32(t, m.size);
    e.u32(t, m.offset);
    e.u32(t, 0);
  }
  return join({'M', 'P', 'F', 0}, t);
}

// The MP Entries of an APP2 "MPF\0" body, read here on its own.
inline std::vector<MpEntry> readMpEntries(const Bytes& body) {
  std::vector<MpEntry> out;
  if (body.size() < 12) return out;
  const uint8_t* t = body.data() + 4;
  const size_t n = body.size() - 4;
  const Endian e{t[0] == 'I'};
  const size_t ifd = e.r32(t + 4);
  if (ifd + 2 > n) return out;
  const size_t count = e.r16(t + ifd);
  for (size_t i = 0; i < count && ifd + 2 + i * 12 + 12 <= n; ++i) {
    const uint8_t* en = t + ifd + 2 + i * 12;
    if (e.r16(en) != 0xB002) continue;
    const size_t at = e.r32(en + 8), len = e.r32(en + 4);
    for (size_t k = 0; k + 16 <= len && at + k + 16 <= n; k += 16)
      out.push_back({e.r32(t + at + k), e.r32(t + at + k + 4), e.r32(t + at + k + 8)});
  }
  return out;
}

// A segment with its marker and length in front of `body`.
inline Bytes segment(uint8_t marker, const Bytes& body) {
  return join({0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)}, body);
}

// A header segment of a JPEG file found by walking its markers from SOI.
struct Seg {
  uint8_t marker;
  size_t at, bodyAt, bodySize;
};
inline std::vector<Seg> segmentsOf(const Bytes& f) {
  std::vector<Seg> out;
  for (size_t i = 2; i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA;) {
    const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
    out.push_back({f[i + 1], i, i + 4, len - 2});
    i += 2 + len;
  }
  return out;
}

// Where the first image ends, the end-of-image marker included: the first EOI after the scans.
inline size_t firstImageEnd(const Bytes& f) {
  const std::vector<Seg> segs = segmentsOf(f);
  size_t i = segs.empty() ? 2 : segs.back().bodyAt + segs.back().bodySize;
  for (; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xD9) return i + 2;
  return f.size();
}

struct JpegFail {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Packed RGB encoded with libjpeg: quality, luma sampling (chroma 1x1), progressive or not.
inline Bytes encodeRgb(const std::vector<uint8_t>& rgb, int w, int h, int quality, int hs = 2,
                       int vs = 2, bool progressive = false) {
  jpeg_compress_struct c{};
  JpegFail err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr j) { std::longjmp(reinterpret_cast<JpegFail*>(j->err)->jump, 1); };
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buf);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.comp_info[0].h_samp_factor = hs;
  c.comp_info[0].v_samp_factor = vs;
  c.write_JFIF_header = FALSE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * size_t(w) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A decoded JPEG: RGB, and the quantisation tables and sampling factors of its components.
struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::vector<std::array<UINT16, 64>> quant;
  std::vector<std::pair<int, int>> sampling;
  bool progressive = false;
  std::array<double, 3> at(double x, double y, double r) const {
    std::array<double, 3> sum{};
    int n = 0;
    for (int yy = int(y - r); yy <= int(y + r) + 1; ++yy)
      for (int xx = int(x - r); xx <= int(x + r) + 1; ++xx) {
        if (xx < 0 || yy < 0 || xx >= width || yy >= height || (xx - x) * (xx - x) + (yy - y) * (yy - y) > r * r)
          continue;
        for (size_t c = 0; c < 3; ++c) sum[c] += rgb[(size_t(yy) * size_t(width) + size_t(xx)) * 3 + c];
        ++n;
      }
    for (double& v : sum) v /= n > 0 ? n : 1;
    return sum;
  }
};

inline Decoded decodeJpeg(const uint8_t* data, size_t size) {
  Decoded v;
  jpeg_decompress_struct d{};
  JpegFail err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr j) { std::longjmp(reinterpret_cast<JpegFail*>(j->err)->jump, 1); };
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return Decoded();
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  v.width = int(d.output_width);
  v.height = int(d.output_height);
  v.progressive = d.progressive_mode;
  for (int c = 0; c < d.num_components; ++c) {
    std::array<UINT16, 64> q;
    std::copy(d.comp_info[c].quant_table->quantval, d.comp_info[c].quant_table->quantval + 64, q.begin());
    v.quant.push_back(q);
    v.sampling.push_back({d.comp_info[c].h_samp_factor, d.comp_info[c].v_samp_factor});
  }
  v.rgb.resize(size_t(v.width) * size_t(v.height) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &v.rgb[size_t(d.output_scanline) * size_t(v.width) * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  v.ok = true;
  return v;
}

// Box means of packed RGB to a smaller size.
inline std::vector<uint8_t> shrinkRgb(const std::vector<uint8_t>& rgb, int w, int h, int tw, int th) {
  std::vector<uint8_t> out(size_t(tw) * size_t(th) * 3);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const int x0 = x * w / tw, x1 = (x + 1) * w / tw, y0 = y * h / th, y1 = (y + 1) * h / th;
      for (size_t c = 0; c < 3; ++c) {
        long sum = 0;
        for (int yy = y0; yy < y1; ++yy)
          for (int xx = x0; xx < x1; ++xx) sum += rgb[(size_t(yy) * size_t(w) + size_t(xx)) * 3 + c];
        out[(size_t(y) * size_t(tw) + size_t(x)) * 3 + c] = uint8_t(sum / ((x1 - x0) * (y1 - y0)));
      }
    }
  return out;
}

}  // namespace ocu_test
