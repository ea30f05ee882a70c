// The tool's side of the face finder: the model loaded once per run, the faces of a decoded
// photo found and turned into landmark records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/orientation.h"
#include "face_finder/eye_pairs.h"
#include "face_finder/face_finder.h"

namespace ocu_tools {

// Longest side of the reduced copy the detector's main scan reads (detectionScans): a 12 MP
// photo (4000x3000) is scanned at 2048x1536, where a face whose eyes are 20 pixels wide in the
// photo is at the detector's smallest; a photo that is at most this size is scanned as it is,
// and enlarged for a second scan where its smallest eyes to find need it.
constexpr int32_t kDetectSide = 2048;

class PhotoFaces {
 public:
  explicit PhotoFaces(std::string modelPath, std::string cascadeDir = defaultEyeCascadeDir())
      : modelPath_(std::move(modelPath)), cascadeDir_(std::move(cascadeDir)) {}
  // Loads the model on the first call; a model that failed to load fails every call. The faces
  // are found on the photo as `shown` (its EXIF orientation, over the photo's own size: the
  // top-left part of `image` without the padding to even sides) shows it, where they stand
  // upright, and their records are given in the stored pixels of `image`. The faces come first,
  // then the records of the red eyes the eye-pair finder found outside them (eye_pairs.h), when
  // the tool has that finder and its cascades load.
  bool find(const YuvImage& image, const Orientation& shown, std::vector<FaceLandmarks>& faces,
            std::vector<std::string>& notes, std::string& error);

 private:
  std::string modelPath_, cascadeDir_;
  std::unique_ptr<ShapeFinder> finder_;
  std::unique_ptr<EyeDetector> eyes_;
  std::string loadError_, eyeLoadError_;
  bool tried_ = false;
};

// The record of a face found on the displayed picture, in the stored pixels of `o`. Every point
// is mapped; the pose keeps its yaw and pitch, which the face's own frame defines, and its roll
// becomes the slope of the eye line in the stored pixels. A mirrored orientation also mirrors
// the face: the record is then the one of the mirrored face the stored pixels show, as the
// builder writes it for an upright face turned by a quarter turn or more: its left eye (points
// 39-50, 95-97, region scores 4 and 8) is the displayed right eye, each contour starts at the
// corner that was its last (6 - k, so that 1-5 stay on the upper lid), the iris border points
// swap, the jaw, brows and nose run the other way, and the yaw changes sign.
FaceLandmarks storedLandmarks(const FaceLandmarks& displayed, const Orientation& o);

}  // namespace ocu_tools
