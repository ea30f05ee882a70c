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
#include "common/yuv_convert.h"
#include "face_finder/photo_set.h"
#include "ocumend/landmarks_reader.h"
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

// One eye's lines of the diagnosis table: row name -> the eye column's text lines, and the
// verdicts of the DIAGNOSE column.
struct EyeTable {
  std::map<std::string, std::vector<std::string>> cells;
  std::map<std::string, bool> verdict;
};

// Splits the printed tables into faces, each with its left and right eye.
std::vector<std::pair<EyeTable, EyeTable>> parseTables(const std::string& text) {
  std::vector<std::pair<EyeTable, EyeTable>> out;
  std::istringstream in(text);
  std::string line, row;
  std::vector<std::string> pendingLeft, pendingRight;
  bool inTable = false;
  while (std::getline(in, line)) {
    // The log prefix, "[Ocumend] [info] ", comes before the table's own text.
    for (int k = 0; k < 2 && !line.empty() && line[0] == '['; ++k) {
      const size_t close = line.find("] ");
      if (close == std::string::npos) break;
      line.erase(0, close + 2);
    }
    if (line.rfind("==========", 0) == 0) {
      if (!inTable) out.emplace_back();
      inTable = !inTable;
      continue;
    }
    if (!inTable) continue;
    if (!line.empty() && line[0] == '-') {
      row.clear();
      pendingLeft.clear();
      pendingRight.clear();
      continue;
    }
    if (line.find("LEFT_EYE") != std::string::npos || line.size() < 103) continue;
    const std::string name = line.substr(0, 19);
    const std::string left = line.substr(19, 27), right = line.substr(46, 27);
    const std::string diag = line.substr(102);
    std::string n = name;
    n.erase(n.find_last_not_of(' ') + 1);
    auto& face = out.back();
    // A cell's lines above its named line belong to it too.
    if (row.empty() && n.empty()) {
      pendingLeft.push_back(left);
      pendingRight.push_back(right);
      continue;
    }
    if (!n.empty() && row.empty()) {
      row = n;
      for (const std::string& l : pendingLeft) face.first.cells[row].push_back(l);
      for (const std::string& r : pendingRight) face.second.cells[row].push_back(r);
    }
    pendingLeft.clear();
    pendingRight.clear();
    face.first.cells[row].push_back(left);
    face.second.cells[row].push_back(right);
    if (!n.empty()) {
      std::istringstream d(diag);
      std::string a, b;
      d >> a >> b;
      face.first.verdict[row] = a == "true";
      face.second.verdict[row] = b == "true";
    }
  }
  return out;
}

// The number after `key` in any line of a cell, or NaN.
double valueAfter(const EyeTable& t, const std::string& row, const std::string& key, int which = 0) {
  const auto it = t.cells.find(row);
  if (it == t.cells.end()) return NAN;
  for (const std::string& l : it->second) {
    // "=" names the last value of a line such as "LH:RH = 6.00:4.00 = 1.50".
    size_t p = key == "=" ? l.rfind(key) : l.find(key);
    if (p == std::string::npos) continue;
    p += key.size();
    double v[3] = {NAN, NAN, NAN};
    std::string rest = l.substr(p);
    for (char& c : rest)
      if (c == ',' || c == 'x') c = ' ';
    std::istringstream s(rest);
    for (int k = 0; k < 3 && (s >> v[k]); ++k) {
    }
    return v[which];
  }
  return NAN;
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
  std::vector<std::pair<EyeTable, EyeTable>> tables;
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
  run.tables = parseTables(text);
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

}  // namespace

int main(int argc, char** argv) {
  // --paint-only DIR writes the dark and red pictures of the set into DIR and stops.
  std::string buildDir = ".", config, measure, out, dumpDir, paintOnly;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--build") buildDir = argv[i + 1];
    else if (a == "--config") config = argv[i + 1];
    else if (a == "--measure") measure = argv[i + 1];
    else if (a == "--out") out = argv[i + 1];
    else if (a == "--dump-dir") dumpDir = argv[i + 1];
    else if (a == "--paint-only") paintOnly = argv[i + 1];
  }
  if (config.empty() && paintOnly.empty()) {
    std::fprintf(stderr, "usage: ocumend-quality --config FILE [--build DIR] [--out FILE.md] "
                         "[--measure FILE.csv] [--dump-dir DIR] | --paint-only DIR\n");
    return 2;
  }
  std::string error;
  auto finder = openShapeFinder(defaultFaceModelPath(), 2048, error);
  if (!finder) {
    std::fprintf(stderr, "ocumend-quality: %s\n", error.c_str());
    return 1;
  }
  std::vector<SetFace> set;
  // Eye widths from 44 to 104 pixels, in turn.
  if (!loadPhotoSet(photoSetDir(buildDir), *finder, {44, 64, 84, 104}, set, error)) {
    std::fprintf(stderr, "ocumend-quality: %s\n", error.c_str());
    return 1;
  }
  if (!paintOnly.empty()) {
    for (const SetFace& f : set)
      for (int v = 0; v < 2; ++v)
        if (!writeRgbImage(paintOnly + "/" + f.name + (v ? "-red.png" : "-dark.png"), FileFormat::kPng,
                           ChromaOrder::kVU, v ? f.red : f.dark, f.width, f.height, error)) {
          std::fprintf(stderr, "ocumend-quality: %s\n", error.c_str());
          return 1;
        }
    return 0;
  }
  // A name of its own, so that two runs or another user's file cannot take its place.
  char configName[] = "/tmp/ocu_quality_config_XXXXXX";
  const int configFd = mkstemp(configName);
  if (configFd < 0) {
    std::fprintf(stderr, "ocumend-quality: cannot create a temporary configuration: %s\n",
                 std::strerror(errno));
    return 1;
  }
  close(configFd);
  const std::string tmpConfig = configName;
  FILE* md = out.empty() ? stdout : std::fopen(out.c_str(), "w");
  FILE* csv = measure.empty() ? nullptr : std::fopen(measure.c_str(), "w");
  if (!md || (!measure.empty() && !csv)) {
    std::fprintf(stderr, "ocumend-quality: cannot create %s: %s\n",
                 (!md ? out : measure).c_str(), std::strerror(errno));
    std::remove(tmpConfig.c_str());
    return 1;
  }
  if (csv)
    std::fprintf(csv, "face,version,eye,eyeWidth,yaw,pitch,roll,eyeScore,pupilScore,rectW,rectH,"
                      "ratioLR,radius,openSize,open2radius,angleDef,relPitch,pR,pG,pB,red2avgGB,"
                      "pitchModelLids,pitchMovedLids\n");
  std::fprintf(md, "| face | version | eye | width | found | accepted | ratio red | treated "
                   "| method | redness before | after | excess before | after | leakage "
                   "| bytes outside |\n"
                   "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::map<std::string, Tally> tally;  // method / kind / version
  for (const SetFace& f : set) {
    if (!dumpDir.empty()) {
      writeRgbImage(dumpDir + "/" + f.name + "-dark.png", FileFormat::kPng, ChromaOrder::kVU, f.dark,
                    f.width, f.height, error);
      writeRgbImage(dumpDir + "/" + f.name + "-red.png", FileFormat::kPng, ChromaOrder::kVU, f.red,
                    f.width, f.height, error);
    }
    for (int version = 0; version < 2; ++version) {
      const std::vector<uint8_t>& rgb = version == 0 ? f.dark : f.red;
      const char* vname = version == 0 ? "dark" : "red";
      // The tool's view: faces found on this very picture.
      std::vector<FaceFinding> found;
      std::vector<std::string> notes;
      const std::vector<uint8_t> grey = greyOf(rgb, f.width, f.height);
      findFaces(*finder, {grey.data(), f.width, f.height, f.width, 1},
                {rgb.data(), f.width, f.height, f.width * 3, 3}, found, notes, error);
      std::vector<FaceLandmarks> faces;
      for (const FaceFinding& ff : found) faces.push_back(ff.landmarks);
      // The face of this picture: nearest to the one the set was built from.
      int mine = -1;
      double bestD = 1e18;
      for (size_t i = 0; i < found.size(); ++i) {
        const double d = std::hypot(found[i].eyes[0].pupil.x - f.pupils[0].centre.x,
                                    found[i].eyes[0].pupil.y - f.pupils[0].centre.y);
        if (d < bestD && d < f.eyeWidth) {
          bestD = d;
          mine = static_cast<int>(i);
        }
      }
      if (csv) {
        std::ofstream(tmpConfig) << configText(config, "delphi", true);
        Run run;
        runLibrary(tmpConfig, rgb, f.width, f.height, faces, run);
        if (mine >= 0 && static_cast<size_t>(mine) < run.tables.size()) {
          for (int e = 0; e < 2; ++e) {
            const EyeTable& t = e == 0 ? run.tables[static_cast<size_t>(mine)].first
                                       : run.tables[static_cast<size_t>(mine)].second;
            const double radius = valueAfter(t, "IRIS_RADIUS", "radius:");
            const double open = valueAfter(t, "OPEN_SIZE", "");
            const double pr = valueAfter(t, "COLOR_DISTRIBUTION", "P.RGB:", 0),
                         pg = valueAfter(t, "COLOR_DISTRIBUTION", "P.RGB:", 1),
                         pb = valueAfter(t, "COLOR_DISTRIBUTION", "P.RGB:", 2);
            const EyeFinding& ef = found[static_cast<size_t>(mine)].eyes[e];
            std::fprintf(csv, "%s,%s,%s,%.1f,%.2f,%.2f,%.2f,%.2f,%.2f,%.0f,%.0f,%.3f,%.2f,%.2f,%.3f,%.1f,%.1f,%.1f,%.1f,%.1f,%.3f,%.1f,%.1f\n",
                         f.name.c_str(), vname, e == 0 ? "L" : "R", found[static_cast<size_t>(mine)].eyes[e].width,
                         valueAfter(t, "POSE_FACE", "Yaw:"), valueAfter(t, "POSE_FACE", "Pitch:"),
                         valueAfter(t, "POSE_FACE", "Roll:"), valueAfter(t, "REGION_SCORES", "eyeScore:"),
                         valueAfter(t, "REGION_SCORES", "pupilScore:"), valueAfter(t, "EYE_SIZE", "Size(WxH):", 0),
                         valueAfter(t, "EYE_SIZE", "Size(WxH):", 1), valueAfter(t, "IRIS_RADIUS", "=", 0),
                         radius, open, open / radius, valueAfter(t, "POSE_EYEBALL", "angleDef:"),
                         valueAfter(t, "POSE_EYEBALL", "relative:", 2), pr, pg, pb,
                         pr / ((pg + pb) * 0.5), eyeballPitch(ef.modelContour, ef.pupil),
                         eyeballPitch(ef.contour, ef.pupil));
          }
        }
      }
      for (const char* method : kMethods) {
        std::ofstream(tmpConfig) << configText(config, method, false);
        Run run;
        if (!runLibrary(tmpConfig, rgb, f.width, f.height, faces, run)) {
          std::fprintf(stderr, "ocumend-quality: the library rejected %s\n", config.c_str());
          std::remove(tmpConfig.c_str());
          return 4;
        }
        const std::vector<uint8_t> after = toRgb(run.dst), beforeRgb = toRgb(run.src);
        // Bytes changed outside every eye rectangle (both planes).
        std::vector<uint8_t> inside(static_cast<size_t>(f.width) * static_cast<size_t>(f.height), 0);
        for (const FaceLandmarks& fl : faces)
          for (size_t first : {size_t{39}, size_t{51}}) {
            const EyeRect r = rectOf(fl, first, f.width, f.height);
            for (int32_t y = r.t; y <= r.b; ++y)
              for (int32_t x = r.l; x <= r.r; ++x) inside[static_cast<size_t>(y) * f.width + x] = 1;
          }
        long outsideBytes = 0;
        for (int32_t y = 0; y < f.height; ++y)
          for (int32_t x = 0; x < f.width; ++x) {
            const size_t i = static_cast<size_t>(y) * f.width + x;
            if (!inside[i] && run.src.luma[i] != run.dst.luma[i]) ++outsideBytes;
            if (!inside[i] && (x & 1) == 0 && (y & 1) == 0) {
              const size_t c = static_cast<size_t>(y / 2) * f.width + x;
              outsideBytes += (run.src.chroma[c] != run.dst.chroma[c]) + (run.src.chroma[c + 1] != run.dst.chroma[c + 1]);
            }
          }
        for (int e = 0; e < 2; ++e) {
          const bool isFound = mine >= 0;
          bool accepted = false, red = false, treated = false;
          double leakage = 0.0;
          if (isFound) {
            const auto& tbl = static_cast<size_t>(mine) < run.tables.size() ? run.tables[static_cast<size_t>(mine)]
                                                                           : std::pair<EyeTable, EyeTable>{};
            const EyeTable& t = e == 0 ? tbl.first : tbl.second;
            accepted = true;
            for (const char* row : {"POSE_FACE", "REGION_SCORES", "CONTOUR_COORDS", "EYEBALL_SCORES",
                                    "EYE_SIZE", "IRIS_RADIUS", "OPEN_SIZE", "POSE_EYEBALL"}) {
              const auto it = t.verdict.find(row);
              accepted = accepted && it != t.verdict.end() && it->second;
            }
            const auto it = t.verdict.find("COLOR_DISTRIBUTION");
            red = accepted && it != t.verdict.end() && it->second;
            const EyeRect r = rectOf(faces[static_cast<size_t>(mine)], e == 0 ? 39 : 51, f.width, f.height);
            double sum = 0.0;
            long n = 0;
            for (int32_t y = r.t; y <= r.b; ++y)
              for (int32_t x = r.l; x <= r.r; ++x) {
                const size_t i = static_cast<size_t>(y) * f.width + x;
                if (run.src.luma[i] != run.dst.luma[i] ||
                    run.src.chroma[static_cast<size_t>(y / 2) * f.width + (x & ~1)] !=
                        run.dst.chroma[static_cast<size_t>(y / 2) * f.width + (x & ~1)] ||
                    run.src.chroma[static_cast<size_t>(y / 2) * f.width + (x | 1)] !=
                        run.dst.chroma[static_cast<size_t>(y / 2) * f.width + (x | 1)])
                  treated = true;
                if (std::hypot(x - f.pupils[e].centre.x, y - f.pupils[e].centre.y) <= f.pupils[e].irisRadius)
                  continue;
                for (int c = 0; c < 3; ++c)
                  sum += std::abs(int(after[i * 3 + c]) - int(beforeRgb[i * 3 + c]));
                ++n;
              }
            leakage = n ? sum / (3.0 * n) : 0.0;
          }
          const double disc = 0.8 * f.pupils[e].pupilRadius;
          const double before = rednessInDisc(beforeRgb, f.width, f.height, f.pupils[e].centre, disc);
          const double afterRed = rednessInDisc(after, f.width, f.height, f.pupils[e].centre, disc);
          const double excessBefore = redExcessInDisc(beforeRgb, f.width, f.height, f.pupils[e].centre, disc);
          const double excessAfter = redExcessInDisc(after, f.width, f.height, f.pupils[e].centre, disc);
          const auto kind = kKind.find(f.name);
          if (kind != kKind.end()) {
            Tally& t = tally[std::string(method) + " / " + kind->second + " / " + vname];
            ++t.eyes;
            t.accepted += accepted;
            t.outside += e == 0 ? outsideBytes : 0;
            if (treated) {
              ++t.treated;
              t.ratioBelow += afterRed < 1.3;
              t.excessMax = std::max(t.excessMax, excessAfter);
              t.leakage += leakage;
            }
          }
          std::fprintf(md, "| %s | %s | %s | %.0f | %s | %s | %s | %s | %s | %.2f | %.2f | %.0f | %.0f | %.2f | %ld |\n",
                       f.name.c_str(), vname, e == 0 ? "L" : "R", f.eyeWidth, isFound ? "yes" : "no",
                       accepted ? "yes" : "no", red ? "yes" : "no", treated ? "yes" : "no", method,
                       before, afterRed, excessBefore, excessAfter, leakage, outsideBytes);
        }
      }
    }
  }
  std::fprintf(md, "\n| method / faces / pupils | eyes | accepted | treated | treated with redness "
                   "< 1.3 | largest red excess after | mean leakage | bytes changed outside |\n"
                   "|---|---|---|---|---|---|---|---|\n");
  for (const auto& [key, t] : tally)
    std::fprintf(md, "| %s | %d | %d | %d | %d | %.0f | %.2f | %ld |\n", key.c_str(), t.eyes,
                 t.accepted, t.treated, t.ratioBelow, t.excessMax,
                 t.treated ? t.leakage / t.treated : 0.0, t.outside);
  std::remove(tmpConfig.c_str());
  if (csv) std::fclose(csv);
  if (md != stdout) std::fclose(md);
  return 0;
}
