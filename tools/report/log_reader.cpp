/*
 * Turns the library's log text into one record per face, and those records into a verdict on each
 * check of each eye, with the numbers behind it. readLog runs first: it feeds the lines between
 * two rules of '=' to a TableParser, which fills the face's values, verdicts and conditions under
 * "ROW/label" keys. diagnose looks those keys up again, so the strings it asks for must match what
 * the parser stores. mapDumps then combines the diagnoses with the sizes and identifiers in dump
 * file names to tell which face and eye each dump belongs to.
 */
#include "report/log_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

namespace ocu_report {

namespace {

// Searched for anywhere in a line, so whatever a logger puts before it is dropped; lines without
// it are skipped altogether.
const char* const kTag = "[Ocumend] ";

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool allOf(const std::string& s, char c) {
  // An empty string gives false, since all_of alone would accept it and a blank message would then
  // open or close a table.
  return !s.empty() && std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

// A number begins at i: a digit, or a sign or point before a digit, or nan/inf as printf writes
// them (not inside a word).
size_t numberAt(const std::string& s, size_t i, double& value) {
  // Returns how many characters the number takes, 0 when none begins at i, so that a caller can
  // step over it.
  size_t j = i;
  if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  auto isDigit = [&](size_t k) { return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); };
  const bool wordBefore = i > 0 && std::isalpha(static_cast<unsigned char>(s[i - 1]));
  // The letter tests on both sides keep words such as "info" from being read as infinity.
  if (!wordBefore && (s.compare(j, 3, "nan") == 0 || s.compare(j, 3, "inf") == 0) &&
      !(j + 3 < s.size() && std::isalpha(static_cast<unsigned char>(s[j + 3])))) {
    const bool negative = j > i && s[i] == '-';
    value = s.compare(j, 3, "nan") == 0 ? std::nan("") : (negative ? -HUGE_VAL : HUGE_VAL);
    return j + 3 - i;
  }
  if (!(isDigit(j) || (j < s.size() && s[j] == '.' && isDigit(j + 1)))) return 0;
  char* end = nullptr;
  // strtod works on a copy of at most 64 characters, which bounds the work done for one number in
  // a very long line.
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
  // The label is everything before the first number, less trailing ':', '[' and '='. "image
  // size(W=640,H=480)" gives the label "image size(W" and the numbers 640 and 480, while "score >
  // 0.5" keeps its '>'. A line that is only a number gets an empty label, which is why a key such
  // as "OPEN_SIZE/" exists.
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

// The runs of dashes under the header define the columns: "---- --" gives {0, 4} and {5, 2}.
// Positions are byte offsets into the message, so table lines must reach cut() untrimmed.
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
  // substr would throw for a start past the end, and a line may well stop before its last columns;
  // such a cell is empty.
  if (s.begin >= line.size()) return std::string();
  return trim(line.substr(s.begin, s.width));
}

bool isSeparator(const std::string& m) {
  // The first character has to be a dash, so a blank line or one that starts with spaces counts as
  // row text instead.
  if (m.empty() || m[0] != '-') return false;
  return std::all_of(m.begin(), m.end(), [](char c) { return c == '-' || c == ' '; });
}

// Builds one face's columns from the table's text lines (message text, without the tag).
class TableParser {
 public:
  explicit TableParser(FaceRecord& face) : face_(face) {}

  // Goes through three stages: the first non-empty line is the header, the next separator fixes
  // the column spans and names, and what follows is row text. A row may cover several text lines,
  // so they are collected until a separator ends it.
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

  // Stores a last row that no separator closed; it is lost if this is not called.
  void finish() { flush(); }

 private:
  void flush() {
    if (rowLines_.empty()) return;
    std::string row;
    for (const std::string& l : rowLines_) {
      // The row's name is taken from the first line that has text in the first column, as the
      // other lines of a tall row may leave it blank. rowLines_ is filled only once spans_ is set,
      // so spans_[0] exists here.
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
      // The cell holds the left eye's word and then the right eye's: "true false" stores kTrue and
      // kFalse. A missing or different word becomes kUnknown, so it is not mistaken for a refusal.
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
    // Columns with other headings are ignored.
    if (!target) return;
    for (const std::string& l : cell) {
      std::string label;
      std::vector<double> numbers;
      splitCellLine(l, label, numbers);
      (*target)[row + "/" + label] = numbers;
    }
  }

  // Refers to an element of the log's face list, so that list must not grow while a parser is
  // alive.
  FaceRecord& face_;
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
  // strtol would accept leading spaces and a sign; demanding a digit first keeps the result from
  // being negative, which callers read as "no face named".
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
  // nan and inf have no decimal point and pass through unchanged; the point also stops the loop
  // below from eating zeros of the whole part, so 100.00 becomes "100".
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

}  // namespace

const char* sideName(Side side) { return side == Side::kLeft ? "left" : "right"; }

LogRecord readLog(const std::string& text, size_t faceCount) {
  LogRecord log;
  log.faces.resize(faceCount);
  std::istringstream in(text);
  std::string raw;
  // Doubles as the index of the face in progress: the first table fills face 0, the second face 1.
  size_t tables = 0;       // tables finished so far
  bool inTable = false;
  bool afterProgram = false;  // the preamble (Init, program) is over
  std::vector<std::pair<std::string, bool>> pending;  // (line, is an error) not yet given to a face
  std::unique_ptr<TableParser> parser;

  // Grows the list when the log speaks of more faces than faceCount. That may move the elements,
  // so a reference obtained earlier must not be used after another call.
  auto face = [&](size_t i) -> FaceRecord& {
    if (i >= log.faces.size()) log.faces.resize(i + 1);
    return log.faces[i];
  };
  auto givePending = [&](size_t i) {
    for (const auto& [l, error] : pending) {
      face(i).lines.push_back(l);
      if (error) face(i).errors.push_back(l);
    }
    pending.clear();
  };

  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const size_t tag = raw.find(kTag);
    if (tag == std::string::npos) continue;
    std::string rest = raw.substr(tag + std::strlen(kTag));
    std::string level;
    if (!rest.empty() && rest[0] == '[') {
      const size_t close = rest.find("] ");
      if (close != std::string::npos) {
        // A message such as "[error] text" is split into the level "error" and the text; without a
        // level the string stays empty.
        level = rest.substr(1, close - 1);
        rest = rest.substr(close + 2);
      }
    }
    const std::string m = rest;
    const std::string t = trim(m);

    // One and the same kind of line opens and closes a table, so inTable decides which of the two
    // it is.
    if (allOf(t, '=')) {
      if (!inTable) {
        inTable = true;
        // The lines that wait were logged while this face was being worked on, before its table
        // showed which face it was.
        givePending(tables);
        face(tables).hasTable = true;
        parser = std::make_unique<TableParser>(face(tables));
      } else {
        parser->finish();
        face(tables).tableComplete = true;
        parser.reset();
        inTable = false;
        ++tables;
      }
      continue;
    }
    if (inTable) {
      // The untrimmed message is passed on, because the columns are found by position.
      parser->line(m);
      continue;
    }

    int v = 0;
    char word[64];
    if (std::sscanf(t.c_str(), "Init::levelDebug = %d", &v) == 1) log.levelDebug = v;
    if (std::sscanf(t.c_str(), "EyeTreater::deReder method = %63s", word) == 1)
      log.deRedMethod = word;

    // Up to and including the line about makeProgram nothing belongs to a face, so error lines
    // there do not enter a face's errors either.
    if (!afterProgram) {
      log.otherLines.push_back(t);
      if (t.rfind("time of makeProgram", 0) == 0) afterProgram = true;
      continue;
    }
    const int named = faceIndexIn(t);
    if (named >= 0) {
      // Lines just before one that names its face are taken to be of that face too.
      givePending(static_cast<size_t>(named));
      face(static_cast<size_t>(named)).lines.push_back(t);
      if (level == "error") face(static_cast<size_t>(named)).errors.push_back(t);
      continue;
    }
    // Kept for the face in progress; placed when the next table or the end shows which.
    pending.emplace_back(t, level == "error");
  }
  if (inTable) {
    // The log ended inside a table. The rows read so far are kept, and tableComplete is not set
    // for that face.
    parser->finish();
    log.cutShort = true;
  }
  // What follows the last table belongs to the face in progress up to the run's closing
  // timings; a face that stopped before its table keeps its lines this way.
  size_t k = 0;
  while (k < pending.size() && pending[k].first.rfind("time of ", 0) != 0) ++k;
  // Only while some face is still without a table can the remaining lines be its own; otherwise
  // they all go to otherLines below.
  if (k > 0 && tables < faceCount && !inTable) {
    for (size_t i = 0; i < k; ++i) {
      face(tables).lines.push_back(pending[i].first);
      if (pending[i].second) face(tables).errors.push_back(pending[i].first);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(k));
  }
  for (const auto& l : pending) log.otherLines.push_back(l.first);
  return log;
}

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

namespace {

// A non-null result has at least n numbers, so callers may index up to n - 1 without another test.
// The pointer leads into the face record and is valid as long as that is unchanged.
const std::vector<double>* valuesOf(const CellValues& cell, const std::string& key, size_t n) {
  const auto it = cell.find(key);
  if (it == cell.end() || it->second.size() < n) return nullptr;
  return &it->second;
}

Verdict verdictOf(const EyeColumn& eye, const std::string& row) {
  const auto it = eye.verdicts.find(row);
  return it == eye.verdicts.end() ? Verdict::kUnknown : it->second;
}

// The checker's own order; the table lists the eyeball scores before the contour instead.
const char* const kCheckerRows[] = {"POSE_FACE",      "REGION_SCORES", "CONTOUR_COORDS",
                                    "EYEBALL_SCORES", "EYE_SIZE",      "IRIS_RADIUS",
                                    "OPEN_SIZE",      "POSE_EYEBALL"};

// Whether the eye got through every check before the eyeball posture; kUnknown without table.
Verdict passedBeforePosture(const EyeColumn& eye) {
  for (const char* row : kCheckerRows) {
    if (std::strcmp(row, "POSE_EYEBALL") == 0) break;
    const Verdict v = verdictOf(eye, row);
    if (v != Verdict::kTrue) return v;
  }
  return Verdict::kTrue;
}

// The eyeball-score average the checker logs (debug level) when it refuses an eye.
std::string loggedEyeballScore(const FaceRecord& face) {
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
  // Name and row are matched together, because thresholdScore stands for two different rows and
  // IRIS_RADIUS holds two different tests.
  for (const auto& w : kWords)
    if (name == w[0] && row == w[1]) return w[2];
  return name + " failed";
}

}  // namespace

namespace {

// The checks of one eye on its own; the colour test as its own verdict says.
EyeDiagnosis diagnoseOwn(const FaceRecord& face, Side side) {
  EyeDiagnosis d;
  const int s = static_cast<int>(side);
  const EyeColumn& eye = face.eyes[static_cast<size_t>(s)];
  const EyeColumn& other = face.eyes[static_cast<size_t>(1 - s)];
  const CellValues& v = eye.values;
  const CellValues& c = face.condition;

  // The returned reference is good only until the next row is added, as the vector may then move.
  // Several callers build the failure text whenever the numbers are known, so it says nothing
  // about the outcome by itself; the state does.
  auto add = [&](const std::string& name, const std::string& row, std::string measured,
                 std::string threshold, std::string failure = std::string()) -> CheckRow& {
    CheckRow r;
    r.name = name;
    r.tableRow = row;
    r.measured = std::move(measured);
    r.threshold = std::move(threshold);
    r.failure = std::move(failure);
    r.words = wordsFor(name, row);
    d.checks.push_back(r);
    return d.checks.back();
  };
  // "what value op bound", the way a failed comparison reads.
  auto against = [](const std::string& what, double value, const char* op, double bound) {
    return what + " " + shortNumber(value) + " " + op + " " + shortNumber(bound);
  };

  const auto* yaw = valuesOf(v, "POSE_FACE/Yaw", 1);
  const auto* pitch = valuesOf(v, "POSE_FACE/Pitch", 1);
  const auto* poseRange = valuesOf(c, "POSE_FACE/Yaw & Pitch", 2);
  std::string poseFailure;
  if (yaw && pitch && poseRange) {
    const double lo = (*poseRange)[0], hi = (*poseRange)[1];
    // Yaw is looked at first and the first angle out of range gives the text, so a face that fails
    // both is described by its yaw.
    for (const auto& [what, angle] : {std::pair{"yaw", (*yaw)[0]}, std::pair{"pitch", (*pitch)[0]}}) {
      if (!poseFailure.empty()) break;
      if (angle < lo) poseFailure = against(what, angle, "<", lo);
      else if (angle > hi) poseFailure = against(what, angle, ">", hi);
    }
  }
  add("thresholdPose", "POSE_FACE",
      yaw && pitch ? "yaw " + fmt((*yaw)[0]) + ", pitch " + fmt((*pitch)[0]) : "",
      poseRange ? "yaw and pitch in [" + fmt((*poseRange)[0]) + ", " + fmt((*poseRange)[1]) + "]"
                : "",
      poseFailure);

  const auto* eyeScore = valuesOf(v, "REGION_SCORES/eyeScore", 1);
  const auto* pupilScore = valuesOf(v, "REGION_SCORES/pupilScore", 1);
  const auto* scoreMin = valuesOf(c, "REGION_SCORES/score >", 1);
  std::string scoreFailure;
  if (eyeScore && pupilScore && scoreMin) {
    if ((*eyeScore)[0] < (*scoreMin)[0])
      scoreFailure = against("eye score", (*eyeScore)[0], "<", (*scoreMin)[0]);
    else if ((*pupilScore)[0] < (*scoreMin)[0])
      scoreFailure = against("pupil score", (*pupilScore)[0], "<", (*scoreMin)[0]);
  }
  add("thresholdScore", "REGION_SCORES",
      eyeScore && pupilScore
          ? "eye " + fmt((*eyeScore)[0]) + ", pupil " + fmt((*pupilScore)[0])
          : "",
      scoreMin ? "both >= " + fmt((*scoreMin)[0]) : "", scoreFailure);

  const auto* imageSize = valuesOf(c, "CONTOUR_COORDS/image size(W", 2);
  add("CONTOUR_COORDS", "CONTOUR_COORDS", "",
      imageSize ? "12 contour points inside " + fmt((*imageSize)[0], 0) + "x" +
                      fmt((*imageSize)[1], 0)
                : "",
      imageSize ? "a contour point outside " + fmt((*imageSize)[0], 0) + "x" +
                      fmt((*imageSize)[1], 0)
                : "")
      .note = "no setting; the library logs the point outside only at debug level 3";

  const auto* eyeballMin = valuesOf(c, "EYEBALL_SCORES/score >", 1);
  const std::string eyeballScore = loggedEyeballScore(face);
  add("thresholdScore", "EYEBALL_SCORES", eyeballScore,
      eyeballMin ? "average of 9 eyeball points >= " + fmt((*eyeballMin)[0]) : "",
      eyeballMin ? "eyeball point score " + (eyeballScore.empty() ? "below" : eyeballScore + " <") +
                       " " + shortNumber((*eyeballMin)[0])
                 : "")
      .note = "the average is logged only when it fails, at debug level 3";

  const auto* size = valuesOf(v, "EYE_SIZE/Size(WxH)", 2);
  const auto* sizeMin = valuesOf(c, "EYE_SIZE/size >", 1);
  add("thresholdEyeSize", "EYE_SIZE",
      size ? "min(" + fmt((*size)[0], 0) + ", " + fmt((*size)[1], 0) +
                 ") = " + fmt(std::min((*size)[0], (*size)[1]), 0)
           : "",
      sizeMin ? ">= " + fmt((*sizeMin)[0]) : "",
      size && sizeMin
          ? against("smaller side", std::min((*size)[0], (*size)[1]), "<", (*sizeMin)[0]) + " px"
          : "");

  const auto* halves = valuesOf(v, "IRIS_RADIUS/LH:RH", 3);
  const auto* radius = valuesOf(v, "IRIS_RADIUS/radius", 1);
  const auto* ratioRange = valuesOf(c, "IRIS_RADIUS/LH:RH in", 2);
  const auto* radiusMin = valuesOf(c, "IRIS_RADIUS/radiusIris >", 1);
  // The row added next and the ratio row after it must stay neighbours, since the states are set
  // below through radiusRow and radiusRow + 1.
  const size_t radiusRow = d.checks.size();
  add("thresholdIrisRadius", "IRIS_RADIUS", radius ? fmt((*radius)[0]) : "",
      radiusMin ? ">= " + fmt((*radiusMin)[0]) : "",
      radius && radiusMin ? against("radius", (*radius)[0], "<", (*radiusMin)[0]) : "");
  add("ratioRadiusHalf2HalfMin/Max", "IRIS_RADIUS",
      halves ? fmt((*halves)[0]) + " : " + fmt((*halves)[1]) + " = " + fmt((*halves)[2]) : "",
      ratioRange ? "in [" + fmt((*ratioRange)[0]) + ", " + fmt((*ratioRange)[1]) + "]" : "",
      halves && ratioRange ? "LH:RH " + shortNumber((*halves)[2]) + " outside [" +
                                 shortNumber((*ratioRange)[0]) + ", " +
                                 shortNumber((*ratioRange)[1]) + "]"
                           : "");

  const auto* open = valuesOf(v, "OPEN_SIZE/", 1);
  const auto* openMin = valuesOf(c, "OPEN_SIZE/openSize >", 1);
  std::string openText, openFailure;
  if (open && radius) {
    openText = fmt((*open)[0]) + " / radius " + fmt((*radius)[0]);
    // A radius of 0 would make the quotient meaningless, so only the two raw numbers are shown
    // then.
    if ((*radius)[0] > 0) {
      openText += " = " + fmt((*open)[0] / (*radius)[0]);
      if (openMin)
        openFailure = against("opening / iris radius", (*open)[0] / (*radius)[0], "<", (*openMin)[0]);
    }
  }
  add("thresholdOpened2Radius", "OPEN_SIZE", openText,
      openMin ? "openSize >= " + fmt((*openMin)[0]) + " x radius" : "", openFailure);

  const auto* angle = valuesOf(v, "POSE_EYEBALL/angleDef", 1);
  const auto* angleMax = valuesOf(c, "POSE_EYEBALL/angleDef <", 1);
  // The rows before this index are judged from this eye alone; the posture also depends on the
  // partner and is handled separately.
  const size_t postureRow = d.checks.size();
  add("thresholdEyeballDefAngle", "POSE_EYEBALL", angle ? fmt((*angle)[0], 1) : "",
      angleMax ? "angleDef <= " + fmt((*angleMax)[0]) : "",
      angle && angleMax ? against("angleDef", (*angle)[0], ">", (*angleMax)[0]) : "");

  const auto* pupil = valuesOf(v, "COLOR_DISTRIBUTION/P.RGB", 3);
  const auto* redMin = valuesOf(c, "COLOR_DISTRIBUTION/R >", 1);
  std::string redText, redFailure;
  if (pupil) {
    // A pupil of (150, 60, 40) has avgGB = 50 and the quotient 3; its excess, used further down,
    // is 150 - 50 = 100.
    const double avgGB = ((*pupil)[1] + (*pupil)[2]) * 0.5;
    redText = "pupil R " + fmt((*pupil)[0]) + " / avgGB " + fmt(avgGB);
    if (avgGB > 0) {
      redText += " = " + fmt((*pupil)[0] / avgGB);
      if (redMin) redFailure = against("R / avgGB", (*pupil)[0] / avgGB, "<=", (*redMin)[0]);
    }
  }
  const size_t redRow = d.checks.size();
  add("thresholdRed2avgOfGB", "COLOR_DISTRIBUTION", redText,
      redMin ? "R > " + fmt((*redMin)[0]) + " x avgGB" : "", redFailure);
  // The optional minimum excess of red and minimum contrast with the iris and the white share
  // the colour row's verdict; each threshold line is there only when the configuration sets it.
  auto excessOf = [](const std::vector<double>& rgb) { return rgb[0] - (rgb[1] + rgb[2]) * 0.5; };
  const auto* excessMin = valuesOf(c, "COLOR_DISTRIBUTION/R - avgGB >", 1);
  const auto* contrastMin = valuesOf(c, "COLOR_DISTRIBUTION/P - min(I, W) >", 1);
  const auto* iris = valuesOf(v, "COLOR_DISTRIBUTION/I.RGB", 3);
  const auto* white = valuesOf(v, "COLOR_DISTRIBUTION/W.RGB", 3);
  // Number of neighbouring rows, from redRow on, that share the colour verdict: one to three,
  // depending on the configuration.
  const size_t redRows = 1 + (excessMin ? 1 : 0) + (contrastMin ? 1 : 0);
  if (excessMin)
    add("thresholdPupilRedExcess", "COLOR_DISTRIBUTION",
        pupil ? "R - avgGB = " + fmt(excessOf(*pupil)) : "",
        "R - avgGB >= " + fmt((*excessMin)[0]),
        pupil ? against("R - avgGB", excessOf(*pupil), "<", (*excessMin)[0]) : "");
  if (contrastMin) {
    const bool known = pupil && iris && white;
    // The pupil is compared with the less red of the two surroundings: excesses of 80 for the
    // pupil, 10 for the iris and 5 for the white give 80 - 5 = 75. Without all three colours
    // nothing is shown.
    const double contrast =
        known ? excessOf(*pupil) - std::min(excessOf(*iris), excessOf(*white)) : 0.0;
    add("thresholdPupilRedContrast", "COLOR_DISTRIBUTION",
        known ? "P - min(I, W) = " + fmt(contrast) : "",
        "P - min(I, W) >= " + fmt((*contrastMin)[0]),
        known ? against("P - min(I, W)", contrast, "<", (*contrastMin)[0]) : "");
  }
  auto setRed = [&](size_t first, CheckState state) {
    for (size_t i = first; i < first + redRows; ++i) d.checks[i].state = state;
  };

  // Without a table there are no verdicts to set states from, so the rows keep their initial
  // states.
  if (!face.hasTable) return d;

  // Checker rows: the first false verdict is where the checker stopped; later rows were not
  // evaluated (the table prints false for them).
  auto stateOfRow = [&](size_t i) -> CheckState {
    const Verdict vr = verdictOf(eye, d.checks[i].tableRow);
    return vr == Verdict::kTrue ? CheckState::kPass
           : vr == Verdict::kFalse ? CheckState::kFail
                                   : CheckState::kUnknown;
  };
  bool stopped = false;
  // An unknown verdict stops the walk just like a false one but sets no reason, which later makes
  // the fate kUnknown instead of kRefused.
  for (size_t i = 0; i < postureRow; ++i) {
    CheckRow& r = d.checks[i];
    if (stopped) {
      r.state = CheckState::kNotReached;
      continue;
    }
    r.state = stateOfRow(i);
    if (r.state == CheckState::kUnknown) {
      stopped = true;
      continue;
    }
    if (r.state == CheckState::kFail) {
      stopped = true;
      if (d.reason < 0) d.reason = static_cast<int>(i);
    }
  }
  // The iris row holds two tests under one verdict: tell which one failed from the numbers.
  if (d.checks[radiusRow].state == CheckState::kFail && radius && radiusMin && halves &&
      ratioRange) {
    // The loop blamed the radius and marked the ratio as not reached, since both read the same
    // verdict. With a minimum of 10 and a range of 0.5 to 2, a radius of 12 and a ratio of 2.4
    // move the failure to the ratio row.
    const bool radiusOk = (*radius)[0] >= (*radiusMin)[0];
    const bool ratioOk = (*halves)[2] >= (*ratioRange)[0] && (*halves)[2] <= (*ratioRange)[1];
    if (radiusOk && !ratioOk) {
      d.checks[radiusRow].state = CheckState::kPass;
      d.checks[radiusRow + 1].state = CheckState::kFail;
      d.reason = static_cast<int>(radiusRow + 1);
    } else if (!radiusOk) {
      d.checks[radiusRow + 1].state = ratioOk ? CheckState::kPass : CheckState::kFail;
    } else {
      // By the printed numbers both tests hold although the verdict is false, as when 9.996 is
      // printed as 10.00 against a minimum of 10. Neither can be singled out, so both rows show
      // the failure.
      d.checks[radiusRow].note = "the table's verdict; its printed values are rounded";
      d.checks[radiusRow + 1].state = CheckState::kFail;
      d.checks[radiusRow + 1].note = d.checks[radiusRow].note;
    }
  } else if (d.checks[radiusRow].state == CheckState::kPass) {
    d.checks[radiusRow + 1].state = CheckState::kPass;
  }
  if (d.checks[radiusRow + 1].state == CheckState::kUnknown && stopped)
    d.checks[radiusRow + 1].state = d.checks[radiusRow].state;

  if (stopped) {
    d.checks[postureRow].state = CheckState::kNotReached;
    setRed(redRow, CheckState::kNotReached);
    d.fate = d.reason >= 0 ? EyeFate::kRefused : EyeFate::kUnknown;
    return d;
  }

  // Eyeball posture: both eyes of a face are treated alike when both got this far; a lone eye
  // is treated whatever its posture.
  const Verdict mine = verdictOf(eye, "POSE_EYEBALL");
  // Says whether the partner still takes part: kFalse means it was refused earlier, so that this
  // eye stands alone.
  const Verdict otherFar = passedBeforePosture(other);
  const Verdict otherPosture = verdictOf(other, "POSE_EYEBALL");
  CheckRow& posture = d.checks[postureRow];
  posture.state = stateOfRow(postureRow);
  if (posture.state == CheckState::kUnknown || otherFar == Verdict::kUnknown) {
    setRed(redRow, CheckState::kUnknown);
    return d;
  }
  if (otherFar == Verdict::kFalse) {
    // For a lone eye the failed posture is only marked as ignored, and the colour test below still
    // decides.
    if (mine == Verdict::kFalse) {
      posture.state = CheckState::kIgnored;
      posture.note = "the other eye was refused earlier; a lone eye is treated whatever its "
                     "posture";
    }
  } else if (mine == Verdict::kFalse) {
    d.reason = static_cast<int>(postureRow);
    setRed(redRow, CheckState::kNotReached);
    d.fate = EyeFate::kRefused;
    return d;
  } else if (otherPosture == Verdict::kFalse) {
    // This eye passed its own posture and is refused only for its partner's, so an extra row
    // carries that reason.
    CheckRow pair;
    pair.name = "thresholdEyeballDefAngle";
    pair.tableRow = "POSE_EYEBALL";
    pair.measured = "the other eye's posture failed";
    pair.threshold = "both eyes pass, or neither is treated";
    pair.state = CheckState::kFail;
    pair.note = "both eyes of a face are treated alike";
    pair.words = "the other eye looks too far aside, and both eyes of a face are treated alike";
    const auto* otherAngle = valuesOf(other.values, "POSE_EYEBALL/angleDef", 1);
    if (otherAngle && angleMax)
      pair.failure = against("the other eye's angleDef", (*otherAngle)[0], ">", (*angleMax)[0]);
    // The insertion shifts the colour rows by one, hence redRow + 1 below. It also invalidates the
    // posture reference, which must not be used from here on.
    d.checks.insert(d.checks.begin() + static_cast<std::ptrdiff_t>(postureRow + 1), pair);
    d.reason = static_cast<int>(postureRow + 1);
    setRed(redRow + 1, CheckState::kNotReached);
    d.fate = EyeFate::kRefused;
    return d;
  }

  CheckRow& red = d.checks[redRow];
  red.state = stateOfRow(redRow);
  size_t failedRow = redRow;
  // Every colour row starts with the shared verdict, and keeps it when the numbers needed to tell
  // the tests apart are missing.
  for (size_t i = redRow + 1; i < redRow + redRows; ++i) d.checks[i].state = red.state;
  if (redRows > 1 && red.state == CheckState::kFail && pupil && redMin &&
      (!contrastMin || (iris && white))) {
    // One verdict for all the tests: tell which one failed from the numbers, as for the iris
    // row. They are tested in their row order, each only when the ones before it hold.
    const double avgGB = ((*pupil)[1] + (*pupil)[2]) * 0.5;
    // Written as a product, so an avgGB of 0 needs no special case. With (150, 60, 40), a factor
    // of 2 and a minimum excess of 120, 150 > 100 holds but 100 >= 120 does not: the red row
    // passes, the excess row fails and a contrast row counts as not reached.
    std::vector<bool> ok = {(*pupil)[0] > (*redMin)[0] * avgGB};
    if (excessMin) ok.push_back(excessOf(*pupil) >= (*excessMin)[0]);
    if (contrastMin)
      ok.push_back(excessOf(*pupil) - std::min(excessOf(*iris), excessOf(*white)) >=
                   (*contrastMin)[0]);
    const size_t first = static_cast<size_t>(std::find(ok.begin(), ok.end(), false) - ok.begin());
    // All tests hold by the printed values although the verdict is false, so the failed state
    // stays on all the rows with a note, and failedRow remains the first of them.
    if (first == ok.size()) {
      for (size_t i = redRow; i < redRow + redRows; ++i)
        d.checks[i].note = "the table's verdict; its printed values are rounded";
    } else {
      for (size_t k = 0; k < ok.size(); ++k)
        d.checks[redRow + k].state = k < first    ? CheckState::kPass
                                     : k == first ? CheckState::kFail
                                                  : CheckState::kNotReached;
      failedRow = redRow + first;
    }
  }
  // With neither a pass nor a failure, that is an unknown colour verdict, the fate is left as it
  // was.
  if (red.state == CheckState::kPass && d.checks[redRow + redRows - 1].state == CheckState::kPass) {
    d.fate = EyeFate::kRed;
  } else if (d.checks[failedRow].state == CheckState::kFail) {
    d.fate = EyeFate::kNotRed;
    d.reason = static_cast<int>(failedRow);
  }
  return d;
}

}  // namespace

EyeDiagnosis diagnose(const FaceRecord& face, Side side) {
  // A kNotRed fate means this eye got through the checker and that d.reason points at its failed
  // colour row, which the code below relies on.
  EyeDiagnosis d = diagnoseOwn(face, side);
  if (d.fate != EyeFate::kNotRed) return d;
  // One red pupil marks both eyes of the face red, when the other eye got through the checker.
  const Side otherSide = side == Side::kLeft ? Side::kRight : Side::kLeft;
  // Asks for the partner's own result; calling diagnose here would recurse between two eyes that
  // are both not red.
  if (diagnoseOwn(face, otherSide).fate != EyeFate::kRed) return d;
  CheckRow& red = d.checks[static_cast<size_t>(d.reason)];
  red.state = CheckState::kIgnored;
  red.note = "the other eye's pupil is red, and one red eye marks both eyes of a face";
  d.reason = -1;
  d.fate = EyeFate::kRed;
  return d;
}

// Reads names from the right, so the kind may itself contain underscores.
// "pupilLeft_120x80_id48271.bmp" gives kind "pupil", side 0, 120 by 80, identifier 48271 and
// extension "bmp". On failure out is left untouched.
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
    // A stem that is nothing but "Left" or "Right" stays a kind without a side, as the kind would
    // otherwise be empty.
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

DumpMap mapDumps(const std::vector<std::string>& files, const LogRecord& log) {
  DumpMap map;
  map.faces.resize(log.faces.size());
  std::vector<DumpName> eyeDumps;
  for (const std::string& f : files) {
    DumpName d;
    if (!parseDumpName(f, d)) continue;
    // A negative side means the name ended in neither "Left" nor "Right"; such dumps need no face.
    if (d.side < 0) map.wholeImage.push_back(f);
    else eyeDumps.push_back(d);
  }
  std::sort(map.wholeImage.begin(), map.wholeImage.end());
  if (eyeDumps.empty()) return map;

  // Position of every identifier in the sequence x(n+1) = 48271 x(n) mod (2^31 - 1), x(0) = 1.
  std::map<long long, size_t> wanted;
  // Position 0 stands for "not found", which is free because the steps count from 1.
  for (const DumpName& d : eyeDumps) wanted[d.id] = 0;
  size_t found = 0;
  // Bounds the search for identifiers that never turn up; 2^26 is about 67 million steps.
  const size_t kMaxSteps = size_t{1} << 26;
  uint64_t x = 1;
  for (size_t n = 1; n <= kMaxSteps && found < wanted.size(); ++n) {
    // x stays below 2^31, so the product fits easily in 64 bits. The sequence starts 48271,
    // 182605794, so a dump with the first identifier was numbered before one with the second.
    x = x * 48271u % 2147483647u;
    const auto it = wanted.find(static_cast<long long>(x));
    if (it != wanted.end() && it->second == 0) {
      it->second = n;
      ++found;
    }
  }
  // The pointers lead into eyeDumps, which must not change from here on.
  std::vector<std::pair<size_t, const DumpName*>> ordered;
  for (const DumpName& d : eyeDumps) {
    const size_t pos = wanted[d.id];
    if (pos == 0) map.unmatched.push_back(d.file);
    else ordered.push_back({pos, &d});
  }
  if (!map.unmatched.empty())
    map.note = "the identifiers of some dumps are not in the library's sequence, so their "
               "order (and face) is unknown";
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // Which eyes passed the checker, and their rectangle sizes, from the tables.
  struct EyeSlot {
    bool passed;
    int width, height;
  };
  std::vector<std::array<EyeSlot, 2>> slots(log.faces.size());
  for (size_t f = 0; f < log.faces.size(); ++f) {
    for (int s = 0; s < 2; ++s) {
      const EyeDiagnosis d = diagnose(log.faces[f], static_cast<Side>(s));
      const auto* size = valuesOf(log.faces[f].eyes[static_cast<size_t>(s)].values,
                                  "EYE_SIZE/Size(WxH)", 2);
      // An unknown size becomes -1, which matches no size in a dump's name.
      slots[f][static_cast<size_t>(s)] = {
          d.passedChecker(), size ? static_cast<int>((*size)[0]) : -1,
          size ? static_cast<int>((*size)[1]) : -1};
    }
  }
  // The next face to look at, per kind and side.
  std::map<std::pair<std::string, int>, size_t> next;
  bool misplaced = false;
  for (const auto& [pos, d] : ordered) {
    // Each kind and side walks through the faces on its own, in identifier order. If faces 0 and 2
    // passed with a 120x80 left eye and face 1 was refused, two left dumps of one kind and that
    // size go to faces 0 and 2.
    size_t& f = next[{d->kind, d->side}];
    const size_t s = static_cast<size_t>(d->side);
    while (f < slots.size() &&
           !(slots[f][s].passed && slots[f][s].width == d->width && slots[f][s].height == d->height))
      ++f;
    if (f >= slots.size()) {
      map.unmatched.push_back(d->file);
      misplaced = true;
      continue;
    }
    map.faces[f][s][d->kind] = d->file;
    // One face gets at most one dump of a kind and side, so the next one of them starts at the
    // face after it.
    ++f;
  }
  // A note about identifiers outside the sequence is kept in preference to this one.
  if (misplaced && map.note.empty())
    map.note = "some dumps match no face whose eye passed the checker with that size (is the "
               "diagnosis table missing from the log?)";
  return map;
}

}  // namespace ocu_report
