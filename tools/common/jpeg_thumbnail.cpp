/*
 * Reads a JPEG thumbnail's coding parameters, renders a photo's pixels at a given size, and
 * encodes such pixels with the parameters read, all through libjpeg. readThumbnailCoding fills the
 * ThumbnailCoding that encodeThumbnail takes, and thumbnailPixels makes the RGB buffer it encodes.
 * A fatal libjpeg error jumps back to the latest setjmp, so each function that drives libjpeg arms
 * its own jump and turns the error into false and a reason. The Decoder or Encoder lives in the
 * calling function's frame.
 */
#include "common/jpeg_thumbnail.h"

#include "common/jpeg_errors.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>

namespace ocu_tools {
namespace {

// The libjpeg objects live here, in memory that a longjmp leaves alone.
struct Decoder {
  JpegErrors err{};
  jpeg_decompress_struct d{};
  // Set once jpeg_create_decompress has returned, so that the destructor does not hand libjpeg a
  // struct it has not set up.
  bool created = false;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&d);
  }
};

struct Encoder {
  JpegErrors err{};
  jpeg_compress_struct c{};
  bool created = false;
  // Starting from null makes jpeg_mem_dest allocate the buffer with malloc. jpeg_finish_compress
  // stores the final address and length here, so the result is read only after it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~Encoder() {
    if (created) jpeg_destroy_compress(&c);
    std::free(buffer);
  }
};

// Leaves `dec` with the header parsed and decompression not started, where the scale can still be
// set. libjpeg reads from `data` in place, so the bytes have to outlive the use of `dec`.
bool readHeader(Decoder& dec, const uint8_t* data, size_t size, std::string& why) {
  // The handler goes in before jpeg_create_decompress, which can itself fail and which keeps the
  // err pointer when it clears the struct.
  installJpegErrors(dec.err);
  dec.d.err = &dec.err.pub;
  if (setjmp(dec.err.jump)) {
    why = dec.err.message;
    return false;
  }
  jpeg_create_decompress(&dec.d);
  dec.created = true;
  jpeg_mem_src(&dec.d, data, static_cast<unsigned long>(size));
  (void)jpeg_read_header(&dec.d, TRUE);
  return true;
}

// Needs a file of at most three components, checked by the caller: the loop goes by the file's own
// count and coding.comp has three entries.
void copyParameters(const jpeg_decompress_struct& d, ThumbnailCoding& coding) {
  coding.width = static_cast<int32_t>(d.image_width);
  coding.height = static_cast<int32_t>(d.image_height);
  coding.colourSpace = d.jpeg_color_space;
  coding.components = d.num_components;
  for (int c = 0; c < d.num_components; ++c) {
    ThumbnailCoding::Component& k = coding.comp[static_cast<size_t>(c)];
    k.id = d.comp_info[c].component_id;
    k.h = d.comp_info[c].h_samp_factor;
    k.v = d.comp_info[c].v_samp_factor;
    k.table = d.comp_info[c].quant_tbl_no;
  }
  for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
    const JQUANT_TBL* q = d.quant_tbl_ptrs[t];
    coding.haveTable[static_cast<size_t>(t)] = q != nullptr;
    // Copied because the table belongs to the decoder and goes with it. A slot without a table
    // keeps what it held, so haveTable has to be asked first.
    if (q) std::copy(q->quantval, q->quantval + DCTSIZE2, coding.tables[static_cast<size_t>(t)].begin());
  }
  coding.progressive = d.progressive_mode;
  coding.restartInterval = d.restart_interval;
  coding.jfif = d.saw_JFIF_marker;
  coding.jfifMajor = d.JFIF_major_version;
  coding.jfifMinor = d.JFIF_minor_version;
  coding.densityUnit = d.density_unit;
  coding.xDensity = d.X_density;
  coding.yDensity = d.Y_density;
  coding.adobe = d.saw_Adobe_marker;
}

// The share of each source pixel in each of `n` output pixels along an axis of `from` pixels:
// output pixel i covers [i * from / n, (i + 1) * from / n), and a source pixel counts with the
// length of its overlap, so that no pixel weighs more than it covers.
struct Tap {
  int32_t at;
  double weight;
};
// The weights of an output pixel sum to 1, apart from slivers left out. With from = 5 and n = 2
// the step is 2.5: output 0 takes pixels 0, 1 and 2 with 0.4, 0.4 and 0.2, output 1 takes pixels
// 2, 3 and 4 with 0.2, 0.4 and 0.4.
std::vector<std::vector<Tap>> areaTaps(int32_t from, int32_t n) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(n));
  const double step = double(from) / n;
  for (int32_t i = 0; i < n; ++i) {
    const double a = i * step, b = std::min<double>(from, (i + 1) * step);
    for (int32_t k = static_cast<int32_t>(a); k < from && k < b; ++k) {
      const double w = std::min<double>(b, k + 1) - std::max<double>(a, k);
      if (w > 1e-9) taps[static_cast<size_t>(i)].push_back({k, w / (b - a)});
    }
  }
  return taps;
}

// Area means of `src` (sw x sh, RGB) into the rectangle (x0, y0, w, h) of `dst` (dw wide).
void shrinkInto(const std::vector<uint8_t>& src, int32_t sw, int32_t sh, std::vector<uint8_t>& dst,
                int32_t dw, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  const std::vector<std::vector<Tap>> across = areaTaps(sw, w), down = areaTaps(sh, h);
  // Source rows narrowed to w, the second pass then merging them to h. They stay doubles, so that
  // rounding to bytes happens just once, at the end.
  std::vector<double> rows(static_cast<size_t>(sh) * static_cast<size_t>(w) * 3, 0.0);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (const Tap& t : across[static_cast<size_t>(x)])
        for (size_t c = 0; c < 3; ++c)
          rows[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3 + c] +=
              t.weight * src[(static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(t.at)) * 3 + c];
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double sum[3] = {0, 0, 0};
      for (const Tap& t : down[static_cast<size_t>(y)])
        for (size_t c = 0; c < 3; ++c)
          sum[c] += t.weight * rows[(static_cast<size_t>(t.at) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3 + c];
      // Pixels of `dst` outside the rectangle keep the caller's fill, which is how the black bars
      // come about.
      uint8_t* o = &dst[(static_cast<size_t>(y0 + y) * static_cast<size_t>(dw) + static_cast<size_t>(x0 + x)) * 3];
      for (size_t c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
    }
}

// The picture decoded at the smallest DCT scale (in eighths) that still has twice as many pixels
// as `w` x `h` on each side: the DCT's own scaling is softer than area means, so it only does the
// first part of the way.
bool decodeScaled(Decoder& dec, const uint8_t* data, size_t size, int32_t w, int32_t h,
                  std::vector<uint8_t>& rgb, int32_t& sw, int32_t& sh, std::string& why) {
  if (!readHeader(dec, data, size, why)) return false;
  jpeg_decompress_struct& d = dec.d;
  // The jump armed in readHeader ended when that function returned, and jumping to it would be
  // undefined, so it is armed again before the next libjpeg call.
  if (setjmp(dec.err.jump)) {
    why = dec.err.message;
    return false;
  }
  // Adding 7 before the division rounds up, as libjpeg does for scaled sizes. A 1600x1200 photo
  // for 160x120 needs 320x240: 2/8 gives 400x300 but 1/8 only 200x150, so num stops at 2.
  unsigned num = 8;
  while (num > 1 && (uint64_t{d.image_width} * (num - 1) + 7) / 8 >= 2 * static_cast<uint64_t>(w) &&
         (uint64_t{d.image_height} * (num - 1) + 7) / 8 >= 2 * static_cast<uint64_t>(h))
    --num;
  d.scale_num = num;
  d.scale_denom = 8;
  d.out_color_space = JCS_RGB;
  d.dct_method = JDCT_ISLOW;
  (void)jpeg_start_decompress(&d);
  sw = static_cast<int32_t>(d.output_width);
  sh = static_cast<int32_t>(d.output_height);
  rgb.resize(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(d.output_scanline) * static_cast<size_t>(sw) * 3];
    (void)jpeg_read_scanlines(&d, &row, 1);
  }
  (void)jpeg_finish_decompress(&d);
  return true;
}

// The order of calls matters: jpeg_set_defaults needs in_color_space, jpeg_set_colorspace resets
// the component entries and the JFIF and Adobe flags, and jpeg_simple_progression builds its scans
// from the colour space. The saved parameters are therefore written after the calls that would
// overwrite them.
bool compress(Encoder& enc, const std::vector<uint8_t>& rgb, const ThumbnailCoding& coding, int coarser,
              std::string& why) {
  installJpegErrors(enc.err);
  enc.c.err = &enc.err.pub;
  if (setjmp(enc.err.jump)) {
    why = enc.err.message;
    return false;
  }
  jpeg_compress_struct& c = enc.c;
  jpeg_create_compress(&c);
  enc.created = true;
  jpeg_mem_dest(&c, &enc.buffer, &enc.size);
  c.image_width = static_cast<JDIMENSION>(coding.width);
  c.image_height = static_cast<JDIMENSION>(coding.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, static_cast<J_COLOR_SPACE>(coding.colourSpace));
  for (int k = 0; k < c.num_components; ++k) {
    const ThumbnailCoding::Component& from = coding.comp[static_cast<size_t>(k)];
    c.comp_info[k].component_id = from.id;
    c.comp_info[k].h_samp_factor = from.h;
    c.comp_info[k].v_samp_factor = from.v;
    c.comp_info[k].quant_tbl_no = from.table;
  }
  // Scale 100 gives back each step exactly; coarser steps stay baseline, which every thumbnail
  // reader decodes.
  const int scale = static_cast<int>(std::lround(100.0 * std::pow(1.25, coarser)));
  // With coarser = 2 the scale is lround(156.25) = 156, so a step of 16 becomes (16 * 156 + 50) /
  // 100 = 25. With coarser = 0 the cap at 255 is off, which keeps larger steps as they were.
  for (size_t t = 0; t < coding.tables.size(); ++t) {
    if (!coding.haveTable[t]) continue;
    unsigned int basic[DCTSIZE2];
    for (size_t i = 0; i < DCTSIZE2; ++i) basic[i] = coding.tables[t][i];
    jpeg_add_quant_table(&c, static_cast<int>(t), basic, scale, coarser > 0 ? TRUE : FALSE);
  }
  c.write_JFIF_header = coding.jfif ? TRUE : FALSE;
  c.JFIF_major_version = coding.jfifMajor;
  c.JFIF_minor_version = coding.jfifMinor;
  c.density_unit = coding.densityUnit;
  c.X_density = coding.xDensity;
  c.Y_density = coding.yDensity;
  c.write_Adobe_marker = coding.adobe ? TRUE : FALSE;
  c.restart_interval = coding.restartInterval;
  c.optimize_coding = TRUE;
  c.dct_method = JDCT_ISLOW;
  if (coding.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(c.next_scanline) * static_cast<size_t>(coding.width) * 3]);
    (void)jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  return true;
}

}  // namespace

bool readThumbnailCoding(const uint8_t* data, size_t size, ThumbnailCoding& coding, std::string& why) {
  Decoder dec;
  if (!readHeader(dec, data, size, why)) return false;
  const jpeg_decompress_struct& d = dec.d;
  const J_COLOR_SPACE cs = d.jpeg_color_space;
  if (!((cs == JCS_GRAYSCALE && d.num_components == 1) ||
        ((cs == JCS_YCbCr || cs == JCS_RGB) && d.num_components == 3))) {
    why = "its colour space is neither grey, YCbCr nor RGB";
    return false;
  }
  // Widened to 64 bits first, since two JPEG sides of up to 65535 multiply beyond int32. The limit
  // itself passes: 1024x1024 is exactly 2^20.
  if (int64_t{d.image_width} * d.image_height > kMaxThumbnailPixels) {
    why = "it is " + std::to_string(d.image_width) + "x" + std::to_string(d.image_height) +
          ", larger than a thumbnail";
    return false;
  }
  if (d.data_precision != 8) {
    why = "it has " + std::to_string(d.data_precision) + "-bit samples";
    return false;
  }
  copyParameters(d, coding);
  // A header can name a table it does not define, which would leave the encoder without one.
  // `coding` is already filled here, so its content counts only when true is returned.
  for (int c = 0; c < coding.components; ++c) {
    const int t = coding.comp[static_cast<size_t>(c)].table;
    if (t < 0 || t >= NUM_QUANT_TBLS || !coding.haveTable[static_cast<size_t>(t)]) {
      why = "a component's quantisation table is missing";
      return false;
    }
  }
  return true;
}

bool thumbnailPixels(const uint8_t* photo, size_t size, int32_t width, int32_t height,
                     std::vector<uint8_t>& rgb, std::string& why) {
  Decoder dec;
  if (!readHeader(dec, photo, size, why)) return false;
  const double pw = dec.d.image_width, ph = dec.d.image_height;
  // The photo fitted inside the thumbnail; a thumbnail of the photo's proportions to a pixel is
  // filled, as cameras and phones make them, others get the DCF thumbnail's black bars.
  const double s = std::min(width / pw, height / ph);
  // A 4000x2250 photo for 160x120 has s = 0.04 and becomes 160x90, with 15 black rows above and
  // below. The minimum of 1 keeps a very narrow photo from shrinking to nothing, as areaTaps
  // divides by this size.
  int32_t w = std::max<int32_t>(1, static_cast<int32_t>(std::lround(pw * s)));
  int32_t h = std::max<int32_t>(1, static_cast<int32_t>(std::lround(ph * s)));
  // A 4000x3000 photo for 160x121 comes to 160x120, one row short, and is stretched over the whole
  // height.
  if (w >= width - 1 && h >= height - 1) w = width, h = height;
  w = std::min(w, width);
  h = std::min(h, height);
  Decoder scaled;
  std::vector<uint8_t> picture;
  int32_t sw = 0, sh = 0;
  if (!decodeScaled(scaled, photo, size, w, h, picture, sw, sh, why)) return false;
  rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  shrinkInto(picture, sw, sh, rgb, width, (width - w) / 2, (height - h) / 2, w, h);
  return true;
}

bool encodeThumbnail(const std::vector<uint8_t>& rgb, const ThumbnailCoding& coding, int coarser,
                     std::vector<uint8_t>& out, std::string& why) {
  // compress steps through the rows by coding.width without looking at the length of `rgb`, so a
  // shorter buffer would be read past its end.
  if (rgb.size() != static_cast<size_t>(coding.width) * static_cast<size_t>(coding.height) * 3) {
    why = "the pixels are not of the thumbnail's size";
    return false;
  }
  Encoder enc;
  if (!compress(enc, rgb, coding, coarser, why)) return false;
  out.assign(enc.buffer, enc.buffer + enc.size);
  return true;
}

}  // namespace ocu_tools
