// ocumend-sample: writes a deterministic synthetic portrait and its landmarks file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/image_io.h"
#include "portrait/portrait.h"

using namespace ocu_tools;

namespace {

// The ranges and defaults in this text are typed by hand, and the ranges appear again in the
// checks and messages of main, so a changed limit has to be edited in each place.
const char* const kUsage =
    "Usage: ocumend-sample OUT_IMAGE OUT_LANDMARKS [options]\n"
    "Paints a synthetic portrait (skin-toned faces, almond eye openings with sclera, iris and\n"
    "pupil with a catchlight, mild noise) and writes its face landmarks as JSON.\n"
    "The same options always give the same files.\n"
    "\n"
    "Options:\n"
    "  --size WxH              image size (default 640x480)\n"
    "  --faces N               number of faces, 0 to 64, laid out on a grid (default 1)\n"
    "  --seed S                seed of face placement, tones and noise (default 1)\n"
    "  --pupil red|dark|mixed|red-white  pupil colour; mixed: left eyes red, right eyes dark;\n"
    "                         red-white: left eyes red, right eyes white (default red)\n"
    "  --roll/--yaw/--pitch D  face pose in degrees, recorded and painted (default 0)\n"
    "  --noise N               noise amplitude in 8-bit levels, 0 to 64 (default 3)\n"
    "  --format nv21|nv12      layout of a raw OUT_IMAGE whatever its extension\n"
    "  -h, --help              show this help\n"
    "\n"
    "OUT_IMAGE formats by extension: .png, .jpg/.jpeg, .nv21, .nv12 (raw needs an even size).\n";

// Returns 2 so that main can report and leave in one statement; status 1 is kept for output files
// that could not be written.
int usageError(const std::string& text) {
  std::fprintf(stderr, "ocumend-sample: %s\nTry 'ocumend-sample --help'.\n", text.c_str());
  return 2;
}

// Accepts a whole decimal number in lo..hi and leaves out untouched otherwise. strtoll stops at
// the first character it cannot use, so "12x" leaves end on the x and is refused. errno is cleared
// first because strtoll sets it on overflow but does not reset it on success.
bool parseInt(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The isfinite test is what refuses "nan", since both range comparisons are false for it. An
// overflowing number such as 1e999 becomes infinity and fails as well.
bool parseAngle(const std::string& s, float& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v < -180.0 || v > 180.0) return false;
  out = static_cast<float>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ocu_portrait::PortraitOptions opt;
  std::string pupilName = "red";
  bool haveFormat = false;
  ChromaOrder format = ChromaOrder::kVU;
  std::string positional[2];
  int npos = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // File names may stand before, between or after the options; the first is the image, the
    // second the landmarks file.
    if (arg.empty() || arg[0] != '-') {
      if (npos == 2) return usageError("too many arguments");
      positional[npos++] = arg;
      continue;
    }
    // Past this point each option takes a value, fetched before the option's name is checked. The
    // value may itself start with a dash, which is how "--roll -15" works.
    if (i + 1 >= argc) return usageError("option '" + arg + "' needs a value");
    const std::string v = argv[++i];
    long long n = 0;
    if (arg == "--size") {
      if (!parseSize(v, opt.width, opt.height))
        return usageError("--size: expected WxH with positive sides, got '" + v + "'");
    } else if (arg == "--faces") {
      if (!parseInt(v, 0, 64, n)) return usageError("--faces: expected 0 to 64, got '" + v + "'");
      opt.faces = static_cast<int32_t>(n);
    } else if (arg == "--seed") {
      // The upper bound of 2^62 fits a long long, and with negatives refused the cast to unsigned
      // keeps the value.
      if (!parseInt(v, 0, (1LL << 62), n))
        return usageError("--seed: expected a non-negative integer, got '" + v + "'");
      opt.seed = static_cast<uint64_t>(n);
    } else if (arg == "--pupil") {
      if (v == "red") opt.pupil = ocu_portrait::PupilStyle::kRed;
      else if (v == "dark") opt.pupil = ocu_portrait::PupilStyle::kDark;
      else if (v == "mixed") opt.pupil = ocu_portrait::PupilStyle::kMixed;
      else if (v == "red-white") opt.pupil = ocu_portrait::PupilStyle::kRedWhite;
      else return usageError("--pupil: expected red, dark, mixed or red-white, got '" + v + "'");
      pupilName = v;
    } else if (arg == "--roll" || arg == "--yaw" || arg == "--pitch") {
      float* target = arg == "--roll" ? &opt.roll : arg == "--yaw" ? &opt.yaw : &opt.pitch;
      if (!parseAngle(v, *target))
        return usageError(arg + ": expected degrees from -180 to 180, got '" + v + "'");
    } else if (arg == "--noise") {
      if (!parseInt(v, 0, 64, n)) return usageError("--noise: expected 0 to 64, got '" + v + "'");
      opt.noise = static_cast<int32_t>(n);
    } else if (arg == "--format") {
      if (v == "nv21") format = ChromaOrder::kVU;
      else if (v == "nv12") format = ChromaOrder::kUV;
      else return usageError("--format: expected nv21 or nv12, got '" + v + "'");
      // Needed because format starts as kVU, which looks the same as an explicit nv21.
      haveFormat = true;
    } else {
      return usageError("unknown option '" + arg + "'");
    }
  }
  if (npos != 2) return usageError("expected OUT_IMAGE and OUT_LANDMARKS");

  ChromaOrder extOrder = ChromaOrder::kVU;
  FileFormat ff = formatFromExtension(positional[0], &extOrder);
  // A known extension wins over --format here: out.png stays a PNG, while out.bin with --format
  // nv12 becomes raw.
  if (ff == FileFormat::kUnknown && haveFormat) ff = FileFormat::kRaw;
  if (ff == FileFormat::kUnknown)
    return usageError("cannot tell the format of '" + positional[0] +
                      "' from its extension (.png, .jpg, .jpeg, .nv21, .nv12)");
  // For the chroma order --format wins instead, so out.nv21 with --format nv12 is written in NV12
  // order.
  const ChromaOrder order = haveFormat ? format : extOrder;
  // The lowest bit of the OR is set when either side is odd, as with 641x480. The test waits until
  // the loop is done because --size may follow the file names.
  if (ff == FileFormat::kRaw && ((opt.width | opt.height) & 1))
    return usageError("NV21/NV12 files need an even size");
  // The portrait must be made in the same order that img.order later declares, since the chroma
  // bytes are handed over as they are.
  opt.layout = order == ChromaOrder::kVU ? ocu_portrait::YuvLayout::kNV21
                                         : ocu_portrait::YuvLayout::kNV12;

  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(opt);
  std::string error;
  bool ok;
  if (ff == FileFormat::kRaw) {
    YuvImage img;
    img.width = p.yuvWidth;
    img.height = p.yuvHeight;
    img.order = order;
    img.luma = p.luma;
    img.chroma = p.chroma;
    ok = writeImage(positional[0], ff, order, img, error);
  } else {
    ok = writeRgbImage(positional[0], ff, order, p.rgb, p.width, p.height, error);
  }
  if (!ok) {
    std::fprintf(stderr, "ocumend-sample: %s\n", error.c_str());
    return 1;
  }
  // The landmarks come second, so if this step fails the image is already on disk.
  const std::string json = ocu_portrait::landmarksJson(p.faces);
  std::FILE* f = std::fopen(positional[1].c_str(), "wb");
  const bool written = f && std::fwrite(json.data(), 1, json.size(), f) == json.size();
  // Closed even after a short write, and its result counts too: buffered bytes may reach the disk
  // only in fclose, so a full disk can show up first here.
  const bool closed = f && std::fclose(f) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "ocumend-sample: %s: cannot write the landmarks file: %s\n",
                 positional[1].c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("ocumend-sample: wrote %s (%dx%d, %zu %s, %s pupils) and %s\n",
              positional[0].c_str(), p.width, p.height, p.faces.size(),
              p.faces.size() == 1 ? "face" : "faces", pupilName.c_str(), positional[1].c_str());
  return 0;
}
