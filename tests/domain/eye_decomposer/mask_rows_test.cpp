// The vector row of the filled ellipse against its plain loop: the same bytes for real and
// degenerate ellipses, centres inside and outside the row, every tail length, and rows that
// already hold other values (which must survive outside the ellipse).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "base/geometry.h"
#include "base/ocumend_log.h"

#include "domain/eye_decomposer/eyeball_mask_projector.h"
#include "support/each_isa.h"

namespace {

TEST(MaskRows, EllipseVectorRowGivesTheReferenceBytes) {
  using projector_detail::EllipseForm;
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<EllipseForm> forms = {
      {1.0f, 0.0f, 10.0f, 5.0f, 0},
      {0.0f, 1.0f, 10.0f, 5.0f, 0},
      {1.0f, 0.0f, 1e-30f, 1e-30f, 0},  // inverse radii overflow: only the centre is inside
      {1.0f, 0.0f, inf, 4.0f, 0},       // a band across the row
      {NAN, NAN, 6.0f, 3.0f, 0},        // nothing is inside
      {1.0f, 0.0f, 0.5f, 0.5f, 0},
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> angle(-3.2f, 3.2f), radius(0.5f, 40.0f), ratio(0.3f, 1.0f);
  for (int i = 0; i < 40; ++i) {
    const float a = angle(rng), major = radius(rng);
    forms.push_back({std::cos(a), std::sin(a), major, major * ratio(rng), 0});
  }
  std::vector<uint8_t> start(300);
  for (auto &v : start) v = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
  for (EllipseForm f : forms) {
    for (int32_t width : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 122, 257}) {
      for (int32_t centerX : {0, width / 2, width - 1, width + 3, -5}) {
        for (float dy : {0.0f, -1.0f, 2.0f, 4.5f, 11.0f, -39.0f}) {
          f.centerX = centerX;
          std::vector<uint8_t> ref = start;
          projector_detail::ellipseRowScalar(f, dy, ref.data(), width);
          for (nti::cpu::Isa isa : ocu_test::runnableIsas()) {
            const nti::cpu::ScopedIsa force(isa);
            std::vector<uint8_t> vec = start;
            projector_detail::ellipseRow(f, dy, vec.data(), width);
            ASSERT_EQ(ref, vec) << nti::cpu::name(isa) << " width " << width << " centre "
                                << centerX << " dy " << dy << " radii " << f.major << ", " << f.minor;
          }
        }
      }
    }
  }
}

TEST(MaskRows, EllipseMaskEqualsEveryRowEvaluatedInFull) {
  // The mask evaluates only a disc around the centre; against the plain row over every pixel,
  // on masks holding other values (kept outside the ellipse), centres at the edges included.
  struct Case {
    float major, minor, angle;
  };
  std::vector<Case> cases = {{10, 5, 0.0f}, {12, 11, -12.0f}, {30, 8, 75.0f}, {1e-30f, 1e-30f, 0.0f},
                             {6, 3, NAN},   {0.5f, 0.5f, 33.0f}, {60, 50, 181.0f}};
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f), radius(0.5f, 40.0f);
  for (int i = 0; i < 30; ++i) {
    const float major = radius(rng);
    cases.push_back({major, major * (0.3f + 0.7f * (i % 5) / 4.0f), angle(rng)});
  }
  for (const Case &k : cases) {
    for (int shape = 0; shape < 3; ++shape) {
      const int w = shape == 0 ? 122 : shape == 1 ? 37 : 200;
      const int h = shape == 0 ? 54 : shape == 1 ? 61 : 9;
      for (const Coord centre : {Coord{w / 2, h / 2}, Coord{0, 0}, Coord{w - 1, h / 3}, Coord{5, h - 1}}) {
        SImageGray mask;
        ASSERT_EQ(mask.createBySize(w, h), ODKResultSuccess);
        const OImage &o = mask.getOImage();
        std::vector<std::vector<uint8_t>> want(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) o.data[0][y * o.stride[0] + x] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
          want[static_cast<size_t>(y)].assign(o.data[0] + y * o.stride[0], o.data[0] + y * o.stride[0] + w);
        }
        EyeballMaskProjector proj;
        proj.center = centre;
        proj.angleMinorAxis = k.angle;
        ASSERT_EQ(proj.getEllipseMask(mask, k.major, k.minor), ODKResultSuccess);
        projector_detail::EllipseForm f;
        f.c = geometry::cosDeg(k.angle);
        f.s = geometry::sinDeg(k.angle);
        f.major = k.major;
        f.minor = k.minor;
        f.centerX = centre.x;
        for (int y = 0; y < h; ++y) {
          projector_detail::ellipseRowScalar(f, static_cast<float>(y - centre.y), want[static_cast<size_t>(y)].data(), w);
          ASSERT_EQ(std::vector<uint8_t>(o.data[0] + y * o.stride[0], o.data[0] + y * o.stride[0] + w),
                    want[static_cast<size_t>(y)])
              << "row " << y << " of " << w << "x" << h << " centre " << centre.x << "," << centre.y
              << " radii " << k.major << ", " << k.minor << " angle " << k.angle;
        }
      }
    }
  }
}

}  // namespace
