// The eye detector on OpenCV's object detection module: the Haar eye cascades of the
// opencv-data package, one for open eyes and one trained with glasses among them. The only file
// that includes OpenCV.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "face_finder/eye_pairs.h"

namespace ocu_tools {
namespace {

constexpr const char* kCascades[2] = {"haarcascade_eye.xml", "haarcascade_eye_tree_eyeglasses.xml"};

class HaarEyeDetector final : public EyeDetector {
 public:
  HaarEyeDetector(cv::CascadeClassifier&& eye, cv::CascadeClassifier&& glasses, int32_t side)
      : side_(side) {
    cascades_[0] = std::move(eye);
    cascades_[1] = std::move(glasses);
  }

  bool find(const PixelView& grey, std::vector<EyeBox>& boxes, std::string& error) override {
    boxes.clear();
    if (grey.width <= 0 || grey.height <= 0) return true;
    const int32_t longer = std::max(grey.width, grey.height);
    // Large photos are reduced; small ones are scanned as they are: the eyes this finder is for,
    // of close-ups and faces cut by the frame, are far above the cascades' 20-pixel window, and
    // an enlarged copy would take several times as long.
    const double scale = std::min(1.0, static_cast<double>(side_) / longer);
    try {
      const cv::Mat full(grey.height, grey.width, CV_8UC1, const_cast<uint8_t*>(grey.data),
                         static_cast<size_t>(grey.stride));
      cv::Mat scaled;
      const cv::Size size(std::max(1, static_cast<int>(std::lround(grey.width * scale))),
                          std::max(1, static_cast<int>(std::lround(grey.height * scale))));
      cv::resize(full, scaled, size, 0, 0, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
      // Flash photos are often dark around a bright face, or washed out: the cascades were
      // trained on equalised images.
      cv::equalizeHist(scaled, scaled);
      for (cv::CascadeClassifier& c : cascades_) {
        std::vector<cv::Rect> found;
        std::vector<int> hits;
        // Scales 10 % apart: 15 or 20 % apart save a third of the time, but lose one of the 36
        // red eyes of the real flash photos that the checks keep.
        c.detectMultiScale(scaled, found, hits, 1.1, 3, 0, cv::Size(20, 20));
        for (size_t i = 0; i < found.size(); ++i) {
          const cv::Rect& r = found[i];
          EyeBox b;
          b.left = static_cast<int32_t>(std::lround(r.x / scale));
          b.top = static_cast<int32_t>(std::lround(r.y / scale));
          b.width = static_cast<int32_t>(std::lround(r.width / scale));
          b.height = static_cast<int32_t>(std::lround(r.height / scale));
          b.hits = i < hits.size() ? hits[i] : 0;
          boxes.push_back(b);
        }
      }
    } catch (const cv::Exception& e) {
      error = std::string("eye detection failed: ") + e.what();
      return false;
    }
    return true;
  }

 private:
  cv::CascadeClassifier cascades_[2];
  int32_t side_;
};

}  // namespace

bool eyeDetectorAvailable() { return true; }

const char* defaultEyeCascadeDir() { return "/usr/share/opencv4/haarcascades"; }

std::unique_ptr<EyeDetector> openEyeDetector(const std::string& cascadeDir, int32_t detectSide,
                                             std::string& error) {
  cv::CascadeClassifier loaded[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = cascadeDir + "/" + kCascades[i];
    // CascadeClassifier::load reports a missing file on standard error; the tool says it once.
    if (!std::ifstream(path)) {
      error = path + ": cannot open the eye cascade (install opencv-data)";
      return nullptr;
    }
    bool ok = false;
    try {
      ok = loaded[i].load(path);
    } catch (const cv::Exception&) {
      ok = false;
    }
    if (!ok || loaded[i].empty()) {
      error = path + ": not an OpenCV cascade";
      return nullptr;
    }
  }
  return std::make_unique<HaarEyeDetector>(std::move(loaded[0]), std::move(loaded[1]),
                                           std::max(64, detectSide));
}

}  // namespace ocu_tools
