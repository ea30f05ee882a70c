// Why the tool left a face or an eye of a photo untouched: one line each in plain words, with
// the check's name and numbers, from the run's record: the library's checks and what the tool
// kept of the library's result.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/run_record.h"

namespace ocu_report {

// record: the run on the photo, with the eyes the tool changed marked treated. landmarksFile: where the faces came from, "" when the tool looked for them itself; skipped:
// how many faces it found and skipped (with a note of their own). Nothing for a face whose two
// eyes were treated.
// A record built from one eye pointed at by hand: the eye is on `side` of record `face`, the
// other side a placeholder that gets no line; `name` names the eye ("the eye at (120, 85)").
struct LoneEye {
  size_t face = 0;
  int side = 0;
  std::string name;
};

std::vector<std::string> leftAloneLines(const ocu_tools::RunRecord& record,
                                        const std::string& landmarksFile, size_t skipped,
                                        const std::vector<LoneEye>& lone = {});

}  // namespace ocu_report
