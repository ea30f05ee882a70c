// The static HTML report of a run of ocumend: DIR/index.html with one row per photo, totals and
// the configuration in force, and DIR/<photo>/page.html with the photo, its faces and every
// eye's checks, samples and the library's dumps. Plain HTML and CSS, PNG pictures, nothing
// fetched from elsewhere: it opens from the file system in any browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/landmarks.h"
#include "common/run_record.h"

namespace ocu_report {

// One eye rectangle as the tool measures it (the bounding box of the 12 contour points,
// widened to whole 2x2 chroma blocks) and whether the library rewrote pixels inside it.
struct EyeResult {
  size_t face = 0;
  int side = 0;  // 0 left, 1 right
  int32_t left = 0, top = 0, right = -1, bottom = -1;
  bool treated = false;
};

struct PhotoRun {
  std::string input;   // the photo file as given
  std::string folder;  // its folder name inside the report
  bool ok = false;
  std::string error;   // when !ok
  double milliseconds = 0.0;
  bool haveSource = false;  // false when the photo could not be read
  bool haveResult = false;  // false when processing failed
  ocu_tools::YuvImage source, result;
  std::vector<ocu_tools::FaceLandmarks> faces;
  std::string facesSource;  // e.g. "landmarks file x.json"
  std::vector<EyeResult> eyes;
  ocu_tools::RunRecord record;  // the library's run on this photo
  std::string dumpDir;  // where its dumps were written
  std::string logPath;  // where its log is to be kept
};

// Totals as the tool's batch summary line counts them.
struct RunTotals {
  size_t files = 0;
  int faces = 0;
  int eyesTreated = 0;
  int failures = 0;
  int skipped = 0;
};

// The name of the file that marks a folder as a report of the tool.
extern const char* const kReportMarker;

// Whether a report may be written into a folder.
enum class Claim {
  kReady,    // the folder is new, empty or an earlier report, whose files were removed
  kRefused,  // it holds files that are not the tool's: nothing was written or removed
  kFailed,   // it cannot be created, read, emptied or marked
};

class ReportWriter {
 public:
  ReportWriter(std::string dir, std::string configPath, int debugLevel);

  // Makes the report directory this run's: creates it, or empties an earlier report there
  // (known by its marker file, holding only the files a report writes), and marks it. A
  // folder holding anything else is refused before anything is written.
  Claim begin(std::string& error);
  // The folder of a photo inside the report (unique per input), and its dump directory.
  std::string folderFor(const std::string& input);
  std::string dumpDirFor(const std::string& folder) const;
  // A run prepared for a photo: folder, dump directory and log path set.
  PhotoRun runFor(const std::string& input);

  // Writes the photo's page and pictures, and keeps its row for the index.
  bool addPhoto(const PhotoRun& run, std::string& error);
  // The same with the tool's outcome: its exit status (0 success) and failure message.
  bool record(PhotoRun& run, int status, const std::string& failure, double milliseconds,
              std::string& error);
  // Writes index.html.
  bool finish(const RunTotals& totals, std::string& error);

  const std::string& dir() const { return dir_; }
  // The most bytes of the configuration that the index shows (it is read whole).
  void setConfigLimit(int64_t maxBytes) { configLimit_ = maxBytes; }

 private:
  struct Row;
  void countPhoto(const PhotoRun& run, bool thumb);
  std::string dir_, configPath_;
  int debugLevel_;
  int64_t configLimit_ = ocu_tools::kDefaultMaxInputBytes;
  std::vector<std::string> folders_;
  std::vector<Row> rows_;

 public:
  ~ReportWriter();
};

}  // namespace ocu_report
