// ocumend: removes the red-eye effect from photo files with liborva_ocumend, loaded exactly as a
// camera application loads it (shared library, public header only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_identity.h"
#include "common/image_io.h"
#include "common/landmarks.h"
#include "common/photo.h"
#include "common/run_record.h"
#include "face_finder/photo_faces.h"
#include "face_finder/pointed_eyes.h"
#include "ocumend/exit_status.h"
#include "ocumend/library_output.h"
#include "report/dump_files.h"
#include "report/left_alone.h"
#include "report/report_writer.h"
#include "orva_ocumend_api.h"

#ifndef OCU_TOOL_SOURCE_CONFIG
#define OCU_TOOL_SOURCE_CONFIG ""
#endif
#ifndef OCU_TOOL_INSTALL_CONFIG
// Taken relative to the directory of the running program, not the working directory: a program in
// /usr/bin looks for /usr/bin/../share/orva_ocumend/default.json.
#define OCU_TOOL_INSTALL_CONFIG "../share/orva_ocumend/default.json"
#endif

namespace fs = std::filesystem;
using namespace ocu_tools;

namespace {

// The library's log shown by default: its errors alone, which it prints at level 6 and above.
constexpr int kLibraryErrorsOnly = 6;
// -v: the level that shows the per-face diagnosis table.
constexpr int kVerboseLevel = 4;

const char* const kUsage =
    "Usage: ocumend [options] [-l LANDMARKS] INPUT OUTPUT\n"
    "       ocumend [options] --batch IN_DIR OUT_DIR\n"
    "Removes the red-eye effect from the faces of a photograph.\n"
    "\n"
    "Options:\n"
    "  -c, --config FILE      JSON configuration (default: the shipped default.json)\n"
    "  -l, --landmarks FILE   face landmarks of INPUT; without it the faces are found in\n"
    "                         the photo (HOG face detector and 68-point landmark model),\n"
    "                         and the red eyes outside them, as in close-ups that show only\n"
    "                         the eyes, with the Haar eye cascades of opencv-data\n"
    "      --landmarks-out FILE  write the landmarks found in INPUT, editable and usable\n"
    "                         with -l; points in the file's stored pixels, before its\n"
    "                         EXIF orientation (the file says so and gives the tag)\n"
    "      --eye X,Y[,R]      treat the eye whose pupil is at X,Y (stored pixels: the file's\n"
    "                         own rows and columns, whatever its EXIF orientation), R the\n"
    "                         pupil's radius when known; repeatable. The eye is fitted from\n"
    "                         the pixels around the point and replaces a found face's eye\n"
    "                         there; without a face it is treated on its own. A point where\n"
    "                         no eye is seen (no iris, white or lids) changes nothing\n"
    "      --face-model FILE  68-point landmark model (default: the libdlib-data file\n"
    "                         /usr/share/dlib/shape_predictor_68_face_landmarks.dat)\n"
    "      --dump-dir DIR     switch the library's dumps on and write them into DIR; a dump\n"
    "                         not written completely is removed and fails the photo\n"
    "  -q, --quiet            print nothing but errors\n"
    "  -v, --verbose          show the library's log on standard error (level 4, with the\n"
    "                         per-face diagnosis table) and the library call's own time\n"
    "      --debug-level N    how much of the library's log is shown on standard error, 0/1\n"
    "                         (everything) to 7 (nothing); default 6, its errors only\n"
    "      --size WxH         size of raw NV21/NV12 inputs\n"
    "      --format nv21|nv12 layout of raw files whatever their extension; for JPEG and PNG\n"
    "                         files the layout handed to the library (default nv21)\n"
    "      --compare FILE     write a side-by-side before/after image with the eye\n"
    "                         rectangles outlined (green: treated, yellow: left alone)\n"
    "                         and the points of found faces marked\n"
    "      --batch            treat every image of IN_DIR, writing OUT_DIR/NAME.ext, with the\n"
    "                         NAME.landmarks.json beside it or, without one, the faces found;\n"
    "                         the eyes to point at are that file's \"eyes\"\n"
    "      --in-place         allow OUTPUT to be INPUT (or give INPUT only): the photo is\n"
    "                         replaced only once its new version is completely written, and\n"
    "                         keeps its mode, owner and extended attributes; a link's file is\n"
    "                         replaced, a photo with several hard links refused\n"
    "      --keep-time        give OUTPUT the access and modification times of INPUT\n"
    "      --report DIR       write an HTML report into DIR: index.html and one page per\n"
    "                         photo with every eye's checks, samples and the library's\n"
    "                         dumps (kept in DIR/NAME/dumps). DIR is new, empty or an\n"
    "                         earlier report, which is replaced; a folder holding other\n"
    "                         files is refused\n"
    "      --max-pixels N     refuse photos of more than N pixels (default and most 268435456)\n"
    "      --max-scans N      refuse JPEG files of more than N scans (default 100)\n"
    "      --max-input-bytes N  refuse input files of more than N bytes (default 1073741824)\n"
    "      --max-faces N      refuse landmarks of more than N faces or 2N eyes (default 1000)\n"
    "  -h, --help             show this help\n"
    "      --version          show the library version\n"
    "\n"
    "Standard output carries one summary line per photo, with the time of the whole photo (read,\n"
    "faces found, treated, written), and after it one line for each face or eye left alone that\n"
    "says why, in plain words with the library's check and its numbers. Warnings, errors and the\n"
    "library's log go to standard error.\n"
    "\n"
    "Formats by extension: .jpg/.jpeg, .png, .nv21 and .nv12 (tightly packed planes, with\n"
    "--size). A JPEG keeps its coefficients outside the MCUs with treated pixels and all its\n"
    "markers; a PNG its pixels, depth, alpha and chunks (a palette image comes back as RGB\n"
    "or RGBA); a photo without a treated eye is copied byte for byte. Faces are found on the\n"
    "photo as its EXIF orientation (JPEG APP1, PNG eXIf) shows it; the stored pixels are\n"
    "treated, and the tag is kept.\n"
    "\n"
    "Landmarks file: {\"faces\": [{\"points\": [[x, y], ...], \"pointScores\": [...],\n"
    "  \"regionScores\": [...], \"pose\": {\"roll\": r, \"yaw\": y, \"pitch\": p}}]}\n"
    "  with at least 101 points in stored pixels (left eye contour 39-50, right 51-62,\n"
    "  left pupil 95-97, right pupil 98-100), one score per point, angles in degrees.\n"
    "  An optional \"eyes\": [[x, y], [x, y, r], ...] points at eyes as --eye does; with it\n"
    "  \"faces\" may be left out, and the faces are then found. A face's optional \"note\"\n"
    "  says what the record is (one built from an eye alone has a neutral pose).\n"
    "\n"
    "INPUT - reads the photo from standard input: a JPEG or PNG file by its first bytes, or with\n"
    "--format and --size raw planes. OUTPUT - writes it to standard output in the input's format\n"
    "(and layout), and the summary lines then go to standard error.\n"
    "\n"
    "No output may name a file that the run reads or writes otherwise, nor a directory, device or\n"
    "FIFO; such a command is refused (exit 2) before anything is read.\n"
    "\n"
    "Exit status: 0 success; 1 a file cannot be read or written; 2 usage error;\n"
    "  3, 4, 5, 9 the library's result code (4 also when the configuration is rejected).\n";

struct Options {
  std::string config;
  std::string landmarks;
  std::string landmarksOut;
  std::string faceModel = defaultFaceModelPath();
  std::string dumpDir;
  std::string compare;
  std::string report;
  int debugLevel = kLibraryErrorsOnly;  // the level of the library's log shown
  bool debugLevelGiven = false;
  bool quiet = false;    // -q
  bool verbose = false;  // -v
  bool haveSize = false;
  int32_t width = 0;
  int32_t height = 0;
  bool haveFormat = false;
  ChromaOrder format = ChromaOrder::kVU;
  bool batch = false;
  bool inPlace = false;
  bool keepTime = false;
  std::vector<EyePoint> eyes;  // --eye
  InputLimits limits;          // --max-pixels, --max-scans, --max-input-bytes, --max-faces
  std::vector<std::string> positional;
};

// Messages go to stderr, while the result lines of a run are printed to stdout, so a script can
// separate them.
void say(const std::string& text) { std::fprintf(stderr, "ocumend: %s\n", text.c_str()); }

// What the tool says besides errors: -q silences it. The summary lines go to standard output
// unless the photo itself does (OUTPUT -).
bool gQuiet = false;
std::FILE* gSummary = stdout;

void warn(const std::string& text) {
  if (!gQuiet) say(text);
}

void tell(const std::string& text) {
  if (!gQuiet) std::fprintf(gSummary, "ocumend: %s\n", text.c_str());
}

// INPUT or OUTPUT "-": standard input or output.
bool isStream(const std::string& path) { return path == "-"; }

// Where a treated photo goes for OUTPUT -: the process's standard output as it was given, kept
// apart from descriptor 1, which then leads to standard error so that nothing else printed can
// reach the photo's bytes.
int gPhotoOut = -1;

void divertStandardOutput() {
  std::fflush(stdout);
  gPhotoOut = ::dup(STDOUT_FILENO);
  if (gPhotoOut >= 0) (void)::dup2(STDERR_FILENO, STDOUT_FILENO);
  gSummary = stderr;
}

bool writeStream(int fd, const std::vector<uint8_t>& data, std::string& error) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("standard output: cannot write the photo: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Returns the status so that a caller can report and leave in one statement.
int usageError(const std::string& text) {
  say(text);
  std::fprintf(stderr, "Try 'ocumend --help'.\n");
  return kExitUsageError;
}

// Reads the Linux link to the running binary, so the result does not depend on the working
// directory or on how the program was called. When the link cannot be read the result is empty and
// defaultConfig skips the candidates beside the program.
std::string executableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The shipped configuration: next to the installed program, then in the source tree.
std::string defaultConfig() {
  const std::string dir = executableDir();
  std::vector<std::string> candidates;
  if (!dir.empty()) {
    // The slash and the macro are joined by the preprocessor's string concatenation, so
    // OCU_TOOL_INSTALL_CONFIG must be a string literal.
    candidates.push_back(dir + "/" OCU_TOOL_INSTALL_CONFIG);
    candidates.push_back(dir + "/default.json");
  }
  if (std::strlen(OCU_TOOL_SOURCE_CONFIG) > 0) candidates.push_back(OCU_TOOL_SOURCE_CONFIG);
  for (const std::string& c : candidates) {
    std::error_code ec;
    // The first existing file wins, so an installed configuration goes before the source tree's.
    // Normalising only shortens the text for messages: /usr/bin/../share becomes /usr/share.
    if (fs::is_regular_file(c, ec)) return fs::path(c).lexically_normal().string();
  }
  return std::string();
}

// X,Y or X,Y,R: decimal numbers, X and Y at least 0, R above 0.
bool parseEyePoint(const std::string& text, EyePoint& e) {
  double v[3] = {0.0, 0.0, 0.0};
  size_t n = 0, at = 0;
  while (n < 3) {
    const size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (part.empty() || part.find_first_of(" \t\n") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    v[n] = std::strtod(part.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v[n]) || std::fabs(v[n]) > 1e9) return false;
    ++n;
    if (comma == std::string::npos) break;
    at = comma + 1;
    if (n == 3) return false;  // a fourth value
  }
  if (n < 2 || v[0] < 0.0 || v[1] < 0.0 || (n == 3 && !(v[2] > 0.0))) return false;
  e = {v[0], v[1], v[2]};
  return true;
}

// A whole decimal number from `low` to `high`.
bool parseCount(const std::string& text, int64_t low, int64_t high, int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// The limit options: returns 1 when `arg` is one and was taken, 0 when it is none, or the usage
// error's exit status.
int limitOption(const std::string& arg, const std::function<bool(std::string&)>& takeValue,
                InputLimits& limits) {
  struct Limit {
    const char* name;
    int64_t low, high;
    std::function<void(int64_t)> set;
  };
  const Limit kLimits[] = {
      {"--max-pixels", 1, kMaxPixels, [&](int64_t v) { limits.maxPixels = v; }},
      {"--max-scans", 1, 1000000, [&](int64_t v) { limits.maxScans = static_cast<int>(v); }},
      {"--max-input-bytes", 1, int64_t{1} << 40, [&](int64_t v) { limits.maxInputBytes = v; }},
      {"--max-faces", 1, 1000000, [&](int64_t v) { limits.maxFaces = static_cast<int>(v); }},
  };
  for (const Limit& l : kLimits) {
    if (arg != l.name) continue;
    std::string v;
    if (!takeValue(v)) return usageError("option '" + arg + "' needs a value");
    int64_t n = 0;
    if (!parseCount(v, l.low, l.high, n))
      return usageError(arg + ": expected a whole number from " + std::to_string(l.low) + " to " +
                        std::to_string(l.high) + ", got '" + v + "'");
    l.set(n);
    return 1;
  }
  return 0;
}

// "-" is standard input as INPUT and standard output as OUTPUT, and nothing else: a stream
// can be neither replaced in place nor given times, and the other files are named.
int checkStreams(const Options& o) {
  const bool stream = isStream(o.positional[0]) || isStream(o.positional[1]);
  if (stream && o.batch) return usageError("--batch reads and writes directories, not -");
  if (stream && o.inPlace)
    return usageError("--in-place replaces a file: it does not apply to - (standard input or "
                      "output)");
  if (stream && o.keepTime)
    return usageError("--keep-time gives OUTPUT the times of INPUT: it does not apply to -");
  for (const auto& [name, value] : {std::pair{"--landmarks", &o.landmarks},
                                    std::pair{"--landmarks-out", &o.landmarksOut},
                                    std::pair{"--compare", &o.compare}})
    if (isStream(*value))
      return usageError(std::string(name) + ": only INPUT and OUTPUT may be - (use ./- for a "
                        "file of that name)");
  return -1;
}

// Returns -1 to run, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& o) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      o.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.erase(eq);
        inlineValue = true;
      }
    }
    auto takeValue = [&](std::string& out) {
      if (inlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto flag = [&]() { return !inlineValue; };
    if (arg == "-h" || arg == "--help") {
      if (!flag()) return usageError("option '" + arg + "' takes no value");
      std::fputs(kUsage, stdout);
      if (!shapeFinderAvailable())
        std::printf("\nFaces cannot be found here: %s; -l is required.\n",
                    shapeFinderMissingReason());
      std::string eyesMissing;
      if (!openEyeDetector(defaultEyeCascadeDir(), kEyeDetectSide, eyesMissing))
        std::printf("\nRed eyes outside the faces found are not looked for here: %s.\n",
                    eyesMissing.c_str());
      return kExitSuccess;
    }
    if (arg == "--version") {
      if (!flag()) return usageError("option '--version' takes no value");
      const OrvaOcumendVersion v = orvaOcumendGetVersion();
      std::printf("ocumend %d.%d.%d (%s, %s)\n", v.major, v.minor, v.patch,
                  v.versionText ? v.versionText : "", v.buildText ? v.buildText : "");
      return kExitSuccess;
    }
    if (arg == "--batch") {
      if (!flag()) return usageError("option '--batch' takes no value");
      o.batch = true;
      continue;
    }
    if (arg == "--in-place") {
      if (!flag()) return usageError("option '--in-place' takes no value");
      o.inPlace = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet" || arg == "-v" || arg == "--verbose") {
      if (!flag()) return usageError("option '" + arg + "' takes no value");
      (arg == "-q" || arg == "--quiet" ? o.quiet : o.verbose) = true;
      continue;
    }
    if (arg == "--keep-time") {
      if (!flag()) return usageError("option '--keep-time' takes no value");
      o.keepTime = true;
      continue;
    }
    std::string* target = nullptr;
    if (arg == "-c" || arg == "--config") target = &o.config;
    else if (arg == "-l" || arg == "--landmarks") target = &o.landmarks;
    else if (arg == "--dump-dir") target = &o.dumpDir;
    else if (arg == "--compare") target = &o.compare;
    else if (arg == "--landmarks-out") target = &o.landmarksOut;
    else if (arg == "--face-model") target = &o.faceModel;
    else if (arg == "--report") target = &o.report;
    if (target) {
      if (!takeValue(*target)) return usageError("option '" + arg + "' needs a value");
      if (target->empty()) return usageError("option '" + arg + "' needs a non-empty value");
      continue;
    }
    const int limit = limitOption(arg, takeValue, o.limits);
    if (limit == 1) continue;
    if (limit != 0) return limit;
    std::string v;
    if (arg == "--debug-level") {
      if (!takeValue(v)) return usageError("option '--debug-level' needs a value");
      if (v.size() != 1 || v[0] < '0' || v[0] > '7')
        return usageError("--debug-level: expected an integer from 0 to 7, got '" + v + "'");
      o.debugLevel = v[0] - '0';
      o.debugLevelGiven = true;
      continue;
    }
    if (arg == "--size") {
      if (!takeValue(v)) return usageError("option '--size' needs a value");
      if (!parseSize(v, o.width, o.height))
        return usageError("--size: expected WxH with positive sides up to " +
                          std::to_string(kMaxSide) + ", got '" + v + "'");
      o.haveSize = true;
      continue;
    }
    if (arg == "--eye") {
      if (!takeValue(v)) return usageError("option '--eye' needs a value");
      EyePoint e;
      if (!parseEyePoint(v, e))
        return usageError("--eye: expected X,Y or X,Y,R (the pupil centre in the file's pixels, "
                          "R its radius, all numbers, X and Y from 0, R above 0), got '" + v + "'");
      o.eyes.push_back(e);
      continue;
    }
    if (arg == "--format") {
      if (!takeValue(v)) return usageError("option '--format' needs a value");
      if (v == "nv21") o.format = ChromaOrder::kVU;
      else if (v == "nv12") o.format = ChromaOrder::kUV;
      else return usageError("--format: expected nv21 or nv12, got '" + v + "'");
      o.haveFormat = true;
      continue;
    }
    return usageError("unknown option '" + arg + "'");
  }
  if (o.quiet && (o.verbose || o.debugLevelGiven))
    return usageError(std::string("-q prints nothing but errors: it does not go with ") +
                      (o.verbose ? "-v" : "--debug-level"));
  if (o.verbose && !o.debugLevelGiven) o.debugLevel = kVerboseLevel;
  if (!o.report.empty() && !o.dumpDir.empty())
    return usageError("--dump-dir does not apply with --report (the dumps go into "
                      "DIR/NAME/dumps)");
  if (o.inPlace && !o.batch && o.positional.size() == 1) o.positional.push_back(o.positional[0]);
  if (o.positional.size() != 2)
    return usageError(o.batch ? "expected IN_DIR and OUT_DIR" : "expected INPUT and OUTPUT");
  if (const int status = checkStreams(o); status >= 0) return status;
  if (o.batch) {
    if (!o.landmarks.empty())
      return usageError("--landmarks does not apply to --batch (each image uses the "
                        "NAME.landmarks.json beside it)");
    if (!o.compare.empty()) return usageError("--compare does not apply to --batch");
    if (o.inPlace) return usageError("--in-place does not apply to --batch");
    if (!o.landmarksOut.empty()) return usageError("--landmarks-out does not apply to --batch");
    if (!o.eyes.empty())
      return usageError("--eye does not apply to --batch (each image's eyes are the \"eyes\" of "
                        "the NAME.landmarks.json beside it)");
  } else if (o.landmarks.empty() && o.eyes.empty() && !shapeFinderAvailable()) {
    return usageError(std::string("missing --landmarks FILE: ") + shapeFinderMissingReason());
  }
  return -1;
}

// How a file is read or written, from its extension and the options.
struct FileKind {
  FileFormat format = FileFormat::kUnknown;
  ChromaOrder order = ChromaOrder::kVU;
};

// A known extension decides the format, and --format turns only an unknown one into raw. For
// example, shot.yuv with --format nv12 is raw with order kUV, while shot.jpg with the same option
// stays a JPEG and takes only the chroma order. Returns false when neither source gives a format.
bool kindOf(const std::string& path, const Options& o, FileKind& kind) {
  ChromaOrder extOrder = ChromaOrder::kVU;
  kind.format = formatFromExtension(path, &extOrder);
  if (kind.format == FileFormat::kUnknown && o.haveFormat) kind.format = FileFormat::kRaw;
  if (kind.format == FileFormat::kUnknown) return false;
  // For raw files --format overrides the order that the extension implies.
  if (kind.format == FileFormat::kRaw) kind.order = o.haveFormat ? o.format : extOrder;
  else kind.order = o.haveFormat ? o.format : ChromaOrder::kVU;
  return true;
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The rectangle a treatment of one eye may rewrite: the bounding box of its 12 contour points,
// widened to whole 2x2 chroma blocks, clipped to the image. Empty when fully outside.
struct EyeRect {
  int32_t left, top, right, bottom;
  // All four sides are inclusive, so left == right is still one column wide; only a crossed pair
  // is empty.
  bool empty() const { return left > right || top > bottom; }
};

// `first` is the index of the first of 12 consecutive contour points, so the face needs at least
// first + 12 points; parseLandmarks guarantees enough for 39 and 51.
EyeRect eyeRect(const FaceLandmarks& face, size_t first, int32_t width, int32_t height) {
  int64_t l = face.points[first].x, r = l, t = face.points[first].y, b = t;
  for (size_t k = first; k < first + 12; ++k) {
    l = std::min<int64_t>(l, face.points[k].x);
    r = std::max<int64_t>(r, face.points[k].x);
    t = std::min<int64_t>(t, face.points[k].y);
    b = std::max<int64_t>(b, face.points[k].y);
  }
  // Clearing the low bit rounds down to an even start and setting it rounds up to an odd end: x
  // from 101 to 130 becomes 100 to 131, whole chroma pairs. Negative values also round down, -3 to
  // -4.
  l &= ~int64_t{1};
  t &= ~int64_t{1};
  r |= 1;
  b |= 1;
  EyeRect e;
  // Each side is clipped only against the border it faces, so a box outside the image ends up
  // crossed. With a width of 100 and x from 120 to 141, left stays 120 and right becomes 99, which
  // empty() reports.
  e.left = static_cast<int32_t>(std::max<int64_t>(l, 0));
  e.top = static_cast<int32_t>(std::max<int64_t>(t, 0));
  e.right = static_cast<int32_t>(std::min<int64_t>(r, width - 1));
  e.bottom = static_cast<int32_t>(std::min<int64_t>(b, height - 1));
  return e;
}

// Compares the two images inside the rectangle only and stops at the first row that differs. Both
// must have the same size, and the rectangle must be clipped and not empty, since its sides are
// used as offsets unchecked.
bool rectChanged(const YuvImage& a, const YuvImage& b, const EyeRect& e) {
  for (int32_t y = e.top; y <= e.bottom; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(a.width);
    if (!std::equal(a.luma.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(e.left)),
                    a.luma.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(e.right) + 1),
                    b.luma.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(e.left))))
      return true;
    // One interleaved chroma row serves two luma rows and is a.width bytes long, so rows 10 and 11
    // both map to chroma row 5. The luma columns serve as byte offsets: an even left starts on the
    // first byte of a pair and an odd right ends on the second.
    const size_t crow = static_cast<size_t>(y / 2) * static_cast<size_t>(a.width);
    if (!std::equal(a.chroma.begin() + static_cast<std::ptrdiff_t>(crow + static_cast<size_t>(e.left)),
                    a.chroma.begin() + static_cast<std::ptrdiff_t>(crow + static_cast<size_t>(e.right) + 1),
                    b.chroma.begin() + static_cast<std::ptrdiff_t>(crow + static_cast<size_t>(e.left))))
      return true;
  }
  return false;
}

// Carries the face index and side because eyes outside the image get no entry; the position in the
// list does not identify the eye.
struct EyeOutcome {
  EyeRect rect;
  bool treated;
  size_t face;
  int side;  // 0 left, 1 right
};

// How far beyond the iris radius the library's changes are kept.
constexpr double kIrisGrowth = 1.15;

// The disc of each eye's iris, from its pupil centre and two iris border points (95-97 and
// 98-100), grown a little so that a pupil reaching the border of a slightly small iris fit keeps
// its rim.
std::vector<Disc> pupilDiscs(const std::vector<FaceLandmarks>& faces) {
  std::vector<Disc> discs;
  for (const FaceLandmarks& f : faces) {
    for (size_t first : {size_t{95}, size_t{98}}) {
      if (f.points.size() < first + 3 || isPlaceholderEye(f, first == 95 ? 0 : 1)) continue;
      const Coord& c = f.points[first + 1];
      auto dist = [&](const Coord& p) {
        return std::hypot(static_cast<double>(p.x) - c.x, static_cast<double>(p.y) - c.y);
      };
      const double r = 0.5 * (dist(f.points[first]) + dist(f.points[first + 2]));
      discs.push_back({static_cast<double>(c.x), static_cast<double>(c.y), kIrisGrowth * r + 1.0});
    }
  }
  return discs;
}

std::vector<EyeOutcome> eyeOutcomes(const std::vector<FaceLandmarks>& faces, const YuvImage& src,
                                    const YuvImage& dst) {
  std::vector<EyeOutcome> out;
  for (size_t i = 0; i < faces.size(); ++i) {
    for (size_t first : {size_t{39}, size_t{51}}) {
      // The missing eye of a record built from one eye is no eye of the photo.
      if (isPlaceholderEye(faces[i], first == 39 ? 0 : 1)) continue;
      const EyeRect e = eyeRect(faces[i], first, src.width, src.height);
      if (e.empty()) continue;
      out.push_back({e, rectChanged(src, dst, e), i, first == 39 ? 0 : 1});
    }
  }
  return out;
}

// Draws into one half of a wider picture: `width` is the width of that half and `xOffset` its
// first column. The frame is clamped before the offset is added, so it cannot spill into the other
// half.
void outline(std::vector<uint8_t>& rgb, int32_t stride, int32_t xOffset, int32_t width,
             int32_t height, const EyeRect& e, const uint8_t colour[3]) {
  // One pixel outside the rectangle, so that the eye itself stays visible.
  const int32_t l = std::max(e.left - 1, 0), r = std::min(e.right + 1, width - 1);
  const int32_t t = std::max(e.top - 1, 0), b = std::min(e.bottom + 1, height - 1);
  auto put = [&](int32_t x, int32_t y) {
    uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(stride) +
                       static_cast<size_t>(x + xOffset)) * 3];
    std::memcpy(p, colour, 3);
  };
  for (int32_t x = l; x <= r; ++x) {
    put(x, t);
    put(x, b);
  }
  for (int32_t y = t; y <= b; ++y) {
    put(l, y);
    put(r, y);
  }
}

// Puts the untreated photo on the left and the treated one on the right, each `w` pixels wide, and
// outlines each eye in both halves.
bool writeCompare(const std::string& path, const FileKind& kind, const Photo& photo,
                  const YuvImage& dst, const std::vector<EyeOutcome>& eyes,
                  const std::vector<FaceLandmarks>* found, std::string& error) {
  const YuvImage& src = photo.image();
  const int32_t w = src.width, h = src.height, cw = 2 * w;
  // The doubled picture has to meet the size limits itself, so a photo that is within them can
  // still be too wide to compare. The product is formed in 64 bits to avoid overflow.
  if (cw > kMaxSide || static_cast<int64_t>(cw) * h > kMaxPixels) {
    error = path + ": the comparison of a " + std::to_string(w) + "x" + std::to_string(h) +
            " photo would be too large";
    return false;
  }
  std::vector<uint8_t> before, after;
  if (!photo.pixelsOf(src, before, error) || !photo.pixelsOf(dst, after, error)) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(cw) * static_cast<size_t>(h) * 3);
  for (int32_t y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    // Each output row holds a row of both pictures. With w = 100 a row has 600 bytes: the first
    // 300 come from `before`, the next 300 from `after`.
    uint8_t* out = &rgb[static_cast<size_t>(y) * static_cast<size_t>(cw) * 3];
    std::memcpy(out, &before[row], static_cast<size_t>(w) * 3);
    std::memcpy(out + static_cast<size_t>(w) * 3, &after[row], static_cast<size_t>(w) * 3);
  }
  static const uint8_t kTreated[3] = {0, 230, 0};
  static const uint8_t kLeftAlone[3] = {240, 200, 0};
  for (const EyeOutcome& e : eyes) {
    const uint8_t* c = e.treated ? kTreated : kLeftAlone;
    outline(rgb, cw, 0, w, h, e.rect, c);
    outline(rgb, cw, w, w, h, e.rect, c);
  }
  // Marked on the left half only. `found` is null when the landmarks came from a file.
  if (found) drawFoundPoints(rgb, cw, 0, w, h, *found);
  return writeRgbImage(path, kind.format, kind.order, rgb, cw, h, error);
}

// One Init'ed library handle, at the level that prints the diagnosis table (the user's level
// decides what is shown of its log: library_output.h).
class Session {
 public:
  Session(const std::string& config, int debugLevel, const std::string& dumpDir) {
    OrvaOcumendInitParam param{};
    param.levelDebug = libraryDebugLevel(debugLevel);
    param.dumpEnable = dumpDir.empty() ? 0 : 1;
    param.pathJson = config.c_str();
    param.dumpPath = dumpDir.c_str();
    handle_ = orvaOcumendInit(&param);
  }
  ~Session() {
    if (handle_) (void)orvaOcumendUninit(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  OcumendHandle handle() const { return handle_; }

 private:
  OcumendHandle handle_ = nullptr;
};

struct FileJob {
  std::string input, output, landmarks, compare, landmarksOut;
  FileKind inKind, outKind, compareKind;
  std::vector<EyePoint> eyes;  // pointed at on the command line
};

struct FileResult {
  int status = kExitSuccess;
  bool configRejected = false;
  std::string error;
  int faces = 0;
  int eyesTreated = 0;
  double milliseconds = 0.0;         // the whole photo: read, faces found, treated, written
  double libraryMilliseconds = 0.0;  // the library's call alone
  std::string written;  // how the output was made, e.g. ", file copied"
  std::vector<std::string> leftAlone;  // why faces or eyes kept their bytes, one line each
  size_t facesSkipped = 0;             // found but skipped, each with its note
  int pointed = -1;                    // eyes fitted at the points given; -1 when none given
  std::vector<std::string> pointLines;  // why a point gave no eye, one line each
  std::vector<ocu_report::LoneEye> lone;  // the records of a lone pointed eye
  ocu_tools::FaceSource facesFrom = ocu_tools::FaceSource::kGiven;
  ocu_tools::RunRecord record;  // the library's run, read from its log once
  size_t dumps = 0;       // dump files this run wrote, whole
  size_t olderDumps = 0;  // dump files of earlier runs in the same directory
};

// "1 face, 2 eyes pointed at, 2 eyes treated"; the pointed eyes only when points were given.
// The faces are those handed in, without the records of lone pointed eyes.
std::string counts(const FileResult& r) {
  int faces = 0, treated = 0;
  for (size_t f = 0; f < r.record.handedIn; ++f) {
    const ocu_tools::FaceRun& face = r.record.faces[f];
    faces += face.source != ocu_tools::FaceSource::kPointed;
    treated += face.eyes[0].treated + face.eyes[1].treated;
  }
  std::string out = plural(faces, "face", "faces") + ", ";
  if (r.pointed >= 0) out += plural(r.pointed, "eye pointed at", "eyes pointed at") + ", ";
  return out + plural(treated, "eye treated", "eyes treated");
}

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The size of the photo being treated, once it is read, for a failure that comes later.
struct PhotoSize {
  int32_t width = 0, height = 0;
};

bool makeDirectory(const std::string& dir, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing directory is accepted. The second test covers a path that exists but is something
  // else, such as a plain file.
  if (ec || !fs::is_directory(dir)) {
    error = dir + ": cannot create the directory" + (ec ? ": " + ec.message() : std::string());
    return false;
  }
  return true;
}

bool writePhoto(const FileJob& job, Photo& photo, const YuvImage& dst, WriteReport& written,
                std::string& error) {
  if (!isStream(job.output))
    return photo.write(job.output, job.outKind.format, job.outKind.order, dst, written, error);
  std::vector<uint8_t> bytes;
  return photo.encode(dst, bytes, written, error) && writeStream(gPhotoOut, bytes, error);
}

// Reads, treats and writes one photo; never exits. The library's output is caught in `output`
// from before the library is used; treated[f][s] tells which eyes the tool changed.
FileResult treatFile(const FileJob& job, const Options& o, const std::string& config,
                     const std::string& dumpDir, Session* shared, PhotoFaces& finder,
                     LibraryOutput& output, std::vector<std::array<bool, 2>>& treated,
                     ocu_report::PhotoRun* report, PhotoSize& size) {
  FileResult res;
  auto fail = [&](int status, const std::string& message) {
    res.status = status;
    res.error = message;
    return res;
  };
  LandmarksFile file;
  std::string error;
  if (!job.landmarks.empty() && !readLandmarksFile(job.landmarks, file, error, o.limits))
    return fail(kExitFileError, error);
  std::vector<FaceLandmarks>& faces = file.faces;
  // The command line's points, then the file's.
  std::vector<EyePoint> points = job.eyes;
  points.insert(points.end(), file.eyes.begin(), file.eyes.end());
  ReadRequest req;
  req.format = job.inKind.format;
  req.order = job.inKind.order;
  req.limits = o.limits;
  if (req.format == FileFormat::kRaw) {
    if (!o.haveSize)
      return fail(kExitUsageError, job.input + ": raw NV21/NV12 input needs --size WxH");
    if ((o.width | o.height) & 1)
      return fail(kExitUsageError,
                  "--size: NV21/NV12 files hold whole 2x2 chroma blocks, so both sides must be even");
    req.rawWidth = o.width;
    req.rawHeight = o.height;
  }
  // --keep-time: the photo's times as they were before this run read it.
  struct stat inputStat;
  const bool haveTimes = o.keepTime && ::stat(job.input.c_str(), &inputStat) == 0;
  Photo photo;
  if (!photo.read(isStream(job.input) ? "/dev/stdin" : job.input, req, error))
    return fail(kExitFileError, error);
  size = {photo.width(), photo.height()};
  YuvImage& src = photo.image();
  for (size_t i = 0; i < points.size(); ++i) {
    const EyePoint& e = points[i];
    if (e.x <= photo.width() - 1 && e.y <= photo.height() - 1) continue;
    char where[96];
    std::snprintf(where, sizeof where, "(%g, %g) is outside the %dx%d photo", e.x, e.y,
                  photo.width(), photo.height());
    if (i < job.eyes.size()) return fail(kExitUsageError, "--eye: " + std::string(where));
    return fail(kExitFileError,
                job.landmarks + ": eyes[" + std::to_string(i - job.eyes.size()) + "]: " + where);
  }
  // Faces are found unless a landmarks file gives them; with points alone and no face finder
  // here, only the pointed eyes are treated.
  const bool findFaces = !file.haveFaces && (points.empty() || shapeFinderAvailable());
  if (findFaces) {
    std::vector<std::string> notes;
    if (!finder.find(src, photo.orientation(), faces, notes, error))
      return fail(kExitFileError, job.input + ": " + error);
    for (const std::string& n : notes) warn(job.input + ": " + n);
    res.facesSkipped = notes.size();
    res.facesFrom = ocu_tools::FaceSource::kFound;
  }
  if (!points.empty()) {
    const std::vector<uint8_t> rgb = toRgb(src);
    const PixelView view{rgb.data(), src.width, src.height, src.width * 3, 3};
    // The picture's bottom in the stored pixels, so that a photo stored sideways has its lids
    // told apart the way it is shown.
    PointF down{0.0, 1.0};
    photo.orientation().directionToStored(0.0, 1.0, down.x, down.y);
    res.pointed = 0;
    for (const PointedEye& pe : placePointedEyes(view, points, faces, down)) {
      if (!pe.found) {
        res.pointLines.push_back("no eye found at " + pointText(pe.point) + ": " + pe.why);
        continue;
      }
      ++res.pointed;
      if (!pe.replaced)
        res.lone.push_back({pe.face, pe.side, pointedEyeName(pe.point)});
    }
  }
  if (!job.landmarksOut.empty() &&
      !writeTextFile(job.landmarksOut, landmarksFileText(faces, photo.orientationTag()), error))
    return fail(kExitFileError, error);
  if (report) {
    report->faces = faces;
    report->facesSource = !findFaces ? "landmarks file " + job.landmarks
                          : job.landmarks.empty() ? "found by ocumend"
                                                  : "found by ocumend, eyes of " + job.landmarks;
    if (!points.empty()) report->facesSource += ", eyes pointed at fitted by ocumend";
    report->source = src;
    report->haveSource = true;
  }

  if (!output.start(error)) return fail(kExitFileError, error);
  std::unique_ptr<Session> own;
  Session* session = shared;
  if (!session) {
    if (!dumpDir.empty() && !makeDirectory(dumpDir, error)) return fail(kExitFileError, error);
    own = std::make_unique<Session>(config, o.debugLevel, dumpDir);
    session = own.get();
  }
  if (!session->handle()) {
    res.configRejected = true;
    return fail(kExitConfigRejected,
                "the library rejected the configuration " + config +
                    " (its log names the failed condition); ODKResultInvalidParam");
  }

  YuvImage dst = src;
  OImage srcRec = src.record(), dstRec = dst.record();
  LandmarkRecords records(faces);
  const auto t0 = std::chrono::steady_clock::now();
  const int code = orvaOcumendProcess(session->handle(), records.faceInfo(), &srcRec, &dstRec);
  res.libraryMilliseconds = millisecondsSince(t0);
  res.faces = static_cast<int>(faces.size() - res.lone.size());
  if (code != ORVA_OCUMEND_SUCCESS) {
    const ResultMeaning m = resultMeaning(code);
    return fail(m.exitStatus, job.input + ": processing failed with result code " +
                                  std::to_string(code) + " (" + m.name + ": " + m.meaning + ")");
  }
  // The library rewrites each eye's whole rectangle through its colour round trip, and its
  // selecting methods recolour any red pixel under the mask's far tail (a reddish lid, the
  // corner of the eye). Only the pupils are meant to change: the rest of each rectangle, and
  // what the round trip alone moved, keep the photo's own bytes.
  keepTreatedChanges(src, dst, pupilDiscs(faces));
  const std::vector<EyeOutcome> eyes = eyeOutcomes(faces, src, dst);
  treated.assign(faces.size(), {false, false});
  for (const EyeOutcome& e : eyes) treated[e.face][static_cast<size_t>(e.side)] = e.treated;
  if (report) {
    report->result = dst;
    report->haveResult = true;
    for (const EyeOutcome& e : eyes)
      report->eyes.push_back({e.face, e.side, e.rect.left, e.rect.top, e.rect.right,
                              e.rect.bottom, e.treated});
  }
  res.eyesTreated = static_cast<int>(std::count_if(
      eyes.begin(), eyes.end(), [](const EyeOutcome& e) { return e.treated; }));
  // Both sides of the comparison come from the photo as read (INPUT is not opened again), so
  // writing it first or after --in-place has replaced INPUT shows the same "before".
  if (!job.compare.empty() &&
      !writeCompare(job.compare, job.compareKind, photo, dst, eyes,
                    findFaces || !points.empty() ? &faces : nullptr, error))
    return fail(kExitFileError, error);
  WriteReport written;
  if (!writePhoto(job, photo, dst, written, error)) return fail(kExitFileError, error);
  for (const std::string& n : written.notes) warn(job.output + ": warning: " + n);
  if (!written.describe().empty()) res.written = ", " + written.describe();
  if (haveTimes) {
    const struct timespec times[2] = {inputStat.st_atim, inputStat.st_mtim};
    if (::utimensat(AT_FDCWD, job.output.c_str(), times, 0) != 0)
      return fail(kExitFileError, job.output + ": cannot give it the times of " + job.input +
                                      ": " + std::strerror(errno));
  }
  return res;
}

// The library's dumps of this run: one it did not write completely fails the photo, named, and
// dumps of earlier runs in the same directory are not counted as this run's.
void checkRunDumps(const std::string& dir, const ocu_report::DumpSnapshot& before,
                   FileResult& res) {
  const ocu_report::DumpCheck check =
      ocu_report::checkDumps(dir, before, res.record.failedDumpWrites);
  ocu_tools::placeDumps(res.record, check.written);
  res.dumps = check.written.size();
  res.olderDumps = check.older;
  if (check.error.empty()) return;
  if (res.status == kExitSuccess) {
    res.status = kExitFileError;
    res.error = check.error;
  } else {
    res.error += "; " + check.error;
  }
}

// The record of the run: the library's log read once, the faces' sources and the eyes the tool
// changed.
ocu_tools::RunRecord recordOf(const std::string& log, size_t faces,
                              const std::vector<std::array<bool, 2>>& treated,
                              const FileResult& res) {
  ocu_tools::RunRecord record = ocu_tools::readRunRecord(log, faces);
  for (size_t f = 0; f < faces; ++f) record.faces[f].source = res.facesFrom;
  for (const ocu_report::LoneEye& e : res.lone)
    if (e.face < faces) record.faces[e.face].source = ocu_tools::FaceSource::kPointed;
  for (size_t f = 0; f < treated.size() && f < faces; ++f)
    for (size_t s = 0; s < 2; ++s) record.faces[f].eyes[s].treated = treated[f][s];
  record.times.libraryMs = res.libraryMilliseconds;
  return record;
}

// treatFile with the library's output caught: what the user's level shows of it is passed on,
// the whole of it read for the report and for why faces or eyes were left alone.
FileResult runFile(const FileJob& job, const Options& o, const std::string& config,
                   const std::string& dumpDir, Session* shared, PhotoFaces& finder,
                   ocu_report::PhotoRun* report = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  const ocu_report::DumpSnapshot before =
      dumpDir.empty() ? ocu_report::DumpSnapshot() : ocu_report::snapshotDumps(dumpDir);
  LibraryOutput output(o.debugLevel);
  std::vector<std::array<bool, 2>> treated;
  PhotoSize size;
  FileResult res;
  try {
    res = treatFile(job, o, config, dumpDir, shared, finder, output, treated, report, size);
  } catch (const std::bad_alloc&) {
    // Everything treatFile held is released by now (its own library handle too): the photo
    // fails, and a batch goes on with the next one.
    res = FileResult();
    res.status = kExitFileError;
    res.error = notEnoughMemory(job.input, size.width, size.height);
    treated.clear();
  }
  const std::string log = output.stop();
  // Every face handed in: the report's list holds them even when the library failed.
  res.record = recordOf(log, report ? report->faces.size() : treated.size(), treated, res);
  if (!dumpDir.empty() && !log.empty()) checkRunDumps(dumpDir, before, res);
  if (report) report->record = res.record;
  std::string error;
  if (report && !log.empty()) {  // empty when the library was not reached
    if (!writeTextFile(report->logPath, log, error) && res.status == kExitSuccess) {
      res.status = kExitFileError;
      res.error = error;
    }
  }
  if (res.status == kExitSuccess) {
    res.leftAlone = res.pointLines;
    const std::vector<std::string> lines =
        ocu_report::leftAloneLines(res.record, job.landmarks, res.facesSkipped, res.lone);
    res.leftAlone.insert(res.leftAlone.end(), lines.begin(), lines.end());
  }
  res.milliseconds = millisecondsSince(t0);
  res.record.times.photoMs = res.milliseconds;
  return res;
}

// A library call whose log is only shown (at the user's level), never read.
bool showingLibraryOutput(int userLevel, const std::function<void()>& call, std::string& error) {
  LibraryOutput output(userLevel);
  if (!output.start(error)) return false;
  call();
  (void)output.stop();
  return true;
}

// The configuration a run reads: -c FILE, or the shipped one (empty when none is found).
std::string configPath(const Options& o) { return o.config.empty() ? defaultConfig() : o.config; }

std::string configOrDefault(const Options& o, int& status) {
  status = -1;
  std::string config = o.config;
  if (config.empty()) {
    config = defaultConfig();
    if (config.empty()) {
      say("no default configuration found next to the program or in the source tree; use "
          "--config FILE");
      status = kExitFileError;
      return config;
    }
  }
  std::FILE* f = std::fopen(config.c_str(), "rb");
  if (!f) {
    say(config + ": cannot open the configuration file: " + std::strerror(errno));
    status = kExitFileError;
    return config;
  }
  std::fclose(f);
  // The library reads the file itself, whole: only a regular file's size can be known first.
  std::string error;
  if (!checkInputFile(config, o.limits.maxInputBytes, error)) {
    say(error + " (the configuration file)");
    status = kExitFileError;
  }
  return config;
}

// Claims the report's folder before anything of the run is written; the exit status, 0 to go on.
int beginReport(ocu_report::ReportWriter& report) {
  std::string error;
  switch (report.begin(error)) {
    case ocu_report::Claim::kReady: return kExitSuccess;
    case ocu_report::Claim::kRefused: return say(error), kExitUsageError;
    case ocu_report::Claim::kFailed: break;
  }
  say(error);
  return kExitFileError;
}

// The files every run reads besides its photos, and the directories it fills.
void addConfigAndModel(const Options& o, std::vector<PathUse>& uses) {
  const std::string config = configPath(o);
  if (!config.empty())
    uses.push_back(
        {o.config.empty() ? "the default configuration" : "-c", config, PathAccess::kRead});
  uses.push_back({"--face-model", o.faceModel, PathAccess::kRead});
}

void addFilledDirectories(const Options& o, std::vector<PathUse>& uses) {
  if (!o.report.empty()) uses.push_back({"--report", o.report, PathAccess::kFill});
  if (!o.dumpDir.empty()) uses.push_back({"--dump-dir", o.dumpDir, PathAccess::kFill});
}

// No argument may destroy a file it was not asked to write: every path the run reads or writes
// is compared with every other by the file it names (common/file_identity.h), and each file
// output must be a regular file or yet to be made. `special` words the clash of two roles that
// the user knows by another message. Returns -1 when the paths are sound, otherwise the exit
// status after saying why; nothing has been read then.
int checkPaths(const std::vector<PathUse>& uses, const std::vector<PathIdentity>& ids,
               const std::vector<std::pair<std::string, std::string>>& mayBeSame,
               const std::function<std::string(const PathUse&, const PathUse&)>& special) {
  if (const auto clash = firstPathClash(uses, ids, mayBeSame)) {
    const std::string text = special(uses[clash->first], uses[clash->second]);
    return usageError(text.empty() ? clash->message : text);
  }
  for (size_t i = 0; i < uses.size(); ++i) {
    if (uses[i].access != PathAccess::kWrite || uses[i].role == "OUT_DIR") continue;
    const std::string refusal = fileOutputRefusal(uses[i].role, ids[i]);
    if (!refusal.empty()) return usageError(refusal);
  }
  return -1;
}

std::vector<PathIdentity> identities(const std::vector<PathUse>& uses) {
  std::vector<PathIdentity> ids;
  ids.reserve(uses.size());
  for (const PathUse& u : uses) ids.push_back(identifyPath(u.path));
  return ids;
}

int checkSinglePaths(const Options& o, const FileJob& job) {
  // Standard input and output are streams the caller opened: no path of the run names them,
  // and OUTPUT - replaces no file, so they are left out (--in-place does not go with them).
  std::vector<PathUse> uses;
  if (!isStream(job.input)) uses.push_back({"INPUT", job.input, PathAccess::kRead});
  if (!job.landmarks.empty()) uses.push_back({"-l", job.landmarks, PathAccess::kRead});
  addConfigAndModel(o, uses);
  const size_t output = uses.size();
  if (!isStream(job.output)) uses.push_back({"OUTPUT", job.output, PathAccess::kWrite});
  if (!job.landmarksOut.empty())
    uses.push_back({"--landmarks-out", job.landmarksOut, PathAccess::kWrite});
  if (!job.compare.empty()) uses.push_back({"--compare", job.compare, PathAccess::kWrite});
  addFilledDirectories(o, uses);
  const std::vector<PathIdentity> ids = identities(uses);
  std::vector<std::pair<std::string, std::string>> mayBeSame;
  if (o.inPlace) mayBeSame.push_back({"INPUT", "OUTPUT"});
  const int status = checkPaths(uses, ids, mayBeSame, [](const PathUse& a, const PathUse& b) {
    return a.role == "INPUT" && b.role == "OUTPUT"
               ? std::string("OUTPUT is INPUT; give --in-place to replace the photo")
               : std::string();
  });
  if (status >= 0) return status;
  // The photo is replaced by a new file under its name (see writeFileReplacing). Its other hard
  // links would keep the untreated photo; writing over the one file in place instead would
  // reach every link, but an interruption or a full disk in the middle would cut the photo
  // itself. Losing the photo is worse than refusing, so the photo is refused.
  if (o.inPlace && sameFile(ids[0], ids[output]) && ids[0].links > 1)
    return usageError("INPUT " + job.input + " has " + std::to_string(ids[0].links) +
                      " hard links: --in-place would treat it under this name only, and the "
                      "others would keep the untreated photo; write it to another OUTPUT");
  return -1;
}

// Standard input has no extension: --format makes it raw planes, otherwise its first bytes say
// JPEG or PNG. Standard output takes the input's own format.
FileKind streamKind(const Options& o) {
  FileKind kind;
  kind.format = o.haveFormat ? FileFormat::kRaw : FileFormat::kUnknown;
  kind.order = o.haveFormat ? o.format : ChromaOrder::kVU;
  return kind;
}

// A photo is bytes, not text for a terminal, either way.
int checkTerminals(const FileJob& job) {
  if (isStream(job.input) && isatty(STDIN_FILENO) == 1)
    return usageError("INPUT -: standard input is a terminal; give the photo through a pipe or "
                      "'< FILE'");
  if (isStream(job.output) && isatty(gPhotoOut) == 1)
    return usageError("OUTPUT -: standard output is a terminal; send the photo to a pipe or "
                      "'> FILE'");
  return -1;
}

// "148.0 ms", the whole photo's time; with the library's log shown also the library call's own.
std::string timeText(const Options& o, const FileResult& r) {
  char text[96];
  if (o.verbose || o.debugLevelGiven)
    std::snprintf(text, sizeof text, "%.1f ms (library %.1f ms)", r.record.times.photoMs,
                  r.record.times.libraryMs);
  else
    std::snprintf(text, sizeof text, "%.1f ms", r.record.times.photoMs);
  return text;
}

int runSingle(const Options& o) {
  FileJob job;
  job.input = o.positional[0];
  job.output = o.positional[1];
  job.landmarks = o.landmarks;
  job.compare = o.compare;
  job.eyes = o.eyes;
  job.landmarksOut = o.landmarks.empty() ? o.landmarksOut : std::string();
  if (!o.landmarks.empty() && !o.landmarksOut.empty())
    warn("warning: --landmarks-out writes found landmarks; with -l none are searched, ignored");
  if (const int status = checkTerminals(job); status >= 0) return status;
  for (auto [path, kind] : {std::pair{&job.input, &job.inKind}, std::pair{&job.output, &job.outKind},
                            std::pair{&job.compare, &job.compareKind}}) {
    if (path->empty()) continue;
    if (isStream(*path)) {
      *kind = streamKind(o);
      continue;
    }
    if (!kindOf(*path, o, *kind))
      return usageError("cannot tell the format of '" + *path +
                        "' from its extension (.jpg, .jpeg, .png, .nv21, .nv12; --format for "
                        "other raw files)");
  }
  if (job.inKind.format == FileFormat::kRaw) {
    if (!o.haveSize) return usageError(job.input + ": raw NV21/NV12 input needs --size WxH");
    if ((o.width | o.height) & 1)
      return usageError(
          "--size: NV21/NV12 files hold whole 2x2 chroma blocks, so both sides must be even");
  }
  const int pathStatus = checkSinglePaths(o, job);
  if (pathStatus >= 0) return pathStatus;
  if (o.haveSize && job.inKind.format != FileFormat::kRaw)
    warn("warning: --size applies to raw NV21/NV12 inputs only; ignored");
  int status = -1;
  const std::string config = configOrDefault(o, status);
  if (status >= 0) return status;
  PhotoFaces finder(o.faceModel);
  std::unique_ptr<ocu_report::ReportWriter> report;
  ocu_report::PhotoRun run;
  std::string error;
  if (!o.report.empty()) {
    report = std::make_unique<ocu_report::ReportWriter>(o.report, config,
                                                        libraryDebugLevel(o.debugLevel));
    report->setConfigLimit(o.limits.maxInputBytes);
    if (const int status = beginReport(*report); status != kExitSuccess) return status;
    run = report->runFor(job.input);
  }
  const FileResult r = runFile(job, o, config, report ? run.dumpDir : o.dumpDir, nullptr, finder,
                               report ? &run : nullptr);
  if (report && !report->record(run, r.status, r.error, r.milliseconds, error)) {
    if (r.status != kExitSuccess) say(r.error);
    return say(error), kExitFileError;
  }
  const bool ok = r.status == kExitSuccess;
  if (report && !report->finish({1, ok ? r.faces : 0, ok ? r.eyesTreated : 0, ok ? 0 : 1, 0}, error))
    return say(error), kExitFileError;
  if (report) tell("report written to " + o.report + "/index.html");
  if (r.status != kExitSuccess) {
    say(r.error);
    return r.status;
  }
  tell(job.input + " -> " + job.output + ": " + counts(r) + r.written + ", " + timeText(o, r));
  for (const std::string& l : r.leftAlone) tell(l);
  if (!job.compare.empty()) tell("comparison written to " + job.compare);
  if (!o.dumpDir.empty()) {
    const std::string older =
        r.olderDumps == 0 ? std::string()
                          : " (" + plural(static_cast<int>(r.olderDumps), "dump", "dumps") +
                                " of earlier runs there left as they were)";
    tell(plural(static_cast<int>(r.dumps), "dump", "dumps") + " written to " + o.dumpDir + older);
  }
  return kExitSuccess;
}

class Progress {
 public:
  Progress(const Options& o, size_t total)
      : options_(o), total_(total), tty_(isatty(STDERR_FILENO) == 1) {}
  void step(size_t done, const std::string& name, const FileResult& r) {
    if (gQuiet) {
      if (r.status != kExitSuccess) say(name + ": failed: " + r.error);
      return;
    }
    if (tty_) {
      const int width = 30;
      const int filled = total_ ? static_cast<int>(done * width / total_) : width;
      std::string bar(static_cast<size_t>(filled), '#');
      bar.append(static_cast<size_t>(width - filled), '.');
      std::fprintf(stderr, "\r[%s] %zu/%zu %-40.40s", bar.c_str(), done, total_, name.c_str());
      // Messages break the bar: on lines of their own after it.
      const bool broken = r.status != kExitSuccess || !r.leftAlone.empty();
      if (broken) std::fputc('\n', stderr);
      if (r.status != kExitSuccess) std::fprintf(stderr, "ocumend: %s\n", r.error.c_str());
      leftAlone(name, r);
      if (done == total_ && !broken) std::fputc('\n', stderr);
      std::fflush(stderr);
      return;
    }
    if (r.status != kExitSuccess)
      std::fprintf(stderr, "ocumend: [%zu/%zu] %s: failed: %s\n", done, total_, name.c_str(),
                   r.error.c_str());
    else
      std::fprintf(stderr, "ocumend: [%zu/%zu] %s: %s%s, %s\n", done, total_, name.c_str(),
                   counts(r).c_str(), r.written.c_str(), timeText(options_, r).c_str());
    leftAlone(name, r);
  }

 private:
  static void leftAlone(const std::string& name, const FileResult& r) {
    for (const std::string& l : r.leftAlone)
      std::fprintf(stderr, "ocumend: %s: %s\n", name.c_str(), l.c_str());
  }

  const Options& options_;
  size_t total_;
  bool tty_;
};

// Each photo of IN_DIR and its NAME.landmarks.json are read and OUT_DIR/NAME written.
int checkBatchPaths(const Options& o, const fs::path& inDir, const fs::path& outDir,
                    const std::vector<fs::path>& images, const std::vector<bool>& haveLandmarks) {
  std::vector<PathUse> uses{{"IN_DIR", inDir.string(), PathAccess::kRead},
                            {"OUT_DIR", outDir.string(), PathAccess::kWrite}};
  addConfigAndModel(o, uses);
  addFilledDirectories(o, uses);
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string name = images[i].filename().string();
    uses.push_back({"IN_DIR/" + name, images[i].string(), PathAccess::kRead});
    if (haveLandmarks[i]) {
      const std::string json = images[i].stem().string() + ".landmarks.json";
      uses.push_back({"IN_DIR/" + json, (inDir / json).string(), PathAccess::kRead});
    }
    uses.push_back({"OUT_DIR/" + name, (outDir / name).string(), PathAccess::kWrite});
  }
  return checkPaths(uses, identities(uses), {}, [](const PathUse& a, const PathUse& b) {
    return a.role == "IN_DIR" && b.role == "OUT_DIR"
               ? std::string("OUT_DIR must differ from IN_DIR (outputs keep the input names)")
               : std::string();
  });
}

int runBatch(const Options& o) {
  const auto t0 = std::chrono::steady_clock::now();
  const fs::path inDir = o.positional[0], outDir = o.positional[1];
  std::error_code ec;
  if (!fs::is_directory(inDir, ec)) {
    say(inDir.string() + ": not a readable directory");
    return kExitFileError;
  }
  // Images without NAME.landmarks.json beside them get their faces found, where that is possible.
  std::vector<fs::path> images;
  std::vector<bool> haveLandmarks;
  int skipped = 0;
  for (fs::directory_iterator it(inDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path p = it->path();
    if (formatFromExtension(p.string(), nullptr) == FileFormat::kUnknown) continue;
    std::error_code fileEc;
    const bool have = fs::is_regular_file(inDir / (p.stem().string() + ".landmarks.json"), fileEc);
    if (have || shapeFinderAvailable()) images.push_back(p);
    else ++skipped;
  }
  if (ec) {
    say(inDir.string() + ": cannot list the directory: " + ec.message());
    return kExitFileError;
  }
  std::sort(images.begin(), images.end());
  for (const fs::path& p : images)
    haveLandmarks.push_back(fs::is_regular_file(inDir / (p.stem().string() + ".landmarks.json"), ec));
  const int pathStatus = checkBatchPaths(o, inDir, outDir, images, haveLandmarks);
  if (pathStatus >= 0) return pathStatus;
  int status = -1;
  const std::string config = configOrDefault(o, status);
  if (status >= 0) return status;
  std::string error;
  std::unique_ptr<ocu_report::ReportWriter> report;
  if (!o.report.empty()) {
    report = std::make_unique<ocu_report::ReportWriter>(o.report, config,
                                                        libraryDebugLevel(o.debugLevel));
    report->setConfigLimit(o.limits.maxInputBytes);
    if (const int status = beginReport(*report); status != kExitSuccess) return status;
  }
  if (!makeDirectory(outDir.string(), error)) {
    say(error);
    return kExitFileError;
  }
  // Without dumps one handle serves every photo; with dumps each photo gets its own handle and
  // dump directory DIR/NAME, so that the dumps of different photos do not mix.
  std::unique_ptr<Session> shared;
  if (o.dumpDir.empty() && !report) {
    if (!showingLibraryOutput(
            o.debugLevel,
            [&] { shared = std::make_unique<Session>(config, o.debugLevel, std::string()); },
            error))
      return say(error), kExitFileError;
    if (!shared->handle()) {
      say("the library rejected the configuration " + config +
          " (its log names the failed condition); ODKResultInvalidParam");
      return kExitConfigRejected;
    }
  }
  PhotoFaces finder(o.faceModel);
  Progress progress(o, images.size());
  int faces = 0, eyes = 0, failures = 0, firstFailure = kExitSuccess;
  for (size_t i = 0; i < images.size(); ++i) {
    FileJob job;
    job.input = images[i].string();
    job.output = (outDir / images[i].filename()).string();
    if (haveLandmarks[i])
      job.landmarks = (inDir / (images[i].stem().string() + ".landmarks.json")).string();
    kindOf(job.input, o, job.inKind);
    kindOf(job.output, o, job.outKind);
    ocu_report::PhotoRun run;
    if (report) run = report->runFor(job.input);
    const std::string dumpDir =
        report ? run.dumpDir
               : o.dumpDir.empty() ? std::string() : (fs::path(o.dumpDir) / images[i].stem()).string();
    const FileResult r = runFile(job, o, config, dumpDir, shared.get(), finder,
                                 report ? &run : nullptr);
    if (r.configRejected) {
      // The configuration is the same for every photo: no point in going on.
      say(r.error);
      return kExitConfigRejected;
    }
    if (report && !report->record(run, r.status, r.error, r.milliseconds, error)) {
      if (r.status != kExitSuccess) say(images[i].filename().string() + ": " + r.error);
      return say(error), kExitFileError;
    }
    progress.step(i + 1, images[i].filename().string(), r);
    if (r.status != kExitSuccess) {
      ++failures;
      if (firstFailure == kExitSuccess) firstFailure = r.status;
      continue;
    }
    faces += r.faces;
    eyes += r.eyesTreated;
  }
  if (shared && !showingLibraryOutput(o.debugLevel, [&] { shared.reset(); }, error))
    shared.reset();  // released all the same, its log shown unfiltered
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "batch summary: files %zu, faces %d, eyes treated %d, failures %d, "
                "skipped %d (no landmarks), time %.2f s",
                images.size(), faces, eyes, failures, skipped, seconds);
  tell(summary);
  if (report) {
    if (!report->finish({images.size(), faces, eyes, failures, skipped}, error))
      return say(error), kExitFileError;
    tell("report written to " + o.report + "/index.html");
  }
  return firstFailure;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int status = parseOptions(argc, argv, o);
  if (status >= 0) return status;
  gQuiet = o.quiet;
  if (!o.batch && isStream(o.positional[1])) divertStandardOutput();
  // A photo's own failure is caught where it is treated; this is for what lies around it.
  try {
    return o.batch ? runBatch(o) : runSingle(o);
  } catch (const std::bad_alloc&) {
    say("not enough memory");
    return kExitFileError;
  }
}
