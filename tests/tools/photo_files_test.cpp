// Photo files written back by ocumend keep everything the treatment did not change: JPEG files
// their coefficients outside the changed MCUs and every marker, PNG files their samples, depth,
// alpha and chunks. The fixtures are written here with libjpeg and libpng.
#include <gtest/gtest.h>

#if __has_include("portrait/portrait.h") && __has_include("common/photo.h")
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "common/jpeg_lossless.h"
#include "common/photo.h"
#include "common/png_lossless.h"
#include "portrait/portrait.h"
#include "support/eye_boxes.h"
#include "support/tool_files.h"

namespace fs = std::filesystem;
using namespace ocu_tools;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes slurp(const std::string& path) {
  const std::string s = ocu_test::slurp(path);
  return Bytes(s.begin(), s.end());
}

void spit(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

using ocu_test::quote;

// ---------------------------------------------------------------- libjpeg fixtures

struct JpegJump {
  // Has to stay the first member: libjpeg hands back a pointer to this struct, and jpegFail casts
  // it to JpegJump to reach the jump buffer behind it.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, so this jumps to the setjmp in encodeJpeg or viewJpeg,
// whichever set up the error manager. The default handler would end the whole test process.
[[noreturn]] void jpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegJump*>(c->err)->jump, 1); }

struct Marker {
  int code;
  Bytes data;
  bool operator==(const Marker& o) const { return code == o.code && data == o.data; }
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A linear congruential generator modulo 2^32, with the top byte of each state as output. The same
// seed gives the same bytes on each run, so fixtures are reproducible, and different seeds keep
// neighbouring payloads distinguishable.
Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// What a camera puts in front of its picture: EXIF with an orientation tag and a thumbnail-sized
// tail, an ICC profile cut into three APP2 chunks, XMP and a comment.
std::vector<Marker> cameraMarkers() {
  std::vector<Marker> m;
  // The length is passed because the literal contains NUL bytes, at the first of which a plain C
  // string would end. The bytes are a big-endian TIFF header with one directory entry, tag 0x0112
  // (orientation) with the value 6.
  Bytes exif = text(std::string("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 26));
  const Bytes thumb = noise(3000, 1);
  exif.insert(exif.end(), thumb.begin(), thumb.end());
  m.push_back({JPEG_APP0 + 1, exif});
  // After the signature each chunk carries its 1-based number and the total of 3, as ICC profiles
  // in JPEG require. Sizes are 6000, 6000 and 500 bytes and the seeds 11, 12 and 13, so chunks
  // that were swapped, merged or dropped would no longer compare equal.
  for (uint8_t k = 1; k <= 3; ++k) {
    Bytes icc = text(std::string("ICC_PROFILE\0", 12));
    icc.push_back(k);
    icc.push_back(3);
    const Bytes body = noise(k == 3 ? 500 : 6000, k + 10);
    icc.insert(icc.end(), body.begin(), body.end());
    m.push_back({JPEG_APP0 + 2, icc});
  }
  // A second APP1 after the EXIF one, so a writer that keeps one marker per code would lose it.
  // The identifier's closing NUL is part of the 29 bytes.
  m.push_back({JPEG_APP0 + 1, text(std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                   "<x:xmpmeta><rdf:RDF/></x:xmpmeta>")});
  m.push_back({JPEG_COM, text("written by the photo files test")});
  return m;
}

struct JpegKind {
  const char* name;
  int h, v;  // luma sampling factors; chroma 1x1
  bool grey = false;
  bool progressive = false;
  bool arith = false;
  bool optimise = false;
  bool jfif = false;
  unsigned restart = 0;  // in MCUs
  bool ownScript = false;  // progressive with a scan script other than libjpeg's standard one
  bool rgb = false;        // stored as RGB (with an Adobe marker), not YCbCr
};

// DC first at half precision, each component's AC band alone, then the DC refinement.
const jpeg_scan_info kOwnScript[] = {{3, {0, 1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 63, 0, 0},
                                     {1, {1}, 1, 63, 0, 0},       {1, {2}, 1, 63, 0, 0},
                                     {3, {0, 1, 2}, 0, 0, 1, 0}};

// Each scan's components, spectral band and successive approximation, from its SOS header.
std::vector<Bytes> scanHeaders(const Bytes& f) {
  std::vector<Bytes> scans;
  // Starts behind the two-byte SOI and walks segment by segment. Inside entropy-coded data it
  // moves on byte by byte until the next real marker, which is how the later scans of a
  // progressive file are found.
  for (size_t i = 2; i + 4 < f.size(); ++i) {
    // These codes carry no length field: FF 00 is a stuffed data byte, FF FF is fill, and D0 to D7
    // are restart markers. Reading a length behind them would jump to a random place.
    if (f[i] != 0xFF || f[i + 1] == 0x00 || f[i + 1] == 0xFF || (f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7))
      continue;
    const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
    if (f[i + 1] == 0xDA) {
      Bytes scan;
      const int n = f[i + 4];
      // The component list is pairs of an id and a table selector. Only the id is kept, so two
      // files may assign their entropy tables differently and still compare equal.
      for (int k = 0; k < n; ++k) scan.push_back(f[i + 5 + 2 * size_t(k)]);
      // The three bytes after the pairs are the spectral start, the spectral end and the
      // successive approximation byte. For three components the pairs take i + 5 to i + 10 and
      // these three i + 11 to i + 13, which makes a six-byte entry.
      scan.insert(scan.end(), f.begin() + std::ptrdiff_t(i + 5 + 2 * size_t(n)),
                  f.begin() + std::ptrdiff_t(i + 8 + 2 * size_t(n)));
      scans.push_back(scan);
    }
    // The length counts its own two bytes but not the marker's. Adding 1 + len here and 1 in the
    // loop header lands on the byte after the segment. SOI and EOI have no length and are stepped
    // over like data.
    if (f[i + 1] != 0xD8 && f[i + 1] != 0xD9) i += 1 + len;
  }
  return scans;
}

Bytes encodeJpeg(const std::vector<uint8_t>& rgb, int w, int h, const JpegKind& kind,
                 const std::vector<Marker>& markers, int quality = 90) {
  jpeg_compress_struct c{};
  JpegJump err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegFail;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> grey;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buf);
    ADD_FAILURE() << "libjpeg refused the fixture " << kind.name;
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = kind.grey ? 1 : 3;
  c.in_color_space = kind.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (kind.rgb) jpeg_set_colorspace(&c, JCS_RGB);
  if (!kind.grey) {
    c.comp_info[0].h_samp_factor = kind.h;
    c.comp_info[0].v_samp_factor = kind.v;
  }
  c.write_JFIF_header = kind.jfif ? TRUE : FALSE;
  c.optimize_coding = kind.optimise ? TRUE : FALSE;
  c.arith_code = kind.arith ? TRUE : FALSE;
  c.restart_interval = kind.restart;
  if (kind.progressive) jpeg_simple_progression(&c);
  if (kind.ownScript) {
    c.scan_info = kOwnScript;
    c.num_scans = int(sizeof kOwnScript / sizeof kOwnScript[0]);
  }
  jpeg_start_compress(&c, TRUE);
  for (const Marker& m : markers)
    jpeg_write_marker(&c, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
  if (kind.grey) {
    grey.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < grey.size(); ++i)
      grey[i] = static_cast<uint8_t>((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        kind.grey ? &grey[c.next_scanline * static_cast<size_t>(w)]
                  : &rgb[c.next_scanline * static_cast<size_t>(w) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A JPEG file as the coefficient reader sees it.
struct JpegView {
  bool ok = false;
  int width = 0, height = 0, components = 0, maxH = 1, maxV = 1;
  int hs[4] = {}, vs[4] = {}, blocksWide[4] = {}, blocksHigh[4] = {};
  bool progressive = false, arith = false;
  unsigned restart = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  std::vector<std::vector<JCOEF>> coefs;  // per component, blocksHigh * blocksWide * 64
  std::vector<std::array<UINT16, 64>> quant;
  std::vector<Marker> markers;
  std::vector<uint8_t> rgb;  // decoded without fancy upsampling: every pixel from its own MCU

  // Points at the 64 coefficients of one block. With 80 blocks per row, block (2, 1) starts at (80
  // + 2) * 64 = 5248. There is no range check, so bx and by have to stay below blocksWide and
  // blocksHigh of that component.
  const JCOEF* block(int c, int bx, int by) const {
    return &coefs[size_t(c)][(size_t(by) * size_t(blocksWide[c]) + size_t(bx)) * 64];
  }
};

// Decodes the file twice with the same struct: first for the stored coefficients, tables and
// markers, then for pixels. A libjpeg error in either pass gives a view with ok false; warnings do
// not, because error_exit is the one handler replaced.
JpegView viewJpeg(const Bytes& file) {
  JpegView v;
  jpeg_decompress_struct d{};
  JpegJump err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    // A new object instead of v, which may be half filled when the jump arrives.
    return JpegView();
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  // Has to come before jpeg_read_header, since libjpeg skips markers it was not asked to save. The
  // limit 0xFFFF exceeds the longest possible payload, so nothing is cut off.
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  // Reads through to the end of the file, so for a progressive JPEG the arrays hold the
  // coefficients after the last refinement scan.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
  v.width = int(d.image_width);
  v.height = int(d.image_height);
  v.components = d.num_components;
  v.maxH = d.max_h_samp_factor;
  v.maxV = d.max_v_samp_factor;
  v.progressive = d.progressive_mode;
  v.arith = d.arith_code;
  v.restart = d.restart_interval;
  v.space = d.jpeg_color_space;
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& ci = d.comp_info[c];
    v.hs[c] = ci.h_samp_factor;
    v.vs[c] = ci.v_samp_factor;
    v.blocksWide[c] = int(ci.width_in_blocks);
    v.blocksHigh[c] = int(ci.height_in_blocks);
    std::array<UINT16, 64> q;
    // libjpeg fills quant_table when the component's first scan starts, so it is read after
    // jpeg_read_coefficients. The result has one entry per component, even when two chroma
    // components share a table.
    std::memcpy(q.data(), ci.quant_table->quantval, sizeof q);
    v.quant.push_back(q);
    std::vector<JCOEF> all;
    for (JDIMENSION by = 0; by < ci.height_in_blocks; ++by) {
      JBLOCKARRAY row = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[c], by, 1, FALSE);
      // width_in_blocks leaves out the padding blocks that complete the last MCU. A 4:2:0 picture
      // 641 wide has 81 luma blocks per row although its 41 MCUs hold 82, so padding does not take
      // part in any comparison.
      for (JDIMENSION bx = 0; bx < ci.width_in_blocks; ++bx) all.insert(all.end(), row[0][bx], row[0][bx] + 64);
    }
    v.coefs.push_back(std::move(all));
  }
  // The list is in file order and lives in the decompressor's memory, so the payloads are copied
  // before the destroy call below.
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
    v.markers.push_back({m->marker, Bytes(m->data, m->data + m->data_length)});
  jpeg_destroy_decompress(&d);

  // Creating the decompressor again keeps its err pointer, so errors in the second pass still
  // reach the setjmp above.
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  // Smooth upsampling mixes chroma from neighbouring blocks. A changed MCU would then alter pixels
  // just outside itself, and the stray pixel count would blame the tool for it.
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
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

// ---------------------------------------------------------------- libpng fixtures

struct PngKind {
  const char* name;
  int colourType;
  int depth;
  bool interlaced = false;
  bool key = false;  // a palette with alpha for its entries (tRNS)
};

bool isPalette(const PngKind& k) { return k.colourType == PNG_COLOR_TYPE_PALETTE; }

struct Chunk {
  std::string name;
  Bytes data;
  bool operator==(const Chunk& o) const { return name == o.name && data == o.data; }
};

// Every chunk of a PNG file but the image data and IEND, in file order, read straight from the
// bytes.
std::vector<Chunk> pngChunks(const Bytes& f) {
  std::vector<Chunk> out;
  // Starts behind the 8-byte signature. A chunk takes 12 bytes plus its data: four of big-endian
  // length, four of name, and four of CRC at the end. The CRC is not looked at here.
  for (size_t i = 8; i + 12 <= f.size();) {
    const size_t len = size_t(f[i]) << 24 | size_t(f[i + 1]) << 16 | size_t(f[i + 2]) << 8 | f[i + 3];
    const std::string name(f.begin() + std::ptrdiff_t(i + 4), f.begin() + std::ptrdiff_t(i + 8));
    // A chunk whose length points past the end of the file stops the walk; the chunks found before
    // it are still returned.
    if (i + 12 + len > f.size()) break;
    if (name != "IDAT" && name != "IEND")
      out.push_back({name, Bytes(f.begin() + std::ptrdiff_t(i + 8), f.begin() + std::ptrdiff_t(i + 8 + len))});
    i += 12 + len;
  }
  return out;
}

// A palette of at most 2^depth colours for a painting, and each pixel's entry in it: the most
// common colours at 3 bits a channel (2 for 16 entries, 1 for fewer), each the mean of its
// pixels, and every pixel the nearest of them.
struct Indexed {
  std::vector<png_color> palette;
  std::vector<uint8_t> index;
};

Indexed indexed(const std::vector<uint8_t>& rgb, int depth) {
  const int bits = depth == 8 ? 3 : depth == 4 ? 2 : 1;
  const size_t n = rgb.size() / 3;
  auto cellOf = [&](size_t i) {
    return size_t(rgb[3 * i] >> (8 - bits)) << (2 * bits) | size_t(rgb[3 * i + 1] >> (8 - bits)) << bits |
           size_t(rgb[3 * i + 2] >> (8 - bits));
  };
  std::vector<std::array<double, 4>> cells(size_t(1) << (3 * bits), {0, 0, 0, 0});
  for (size_t i = 0; i < n; ++i) {
    auto& c = cells[cellOf(i)];
    for (size_t k = 0; k < 3; ++k) c[k] += rgb[3 * i + k];
    c[3] += 1;
  }
  std::vector<size_t> order(cells.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cells[a][3] > cells[b][3]; });
  Indexed r;
  for (size_t k = 0; k < order.size() && r.palette.size() < (size_t(1) << depth) && cells[order[k]][3] > 0; ++k) {
    const auto& c = cells[order[k]];
    r.palette.push_back({uint8_t(c[0] / c[3] + 0.5), uint8_t(c[1] / c[3] + 0.5), uint8_t(c[2] / c[3] + 0.5)});
  }
  r.index.resize(n);
  for (size_t i = 0; i < n; ++i) {
    int best = INT32_MAX;
    for (size_t e = 0; e < r.palette.size(); ++e) {
      const int dr = rgb[3 * i] - r.palette[e].red, dg = rgb[3 * i + 1] - r.palette[e].green,
                db = rgb[3 * i + 2] - r.palette[e].blue;
      if (dr * dr + dg * dg + db * db < best) {
        best = dr * dr + dg * dg + db * db;
        r.index[i] = uint8_t(e);
      }
    }
  }
  return r;
}

// Ancillary chunks before the image data; a colour key (tRNS) for grey and RGB without alpha.
// A palette image has the chunks that describe its entries too (sBIT, bKGD, hIST) and, when
// keyed, their alpha (tRNS, one entry short: the last stays opaque).
std::vector<png_unknown_chunk> fixtureChunks(std::vector<Chunk>& keep, const PngKind& kind, size_t entries) {
  keep = {{"gAMA", {0, 0, 0xB1, 0x8F}},
          {"cHRM", noise(32, 3)},
          {"iCCP", text(std::string("test profile\0\0", 14) + "compressed profile bytes")},
          {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
          {"tEXt", text(std::string("Title\0A portrait", 16))},
          {"iTXt", text(std::string("Comment\0\0\0\0\0ein Bild", 20))},
          {"zTXt", text(std::string("Note\0\0", 6) + "x")},
          {"eXIf", text(std::string("MM\0*\0\0\0\x08\0\0", 10))},
          {"prVt", text("a private safe-to-copy chunk")}};
  size_t beforePalette = 3;
  if (kind.colourType == PNG_COLOR_TYPE_GRAY)
    keep.push_back({"tRNS", {0, uint8_t(std::min(7, (1 << kind.depth) - 1))}});
  if (kind.colourType == PNG_COLOR_TYPE_RGB) keep.push_back({"tRNS", {0, 1, 0, 2, 0, 3}});
  if (isPalette(kind)) {
    keep.insert(keep.begin() + 3, {"sBIT", {8, 8, 8}});
    beforePalette = 4;
    keep.push_back({"bKGD", {0}});
    keep.push_back({"hIST", Bytes(2 * entries, 1)});
    if (kind.key) {
      Bytes alpha(entries - 1);
      for (size_t e = 0; e < alpha.size(); ++e) alpha[e] = uint8_t(255 - e * 37 % 230);
      keep.push_back({"tRNS", alpha});
    }
  }
  std::vector<png_unknown_chunk> list(keep.size());
  for (size_t i = 0; i < keep.size(); ++i) {
    std::memcpy(list[i].name, keep[i].name.c_str(), 5);
    list[i].data = keep[i].data.data();
    list[i].size = keep[i].data.size();
    list[i].location = i < beforePalette ? PNG_HAVE_IHDR : PNG_HAVE_PLTE;
  }
  return list;
}

void pngWriteBytes(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// The colour type is a set of flag bits: grey gives 1, grey with alpha 2, RGB 3 and RGB with alpha
// 4.
int pngChannels(int colourType) {
  return (colourType & PNG_COLOR_MASK_COLOR ? 3 : 1) + (colourType & PNG_COLOR_MASK_ALPHA ? 1 : 0);
}

// The samples of an 8-bit RGB painting in the colour type and depth asked for; the alpha channel
// is a diagonal ramp.
std::vector<uint8_t> pngSamples(const std::vector<uint8_t>& rgb, int w, int h, const PngKind& kind) {
  const int channels = pngChannels(kind.colourType);
  const size_t bytes = kind.depth == 16 ? 2 : 1;
  std::vector<uint8_t> rows(size_t(w) * size_t(h) * size_t(channels) * bytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      int samples[4], n = 0;
      if (channels >= 3) {
        samples[n++] = p[0];
        samples[n++] = p[1];
        samples[n++] = p[2];
      } else {
        samples[n++] = ((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8) >> (kind.depth < 8 ? 8 - kind.depth : 0);
      }
      if (kind.colourType & PNG_COLOR_MASK_ALPHA) samples[n++] = 255 - (x + y) % 200;
      for (int k = 0; k < n; ++k) {
        uint8_t* s = &rows[((size_t(y) * size_t(w) + size_t(x)) * size_t(channels) + size_t(k)) * bytes];
        if (bytes == 2) {
          // 16-bit samples carry low bits of their own, which an 8-bit round trip would lose.
          const int v16 = samples[k] * 257 ^ ((x * 7 + y * 3 + k) & 0x3F);
          s[0] = uint8_t(v16 >> 8);
          s[1] = uint8_t(v16);
        } else {
          s[0] = uint8_t(samples[k]);
        }
      }
    }
  return rows;
}

// Like the list from fixtureChunks, the entries point into chunks, which has to stay alive and
// unchanged until libpng has written them.
std::vector<png_unknown_chunk> chunkList(const std::vector<Chunk>& chunks, png_byte location) {
  std::vector<png_unknown_chunk> list(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::memcpy(list[i].name, chunks[i].name.c_str(), 5);
    list[i].data = const_cast<png_byte*>(chunks[i].data.data());
    list[i].size = chunks[i].data.size();
    list[i].location = location;
  }
  return list;
}

bool writePng(int w, int h, const PngKind& kind, const std::vector<png_color>& palette,
              std::vector<png_bytep>& rows, std::vector<png_unknown_chunk>& before,
              std::vector<png_unknown_chunk>& after, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, pngWriteBytes, nullptr);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), kind.depth, kind.colourType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  png_set_unknown_chunks(png, info, before.data(), int(before.size()));
  png_write_info(png, info);
  if (kind.depth < 8) png_set_packing(png);
  if (kind.interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_set_unknown_chunks(png, info, after.data(), int(after.size()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The painting as a PNG of the given colour type and depth, with ancillary chunks before the
// image data and a tIME and a tEXt chunk after it.
Bytes encodePng(const std::vector<uint8_t>& rgb, int w, int h, const PngKind& kind,
                std::vector<Chunk>& chunksWritten) {
  Indexed ix;
  if (isPalette(kind)) ix = indexed(rgb, kind.depth);
  std::vector<uint8_t> samples = isPalette(kind) ? ix.index : pngSamples(rgb, w, h, kind);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  const size_t rowBytes = samples.size() / size_t(h);
  for (int y = 0; y < h; ++y) rows[size_t(y)] = &samples[size_t(y) * rowBytes];
  std::vector<Chunk> keep;
  std::vector<png_unknown_chunk> list = fixtureChunks(keep, kind, ix.palette.size());
  const std::vector<Chunk> tail = {{"tIME", {0x07, 0xEA, 12, 25, 10, 0, 0}},
                                   {"tEXt", text(std::string("Software\0the test", 17))}};
  std::vector<png_unknown_chunk> after = chunkList(tail, PNG_AFTER_IDAT);
  Bytes out;
  if (!writePng(w, h, kind, ix.palette, rows, list, after, out)) {
    ADD_FAILURE() << "libpng refused the fixture " << kind.name;
    return {};
  }
  chunksWritten = keep;
  chunksWritten.insert(chunksWritten.end(), tail.begin(), tail.end());
  return out;
}

struct PngView {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;  // of the file
  int channels = 0, bytes = 1, top = 255;  // of the samples read: per pixel, per sample, largest
  std::vector<uint8_t> samples;  // one or two bytes (big-endian) a sample, as stored
  size_t rowBytes = 0;
  const uint8_t* at(int x, int y) const {
    return &samples[size_t(y) * rowBytes + size_t(x) * pixelBytes()];
  }
  size_t pixelBytes() const { return size_t(channels) * size_t(bytes); }
  int sample(int x, int y, int c) const {
    const uint8_t* p = at(x, y) + size_t(c) * size_t(bytes);
    return bytes == 2 ? p[0] << 8 | p[1] : p[0];
  }
  // 8-bit red, green, blue of a pixel.
  std::array<int, 3> rgb8(int x, int y) const {
    std::array<int, 3> v{};
    for (int c = 0; c < 3; ++c)
      v[size_t(c)] = bytes == 2 ? at(x, y)[size_t(channels >= 3 ? c : 0) * 2]
                                : sample(x, y, channels >= 3 ? c : 0) * 255 / top;
    return v;
  }
};

// The io pointer is a pair of the file's bytes and the read position, owned by viewPng.
void pngReadBytes(png_structp png, png_bytep out, size_t n) {
  auto* in = static_cast<std::pair<const Bytes*, size_t>*>(png_get_io_ptr(png));
  // png_error does not return; it jumps to the setjmp in viewPng, so the copy below is not reached
  // for a file that ends early.
  if (in->second + n > in->first->size()) png_error(png, "short");
  std::memcpy(out, in->first->data() + in->second, n);
  in->second += n;
}

[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The samples of a PNG file, one byte or two a sample, grey at 1, 2 and 4 bits unscaled; with
// `expand`, a palette image as the RGB or (with tRNS) RGBA it shows. libpng's warnings fail the
// read, as they fail the tool's; the fixtures' ancillary chunks are not parsed (their contents
// are arbitrary bytes), but a tRNS chunk is.
PngView viewPng(const Bytes& file, bool expand = false) {
  static const char kUnparsed[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0pHYs\0sBIT\0tEXt\0tIME\0zTXt";
  PngView v;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngFail);
  png_infop info = png_create_info_struct(png);
  std::pair<const Bytes*, size_t> in{&file, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngView();
  }
  png_set_read_fn(png, &in, pngReadBytes);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>(kUnparsed), 12);
  png_read_info(png, info);
  png_get_IHDR(png, info, &v.width, &v.height, &v.depth, &v.colourType, &v.interlace, nullptr, nullptr);
  const bool palette = v.colourType == PNG_COLOR_TYPE_PALETTE;
  if (palette && expand) {
    png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  } else if (v.depth < 8) {
    png_set_packing(png);
  }
  if (v.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  v.channels = png_get_channels(png, info);
  v.bytes = v.depth == 16 ? 2 : 1;
  v.top = v.depth == 16 ? 65535 : v.depth < 8 && !(palette && expand) ? (1 << v.depth) - 1 : 255;
  v.rowBytes = png_get_rowbytes(png, info);
  v.samples.resize(v.rowBytes * v.height);
  for (png_uint_32 y = 0; y < v.height; ++y) rows.push_back(&v.samples[y * v.rowBytes]);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  v.ok = true;
  return v;
}

// ---------------------------------------------------------------- the tool

struct ToolRun {
  // Stays -1 when the command did not exit normally, which no test accepts as a result.
  int status = -1;
  std::string out, err;
};

// Gives each test an empty work directory. The tool runs inside it, so its arguments are bare file
// names, while the test's own code reaches the same files through path().
class PhotoFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  ToolRun ocumend(const std::vector<std::string>& args) const {
    // Arguments are quoted for the shell, and standard input is empty so the tool cannot wait for
    // a terminal. Both output streams go to files that the next run overwrites.
    std::string cmd = "cd " + quote(dir_) + " && " + quote(tool_);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes o = slurp(path("stdout.txt")), e = slurp(path("stderr.txt"));
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
  }
  // Paints two faces, hence the four eyes the tests expect, and writes their landmarks where the
  // tool will look for them. The fixed seed makes the picture repeatable, so thresholds on it are
  // stable.
  ocu_portrait::Portrait portrait(int w, int h, ocu_portrait::PupilStyle pupil, const std::string& landmarks) const {
    ocu_portrait::PortraitOptions o;
    o.width = w;
    o.height = h;
    o.faces = 2;
    o.pupil = pupil;
    o.seed = 7;
    ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
    const std::string json = ocu_portrait::landmarksJson(p.faces);
    spit(path(landmarks), Bytes(json.begin(), json.end()));
    return p;
  }
  // Files in the work directory other than the ones named: leftovers of a failed write.
  std::vector<std::string> strayFiles(const std::vector<std::string>& known) const {
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (std::find(known.begin(), known.end(), n) == known.end() && n != "stdout.txt" && n != "stderr.txt")
        stray.push_back(n);
    }
    return stray;
  }

  std::string dir_;
  std::string tool_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend";
};

using ocu_test::eyeBoxes;
using ocu_test::inAnyBox;

// Redness of each red pupil, R over the mean of G and B, from 8-bit RGB.
template <class Pixel>
std::vector<double> pupilRedness(const ocu_portrait::Portrait& p, Pixel rgbAt) {
  std::vector<double> out;
  for (const auto& f : p.faces)
    for (const auto* e : {&f.left, &f.right}) {
      // Four fifths of the pupil radius keeps the sampled disc clear of the rim, where iris pixels
      // would dilute the colour.
      const double cx = e->pupil[1].x, cy = e->pupil[1].y, r = e->pupilRadius * 0.8;
      double sum[3] = {0, 0, 0};
      int n = 0;
      for (int y = int(cy - r); y <= int(cy + r); ++y)
        for (int x = int(cx - r); x <= int(cx + r); ++x) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
          const std::array<int, 3> v = rgbAt(x, y);
          for (int c = 0; c < 3; ++c) sum[c] += v[size_t(c)];
          ++n;
        }
      // Adding n raises the mean of green and blue by one, so a fully black pupil does not divide
      // by zero. Means of 200, 40 and 38 give 200 / (39 + 1) = 5, while an even 30, 30, 30 gives
      // 30 / 31, just under 1.
      out.push_back(sum[0] / ((sum[1] + sum[2]) * 0.5 + n));
    }
  return out;
}

// ---------------------------------------------------------------- colours of the treated pixels

// The library's source image of a photo file, as the tool hands it over.
YuvImage librarySource(const std::string& file, FileFormat format) {
  Photo photo;
  ReadRequest req;
  req.format = format;
  std::string error;
  EXPECT_TRUE(photo.read(file, req, error)) << error;
  return photo.image();
}

// The library's result as the tool gives it to the photo writer: the same treatment written as
// NV21, the raw planes of the result with no file format in between.
YuvImage libraryResult(const std::string& nv21, int32_t w, int32_t h) {
  const Bytes b = slurp(nv21);
  YuvImage img;
  img.allocate(w, h, ChromaOrder::kVU);
  if (b.size() != img.luma.size() + img.chroma.size()) {
    ADD_FAILURE() << nv21 << ": " << b.size() << " bytes";
    return img;
  }
  std::memcpy(img.luma.data(), b.data(), img.luma.size());
  std::memcpy(img.chroma.data(), b.data() + img.luma.size(), img.chroma.size());
  return img;
}

// Component c of a JPEG file's colour space (Y, Cb, Cr or R, G, B) at pixel (x, y) of a library
// image.
double fileComponent(J_COLOR_SPACE space, const YuvImage& img, int c, int32_t x, int32_t y) {
  if (space == JCS_RGB) {
    double rgb[3];
    pixelRgb(img, x, y, rgb);
    return rgb[c];
  }
  if (c == 0) return img.luma[size_t(y) * size_t(img.width) + size_t(x)];
  const size_t ci = size_t(y / 2) * size_t(img.width) + size_t(x & ~1);
  const bool cr = c == 2;
  return img.chroma[ci + ((cr == (img.order == ChromaOrder::kVU)) ? 0 : 1)];
}

struct BlockMeans {
  int64_t mcus = 0;               // MCUs that hold a changed pixel
  std::array<double, 3> worst{};  // largest error of a block's mean, per component, in levels
  std::array<double, 3> allowed{};
};

// The colour a JPEG rewrite gave the treated pixels, per 8x8 block of each component in the
// MCUs that hold a changed pixel: the block's mean (from its DC coefficient) must be the input
// block's mean moved by the mean change the library made over the pixels the block covers, in
// the file's colour space. Allowed: half the DC step of the component's quantisation table (a
// mean is an eighth of DC times its step), the rounding of every sample to a level and that of
// the decoder the rewrite starts from.
BlockMeans blockMeans(const JpegView& in, const JpegView& out, const YuvImage& before,
                      const YuvImage& after) {
  BlockMeans r;
  const ChangeMask mask = changedPixels(before, after, in.width, in.height);
  const int mcuW = 8 * in.maxH, mcuH = 8 * in.maxV;
  const int cols = (in.width + mcuW - 1) / mcuW, rows = (in.height + mcuH - 1) / mcuH;
  std::vector<char> touched(size_t(cols) * size_t(rows), 0);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      if (mask.changed[size_t(y) * size_t(in.width) + size_t(x)]) touched[size_t(y / mcuH * cols + x / mcuW)] = 1;
  r.mcus = std::count(touched.begin(), touched.end(), 1);
  for (int c = 0; c < in.components; ++c) {
    const int fx = in.maxH / in.hs[c], fy = in.maxV / in.vs[c];  // pixels per sample
    const double step = in.quant[size_t(c)][0];
    r.allowed[size_t(c)] = step / 16.0 + 0.5;
    for (int by = 0; by < in.blocksHigh[c]; ++by)
      for (int bx = 0; bx < in.blocksWide[c]; ++bx) {
        if (!touched[size_t(by / in.vs[c] * cols + bx / in.hs[c])]) continue;
        double moved = 0;
        for (int y = by * 8 * fy; y < std::min((by + 1) * 8 * fy, in.height); ++y)
          for (int x = bx * 8 * fx; x < std::min((bx + 1) * 8 * fx, in.width); ++x)
            if (mask.changed[size_t(y) * size_t(in.width) + size_t(x)])
              moved += fileComponent(in.space, after, c, x, y) - fileComponent(in.space, before, c, x, y);
        moved /= 64.0 * fx * fy;
        const double was = in.block(c, bx, by)[0] * step / 8.0, now = out.block(c, bx, by)[0] * step / 8.0;
        r.worst[size_t(c)] = std::max(r.worst[size_t(c)], std::fabs(now - (was + moved)));
      }
  }
  return r;
}

// ---------------------------------------------------------------- JPEG

TEST_F(PhotoFiles, JpegKeepsCoefficientsOutsideTreatedMcusAndEveryMarker) {
  const JpegKind cases[] = {
      {"s420_camera.jpg", 2, 2},
      {"s422_optimised_restart.jpg", 2, 1, false, false, false, true, true, 5},
      {"s444_progressive.jpg", 1, 1, false, true, false, false, true},
      {"s420_arithmetic.jpg", 2, 2, false, false, true},
      {"s440_own_script_restart.jpg", 1, 2, false, true, false, false, false, 3, true},
      {"s420_odd.jpg", 2, 2, false, false, false, true, true},
      {"s444_rgb.jpg", 1, 1, false, false, false, true, false, 0, false, true},
      {"s411.jpg", 4, 1},
  };
  for (const JpegKind& kind : cases) {
    SCOPED_TRACE(kind.name);
    const bool odd = std::string(kind.name).find("odd") != std::string::npos;
    const int w = odd ? 641 : 640, h = odd ? 481 : 480;
    const auto p = portrait(w, h, ocu_portrait::PupilStyle::kRed, "faces.json");
    const Bytes input = encodeJpeg(p.rgb, w, h, kind, cameraMarkers());
    spit(path(kind.name), input);
    const ToolRun r = ocumend({"-l", "faces.json", kind.name, "out.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("4 eyes treated, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" MCUs re-encoded"), std::string::npos) << r.out;

    const JpegView in = viewJpeg(input), out = viewJpeg(slurp(path("out.jpg")));
    ASSERT_TRUE(in.ok && out.ok);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    ASSERT_EQ(out.components, in.components);
    EXPECT_EQ(out.progressive, in.progressive);
    EXPECT_EQ(out.arith, in.arith);
    EXPECT_EQ(out.restart, in.restart);
    EXPECT_EQ(out.quant, in.quant);
    const Bytes output = slurp(path("out.jpg"));
    EXPECT_EQ(scanHeaders(output), scanHeaders(input));
    EXPECT_EQ(scanHeaders(input).size(), kind.ownScript ? 5u : kind.progressive ? 10u : 1u);
    EXPECT_TRUE(out.markers == in.markers) << out.markers.size() << " markers of " << in.markers.size();
    ASSERT_EQ(in.markers.size(), cameraMarkers().size() + (kind.jfif ? 1 : 0) + (kind.rgb ? 1 : 0));
    EXPECT_EQ(out.space, in.space);
    EXPECT_EQ(in.space, kind.rgb ? JCS_RGB : JCS_YCbCr);

    // The treated MCUs hold the library's colours (raw planes need even sides).
    if (!odd) {
      ASSERT_EQ(ocumend({"-l", "faces.json", kind.name, "out.nv21"}).status, 0);
      const BlockMeans means = blockMeans(in, out, librarySource(path(kind.name), FileFormat::kJpeg),
                                          libraryResult(path("out.nv21"), w, h));
      EXPECT_NE(r.out.find("4 eyes treated, " + std::to_string(means.mcus) + " of "), std::string::npos)
          << r.out << " (" << means.mcus << " MCUs changed)";
      for (int c = 0; c < in.components; ++c)
        EXPECT_LE(means.worst[size_t(c)], means.allowed[size_t(c)]) << "component " << c;
    }

    // The MCUs an eye rectangle touches.
    const int mcuW = 8 * in.maxH, mcuH = 8 * in.maxV;
    const int cols = (w + mcuW - 1) / mcuW, rows = (h + mcuH - 1) / mcuH;
    std::vector<char> touched(size_t(cols * rows), 0);
    for (const auto& b : eyeBoxes(p))
      for (int my = b.top / mcuH; my <= b.bottom / mcuH; ++my)
        for (int mx = b.left / mcuW; mx <= b.right / mcuW; ++mx) touched[size_t(my * cols + mx)] = 1;
    size_t changedBlocks = 0, strayBlocks = 0;
    for (int c = 0; c < in.components; ++c) {
      ASSERT_EQ(out.hs[c], in.hs[c]);
      ASSERT_EQ(out.vs[c], in.vs[c]);
      for (int by = 0; by < in.blocksHigh[c]; ++by)
        for (int bx = 0; bx < in.blocksWide[c]; ++bx) {
          if (std::memcmp(in.block(c, bx, by), out.block(c, bx, by), 64 * sizeof(JCOEF)) == 0) continue;
          ++changedBlocks;
          if (!touched[size_t(by / in.vs[c] * cols + bx / in.hs[c])]) ++strayBlocks;
        }
    }
    EXPECT_GT(changedBlocks, 0u);
    EXPECT_EQ(strayBlocks, 0u);
    // Decoded pixels outside the touched MCUs are the input's.
    size_t strayPixels = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!touched[size_t(y / mcuH * cols + x / mcuW)] &&
            std::memcmp(&in.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3],
                        &out.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3], 3) != 0)
          ++strayPixels;
    EXPECT_EQ(strayPixels, 0u);
    // And the pupils lost their redness.
    auto at = [](const JpegView& v) {
      return [&v](int x, int y) {
        const uint8_t* px = &v.rgb[(size_t(y) * size_t(v.width) + size_t(x)) * 3];
        return std::array<int, 3>{px[0], px[1], px[2]};
      };
    };
    const auto before = pupilRedness(p, at(in)), after = pupilRedness(p, at(out));
    for (size_t e = 0; e < before.size(); ++e) {
      EXPECT_GT(before[e], 2.5) << "eye " << e;
      EXPECT_LT(after[e], 1.5) << "eye " << e;
    }
  }
}

// A grey photo has no red pupils and is copied; its luma, when changed, is rewritten in its own
// MCUs and the file stays grey. Changes drawn here stand in for the library's.
TEST_F(PhotoFiles, GreyJpegIsCopiedAndRewritesOnlyChangedMcus) {
  const auto p = portrait(320, 240, ocu_portrait::PupilStyle::kRed, "faces.json");
  const JpegKind grey{"grey.jpg", 1, 1, true, false, false, true, true};
  const Bytes input = encodeJpeg(p.rgb, 320, 240, grey, cameraMarkers());
  spit(path("grey.jpg"), input);
  const ToolRun r = ocumend({"-l", "faces.json", "grey.jpg", "out.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0 eyes treated, file copied"), std::string::npos) << r.out;
  EXPECT_TRUE(slurp(path("out.jpg")) == input);

  Photo photo;
  ReadRequest req;
  req.format = FileFormat::kJpeg;
  std::string error;
  ASSERT_TRUE(photo.read(path("grey.jpg"), req, error)) << error;
  YuvImage after = photo.image();
  for (int y = 100; y < 110; ++y)
    for (int x = 50; x < 70; ++x) after.luma[size_t(y) * 320 + size_t(x)] /= 2;  // MCUs x 48-71, y 96-111
  WriteReport report;
  ASSERT_TRUE(photo.write(path("changed.jpg"), FileFormat::kJpeg, ChromaOrder::kVU, after, report, error)) << error;
  // A grey MCU is a single 8x8 block. The change covers columns 50 / 8 = 6 to 69 / 8 = 8 and rows
  // 100 / 8 = 12 to 109 / 8 = 13, so 3 * 2 = 6 of the 40 * 30.
  EXPECT_EQ(report.mcusReencoded, 6);
  EXPECT_EQ(report.mcusTotal, 40 * 30);
  const JpegView in = viewJpeg(input), out = viewJpeg(slurp(path("changed.jpg")));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.components, 1);
  EXPECT_EQ(out.space, JCS_GRAYSCALE);
  EXPECT_TRUE(out.markers == in.markers);
  int changed = 0, stray = 0;
  for (int by = 0; by < 30; ++by)
    for (int bx = 0; bx < 40; ++bx)
      if (std::memcmp(in.block(0, bx, by), out.block(0, bx, by), 64 * sizeof(JCOEF)) != 0) {
        ++changed;
        if (bx < 6 || bx > 8 || by < 12 || by > 13) ++stray;
      }
  // Equal to the reported count, so each re-encoded block really differs, and the report agrees
  // with the file.
  EXPECT_EQ(changed, 6);
  EXPECT_EQ(stray, 0);
  // Inside, the decoded luma follows the change to within a quantisation step.
  const int x = 60, y = 105;
  // The point lies well inside the darkened rectangle, away from its edges, where the DCT smears
  // the step. The tolerance of 6 leaves room for quantisation.
  EXPECT_NEAR(out.rgb[(size_t(y) * 320 + x) * 3], in.rgb[(size_t(y) * 320 + x) * 3] / 2, 6);
}

// ---------------------------------------------------------------- PNG

// The library hands a treated pupil back in 4:2:0: a block's chroma change belongs to the pixels
// whose luma moved, in shares after how far, and they take the treated colour itself whatever
// their own (a pixel less red than the block would otherwise turn teal); the rest of the block
// keeps the photo's colour, and a block whose lumas stayed moves with its colour change.
TEST(TreatedPixel, TreatedPixelsTakeTheirShareOfTheChangeAndTheRestKeepThePhoto) {
  YuvImage before;
  before.allocate(4, 2, ChromaOrder::kVU);
  std::fill(before.luma.begin(), before.luma.end(), uint8_t{100});
  std::fill(before.chroma.begin(), before.chroma.end(), uint8_t{160});
  YuvImage after = before;
  // Block 0: pixel (0, 0) darkened by 30, pixel (1, 0) by 10, the other two by 1 (noise);
  // block 1: no luma moved, only its chroma.
  after.luma[0] = 70;
  after.luma[1] = 90;
  after.luma[4] = 99;
  after.luma[5] = 101;
  after.chroma[0] = after.chroma[1] = 140;
  after.chroma[2] = after.chroma[3] = 150;
  const double photo[3] = {180.0, 60.0, 70.0};  // the file's own pixel, not the library's view
  enum Kind { kTreated, kKept, kMoved };
  struct Case {
    int32_t x, y;
    Kind kind;
    double share;  // of the block's chroma change, for a treated pixel
  } cases[] = {{0, 0, kTreated, 3.0}, {1, 0, kTreated, 1.0}, {0, 1, kKept, 0.0},
               {1, 1, kKept, 0.0},    {2, 0, kMoved, 0.0},   {3, 1, kMoved, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel " << c.x << ", " << c.y);
    double got[3], want[3];
    treatedPixel(before, after, c.x, c.y, photo, got);
    const size_t li = size_t(c.y) * 4 + size_t(c.x);
    const double dc = double(after.chroma[size_t(c.x & ~1)]) - 160.0;
    if (c.kind == kTreated) {
      yuvPixelToRgb(double(after.luma[li]), 160.0 + c.share * dc, 160.0 + c.share * dc, want);
    } else if (c.kind == kKept) {
      std::copy(photo, photo + 3, want);
    } else {
      double a[3], b[3];
      yuvPixelToRgb(100.0, 160.0 + dc, 160.0 + dc, a);
      yuvPixelToRgb(100.0, 160.0, 160.0, b);
      for (int k = 0; k < 3; ++k) want[k] = photo[k] + a[k] - b[k];
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << "channel " << k;
  }
}

// What the library's colour round trip alone moved, and anything outside the pupil discs, keeps
// the photo's bytes; a darkened block inside a disc keeps the treatment.
TEST(KeepTreatedChanges, OnlyDarkenedBlocksInsideTheDiscsStay) {
  YuvImage before;
  before.allocate(8, 2, ChromaOrder::kVU);
  std::fill(before.luma.begin(), before.luma.end(), uint8_t{120});
  std::fill(before.chroma.begin(), before.chroma.end(), uint8_t{170});
  YuvImage after = before;
  // Block 0 (x 0-1): treated, one pixel only by a level. Block 1 (x 2-3): round-trip noise,
  // lumas by a level and its chroma. Block 3 (x 6-7): treated, but outside the disc.
  after.luma = {80, 119, 121, 119, 120, 120, 80, 80,  //
                90, 90, 121, 120, 120, 120, 80, 80};
  std::fill(after.chroma.begin(), after.chroma.end(), uint8_t{150});
  keepTreatedChanges(before, after, {Disc{2.0, 0.5, 2.6}});
  const std::vector<uint8_t> wantLuma = {80, 120, 120, 120, 120, 120, 120, 120,  //
                                         90, 90, 120, 120, 120, 120, 120, 120};
  EXPECT_EQ(after.luma, wantLuma);
  const std::vector<uint8_t> wantChroma = {150, 150, 170, 170, 170, 170, 170, 170};
  EXPECT_EQ(after.chroma, wantChroma);
}

// The chunks a rewritten PNG keeps of its input: all of them, IHDR too; a palette image comes
// back as RGB or RGBA (8 bits) without its palette and the chunks that describe its entries, and
// its tRNS becomes the alpha channel.
std::vector<Chunk> promisedChunks(const Bytes& input, bool palette) {
  std::vector<Chunk> c = pngChunks(input);
  if (!palette) return c;
  const auto dropped = [](const Chunk& k) {
    for (const char* n : {"IHDR", "PLTE", "tRNS", "sBIT", "bKGD", "hIST"})
      if (k.name == n) return true;
    return false;
  };
  c.erase(std::remove_if(c.begin(), c.end(), dropped), c.end());
  return c;
}

void expectPromisedFormat(const PngView& out, const PngKind& kind) {
  EXPECT_EQ(out.depth, isPalette(kind) ? 8 : kind.depth);
  EXPECT_EQ(out.colourType, !isPalette(kind) ? kind.colourType
                            : kind.key       ? PNG_COLOR_TYPE_RGB_ALPHA
                                             : PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(out.interlace, kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
}

// Every pixel of a rewritten PNG against the input's (a palette expanded to the RGB or RGBA it
// shows) and the library's change: a pixel the change left keeps every sample; a changed pixel
// of a grey file moves by the library's luma change at the file's depth, one of a colour file
// takes the colour the tool makes of the library's result and its own (treatedPixel) at the
// file's depth; alpha never moves. Returns how many pixels the rewrite moved.
int64_t expectPngPixels(const PngView& in, const PngView& out, const YuvImage& before, const YuvImage& after) {
  EXPECT_TRUE(in.ok && out.ok);
  EXPECT_TRUE(out.width == in.width && out.height == in.height && out.channels == in.channels &&
              out.top == in.top);
  if (::testing::Test::HasFailure()) return -1;
  const int w = int(in.width), h = int(in.height);
  const ChangeMask mask = changedPixels(before, after, w, h);
  const bool grey = in.channels < 3;
  const double scale = in.top / 255.0;
  auto level = [&](double v) { return int(std::clamp(std::lround(v), 0L, long(in.top))); };
  int64_t moved = 0, wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int want[4];
      for (int c = 0; c < in.channels; ++c) want[c] = in.sample(x, y, c);
      if (mask.changed[size_t(y) * size_t(w) + size_t(x)]) {
        const size_t li = size_t(y) * size_t(after.width) + size_t(x);
        if (grey) {
          want[0] = level(want[0] + (double(after.luma[li]) - double(before.luma[li])) * scale);
        } else {
          double own[3], now[3];
          for (int c = 0; c < 3; ++c) own[c] = want[c] / scale;
          treatedPixel(before, after, x, y, own, now);
          for (int c = 0; c < 3; ++c) want[c] = level(now[c] * scale);
        }
      }
      bool differs = false;
      for (int c = 0; c < in.channels; ++c) differs |= out.sample(x, y, c) != in.sample(x, y, c);
      moved += differs;
      for (int c = 0; c < in.channels; ++c)
        if (out.sample(x, y, c) != want[c] && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " sample " << c << ": " << out.sample(x, y, c)
                        << ", not " << want[c] << (mask.changed[size_t(y) * size_t(w) + size_t(x)] ? " (changed)" : "");
    }
  EXPECT_EQ(wrong, 0);
  return moved;
}

TEST_F(PhotoFiles, PngKeepsSamplesAlphaDepthAndChunks) {
  const PngKind cases[] = {
      {"rgb8.png", PNG_COLOR_TYPE_RGB, 8},
      {"rgb16.png", PNG_COLOR_TYPE_RGB, 16},
      {"rgba8.png", PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {"rgba16_interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
      {"grey8.png", PNG_COLOR_TYPE_GRAY, 8},
      {"grey16.png", PNG_COLOR_TYPE_GRAY, 16},
      {"greyalpha8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"greyalpha16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
      {"rgb8_odd.png", PNG_COLOR_TYPE_RGB, 8},
      {"palette8.png", PNG_COLOR_TYPE_PALETTE, 8},
      {"palette8_key_interlaced.png", PNG_COLOR_TYPE_PALETTE, 8, true, true},
      {"palette4_key.png", PNG_COLOR_TYPE_PALETTE, 4, false, true},
  };
  for (const PngKind& kind : cases) {
    SCOPED_TRACE(kind.name);
    const bool odd = std::string(kind.name).find("odd") != std::string::npos;
    const bool colour = (kind.colourType & PNG_COLOR_MASK_COLOR) != 0;
    const int w = odd ? 481 : 480, h = odd ? 361 : 360;
    const auto p = portrait(w, h, ocu_portrait::PupilStyle::kRed, "faces.json");
    std::vector<Chunk> written;
    const Bytes input = encodePng(p.rgb, w, h, kind, written);
    spit(path(kind.name), input);
    ASSERT_EQ(pngChunks(input).size(), written.size() + (isPalette(kind) ? 2 : 1));  // and IHDR, PLTE

    const ToolRun r = ocumend({"-l", "faces.json", kind.name, "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const Bytes output = slurp(path("out.png"));
    std::vector<Chunk> kept = pngChunks(output);
    if (isPalette(kind) && !kept.empty()) kept.erase(kept.begin());  // IHDR, of RGB now
    EXPECT_TRUE(kept == promisedChunks(input, isPalette(kind)));  // every ancillary chunk, in order
    const PngView in = viewPng(input, true), out = viewPng(output);
    ASSERT_TRUE(in.ok && out.ok);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    expectPromisedFormat(out, kind);
    ASSERT_EQ(out.pixelBytes(), in.pixelBytes());
    if (!colour) {
      // Nothing red in a grey photo: the file is copied.
      EXPECT_NE(r.out.find("0 eyes treated, file copied"), std::string::npos) << r.out;
      EXPECT_TRUE(output == input);
      continue;
    }
    EXPECT_NE(r.out.find("4 eyes treated"), std::string::npos) << r.out;
    const auto boxes = eyeBoxes(p);
    const size_t alphaAt = in.channels % 2 == 0 ? size_t(in.channels - 1) : 99;
    const size_t bytes = size_t(in.bytes);
    size_t stray = 0, alphaChanged = 0, inside = 0, beyondIris = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *a = in.at(x, y), *b = out.at(x, y);
        if (alphaAt != 99 && std::memcmp(a + alphaAt * bytes, b + alphaAt * bytes, bytes) != 0) ++alphaChanged;
        const bool same = std::memcmp(a, b, in.pixelBytes()) == 0;
        if (inAnyBox(boxes, x, y)) inside += !same;
        else stray += !same;
        // The lids, lashes and white around the iris keep their bytes although the library
        // rewrites the whole eye rectangle (pupil points are rounded: a pixel more).
        if (!ocu_test::nearAnyIris(p, x, y, 1.15, 2.5)) beyondIris += !same;
      }
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(beyondIris, 0u);
    EXPECT_EQ(alphaChanged, 0u);
    EXPECT_GT(inside, 100u);
    const auto before = pupilRedness(p, [&](int x, int y) { return in.rgb8(x, y); });
    const auto after = pupilRedness(p, [&](int x, int y) { return out.rgb8(x, y); });
    for (size_t e = 0; e < before.size(); ++e) {
      EXPECT_GT(before[e], 2.5) << "eye " << e;
      EXPECT_LT(after[e], 1.5) << "eye " << e;
    }
    // The changed pixels hold the library's colours (raw planes need even sides).
    if (!odd) {
      ASSERT_EQ(ocumend({"-l", "faces.json", kind.name, "out.nv21"}).status, 0);
      EXPECT_EQ(expectPngPixels(in, out, librarySource(path(kind.name), FileFormat::kPng),
                                libraryResult(path("out.nv21"), w, h)),
                int64_t(inside));
    }
  }
}

// Grey PNGs are never treated by the library, nor palettes of a few colours; a darker, bluer
// rectangle drawn here checks that their samples take it at their own depth (a palette image's
// as RGB or RGBA), and that nothing else moves.
TEST_F(PhotoFiles, GreyAndFewColourPngsTakeADrawnChange) {
  const auto p = portrait(64, 48, ocu_portrait::PupilStyle::kRed, "faces.json");
  const PngKind cases[] = {{"grey16.png", PNG_COLOR_TYPE_GRAY, 16},
                           {"greyalpha8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                           {"grey1.png", PNG_COLOR_TYPE_GRAY, 1},
                           {"grey2_interlaced.png", PNG_COLOR_TYPE_GRAY, 2, true},
                           {"grey4.png", PNG_COLOR_TYPE_GRAY, 4},
                           {"palette1.png", PNG_COLOR_TYPE_PALETTE, 1},
                           {"palette2_key.png", PNG_COLOR_TYPE_PALETTE, 2, false, true},
                           {"palette4_interlaced.png", PNG_COLOR_TYPE_PALETTE, 4, true}};
  for (const PngKind& kind : cases) {
    SCOPED_TRACE(kind.name);
    std::vector<Chunk> written;
    const Bytes input = encodePng(p.rgb, 64, 48, kind, written);
    spit(path(kind.name), input);
    Photo photo;
    ReadRequest req;
    req.format = FileFormat::kPng;
    std::string error;
    ASSERT_TRUE(photo.read(path(kind.name), req, error)) << error;
    YuvImage after = photo.image();
    for (int y = 10; y < 14; ++y)
      for (int x = 20; x < 30; ++x) {
        after.luma[size_t(y) * 64 + size_t(x)] = uint8_t(after.luma[size_t(y) * 64 + size_t(x)] / 2);
        after.chroma[size_t(y / 2) * 64 + size_t(x & ~1)] = 100;     // V
        after.chroma[size_t(y / 2) * 64 + size_t(x & ~1) + 1] = 170;  // U
      }
    WriteReport report;
    ASSERT_TRUE(photo.write(path("out.png"), FileFormat::kPng, ChromaOrder::kVU, after, report, error)) << error;
    const Bytes output = slurp(path("out.png"));
    const PngView in = viewPng(input, true), out = viewPng(output);
    ASSERT_TRUE(out.ok);
    expectPromisedFormat(out, kind);
    std::vector<Chunk> kept = pngChunks(output);
    if (isPalette(kind) && !kept.empty()) kept.erase(kept.begin());
    EXPECT_TRUE(kept == promisedChunks(input, isPalette(kind)));
    EXPECT_GT(expectPngPixels(in, out, photo.image(), after), 0);
  }
}

// ---------------------------------------------------------------- small and odd sizes

// Photos smaller than a few MCUs, of odd sizes, in every kind: the change lands in the last,
// partial MCU row and column, and the file keeps its size and everything away from the change.
// With OCU_PHOTO_SEEDS=DIR the inputs are also written to DIR (the photo fuzzer's seeds).
TEST_F(PhotoFiles, SmallOddPhotosTakeAChangeInTheirEdgeMcus) {
  const char* seeds = std::getenv("OCU_PHOTO_SEEDS");
  const auto p = portrait(37, 27, ocu_portrait::PupilStyle::kRed, "faces.json");
  std::vector<std::pair<std::string, Bytes>> files;
  const JpegKind jpegs[] = {{"s420.jpg", 2, 2, false, false, false, false, true},
                            {"s422_restart.jpg", 2, 1, false, false, false, true, false, 1},
                            {"s444_progressive.jpg", 1, 1, false, true},
                            {"s411.jpg", 4, 1},
                            {"s420_arith_progressive.jpg", 2, 2, false, true, true},
                            {"grey.jpg", 1, 1, true}};
  std::vector<Marker> few = {cameraMarkers()[0], cameraMarkers().back()};
  few[0].data.resize(64);
  for (const JpegKind& kind : jpegs) files.push_back({kind.name, encodeJpeg(p.rgb, 37, 27, kind, few, 75)});
  const PngKind pngs[] = {{"rgb8.png", PNG_COLOR_TYPE_RGB, 8},
                          {"rgba16_interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
                          {"grey16.png", PNG_COLOR_TYPE_GRAY, 16},
                          {"greyalpha8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                          {"rgb16.png", PNG_COLOR_TYPE_RGB, 16},
                          {"greyalpha16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
                          {"grey1.png", PNG_COLOR_TYPE_GRAY, 1},
                          {"grey4_interlaced.png", PNG_COLOR_TYPE_GRAY, 4, true},
                          {"palette8_key.png", PNG_COLOR_TYPE_PALETTE, 8, false, true},
                          {"palette4_interlaced.png", PNG_COLOR_TYPE_PALETTE, 4, true},
                          {"palette2_key.png", PNG_COLOR_TYPE_PALETTE, 2, false, true},
                          {"palette1.png", PNG_COLOR_TYPE_PALETTE, 1}};
  for (const PngKind& kind : pngs) {
    std::vector<Chunk> chunks;
    files.push_back({kind.name, encodePng(p.rgb, 37, 27, kind, chunks)});
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    if (seeds) spit(std::string(seeds) + "/" + name, bytes);
    spit(path(name), bytes);
    const bool jpeg = name.find(".jpg") != std::string::npos;
    ReadRequest req;
    req.format = jpeg ? FileFormat::kJpeg : FileFormat::kPng;
    Photo photo;
    std::string error;
    ASSERT_TRUE(photo.read(path(name), req, error)) << error;
    ASSERT_EQ(photo.width(), 37);
    ASSERT_EQ(photo.height(), 27);
    ASSERT_EQ(photo.image().width, 38);
    ASSERT_EQ(photo.image().height, 28);
    YuvImage after = photo.image();
    for (int y = 24; y < 27; ++y)
      for (int x = 34; x < 37; ++x) after.luma[size_t(y) * 38 + size_t(x)] = 0;
    const std::string out = std::string("out") + (jpeg ? ".jpg" : ".png");
    WriteReport report;
    ASSERT_TRUE(photo.write(path(out), req.format, ChromaOrder::kVU, after, report, error)) << error;
    Photo back;
    ASSERT_TRUE(back.read(path(out), req, error)) << error;
    ASSERT_EQ(back.width(), 37);
    ASSERT_EQ(back.height(), 27);
    // The corner went dark; pixels outside the last 32x32 (the largest MCU) kept their values.
    EXPECT_LT(back.image().luma[size_t(26) * 38 + 36], 40);
    for (int y = 0; y < 27; ++y)
      for (int x = 0; x < 37; ++x) {
        if (jpeg ? (x >= 32 && y >= 16) : (x >= 34 && y >= 24)) continue;
        ASSERT_EQ(back.image().luma[size_t(y) * 38 + size_t(x)], photo.image().luma[size_t(y) * 38 + size_t(x)])
            << x << "," << y;
      }
  }
}

// A 4:2:0 JPEG of odd sides is read whole and padded to even ones: its own luma (as the
// decoder gives it) over its 37x27 pixels, the last column and row repeated once, never
// cropped.
TEST_F(PhotoFiles, OddJpegsArePaddedWithTheirLastRowAndColumn) {
  const auto p = portrait(37, 27, ocu_portrait::PupilStyle::kRed, "faces.json");
  const Bytes file = encodeJpeg(p.rgb, 37, 27, {"odd.jpg", 2, 2}, {}, 90);
  spit(path("odd.jpg"), file);
  jpeg_decompress_struct d{};
  JpegJump err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    FAIL() << "odd.jpg does not decode";
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  std::vector<uint8_t> luma(37 * 27);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &luma[size_t(d.output_scanline) * 37];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);

  ReadRequest req;
  req.format = FileFormat::kJpeg;
  std::string error;
  Photo photo;
  ASSERT_TRUE(photo.read(path("odd.jpg"), req, error)) << error;
  EXPECT_EQ(photo.width(), 37);
  EXPECT_EQ(photo.height(), 27);
  ASSERT_EQ(photo.image().width, 38);
  ASSERT_EQ(photo.image().height, 28);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 38; ++x)
      ASSERT_EQ(photo.image().luma[size_t(y) * 38 + size_t(x)],
                luma[size_t(std::min(y, 26)) * 37 + size_t(std::min(x, 36))])
          << x << "," << y;
}

// ---------------------------------------------------------------- copies, in place, bad files

TEST_F(PhotoFiles, UntreatedPhotosAreCopiedByteForByteAlsoInBatches) {
  fs::create_directories(path("in"));
  // Dark pupils leave nothing to treat even though landmarks are present. In a batch the tool
  // finds them by name, a.landmarks.json for a.jpg, so the same file is copied below for b.png.
  const auto p = portrait(320, 240, ocu_portrait::PupilStyle::kDark, "in/a.landmarks.json");
  const Bytes jpeg = encodeJpeg(p.rgb, 320, 240, {"a.jpg", 2, 2}, cameraMarkers());
  std::vector<Chunk> chunks;
  const Bytes png = encodePng(p.rgb, 320, 240, {"b.png", PNG_COLOR_TYPE_RGB_ALPHA, 16}, chunks);
  spit(path("in/a.jpg"), jpeg);
  spit(path("in/b.png"), png);
  fs::copy_file(path("in/a.landmarks.json"), path("in/b.landmarks.json"));
  const ToolRun r = ocumend({"--batch", "in", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Batch runs print their per-file summary on standard error, unlike the single-file runs above,
  // whose summary is read from standard output.
  EXPECT_NE(r.err.find("a.jpg: 2 faces, 0 eyes treated, file copied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("b.png: 2 faces, 0 eyes treated, file copied"), std::string::npos) << r.err;
  EXPECT_TRUE(slurp(path("out/a.jpg")) == jpeg);
  EXPECT_TRUE(slurp(path("out/b.png")) == png);
}

TEST_F(PhotoFiles, InPlaceReplacesThePhotoAndIsOtherwiseRefused) {
  const auto p = portrait(320, 240, ocu_portrait::PupilStyle::kRed, "faces.json");
  const Bytes jpeg = encodeJpeg(p.rgb, 320, 240, {"a.jpg", 2, 2}, cameraMarkers());
  spit(path("a.jpg"), jpeg);
  // The output is spelled differently from the input, so comparing the two arguments as text would
  // miss that they are one file. The refusal has its own status, 2, where unreadable photos give
  // 1.
  const ToolRun refused = ocumend({"-l", "faces.json", "a.jpg", "./a.jpg"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("OUTPUT is INPUT; give --in-place"), std::string::npos) << refused.err;
  EXPECT_TRUE(slurp(path("a.jpg")) == jpeg);

  // An ordinary run serves as the reference: the in-place result has to match it byte for byte and
  // also differ from the original photo.
  ASSERT_EQ(ocumend({"-l", "faces.json", "a.jpg", "copy.jpg"}).status, 0);
  const ToolRun inPlace = ocumend({"--in-place", "-l", "faces.json", "a.jpg"});
  ASSERT_EQ(inPlace.status, 0) << inPlace.err;
  EXPECT_TRUE(slurp(path("a.jpg")) == slurp(path("copy.jpg")));
  EXPECT_FALSE(slurp(path("a.jpg")) == jpeg);
  EXPECT_TRUE(strayFiles({"a.jpg", "copy.jpg", "faces.json"}).empty());
}

Bytes withByte(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

// Returns the position of the FF byte, or 0 when there is none, which cannot be a real hit because
// the search starts at 2. It does not step over segments, so a payload containing the same two
// bytes would match as well.
size_t findMarker(const Bytes& b, uint8_t code) {
  for (size_t i = 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == code) return i;
  return 0;
}

TEST_F(PhotoFiles, BadFilesFailWithTheirReasonAndLeaveNoOutput) {
  const auto p = portrait(320, 240, ocu_portrait::PupilStyle::kRed, "faces.json");
  // Made without extra markers, so there is no noise payload in which findMarker could hit a false
  // match.
  const Bytes jpeg = encodeJpeg(p.rgb, 320, 240, {"a.jpg", 2, 2}, {});
  std::vector<Chunk> chunks;
  const Bytes png = encodePng(p.rgb, 320, 240, {"a.png", PNG_COLOR_TYPE_RGB, 8}, chunks);
  // Offsets below count from the FF byte: +1 is the marker code, +2 and +3 the length, and +4 the
  // sample precision in a frame header. In a quantisation table segment +4 is the table id and +5
  // the first step.
  const size_t sof = findMarker(jpeg, 0xC0), sos = findMarker(jpeg, 0xDA);
  ASSERT_GT(sof, 0u);
  ASSERT_GT(sos, 0u);
  // Entropy-coded data overwritten in the middle: libjpeg warns of corrupt data.
  Bytes corrupt = jpeg;
  // Begins 600 bytes behind the scan marker, well past its short header, so the headers stay valid
  // and the damage is in the coded picture.
  for (size_t i = sos + 600; i < sos + 640; ++i) corrupt[i] = 0x00;
  // A CMYK file from libjpeg itself.
  Bytes cmyk;
  {
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    // One row of constant samples serves for all 16 lines; only the file's colour space matters to
    // the case.
    std::vector<uint8_t> row(16 * 4, 100);
    JSAMPROW r = row.data();
    while (c.next_scanline < 16) jpeg_write_scanlines(&c, &r, 1);
    jpeg_finish_compress(&c);
    cmyk.assign(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
  }
  // The first IDAT's CRC with one byte changed.
  size_t idat = 0;
  for (size_t i = 8; i + 8 < png.size(); ++i)
    if (std::memcmp(&png[i], "IDAT", 4) == 0) {
      idat = i;
      break;
    }
  ASSERT_GT(idat, 0u);
  // The index points at the chunk name, so the length is in the four bytes before it and the data
  // start four bytes after it. With the name at 100 and 1000 bytes of data, the CRC begins at
  // 1104.
  const size_t crcAt = idat + 4 + (size_t(png[idat - 4]) << 24 | size_t(png[idat - 3]) << 16 |
                                   size_t(png[idat - 2]) << 8 | png[idat - 1]);
  struct Case {
    const char* name;
    Bytes bytes;
    // A part of the text expected on standard error. The name of the input file has to appear
    // there too.
    const char* message;
  } cases[] = {
      {"truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 2 / 3)), "Premature end of JPEG file"},
      {"corrupt.jpg", corrupt, "Corrupt JPEG data"},
      {"twelve.jpg", withByte(jpeg, sof + 4, 12), "12-bit JPEG cannot be rewritten losslessly"},
      {"lossless.jpg", withByte(jpeg, sof + 1, 0xC3), "lossless-mode JPEG (SOF3) is not supported"},
      {"cmyk.jpg", cmyk, "CMYK JPEG is not supported"},
      {"zero_step.jpg", withByte(jpeg, findMarker(jpeg, 0xDB) + 5, 0), "has a zero step"},
      {"png.jpg", png, "the file is a PNG image, not JPEG as its extension says"},
      {"jpeg.png", jpeg, "the file is a JPEG image, not PNG as its extension says"},
      {"text.png", text("hello"), "not a PNG file"},
      {"crc.png", withByte(png, crcAt, uint8_t(png[crcAt] ^ 0x55)), "CRC error"},
      {"truncated.png", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), "not a readable PNG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit(path(c.name), c.bytes);
    // The output gets the extension of the input, so the failure comes from the file's content and
    // not from a change of format.
    const std::string out = std::string("out") + (std::string(c.name).find(".png") != std::string::npos ? ".png" : ".jpg");
    const ToolRun r = ocumend({"-l", "faces.json", c.name, out});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path(out)));
    // Removes the input first, so that apart from the landmarks anything still in the directory,
    // such as a partly written output, counts as stray.
    fs::remove(path(c.name));
    EXPECT_TRUE(strayFiles({"faces.json"}).empty());
  }
}

}  // namespace

#else
// Keeps the suite visible as skipped in builds where the headers tested above are absent.
TEST(PhotoFiles, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
