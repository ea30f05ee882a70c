// The 68-point stage on dlib: its HOG frontal face detector on the photo or a reduced or enlarged
// copy of it (detectionScans), its 68-point shape model on the full image. The only file that
// includes dlib (its headers take long to compile).
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "face_finder/face_finder.h"

namespace ocu_tools {
namespace {

// dlib sizes arrays by rows first, then columns. Copying row by row drops the padding that a
// stride wider than the picture leaves.
void toArray(const PixelView& grey, dlib::array2d<unsigned char>& img) {
  img.set_size(grey.height, grey.width);
  for (int32_t y = 0; y < grey.height; ++y) {
    const uint8_t* row = grey.data + static_cast<size_t>(y) * static_cast<size_t>(grey.stride);
    std::copy(row, row + grey.width, &img[y][0]);
  }
}

// Both public calls load the photo into full_, which scan and shapeOf then read, so one object can
// serve only one call at a time.
class DlibShapeFinder final : public ShapeFinder {
 public:
  DlibShapeFinder(dlib::shape_predictor&& model, int32_t detectSide)
      : model_(std::move(model)), detector_(dlib::get_frontal_face_detector()),
        detectSide_(detectSide) {}

  bool find(const PixelView& grey, std::vector<Shape68>& shapes, std::string& error) override {
    shapes.clear();
    // An empty picture is a success with no faces, not an error.
    if (grey.width <= 0 || grey.height <= 0) return true;
    toArray(grey, full_);
    const DetectionScans plan = detectionScans(grey.width, grey.height, detectSide_);
    std::vector<dlib::rect_detection> found, small;
    try {
      scan(detector_, plan.scale, found);
      if (plan.smallLevels > 0) {
        // A copy of the detector whose pyramid stops above the main scan's top level.
        dlib::frontal_face_detector::image_scanner_type scanner;
        // Copies the scanner's settings only; the pyramid limit is then changed on the copy, so
        // detector_ keeps its own depth for the next photo.
        scanner.copy_configuration(detector_.get_scanner());
        scanner.set_max_pyramid_levels(static_cast<unsigned long>(plan.smallLevels));
        std::vector<dlib::frontal_face_detector::feature_vector_type> w;
        // The detector holds several weight vectors, and each has to be carried over or the second
        // scan would miss the faces that vector responds to.
        for (unsigned long k = 0; k < detector_.num_detectors(); ++k) w.push_back(detector_.get_w(k));
        dlib::frontal_face_detector smallFaces(scanner, detector_.get_overlap_tester(), w);
        scan(smallFaces, plan.smallScale, small);
      }
    } catch (const std::exception& e) {
      // shapes is still empty at this point, so a failed scan never leaves a partial list.
      error = std::string("face detection failed: ") + e.what();
      return false;
    }
    // A face both scans see keeps the main scan's box.
    const dlib::test_box_overlap& overlaps = detector_.get_overlap_tester();
    for (const dlib::rect_detection& d : small) {
      const bool seen = std::any_of(found.begin(), found.end(), [&](const dlib::rect_detection& f) {
        return overlaps(f.rect, d.rect);
      });
      // found grows as the loop runs, so a later small box is also tested against the small ones
      // already accepted.
      if (!seen) found.push_back(d);
    }
    // Orders faces by left edge, then top, whichever scan found them: corners (40,10), (10,90),
    // (10,20) come out as (10,20), (10,90), (40,10).
    std::sort(found.begin(), found.end(), [](const dlib::rect_detection& a,
                                              const dlib::rect_detection& b) {
      return a.rect.left() != b.rect.left() ? a.rect.left() < b.rect.left()
                                            : a.rect.top() < b.rect.top();
    });
    for (const dlib::rect_detection& d : found) {
      Shape68 s;
      shapeOf(d.rect, s);
      s.detectorScore = d.detection_confidence;
      shapes.push_back(s);
    }
    return true;
  }

  // No detector runs here: the model is fitted to the caller's box, in photo pixels, whether or
  // not it holds a face. The score of 0.0 is therefore a fixed value, not a measurement.
  bool shapeInBox(const PixelView& grey, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  Shape68& shape, std::string&) override {
    toArray(grey, full_);
    shapeOf(dlib::rectangle(left, top, right, bottom), shape);
    shape.detectorScore = 0.0;
    return true;
  }

 private:
  // The detections of `detector` on the photo scaled by `scale`, their boxes in photo pixels.
  void scan(dlib::frontal_face_detector& detector, double scale,
            std::vector<dlib::rect_detection>& out) {
    out.clear();
    if (scale == 1.0) {
      detector(full_, out, 0.0);
    } else {
      // Rounding could bring a very thin photo down to zero rows or columns, so each side keeps at
      // least one pixel. resize_image takes its scale from this size.
      scaled_.set_size(std::max(1L, std::lround(full_.nr() * scale)),
                       std::max(1L, std::lround(full_.nc() * scale)));
      dlib::resize_image(full_, scaled_, dlib::interpolate_bilinear());
      detector(scaled_, out, 0.0);
    }
    // dlib rectangles include their right and bottom edges, so the edge one past the box is scaled
    // and then stepped back. At scale 0.5, columns 10 to 19 become 20 to 39, twice as wide;
    // scaling 19 directly would give 38.
    for (dlib::rect_detection& d : out)
      d.rect = dlib::rectangle(std::lround(d.rect.left() / scale), std::lround(d.rect.top() / scale),
                               std::lround((d.rect.right() + 1) / scale) - 1,
                               std::lround((d.rect.bottom() + 1) / scale) - 1);
  }

  void shapeOf(const dlib::rectangle& r, Shape68& s) {
    // The model reads full_, not scaled_, so r must already be in photo pixels; scan has mapped
    // its boxes back for this reason.
    const dlib::full_object_detection det = model_(full_, r);
    for (unsigned long k = 0; k < 68 && k < det.num_parts(); ++k)
      s.points[k] = {static_cast<double>(det.part(k).x()), static_cast<double>(det.part(k).y())};
    s.left = static_cast<int32_t>(r.left());
    s.top = static_cast<int32_t>(r.top());
    s.right = static_cast<int32_t>(r.right());
    s.bottom = static_cast<int32_t>(r.bottom());
  }

  dlib::shape_predictor model_;
  dlib::frontal_face_detector detector_;
  int32_t detectSide_;
  dlib::array2d<unsigned char> full_, scaled_;
};

}  // namespace

// Tells only that the dlib stage is built in; a missing or unusable model file shows up in
// openShapeFinder.
bool shapeFinderAvailable() { return true; }

const char* shapeFinderMissingReason() { return ""; }

// Returns null with error set when the file cannot be opened, cannot be read as a shape model, or
// has the wrong number of points.
std::unique_ptr<ShapeFinder> openShapeFinder(const std::string& modelPath, int32_t detectSide,
                                             std::string& error) {
  std::ifstream in(modelPath, std::ios::binary);
  if (!in) {
    error = modelPath + ": cannot open the face landmark model (install libdlib-data or name "
                        "the file with --face-model)";
    return nullptr;
  }
  dlib::shape_predictor model;
  try {
    dlib::deserialize(model, in);
  } catch (const std::exception& e) {
    std::string what = e.what();
    while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
    error = modelPath + ": not a 68-point face landmark model: " + what;
    return nullptr;
  }
  // A model with another point count can load without an exception, so the count is checked
  // separately.
  if (model.num_parts() != 68) {
    error = modelPath + ": the landmark model has " + std::to_string(model.num_parts()) +
            " points, 68 are needed";
    return nullptr;
  }
  // The detection side is raised to at least 64, so 0 or a negative value becomes 64.
  return std::make_unique<DlibShapeFinder>(std::move(model), std::max(64, detectSide));
}

}  // namespace ocu_tools
