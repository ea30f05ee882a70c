// Internal half of the entry points: landmark conversion and configuration reading, callable
// (and testable) without going through the exported functions.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/algo_handle.h"
#include "framework/binocular_marked.h"
#include "orva_ocumend_api.h"

// The eye marks use landmark indices up to 100, so every record must carry 101 points.
constexpr int32_t kLandmarkMinCoordNum = 101;

// Converts landmark record `index` into the marks of one face. A record that cannot be read
// safely (fewer than 101 points, null point or confidence arrays, null region scores with a
// positive count) is refused with 3 and an error line naming the face and the count; `out` is
// then left untouched. No point at or past coordNum is read.
[[nodiscard]] int convertLandmark(const OLandmark& landmark, int32_t index, BinocularMarked& out);

// Replaces `out` with the faces of one photograph, in input order. On a refused record `out`
// is left empty and the record's code is returned. faceNum of 0 or less means no face.
[[nodiscard]] int convertLandmarks(const OLandmarkWithFaceNum& faces,
                                   std::vector<BinocularMarked>& out);

// Reads the JSON configuration at `path` into `handle`. Returns 0, or 3 when the configuration
// is rejected (the failed condition is logged); the handle is then not to be used.
[[nodiscard]] int parseJsonFile(const char* path, AlgoHandle* handle);

// Names accepted for deRedMethod when the de-red treatment is on.
bool isKnownDeRedMethod(const std::string& method);
