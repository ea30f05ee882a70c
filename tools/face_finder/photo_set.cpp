/*
 * Builds a set of enlarged face crops, each with a second copy in which red pupils are painted,
 * and measures how red a disc of a picture is. Photos are read in sorted order; each face is
 * detected in the photo, cropped and scaled to a chosen eye width, then detected again on the
 * crop. The iris and eye contour from that second pass steer the painting, so they are in crop
 * coordinates.
 */
#include "face_finder/photo_set.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/image_io.h"

namespace ocu_tools {
namespace {

// Bilinear enlargement of a crop of packed RGB.
std::vector<uint8_t> resizeCrop(const std::vector<uint8_t>& rgb, int32_t w, int32_t h, double x0,
                                double y0, double scale, int32_t ow, int32_t oh) {
  std::vector<uint8_t> out(static_cast<size_t>(ow) * static_cast<size_t>(oh) * 3);
  for (int32_t y = 0; y < oh; ++y) {
    // Pixel centres are mapped, not corners: at scale 2 with y0 = 0, output rows 0 and 1 fall on
    // source rows -0.25 (clamped to 0) and 0.25.
    const double sy = std::clamp(y0 + (y + 0.5) / scale - 0.5, 0.0, h - 1.0);
    // Stopping at h - 2 keeps row iy + 1 inside the picture; on the last row fy becomes 1 and the
    // whole weight goes to it. The source therefore needs at least two rows and two columns.
    const int32_t iy = std::min(static_cast<int32_t>(sy), h - 2);
    const double fy = sy - iy;
    for (int32_t x = 0; x < ow; ++x) {
      const double sx = std::clamp(x0 + (x + 0.5) / scale - 0.5, 0.0, w - 1.0);
      const int32_t ix = std::min(static_cast<int32_t>(sx), w - 2);
      const double fx = sx - ix;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int32_t xx, int32_t yy) {
          return static_cast<double>(rgb[(static_cast<size_t>(yy) * static_cast<size_t>(w) +
                                          static_cast<size_t>(xx)) * 3 + static_cast<size_t>(c)]);
        };
        const double v = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                         (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
        out[(static_cast<size_t>(y) * static_cast<size_t>(ow) + static_cast<size_t>(x)) * 3 +
            static_cast<size_t>(c)] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return out;
}

double eyeWidthOf(const Shape68& s, int first, int second) {
  return std::hypot(s.points[static_cast<size_t>(second)].x - s.points[static_cast<size_t>(first)].x,
                    s.points[static_cast<size_t>(second)].y - s.points[static_cast<size_t>(first)].y);
}

double luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

}  // namespace

std::string photoSetDir(const std::string& buildDir) {
  return buildDir + "/photo-cache/face-api/package/demo";
}

std::vector<uint8_t> greyOf(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
  std::vector<uint8_t> g(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < g.size(); ++i)
    g[i] = static_cast<uint8_t>(std::lround(std::clamp(luma(&rgb[3 * i]), 0.0, 255.0)));
  return g;
}

// Paints into rgb in place and returns the geometry used with the number of pixels touched. Each
// pixel's blend weight is the product of its place in the disc and its darkness, and is zero
// outside the grown eye opening.
PaintedPupil paintRedPupil(std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF centre,
                           double irisRadius, const std::array<PointF, 12>& contour) {
  // The opening grown by two pixels: a pixel is in when the point two pixels nearer the
  // opening's centre is inside it. The lashes above the lid stay unpainted.
  PointF mid{0, 0};
  for (const PointF& c : contour) mid = {mid.x + c.x / 12, mid.y + c.y / 12};
  auto inOpening = [&](double x, double y) {
    const double dx = mid.x - x, dy = mid.y - y, d = std::hypot(dx, dy);
    // Within two pixels of the middle the middle itself is tested, which also avoids dividing by a
    // zero distance.
    const double px = d > 2 ? x + 2 * dx / d : mid.x, py = d > 2 ? y + 2 * dy / d : mid.y;
    bool in = false;
    // Even-odd test: each contour edge crossed to the right of the point flips the result. The
    // first condition holds only when the edge's ends differ in y, so the division is never by
    // zero.
    for (size_t i = 0, j = contour.size() - 1; i < contour.size(); j = i++)
      if ((contour[i].y > py) != (contour[j].y > py) &&
          px < (contour[j].x - contour[i].x) * (py - contour[i].y) / (contour[j].y - contour[i].y) +
                   contour[i].x)
        in = !in;
    return in;
  };
  PaintedPupil p;
  p.centre = centre;
  p.irisRadius = irisRadius;
  // A flash dilates the pupil to about half the iris.
  p.pupilRadius = 0.55 * irisRadius;
  // With an iris radius of 10 the pupil radius is 5.5, edge 1 and reach 6.5: the weight is full up
  // to 4.5 pixels from the centre, half at 5.5 and zero at 6.5.
  const double edge = std::max(1.0, 0.12 * p.pupilRadius);
  const double reach = p.pupilRadius + edge;
  // The lid skin and the sclera around the iris are brighter than the iris and the pupil; the
  // red stays where the pixel is as dark as the iris (the visible pupil) and fades out towards
  // anything brighter, so that lids and catchlight keep their colours.
  double ring = 0.0;
  int ringN = 0;
  // Sixteen samples at 0.8 of the iris radius lie outside the painted pupil, which ends near 0.55,
  // so they read the iris itself. They are all taken before any pixel is changed.
  for (int a = 0; a < 16; ++a) {
    const double t = a * 3.14159265358979 / 8.0;
    const int32_t x = static_cast<int32_t>(std::lround(centre.x + 0.8 * irisRadius * std::cos(t)));
    const int32_t y = static_cast<int32_t>(std::lround(centre.y + 0.8 * irisRadius * std::sin(t)));
    if (x < 0 || y < 0 || x >= width || y >= height) continue;
    ring += luma(&rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3]);
    ++ringN;
  }
  const double irisLuma = ringN ? ring / ringN : 60.0;
  // An iris luma of 60 gives dark = 77 and bright = 133, so a pixel of luma 105 takes half the
  // red. The gap is at least 17 even for a black iris, so the fade below never divides by zero.
  const double dark = irisLuma * 1.15 + 8.0, bright = irisLuma * 1.8 + 25.0;
  for (int32_t y = static_cast<int32_t>(std::floor(centre.y - reach));
       y <= static_cast<int32_t>(std::ceil(centre.y + reach)); ++y) {
    if (y < 0 || y >= height) continue;
    for (int32_t x = static_cast<int32_t>(std::floor(centre.x - reach));
         x <= static_cast<int32_t>(std::ceil(centre.x + reach)); ++x) {
      if (x < 0 || x >= width) continue;
      const double d = std::hypot(x - centre.x, y - centre.y);
      const double shape = std::clamp((reach - d) / (2.0 * edge), 0.0, 1.0);
      if (shape <= 0.0 || !inOpening(x, y)) continue;
      uint8_t* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
      const double l = luma(px);
      const double visible = std::clamp((bright - l) / (bright - dark), 0.0, 1.0);
      const double a = shape * visible;
      if (a <= 0.0) continue;
      // Bright saturated core, a little darker towards the rim; the pixel's own texture kept.
      const double core = 0.78 + 0.22 * (1.0 - d / reach);
      // A pixel 20 brighter than the iris adds 7 to red but only 2.8 to green and blue, so the
      // texture survives without washing out the colour.
      const double texture = (l - irisLuma) * 0.35;
      const double red[3] = {205.0 * core + texture, 28.0 * core + texture * 0.4,
                             30.0 * core + texture * 0.4};
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<uint8_t>(std::lround(std::clamp(px[c] * (1 - a) + red[c] * a, 0.0, 255.0)));
      ++p.paintedPixels;
    }
  }
  return p;
}

// Adds onto s, so the caller must pass it zeroed. A disc with no pixel inside the picture yields
// three zeros.
static void meansInDisc(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF centre,
                        double radius, double (&s)[3]) {
  int n = 0;
  for (int32_t y = static_cast<int32_t>(std::floor(centre.y - radius));
       y <= static_cast<int32_t>(std::ceil(centre.y + radius)); ++y)
    for (int32_t x = static_cast<int32_t>(std::floor(centre.x - radius));
         x <= static_cast<int32_t>(std::ceil(centre.x + radius)); ++x) {
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      if (std::hypot(x - centre.x, y - centre.y) > radius) continue;
      const uint8_t* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
      for (int c = 0; c < 3; ++c) s[c] += px[c];
      ++n;
    }
  for (double& v : s) v = n ? v / n : 0.0;
}

// Ratio of mean red to the average of mean green and blue: grey gives 1, and means of 200, 40, 60
// give 4. The floor under the divisor keeps a disc without green and blue from dividing by zero.
double rednessInDisc(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF centre,
                     double radius) {
  double s[3] = {0, 0, 0};
  meansInDisc(rgb, width, height, centre, radius, s);
  return s[0] / std::max(1e-9, (s[1] + s[2]) * 0.5);
}

// The difference instead of the ratio: 200, 40, 60 gives 150 and grey gives 0. Very dark pixels
// stay small here, as 10, 2, 2 gives 8 although its ratio is 5.
double redExcessInDisc(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, PointF centre,
                       double radius) {
  double s[3] = {0, 0, 0};
  meansInDisc(rgb, width, height, centre, radius, s);
  return s[0] - (s[1] + s[2]) * 0.5;
}

// The same finder scans the photos and the crops. A read or detection error ends the whole load,
// leaving in faces whatever was gathered before it.
bool loadPhotoSet(const std::string& dir, ShapeFinder& finder,
                  const std::vector<double>& targetWidths, std::vector<SetFace>& faces,
                  std::string& error) {
  namespace fs = std::filesystem;
  faces.clear();
  std::vector<fs::path> files;
  std::error_code ec;
  // The error-code forms report a missing or unreadable directory through ec instead of throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.rfind("sample", 0) == 0 && it->path().extension() == ".jpg") files.push_back(it->path());
  }
  if (ec || files.empty()) {
    error = dir + ": no sampleN.jpg photos (scripts/photos BUILD_DIR unpacks them)";
    return false;
  }
  // Directory order is unspecified; sorting fixes which face gets which target width. The order is
  // by text, so sample10 comes before sample2.
  std::sort(files.begin(), files.end());
  size_t k = 0;
  for (const fs::path& file : files) {
    std::vector<uint8_t> rgb;
    int32_t w = 0, h = 0;
    if (!readRgbImage(file.string(), FileFormat::kJpeg, rgb, w, h, error)) return false;
    const std::vector<uint8_t> grey = greyOf(rgb, w, h);
    std::vector<Shape68> shapes;
    if (!finder.find({grey.data(), w, h, w, 1}, shapes, error)) return false;
    int faceIndex = 0;
    for (const Shape68& s : shapes) {
      // Counted before the size checks, so a face keeps its detection number in its name even when
      // an earlier one is skipped.
      const int index = faceIndex++;
      const double ew = 0.5 * (eyeWidthOf(s, 36, 39) + eyeWidthOf(s, 42, 45));
      if (ew < 12.0) continue;
      // The widths are dealt out in turn. A face with eyes under 12 pixels takes none, but one
      // dropped later for a small crop has already used its turn.
      const double target = targetWidths.empty() ? 64.0 : targetWidths[k++ % targetWidths.size()];
      const double scale = target / ew;
      const double bw = s.right - s.left + 1, bh = s.bottom - s.top + 1;
      // The crop is twice the larger side of the face box, then cut at the photo's edges, so it
      // may not be square or have the face in its middle.
      const double side = 2.0 * std::max(bw, bh);
      const double cx = 0.5 * (s.left + s.right), cy = 0.5 * (s.top + s.bottom);
      const double x0 = std::max(0.0, cx - side / 2), y0 = std::max(0.0, cy - side / 2);
      const double x1 = std::min(w - 1.0, cx + side / 2), y1 = std::min(h - 1.0, cy + side / 2);
      SetFace f;
      f.name = file.stem().string() + "-f" + std::to_string(index);
      // Clearing the lowest bit makes both sizes even: 255 becomes 254.
      f.width = static_cast<int32_t>((x1 - x0) * scale) & ~1;
      f.height = static_cast<int32_t>((y1 - y0) * scale) & ~1;
      if (f.width < 64 || f.height < 64) continue;
      f.dark = resizeCrop(rgb, w, h, x0, y0, scale, f.width, f.height);
      // The face again, on the enlarged picture: the one nearest the crop's face centre.
      const std::vector<uint8_t> g = greyOf(f.dark, f.width, f.height);
      std::vector<FaceFinding> found;
      std::vector<std::string> notes;
      if (!findFaces(finder, {g.data(), f.width, f.height, f.width, 1},
                     {f.dark.data(), f.width, f.height, f.width * 3, 3}, found, notes, error))
        return false;
      const PointF want{(cx - x0) * scale, (cy - y0) * scale};
      double bestD = 1e18;
      for (const FaceFinding& ff : found) {
        const double fx = 0.5 * (ff.shape.left + ff.shape.right), fy = 0.5 * (ff.shape.top + ff.shape.bottom);
        const double d = std::hypot(fx - want.x, fy - want.y);
        // A quarter of the crop side is half the larger face box side: for a 100-pixel box at
        // scale 2, the centre must lie within 100 crop pixels. This keeps a neighbour's face from
        // being taken.
        if (d < bestD && d < 0.25 * side * scale) {
          bestD = d;
          f.found = ff;
        }
      }
      f.eyeWidth = 0.5 * (f.found.eyes[0].width + f.found.eyes[1].width);
      // The painted copy starts equal to the dark one and stays so when no face was matched; the
      // entry is still added to the set.
      f.red = f.dark;
      if (bestD < 1e17)
        for (int e = 0; e < 2; ++e)
          f.pupils[e] = paintRedPupil(f.red, f.width, f.height, f.found.eyes[e].pupil,
                                      f.found.eyes[e].irisRadius, f.found.eyes[e].contour);
      faces.push_back(std::move(f));
    }
  }
  return true;
}

}  // namespace ocu_tools
