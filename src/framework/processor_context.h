// Per-call processor context and the per-eye reports through which the processors communicate.
// No processor calls another: whatever one of them finds out for an eye goes into that eye's
// report, and the later ones read it from there.
#pragma once

#include <cstdint>

#include "base/shared_img.h"
#include "framework/binocular_marked.h"
#include "framework/ocumend_config.h"
#include "framework/posture_eyeball.h"
#include "image/qal_image_ops.h"
#include "orva_image_types.h"

struct RadiusSet {
  float radiusHalfLeft = 0.0f;   // pupil centre to pupil point 0
  float radiusHalfRight = 0.0f;  // pupil centre to pupil point 2
  float radiusAvg = 0.0f;        // mean of the two half radii
  float radiusEllipseMajor = 0.0f;
  float radiusEllipseMinor = 0.0f;
};

// Masks of the eye rectangle's size.
struct ComponentMask {
  SImageGray maskContour;
  SImageGray maskIris;
  SImageGray maskPupil;
  SImageGray maskGuass;
  SImageGray maskRedmap;
  SImageGray maskRefined;
};

struct ReportSingleEye {
  // One flag per checker test, true when the test passed, in the order the checker runs them.
  struct Conditions {
    bool facePose = false;
    bool regionScores = false;
    bool contourCoords = false;
    bool eyeballScores = false;
    bool eyeSize = false;
    bool irisRadius = false;
    bool eyeOpened = false;
    bool eyeballPosture = false;
  };
  // Mean colours (R, G, B) of sclera, iris ring and pupil.
  struct ColorDistribution {
    float rgbWhite[3] = {0.0f, 0.0f, 0.0f};
    float rgbIris[3] = {0.0f, 0.0f, 0.0f};
    float rgbPupil[3] = {0.0f, 0.0f, 0.0f};
  };

  bool isTreatable = false;          // still to be treated; later processors skip the eye when false
  Coord centerPupil = {-1, -1};      // source-image pixels
  Coords coordsContour;              // 12 contour points, source-image pixels
  Conditions conditions;
  Pose poseFace;                     // (0, 0, 0) until the checker copies the face pose
  float eyeScore = 0.0f;
  float pupilScore = 0.0f;
  // Empty (left 0, right -1, top 0, bottom -1, size 0x0) until the checker reaches the eye-size
  // test, so a reader of an eye rejected earlier sees a zero-sized rectangle.
  Rect rectEye;
  RadiusSet radiusIrisSet;
  float openSize = 0.0f;
  PostureEyeball postureEyeball;
  Coord centerPupilLocal = {-1, -1};  // centerPupil minus (rectEye.left, rectEye.top)
  Coords coordsContourLocal;
  ComponentMask componentMask;
  // The scale the refiner's red map (componentMask.maskRedmap) was made with; 0 while there
  // is none.
  float scaleRedmap = 0.0f;
  ColorDistribution colorDistribution;
  SImageYUV sampleYUV;               // the eye sample in the source's YUV format
  bool isRedEye = false;
  SImageRGB sampleRGB;               // the same sample in R8G8B8, recoloured in place by the treater
};

// Owns its strings, lists and reports; the two images belong to the caller.
struct ProcessorContext {
  POImage pSrcImg = nullptr;
  POImage pDstImg = nullptr;
  BinocularMarked binocular;  // marks of the current face
  ReportSingleEye reportLeft;
  ReportSingleEye reportRight;
  int32_t levelDebug = 1;
  DumpControl dumpControl;
  DrawControl drawControl;
  CheckControl checkControl;
  RefineControl refineControl;
};
