// The vector row of the filled ellipse against its plain loop: the same bytes for real and
// degenerate ellipses, centres inside and outside the row, every tail length, and rows that
// already hold other values (which must survive outside the ellipse).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "domain/eye_decomposer/eyeball_mask_projector.h"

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
          std::vector<uint8_t> ref = start, vec = start;
          projector_detail::ellipseRowScalar(f, dy, ref.data(), width);
          projector_detail::ellipseRow(f, dy, vec.data(), width);
          ASSERT_EQ(ref, vec) << "width " << width << " centre " << centerX << " dy " << dy
                              << " radii " << f.major << ", " << f.minor;
        }
      }
    }
  }
}

}  // namespace
