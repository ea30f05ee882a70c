// Why the tool left a face or an eye of a photo untouched: one line each in plain words, with
// the check's name and numbers, from the library's diagnosis table as the report reads it and
// from what the tool kept of the library's result.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace ocu_report {

// log: the library's standard output for the photo. treated[f][s]: whether the tool changed a
// pixel of eye s (0 left, 1 right) of face f, one entry per face handed to the library.
// landmarksFile: where the faces came from, "" when the tool looked for them itself; skipped:
// how many faces it found and skipped (with a note of their own). Nothing for a face whose two
// eyes were treated.
// A record built from one eye pointed at by hand: the eye is on `side` of record `face`, the
// other side a placeholder that gets no line; `name` names the eye ("the eye at (120, 85)").
struct LoneEye {
  size_t face = 0;
  int side = 0;
  std::string name;
};

std::vector<std::string> leftAloneLines(const std::string& log,
                                        const std::vector<std::array<bool, 2>>& treated,
                                        const std::string& landmarksFile, size_t skipped,
                                        const std::vector<LoneEye>& lone = {});

}  // namespace ocu_report
