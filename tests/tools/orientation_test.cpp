// EXIF orientation: the tag read from JPEG and PNG bytes, the mapping between a photo's stored
// pixels and the picture as displayed, and the landmark records of faces found upright given
// back in stored pixels so that the library treats the same eyes the same way.
#include <gtest/gtest.h>

#if __has_include("common/orientation.h") && __has_include("face_finder/photo_faces.h")
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/image_io.h"
#include "common/landmarks.h"
#include "common/orientation.h"
#include "face_finder/photo_faces.h"
#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "support/tool_files.h"

using namespace ocu_tools;

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- the tag in the file bytes

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

void put16(Bytes& b, uint32_t v, bool little) {
  if (little) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  } else {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  }
}

void put32(Bytes& b, uint32_t v, bool little) {
  put16(b, little ? v & 0xFFFF : v >> 16, little);
  put16(b, little ? v >> 16 : v & 0xFFFF, little);
}

// A TIFF structure with IFD0 at `ifd` (8 for the usual layout) holding `entries`; a SHORT's value
// sits in the first two bytes of its value field, as the format puts it.
Bytes tiff(bool little, const std::vector<Entry>& entries, uint32_t ifd = 8,
           uint32_t declaredCount = UINT32_MAX) {
  Bytes b = {little ? uint8_t('I') : uint8_t('M'), little ? uint8_t('I') : uint8_t('M')};
  put16(b, 42, little);
  put32(b, ifd, little);
  b.resize(std::max<size_t>(b.size(), ifd), 0);
  put16(b, declaredCount == UINT32_MAX ? uint32_t(entries.size()) : declaredCount, little);
  for (const Entry& e : entries) {
    put16(b, e.tag, little);
    put16(b, e.type, little);
    put32(b, e.count, little);
    if (e.type == 3) {
      put16(b, e.value, little);
      put16(b, 0, little);
    } else {
      put32(b, e.value, little);
    }
  }
  put32(b, 0, little);  // no next IFD
  return b;
}

// The same big-endian structure with another IFD0 offset.
Bytes ifdAt(Bytes b, uint32_t offset) {
  for (int k = 0; k < 4; ++k) b[size_t(4 + k)] = uint8_t(offset >> (24 - 8 * k));
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
const Bytes kExifPrefix = text(std::string("Exif\0\0", 6));

// A JPEG marker segment with its length.
Bytes segment(uint8_t marker, const Bytes& body) {
  Bytes b(body.size() + 4);
  b[0] = 0xFF;
  b[1] = marker;
  b[2] = uint8_t((body.size() + 2) >> 8);
  b[3] = uint8_t(body.size() + 2);
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kSos = segment(0xDA, {1, 1, 0, 0, 63, 0});

Bytes chunk(const std::string& type, const Bytes& body) {
  Bytes b;
  put32(b, uint32_t(body.size()), false);
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), body.begin(), body.end());
  put32(b, 0, false);  // the CRC; PNG reading checks it, the tag reader does not need it
  return b;
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const Bytes kIhdr = chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 4, 8, 2, 0, 0, 0});
const Bytes kIend = chunk("IEND", {});

const Entry kMake{0x010F, 2, 4, 0x41424300};

TEST(OrientationTag, TiffStructuresOfBothByteOrders) {
  struct Case {
    const char* name;
    Bytes data;
    int expected;
  } cases[] = {
      {"big-endian SHORT", tiff(false, {{0x0112, 3, 1, 6}}), 6},
      {"little-endian SHORT", tiff(true, {{0x0112, 3, 1, 8}}), 8},
      {"little-endian LONG", tiff(true, {{0x0112, 4, 1, 3}}), 3},
      {"big-endian LONG", tiff(false, {{0x0112, 4, 1, 5}}), 5},
      {"after another tag", tiff(false, {kMake, {0x0112, 3, 1, 7}}), 7},
      {"IFD0 further in", tiff(true, {{0x0112, 3, 1, 2}}, 40), 2},
      {"no orientation tag", tiff(true, {kMake}), 1},
      {"empty IFD0", tiff(false, {}), 1},
      {"value 0", tiff(false, {{0x0112, 3, 1, 0}}), 1},
      {"value 9", tiff(true, {{0x0112, 3, 1, 9}}), 1},
      {"value 0x10006 as LONG", tiff(true, {{0x0112, 4, 1, 0x10006}}), 1},
      {"ASCII type", tiff(false, {{0x0112, 2, 1, 6}}), 1},
      {"count 2", tiff(false, {{0x0112, 3, 2, 6}}), 1},
      {"count 0", tiff(true, {{0x0112, 3, 0, 6}}), 1},
      {"IFD0 offset inside the header", tiff(false, {{0x0112, 3, 1, 6}}, 4), 1},
      {"byte order IM", [] {
         Bytes b = tiff(true, {{0x0112, 3, 1, 6}});
         b[1] = 'M';
         return b;
       }(),
       1},
      {"magic 43", [] {
         Bytes b = tiff(true, {{0x0112, 3, 1, 6}});
         b[2] = 43;
         return b;
       }(),
       1},
      {"too short for a header", text(std::string("MM\0*\0\0\0", 7)), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tiffOrientation(c.data.data(), c.data.size()), c.expected);
  }
  for (uint32_t v = 1; v <= 8; ++v) {
    const Bytes b = tiff(v % 2 == 0, {{0x0112, 3, 1, v}});
    EXPECT_EQ(tiffOrientation(b.data(), b.size()), int(v)) << v;
  }
}

// Hostile offsets and counts: nothing is read beyond the data, which the sanitizer trees and the
// photo fuzzer check; here the answers.
TEST(OrientationTag, OffsetsAndCountsBeyondTheDataReadNothingThere) {
  const Bytes whole = tiff(false, {kMake, {0x0112, 3, 1, 6}});
  // Cut inside the orientation entry: the entry that no longer fits is not read.
  for (size_t cut = 8; cut < whole.size(); ++cut) {
    const int got = tiffOrientation(whole.data(), cut);
    EXPECT_EQ(got, cut >= 8 + 2 + 24 ? 6 : 1) << cut;
  }
  struct Case {
    const char* name;
    Bytes data;
    int expected;
  } cases[] = {
      {"IFD0 offset past the end", ifdAt(whole, 0x7FFFFFF0u), 1},
      {"IFD0 offset at the last byte", ifdAt(whole, uint32_t(whole.size() - 1)), 1},
      {"IFD0 offset near 2^32", ifdAt(whole, 0xFFFFFFFEu), 1},
      {"entry count 65535, orientation first", tiff(true, {{0x0112, 3, 1, 4}}, 8, 65535), 4},
      {"entry count 65535, orientation not there", tiff(true, {kMake}, 8, 65535), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tiffOrientation(c.data.data(), c.data.size()), c.expected);
  }
  EXPECT_EQ(tiffOrientation(nullptr, 100), 1);
}

TEST(OrientationTag, JpegTakesTheExifApp1SegmentBeforeTheFirstScan) {
  const Bytes exif6 = concat({kExifPrefix, tiff(false, {{0x0112, 3, 1, 6}})});
  const Bytes exif8 = concat({kExifPrefix, tiff(true, {{0x0112, 3, 1, 8}})});
  const Bytes jfif = segment(0xE0, text(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
  const Bytes xmp = segment(0xE1, text(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)));
  struct Case {
    const char* name;
    Bytes file;
    int expected;
  } cases[] = {
      {"Exif first", concat({kSoi, segment(0xE1, exif6), kSos}), 6},
      {"after JFIF and XMP", concat({kSoi, jfif, xmp, segment(0xE1, exif8), kSos}), 8},
      {"fill bytes before the marker", concat({kSoi, {0xFF, 0xFF}, segment(0xE1, exif6), kSos}), 6},
      {"after a restart marker", concat({kSoi, {0xFF, 0xD0}, segment(0xE1, exif6), kSos}), 6},
      {"the first Exif segment counts", concat({kSoi, segment(0xE1, exif8), segment(0xE1, exif6)}), 8},
      {"no Exif", concat({kSoi, jfif, xmp, kSos}), 1},
      {"Exif after the first scan", concat({kSoi, kSos, segment(0xE1, exif6)}), 1},
      {"Exif in APP2", concat({kSoi, segment(0xE2, exif6), kSos}), 1},
      {"no Exif prefix", concat({kSoi, segment(0xE1, tiff(false, {{0x0112, 3, 1, 6}})), kSos}), 1},
      {"garbage instead of a marker", concat({kSoi, {0x12, 0x34}, segment(0xE1, exif6)}), 1},
      {"not a JPEG", concat({{0xFF, 0xD9}, segment(0xE1, exif6)}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jpegOrientation(c.file.data(), c.file.size()), c.expected);
  }
  // A segment whose length runs past the file, at every cut: never read beyond it.
  const Bytes whole = concat({kSoi, jfif, segment(0xE1, exif6), kSos});
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const int got = jpegOrientation(whole.data(), cut);
    EXPECT_EQ(got, cut >= kSoi.size() + jfif.size() + 4 + exif6.size() ? 6 : 1) << cut;
  }
}

TEST(OrientationTag, PngTakesTheEXifChunk) {
  const Bytes tiff6 = tiff(false, {{0x0112, 3, 1, 6}});
  const Bytes idat = chunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
  struct Case {
    const char* name;
    Bytes file;
    int expected;
  } cases[] = {
      {"before the image data", concat({kPngSignature, kIhdr, chunk("eXIf", tiff6), idat, kIend}), 6},
      {"after the image data", concat({kPngSignature, kIhdr, idat, chunk("eXIf", tiff6), kIend}), 6},
      {"with JPEG's Exif prefix", concat({kPngSignature, kIhdr, chunk("eXIf", concat({kExifPrefix, tiff6})), kIend}), 6},
      {"little-endian", concat({kPngSignature, kIhdr, chunk("eXIf", tiff(true, {{0x0112, 3, 1, 8}})), kIend}), 8},
      {"no eXIf", concat({kPngSignature, kIhdr, idat, kIend}), 1},
      {"after IEND", concat({kPngSignature, kIhdr, idat, kIend, chunk("eXIf", tiff6)}), 1},
      {"other chunk type", concat({kPngSignature, kIhdr, chunk("exIf", tiff6), kIend}), 1},
      {"no signature", concat({kIhdr, chunk("eXIf", tiff6), kIend}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pngOrientation(c.file.data(), c.file.size()), c.expected);
  }
  const Bytes whole = concat({kPngSignature, kIhdr, chunk("eXIf", tiff6), kIend});
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const int got = pngOrientation(whole.data(), cut);
    // The chunk counts once its body and CRC are all there.
    EXPECT_EQ(got, cut >= kPngSignature.size() + kIhdr.size() + 12 + tiff6.size() ? 6 : 1) << cut;
  }
  // A length field far beyond the data.
  Bytes huge = concat({kPngSignature, kIhdr, chunk("eXIf", tiff6), kIend});
  huge[kPngSignature.size() + kIhdr.size()] = 0x7F;
  EXPECT_EQ(pngOrientation(huge.data(), huge.size()), 1);
}

// ---------------------------------------------------------------- stored and displayed pixels

// A 3x2 photo stored as
//   0 1 2
//   3 4 5
// shown as the tag says: which corner the first stored row and column start in.
TEST(Orientation, EachTagShowsTheStoredPixelsAsExifDefinesIt) {
  struct Case {
    int tag;
    int32_t w, h;
    std::vector<uint8_t> shown;
    bool mirrored;
  } cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}, false},
      {2, 3, 2, {2, 1, 0, 5, 4, 3}, true},
      {3, 3, 2, {5, 4, 3, 2, 1, 0}, false},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}, true},
      {5, 2, 3, {0, 3, 1, 4, 2, 5}, true},
      {6, 2, 3, {3, 0, 4, 1, 5, 2}, false},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}, true},
      {8, 2, 3, {2, 5, 1, 4, 0, 3}, false},
      {0, 3, 2, {0, 1, 2, 3, 4, 5}, false},  // not a tag: as stored
      {9, 3, 2, {0, 1, 2, 3, 4, 5}, false},
  };
  const uint8_t stored[6] = {0, 1, 2, 3, 4, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const Orientation o(c.tag, 3, 2);
    EXPECT_EQ(o.displayedWidth(), c.w);
    EXPECT_EQ(o.displayedHeight(), c.h);
    EXPECT_EQ(o.mirrored(), c.mirrored);
    EXPECT_EQ(o.displayedPlane(stored, 3, 1), c.shown);
  }
}

// Points and planes agree, every point goes back where it came from, and the inverse shows the
// displayed picture as stored: on a photo with three channels and padded rows.
TEST(Orientation, PointsPlanesAndTheInverseAgreeForEveryTag) {
  const int32_t w = 5, h = 3, stride = 17;
  Bytes stored(size_t(stride) * h, 0xEE);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) stored[size_t(y) * stride + size_t(x) * 3 + size_t(c)] = uint8_t(y * 50 + x * 8 + c);
  for (int tag = 1; tag <= 8; ++tag) {
    SCOPED_TRACE(tag);
    const Orientation o(tag, w, h);
    const Bytes shown = o.displayedPlane(stored.data(), stride, 3);
    const int32_t dw = o.displayedWidth(), dh = o.displayedHeight();
    ASSERT_EQ(shown.size(), size_t(dw) * size_t(dh) * 3);
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x) {
        double sx = 0, sy = 0, bx = 0, by = 0;
        o.toStored(x, y, sx, sy);
        ASSERT_TRUE(sx >= 0 && sx < w && sy >= 0 && sy < h) << sx << "," << sy;
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(shown[(size_t(y) * size_t(dw) + size_t(x)) * 3 + size_t(c)],
                    stored[size_t(sy) * stride + size_t(sx) * 3 + size_t(c)]);
        o.toDisplayed(sx, sy, bx, by);
        EXPECT_EQ(bx, x);
        EXPECT_EQ(by, y);
        // A direction maps as the difference of two mapped points.
        double ex = 0, ey = 0, px = 0, py = 0;
        o.toStored(x + 1, y, px, py);
        o.directionToStored(1, 0, ex, ey);
        EXPECT_EQ(px - sx, ex);
        EXPECT_EQ(py - sy, ey);
      }
    const Orientation back = o.inverse();
    EXPECT_EQ(back.displayedWidth(), w);
    EXPECT_EQ(back.displayedHeight(), h);
    const Bytes again = back.displayedPlane(shown.data(), dw * 3, 3);
    for (int32_t y = 0; y < h; ++y)
      ASSERT_TRUE(std::equal(again.begin() + y * w * 3, again.begin() + (y + 1) * w * 3,
                             stored.begin() + y * stride));
  }
}

// ---------------------------------------------------------------- records in stored pixels

FaceLandmarks recordOf(const ocu_portrait::FaceMarks& f) {
  FaceLandmarks l;
  l.points = f.points;
  l.pointScores = f.pointScores;
  l.regionScores = f.regionScores;
  l.pose[0] = f.roll;
  l.pose[1] = f.yaw;
  l.pose[2] = f.pitch;
  return l;
}

// Faces of every kind the checks weigh: frontal; tilted, turned and bowed with the eyes looking
// aside (eyeball deflections of 34 and 46 degrees); and one turned 40 degrees and looking further
// the same way, whose eyeballs' deflection (58 degrees) lies just beyond the shipped 55.
ocu_portrait::PortraitOptions posedFaces() {
  ocu_portrait::PortraitOptions o;
  o.width = 640;
  o.height = 480;
  o.facePlacements = {{150, 130, 220, 0.0f, 0.0f, 0.0f},
                      {470, 130, 220, 8.0f, 24.0f, 12.0f, ocu_portrait::PupilColour::kRed,
                       ocu_portrait::PupilColour::kRed, 0.5f},
                      {150, 360, 200, -12.0f, -30.0f, -15.0f, ocu_portrait::PupilColour::kRed,
                       ocu_portrait::PupilColour::kRed, -0.6f},
                      {470, 360, 200, 3.0f, 40.0f, 5.0f, ocu_portrait::PupilColour::kRed,
                       ocu_portrait::PupilColour::kRed, 0.8f}};
  return o;
}

struct Pt {
  double x, y;
};
Pt pt(Coord c) { return {double(c.x), double(c.y)}; }
Pt minus(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
double dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
double cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }

// The relations of one eye's points that the library reads its geometry from, as the builder
// writes them for an upright face: the pupil between the corners, the iris border point 0 on
// the side of corner 0, the lids' order, and the other eye on the side of corner 6 for the left
// eye (corner 0 for the right). Returns the sign of the turn from the corner line to the lid
// line (the record's handedness, the same for every face the builder writes).
int eyeHandedness(const FaceLandmarks& f, size_t contour, size_t pupil, size_t otherPupil,
                  bool left) {
  const auto& p = f.points;
  const Pt corners = minus(pt(p[contour + 6]), pt(p[contour]));
  const Pt lids = minus(pt(p[contour + 3]), pt(p[contour + 9]));
  EXPECT_GT(dot(minus(pt(p[pupil + 2]), pt(p[pupil])), corners), 0.0) << "iris border points";
  const double towardsOther = dot(minus(pt(p[otherPupil + 1]), pt(p[pupil + 1])), corners);
  EXPECT_TRUE(left ? towardsOther > 0 : towardsOther < 0) << "the other eye's side";
  return cross(corners, lids) > 0 ? 1 : -1;
}

double wrapDegrees(double a) {
  while (a > 180.0) a -= 360.0;
  while (a <= -180.0) a += 360.0;
  return a;
}

// The stored record of a face found upright, for every tag: each point maps back onto the point
// the record says it is, the left eye is the displayed left one for a turned photo and the
// displayed right one for a mirrored one (the face the stored pixels show), the eyes keep the
// handedness of an upright record, the roll follows the eye line and the yaw a mirror.
TEST(StoredLandmarks, EveryTagGivesARecordOfTheFaceTheStoredPixelsShow) {
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(posedFaces());
  ASSERT_EQ(p.faces.size(), 4u);
  for (int tag = 1; tag <= 8; ++tag) {
    SCOPED_TRACE("tag " + std::to_string(tag));
    const Orientation displayed(tag, tag >= 5 ? p.height : p.width, tag >= 5 ? p.width : p.height);
    ASSERT_EQ(displayed.displayedWidth(), p.width);
    for (const ocu_portrait::FaceMarks& marks : p.faces) {
      FaceLandmarks up = recordOf(marks);
      up.regionScores[4] = 0.4f;  // told apart, to follow their eyes
      up.regionScores[5] = 0.5f;
      up.regionScores[8] = 0.8f;
      up.regionScores[9] = 0.9f;
      for (size_t k = 0; k < up.pointScores.size(); ++k) up.pointScores[k] = float(k) / 1000.0f;
      const FaceLandmarks s = storedLandmarks(up, displayed);
      ASSERT_EQ(s.points.size(), up.points.size());
      const bool mirror = displayed.mirrored();
      // Which displayed point each stored point is.
      auto source = [&](size_t i) -> size_t {
        if (!mirror) return i;
        if (i <= 32) return 32 - i;
        if (i >= 33 && i <= 38) return 68 - (i - 33);
        if (i >= 63 && i <= 68) return 38 - (i - 63);
        if (i >= 39 && i <= 50) return 51 + (18 - (i - 39)) % 12;
        if (i >= 51 && i <= 62) return 39 + (18 - (i - 51)) % 12;
        if (i >= 73 && i <= 80) return 80 - (i - 73);
        if (i >= 95 && i <= 100) return 195 - i;
        if (i == 104 || i == 105) return 209 - i;
        return i;
      };
      for (size_t i = 0; i < s.points.size(); ++i) {
        double x = 0, y = 0;
        displayed.toDisplayed(s.points[i].x, s.points[i].y, x, y);
        EXPECT_EQ(x, up.points[source(i)].x) << i;
        EXPECT_EQ(y, up.points[source(i)].y) << i;
        EXPECT_EQ(s.pointScores[i], up.pointScores[source(i)]) << i;
      }
      EXPECT_EQ(s.regionScores[4], mirror ? 0.5f : 0.4f);
      EXPECT_EQ(s.regionScores[8], mirror ? 0.9f : 0.8f);
      EXPECT_EQ(s.regionScores[9], mirror ? 0.8f : 0.9f);
      // Upright handedness, on both eyes.
      const int upLeft = eyeHandedness(up, 39, 95, 98, true);
      EXPECT_EQ(eyeHandedness(up, 51, 98, 95, false), upLeft);
      EXPECT_EQ(eyeHandedness(s, 39, 95, 98, true), upLeft);
      EXPECT_EQ(eyeHandedness(s, 51, 98, 95, false), upLeft);
      // The roll keeps its offset from the line through the outer corners (39 and 57), which a
      // mirror turns the other way.
      auto eyeLine = [](const FaceLandmarks& f) {
        const Pt d = minus(pt(f.points[57]), pt(f.points[39]));
        return std::atan2(d.y, d.x) * 180.0 / 3.14159265358979323846;
      };
      EXPECT_NEAR(wrapDegrees(s.pose[0] - eyeLine(s)),
                  (mirror ? -1 : 1) * wrapDegrees(up.pose[0] - eyeLine(up)), 1e-3);
      EXPECT_EQ(s.pose[1], mirror ? -up.pose[1] : up.pose[1]);
      EXPECT_EQ(s.pose[2], up.pose[2]);
    }
  }
}

// The planes of a YUV image (even sides) as `o` shows them, or (inverse) stored so that `o`
// shows the image.
YuvImage reoriented(const YuvImage& img, const Orientation& o) {
  const Orientation half(o.tag(), img.width / 2, img.height / 2);
  YuvImage out;
  out.allocate(o.displayedWidth(), o.displayedHeight(), img.order);
  out.luma = o.displayedPlane(img.luma.data(), img.width, 1);
  out.chroma = half.displayedPlane(img.chroma.data(), img.width, 2);
  return out;
}

struct Treated {
  YuvImage image;
  std::vector<bool> eyes;  // per face, left then right: whether a pixel of its box changed
};

// One library call with the shipped configuration on `src` and `faces`; which eye boxes of the
// painted faces (in the upright picture, `boxes`) it changed is read back through `o`.
Treated treat(const YuvImage& src, std::vector<FaceLandmarks> faces) {
  const std::string config = std::string(OCU_SOURCE_DIR) + "/config/default.json";
  OrvaOcumendInitParam param{};
  param.levelDebug = 7;
  param.pathJson = config.c_str();
  param.dumpPath = "";
  OcumendHandle h = orvaOcumendInit(&param);
  EXPECT_NE(h, nullptr);
  Treated t;
  t.image = src;
  YuvImage in = src;
  OImage inRec = in.record(), outRec = t.image.record();
  LandmarkRecords records(faces);
  EXPECT_EQ(orvaOcumendProcess(h, records.faceInfo(), &inRec, &outRec), ORVA_OCUMEND_SUCCESS);
  orvaOcumendUninit(h);
  return t;
}

std::vector<bool> eyesChanged(const ocu_portrait::Portrait& p, const YuvImage& before,
                              const YuvImage& after) {
  std::vector<bool> eyes;
  for (const auto& f : p.faces)
    for (const ocu_portrait::EyeMarks* e : {&f.left, &f.right}) {
      const ocu_portrait::Box b = e->box.evenAligned();
      bool changed = false;
      for (int32_t y = b.top; y <= b.bottom && !changed; ++y)
        for (int32_t x = b.left; x <= b.right && !changed; ++x) {
          const size_t i = size_t(y) * size_t(before.width) + size_t(x);
          const size_t c = size_t(y / 2) * size_t(before.width) + size_t(x & ~1);
          changed = before.luma[i] != after.luma[i] || before.chroma[c] != after.chroma[c] ||
                    before.chroma[c + 1] != after.chroma[c + 1];
        }
      eyes.push_back(changed);
    }
  return eyes;
}

// What the library needs of a record is its geometry: the stored records of the faces, on the
// stored planes of every orientation, make it treat the same eyes as upright, pixel for pixel
// once turned back. The deflection of each eyeball sums the face's yaw and the pupil's place
// between the corners; the shape of its mask leans with the roll, the yaw and the pitch.
TEST(StoredLandmarks, TheLibraryTreatsTheSameEyesOnTheStoredPixelsOfEveryTag) {
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(posedFaces());
  YuvImage upright;
  upright.allocate(p.yuvWidth, p.yuvHeight, ChromaOrder::kVU);
  upright.luma = p.luma;
  upright.chroma = p.chroma;
  std::vector<FaceLandmarks> faces;
  for (const auto& f : p.faces) faces.push_back(recordOf(f));
  // The left pupil of the second face scored below the shipped 0.4: its score must stay with it.
  faces[1].regionScores[8] = 0.3f;
  const Treated base = treat(upright, faces);
  const std::vector<bool> baseEyes = eyesChanged(p, upright, base.image);
  // Treated and left alone both occur, so that a record that moves either is seen.
  EXPECT_NE(std::count(baseEyes.begin(), baseEyes.end(), true), 0);
  EXPECT_NE(std::count(baseEyes.begin(), baseEyes.end(), false), 0);
  for (int tag = 2; tag <= 8; ++tag) {
    SCOPED_TRACE("tag " + std::to_string(tag));
    const Orientation shown(tag, tag >= 5 ? upright.height : upright.width,
                            tag >= 5 ? upright.width : upright.height);
    const YuvImage stored = reoriented(upright, shown.inverse());
    std::vector<FaceLandmarks> storedFaces;
    for (const FaceLandmarks& f : faces) storedFaces.push_back(storedLandmarks(f, shown));
    const Treated t = treat(stored, storedFaces);
    const YuvImage back = reoriented(t.image, shown);
    EXPECT_EQ(eyesChanged(p, upright, back), baseEyes);
    size_t differ = 0;
    for (size_t i = 0; i < back.luma.size(); ++i) differ += back.luma[i] != base.image.luma[i];
    for (size_t i = 0; i < back.chroma.size(); ++i) differ += back.chroma[i] != base.image.chroma[i];
    EXPECT_EQ(differ, 0u);
  }
}

// ---------------------------------------------------------------- the tool on turned photos

#ifndef OCU_TOOL_FINDS_FACES
#define OCU_TOOL_FINDS_FACES 0
#endif

// The file with an EXIF orientation tag put in: a JPEG's APP1 segment after its JFIF one, a PNG's
// eXIf chunk (with its CRC) after IHDR.
Bytes tagged(const Bytes& file, int tag, bool jpeg) {
  const Bytes structure = tiff(tag % 2 == 0, {kMake, {0x0112, 3, 1, uint32_t(tag)}});
  if (jpeg) {
    size_t at = 2;
    if (file[2] == 0xFF && file[3] == 0xE0) at += 2 + (size_t(file[4]) << 8 | file[5]);
    const Bytes app1 = segment(0xE1, concat({kExifPrefix, structure}));
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(at));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.end());
    return out;
  }
  Bytes c = chunk("eXIf", structure);
  c.resize(c.size() - 4);
  put32(c, uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4))), false);
  const size_t at = 8 + 25;  // signature and IHDR
  Bytes out(file.begin(), file.begin() + std::ptrdiff_t(at));
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.end());
  return out;
}

Bytes readBytes(const std::string& path) {
  const std::string s = ocu_test::slurp(path);
  return Bytes(s.begin(), s.end());
}

void writeBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Decoded RGB of a file, turned as its tag says.
std::vector<uint8_t> shownRgb(const std::string& path, int tag, int32_t& w, int32_t& h) {
  std::vector<uint8_t> rgb;
  std::string error;
  EXPECT_TRUE(readRgbImage(path, formatFromExtension(path, nullptr), rgb, w, h, error)) << error;
  const Orientation o(tag, w, h);
  std::vector<uint8_t> shown = o.displayedPlane(rgb.data(), w * 3, 3);
  w = o.displayedWidth();
  h = o.displayedHeight();
  return shown;
}

// Painted portraits with red pupils written upright and stored turned or mirrored with the tag
// that shows them upright, treated in one batch as a user would (the faces found by the tool):
// every copy has the same eyes treated as the upright file, and, turned back, differs from its
// input only inside those eyes' rectangles (a JPEG also in the rest of their re-encoded MCUs and
// the pixel beside them). A PNG of even size is the same photo turned, and so is its output.
TEST(TurnedPhotos, TheToolTreatsTheSameEyesAsInTheUprightFile) {
  if (!OCU_TOOL_FINDS_FACES) GTEST_SKIP() << "built without the face finder";
  const std::string dir = ocu_test::freshWorkDir(OCU_BINARY_DIR);
  std::filesystem::create_directories(dir + "/in");
  ocu_portrait::PortraitOptions options;
  options.width = 800;
  options.height = 480;
  options.faces = 2;
  options.seed = 4;
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(options);
  struct Case {
    int tag;
    const char* ext;
  } cases[] = {{1, "png"}, {3, "png"}, {6, "png"}, {8, "png"}, {2, "png"}, {5, "png"}, {7, "png"},
               {1, "jpg"}, {3, "jpg"}, {6, "jpg"}, {8, "jpg"}};
  auto name = [](const Case& c) { return "o" + std::to_string(c.tag) + "." + c.ext; };
  for (const Case& c : cases) {
    const bool jpeg = std::string(c.ext) == "jpg";
    const Orientation shown(c.tag, c.tag >= 5 ? p.height : p.width, c.tag >= 5 ? p.width : p.height);
    const Orientation store = shown.inverse();
    const std::vector<uint8_t> stored = store.displayedPlane(p.rgb.data(), p.width * 3, 3);
    const std::string file = dir + "/in/" + name(c);
    std::string error;
    ASSERT_TRUE(writeRgbImage(file, jpeg ? FileFormat::kJpeg : FileFormat::kPng, ChromaOrder::kVU,
                              stored, store.displayedWidth(), store.displayedHeight(), error))
        << error;
    if (c.tag != 1) writeBytes(file, tagged(readBytes(file), c.tag, jpeg));
  }
  const std::string cmd = "cd " + ocu_test::quote(dir) + " && " +
                          ocu_test::quote(std::string(OCU_BINARY_DIR) + "/bin/ocumend") +
                          " --debug-level 7 --batch in out >stdout.txt 2>stderr.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ocu_test::slurp(dir + "/stderr.txt");
  const std::string log = ocu_test::slurp(dir + "/stderr.txt");

  std::vector<ocu_portrait::Box> boxes;
  for (const auto& f : p.faces)
    for (const ocu_portrait::EyeMarks* e : {&f.left, &f.right}) boxes.push_back(e->box.evenAligned());
  std::map<std::string, std::vector<bool>> uprightEyes;
  std::map<std::string, std::vector<uint8_t>> uprightOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c));
    EXPECT_NE(log.find(name(c) + ": 2 faces, 4 eyes treated"), std::string::npos) << log;
    int32_t w = 0, h = 0, w2 = 0, h2 = 0;
    const std::vector<uint8_t> in = shownRgb(dir + "/in/" + name(c), c.tag, w, h);
    const std::vector<uint8_t> out = shownRgb(dir + "/out/" + name(c), c.tag, w2, h2);
    ASSERT_EQ(w, p.width);
    ASSERT_EQ(h, p.height);
    ASSERT_EQ(out.size(), in.size());
    const bool jpeg = std::string(c.ext) == "jpg";
    const int32_t margin = jpeg ? 16 + 2 : 0;
    std::vector<bool> treated(boxes.size(), false);
    size_t stray = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        if (std::equal(&in[i], &in[i] + 3, &out[i])) continue;
        bool near = false;
        for (size_t b = 0; b < boxes.size(); ++b) {
          if (boxes[b].contains(x, y)) treated[b] = true;
          near |= x >= boxes[b].left - margin && x <= boxes[b].right + margin &&
                  y >= boxes[b].top - margin && y <= boxes[b].bottom + margin;
        }
        stray += !near;
      }
    EXPECT_EQ(stray, 0u) << "pixels changed away from the eyes";
    if (c.tag == 1) {
      uprightEyes[c.ext] = treated;
      uprightOut[c.ext] = out;
      EXPECT_EQ(std::count(treated.begin(), treated.end(), true), 4);
      continue;
    }
    EXPECT_EQ(treated, uprightEyes[c.ext]);
    if (!jpeg) {
      EXPECT_TRUE(in == shownRgb(dir + "/in/o1.png", 1, w2, h2));
      EXPECT_TRUE(out == uprightOut[c.ext]) << "the output turned back is not the upright one's";
    }
  }
}

// --landmarks-out of a photo stored sideways: the points are in its stored pixels, where the
// painted pupils lie once stored, with the left eye the one on the left of the photo as shown;
// the file says so and gives the tag, and -l takes it back for the same result.
TEST(TurnedPhotos, LandmarksOutGivesStoredPixels) {
  if (!OCU_TOOL_FINDS_FACES) GTEST_SKIP() << "built without the face finder";
  const std::string dir = ocu_test::freshWorkDir(OCU_BINARY_DIR);
  ocu_portrait::PortraitOptions options;
  options.width = 640;
  options.height = 480;
  const ocu_portrait::Portrait p = ocu_portrait::makePortrait(options);
  const Orientation shown(6, p.height, p.width);
  const Orientation store = shown.inverse();
  std::string error;
  ASSERT_TRUE(writeRgbImage(dir + "/in.jpg", FileFormat::kJpeg, ChromaOrder::kVU,
                            store.displayedPlane(p.rgb.data(), p.width * 3, 3), p.height, p.width, error))
      << error;
  writeBytes(dir + "/in.jpg", tagged(readBytes(dir + "/in.jpg"), 6, true));
  const std::string tool = ocu_test::quote(std::string(OCU_BINARY_DIR) + "/bin/ocumend");
  const std::string cd = "cd " + ocu_test::quote(dir) + " && ";
  ASSERT_EQ(std::system((cd + tool + " --landmarks-out found.json in.jpg out.jpg >/dev/null 2>&1").c_str()), 0);
  const nlohmann::json j = nlohmann::json::parse(ocu_test::slurp(dir + "/found.json"));
  EXPECT_EQ(j.at("coordinates"), "stored pixels");
  EXPECT_EQ(j.at("exifOrientation"), 6);
  std::vector<FaceLandmarks> found;
  ASSERT_TRUE(readLandmarksFile(dir + "/found.json", found, error)) << error;
  ASSERT_EQ(found.size(), 1u);
  const ocu_portrait::FaceMarks& truth = p.faces[0];
  for (const auto& [index, eye] : {std::pair{96, &truth.left}, std::pair{99, &truth.right}}) {
    double sx = 0, sy = 0;
    shown.toStored(eye->pupil[1].x, eye->pupil[1].y, sx, sy);
    EXPECT_LE(std::hypot(found[0].points[size_t(index)].x - sx, found[0].points[size_t(index)].y - sy),
              eye->pupilRadius)
        << index;
  }
  ASSERT_EQ(std::system((cd + tool + " -l found.json in.jpg again.jpg >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(readBytes(dir + "/out.jpg") == readBytes(dir + "/again.jpg"));
  EXPECT_FALSE(readBytes(dir + "/out.jpg") == readBytes(dir + "/in.jpg"));
}

}  // namespace

#else
TEST(Orientation, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
