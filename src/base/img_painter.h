// Drawing into plane 0 of a grey, NV12 or NV21 image: square dots, lines, closed polygons and a
// scanline flood fill. Only luma bytes change; chroma stays as it is. Every operation returns 0,
// or 3 after logging the failed check; nothing is drawn by a refused call, except that points,
// line and polygon keep what they drew before the first failing dot or segment.
#pragma once

#include <vector>

#include "orva_image_types.h"
#include "orva_ocumend_api.h"

using Coords = std::vector<Coord>;

class Painter {
 public:
  // Square dot of side 2 * radius + 1 around (x, y), clipped at the border. val in [0, 255]
  // (a larger value draws nothing), radius in [0, 15], the point inside the image.
  [[nodiscard]] static int point(OImage& img, int x, int y, unsigned val, unsigned radius);
  // point() for each coordinate in order; stops at the first failure.
  [[nodiscard]] static int points(OImage& img, const Coords& coords, unsigned val,
                                  unsigned radius);
  // Dots stepped from p0 to p1 (p0 must be inside; later steps are clamped to the image).
  [[nodiscard]] static int line(OImage& img, const Coord& p0, const Coord& p1, unsigned val,
                                unsigned radius);
  // Closed polygon through at least three points.
  [[nodiscard]] static int polygon(OImage& img, const Coords& points, unsigned val,
                                   unsigned radius);
  // Fills the oldVal region around seed with newVal, one horizontal run per popped seed. The
  // pending seeds live in a growable stack, so memory follows the seeds, not the image size.
  [[nodiscard]] static int floodFill(OImage& img, const Coord& seed, unsigned char oldVal,
                                     unsigned char newVal);
  // One-pixel border through the contour in newVal, then floodFill from seed.
  [[nodiscard]] static int fillContour(OImage& img, const Coords& contour, const Coord& seed,
                                       unsigned char oldVal, unsigned char newVal);
};
