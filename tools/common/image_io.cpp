/*
 * Reads and writes PNG, JPEG and raw NV21/NV12 pictures, held either as packed RGB or as a luma
 * plane with interleaved chroma at half resolution. Reading loads the whole file, checks its size
 * against the limits before pixel memory is allocated, then decodes. Writing encodes into memory
 * and ends in writeFileReplacing, which fills a temporary file beside the destination and renames
 * it into place. The name of that temporary file sits in globals shared with a signal handler,
 * which have room for one write at a time, so writes must follow one another. Between the two, the
 * pixel functions compare a picture before and after treatment, working in 2x2 blocks because each
 * block shares one chroma pair.
 */
#include "common/image_io.h"

#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/file_identity.h"

namespace ocu_tools {
namespace {

// Shared by both JPEG writers, so a picture is compressed alike whether it starts as planes or as
// RGB.
constexpr int kJpegQuality = 95;

// The cast to unsigned char matters: tolower is undefined for negative values, which a byte of a
// UTF-8 name gives where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length test comes first because the subtraction is unsigned and would wrap for a name
// shorter than the suffix.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads errno at the time of the call, so it must run before any other call that could change
// errno.
std::string sysError() { return std::strerror(errno); }

bool readFile(const std::string& path, std::vector<uint8_t>& data, std::string& error,
              const InputLimits& limits) {
  return readInputFile(path, limits.maxInputBytes, data, error);
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  return writeFileReplacing(path, data, size, error);
}

// Both sides are bounded before the product is taken, so the multiplication sees only limited
// values.
bool sizeAcceptable(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// A size read from a file's header: within the limits, and at least 2x2 where `small` says so.
bool sizeReadable(const std::string& path, int64_t w, int64_t h, bool small,
                  const InputLimits& limits, std::string& error) {
  // PNG decoding asks for `small` and JPEG decoding does not: a 1x8 PNG is refused here, while a
  // 1x8 JPEG goes on to the pixel limit.
  if (w <= 0 || h <= 0 || (small && (w < 2 || h < 2))) {
    error = path + ": unsupported size " + sizeText(w, h);
    return false;
  }
  return !pixelsOverLimit(path, w, h, limits, error);
}

// Owns one turbojpeg handle and destroys it on every way out of a function. The handle may be null
// when creation failed, so users test `h` first; copying is forbidden because two owners would
// destroy it twice.
struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

std::string tjMessage(tjhandle h) {
  const char* m = tjGetErrorStr2(h);
  return m ? m : "unknown error";
}

// Writes what a turbojpeg compression gave (`compressed`: it succeeded) and frees its buffer.
bool writeCompressed(const std::string& path, bool compressed, const TjHandle& tj,
                     unsigned char* out, unsigned long outSize, std::string& error) {
  // The callers pass a null buffer that turbojpeg allocates itself, so after a failure it can be
  // null or allocated.
  if (!compressed) {
    error = path + ": JPEG encoding failed: " + tjMessage(tj.h);
    if (out) tjFree(out);
    return false;
  }
  // The result is held in a variable so that the buffer is freed whether or not the write
  // succeeds.
  const bool ok = writeFile(path, out, outSize, error);
  tjFree(out);
  return ok;
}

// Hands the planes to the encoder without a detour through RGB, which would round the samples
// again. The interleaved chroma is first split in two, since the encoder wants separate U and V
// planes. Width and height must be even: 5 columns would need 3 chroma samples in 4:2:0, and w / 2
// gives 2.
bool writeJpegFromYuv(const std::string& path, const YuvImage& image, std::string& error) {
  TjHandle tj(tjInitCompress());
  if (!tj.h) {
    error = path + ": cannot start the JPEG encoder";
    return false;
  }
  const int w = image.width, h = image.height, cw = w / 2, ch = h / 2;
  std::vector<uint8_t> u(static_cast<size_t>(cw) * static_cast<size_t>(ch)), v(u.size());
  for (int r = 0; r < ch; ++r) {
    const uint8_t* in = &image.chroma[static_cast<size_t>(r) * static_cast<size_t>(w)];
    for (int c = 0; c < cw; ++c) {
      const size_t o = static_cast<size_t>(r) * static_cast<size_t>(cw) + static_cast<size_t>(c);
      // In kVU order V comes first: for c = 3, V is byte 6 of the chroma row and U is byte 7. In
      // the other order they change places.
      u[o] = image.order == ChromaOrder::kVU ? in[2 * c + 1] : in[2 * c];
      v[o] = image.order == ChromaOrder::kVU ? in[2 * c] : in[2 * c + 1];
    }
  }
  const unsigned char* planes[3] = {image.luma.data(), u.data(), v.data()};
  int strides[3] = {w, cw, cw};
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const bool compressed = tjCompressFromYUVPlanes(tj.h, planes, w, strides, h, TJSAMP_420, &out,
                                                 &outSize, kJpegQuality, TJFLAG_ACCURATEDCT) == 0;
  return writeCompressed(path, compressed, tj, out, outSize, error);
}

// Leaves the colour conversion and the 4:2:0 subsampling to turbojpeg, so odd sizes work here,
// unlike in writeJpegFromYuv.
bool writeJpegFromRgb(const std::string& path, const std::vector<uint8_t>& rgb, int32_t w,
                      int32_t h, std::string& error) {
  TjHandle tj(tjInitCompress());
  if (!tj.h) {
    error = path + ": cannot start the JPEG encoder";
    return false;
  }
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const bool compressed = tjCompress2(tj.h, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &outSize,
                                     TJSAMP_420, kJpegQuality, TJFLAG_ACCURATEDCT) == 0;
  return writeCompressed(path, compressed, tj, out, outSize, error);
}

// Works in two steps of libpng's simplified interface: the first reads the header, so that the
// size can be refused before rgb grows to w * h * 3 bytes, and the second decodes. Width and
// height are set only on success, but rgb may already be resized when decoding fails.
bool decodePng(const std::vector<uint8_t>& data, const std::string& path,
               std::vector<uint8_t>& rgb, int32_t& width, int32_t& height, std::string& error,
               const InputLimits& limits) {
  png_image png;
  // libpng requires the structure to be zeroed and its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
    error = path + ": not a readable PNG file: " + png.message;
    png_image_free(&png);
    return false;
  }
  const int64_t w = png.width, h = png.height;
  if (!sizeReadable(path, w, h, true, limits, error)) {
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_RGB;  // alpha is composited over black, grey expanded
  // The zero fill is what makes the background black: with no background colour passed below,
  // libpng composites transparent pixels over whatever the buffer already holds.
  rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  if (!png_image_finish_read(&png, nullptr, rgb.data(), static_cast<png_int_32>(w * 3), nullptr)) {
    error = path + ": PNG decoding failed: " + png.message;
    png_image_free(&png);
    return false;
  }
  png_image_free(&png);
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

bool decodeJpegRgb(const std::vector<uint8_t>& data, const std::string& path,
                   std::vector<uint8_t>& rgb, int32_t& width, int32_t& height, std::string& error,
                   const InputLimits& limits) {
  // Checks the compressed bytes before a decoder is created; the size is checked once more below,
  // from the header as turbojpeg reads it.
  if (!jpegWithinLimits(data.data(), data.size(), path, limits, error)) return false;
  TjHandle tj(tjInitDecompress());
  // The header call has to be given places for the subsampling and colour space, but the output is
  // RGB whatever they are.
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (!tj.h || tjDecompressHeader3(tj.h, data.data(), static_cast<unsigned long>(data.size()), &w,
                                   &h, &subsamp, &colorspace) != 0) {
    error = path + ": not a readable JPEG file";
    return false;
  }
  if (!sizeReadable(path, w, h, false, limits, error)) return false;
  rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  if (tjDecompress2(tj.h, data.data(), static_cast<unsigned long>(data.size()), rgb.data(), w,
                    w * 3, h, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) {
    error = path + ": JPEG decoding failed: " + tjMessage(tj.h);
    return false;
  }
  width = w;
  height = h;
  return true;
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, int32_t w, int32_t h,
              std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(w);
  png.height = static_cast<png_uint_32>(h);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // This first pass only measures: it compresses the picture without storing it and sets size. The
  // second pass compresses it again into a buffer of exactly that length, which costs time but
  // avoids guessing a bound.
  if (!png_image_write_get_memory_size(png, size, 0, rgb.data(), w * 3, nullptr)) {
    error = path + ": PNG writing failed: " + png.message;
    png_image_free(&png);
    return false;
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgb.data(), w * 3, nullptr)) {
    error = path + ": PNG writing failed: " + png.message;
    png_image_free(&png);
    return false;
  }
  png_image_free(&png);
  return writeFile(path, out.data(), size, error);
}

}  // namespace

// Looks for the exact value 1, which is what changedPixels stores for a changed pixel.
bool ChangeMask::any() const {
  return std::find(changed.begin(), changed.end(), uint8_t{1}) != changed.end();
}

// Marks a pixel when its own luma or the chroma pair of its 2x2 block differs, so one changed pair
// marks all four pixels. The mask may be smaller than the pictures, for instance without a padded
// last column, which is why rows step by before.width and not by width. Both pictures must have
// the same size and chroma order.
ChangeMask changedPixels(const YuvImage& before, const YuvImage& after, int32_t width,
                         int32_t height) {
  ChangeMask m;
  m.width = width;
  m.height = height;
  m.changed.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  const size_t stride = static_cast<size_t>(before.width);
  for (int32_t y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * stride;
    const size_t crow = static_cast<size_t>(y / 2) * stride;
    uint8_t* out = &m.changed[static_cast<size_t>(y) * static_cast<size_t>(width)];
    for (int32_t x = 0; x < width; ++x) {
      // With a stride of 8, pixel (5, 3) has its luma at 24 + 5 = 29 and its chroma pair at 8 + 4
      // = 12 and 13.
      const size_t c = crow + static_cast<size_t>(x & ~1);
      out[x] = before.luma[row + static_cast<size_t>(x)] != after.luma[row + static_cast<size_t>(x)] ||
               before.chroma[c] != after.chroma[c] || before.chroma[c + 1] != after.chroma[c + 1];
    }
  }
  return m;
}

// Undoes in `after` whatever is not a real change inside a disc. A block counts as treated when at
// least one of its luma values moved by 2 or more and its centre lies in a disc. Chroma is kept or
// restored for the whole block, luma for each pixel: with moves of 0, 1, 5 and 0 only the 5 stays,
// along with the new chroma. A block where only the chroma changed is restored, and with no discs
// every block is.
void keepTreatedChanges(const YuvImage& before, YuvImage& after, const std::vector<Disc>& discs) {
  auto inside = [&](double x, double y) {
    for (const Disc& d : discs)
      if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.radius * d.radius) return true;
    return false;
  };
  const size_t w = static_cast<size_t>(after.width);
  // The same threshold as lumaMove in treatedPixel; the two must agree on what counts as a move.
  auto moved = [&](size_t i) { return std::abs(int(after.luma[i]) - int(before.luma[i])) >= 2; };
  for (int32_t y = 0; y + 1 < after.height; y += 2) {
    for (int32_t x = 0; x + 1 < after.width; x += 2) {
      const size_t i[4] = {static_cast<size_t>(y) * w + static_cast<size_t>(x),
                           static_cast<size_t>(y) * w + static_cast<size_t>(x) + 1,
                           static_cast<size_t>(y + 1) * w + static_cast<size_t>(x),
                           static_cast<size_t>(y + 1) * w + static_cast<size_t>(x) + 1};
      // The half added to x and y gives the middle of the four pixel centres: the block at (4, 6)
      // is tested at (4.5, 6.5).
      const bool treated = (moved(i[0]) || moved(i[1]) || moved(i[2]) || moved(i[3])) &&
                           inside(x + 0.5, y + 0.5);
      for (size_t k : i)
        if (!treated || !moved(k)) after.luma[k] = before.luma[k];
      if (!treated) {
        const size_t c = static_cast<size_t>(y / 2) * w + static_cast<size_t>(x);
        after.chroma[c] = before.chroma[c];
        after.chroma[c + 1] = before.chroma[c + 1];
      }
    }
  }
}

// Rounds each odd side up to even by repeating the last column or row, so a 5x3 picture becomes
// 6x4. It converts two rows at a time because each chroma row is made from a pair of luma rows.
void evenImageFromRgb(const uint8_t* rgb, int32_t width, int32_t height, ChromaOrder order,
                      YuvImage& image) {
  const int32_t ew = (width + 1) & ~1, eh = (height + 1) & ~1;
  image.allocate(ew, eh, order);
  const size_t inStride = static_cast<size_t>(width) * 3, outStride = static_cast<size_t>(ew) * 3;
  std::vector<uint8_t> pair(outStride * 2);
  for (int32_t y = 0; y < eh; y += 2) {
    for (int r = 0; r < 2; ++r) {
      // For a height of 3, the second row of the pair at y = 2 would be row 3; the clamp repeats
      // row 2 instead of reading past the input.
      const int32_t sy = std::min(y + r, height - 1);
      uint8_t* out = &pair[static_cast<size_t>(r) * outStride];
      std::memcpy(out, rgb + static_cast<size_t>(sy) * inStride, inStride);
      // At most one column is ever added, so one copied pixel is enough: for width 5, bytes 12 to
      // 14 are repeated at 15 to 17.
      if (ew != width) std::memcpy(out + inStride, out + inStride - 3, 3);
    }
    rgbToNv(pair.data(), ew, 2, order, &image.luma[static_cast<size_t>(y) * static_cast<size_t>(ew)],
            ew, &image.chroma[static_cast<size_t>(y / 2) * static_cast<size_t>(ew)], ew);
  }
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& data, std::string& error,
                   int64_t maxBytes) {
  return readInputFile(path, maxBytes, data, error);
}

namespace {

// The temporary file of the write under way, removed if SIGINT, SIGTERM or SIGHUP comes before
// it is renamed into place. The handler only unlinks the name kept here (async-signal-safe) and
// lets the signal end the process as it would have without the handler: a shell then sees 130
// or 143, and a loop of it in a script stops on Ctrl-C. The name is set and cleared, and the
// handlers installed and put back, with those signals blocked.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];
// A fixed array rather than a std::string, because a signal handler must not touch anything that
// may allocate or be halfway through a change.
char gTemporary[PATH_MAX];
volatile sig_atomic_t gTemporarySet = 0;
struct sigaction gPrevious[kSignalCount];
// Marks the signals whose handler was really replaced, so that ignored ones, or those where
// installing failed, are not put back from an unset gPrevious entry.
volatile sig_atomic_t gInstalled[kSignalCount];

// Runs with all three signals blocked by its sa_mask, so a second one cannot interrupt the
// clean-up. Only the arriving signal gets its previous disposition back here; unregisterTemporary
// restores the others if the process lives on. In that case the write goes on to a file without a
// name, and the rename then reports the failure.
void removeTemporaryAndDie(int sig) {
  if (gTemporarySet) {
    ::unlink(gTemporary);
    gTemporarySet = 0;
  }
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kCleanupSignals[i] == sig && gInstalled[i]) {
      ::sigaction(sig, &gPrevious[i], nullptr);
      gInstalled[i] = 0;
    }
  // Blocked while this handler runs, the signal raised again is delivered with the previous
  // disposition as soon as it returns: by default the process ends by it.
  ::raise(sig);
}

// Holds the clean-up signals back for the calling thread during a scope. The destructor restores
// the saved mask instead of unblocking, so a signal that the caller had already blocked stays
// blocked.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// With the signals blocked. A signal that the process ignores (nohup, a background job) stays
// ignored.
void registerTemporary(const char* name) {
  const size_t n = std::strlen(name);
  if (n >= sizeof gTemporary) return;  // longer than any path the kernel takes
  std::memcpy(gTemporary, name, n + 1);
  // Set only once the name is complete, since the flag is what tells the handler that it may
  // unlink.
  gTemporarySet = 1;
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction now;
    // A null new action makes this a pure query of the current disposition.
    if (::sigaction(kCleanupSignals[i], nullptr, &now) != 0) continue;
    // The flag is tested first because sa_handler is only meaningful without SA_SIGINFO; with it
    // the other member of the structure, which may share the storage, holds the function.
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = removeTemporaryAndDie;
    sigemptyset(&ours.sa_mask);
    // Blocks all three during the handler, so a SIGTERM during the handling of a SIGINT waits its
    // turn.
    for (int sig : kCleanupSignals) sigaddset(&ours.sa_mask, sig);
    ours.sa_flags = SA_RESTART;
    gPrevious[i] = now;
    if (::sigaction(kCleanupSignals[i], &ours, nullptr) == 0) gInstalled[i] = 1;
  }
}

// With the signals blocked: a signal that came meanwhile is delivered as before once they are
// unblocked.
void unregisterTemporary() {
  gTemporarySet = 0;
  for (size_t i = 0; i < kSignalCount; ++i)
    if (gInstalled[i]) {
      ::sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
      gInstalled[i] = 0;
    }
}

// Errors that mean attributes are unsupported or not permitted here. Anything else, such as a full
// disk, makes the copy fail and with it the whole write.
bool quietXattrError(int e) { return e == ENOTSUP || e == EPERM || e == EACCES || e == ENOSYS; }

// The extended attributes of `from` onto the open file; those the file system or the user's
// rights do not allow are skipped quietly.
bool copyExtendedAttributes(const std::string& from, int fd, std::string& why) {
  std::vector<char> names;
  // The list can grow between the call that measures it and the call that reads it, which gives
  // ERANGE. The loop then measures again, giving up after five tries.
  for (int attempt = 0;; ++attempt) {
    const ssize_t n = ::listxattr(from.c_str(), nullptr, 0);
    if (n < 0) return quietXattrError(errno) ? true : (why = sysError(), false);
    if (n == 0) return true;
    names.resize(static_cast<size_t>(n));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE || attempt > 3)
      return quietXattrError(errno) ? true : (why = sysError(), false);
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const char* name = &names[at];
    // The names are packed one after another, each ended by a zero byte: for "user.a" and "user.b"
    // the position goes 0, 7, 14. Moving on before the value is read lets `continue` below skip an
    // attribute without looping on it.
    at += std::strlen(name) + 1;
    ssize_t n = ::getxattr(from.c_str(), name, nullptr, 0);
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      n = ::getxattr(from.c_str(), name, value.data(), value.size());
    }
    if (n < 0) {
      // ENODATA means that the attribute was removed after the names were listed, so there is
      // nothing left to copy.
      if (quietXattrError(errno) || errno == ENODATA) continue;
      why = std::string("cannot read its extended attribute ") + name + ": " + sysError();
      return false;
    }
    if (::fsetxattr(fd, name, value.data(), static_cast<size_t>(n), 0) != 0 &&
        !quietXattrError(errno)) {
      why = std::string("cannot keep its extended attribute ") + name + ": " + sysError();
      return false;
    }
  }
  return true;
}

// The replaced file's owner, group, extended attributes and mode onto the new one, as cp -p
// keeps them: an owner or group that cannot be given (a user's run over another user's file) is
// left as it comes, and the set-user-ID or set-group-ID bit goes with it.
bool keepAttributes(const std::string& from, const struct stat& old, int fd, std::string& why) {
  mode_t mode = old.st_mode & 07777;
  // When owner and group cannot both be set, the group alone is tried; -1 leaves the owner as it
  // is.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  struct stat now;
  // What the file really got is read back instead of being inferred from the results of fchown.
  if (::fstat(fd, &now) != 0) {
    why = sysError();
    return false;
  }
  // A program with mode 04755 whose owner could not be kept becomes 0755; otherwise it would run
  // with the rights of a different user than before.
  if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  if (!copyExtendedAttributes(from, fd, why)) return false;
  // The mode comes last: a change of owner can clear the set-ID bits, and a mode without write
  // permission, such as 0444, could stop the attributes from being set.
  if (::fchmod(fd, mode) != 0) {
    why = sysError();
    return false;
  }
  return true;
}

}  // namespace

// Replaces or creates a file in one step: the data goes to a temporary file, which gets its
// attributes, is flushed and closed, and only then is renamed. Until the rename the destination is
// untouched, so a failure at any earlier step leaves the old file as it was.
bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                        std::string& error) {
  // A symbolic link is followed: the file behind it is replaced, and the link stays a link.
  std::string target;
  if (!followLinks(path, target, error)) return false;
  struct stat old;
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) {
    PathIdentity id = identifyPath(path);
    error = path + ": is " + pathTypeName(id.type) + ", not a file that can be replaced";
    return false;
  }
  // The temporary file sits in the destination's directory so that the rename stays on one
  // file system and is atomic: readers see the old file or the whole new one, never a part.
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // For "photos/cat.jpg" this gives "photos/.cat.jpg.XXXXXX"; without a slash the directory part
  // is empty and the file lands in the current directory.
  std::string tmp = dir + "." + base + ".XXXXXX";
  // mkstemp replaces the X characters in place, so it needs a writable buffer ended by a zero
  // byte.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = -1;
  {
    // Creation and registration form one step for the signals; one arriving between them would
    // leave a stray file that the handler knows nothing about.
    SignalsBlocked blocked;
    fd = ::mkstemp(name.data());
    if (fd >= 0) registerTemporary(name.data());
  }
  if (fd < 0) {
    error = path + ": cannot create: " + sysError();
    return false;
  }
  tmp.assign(name.data());
  size_t done = 0;
  bool ok = true;
  // A write may take only part of the data, so it goes on from where the last one stopped; an
  // interrupted call is simply repeated. With size 0 the loop does not run and the result is an
  // empty file.
  while (ok && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // Taken at once, before fsync, close or any other call can overwrite errno.
  std::string why = ok ? std::string() : sysError();
  if (ok && replacing) {
    // A replaced file keeps its owner, group, mode and extended attributes: the photo is
    // replaced, not its attributes.
    ok = keepAttributes(target, old, fd, why);
  } else if (ok) {
    // New files get the usual permissions (0666 less the umask), not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644. The umask can only be read by setting it, hence the
    // pair of calls above.
    if (::fchmod(fd, 0666 & ~mask) != 0) {
      ok = false;
      why = sysError();
    }
  }
  // On the disk before it takes the old file's place: a crash right after the rename must not
  // leave an empty file where the photo was.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    why = sysError();
  }
  // Some file systems report a failed write only on close, so its result counts too; an earlier
  // reason is not overwritten.
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = sysError();
  }
  {
    // The rename and the forgetting of the name happen with the signals held back, so the handler
    // never sees a state between the two. The previous handlers are put back on failure as well.
    SignalsBlocked blocked;
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
      ok = false;
      why = sysError();
    }
    if (!ok) ::unlink(tmp.c_str());
    unregisterTemporary();
  }
  if (!ok) error = path + ": write error: " + why;
  return ok;
}

// Judges by the name alone, whatever the letter case, and never opens the file. rawOrder may be
// null and is written only for the two raw extensions, so for other names the caller's value
// stays.
FileFormat formatFromExtension(const std::string& path, ChromaOrder* rawOrder) {
  const std::string p = lower(path);
  if (endsWith(p, ".jpg") || endsWith(p, ".jpeg")) return FileFormat::kJpeg;
  if (endsWith(p, ".png")) return FileFormat::kPng;
  if (endsWith(p, ".nv21")) {
    if (rawOrder) *rawOrder = ChromaOrder::kVU;
    return FileFormat::kRaw;
  }
  if (endsWith(p, ".nv12")) {
    if (rawOrder) *rawOrder = ChromaOrder::kUV;
    return FileFormat::kRaw;
  }
  return FileFormat::kUnknown;
}

// Starts as a picture without colour, 128 being the neutral chroma value. The chroma plane has
// half as many bytes as the luma, 8 for a 4x4 picture, which is right only for even sides.
void YuvImage::allocate(int32_t w, int32_t h, ChromaOrder o) {
  width = w;
  height = h;
  order = o;
  luma.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  chroma.assign(luma.size() / 2, 128);
}

// Describes the picture for the library without copying it: the record points into the two planes,
// so it is valid only until they are reallocated or the image goes away. Both strides equal the
// width because the rows have no padding.
OImage YuvImage::record() {
  OImage img{};
  img.format = order == ChromaOrder::kVU ? kOIFormatNV21 : kOIFormatNV12;
  img.width = width;
  img.height = height;
  img.data[0] = luma.data();
  img.data[1] = chroma.data();
  img.stride[0] = width;
  img.stride[1] = width;
  return img;
}

// Swaps the bytes of each pair, so the colours stay the same and only their layout changes.
void YuvImage::setOrder(ChromaOrder o) {
  if (o == order) return;
  for (size_t i = 0; i + 1 < chroma.size(); i += 2) std::swap(chroma[i], chroma[i + 1]);
  order = o;
}

bool decodeRgbImage(const std::vector<uint8_t>& bytes, const std::string& path,
                    FileFormat format, std::vector<uint8_t>& rgb, int32_t& width,
                    int32_t& height, std::string& error, const InputLimits& limits) {
  if (format == FileFormat::kPng) return decodePng(bytes, path, rgb, width, height, error, limits);
  if (format == FileFormat::kJpeg)
    return decodeJpegRgb(bytes, path, rgb, width, height, error, limits);
  error = path + ": only PNG and JPEG files are read as RGB";
  return false;
}

bool readRgbImage(const std::string& path, FileFormat format, std::vector<uint8_t>& rgb,
                  int32_t& width, int32_t& height, std::string& error,
                  const InputLimits& limits) {
  std::vector<uint8_t> bytes;
  // For other formats the file is not opened at all; decodeRgbImage then gets no bytes and
  // supplies the error message.
  if (format == FileFormat::kPng || format == FileFormat::kJpeg) {
    if (!readFile(path, bytes, error, limits)) return false;
  }
  return decodeRgbImage(bytes, path, format, rgb, width, height, error, limits);
}

// A raw file has no header, so the size comes from the request, and the byte count is the only
// thing that can contradict it. `data` is the caller's buffer and holds the whole file afterwards.
bool readRawImage(const std::string& path, const ReadRequest& request, YuvImage& image,
                  std::vector<uint8_t>& data, std::string& error) {
  const int32_t w = request.rawWidth, h = request.rawHeight;
  // The lowest bit of w | h is set when either side is odd, so 640x481 is refused.
  if (!sizeAcceptable(w, h) || ((w | h) & 1)) {
    error = path + ": raw size " + sizeText(w, h) + " is not a positive even size within limits";
    return false;
  }
  if (pixelsOverLimit(path, w, h, request.limits, error)) return false;
  if (!readFile(path, data, error, request.limits)) return false;
  const size_t lumaSize = static_cast<size_t>(w) * static_cast<size_t>(h);
  // For 640x480 this is 307200 + 153600 = 460800 bytes.
  const size_t expected = lumaSize + lumaSize / 2;
  if (data.size() != expected) {
    error = path + ": expected " + std::to_string(expected) + " bytes for " + sizeText(w, h) +
            (request.order == ChromaOrder::kVU ? " NV21" : " NV12") + ", found " +
            std::to_string(data.size());
    return false;
  }
  image.allocate(w, h, request.order);
  std::memcpy(image.luma.data(), data.data(), lumaSize);
  std::memcpy(image.chroma.data(), data.data() + lumaSize, lumaSize / 2);
  return true;
}

void pixelRgb(const YuvImage& img, int32_t x, int32_t y, double rgb[3]) {
  const size_t li = static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x);
  const size_t ci = static_cast<size_t>(y / 2) * static_cast<size_t>(img.width) + static_cast<size_t>(x & ~1);
  const bool vu = img.order == ChromaOrder::kVU;
  yuvPixelToRgb(img.luma[li], img.chroma[ci + (vu ? 1 : 0)], img.chroma[ci + (vu ? 0 : 1)], rgb);
}

// Carries the treatment of one pixel over to the colour `photo`, in one of three ways: a block
// whose luma stayed put passes on its colour change, an unmoved pixel in a moved block keeps the
// photo's colour, and a moved pixel takes the treated colour.
void treatedPixel(const YuvImage& before, const YuvImage& after, int32_t x, int32_t y,
                  const double photo[3], double out[3]) {
  const size_t w = static_cast<size_t>(after.width);
  // How far a pixel's luma moved, 0 below 2 levels (the round trip's own noise).
  auto lumaMove = [&](int32_t px, int32_t py) {
    // A neighbour beyond the right or bottom edge counts as unmoved, so the block sum never reads
    // outside the planes.
    if (px >= after.width || py >= after.height) return 0;
    const size_t i = static_cast<size_t>(py) * w + static_cast<size_t>(px);
    const int d = std::abs(int(after.luma[i]) - int(before.luma[i]));
    return d >= 2 ? d : 0;
  };
  const int32_t bx = x & ~1, by = y & ~1;
  const int moved = lumaMove(bx, by) + lumaMove(bx + 1, by) + lumaMove(bx, by + 1) +
                    lumaMove(bx + 1, by + 1);
  const size_t li = static_cast<size_t>(y) * w + static_cast<size_t>(x);
  const size_t ci = static_cast<size_t>(y / 2) * w + static_cast<size_t>(bx);
  const bool vu = after.order == ChromaOrder::kVU;
  auto chroma = [&](const YuvImage& img, bool cr) {
    // Cr is the first byte of the pair in NV21 and the second in NV12, and Cb the reverse, so one
    // comparison covers all four cases.
    return double(img.chroma[ci + ((cr == vu) ? 0 : 1)]);
  };
  const double cb0 = chroma(before, false), cr0 = chroma(before, true);
  const double dcb = chroma(after, false) - cb0, dcr = chroma(after, true) - cr0;
  if (moved == 0) {
    // A change of colour alone: the photo's pixel moves with it.
    double a[3], b[3];
    yuvPixelToRgb(double(after.luma[li]), cb0 + dcb, cr0 + dcr, a);
    yuvPixelToRgb(double(before.luma[li]), cb0, cr0, b);
    // Only the difference between the two conversions is added, so detail that the photo has and
    // the 4:2:0 picture lacks survives. The sum is not clamped here.
    for (int c = 0; c < 3; ++c) out[c] = photo[c] + a[c] - b[c];
    return;
  }
  const int own = lumaMove(x, y);
  // The shared chroma changed for the neighbours' sake, so it must not tint this pixel.
  if (own == 0) {
    for (int c = 0; c < 3; ++c) out[c] = photo[c];
    return;
  }
  // The treated colour itself, not the photo plus a change: the library recoloured its own
  // 4:2:0 version of the pupil, whose red differs from each pixel's own (less red beside the
  // catchlight and at the rim), and adding its change to a pixel that was less red pushes it
  // past grey into teal.
  const double share = 4.0 * own / moved;
  // The block's chroma change is divided in proportion to each pixel's luma move. With moves of
  // 30, 10, 0 and 0 the shares are 3, 1, 0 and 0, which average 1, so the block as a whole keeps
  // the change it had; four equal moves give 1 each.
  yuvPixelToRgb(double(after.luma[li]), cb0 + share * dcb, cr0 + share * dcr, out);
}

std::vector<uint8_t> toRgb(const YuvImage& image) {
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  if (!rgb.empty())
    nvToRgb(image.luma.data(), image.width, image.chroma.data(), image.width, image.width,
            image.height, image.order, rgb.data());
  return rgb;
}

bool writeImage(const std::string& path, FileFormat format, ChromaOrder rawOrder,
                const YuvImage& image, std::string& error) {
  switch (format) {
    case FileFormat::kJpeg:
      return writeJpegFromYuv(path, image, error);
    case FileFormat::kPng:
      return writePng(path, toRgb(image), image.width, image.height, error);
    case FileFormat::kRaw: {
      // setOrder swaps the bytes in place, so it works on a copy and leaves the caller's image
      // alone.
      YuvImage copy = image;
      copy.setOrder(rawOrder);
      std::vector<uint8_t> data(copy.luma);
      // Chroma follows luma directly, the layout that readRawImage expects.
      data.insert(data.end(), copy.chroma.begin(), copy.chroma.end());
      return writeFile(path, data.data(), data.size(), error);
    }
    case FileFormat::kUnknown:
      break;
  }
  error = path + ": unknown image format";
  return false;
}

bool writeRgbImage(const std::string& path, FileFormat format, ChromaOrder rawOrder,
                   const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                   std::string& error) {
  // The encoders below read width * height * 3 bytes without a check of their own, so a buffer of
  // any other length is stopped here.
  if (!sizeAcceptable(width, height) ||
      rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    error = path + ": cannot write an image of size " + sizeText(width, height);
    return false;
  }
  switch (format) {
    case FileFormat::kJpeg:
      return writeJpegFromRgb(path, rgb, width, height, error);
    case FileFormat::kPng:
      return writePng(path, rgb, width, height, error);
    case FileFormat::kRaw: {
      // evenImageFromRgb would pad an odd size, and a raw file has no header to tell a reader of
      // the changed size, so it is refused instead.
      if ((width | height) & 1) {
        error = path + ": NV21/NV12 files need an even size, not " + sizeText(width, height);
        return false;
      }
      YuvImage image;
      evenImageFromRgb(rgb.data(), width, height, rawOrder, image);
      return writeImage(path, format, rawOrder, image, error);
    }
    case FileFormat::kUnknown:
      break;
  }
  error = path + ": unknown image format";
  return false;
}

// Accepts text such as "640x480" or "640X480". Width and height are written only when everything
// fits, so a failure leaves the caller's values unchanged.
bool parseSize(const std::string& text, int32_t& width, int32_t& height) {
  const size_t x = text.find_first_of("xX");
  // Refuses text with no separator or with one side missing, as in "x480" and "640x".
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  auto number = [](const std::string& s, int32_t& out) {
    // Six digits at most keep the sum far from overflow. The digit test also refuses signs, spaces
    // and a second separator: "640x480x2" leaves "480x2" as the height.
    if (s.empty() || s.size() > 6) return false;
    int64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v <= 0 || v > kMaxSide) return false;
    out = static_cast<int32_t>(v);
    return true;
  };
  int32_t w = 0, h = 0;
  if (!number(text.substr(0, x), w) || !number(text.substr(x + 1), h)) return false;
  // Each side can be within its limit while the product is not; the cast makes the multiplication
  // 64 bits wide.
  if (static_cast<int64_t>(w) * h > kMaxPixels) return false;
  width = w;
  height = h;
  return true;
}

}  // namespace ocu_tools
