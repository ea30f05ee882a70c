// The 68-point stage where the tool is built without dlib: faces cannot be found, so every
// photo needs its landmarks file.
#include "face_finder/face_finder.h"

namespace ocu_tools {

bool shapeFinderAvailable() { return false; }

const char* shapeFinderMissingReason() {
  return "this ocumend was built without dlib (libdlib-dev), so it cannot find faces itself";
}

std::unique_ptr<ShapeFinder> openShapeFinder(const std::string&, int32_t, std::string& error) {
  error = shapeFinderMissingReason();
  return nullptr;
}

}  // namespace ocu_tools
