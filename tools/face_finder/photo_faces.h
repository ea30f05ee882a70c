// The tool's side of the face finder: the model loaded once per run, the faces of a decoded
// photo found and turned into landmark records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "face_finder/face_finder.h"

namespace ocu_tools {

// Longest side of the reduced copy the detector's main scan reads (detectionScans): a 12 MP
// photo (4000x3000) is scanned at 2048x1536, where a face whose eyes are 20 pixels wide in the
// photo is at the detector's smallest; a photo that is at most this size is scanned as it is,
// and enlarged for a second scan where its smallest eyes to find need it.
constexpr int32_t kDetectSide = 2048;

class PhotoFaces {
 public:
  explicit PhotoFaces(std::string modelPath) : modelPath_(std::move(modelPath)) {}
  // Loads the model on the first call; a model that failed to load fails every call.
  bool find(const YuvImage& image, std::vector<FaceLandmarks>& faces,
            std::vector<std::string>& notes, std::string& error);

 private:
  std::string modelPath_;
  std::unique_ptr<ShapeFinder> finder_;
  std::string loadError_;
  bool tried_ = false;
};

}  // namespace ocu_tools
