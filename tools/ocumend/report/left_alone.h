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
std::vector<std::string> leftAloneLines(const std::string& log,
                                        const std::vector<std::array<bool, 2>>& treated,
                                        const std::string& landmarksFile, size_t skipped);

}  // namespace ocu_report
