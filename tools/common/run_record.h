// One record of the library's run on a photo: the faces handed in and where they came from,
// every check of every eye with its numbers and verdict, the library's dumps placed on their
// faces and eyes, and the times. The tool's summary, its reasons for eyes left alone, the
// report and the quality table all read this record; only readRunRecord reads the library's
// log (the same text a device's logcat gives).
//
// Kept free of file and library calls so that tests can feed it any text.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ocu_tools {

class Photo;

enum class Side { kLeft = 0, kRight = 1 };
const char* sideName(Side side);  // "left", "right"

// The numbers of one cell of the diagnosis table, keyed "<ROW>/<label>", e.g.
// "POSE_FACE/Yaw" -> {45}, "IRIS_RADIUS/LH:RH" -> {9, 9, 1}, "OPEN_SIZE/" -> {17},
// "COLOR_DISTRIBUTION/P.RGB" -> {203.26, 56.81, 53.35}.
using CellValues = std::map<std::string, std::vector<double>>;

// A verdict of the table's DIAGNOSE column, as the library printed it.
enum class Verdict { kUnknown, kTrue, kFalse };

// One check of an eye.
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

struct EyeRun {
  // The eye's column of the diagnosis table and its DIAGNOSE verdicts, by row name.
  CellValues values;
  std::map<std::string, Verdict> verdicts;
  Verdict verdict(const std::string& row) const;
  const std::vector<double>* cell(const std::string& key, size_t n = 1) const;

  std::vector<CheckRow> checks;  // in the order the library runs them
  int reason = -1;               // index of the first failing check, -1 for none
  EyeFate fate = EyeFate::kUnknown;
  const CheckRow* firstFailing() const;
  // Whether the checker let the eye through (its dumps exist then).
  bool passedChecker() const { return fate == EyeFate::kNotRed || fate == EyeFate::kRed; }

  std::map<std::string, std::string> dumps;  // kind ("maskPupil", "sampleRGB") -> file name
  bool treated = false;  // the tool kept a changed pixel of it (set by the tool, not the log)
};

// Where a face handed to the library came from.
enum class FaceSource { kGiven, kFound, kPointed };  // landmarks file; face finder; --eye

struct FaceRun {
  FaceSource source = FaceSource::kGiven;
  std::vector<std::string> lines;   // the log lines of this face, message text only
  std::vector<std::string> errors;  // its [error] lines
  bool hasTable = false;
  bool tableComplete = false;  // false: the log ends inside the table
  CellValues condition;        // the CONDITION column, keyed like the eye columns
  std::array<EyeRun, 2> eyes;
};

struct RunTimes {
  double libraryMs = 0.0;  // the library's process call
  double photoMs = 0.0;    // the whole photo: read, faces, library, write
};

struct RunRecord {
  // The decoded photo the run was made on; owned by the caller, null when not kept.
  const Photo* photo = nullptr;
  size_t handedIn = 0;         // faces handed to the library
  int levelDebug = -1;         // from the Init line; -1 when not logged
  std::string deRedMethod;     // empty when not logged
  std::vector<FaceRun> faces;  // faces[i] is the i-th face handed in (more when the log names more)
  std::vector<std::string> otherLines;  // lines before the first face and after the last
  bool cutShort = false;       // a table was begun and not finished
  int failedDumpWrites = 0;    // the library's lines of a dump it could not write
  std::vector<std::string> wholeImageDumps;  // input, output, marked
  std::vector<std::string> unplacedDumps;    // eye dumps that could not be placed
  std::string dumpNote;                      // why some could not be placed
  RunTimes times;
};

// Reads a log as the library prints it ("[Ocumend] [info] text" lines; other lines are ignored)
// into a record of faceCount faces: their tables, and every check of every eye with the first
// failing one. A face that stopped before its table keeps its lines.
RunRecord readRunRecord(const std::string& log, size_t faceCount);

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

// Places the dumps of one photo on the record's faces and eyes. The library names each image
// with the next value of its identifier sequence (minimal standard generator, seed 1), so the
// identifiers give the order the images were made in; faces are processed one after the other,
// and only eyes that passed the checker leave dumps. Each dump goes to the next face in order
// whose eye passed the checker and whose eye rectangle has the dump's size.
void placeDumps(RunRecord& record, const std::vector<std::string>& files);

}  // namespace ocu_tools
