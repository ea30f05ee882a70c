// Built without OpenCV's object detection module: no eye detector, so eyes are found only on
// faces.
#include "face_finder/eye_pairs.h"

namespace ocu_tools {

bool eyeDetectorAvailable() { return false; }

const char* defaultEyeCascadeDir() { return "/usr/share/opencv4/haarcascades"; }

std::unique_ptr<EyeDetector> openEyeDetector(const std::string&, int32_t, std::string& error) {
  error = "built without OpenCV's object detection module (libopencv-objdetect-dev): eyes "
          "are found only on faces";
  return nullptr;
}

}  // namespace ocu_tools
