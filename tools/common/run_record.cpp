#include "common/run_record.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

namespace ocu_tools {

namespace {

const char* const kTag = "[Ocumend] ";

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool allOf(const std::string& s, char c) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

// A number begins at i: a digit, or a sign or point before a digit, or nan/inf as printf writes
// them (not inside a word).
size_t numberAt(const std::string& s, size_t i, double& value) {
  size_t j = i;
  if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  auto isDigit = [&](size_t k) { return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); };
  const bool wordBefore = i > 0 && std::isalpha(static_cast<unsigned char>(s[i - 1]));
  if (!wordBefore && (s.compare(j, 3, "nan") == 0 || s.compare(j, 3, "inf") == 0) &&
      !(j + 3 < s.size() && std::isalpha(static_cast<unsigned char>(s[j + 3])))) {
    const bool negative = j > i && s[i] == '-';
    value = s.compare(j, 3, "nan") == 0 ? std::nan("") : (negative ? -HUGE_VAL : HUGE_VAL);
    return j + 3 - i;
  }
  if (!(isDigit(j) || (j < s.size() && s[j] == '.' && isDigit(j + 1)))) return 0;
  char* end = nullptr;
  const std::string tail = s.substr(i, 64);
  value = std::strtod(tail.c_str(), &end);
  return static_cast<size_t>(end - tail.c_str());
}

// "Rect(L,R): 186,233" -> label "Rect(L,R)", numbers {186, 233}.
void splitCellLine(const std::string& line, std::string& label, std::vector<double>& numbers) {
  size_t first = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    double v;
    if (numberAt(line, i, v) > 0) {
      first = i;
      break;
    }
  }
  label = trim(line.substr(0, first == std::string::npos ? line.size() : first));
  while (!label.empty() && (label.back() == ':' || label.back() == '[' || label.back() == '='))
    label = trim(label.substr(0, label.size() - 1));
  for (size_t i = first; first != std::string::npos && i < line.size();) {
    double v;
    const size_t n = numberAt(line, i, v);
    if (n > 0) {
      numbers.push_back(v);
      i += n;
    } else {
      ++i;
    }
  }
}

struct Span {
  size_t begin, width;
};

std::vector<Span> spansOf(const std::string& dashes) {
  std::vector<Span> spans;
  for (size_t i = 0; i < dashes.size();) {
    if (dashes[i] != '-') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < dashes.size() && dashes[j] == '-') ++j;
    spans.push_back({i, j - i});
    i = j;
  }
  return spans;
}

std::string cut(const std::string& line, const Span& s) {
  if (s.begin >= line.size()) return std::string();
  return trim(line.substr(s.begin, s.width));
}

bool isSeparator(const std::string& m) {
  if (m.empty() || m[0] != '-') return false;
  return std::all_of(m.begin(), m.end(), [](char c) { return c == '-' || c == ' '; });
}

// Builds one face's columns from the table's text lines (message text, without the tag).
class TableParser {
 public:
  explicit TableParser(FaceRun& face) : face_(face) {}

  void line(const std::string& m) {
    if (header_.empty()) {
      header_ = m;
      return;
    }
    if (spans_.empty()) {
      if (!isSeparator(m)) return;
      spans_ = spansOf(m);
      for (size_t c = 0; c < spans_.size(); ++c) names_.push_back(cut(header_, spans_[c]));
      return;
    }
    if (isSeparator(m)) {
      flush();
      return;
    }
    rowLines_.push_back(m);
  }

  void finish() { flush(); }

 private:
  void flush() {
    if (rowLines_.empty()) return;
    std::string row;
    for (const std::string& l : rowLines_) {
      row = cut(l, spans_[0]);
      if (!row.empty()) break;
    }
    for (size_t c = 1; c < spans_.size() && c < names_.size(); ++c) {
      std::vector<std::string> cell;
      for (const std::string& l : rowLines_) {
        const std::string t = cut(l, spans_[c]);
        if (!t.empty()) cell.push_back(t);
      }
      store(row, names_[c], cell);
    }
    rowLines_.clear();
  }

  void store(const std::string& row, const std::string& column,
             const std::vector<std::string>& cell) {
    if (column == "DIAGNOSE") {
      if (cell.empty()) return;
      std::istringstream in(cell[0]);
      std::string l, r;
      in >> l >> r;
      auto verdict = [](const std::string& w) {
        return w == "true" ? Verdict::kTrue : w == "false" ? Verdict::kFalse : Verdict::kUnknown;
      };
      face_.eyes[0].verdicts[row] = verdict(l);
      face_.eyes[1].verdicts[row] = verdict(r);
      return;
    }
    CellValues* target = column == "LEFT_EYE"    ? &face_.eyes[0].values
                         : column == "RIGHT_EYE" ? &face_.eyes[1].values
                         : column == "CONDITION" ? &face_.condition
                                                 : nullptr;
    if (!target) return;
    for (const std::string& l : cell) {
      std::string label;
      std::vector<double> numbers;
      splitCellLine(l, label, numbers);
      (*target)[row + "/" + label] = numbers;
    }
  }

  FaceRun& face_;
  std::string header_;
  std::vector<Span> spans_;
  std::vector<std::string> names_;
  std::vector<std::string> rowLines_;
};

// "processor[EyeChecker,oo:2] failed!" names the face it happened on. A log is text from a
// file: an index past any face count a photo can have is not taken as one, so that it cannot
// make the face list grow without bound (nor overflow the conversion).
int faceIndexIn(const std::string& m) {
  constexpr long kMostFaces = 1 << 16;
  const size_t p = m.find(",oo:");
  if (p == std::string::npos) return -1;
  const char* digits = m.c_str() + p + 4;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
  errno = 0;
  const long index = std::strtol(digits, nullptr, 10);
  if (errno != 0 || index >= kMostFaces) return -1;
  return static_cast<int>(index);
}

std::string fmt(double v, int decimals = 2) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Two decimals at most, without trailing zeros: "45", "1.25", "5.3".
std::string shortNumber(double v) {
  std::string s = fmt(v);
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}


// The line the library logs when a dump could not be written (its result is passed up and
// then dropped): a dump whose file could not even be opened leaves nothing else behind.
constexpr char kFailedDumpLine[] = "'retDump == ODKResultSuccess' failed";

// One line of the log: its level and its message, without the tag.
struct LogLine {
  std::string level, message;
};

bool splitLogLine(std::string raw, LogLine& out) {
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  const size_t tag = raw.find(kTag);
  if (tag == std::string::npos) return false;
  std::string rest = raw.substr(tag + std::strlen(kTag));
  out.level.clear();
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find("] ");
    if (close != std::string::npos) {
      out.level = rest.substr(1, close - 1);
      rest = rest.substr(close + 2);
    }
  }
  out.message = rest;
  return true;
}

// Splits the log into faces: each table is the next face's, and the lines before it are that
// face's too, unless a line names its face itself.
class LogReader {
 public:
  LogReader(RunRecord& record, size_t faceCount) : record_(record), faceCount_(faceCount) {
    record_.handedIn = faceCount;
    record_.faces.resize(faceCount);
  }

  void line(const LogLine& l) {
    const std::string t = trim(l.message);
    if (allOf(t, '=')) return tableEdge();
    if (parser_) return parser_->line(l.message);
    readSettings(t);
    if (!afterProgram_) return preamble(t);
    const int named = faceIndexIn(t);
    if (named >= 0) return namedLine(static_cast<size_t>(named), t, l.level == "error");
    // Kept for the face in progress; placed when the next table or the end shows which.
    pending_.emplace_back(t, l.level == "error");
  }

  void finish() {
    if (parser_) {
      parser_->finish();
      record_.cutShort = true;
    }
    keepTrailingLines();
    for (const auto& l : pending_) record_.otherLines.push_back(l.first);
  }

 private:
  FaceRun& face(size_t i) {
    if (i >= record_.faces.size()) record_.faces.resize(i + 1);
    return record_.faces[i];
  }

  void addLine(size_t f, const std::string& text, bool error) {
    face(f).lines.push_back(text);
    if (error) face(f).errors.push_back(text);
  }

  void givePending(size_t f) {
    for (const auto& [text, error] : pending_) addLine(f, text, error);
    pending_.clear();
  }

  // A row of '=' opens a face's table and closes it.
  void tableEdge() {
    if (!parser_) {
      givePending(tables_);
      face(tables_).hasTable = true;
      parser_ = std::make_unique<TableParser>(face(tables_));
      return;
    }
    parser_->finish();
    face(tables_).tableComplete = true;
    parser_.reset();
    ++tables_;
  }

  void readSettings(const std::string& t) {
    int v = 0;
    char word[64];
    if (std::sscanf(t.c_str(), "Init::levelDebug = %d", &v) == 1) record_.levelDebug = v;
    if (std::sscanf(t.c_str(), "EyeTreater::deReder method = %63s", word) == 1)
      record_.deRedMethod = word;
  }

  // The lines of Init and of making the program come before any face.
  void preamble(const std::string& t) {
    record_.otherLines.push_back(t);
    if (t.rfind("time of makeProgram", 0) == 0) afterProgram_ = true;
  }

  void namedLine(size_t f, const std::string& t, bool error) {
    givePending(f);
    addLine(f, t, error);
  }

  // What follows the last table belongs to the face in progress up to the run's closing
  // timings; a face that stopped before its table keeps its lines this way.
  void keepTrailingLines() {
    size_t k = 0;
    while (k < pending_.size() && pending_[k].first.rfind("time of ", 0) != 0) ++k;
    if (k == 0 || tables_ >= faceCount_ || parser_) return;
    for (size_t i = 0; i < k; ++i) addLine(tables_, pending_[i].first, pending_[i].second);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
  }

  RunRecord& record_;
  size_t faceCount_;
  size_t tables_ = 0;          // tables finished so far
  bool afterProgram_ = false;  // the preamble (Init, program) is over
  std::vector<std::pair<std::string, bool>> pending_;  // (line, is an error) not yet placed
  std::unique_ptr<TableParser> parser_;
};

// ------------------------------------------------------------------- the checks of an eye
//
// The table prints one verdict per row. What it does not print is derived here, each where it
// is needed, and named so: which of two tests under one row failed (the iris row's radius and
// ratio, the colour row's ratio, excess and contrast: from the row's printed numbers, which are
// rounded); the eyeball posture rule across the two eyes of a face, and the rule that one red
// pupil marks both eyes red (the library logs neither as a verdict of the eye).

const std::vector<double>* valuesOf(const CellValues& cell, const std::string& key, size_t n) {
  const auto it = cell.find(key);
  if (it == cell.end() || it->second.size() < n) return nullptr;
  return &it->second;
}

// The checker's own order; the table lists the eyeball scores before the contour instead.
const char* const kCheckerRows[] = {"POSE_FACE",      "REGION_SCORES", "CONTOUR_COORDS",
                                    "EYEBALL_SCORES", "EYE_SIZE",      "IRIS_RADIUS",
                                    "OPEN_SIZE",      "POSE_EYEBALL"};

// Whether the eye got through every check before the eyeball posture; kUnknown without table.
Verdict passedBeforePosture(const EyeRun& eye) {
  for (const char* row : kCheckerRows) {
    if (std::strcmp(row, "POSE_EYEBALL") == 0) break;
    const Verdict v = eye.verdict(row);
    if (v != Verdict::kTrue) return v;
  }
  return Verdict::kTrue;
}

// The eyeball-score average the checker logs (debug level) when it refuses an eye.
std::string loggedEyeballScore(const FaceRun& face) {
  for (const std::string& l : face.lines) {
    double avg = 0;
    if (std::sscanf(l.c_str(), "avg score(%lf) of eyeball keypoints", &avg) == 1) return fmt(avg);
  }
  return std::string();
}

// What a failed check means, for a user who reads why an eye was left alone.
std::string wordsFor(const std::string& name, const std::string& row) {
  static const char* const kWords[][3] = {
      {"thresholdPose", "POSE_FACE", "turned too far"},
      {"thresholdScore", "REGION_SCORES", "its landmarks are too uncertain"},
      {"CONTOUR_COORDS", "CONTOUR_COORDS", "eye outside the photo"},
      {"thresholdScore", "EYEBALL_SCORES", "its eyeball landmarks are too uncertain"},
      {"thresholdEyeSize", "EYE_SIZE", "eye too small"},
      {"thresholdIrisRadius", "IRIS_RADIUS", "iris too small"},
      {"ratioRadiusHalf2HalfMin/Max", "IRIS_RADIUS", "iris lopsided in its fit"},
      {"thresholdOpened2Radius", "OPEN_SIZE", "eye not open enough"},
      {"thresholdEyeballDefAngle", "POSE_EYEBALL", "looking too far aside"},
      {"thresholdRed2avgOfGB", "COLOR_DISTRIBUTION", "pupil not red"},
      {"thresholdPupilRedExcess", "COLOR_DISTRIBUTION", "pupil not red enough"},
      {"thresholdPupilRedContrast", "COLOR_DISTRIBUTION", "pupil no redder than its iris and white"},
  };
  for (const auto& w : kWords)
    if (name == w[0] && row == w[1]) return w[2];
  return name + " failed";
}

// "what value op bound", the way a failed comparison reads.
std::string against(const std::string& what, double value, const char* op, double bound) {
  return what + " " + shortNumber(value) + " " + op + " " + shortNumber(bound);
}

double excessOf(const std::vector<double>& rgb) { return rgb[0] - (rgb[1] + rgb[2]) * 0.5; }

const char kRoundedNote[] = "the table's verdict; its printed values are rounded";

// The checks of one eye as its table column and the face's CONDITION column give them, and
// where the rows that share a verdict sit.
struct EyeChecks {
  EyeChecks(const FaceRun& f, Side side)
      : face(f), eye(f.eyes[static_cast<size_t>(side)]),
        other(f.eyes[static_cast<size_t>(1 - static_cast<int>(side))]), v(eye.values),
        c(f.condition) {}

  const FaceRun& face;
  const EyeRun& eye;
  const EyeRun& other;
  const CellValues& v;
  const CellValues& c;
  std::vector<CheckRow> checks;
  int reason = -1;
  EyeFate fate = EyeFate::kUnknown;
  size_t radiusRow = 0, postureRow = 0, redRow = 0, redRows = 1;

  CheckRow& add(const std::string& name, const std::string& row, std::string measured,
                std::string threshold, std::string failure = std::string()) {
    CheckRow r;
    r.name = name;
    r.tableRow = row;
    r.measured = std::move(measured);
    r.threshold = std::move(threshold);
    r.failure = std::move(failure);
    r.words = wordsFor(name, row);
    checks.push_back(r);
    return checks.back();
  }
  const std::vector<double>* mine(const char* key, size_t n = 1) const { return valuesOf(v, key, n); }
  const std::vector<double>* bound(const char* key, size_t n = 1) const { return valuesOf(c, key, n); }
  CheckState stateOfRow(size_t i) const {
    const Verdict vr = eye.verdict(checks[i].tableRow);
    return vr == Verdict::kTrue ? CheckState::kPass
           : vr == Verdict::kFalse ? CheckState::kFail
                                   : CheckState::kUnknown;
  }
  void setColour(size_t first, CheckState state) {
    for (size_t i = first; i < redRow + redRows; ++i) checks[i].state = state;
  }
  void refuse(int at) {
    reason = at;
    fate = EyeFate::kRefused;
  }
};

void listPose(EyeChecks& e) {
  const auto* yaw = e.mine("POSE_FACE/Yaw");
  const auto* pitch = e.mine("POSE_FACE/Pitch");
  const auto* range = e.bound("POSE_FACE/Yaw & Pitch", 2);
  std::string failure;
  if (yaw && pitch && range) {
    const double lo = (*range)[0], hi = (*range)[1];
    for (const auto& [what, angle] : {std::pair{"yaw", (*yaw)[0]}, std::pair{"pitch", (*pitch)[0]}}) {
      if (!failure.empty()) break;
      if (angle < lo) failure = against(what, angle, "<", lo);
      else if (angle > hi) failure = against(what, angle, ">", hi);
    }
  }
  e.add("thresholdPose", "POSE_FACE",
        yaw && pitch ? "yaw " + fmt((*yaw)[0]) + ", pitch " + fmt((*pitch)[0]) : "",
        range ? "yaw and pitch in [" + fmt((*range)[0]) + ", " + fmt((*range)[1]) + "]" : "",
        failure);
}

void listRegionScores(EyeChecks& e) {
  const auto* eyeScore = e.mine("REGION_SCORES/eyeScore");
  const auto* pupilScore = e.mine("REGION_SCORES/pupilScore");
  const auto* least = e.bound("REGION_SCORES/score >");
  std::string failure;
  if (eyeScore && pupilScore && least) {
    if ((*eyeScore)[0] < (*least)[0])
      failure = against("eye score", (*eyeScore)[0], "<", (*least)[0]);
    else if ((*pupilScore)[0] < (*least)[0])
      failure = against("pupil score", (*pupilScore)[0], "<", (*least)[0]);
  }
  e.add("thresholdScore", "REGION_SCORES",
        eyeScore && pupilScore ? "eye " + fmt((*eyeScore)[0]) + ", pupil " + fmt((*pupilScore)[0])
                               : "",
        least ? "both >= " + fmt((*least)[0]) : "", failure);
}

void listContour(EyeChecks& e) {
  const auto* image = e.bound("CONTOUR_COORDS/image size(W", 2);
  const std::string size =
      image ? fmt((*image)[0], 0) + "x" + fmt((*image)[1], 0) : std::string();
  e.add("CONTOUR_COORDS", "CONTOUR_COORDS", "",
        image ? "12 contour points inside " + size : "",
        image ? "a contour point outside " + size : "")
      .note = "no setting; the library logs the point outside only at debug level 3";
}

void listEyeballScores(EyeChecks& e) {
  const auto* least = e.bound("EYEBALL_SCORES/score >");
  const std::string score = loggedEyeballScore(e.face);
  e.add("thresholdScore", "EYEBALL_SCORES", score,
        least ? "average of 9 eyeball points >= " + fmt((*least)[0]) : "",
        least ? "eyeball point score " + (score.empty() ? "below" : score + " <") + " " +
                    shortNumber((*least)[0])
              : "")
      .note = "the average is logged only when it fails, at debug level 3";
}

void listEyeSize(EyeChecks& e) {
  const auto* size = e.mine("EYE_SIZE/Size(WxH)", 2);
  const auto* least = e.bound("EYE_SIZE/size >");
  const double smaller = size ? std::min((*size)[0], (*size)[1]) : 0.0;
  e.add("thresholdEyeSize", "EYE_SIZE",
        size ? "min(" + fmt((*size)[0], 0) + ", " + fmt((*size)[1], 0) + ") = " + fmt(smaller, 0)
             : "",
        least ? ">= " + fmt((*least)[0]) : "",
        size && least ? against("smaller side", smaller, "<", (*least)[0]) + " px" : "");
}

// Two tests under the iris row's one verdict: the radius and the ratio of the fit's halves.
void listIris(EyeChecks& e) {
  const auto* halves = e.mine("IRIS_RADIUS/LH:RH", 3);
  const auto* radius = e.mine("IRIS_RADIUS/radius");
  const auto* ratio = e.bound("IRIS_RADIUS/LH:RH in", 2);
  const auto* least = e.bound("IRIS_RADIUS/radiusIris >");
  e.radiusRow = e.checks.size();
  e.add("thresholdIrisRadius", "IRIS_RADIUS", radius ? fmt((*radius)[0]) : "",
        least ? ">= " + fmt((*least)[0]) : "",
        radius && least ? against("radius", (*radius)[0], "<", (*least)[0]) : "");
  e.add("ratioRadiusHalf2HalfMin/Max", "IRIS_RADIUS",
        halves ? fmt((*halves)[0]) + " : " + fmt((*halves)[1]) + " = " + fmt((*halves)[2]) : "",
        ratio ? "in [" + fmt((*ratio)[0]) + ", " + fmt((*ratio)[1]) + "]" : "",
        halves && ratio ? "LH:RH " + shortNumber((*halves)[2]) + " outside [" +
                              shortNumber((*ratio)[0]) + ", " + shortNumber((*ratio)[1]) + "]"
                        : "");
}

void listOpening(EyeChecks& e) {
  const auto* open = e.mine("OPEN_SIZE/");
  const auto* radius = e.mine("IRIS_RADIUS/radius");
  const auto* least = e.bound("OPEN_SIZE/openSize >");
  std::string text, failure;
  if (open && radius) {
    text = fmt((*open)[0]) + " / radius " + fmt((*radius)[0]);
    if ((*radius)[0] > 0) {
      text += " = " + fmt((*open)[0] / (*radius)[0]);
      if (least)
        failure = against("opening / iris radius", (*open)[0] / (*radius)[0], "<", (*least)[0]);
    }
  }
  e.add("thresholdOpened2Radius", "OPEN_SIZE", text,
        least ? "openSize >= " + fmt((*least)[0]) + " x radius" : "", failure);
}

void listPosture(EyeChecks& e) {
  const auto* angle = e.mine("POSE_EYEBALL/angleDef");
  const auto* most = e.bound("POSE_EYEBALL/angleDef <");
  e.postureRow = e.checks.size();
  e.add("thresholdEyeballDefAngle", "POSE_EYEBALL", angle ? fmt((*angle)[0], 1) : "",
        most ? "angleDef <= " + fmt((*most)[0]) : "",
        angle && most ? against("angleDef", (*angle)[0], ">", (*most)[0]) : "");
}

// The pupil's ratio of red, and the optional minimum excess of red and minimum contrast with
// the iris and the white: they share the colour row's verdict, and each threshold line is
// there only when the configuration sets it.
void listColour(EyeChecks& e) {
  const auto* pupil = e.mine("COLOR_DISTRIBUTION/P.RGB", 3);
  const auto* redMin = e.bound("COLOR_DISTRIBUTION/R >");
  std::string text, failure;
  if (pupil) {
    const double avgGB = ((*pupil)[1] + (*pupil)[2]) * 0.5;
    text = "pupil R " + fmt((*pupil)[0]) + " / avgGB " + fmt(avgGB);
    if (avgGB > 0) {
      text += " = " + fmt((*pupil)[0] / avgGB);
      if (redMin) failure = against("R / avgGB", (*pupil)[0] / avgGB, "<=", (*redMin)[0]);
    }
  }
  e.redRow = e.checks.size();
  e.add("thresholdRed2avgOfGB", "COLOR_DISTRIBUTION", text,
        redMin ? "R > " + fmt((*redMin)[0]) + " x avgGB" : "", failure);
  const auto* excessMin = e.bound("COLOR_DISTRIBUTION/R - avgGB >");
  const auto* contrastMin = e.bound("COLOR_DISTRIBUTION/P - min(I, W) >");
  const auto* iris = e.mine("COLOR_DISTRIBUTION/I.RGB", 3);
  const auto* white = e.mine("COLOR_DISTRIBUTION/W.RGB", 3);
  e.redRows = 1 + (excessMin ? 1 : 0) + (contrastMin ? 1 : 0);
  if (excessMin)
    e.add("thresholdPupilRedExcess", "COLOR_DISTRIBUTION",
          pupil ? "R - avgGB = " + fmt(excessOf(*pupil)) : "",
          "R - avgGB >= " + fmt((*excessMin)[0]),
          pupil ? against("R - avgGB", excessOf(*pupil), "<", (*excessMin)[0]) : "");
  if (contrastMin) {
    const bool known = pupil && iris && white;
    const double contrast =
        known ? excessOf(*pupil) - std::min(excessOf(*iris), excessOf(*white)) : 0.0;
    e.add("thresholdPupilRedContrast", "COLOR_DISTRIBUTION",
          known ? "P - min(I, W) = " + fmt(contrast) : "",
          "P - min(I, W) >= " + fmt((*contrastMin)[0]),
          known ? against("P - min(I, W)", contrast, "<", (*contrastMin)[0]) : "");
  }
}

// The checker's rows up to the eyeball posture: the first false verdict is where the checker
// stopped; later rows were not evaluated (the table prints false for them). Whether it stopped.
bool readCheckerVerdicts(EyeChecks& e) {
  bool stopped = false;
  for (size_t i = 0; i < e.postureRow; ++i) {
    CheckRow& r = e.checks[i];
    if (stopped) {
      r.state = CheckState::kNotReached;
      continue;
    }
    r.state = e.stateOfRow(i);
    if (r.state == CheckState::kUnknown || r.state == CheckState::kFail) stopped = true;
    if (r.state == CheckState::kFail && e.reason < 0) e.reason = static_cast<int>(i);
  }
  return stopped;
}

// The iris row holds two tests under one verdict: which one failed, from the numbers.
void splitIrisVerdict(EyeChecks& e, bool stopped) {
  CheckRow& radiusCheck = e.checks[e.radiusRow];
  CheckRow& ratioCheck = e.checks[e.radiusRow + 1];
  const auto* radius = e.mine("IRIS_RADIUS/radius");
  const auto* least = e.bound("IRIS_RADIUS/radiusIris >");
  const auto* halves = e.mine("IRIS_RADIUS/LH:RH", 3);
  const auto* ratio = e.bound("IRIS_RADIUS/LH:RH in", 2);
  if (radiusCheck.state == CheckState::kFail && radius && least && halves && ratio) {
    const bool radiusOk = (*radius)[0] >= (*least)[0];
    const bool ratioOk = (*halves)[2] >= (*ratio)[0] && (*halves)[2] <= (*ratio)[1];
    if (radiusOk && !ratioOk) {
      radiusCheck.state = CheckState::kPass;
      ratioCheck.state = CheckState::kFail;
      e.reason = static_cast<int>(e.radiusRow + 1);
    } else if (!radiusOk) {
      ratioCheck.state = ratioOk ? CheckState::kPass : CheckState::kFail;
    } else {
      radiusCheck.note = kRoundedNote;
      ratioCheck.state = CheckState::kFail;
      ratioCheck.note = kRoundedNote;
    }
  } else if (radiusCheck.state == CheckState::kPass) {
    ratioCheck.state = CheckState::kPass;
  }
  if (ratioCheck.state == CheckState::kUnknown && stopped) ratioCheck.state = radiusCheck.state;
}

// The check the face adds when this eye's posture passed and the other's failed.
CheckRow pairedPosture(const EyeChecks& e) {
  CheckRow pair;
  pair.name = "thresholdEyeballDefAngle";
  pair.tableRow = "POSE_EYEBALL";
  pair.measured = "the other eye's posture failed";
  pair.threshold = "both eyes pass, or neither is treated";
  pair.state = CheckState::kFail;
  pair.note = "both eyes of a face are treated alike";
  pair.words = "the other eye looks too far aside, and both eyes of a face are treated alike";
  const auto* otherAngle = valuesOf(e.other.values, "POSE_EYEBALL/angleDef", 1);
  const auto* most = e.bound("POSE_EYEBALL/angleDef <");
  if (otherAngle && most)
    pair.failure = against("the other eye's angleDef", (*otherAngle)[0], ">", (*most)[0]);
  return pair;
}

// Eyeball posture: both eyes of a face are treated alike when both got this far; a lone eye
// is treated whatever its posture. Whether the eye's fate is settled by it.
bool applyPosture(EyeChecks& e) {
  const Verdict mine = e.eye.verdict("POSE_EYEBALL");
  const Verdict otherFar = passedBeforePosture(e.other);
  CheckRow& posture = e.checks[e.postureRow];
  posture.state = e.stateOfRow(e.postureRow);
  if (posture.state == CheckState::kUnknown || otherFar == Verdict::kUnknown) {
    e.setColour(e.redRow, CheckState::kUnknown);
    return true;
  }
  if (otherFar == Verdict::kFalse) {
    if (mine == Verdict::kFalse) {
      posture.state = CheckState::kIgnored;
      posture.note = "the other eye was refused earlier; a lone eye is treated whatever its "
                     "posture";
    }
    return false;
  }
  if (mine == Verdict::kFalse) {
    e.refuse(static_cast<int>(e.postureRow));
    e.setColour(e.redRow, CheckState::kNotReached);
    return true;
  }
  if (e.other.verdict("POSE_EYEBALL") != Verdict::kFalse) return false;
  e.checks.insert(e.checks.begin() + static_cast<std::ptrdiff_t>(e.postureRow + 1),
                  pairedPosture(e));
  ++e.redRow;
  e.refuse(static_cast<int>(e.postureRow + 1));
  e.setColour(e.redRow, CheckState::kNotReached);
  return true;
}

// Under the colour row's one verdict, which of its tests failed, from the numbers: they are
// tested in their row order, each only when the ones before it hold. The row of the failing
// test, or redRow when the numbers do not tell.
size_t splitColourVerdict(EyeChecks& e) {
  const auto* pupil = e.mine("COLOR_DISTRIBUTION/P.RGB", 3);
  const auto* redMin = e.bound("COLOR_DISTRIBUTION/R >");
  const auto* excessMin = e.bound("COLOR_DISTRIBUTION/R - avgGB >");
  const auto* contrastMin = e.bound("COLOR_DISTRIBUTION/P - min(I, W) >");
  const auto* iris = e.mine("COLOR_DISTRIBUTION/I.RGB", 3);
  const auto* white = e.mine("COLOR_DISTRIBUTION/W.RGB", 3);
  if (e.redRows == 1 || !pupil || !redMin || (contrastMin && !(iris && white))) return e.redRow;
  const double avgGB = ((*pupil)[1] + (*pupil)[2]) * 0.5;
  std::vector<bool> ok = {(*pupil)[0] > (*redMin)[0] * avgGB};
  if (excessMin) ok.push_back(excessOf(*pupil) >= (*excessMin)[0]);
  if (contrastMin)
    ok.push_back(excessOf(*pupil) - std::min(excessOf(*iris), excessOf(*white)) >=
                 (*contrastMin)[0]);
  const size_t first = static_cast<size_t>(std::find(ok.begin(), ok.end(), false) - ok.begin());
  if (first == ok.size()) {
    for (size_t i = e.redRow; i < e.redRow + e.redRows; ++i) e.checks[i].note = kRoundedNote;
    return e.redRow;
  }
  for (size_t k = 0; k < ok.size(); ++k)
    e.checks[e.redRow + k].state = k < first    ? CheckState::kPass
                                   : k == first ? CheckState::kFail
                                                : CheckState::kNotReached;
  return e.redRow + first;
}

// The analyzer's colour verdict, printed for the row.
void applyColour(EyeChecks& e) {
  const CheckState printed = e.stateOfRow(e.redRow);
  e.setColour(e.redRow, printed);
  const size_t failed = printed == CheckState::kFail ? splitColourVerdict(e) : e.redRow;
  if (printed == CheckState::kPass && e.checks[e.redRow + e.redRows - 1].state == CheckState::kPass) {
    e.fate = EyeFate::kRed;
  } else if (e.checks[failed].state == CheckState::kFail) {
    e.fate = EyeFate::kNotRed;
    e.reason = static_cast<int>(failed);
  }
}

// The checks of one eye on its own.
EyeChecks diagnoseOwn(const FaceRun& face, Side side) {
  EyeChecks e(face, side);
  for (void (*list)(EyeChecks&) : {listPose, listRegionScores, listContour, listEyeballScores,
                                   listEyeSize, listIris, listOpening, listPosture, listColour})
    list(e);
  if (!face.hasTable) return e;
  const bool stopped = readCheckerVerdicts(e);
  splitIrisVerdict(e, stopped);
  if (stopped) {
    e.checks[e.postureRow].state = CheckState::kNotReached;
    e.setColour(e.redRow, CheckState::kNotReached);
    e.fate = e.reason >= 0 ? EyeFate::kRefused : EyeFate::kUnknown;
    return e;
  }
  if (!applyPosture(e)) applyColour(e);
  return e;
}

void keep(EyeChecks&& e, EyeRun& eye) {
  eye.checks = std::move(e.checks);
  eye.reason = e.reason;
  eye.fate = e.fate;
}

// Both eyes of a face: one red pupil marks both eyes of the face red, when the other eye got
// through the checker.
void diagnoseFace(FaceRun& face) {
  EyeChecks left = diagnoseOwn(face, Side::kLeft), right = diagnoseOwn(face, Side::kRight);
  for (EyeChecks* pair : {&left, &right}) {
    EyeChecks& mine = *pair;
    const EyeChecks& other = pair == &left ? right : left;
    if (mine.fate != EyeFate::kNotRed || other.fate != EyeFate::kRed) continue;
    CheckRow& red = mine.checks[static_cast<size_t>(mine.reason)];
    red.state = CheckState::kIgnored;
    red.note = "the other eye's pupil is red, and one red eye marks both eyes of a face";
    mine.reason = -1;
    mine.fate = EyeFate::kRed;
  }
  keep(std::move(left), face.eyes[0]);
  keep(std::move(right), face.eyes[1]);
}

}  // namespace

const char* sideName(Side side) { return side == Side::kLeft ? "left" : "right"; }

const char* checkStateName(CheckState s) {
  switch (s) {
    case CheckState::kPass: return "pass";
    case CheckState::kFail: return "fail";
    case CheckState::kNotReached: return "not reached";
    case CheckState::kIgnored: return "ignored";
    case CheckState::kUnknown: break;
  }
  return "unknown";
}

Verdict EyeRun::verdict(const std::string& row) const {
  const auto it = verdicts.find(row);
  return it == verdicts.end() ? Verdict::kUnknown : it->second;
}

const std::vector<double>* EyeRun::cell(const std::string& key, size_t n) const {
  return valuesOf(values, key, n);
}

const CheckRow* EyeRun::firstFailing() const {
  return reason < 0 ? nullptr : &checks[static_cast<size_t>(reason)];
}

RunRecord readRunRecord(const std::string& log, size_t faceCount) {
  RunRecord record;
  LogReader reader(record, faceCount);
  std::istringstream in(log);
  std::string raw;
  LogLine line;
  while (std::getline(in, raw)) {
    if (raw.find(kFailedDumpLine) != std::string::npos) ++record.failedDumpWrites;
    if (splitLogLine(raw, line)) reader.line(line);
  }
  reader.finish();
  for (FaceRun& face : record.faces) diagnoseFace(face);
  return record;
}

bool parseDumpName(const std::string& file, DumpName& out) {
  const size_t dot = file.rfind('.');
  const size_t idPos = file.rfind("_id");
  if (dot == std::string::npos || idPos == std::string::npos || idPos > dot) return false;
  const size_t sizePos = file.rfind('_', idPos - 1);
  if (sizePos == std::string::npos || idPos == 0) return false;
  DumpName d;
  d.file = file;
  d.ext = file.substr(dot + 1);
  const std::string id = file.substr(idPos + 3, dot - idPos - 3);
  const std::string size = file.substr(sizePos + 1, idPos - sizePos - 1);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return false;
  const size_t x = size.find('x');
  if (x == std::string::npos || x == 0 || x + 1 == size.size() ||
      size.find_first_not_of("0123456789x") != std::string::npos)
    return false;
  d.width = std::atoi(size.c_str());
  d.height = std::atoi(size.c_str() + x + 1);
  d.id = std::atoll(id.c_str());
  std::string stem = file.substr(0, sizePos);
  for (const char* s : {"Left", "Right"}) {
    const size_t n = std::strlen(s);
    if (stem.size() > n && stem.compare(stem.size() - n, n, s) == 0) {
      d.side = s[0] == 'L' ? 0 : 1;
      stem.erase(stem.size() - n);
      break;
    }
  }
  d.kind = stem;
  out = d;
  return true;
}


namespace {

// Position of every identifier in the sequence x(n+1) = 48271 x(n) mod (2^31 - 1), x(0) = 1;
// 0 for one that is not in it.
std::map<long long, size_t> sequencePositions(const std::vector<DumpName>& dumps) {
  std::map<long long, size_t> wanted;
  for (const DumpName& d : dumps) wanted[d.id] = 0;
  size_t found = 0;
  const size_t kMaxSteps = size_t{1} << 26;
  uint64_t x = 1;
  for (size_t n = 1; n <= kMaxSteps && found < wanted.size(); ++n) {
    x = x * 48271u % 2147483647u;
    const auto it = wanted.find(static_cast<long long>(x));
    if (it != wanted.end() && it->second == 0) {
      it->second = n;
      ++found;
    }
  }
  return wanted;
}

// The eye dumps in the order they were made; those outside the sequence are unplaced.
std::vector<const DumpName*> inOrderMade(const std::vector<DumpName>& dumps, RunRecord& record) {
  const std::map<long long, size_t> positions = sequencePositions(dumps);
  std::vector<std::pair<size_t, const DumpName*>> ordered;
  for (const DumpName& d : dumps) {
    const size_t pos = positions.at(d.id);
    if (pos == 0) record.unplacedDumps.push_back(d.file);
    else ordered.push_back({pos, &d});
  }
  if (!record.unplacedDumps.empty())
    record.dumpNote = "the identifiers of some dumps are not in the library's sequence, so their "
                      "order (and face) is unknown";
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const DumpName*> out;
  for (const auto& o : ordered) out.push_back(o.second);
  return out;
}

// Whether an eye left a dump of this size: it passed the checker with a rectangle of that size.
bool leftDump(const EyeRun& eye, const DumpName& d) {
  const auto* size = eye.cell("EYE_SIZE/Size(WxH)", 2);
  return eye.passedChecker() && size && static_cast<int>((*size)[0]) == d.width &&
         static_cast<int>((*size)[1]) == d.height;
}

}  // namespace

void placeDumps(RunRecord& record, const std::vector<std::string>& files) {
  std::vector<DumpName> eyeDumps;
  for (const std::string& f : files) {
    DumpName d;
    if (!parseDumpName(f, d)) continue;
    if (d.side < 0) record.wholeImageDumps.push_back(f);
    else eyeDumps.push_back(d);
  }
  std::sort(record.wholeImageDumps.begin(), record.wholeImageDumps.end());
  // The next face to look at, per kind and side.
  std::map<std::pair<std::string, int>, size_t> next;
  bool misplaced = false;
  for (const DumpName* d : inOrderMade(eyeDumps, record)) {
    size_t& f = next[{d->kind, d->side}];
    const size_t s = static_cast<size_t>(d->side);
    while (f < record.faces.size() && !leftDump(record.faces[f].eyes[s], *d)) ++f;
    if (f >= record.faces.size()) {
      record.unplacedDumps.push_back(d->file);
      misplaced = true;
      continue;
    }
    record.faces[f].eyes[s].dumps[d->kind] = d->file;
    ++f;
  }
  if (misplaced && record.dumpNote.empty())
    record.dumpNote = "some dumps match no face whose eye passed the checker with that size (is "
                      "the diagnosis table missing from the log?)";
}

}  // namespace ocu_tools
