// The landmarks file written and read back: every field the writer writes comes back as it was,
// to the last bit of every number, and the orientation tag is read within its range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/landmarks.h"

namespace {

using namespace ocu_tools;

// A face whose every number is its own and needs more digits than a short format keeps: the
// iris-border points (95, 97, 98, 100) and the scores of the pupil points among them.
FaceLandmarks awkwardFace(int seed) {
  // The loop has to run first: it appends the 106 points and scores, and the assignments after it
  // overwrite some of them by index.
  FaceLandmarks f;
  for (int k = 0; k < 106; ++k) {
    // With seed 0, point 0 starts as (-1000, 5000) and point 105 is (2885, 3845). Seed 3 moves x
    // up and y down by 3, so two faces swapped or merged on the way would show.
    f.points.push_back({k * 37 - 1000 + seed, 5000 - k * 11 - seed});
    f.pointScores.push_back(1.0f / static_cast<float>(k + 3 + seed));
  }
  f.points[0] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  f.points[95] = {-123456789, 987654321};
  f.points[97] = {2147483000, -7};
  f.points[98] = {0, 0};
  f.points[100] = {-1, 1};
  // Replaces the loop's 1 / (k + 3 + seed) for 95 to 100 with values about 0.000123 apart, such as
  // 0.97593 at 95 and 0.97580 at 96; rounding to three decimals would make these two equal. The
  // seed plays no part here.
  for (int k = 95; k <= 100; ++k) f.pointScores[size_t(k)] = 0.987654321f - 0.0001234567f * float(k);
  f.regionScores = {FLT_MAX, -FLT_MAX, std::numeric_limits<float>::denorm_min(), 1e-7f, 0.1f,
                    -0.0f, 3.14159274f};
  f.pose[0] = -12.3456789f;
  f.pose[1] = 0.1f + float(seed);
  // The float just below 90: printed with six significant digits it would come back as 90.
  f.pose[2] = 89.9999924f;
  return f;
}

LandmarksFile everyField() {
  LandmarksFile file;
  file.haveFaces = true;
  file.faces = {awkwardFace(0), awkwardFace(3)};
  // Quotes, backslashes and control characters must be escaped inside a JSON string, while é may
  // stand as it is. The comma after \x01 also ends the hex escape, which would otherwise take in
  // any hex digit that followed.
  file.faces[1].note = "the eye at (12.5, 7): \"quoted\", back\\slash, tab\t, line\n, \x01, é";
  // These need double precision: 3e8 + 1/3 passed through a float would come back as exactly 3e8.
  file.eyes = {{1234.5678901234567, 0.1, 0.0}, {0.0, 3e8 + 1.0 / 3.0, 1e-9}, {1e9, 1e9, 2.5}};
  file.orientationTag = 6;
  return file;
}

// Numbers are compared exactly, so a NaN would fail even against itself. The size checks are
// ASSERTs because the loops index both sides; a failed one leaves this function only, and the
// caller carries on.
void expectSame(const LandmarksFile& a, const LandmarksFile& b) {
  EXPECT_EQ(a.haveFaces, b.haveFaces);
  EXPECT_EQ(a.orientationTag, b.orientationTag);
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t i = 0; i < a.faces.size(); ++i) {
    SCOPED_TRACE("face " + std::to_string(i));
    const FaceLandmarks &fa = a.faces[i], &fb = b.faces[i];
    ASSERT_EQ(fa.points.size(), fb.points.size());
    for (size_t k = 0; k < fa.points.size(); ++k) {
      EXPECT_EQ(fa.points[k].x, fb.points[k].x) << "point " << k;
      EXPECT_EQ(fa.points[k].y, fb.points[k].y) << "point " << k;
    }
    EXPECT_EQ(fa.pointScores, fb.pointScores);
    EXPECT_EQ(fa.regionScores, fb.regionScores);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(fa.pose[p], fb.pose[p]) << "pose " << p;
    EXPECT_EQ(fa.note, fb.note);
  }
  ASSERT_EQ(a.eyes.size(), b.eyes.size());
  for (size_t i = 0; i < a.eyes.size(); ++i) {
    EXPECT_EQ(a.eyes[i].x, b.eyes[i].x) << "eye " << i;
    EXPECT_EQ(a.eyes[i].y, b.eyes[i].y) << "eye " << i;
    EXPECT_EQ(a.eyes[i].radius, b.eyes[i].radius) << "eye " << i;
  }
}

TEST(LandmarksFile, WhatIsWrittenIsReadBackAsItWas) {
  LandmarksFile eyesAlone;
  eyesAlone.eyes = {{10.25, 20.75, 0.0}};
  // An empty list that is present differs from no list at all: haveFaces carries that difference,
  // and expectSame checks it.
  LandmarksFile noFaces;
  noFaces.haveFaces = true;
  LandmarksFile untagged = everyField();
  untagged.orientationTag = 0;
  untagged.eyes.clear();
  struct Case {
    const char* name;
    LandmarksFile file;
  } cases[] = {
      {"every field", everyField()},
      {"faces alone, no orientation stated", untagged},
      {"eyes alone: faces to be found", eyesAlone},
      {"an empty face list", noFaces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = landmarksFileText(c.file);
    LandmarksFile back;
    std::string error;
    ASSERT_TRUE(parseLandmarksFile(text.data(), text.size(), "w.json", back, error)) << error;
    expectSame(c.file, back);
    // Catches what == cannot: if the writer keeps the sign of -0.0f and the reader drops it,
    // expectSame passes but the second text differs.
    EXPECT_EQ(landmarksFileText(back), text);
  }
}

// Nothing the writer is given makes a file its reader refuses: a value that is not finite has
// no JSON number, and is written as 0.
TEST(LandmarksFile, ValuesThatAreNotFiniteAreWrittenAsZero) {
  LandmarksFile file;
  file.haveFaces = true;
  file.faces = {awkwardFace(1)};
  file.faces[0].pose[1] = std::nanf("");
  file.faces[0].pointScores[96] = std::numeric_limits<float>::infinity();
  file.faces[0].regionScores[0] = -std::numeric_limits<float>::infinity();
  const std::string text = landmarksFileText(file);
  LandmarksFile back;
  std::string error;
  ASSERT_TRUE(parseLandmarksFile(text.data(), text.size(), "w.json", back, error)) << error;
  ASSERT_EQ(back.faces.size(), 1u);
  EXPECT_EQ(back.faces[0].pose[1], 0.0f);
  EXPECT_EQ(back.faces[0].pointScores[96], 0.0f);
  EXPECT_EQ(back.faces[0].regionScores[0], 0.0f);
  // The neighbour of the infinite score keeps its exact value, so the zero replaces that one
  // number and not the whole list.
  EXPECT_EQ(back.faces[0].pointScores[95], file.faces[0].pointScores[95]);
}

TEST(LandmarksFile, TheOrientationTagIsAnIntegerFromOneToEight) {
  const std::string want = "f.json: exifOrientation: expected an EXIF orientation tag (an integer "
                           "from 1 to 8), found ";
  struct Case {
    const char* value;
    const char* found;  // null: accepted
    int tag;
  } cases[] = {
      {"1", nullptr, 1}, {"8", nullptr, 8},  {"0", "0", 0},          {"9", "9", 0},
      {"-1", "-1", 0},   {"6.5", "6.5", 0},  {"\"6\"", "a string", 0}, {"null", "null", 0},
      {"[6]", "an array of 1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is spliced in as raw JSON, so "\"6\"" arrives as a string and [6] as an array.
    const std::string text = std::string("{\"exifOrientation\": ") + c.value + ", \"faces\": []}";
    // Fresh for each case, so a tag accepted earlier cannot pass for the result of a later one.
    LandmarksFile file;
    std::string error;
    const bool ok = parseLandmarksFile(text.data(), text.size(), "f.json", file, error);
    if (!c.found) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(file.orientationTag, c.tag);
    } else {
      EXPECT_FALSE(ok);
      // The whole message must match: for 6.5 it is the common text followed by "6.5", for [6] by
      // "an array of 1".
      EXPECT_EQ(error, want + c.found);
      EXPECT_EQ(file.orientationTag, 0);
    }
  }
}

}  // namespace
