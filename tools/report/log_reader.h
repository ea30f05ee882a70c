// Reads what the library tells a host about one photo: the log it printed (the per-face
// diagnosis table at info level and the lines around it) and the names of the dump files it
// wrote. Turns them into one record per face and eye, with every check of the eye checker and
// analyzer as a row, and maps each dump file to the face and eye it shows.
//
// Kept free of file and library calls so that tests can feed it any text.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ocu_report {

enum class Side { kLeft = 0, kRight = 1 };
const char* sideName(Side side);  // "left", "right"

// The numbers of one eye's column of the diagnosis table, keyed "<ROW>/<label>", e.g.
// "POSE_FACE/Yaw" -> {45}, "IRIS_RADIUS/LH:RH" -> {9, 9, 1}, "OPEN_SIZE/" -> {17},
// "COLOR_DISTRIBUTION/P.RGB" -> {203.26, 56.81, 53.35}.
using CellValues = std::map<std::string, std::vector<double>>;

enum class Verdict { kUnknown, kTrue, kFalse };

struct EyeColumn {
  CellValues values;
  std::map<std::string, Verdict> verdicts;  // keyed by row name, from the DIAGNOSE column
};

struct FaceRecord {
  std::vector<std::string> lines;  // the log lines of this face, message text only
  std::vector<std::string> errors; // its [error] lines
  bool hasTable = false;
  bool tableComplete = false;  // false: the log ends inside the table
  std::array<EyeColumn, 2> eyes;
  CellValues condition;  // the CONDITION column, keyed like the eye columns
};

struct LogRecord {
  int levelDebug = -1;    // from the Init line; -1 when not logged
  std::string deRedMethod;  // empty when not logged
  std::vector<FaceRecord> faces;  // in processing order: faces[i] is the i-th face handed in
  std::vector<std::string> otherLines;  // lines before the first face and after the last
  bool cutShort = false;  // a table was begun and not finished
};

// Parses a log as the library prints it to standard output ("[Ocumend] [info] text" lines;
// other lines are ignored). faceCount is the number of faces handed to the library: lines of a
// face that stopped before its table are kept for that face.
LogRecord readLog(const std::string& text, size_t faceCount);

// One check of an eye, as the page shows it.
enum class CheckState { kPass, kFail, kNotReached, kIgnored, kUnknown };
const char* checkStateName(CheckState s);  // "pass", "fail", "not reached", "ignored", "unknown"

struct CheckRow {
  std::string name;      // as the configuration spells it, e.g. "thresholdPose"
  std::string tableRow;  // the diagnosis row it comes from, e.g. "POSE_FACE"
  std::string measured;  // "" when not in the log
  std::string threshold; // "" when not in the log
  CheckState state = CheckState::kUnknown;
  std::string note;      // why a state is what it is, when that is not plain
  std::string words;     // what a failure means, in plain words, e.g. "pupil not red enough"
  // The comparison as it reads when the check fails, e.g. "yaw 52 > 45", "R - avgGB 5.3 < 20";
  // "" when the log lacks its numbers. Only meaningful for a failed (or ignored) check.
  std::string failure;
};

enum class EyeFate { kUnknown, kRefused, kNotRed, kRed };

struct EyeDiagnosis {
  std::vector<CheckRow> checks;  // in the order the library runs them
  int reason = -1;               // index of the first failing check, -1 for none
  EyeFate fate = EyeFate::kUnknown;
  // Whether the checker let the eye through (its dumps exist then).
  bool passedChecker() const { return fate == EyeFate::kNotRed || fate == EyeFate::kRed; }
};

// The checks of one eye of a face, the first failing one marked as the reason.
EyeDiagnosis diagnose(const FaceRecord& face, Side side);

// A dump file name of the library: <kind><Left|Right>_<W>x<H>_id<N>.<ext>.
struct DumpName {
  std::string file;
  std::string kind;  // e.g. "maskPupil", "sampleRGB"; whole-image dumps: "inputImg" etc.
  int side = -1;     // 0 left, 1 right, -1 whole image
  int width = 0, height = 0;
  long long id = 0;
  std::string ext;
};
bool parseDumpName(const std::string& file, DumpName& out);

struct DumpMap {
  // faces[i][side][kind] = file name
  std::vector<std::array<std::map<std::string, std::string>, 2>> faces;
  std::vector<std::string> wholeImage;  // input, output, marked
  std::vector<std::string> unmatched;   // eye dumps that could not be placed
  std::string note;                     // why some could not be placed
};

// Places the eye dumps of one photo on faces. The library names each image with the next value
// of its identifier sequence (minimal standard generator, seed 1), so the identifiers give the
// order the images were made in; faces are processed one after the other, and only eyes that
// passed the checker leave dumps. Each dump goes to the next face in order whose eye passed the
// checker and whose eye rectangle has the dump's size.
DumpMap mapDumps(const std::vector<std::string>& files, const LogRecord& log);

}  // namespace ocu_report
