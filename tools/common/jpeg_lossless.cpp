#include "common/jpeg_lossless.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>

#include "common/jpeg_errors.h"
#include "common/jpeg_extras.h"

namespace ocu_tools {
namespace {

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

// The frame type and sample precision from the first SOFn marker, read before libjpeg so that
// the files it cannot rewrite losslessly are refused with their real reason.
bool checkFrame(const std::vector<uint8_t>& b, const std::string& path, std::string& error) {
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return true;  // libjpeg names the fault
    while (i < b.size() && b[i] == 0xFF) ++i;
    if (i >= b.size()) return true;
    const uint8_t m = b[i++];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    if (i + 2 > b.size()) return true;
    const size_t len = static_cast<size_t>(b[i]) << 8 | b[i + 1];
    if (m == 0xDA || m == 0xD9) return true;
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      if (m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF) {
        error = path + ": lossless-mode JPEG (SOF" + std::to_string(m - 0xC0) +
                ") is not supported; only DCT-based JPEG files can be treated";
        return false;
      }
      if (m == 0xC5 || m == 0xC6 || m == 0xCD || m == 0xCE) {
        error = path + ": hierarchical JPEG (SOF" + std::to_string(m - 0xC0) +
                ") is not supported; only DCT-based JPEG files can be treated";
        return false;
      }
#ifndef C_ARITH_CODING_SUPPORTED
      if (m == 0xC9 || m == 0xCA) {
        error = path + ": arithmetic-coded JPEG cannot be rewritten losslessly: this libjpeg "
                       "does not write arithmetic coding";
        return false;
      }
#endif
      if (i + 3 > b.size()) return true;
      const int precision = b[i + 2];
      if (precision != 8) {
        error = path + ": " + std::to_string(precision) +
                "-bit JPEG cannot be rewritten losslessly: this libjpeg keeps only 8-bit samples";
        return false;
      }
      return true;
    }
    i += len;
  }
  return true;
}

// Whether a Huffman table is one of the standard tables of the JPEG standard's annex K.
bool sameTable(const JHUFF_TBL* a, const JHUFF_TBL* b) {
  if (!a || !b) return a == b;
  int count = 0;
  for (int k = 1; k <= 16; ++k) {
    if (a->bits[k] != b->bits[k]) return false;
    count += a->bits[k];
  }
  return std::memcmp(a->huffval, b->huffval, static_cast<size_t>(std::min(count, 256))) == 0;
}

// A destination that appends to a vector, so that every byte belongs to the caller whether the
// compression ends or jumps out.
struct VectorDestination {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  JOCTET buffer[1 << 14];
};

void initDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  d->out->clear();
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}

// Appends, or ends the compression as libjpeg ends it when memory runs out: no C++ exception
// may cross libjpeg's frames.
void append(j_compress_ptr c, const JOCTET* data, size_t n) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  bool full = false;
  try {
    d->out->insert(d->out->end(), data, data + n);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  if (full) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
}

boolean emptyDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  append(c, d->buffer, sizeof d->buffer);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
  return TRUE;
}

void termDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  append(c, d->buffer, sizeof d->buffer - d->pub.free_in_buffer);
}

void vectorDestination(j_compress_ptr c, VectorDestination& d, std::vector<uint8_t>& out) {
  d.pub.init_destination = initDestination;
  d.pub.empty_output_buffer = emptyDestination;
  d.pub.term_destination = termDestination;
  d.out = &out;
  c->dest = &d.pub;
}

struct Plane {
  int h = 1, v = 1;      // sampling factors
  int32_t stride = 0;    // samples per row: MCU columns * h * 8
  int32_t rows = 0;      // MCU rows * v * 8
  std::vector<uint8_t> px;
  uint8_t* row(int32_t y) { return &px[static_cast<size_t>(y) * static_cast<size_t>(stride)]; }
  const uint8_t* row(int32_t y) const {
    return &px[static_cast<size_t>(y) * static_cast<size_t>(stride)];
  }
};

// The scans of the file as its SOS headers give them (components by index, spectral band and
// successive approximation). Entropy-coded data never holds 0xFF followed by anything but 0x00
// or a restart marker, so every other 0xFF pair is a marker.
std::vector<jpeg_scan_info> scanScript(const std::vector<uint8_t>& b, const jpeg_decompress_struct& d) {
  std::vector<jpeg_scan_info> scans;
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = b[i + 1];
    if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    if (m == 0xD9) break;
    const size_t len = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
    if (m == 0xDA && len >= 6 && i + 2 + len <= b.size()) {
      jpeg_scan_info scan{};
      scan.comps_in_scan = b[i + 4];
      if (scan.comps_in_scan < 1 || scan.comps_in_scan > MAX_COMPS_IN_SCAN ||
          len != static_cast<size_t>(6 + 2 * scan.comps_in_scan))
        return {};
      for (int k = 0; k < scan.comps_in_scan; ++k) {
        const int id = b[i + 5 + 2 * static_cast<size_t>(k)];
        int index = -1;
        for (int c = 0; c < d.num_components; ++c)
          if (d.comp_info[c].component_id == id) index = c;
        if (index < 0) return {};
        scan.component_index[k] = index;
      }
      const size_t at = i + 5 + 2 * static_cast<size_t>(scan.comps_in_scan);
      scan.Ss = b[at];
      scan.Se = b[at + 1];
      scan.Ah = b[at + 2] >> 4;
      scan.Al = b[at + 2] & 15;
      scans.push_back(scan);
    }
    i += 2 + len;
  }
  return scans;
}

}  // namespace

struct JpegPhoto::State {
  std::vector<uint8_t> bytes;
  std::string path;
  JpegErrors err{};
  jpeg_decompress_struct src{};
  bool created = false;
  jvirt_barray_ptr* coefs = nullptr;
  int maxH = 1, maxV = 1, mcuW = 8, mcuH = 8, mcuCols = 0, mcuRows = 0;
  std::vector<Plane> planes;
  // Buffers of libjpeg calls that may jump out; kept here, not on the stack of the jumping
  // function, so that their values survive the jump.
  jpeg_compress_struct enc{};
  jpeg_decompress_struct dec{};
  bool encCreated = false, decCreated = false;
  VectorDestination dest{};
  std::vector<uint8_t> encoded;
  std::vector<jpeg_scan_info> scans;  // the file's own scan script
  // Where the first image's end-of-image marker ends: what follows (MPF images, a motion
  // photo's video) is copied after the rewritten image.
  size_t imageEnd = 0;

  ~State() {
    releaseScratch();
    if (created) jpeg_destroy_decompress(&src);
  }
  void releaseScratch() {
    if (encCreated) jpeg_destroy_compress(&enc);
    if (decCreated) jpeg_destroy_decompress(&dec);
    encCreated = decCreated = false;
  }
  std::string failure(const char* what) const {
    if (err.pub.msg_code == JERR_OUT_OF_MEMORY)
      return notEnoughMemory(path, created ? src.image_width : 0, created ? src.image_height : 0);
    return path + ": " + what + ": " + err.message;
  }
};

JpegPhoto::JpegPhoto() : s_(std::make_unique<State>()) {}
JpegPhoto::~JpegPhoto() = default;

int32_t JpegPhoto::width() const { return static_cast<int32_t>(s_->src.image_width); }
int32_t JpegPhoto::height() const { return static_cast<int32_t>(s_->src.image_height); }

namespace {

bool decodePlanes(JpegPhoto::State& s, std::string& error);

}  // namespace

bool JpegPhoto::read(std::vector<uint8_t> bytes, const std::string& path, std::string& error,
                     const InputLimits& limits) {
  State& s = *s_;
  s.bytes = std::move(bytes);
  s.path = path;
  if (!checkFrame(s.bytes, path, error)) return false;
  // Before any decoding: a progressive file's coefficients are held whole and every scan is a
  // pass over them, so its scans bound its time; each saved marker is an allocation.
  if (!jpegWithinLimits(s.bytes.data(), s.bytes.size(), path, limits, error)) return false;

  installJpegErrors(s.err);
  s.src.err = &s.err.pub;
  if (setjmp(s.err.jump)) {
    error = s.failure("not a readable JPEG file");
    return false;
  }
  s.created = true;
  jpeg_create_decompress(&s.src);
  jpeg_mem_src(&s.src, s.bytes.data(), static_cast<unsigned long>(s.bytes.size()));
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&s.src, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&s.src, JPEG_COM, 0xFFFF);
  (void)jpeg_read_header(&s.src, TRUE);
  const J_COLOR_SPACE cs = s.src.jpeg_color_space;
  if (cs == JCS_CMYK || cs == JCS_YCCK) {
    error = path + ": CMYK JPEG is not supported; the library treats RGB or YCbCr photos";
    return false;
  }
  if (!((cs == JCS_GRAYSCALE && s.src.num_components == 1) ||
        ((cs == JCS_YCbCr || cs == JCS_RGB) && s.src.num_components == 3))) {
    error = path + ": JPEG colour space with " + std::to_string(s.src.num_components) +
            " components is not supported (grey, YCbCr and RGB are)";
    return false;
  }
  const int64_t w = s.src.image_width, h = s.src.image_height;
  if (w < 1 || h < 1) {
    error = path + ": unsupported size " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  if (pixelsOverLimit(path, w, h, limits, error)) return false;
  s.coefs = jpeg_read_coefficients(&s.src);
  s.imageEnd = s.bytes.size() - s.src.src->bytes_in_buffer;
  // A zero step decodes, but re-encoding divides by it.
  for (int c = 0; c < s.src.num_components; ++c) {
    const JQUANT_TBL* q = s.src.comp_info[c].quant_table;
    if (!q || std::find(q->quantval, q->quantval + DCTSIZE2, 0) != q->quantval + DCTSIZE2) {
      error = path + ": corrupt JPEG data: quantisation table of component " +
              std::to_string(c + 1) + " is missing or has a zero step";
      return false;
    }
  }
  return decodePlanes(s, error);
}

namespace {

// The scratch decoder over `n` bytes, its header read. Only inside a caller's setjmp.
jpeg_decompress_struct& startDecoder(JpegPhoto::State& s, const uint8_t* data, size_t n) {
  jpeg_decompress_struct& d = s.dec;
  d.err = &s.err.pub;
  s.decCreated = true;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(n));
  (void)jpeg_read_header(&d, TRUE);
  return d;
}

// The scratch encoder into `out`, with the file's critical parameters: image size, components,
// sampling, quantisation tables, colour space. Only inside a caller's setjmp.
jpeg_compress_struct& startEncoder(JpegPhoto::State& s, std::vector<uint8_t>& out) {
  jpeg_compress_struct& e = s.enc;
  e.err = &s.err.pub;
  s.encCreated = true;
  jpeg_create_compress(&e);
  vectorDestination(&e, s.dest, out);
  jpeg_copy_critical_parameters(&s.src, &e);
  return e;
}

// Decodes the samples of every component at its own resolution (no upsampling, no colour
// conversion), over whole MCUs: these are the values that re-encoding starts from.
bool decodePlanes(JpegPhoto::State& s, std::string& error) {
  s.maxH = s.src.max_h_samp_factor;
  s.maxV = s.src.max_v_samp_factor;
  s.mcuW = s.maxH * DCTSIZE;
  s.mcuH = s.maxV * DCTSIZE;
  s.mcuCols = ceilDiv(static_cast<int>(s.src.image_width), s.mcuW);
  s.mcuRows = ceilDiv(static_cast<int>(s.src.image_height), s.mcuH);
  const int nc = s.src.num_components;
  s.planes.assign(static_cast<size_t>(nc), Plane());
  std::vector<std::vector<JSAMPROW>> rows(static_cast<size_t>(nc));
  JSAMPARRAY image[MAX_COMPONENTS];
  for (int c = 0; c < nc; ++c) {
    Plane& p = s.planes[static_cast<size_t>(c)];
    p.h = s.src.comp_info[c].h_samp_factor;
    p.v = s.src.comp_info[c].v_samp_factor;
    p.stride = s.mcuCols * p.h * DCTSIZE;
    p.rows = s.mcuRows * p.v * DCTSIZE;
    p.px.assign(static_cast<size_t>(p.stride) * static_cast<size_t>(p.rows), 0);
    rows[static_cast<size_t>(c)].resize(static_cast<size_t>(p.v * DCTSIZE));
    image[c] = rows[static_cast<size_t>(c)].data();
  }
  if (setjmp(s.err.jump)) {
    error = s.failure("JPEG decoding failed");
    s.releaseScratch();
    return false;
  }
  jpeg_decompress_struct& d = startDecoder(s, s.bytes.data(), s.bytes.size());
  d.raw_data_out = TRUE;
  d.out_color_space = d.jpeg_color_space;
  d.do_block_smoothing = FALSE;
  d.dct_method = JDCT_ISLOW;
  (void)jpeg_start_decompress(&d);
  for (int r = 0; d.output_scanline < d.output_height; ++r) {
    if (r >= s.mcuRows) ERREXIT(&d, JERR_TOO_LITTLE_DATA);
    for (int c = 0; c < nc; ++c) {
      Plane& p = s.planes[static_cast<size_t>(c)];
      for (int k = 0; k < p.v * DCTSIZE; ++k) image[c][k] = p.row(r * p.v * DCTSIZE + k);
    }
    if (jpeg_read_raw_data(&d, image, static_cast<JDIMENSION>(s.mcuH)) == 0)
      ERREXIT(&d, JERR_TOO_LITTLE_DATA);
  }
  s.releaseScratch();
  return true;
}

}  // namespace

void JpegPhoto::libraryImage(ChromaOrder order, YuvImage& image) const {
  const State& s = *s_;
  const int32_t w = width(), h = height();
  const int32_t ew = (w + 1) & ~1, eh = (h + 1) & ~1;
  // For every component, the plane column and row that cover each pixel of the padded image
  // (the padding repeats the last column and row).
  const size_t nc = s.planes.size();
  std::vector<std::vector<int32_t>> cols(nc), rows(nc);
  for (size_t c = 0; c < nc; ++c) {
    const Plane& p = s.planes[c];
    cols[c].resize(static_cast<size_t>(ew));
    rows[c].resize(static_cast<size_t>(eh));
    for (int32_t x = 0; x < ew; ++x) cols[c][static_cast<size_t>(x)] = std::min(x, w - 1) * p.h / s.maxH;
    for (int32_t y = 0; y < eh; ++y) rows[c][static_cast<size_t>(y)] = std::min(y, h - 1) * p.v / s.maxV;
  }
  auto sample = [&](size_t c, int32_t x, int32_t y) {
    return s.planes[c].row(rows[c][static_cast<size_t>(y)])[cols[c][static_cast<size_t>(x)]];
  };
  if (s.src.jpeg_color_space == JCS_RGB) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* out = &rgb[static_cast<size_t>(y) * static_cast<size_t>(w) * 3];
      for (int32_t x = 0; x < w; ++x)
        for (size_t c = 0; c < 3; ++c) out[static_cast<size_t>(x) * 3 + c] = sample(c, x, y);
    }
    evenImageFromRgb(rgb.data(), w, h, order, image);
    return;
  }
  image.allocate(ew, eh, order);
  for (int32_t y = 0; y < eh; ++y) {
    uint8_t* out = &image.luma[static_cast<size_t>(y) * static_cast<size_t>(ew)];
    const uint8_t* in = s.planes[0].row(rows[0][static_cast<size_t>(y)]);
    for (int32_t x = 0; x < ew; ++x) out[x] = in[cols[0][static_cast<size_t>(x)]];
  }
  if (s.src.jpeg_color_space == JCS_GRAYSCALE) return;  // chroma stays neutral
  const size_t cbAt = order == ChromaOrder::kVU ? 1 : 0;
  for (int32_t by = 0; by < eh / 2; ++by) {
    uint8_t* out = &image.chroma[static_cast<size_t>(by) * static_cast<size_t>(ew)];
    for (int32_t bx = 0; bx < ew / 2; ++bx) {
      int sum[2] = {0, 0};
      for (size_t c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k) sum[c] += sample(c + 1, 2 * bx + (k & 1), 2 * by + (k >> 1));
      out[2 * bx + cbAt] = static_cast<uint8_t>((sum[0] + 2) / 4);
      out[2 * bx + (1 - cbAt)] = static_cast<uint8_t>((sum[1] + 2) / 4);
    }
  }
}

namespace {

// The value of component `c` at pixel (x, y) of a library image, in the file's colour space.
double componentValue(J_COLOR_SPACE cs, const YuvImage& img, int c, int32_t x, int32_t y) {
  const size_t li = static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x);
  const size_t ci = static_cast<size_t>(y / 2) * static_cast<size_t>(img.width) +
                    static_cast<size_t>(x & ~1);
  const int yv = img.luma[li];
  const int cb = img.chroma[ci + (img.order == ChromaOrder::kVU ? 1 : 0)];
  const int cr = img.chroma[ci + (img.order == ChromaOrder::kVU ? 0 : 1)];
  if (cs == JCS_RGB) {
    double rgb[3];
    yuvPixelToRgb(yv, cb, cr, rgb);
    return rgb[c];
  }
  return c == 0 ? yv : c == 1 ? cb : cr;
}

// Moves every sample of the touched MCUs by the mean change the library made to the pixels it
// covers, so that what the library left alone keeps the file's own values.
void applyChanges(JpegPhoto::State& s, const YuvImage& before, const YuvImage& after,
                  const ChangeMask& mask, const std::vector<uint8_t>& touched) {
  const int32_t w = mask.width, h = mask.height;
  const J_COLOR_SPACE cs = s.src.jpeg_color_space;
  for (size_t c = 0; c < s.planes.size(); ++c) {
    Plane& p = s.planes[c];
    for (int ur = 0; ur < s.mcuRows; ++ur)
      for (int uc = 0; uc < s.mcuCols; ++uc) {
        if (!touched[static_cast<size_t>(ur) * static_cast<size_t>(s.mcuCols) + static_cast<size_t>(uc)])
          continue;
        for (int32_t sy = ur * p.v * DCTSIZE; sy < (ur + 1) * p.v * DCTSIZE; ++sy) {
          const int32_t y0 = ceilDiv(sy * s.maxV, p.v), y1 = std::min(ceilDiv((sy + 1) * s.maxV, p.v), h);
          for (int32_t sx = uc * p.h * DCTSIZE; sx < (uc + 1) * p.h * DCTSIZE; ++sx) {
            const int32_t x0 = ceilDiv(sx * s.maxH, p.h), x1 = std::min(ceilDiv((sx + 1) * s.maxH, p.h), w);
            if (x0 >= x1 || y0 >= y1) continue;
            double delta = 0;
            bool any = false;
            for (int32_t y = y0; y < y1; ++y)
              for (int32_t x = x0; x < x1; ++x) {
                if (!mask.changed[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)])
                  continue;
                any = true;
                delta += componentValue(cs, after, static_cast<int>(c), x, y) -
                         componentValue(cs, before, static_cast<int>(c), x, y);
              }
            if (!any) continue;
            uint8_t& v = p.row(sy)[sx];
            const long moved = v + std::lround(delta / double((x1 - x0) * (y1 - y0)));
            v = static_cast<uint8_t>(std::clamp(moved, 0L, 255L));
          }
        }
      }
  }
}

// Encodes the MCUs [u0, u1) of MCU row `ur` from the planes with the file's quantisation tables
// and sampling, and puts the resulting coefficient blocks in place of the file's.
bool reencodeRun(JpegPhoto::State& s, int ur, int u0, int u1, std::string& error) {
  const int nc = s.src.num_components;
  std::vector<std::vector<JSAMPROW>> rows(static_cast<size_t>(nc));
  JSAMPARRAY image[MAX_COMPONENTS];
  for (int c = 0; c < nc; ++c) {
    Plane& p = s.planes[static_cast<size_t>(c)];
    rows[static_cast<size_t>(c)].resize(static_cast<size_t>(p.v * DCTSIZE));
    for (int k = 0; k < p.v * DCTSIZE; ++k)
      rows[static_cast<size_t>(c)][static_cast<size_t>(k)] =
          p.row(ur * p.v * DCTSIZE + k) + static_cast<size_t>(u0 * p.h * DCTSIZE);
    image[c] = rows[static_cast<size_t>(c)].data();
  }
  if (setjmp(s.err.jump)) {
    error = s.failure("JPEG re-encoding failed");
    s.releaseScratch();
    return false;
  }
  jpeg_compress_struct& e = startEncoder(s, s.encoded);
  e.image_width = static_cast<JDIMENSION>((u1 - u0) * s.mcuW);
  e.image_height = static_cast<JDIMENSION>(s.mcuH);
  e.raw_data_in = TRUE;
  e.dct_method = JDCT_ISLOW;
  e.write_JFIF_header = FALSE;
  e.write_Adobe_marker = FALSE;
  e.optimize_coding = FALSE;
  e.arith_code = FALSE;
  e.restart_interval = 0;
  jpeg_start_compress(&e, TRUE);
  (void)jpeg_write_raw_data(&e, image, static_cast<JDIMENSION>(s.mcuH));
  jpeg_finish_compress(&e);

  jpeg_decompress_struct& d = startDecoder(s, s.encoded.data(), s.encoded.size());
  jvirt_barray_ptr* run = jpeg_read_coefficients(&d);
  for (int c = 0; c < nc; ++c) {
    const jpeg_component_info& comp = s.src.comp_info[c];
    const int h = comp.h_samp_factor, v = comp.v_samp_factor;
    const JDIMENSION cols = static_cast<JDIMENSION>(ceilDiv(static_cast<int>(comp.width_in_blocks), h) * h);
    const JDIMENSION rowsInArray = static_cast<JDIMENSION>(ceilDiv(static_cast<int>(comp.height_in_blocks), v) * v);
    for (int by = 0; by < v; ++by) {
      const JDIMENSION dy = static_cast<JDIMENSION>(ur * v + by);
      if (dy >= rowsInArray) break;
      JBLOCKARRAY from = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), run[c],
                                                   static_cast<JDIMENSION>(by), 1, FALSE);
      JBLOCKARRAY to = s.src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&s.src),
                                                     s.coefs[c], dy, 1, TRUE);
      for (int bx = 0; bx < (u1 - u0) * h; ++bx) {
        const JDIMENSION dx = static_cast<JDIMENSION>(u0 * h + bx);
        if (dx >= cols) break;
        std::memcpy(to[0][dx], from[0][bx], sizeof(JBLOCK));
      }
    }
  }
  s.releaseScratch();
  return true;
}

// Whether the file's Huffman tables are its own (optimised) rather than the standard ones.
bool optimisedHuffman(JpegPhoto::State& s) {
  if (s.src.progressive_mode || s.src.arith_code) return true;
  if (setjmp(s.err.jump)) {
    s.releaseScratch();
    return true;
  }
  jpeg_compress_struct& e = s.enc;
  e.err = &s.err.pub;
  s.encCreated = true;
  jpeg_create_compress(&e);
  e.in_color_space = JCS_RGB;
  e.input_components = 3;
  jpeg_set_defaults(&e);
  bool standard = true;
  for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
    if (t >= 2 && (s.src.dc_huff_tbl_ptrs[t] || s.src.ac_huff_tbl_ptrs[t])) standard = false;
    if (t >= 2) continue;
    if (s.src.dc_huff_tbl_ptrs[t] && !sameTable(s.src.dc_huff_tbl_ptrs[t], e.dc_huff_tbl_ptrs[t]))
      standard = false;
    if (s.src.ac_huff_tbl_ptrs[t] && !sameTable(s.src.ac_huff_tbl_ptrs[t], e.ac_huff_tbl_ptrs[t]))
      standard = false;
  }
  s.releaseScratch();
  return !standard;
}

}  // namespace

namespace {
bool writeOutput(JpegPhoto::State& s, bool optimise, bool ownScript, std::vector<uint8_t>& out,
                 std::string& error);
}  // namespace

bool JpegPhoto::write(const YuvImage& before, const YuvImage& after, const ChangeMask& mask,
                      std::vector<uint8_t>& out, RewriteStats& stats, std::string& error) {
  State& s = *s_;
  std::vector<uint8_t> touched(static_cast<size_t>(s.mcuCols) * static_cast<size_t>(s.mcuRows), 0);
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x)
      if (mask.changed[static_cast<size_t>(y) * static_cast<size_t>(mask.width) + static_cast<size_t>(x)])
        touched[static_cast<size_t>(y / s.mcuH) * static_cast<size_t>(s.mcuCols) +
                static_cast<size_t>(x / s.mcuW)] = 1;
  stats.mcusTotal = static_cast<int64_t>(touched.size());
  stats.mcusReencoded = std::count(touched.begin(), touched.end(), uint8_t{1});
  applyChanges(s, before, after, mask, touched);
  for (int ur = 0; ur < s.mcuRows; ++ur) {
    const uint8_t* row = &touched[static_cast<size_t>(ur) * static_cast<size_t>(s.mcuCols)];
    for (int u0 = 0; u0 < s.mcuCols;) {
      if (!row[u0]) {
        ++u0;
        continue;
      }
      int u1 = u0;
      while (u1 < s.mcuCols && row[u1]) ++u1;
      if (!reencodeRun(s, ur, u0, u1, error)) return false;
      u0 = u1;
    }
  }
  const bool optimise = optimisedHuffman(s);
  // The file's own scan script when it has several scans; libjpeg's standard progression if
  // libjpeg refuses that script.
  s.scans = scanScript(s.bytes, s.src);
  if (!(s.scans.size() > 1 && writeOutput(s, optimise, true, out, error)) &&
      !writeOutput(s, optimise, false, out, error))
    return false;
  JpegExtras extras;
  keepJpegExtras(s.bytes, s.imageEnd, out, extras);
  stats.notes = extras.notes;
  return true;
}

namespace {

bool writeOutput(JpegPhoto::State& s, bool optimise, bool ownScript, std::vector<uint8_t>& out,
                 std::string& error) {
  if (setjmp(s.err.jump)) {
    error = s.failure("JPEG writing failed");
    s.releaseScratch();
    return false;
  }
  jpeg_compress_struct& o = startEncoder(s, out);
  // The file's own APP0 (JFIF) and APP14 (Adobe) markers are copied below with the others.
  o.write_JFIF_header = FALSE;
  o.write_Adobe_marker = FALSE;
  // Arithmetic coding has no Huffman tables to optimise.
  o.optimize_coding = optimise && !s.src.arith_code ? TRUE : FALSE;
  o.arith_code = s.src.arith_code;
  if (ownScript) {
    o.scan_info = s.scans.data();
    o.num_scans = static_cast<int>(s.scans.size());
  } else if (s.src.progressive_mode) {
    jpeg_simple_progression(&o);
  }
  o.restart_interval = s.src.restart_interval;
  jpeg_write_coefficients(&o, s.coefs);
  for (jpeg_saved_marker_ptr m = s.src.marker_list; m; m = m->next)
    jpeg_write_marker(&o, m->marker, m->data, m->data_length);
  jpeg_finish_compress(&o);
  s.releaseScratch();
  return true;
}

}  // namespace
}  // namespace ocu_tools
