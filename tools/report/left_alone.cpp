#include "report/left_alone.h"

#include <algorithm>

namespace ocu_report {

using namespace ocu_tools;

namespace {

std::string because(const CheckRow& check) {
  return check.words + " (" + check.name + (check.failure.empty() ? "" : ", " + check.failure) +
         ")";
}

// Why one eye kept its bytes.
std::string whyUntouched(const FaceRun& face, Side side) {
  if (!face.hasTable) {
    if (!face.errors.empty())
      return "the library stopped before its checks (" + face.errors.front() + ")";
    return "no diagnosis in the library's log";
  }
  const EyeRun& d = face.eyes[static_cast<size_t>(side)];
  if (const CheckRow* failed = d.firstFailing()) return because(*failed);
  if (d.fate == EyeFate::kRed) {
    // Marked red only through its partner: the tool keeps only what darkened inside the iris,
    // and a pupil that is not red has nothing there that the treatment darkens.
    for (const CheckRow& c : d.checks)
      if (c.state == CheckState::kIgnored && c.tableRow == "COLOR_DISTRIBUTION") return because(c);
    return "pupil red, but the treatment darkened nothing inside its iris";
  }
  return "no diagnosis in the library's log";
}

// The line when no face was handed to the library.
std::string noFaceLine(const std::string& landmarksFile, size_t skipped) {
  if (!landmarksFile.empty()) return "no face in " + landmarksFile + ": nothing to treat";
  if (skipped > 0)
    return "no face left to treat (" + std::to_string(skipped) +
           (skipped == 1 ? " face" : " faces") + " skipped, above): point at the eyes with --eye X,Y";
  return "no face found: for a close-up, point at the eyes with --eye X,Y";
}

}  // namespace

std::vector<std::string> leftAloneLines(const RunRecord& record, const std::string& landmarksFile,
                                        size_t skipped, const std::vector<LoneEye>& lone) {
  std::vector<std::string> lines;
  if (record.handedIn == 0) return {noFaceLine(landmarksFile, skipped)};
  for (size_t f = 0; f < record.handedIn; ++f) {
    const FaceRun& run = record.faces[f];
    const std::array<bool, 2> treated = {run.eyes[0].treated, run.eyes[1].treated};
    const auto eye = std::find_if(lone.begin(), lone.end(), [&](const LoneEye& e) { return e.face == f; });
    if (eye != lone.end()) {
      const Side side = static_cast<Side>(eye->side);
      if (!treated[static_cast<size_t>(eye->side)])
        lines.push_back(eye->name + " left alone: " + whyUntouched(run, side));
      continue;
    }
    const std::string face = "face " + std::to_string(f + 1);
    std::array<std::string, 2> why;
    for (int s = 0; s < 2; ++s)
      if (!treated[static_cast<size_t>(s)])
        why[static_cast<size_t>(s)] = whyUntouched(run, static_cast<Side>(s));
    if (treated[0] != treated[1]) {
      const int s = treated[0] ? 1 : 0;
      lines.push_back(face + " half-corrected: " + sideName(static_cast<Side>(s)) +
                      " eye left alone: " + why[static_cast<size_t>(s)]);
    } else if (!treated[0]) {
      // A reason of the whole face (its pose, a stop before the checks) reads the same for both.
      if (why[0] == why[1]) {
        lines.push_back(face + " left alone: " + why[0]);
      } else {
        for (int s = 0; s < 2; ++s)
          lines.push_back(std::string(sideName(static_cast<Side>(s))) + " eye of " + face +
                          " left alone: " + why[static_cast<size_t>(s)]);
      }
    }
  }
  return lines;
}

}  // namespace ocu_report
