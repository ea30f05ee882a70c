// The quality table: every face of the real photo set (tools/face_finder/photo_set.h), dark and
// painted red, found by the tool's face finder and run through the library with a configuration,
// once per de-red method. For each eye: found, accepted by the checker, judged red, treated; the
// painted pupil's redness R/avg(G,B) before and after; the leakage (mean absolute change of the
// RGB values inside the eye rectangle outside the iris); and the bytes changed outside the eye
// rectangles of the photo (which must be 0).
//
// With --measure FILE it also writes, for every eye, the checker's measured values (from the
// library's diagnosis table at debug level 4, under a configuration that lets every eye through
// every test), the material the shipped thresholds are chosen from.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/landmarks.h"
#include "common/run_record.h"
#include "common/yuv_convert.h"
#include "face_finder/photo_set.h"
#include "orva_ocumend_api.h"

using namespace ocu_tools;

namespace {

// Runs fn with the process's stdout going to a temporary file; returns what was printed (the
// library prints its diagnosis table on stdout).
template <typename Fn>
std::string captureStdout(Fn fn) {
  std::fflush(stdout);
  char name[] = "/tmp/ocu_quality_XXXXXX";
  const int fd = mkstemp(name);
  const int saved = dup(1);
  dup2(fd, 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buf[1 << 14];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(name);
  return text;
}

// A number of an eye's diagnosis cell ("<ROW>/<label>"), or NaN when the log lacks it.
double valueOf(const EyeRun& eye, const std::string& key, size_t which = 0) {
  const auto* v = eye.cell(key, which + 1);
  return v ? (*v)[which] : NAN;
}

// Every checker row's printed verdict true: the eye went on to the analyzer.
bool acceptedByChecker(const EyeRun& eye) {
  for (const char* row : {"POSE_FACE", "REGION_SCORES", "CONTOUR_COORDS", "EYEBALL_SCORES",
                          "EYE_SIZE", "IRIS_RADIUS", "OPEN_SIZE", "POSE_EYEBALL"})
    if (eye.verdict(row) != Verdict::kTrue) return false;
  return true;
}

struct EyeRect {
  int32_t l, t, r, b;
};

EyeRect rectOf(const FaceLandmarks& f, size_t first, int32_t w, int32_t h) {
  int32_t l = f.points[first].x, r = l, t = f.points[first].y, b = t;
  for (size_t k = first; k < first + 12; ++k) {
    l = std::min(l, f.points[k].x);
    r = std::max(r, f.points[k].x);
    t = std::min(t, f.points[k].y);
    b = std::max(b, f.points[k].y);
  }
  return {std::max(l & ~1, 0), std::max(t & ~1, 0), std::min(r | 1, w - 1), std::min(b | 1, h - 1)};
}

std::string configText(const std::string& base, const std::string& method, bool permissive) {
  std::ifstream f(base);
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  auto set = [&](const std::string& key, const std::string& value) {
    const size_t k = text.find("\"" + key + "\"");
    if (k == std::string::npos) return;
    const size_t colon = text.find(':', k);
    size_t end = text.find_first_of(",}\n", colon);
    text.replace(colon + 1, end - colon - 1, " " + value);
  };
  set("deRedMethod", "\"" + method + "\"");
  if (permissive) {
    set("thresholdPose", "90.0");
    set("thresholdScore", "0.0");
    set("thresholdEyeSize", "0.0");
    set("thresholdIrisRadius", "0.0");
    set("thresholdOpened2Radius", "0.0");
    set("ratioRadiusHalf2HalfMin", "0.0");
    set("ratioRadiusHalf2HalfMax", "1000.0");
    set("thresholdEyeballDefAngle", "180.0");
  }
  return text;
}

struct Run {
  YuvImage src, dst;
  std::vector<FaceLandmarks> faces;
  RunRecord record;
  int code = 0;
};

bool runLibrary(const std::string& configPath, const std::vector<uint8_t>& rgb, int32_t w, int32_t h,
                const std::vector<FaceLandmarks>& faces, Run& run) {
  run.src.allocate(w, h, ChromaOrder::kVU);
  rgbToNv(rgb.data(), w, h, ChromaOrder::kVU, run.src.luma.data(), w, run.src.chroma.data(), w);
  run.dst = run.src;
  run.faces = faces;
  bool ok = true;
  const std::string text = captureStdout([&] {
    OrvaOcumendInitParam param{};
    param.levelDebug = 4;
    param.pathJson = configPath.c_str();
    param.dumpPath = "";
    OcumendHandle handle = orvaOcumendInit(&param);
    if (!handle) {
      ok = false;
      return;
    }
    OImage s = run.src.record(), d = run.dst.record();
    LandmarkRecords records(run.faces);
    run.code = orvaOcumendProcess(handle, records.faceInfo(), &s, &d);
    (void)orvaOcumendUninit(handle);
  });
  run.record = readRunRecord(text, run.faces.size());
  return ok;
}

const char* const kMethods[] = {"delphi", "rough", "gimpV1", "gimpV2"};

// What each face of the set shows, judged by eye on the pictures: "open" faces look at the camera
// with the head turned by less than about 20 degrees and both eyes open; "slightly turned" faces
// by about 20 to 30 degrees; "turned" ones by more than about 30; "closed" ones look down with
// the lids nearly shut. Faces not listed (false detections) are not counted.
const std::map<std::string, std::string> kKind = {
    {"sample1-f2", "open"},      {"sample3-f0", "open"},      {"sample3-f1", "open"},
    {"sample5-f0", "open"},      {"sample5-f2", "open"},      {"sample5-f3", "open"},
    {"sample6-f0", "open"},      {"sample6-f2", "open"},      {"sample6-f3", "open"},
    {"sample1-f0", "slightly turned"}, {"sample4-f0", "slightly turned"},
    {"sample6-f1", "slightly turned"}, {"sample4-f1", "turned"}, {"sample5-f1", "turned"},
    {"sample5-f4", "turned"},    {"sample4-f2", "turned"},    {"sample3-f2", "turned"},
    {"sample1-f1", "closed"},    {"sample2-f0", "closed"}};

// The eyeball estimator's relative pitch (half range 30 degrees) of a pupil between lid points 3
// and 9, on whole-pixel points as the library reads them: positive towards point 3.
double eyeballPitch(const std::array<PointF, 12>& c, PointF pupil) {
  auto r = [](PointF p) { return PointF{std::nearbyint(p.x), std::nearbyint(p.y)}; };
  const PointF c3 = r(c[3]), c9 = r(c[9]), p = r(pupil);
  const PointF mid{std::floor((c3.x + c9.x + 1) / 2), std::floor((c3.y + c9.y + 1) / 2)};
  const double dx = c3.x - c9.x, dy = c3.y - c9.y, len = std::hypot(dx, dy);
  if (len <= 0) return 0.0;
  auto proj = [&](PointF q) { return (dx * (q.x - mid.x) + dy * (q.y - mid.y)) / len; };
  const double lid3 = proj(c3), lid9 = proj(c9);
  const double v = std::clamp(proj(p), lid9, lid3);
  return v / (v < 0 ? -lid9 : lid3) * 30.0;
}


struct Tally {
  int eyes = 0, accepted = 0, treated = 0, ratioBelow = 0;
  double excessMax = 0.0, leakage = 0.0;
  long outside = 0;
};

struct Options {
  std::string buildDir = ".", config, measure, out, dumpDir;
  std::string paintOnly;  // writes the dark and red pictures of the set into this folder and stops
};

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--build") o.buildDir = argv[i + 1];
    else if (a == "--config") o.config = argv[i + 1];
    else if (a == "--measure") o.measure = argv[i + 1];
    else if (a == "--out") o.out = argv[i + 1];
    else if (a == "--dump-dir") o.dumpDir = argv[i + 1];
    else if (a == "--paint-only") o.paintOnly = argv[i + 1];
  }
  if (!o.config.empty() || !o.paintOnly.empty()) return true;
  std::fprintf(stderr, "usage: ocumend-quality --config FILE [--build DIR] [--out FILE.md] "
                       "[--measure FILE.csv] [--dump-dir DIR] | --paint-only DIR\n");
  return false;
}

bool fail(const std::string& error) {
  std::fprintf(stderr, "ocumend-quality: %s\n", error.c_str());
  return false;
}

// The dark and red pictures of one face of the set, as PNG files in dir.
bool writePictures(const SetFace& f, const std::string& dir, std::string& error) {
  for (int v = 0; v < 2; ++v)
    if (!writeRgbImage(dir + "/" + f.name + (v ? "-red.png" : "-dark.png"), FileFormat::kPng,
                       ChromaOrder::kVU, v ? f.red : f.dark, f.width, f.height, error))
      return false;
  return true;
}

// Where the program writes: the table, the measures, and the configuration it hands the
// library (a name of its own, so that two runs or another user's file cannot take its place).
struct Outputs {
  FILE* md = nullptr;
  FILE* csv = nullptr;
  std::string config;

  bool open(const Options& o) {
    char name[] = "/tmp/ocu_quality_config_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
      return fail(std::string("cannot create a temporary configuration: ") + std::strerror(errno));
    close(fd);
    config = name;
    md = o.out.empty() ? stdout : std::fopen(o.out.c_str(), "w");
    csv = o.measure.empty() ? nullptr : std::fopen(o.measure.c_str(), "w");
    if (md && (o.measure.empty() || csv)) return true;
    return fail("cannot create " + (!md ? o.out : o.measure) + ": " + std::strerror(errno));
  }
  ~Outputs() {
    if (!config.empty()) std::remove(config.c_str());
    if (csv) std::fclose(csv);
    if (md && md != stdout) std::fclose(md);
  }
};

void writeHeaders(const Outputs& out) {
  if (out.csv)
    std::fprintf(out.csv, "face,version,eye,eyeWidth,yaw,pitch,roll,eyeScore,pupilScore,rectW,rectH,"
                          "ratioLR,radius,openSize,open2radius,angleDef,relPitch,pR,pG,pB,red2avgGB,"
                          "pitchModelLids,pitchMovedLids\n");
  std::fprintf(out.md, "| face | version | eye | width | found | accepted | ratio red | treated "
                       "| method | redness before | after | excess before | after | leakage "
                       "| bytes outside |\n"
                       "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

// One picture of a face of the set (its dark original or its red version), with the faces the
// tool's face finder finds on it and which of them is the set's face.
struct Picture {
  const SetFace& face;
  const std::vector<uint8_t>& rgb;
  const char* version;
  std::vector<FaceFinding> found;
  std::vector<FaceLandmarks> faces;
  int mine = -1;  // the face of this picture: nearest to the one the set was built from
};

void findFacesOn(ShapeFinder& finder, Picture& p) {
  const SetFace& f = p.face;
  std::vector<std::string> notes;
  std::string error;
  const std::vector<uint8_t> grey = greyOf(p.rgb, f.width, f.height);
  findFaces(finder, {grey.data(), f.width, f.height, f.width, 1},
            {p.rgb.data(), f.width, f.height, f.width * 3, 3}, p.found, notes, error);
  for (const FaceFinding& ff : p.found) p.faces.push_back(ff.landmarks);
  double bestD = 1e18;
  for (size_t i = 0; i < p.found.size(); ++i) {
    const double d = std::hypot(p.found[i].eyes[0].pupil.x - f.pupils[0].centre.x,
                                p.found[i].eyes[0].pupil.y - f.pupils[0].centre.y);
    if (d < bestD && d < f.eyeWidth) {
      bestD = d;
      p.mine = static_cast<int>(i);
    }
  }
}

// The checker's measured values of the picture's face, under a configuration that lets every
// eye through every test.
void writeMeasures(const Options& o, const Outputs& out, const Picture& p) {
  std::ofstream(out.config) << configText(o.config, "delphi", true);
  Run run;
  runLibrary(out.config, p.rgb, p.face.width, p.face.height, p.faces, run);
  if (p.mine < 0 || !run.record.faces[static_cast<size_t>(p.mine)].hasTable) return;
  const FaceRun& face = run.record.faces[static_cast<size_t>(p.mine)];
  for (int e = 0; e < 2; ++e) {
    const EyeRun& t = face.eyes[static_cast<size_t>(e)];
    const double radius = valueOf(t, "IRIS_RADIUS/radius");
    const double open = valueOf(t, "OPEN_SIZE/");
    const double pr = valueOf(t, "COLOR_DISTRIBUTION/P.RGB", 0),
                 pg = valueOf(t, "COLOR_DISTRIBUTION/P.RGB", 1),
                 pb = valueOf(t, "COLOR_DISTRIBUTION/P.RGB", 2);
    const EyeFinding& ef = p.found[static_cast<size_t>(p.mine)].eyes[e];
    std::fprintf(out.csv, "%s,%s,%s,%.1f,%.2f,%.2f,%.2f,%.2f,%.2f,%.0f,%.0f,%.3f,%.2f,%.2f,%.3f,%.1f,%.1f,%.1f,%.1f,%.1f,%.3f,%.1f,%.1f\n",
                 p.face.name.c_str(), p.version, e == 0 ? "L" : "R", ef.width,
                 valueOf(t, "POSE_FACE/Yaw"), valueOf(t, "POSE_FACE/Pitch"),
                 valueOf(t, "POSE_FACE/Roll"), valueOf(t, "REGION_SCORES/eyeScore"),
                 valueOf(t, "REGION_SCORES/pupilScore"), valueOf(t, "EYE_SIZE/Size(WxH)", 0),
                 valueOf(t, "EYE_SIZE/Size(WxH)", 1), valueOf(t, "IRIS_RADIUS/LH:RH", 2),
                 radius, open, open / radius, valueOf(t, "POSE_EYEBALL/angleDef"),
                 valueOf(t, "POSE_EYEBALL/relative", 2), pr, pg, pb,
                 pr / ((pg + pb) * 0.5), eyeballPitch(ef.modelContour, ef.pupil),
                 eyeballPitch(ef.contour, ef.pupil));
  }
}

// Bytes changed outside every eye rectangle (both planes).
long bytesOutsideEyes(const Run& run, int32_t w, int32_t h) {
  std::vector<uint8_t> inside(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  for (const FaceLandmarks& fl : run.faces)
    for (size_t first : {size_t{39}, size_t{51}}) {
      const EyeRect r = rectOf(fl, first, w, h);
      for (int32_t y = r.t; y <= r.b; ++y)
        for (int32_t x = r.l; x <= r.r; ++x) inside[static_cast<size_t>(y) * w + x] = 1;
    }
  long outside = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (!inside[i] && run.src.luma[i] != run.dst.luma[i]) ++outside;
      if (!inside[i] && (x & 1) == 0 && (y & 1) == 0) {
        const size_t c = static_cast<size_t>(y / 2) * w + x;
        outside += (run.src.chroma[c] != run.dst.chroma[c]) + (run.src.chroma[c + 1] != run.dst.chroma[c + 1]);
      }
    }
  return outside;
}

// What became of one eye of the set's face in one run.
struct EyeOutcome {
  bool found = false, accepted = false, red = false, treated = false;
  double leakage = 0.0;
  double before = 0.0, after = 0.0, excessBefore = 0.0, excessAfter = 0.0;
};

// Whether a byte of the eye rectangle changed, and the mean absolute change of R, G and B
// inside the rectangle outside the painted iris.
void measureRectangle(const Picture& p, const Run& run, int e, const std::vector<uint8_t>& before,
                      const std::vector<uint8_t>& after, EyeOutcome& o) {
  const SetFace& f = p.face;
  const EyeRect r = rectOf(p.faces[static_cast<size_t>(p.mine)], e == 0 ? 39 : 51, f.width, f.height);
  auto chromaAt = [&](const YuvImage& img, int32_t x, int32_t y) {
    return img.chroma[static_cast<size_t>(y / 2) * f.width + x];
  };
  double sum = 0.0;
  long n = 0;
  for (int32_t y = r.t; y <= r.b; ++y)
    for (int32_t x = r.l; x <= r.r; ++x) {
      const size_t i = static_cast<size_t>(y) * f.width + x;
      if (run.src.luma[i] != run.dst.luma[i] ||
          chromaAt(run.src, x & ~1, y) != chromaAt(run.dst, x & ~1, y) ||
          chromaAt(run.src, x | 1, y) != chromaAt(run.dst, x | 1, y))
        o.treated = true;
      if (std::hypot(x - f.pupils[e].centre.x, y - f.pupils[e].centre.y) <= f.pupils[e].irisRadius)
        continue;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(after[i * 3 + c]) - int(before[i * 3 + c]));
      ++n;
    }
  o.leakage = n ? sum / (3.0 * n) : 0.0;
}

EyeOutcome outcomeOf(const Picture& p, const Run& run, int e, const std::vector<uint8_t>& before,
                     const std::vector<uint8_t>& after) {
  EyeOutcome o;
  const SetFace& f = p.face;
  o.found = p.mine >= 0;
  if (o.found) {
    const EyeRun& eye = run.record.faces[static_cast<size_t>(p.mine)].eyes[static_cast<size_t>(e)];
    o.accepted = acceptedByChecker(eye);
    o.red = o.accepted && eye.verdict("COLOR_DISTRIBUTION") == Verdict::kTrue;
    measureRectangle(p, run, e, before, after, o);
  }
  const double disc = 0.8 * f.pupils[e].pupilRadius;
  o.before = rednessInDisc(before, f.width, f.height, f.pupils[e].centre, disc);
  o.after = rednessInDisc(after, f.width, f.height, f.pupils[e].centre, disc);
  o.excessBefore = redExcessInDisc(before, f.width, f.height, f.pupils[e].centre, disc);
  o.excessAfter = redExcessInDisc(after, f.width, f.height, f.pupils[e].centre, disc);
  return o;
}

// Counted in the summary when the face is of a listed kind.
void count(std::map<std::string, Tally>& tally, const Picture& p, const char* method, int e,
           const EyeOutcome& o, long outside) {
  const auto kind = kKind.find(p.face.name);
  if (kind == kKind.end()) return;
  Tally& t = tally[std::string(method) + " / " + kind->second + " / " + p.version];
  ++t.eyes;
  t.accepted += o.accepted;
  t.outside += e == 0 ? outside : 0;
  if (!o.treated) return;
  ++t.treated;
  t.ratioBelow += o.after < 1.3;
  t.excessMax = std::max(t.excessMax, o.excessAfter);
  t.leakage += o.leakage;
}

void writeRow(FILE* md, const Picture& p, const char* method, int e, const EyeOutcome& o,
              long outside) {
  std::fprintf(md, "| %s | %s | %s | %.0f | %s | %s | %s | %s | %s | %.2f | %.2f | %.0f | %.0f | %.2f | %ld |\n",
               p.face.name.c_str(), p.version, e == 0 ? "L" : "R", p.face.eyeWidth,
               o.found ? "yes" : "no", o.accepted ? "yes" : "no", o.red ? "yes" : "no",
               o.treated ? "yes" : "no", method, o.before, o.after, o.excessBefore,
               o.excessAfter, o.leakage, outside);
}

// The picture through the library once per de-red method: a table row per eye.
bool runMethods(const Options& o, const Outputs& out, const Picture& p,
                std::map<std::string, Tally>& tally) {
  for (const char* method : kMethods) {
    std::ofstream(out.config) << configText(o.config, method, false);
    Run run;
    if (!runLibrary(out.config, p.rgb, p.face.width, p.face.height, p.faces, run))
      return fail("the library rejected " + o.config);
    const std::vector<uint8_t> after = toRgb(run.dst), before = toRgb(run.src);
    const long outside = bytesOutsideEyes(run, p.face.width, p.face.height);
    for (int e = 0; e < 2; ++e) {
      const EyeOutcome eye = outcomeOf(p, run, e, before, after);
      count(tally, p, method, e, eye, outside);
      writeRow(out.md, p, method, e, eye, outside);
    }
  }
  return true;
}

void writeSummary(FILE* md, const std::map<std::string, Tally>& tally) {
  std::fprintf(md, "\n| method / faces / pupils | eyes | accepted | treated | treated with redness "
                   "< 1.3 | largest red excess after | mean leakage | bytes changed outside |\n"
                   "|---|---|---|---|---|---|---|---|\n");
  for (const auto& [key, t] : tally)
    std::fprintf(md, "| %s | %d | %d | %d | %d | %.0f | %.2f | %ld |\n", key.c_str(), t.eyes,
                 t.accepted, t.treated, t.ratioBelow, t.excessMax,
                 t.treated ? t.leakage / t.treated : 0.0, t.outside);
}

// Every face of the set, dark and red, found and run; the exit status.
int writeTables(const Options& o, ShapeFinder& finder, const std::vector<SetFace>& set) {
  Outputs out;
  if (!out.open(o)) return 1;
  writeHeaders(out);
  std::map<std::string, Tally> tally;  // method / kind / version
  std::string error;
  for (const SetFace& f : set) {
    if (!o.dumpDir.empty()) (void)writePictures(f, o.dumpDir, error);
    for (int version = 0; version < 2; ++version) {
      Picture p{f, version == 0 ? f.dark : f.red, version == 0 ? "dark" : "red", {}, {}, -1};
      findFacesOn(finder, p);  // the tool's view: faces found on this very picture
      if (out.csv) writeMeasures(o, out, p);
      if (!runMethods(o, out, p, tally)) return 4;
    }
  }
  writeSummary(out.md, tally);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) return 2;
  std::string error;
  auto finder = openShapeFinder(defaultFaceModelPath(), 2048, error);
  if (!finder) return fail(error), 1;
  std::vector<SetFace> set;
  // Eye widths from 44 to 104 pixels, in turn.
  if (!loadPhotoSet(photoSetDir(o.buildDir), *finder, {44, 64, 84, 104}, set, error))
    return fail(error), 1;
  if (o.paintOnly.empty()) return writeTables(o, *finder, set);
  for (const SetFace& f : set)
    if (!writePictures(f, o.paintOnly, error)) return fail(error), 1;
  return 0;
}
