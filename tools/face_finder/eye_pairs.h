// Red eyes found without a face: close-ups that show only the eyes, faces cut by the frame, and
// eyes the face finder left out. An eye detector (the Haar eye cascades of the opencv-data
// package, through OpenCV's object detection module, in a translation unit of its own) marks
// boxes that look like an eye; it also marks nostrils, lips, buttons and shirt patterns, so a
// box only counts once a red pupil inside it has been checked to be the pupil of an eye: a
// round red patch, a darker iris around it, the white of the eye beside it and lids above and
// below that are not that white. A red lamp has no white beside it, a red disc on skin or cloth
// has the same colour beside it as above and below it, and a mouth is not round.
//
// Coordinates are pixels of the full image, pixel centres at integers, x right and y down.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "face_finder/face_finder.h"

namespace ocu_tools {

// A box in which the detector saw an eye.
struct EyeBox {
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t hits = 0;  // neighbouring detections merged into it, the detector's confidence
};

class EyeDetector {
 public:
  virtual ~EyeDetector() = default;
  // Boxes of a grey image, found on a copy reduced to at most `detectSide` pixels on its longer
  // side. Boxes of both cascades, not merged.
  virtual bool find(const PixelView& grey, std::vector<EyeBox>& boxes, std::string& error) = 0;
};

// True when the tool was built with OpenCV's object detection module.
bool eyeDetectorAvailable();
// The Debian folder of the cascades (opencv-data).
const char* defaultEyeCascadeDir();
// Loads haarcascade_eye.xml and haarcascade_eye_tree_eyeglasses.xml from `cascadeDir`; null
// with a message naming what is missing.
std::unique_ptr<EyeDetector> openEyeDetector(const std::string& cascadeDir, int32_t detectSide,
                                             std::string& error);

// Longest side the detector scans: a close-up's eyes stay far above its 20-pixel window (an eye
// of a 12 MP photo is found from about 60 pixels wide), and a 12 MP photo is scanned in about
// 0.1 s.
constexpr int32_t kEyeDetectSide = 1024;

// A red patch inside a box: the largest round patch of pixels much redder than the box's own
// border (the skin around the eye), with its catchlight holes filled.
struct RedSpot {
  PointF centre;         // redness-weighted centroid
  double radius = 0.0;   // of a disc of the patch's filled area
  double area = 0.0;     // filled area, pixels
  double fill = 0.0;     // filled area over the ellipse of its bounding box
  double aspect = 0.0;   // width over height of the bounding box
  double redness = 0.0;  // mean R / mean((G + B) / 2) over the patch
  std::array<double, 3> skin{};  // median colour of the box's border, mostly skin
};

// The red spot of `box` in packed RGB; false when the box holds no patch that is red, round,
// not cut by the box's edge and between 1.5 pixels and a quarter of the box in radius.
bool redSpotIn(const PixelView& rgb, const EyeBox& box, RedSpot& spot);

// What the pixels around a red spot say of it, read along an eye line at `angle` radians
// (0 horizontal, positive turning clockwise on the image).
struct EyeEvidence {
  double irisRadius = 0.0;  // the circle around the spot whose border steps most to brighter
  double irisStep = 0.0;    // that step, 8-bit luma levels
  double irisSides[2] = {0, 0};  // the step of each side's arcs, towards -x and +x of the line
  double irisSteady = 0.0;  // share of the border's directions that step up by 8 levels or more
  double irisLuma = 0.0;    // median luma inside the iris
  double whiteLuma[2] = {0, 0};    // median luma beside the iris, towards -x and +x of the line
  double whiteChroma[2] = {0, 0};  // (max - min) / max of that median colour
  double whiteRed[2] = {0, 0};     // its R / mean(G, B)
  double lidAt[2] = {0, 0};  // where the white ends above and below it, in iris radii (0: not
                            // within 1.6 radii)
  int whiteSide = -1;  // the side whose white is read (0 or 1), -1 when neither is white
  bool eye = false;
  const char* refusal = "";  // why it is not an eye, in plain words
};

EyeEvidence checkEye(const PixelView& rgb, const RedSpot& spot, double angle);

// An eye found by the detector and checked.
struct FoundEye {
  RedSpot spot;
  EyeEvidence evidence;
  EyeBox box;          // the detector's box that held the spot (the widest, when several did)
  double angle = 0.0;  // the eye line the evidence was read along
  int32_t hits = 0;    // the detector's merged detections over the boxes that held the spot
};

// Eyes of one person: a pair (left then right on the image), or a lone eye.
struct EyeGroup {
  std::vector<FoundEye> eyes;  // one or two
  double roll = 0.0;           // degrees, of the line between the pupils; 0 for a lone eye
};

// A part of the photo already covered: the eyes of the faces the face finder found.
struct CoveredEye {
  PointF centre;
  double radius = 0.0;  // nothing within this distance of centre is found again
};

// Boxes of the detector, their red spots checked as eyes, the spots inside a covered eye left
// out, the rest paired. A box wider than 160 pixels is read on the photo halved as often as it
// takes to bring it to that size (a close-up's eye, hundreds of pixels wide, costs no more than
// a small one); spots and evidence are given in full-image pixels. `refused` (may be null)
// receives the spots that were not eyes.
std::vector<EyeGroup> redEyesFrom(const PixelView& rgb, const std::vector<EyeBox>& boxes,
                                  const std::vector<CoveredEye>& covered,
                                  std::vector<FoundEye>* refused = nullptr);

// The part of the photo that a found face's eye covers: a disc over its opening (0.75 of its
// width around the middle of its corners) and one around its pupil point (three iris radii), so
// that a red pupil the face's fit placed a little off is still the face's.
std::vector<CoveredEye> coveredBy(const std::vector<FaceFinding>& faces);

// The library's records of the red eyes the face finder left out: the detector's boxes on the
// grey image, their red spots checked as eyes and paired away from the found faces' eyes, and
// each eye kept built from its pupil by eyeAt (eye_at.h), at the level its checks read and
// mapped back to full-image pixels, as a lone eye or a pair
// (recordOfEyes: neutral pose but for a pair's roll, and a note saying so). An eye that eyeAt
// finds no opening around is left out.
bool findEyeRecords(EyeDetector& detector, const PixelView& grey, const PixelView& rgb,
                    const std::vector<FaceFinding>& faces, std::vector<FaceLandmarks>& records,
                    std::string& error);

}  // namespace ocu_tools
