/*
 * Decodes a PNG through libpng into rows at the file's own sample depth, gives the library an
 * 8-bit image of them, and later puts the treated changes into the same rows and encodes them
 * again. PngPhoto::State carries everything between these steps: read() fills rows, format and
 * chunks, libraryImage() reads the rows and write() edits them, so read() must have succeeded
 * first. The kept chunks are carried as bytes without being interpreted. libpng reports errors by
 * a long jump to the setjmp of the running read or encode, and the callbacks find the state
 * through the pointers given to libpng.
 */
#include "common/png_lossless.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ocu_tools {

namespace {

// A kept chunk with its own copy of the bytes, as libpng frees its list with the info structs. The
// location is libpng's flag for where the chunk stood.
struct Chunk {
  png_byte name[5];
  std::vector<png_byte> data;
  png_byte location;
};

// Ancillary chunks that libpng would otherwise parse: handled as unknown chunks they are kept
// byte for byte and written back where they stood (before PLTE, before IDAT, after IDAT).
const char kKeptChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "tEXt\0tIME\0zTXt\0tRNS";
constexpr int kKeptChunkCount = 18;  // the last one, tRNS, only when there is no palette
// Chunks that describe palette entries or palette sample sizes: meaningless once a palette image
// is written as RGB.
bool paletteOnly(const png_byte* name) {
  return !std::memcmp(name, "bKGD", 4) || !std::memcmp(name, "hIST", 4) ||
         !std::memcmp(name, "sBIT", 4);
}

}  // namespace

// The decoded image and the libpng handles of the read or write in progress. release() ends either
// kind, and the destructor calls it, so handles left by an exception are freed too.
struct PngPhoto::State {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  std::string path;
  std::string message;
  std::string refusal;  // a limit's error, ending the read
  // True while reading, so a libpng warning there refuses the file; encode turns it off, and
  // warnings then pass unnoticed.
  bool warningsFail = true;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end = nullptr;
  // Which destroy function release() must call; set before the struct is created.
  bool reading = true;

  int32_t width = 0, height = 0;
  int depth = 8;        // sample bits in the file (palette images: 8 after expansion)
  int colourType = 0;   // of the output
  int interlace = PNG_INTERLACE_NONE;
  int channels = 3;
  bool palette = false;
  size_t rowBytes = 0;
  std::vector<std::vector<uint8_t>> rows;  // one per image row, empty until libpng fills it
  std::vector<png_bytep> rowPointers;
  std::vector<Chunk> chunks;
  std::vector<uint8_t>* out = nullptr;

  ~State() { release(); }
  void release() {
    if (png && reading) png_destroy_read_struct(&png, info ? &info : nullptr, end ? &end : nullptr);
    if (png && !reading) png_destroy_write_struct(&png, info ? &info : nullptr);
    png = nullptr;
    info = end = nullptr;
  }
  // Row `y`, allocated (zeroed) on first use.
  png_bytep row(int32_t y) {
    std::vector<uint8_t>& r = rows[static_cast<size_t>(y)];
    if (r.empty()) r.assign(rowBytes, 0);
    return rowPointers[static_cast<size_t>(y)] = r.data();
  }
  // Sample `c` of pixel (x, y), whatever the depth.
  int sample(int32_t x, int32_t y, int c) const {
    const uint8_t* r = rowPointers[static_cast<size_t>(y)];
    const size_t i = (static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)) *
                     (depth == 16 ? 2 : 1);
    // PNG stores 16-bit samples high byte first. Depths below 8 are unpacked to a byte per sample,
    // so they read like 8.
    return depth == 16 ? r[i] << 8 | r[i + 1] : r[i];
  }
  void setSample(int32_t x, int32_t y, int c, int v) {
    uint8_t* r = rowPointers[static_cast<size_t>(y)];
    const size_t i = (static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)) *
                     (depth == 16 ? 2 : 1);
    if (depth == 16) {
      r[i] = static_cast<uint8_t>(v >> 8);
      r[i + 1] = static_cast<uint8_t>(v);
    } else {
      r[i] = static_cast<uint8_t>(v);
    }
  }
  int maxSample() const { return (1 << depth) - 1; }
};

namespace {

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngPhoto::State*>(png_get_error_ptr(png));
  s->message = message ? message : "unknown error";
  // Does not return: control goes to the setjmp in read() or encode(), so the message has to be
  // stored before it.
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngPhoto::State*>(png_get_error_ptr(png));
  if (s->warningsFail) onError(png, message);
}

void readBytes(png_structp png, png_bytep out, size_t n) {
  auto* s = static_cast<PngPhoto::State*>(png_get_io_ptr(png));
  if (n > s->bytes.size() - s->pos) png_error(png, "the file ends early");
  std::memcpy(out, s->bytes.data() + s->pos, n);
  s->pos += n;
}

void writeBytes(png_structp png, png_bytep data, size_t n) {
  auto* s = static_cast<PngPhoto::State*>(png_get_io_ptr(png));
  // No C++ exception may cross libpng's frames: a full memory ends the write as libpng would.
  bool full = false;
  try {
    s->out->insert(s->out->end(), data, data + n);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  // Outside the handler, since a long jump out of a catch block would leave the exception
  // unfinished.
  if (full) png_error(png, "Out of memory");
}

// The rows as libpng decodes them, each allocated when the data reaches it: for an interlaced
// image when its first pass does, as png_read_image would visit them.
void readRows(PngPhoto::State& s, int passes) {
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < s.height; ++y) {
      // An Adam7 image takes seven passes, and a row gets its memory in the first pass that holds
      // pixels of it; later passes fill in the same row. The calls with null still have to be
      // made, to keep libpng's row count going.
      const bool inPass = passes == 1 || PNG_ROW_IN_INTERLACE_PASS(y, pass);
      png_read_row(s.png, inPass ? s.row(y) : nullptr, nullptr);
    }
  for (int32_t y = 0; y < s.height; ++y) (void)s.row(y);  // rows no pass reached
}

void flushNothing(png_structp) {}

void collectChunks(png_structp png, png_infop info, bool palette, std::vector<Chunk>& out) {
  png_unknown_chunkp list = nullptr;
  const int n = png_get_unknown_chunks(png, info, &list);
  for (int i = 0; i < n; ++i) {
    if (palette && paletteOnly(list[i].name)) continue;
    Chunk c;
    std::memcpy(c.name, list[i].name, 5);
    c.data.assign(list[i].data, list[i].data + list[i].size);
    c.location = list[i].location;
    out.push_back(std::move(c));
  }
}

// Everything that may jump back from libpng, in a frame of its own.
bool encode(PngPhoto::State& s, png_unknown_chunk* unknown, int count, std::string& error) {
  s.reading = false;
  s.warningsFail = false;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    s.release();
    error = s.path + ": cannot start the PNG encoder";
    return false;
  }
  if (setjmp(png_jmpbuf(s.png))) {
    s.release();
    error = s.path + ": PNG writing failed: " + s.message;
    return false;
  }
  png_set_write_fn(s.png, &s, writeBytes, flushNothing);
  // On writing, libpng leaves out chunks not marked safe to copy, gAMA for one, unless told to
  // keep them all.
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
               s.depth, s.colourType, s.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (count > 0) png_set_unknown_chunks(s.png, s.info, unknown, count);
  png_write_info(s.png, s.info);
  // Below depth 8 the rows hold one byte per sample; packing makes them the file's dense form
  // again.
  if (s.depth < 8) png_set_packing(s.png);
  if (s.interlace != PNG_INTERLACE_NONE) (void)png_set_interlace_handling(s.png);
  png_write_image(s.png, s.rowPointers.data());
  png_write_end(s.png, s.info);
  s.release();
  return true;
}

}  // namespace

PngPhoto::PngPhoto() : s_(std::make_unique<State>()) {}
PngPhoto::~PngPhoto() = default;
int32_t PngPhoto::width() const { return s_->width; }
int32_t PngPhoto::height() const { return s_->height; }

bool PngPhoto::read(std::vector<uint8_t> bytes, const std::string& path, std::string& error,
                    const InputLimits& limits) {
  State& s = *s_;
  s.bytes = std::move(bytes);
  s.path = path;
  s.pos = 0;
  s.refusal.clear();
  s.reading = true;
  s.warningsFail = true;
  // The colour type sits at a fixed place of the IHDR chunk, which must come first.
  const bool palettePng = s.bytes.size() > 25 && s.bytes[25] == PNG_COLOR_TYPE_PALETTE;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (s.png) s.end = png_create_info_struct(s.png);
  if (!s.png || !s.info || !s.end) {
    s.release();
    error = path + ": cannot start the PNG decoder";
    return false;
  }
  // libpng errors from the calls below come back here. A refusal by the pixel limit is reported
  // first, then a lack of memory, then libpng's own message.
  if (setjmp(png_jmpbuf(s.png))) {
    s.release();
    if (!s.refusal.empty())
      error = s.refusal;
    else if (s.message == "Out of memory" || s.message == "Insufficient memory")
      error = notEnoughMemory(path, s.width, s.height);
    else
      error = path + ": not a readable PNG file: " + s.message;
    return false;
  }
  png_set_read_fn(s.png, &s, readBytes);
  png_set_crc_action(s.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_user_limits(s.png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(s.png, 64u << 20);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  // A palette image's tRNS is left off the list, so that libpng reads it and can turn it into
  // alpha below; with other images it is carried along as bytes, and no alpha channel is added.
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_ALWAYS,
                              reinterpret_cast<png_const_bytep>(kKeptChunks),
                              palettePng ? kKeptChunkCount - 1 : kKeptChunkCount);
  png_read_info(s.png, s.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  // Checked before any row is allocated; png_error only serves to leave through the handler above,
  // which prefers the refusal's text.
  if (pixelsOverLimit(path, w, h, limits, s.refusal)) png_error(s.png, "image too large");
  s.width = static_cast<int32_t>(w);
  s.height = static_cast<int32_t>(h);
  s.interlace = interlace;
  s.palette = type == PNG_COLOR_TYPE_PALETTE;
  if (s.palette) {
    // Treated colours need not be in the palette, so the image is expanded and written back as
    // 8-bit RGB, or RGBA when it has tRNS.
    png_set_palette_to_rgb(s.png);
    const bool alpha = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    if (alpha) png_set_tRNS_to_alpha(s.png);
    s.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    s.depth = 8;
  } else {
    if (depth < 8) png_set_packing(s.png);
    s.colourType = type;
    s.depth = depth;
  }
  const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(s.png) : 1;
  png_read_update_info(s.png, s.info);
  // Asked for after png_read_update_info, since the transforms change both: a palette pixel
  // becomes 3 or 4 bytes.
  s.channels = png_get_channels(s.png, s.info);
  s.rowBytes = png_get_rowbytes(s.png, s.info);
  s.rows.assign(static_cast<size_t>(s.height), {});
  s.rowPointers.assign(static_cast<size_t>(s.height), nullptr);
  readRows(s, passes);
  png_read_end(s.png, s.end);
  s.chunks.clear();
  collectChunks(s.png, s.info, s.palette, s.chunks);
  // Chunks that follow the image data are in the second info struct.
  collectChunks(s.png, s.end, s.palette, s.chunks);
  s.release();
  return true;
}

void PngPhoto::libraryImage(ChromaOrder order, YuvImage& image) const {
  const State& s = *s_;
  const int grey = s.colourType == PNG_COLOR_TYPE_GRAY || s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const int top = s.maxSample();
  std::vector<uint8_t> rgb(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3);
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x) {
      uint8_t* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 3];
      for (int c = 0; c < 3; ++c) {
        // Grey images repeat their one channel; alpha is not looked at.
        const int v = s.sample(x, y, grey ? 0 : c);
        // Rounded scaling to 8 bits: a 16-bit 32768 gives (32768 * 255 + 32767) / 65535 = 128, and
        // a 1-bit 1 gives 255.
        px[c] = static_cast<uint8_t>(top == 255 ? v : (v * 255 + top / 2) / top);
      }
    }
  evenImageFromRgb(rgb.data(), s.width, s.height, order, image);
}

// Changes the decoded rows in place for masked pixels only, then encodes them all. Samples outside
// the mask keep their full depth, and an alpha channel is never written to.
bool PngPhoto::write(const YuvImage& before, const YuvImage& after, const ChangeMask& mask,
                     std::vector<uint8_t>& out, RewriteStats& /*stats*/, std::string& error) {
  State& s = *s_;
  const bool grey = s.colourType == PNG_COLOR_TYPE_GRAY || s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const double scale = s.maxSample() / 255.0;
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x) {
      if (!mask.changed[static_cast<size_t>(y) * static_cast<size_t>(mask.width) + static_cast<size_t>(x)])
        continue;
      if (grey) {
        const size_t li = static_cast<size_t>(y) * static_cast<size_t>(after.width) + static_cast<size_t>(x);
        // The luma difference is added to the file's sample, scaled to its depth: +3 becomes 771
        // at 16 bits, where scale is 257. Adding a difference keeps the low bits that the 8-bit
        // image lost.
        const long v = s.sample(x, y, 0) + std::lround((double(after.luma[li]) - double(before.luma[li])) * scale);
        s.setSample(x, y, 0, static_cast<int>(std::clamp(v, 0L, long(s.maxSample()))));
        continue;
      }
      // At the file's own depth: the photo's samples on the 8-bit scale and back.
      double own[3], now[3];
      // A 16-bit 51400 becomes 200.0; other values carry a fraction, which treatedPixel gets as
      // well.
      for (int c = 0; c < 3; ++c) own[c] = s.sample(x, y, c) / scale;
      treatedPixel(before, after, x, y, own, now);
      for (int c = 0; c < 3; ++c) {
        const long v = std::lround(now[c] * scale);
        s.setSample(x, y, c, static_cast<int>(std::clamp(v, 0L, long(s.maxSample()))));
      }
    }

  std::vector<png_unknown_chunk> unknown(s.chunks.size());
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    std::memcpy(unknown[i].name, s.chunks[i].name, 5);
    // Points into s.chunks, which has to stay as it is until encode returns.
    unknown[i].data = s.chunks[i].data.data();
    unknown[i].size = s.chunks[i].data.size();
    unknown[i].location = s.chunks[i].location;
  }
  out.clear();
  s.out = &out;
  const bool ok = encode(s, unknown.data(), static_cast<int>(unknown.size()), error);
  s.out = nullptr;
  return ok;
}

}  // namespace ocu_tools
