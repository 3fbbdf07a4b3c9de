// The bright-disc search and the contrast ratio on planes that show their
// rules: flat, too small, a disc scoring 1.0 at once, discs at the edge and
// planes holding NaN, infinities or only zeros. Each plane is a vector of
// exactly width x height values, so the address sanitizer sees any read
// outside it.

#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "docview/Contrast.h"

using namespace zylar::docview;

namespace {

std::vector<float> Plane(int w, int h, const std::function<float(double, double)>& f) {
  std::vector<float> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = f(x, y);
  return p;
}

// Rings around (cx, cy): up to r1 the value a, up to r2 b, up to r3 c, else d.
std::function<float(double, double)> Rings(double cx, double cy, double r1, float a, double r2, float b, double r3,
                                           float c, float d) {
  return [=](double x, double y) {
    const double r = std::hypot(x - cx, y - cy);
    return r <= r1 ? a : r <= r2 ? b : r <= r3 ? c : d;
  };
}

}  // namespace

TEST(Contrast, AFlatPlaneHasNoDisc) {
  const std::vector<float> p = Plane(100, 80, [](double, double) { return 500.0f; });
  double mx = 1, my = 1;
  EXPECT_EQ(DiscScore(p.data(), 100, 80, 50, 40, 30, &mx, &my), 0.0);
  EXPECT_EQ(mx, 0.0);
  EXPECT_FALSE(FindBrightDisc(p.data(), 100, 80).found);
  EXPECT_EQ(MeasureContrastRatio(p.data(), 100, 80), FLT_MAX);
}

TEST(Contrast, PlanesBelow26PixelsOnASideGetNone) {
  struct Case {
    int w, h;
    bool measured;
  };
  const Case cases[] = {{1, 1, false}, {25, 25, false}, {25, 200, false}, {200, 25, false}, {26, 26, true}};
  for (const Case& c : cases) {
    // Bright everywhere inside the largest disc the search starts with.
    const std::vector<float> p = Plane(c.w, c.h, [&](double x, double y) {
      return std::hypot(x - c.w / 2, y - c.h / 2) <= std::min(c.w, c.h) / 2 - 1 ? 100.0f + static_cast<float>(x) : 1.0f;
    });
    EXPECT_EQ(MeasureContrastRatio(p.data(), c.w, c.h) != FLT_MAX, c.measured) << c.w << " x " << c.h;
  }
}

TEST(Contrast, ADiscScoringOneAtOnceIsMeasuredOnEightyPercentOfItsRadius) {
  // 200 x 200: the first pass has radius 98 around (100, 100). Within 60 the
  // level is 200, within 78 it is 100, out to 98 a ring of 1000: brighter
  // than the dark outside everywhere, so the first pass scores 1.0.
  auto plane = [](float ring, float annulus) {
    return Plane(200, 200, Rings(100, 100, 60, 200.0f, 78, annulus, 98.5, ring, 0.0f));
  };
  const std::vector<float> p = plane(1000.0f, 100.0f);
  const BrightDisc disc = FindBrightDisc(p.data(), 200, 200);
  EXPECT_TRUE(disc.found);
  EXPECT_EQ(disc.radius, 98.0f);
  EXPECT_FLOAT_EQ(disc.x, 100.0f);
  EXPECT_FLOAT_EQ(disc.y, 100.0f);
  const float ratio = MeasureContrastRatio(p.data(), 200, 200);
  ASSERT_NE(ratio, FLT_MAX);
  EXPECT_EQ(ratio, CalcContrastRatio(p.data(), 200, 200, 100.0f, 100.0f, 98.0f));
  // The ring beyond 80 % of the radius is not measured; what lies within is.
  const std::vector<float> brighterRing = plane(5000.0f, 100.0f);
  EXPECT_EQ(MeasureContrastRatio(brighterRing.data(), 200, 200), ratio);
  const std::vector<float> brighterAnnulus = plane(1000.0f, 150.0f);
  EXPECT_NE(MeasureContrastRatio(brighterAnnulus.data(), 200, 200), ratio);
  // Two levels, 200 over the inner part and 100 beyond: (200 - lo) / ((200 - lo) / 2 + lo)
  // with lo one bin above the 100 level, (65 + 1) x 200 / 128.
  const double lo = 66.0 * 200.0 / 128.0;
  EXPECT_NEAR(ratio, (200.0 - lo) / ((200.0 - lo) / 2.0 + lo), 1e-6);
}

TEST(Contrast, DiscsReachingPastTheEdgeReadNothingOutsideThePlane) {
  // A blob at the left edge pulls the centre there while the radius was
  // fitted to another centre.
  const std::vector<float> p = Plane(60, 50, Rings(3, 25, 12, 900.0f, 0, 0, 0, 0, 10.0f));
  const BrightDisc disc = FindBrightDisc(p.data(), 60, 50);
  EXPECT_GE(disc.x, 0.0f);
  EXPECT_LT(disc.x, 60.0f);
  const float atEdge[][3] = {{0, 0, 40}, {59, 49, 40}, {-30, 25, 50}, {90, 25, 50}, {30, -80, 50}, {30, 25, 1e6f}};
  for (const auto& c : atEdge) {
    const float r = CalcContrastRatio(p.data(), 60, 50, c[0], c[1], c[2]);
    EXPECT_TRUE(r == FLT_MAX || std::isfinite(r)) << c[0] << ", " << c[1];
  }
  double mx, my;
  for (const int cx : {0, 59, -5, 70})
    EXPECT_GE(DiscScore(p.data(), 60, 50, cx, 25, 30, &mx, &my), 0.0);
  const float outside = CalcContrastRatio(p.data(), 60, 50, -500.0f, -500.0f, 100.0f);
  EXPECT_EQ(outside, FLT_MAX);
}

TEST(Contrast, NotANumberInfinitiesAndZerosGiveNoneOrAFiniteRatio) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::function<float(double, double)> planes[] = {
      [](double, double) { return 0.0f; },
      [=](double, double) { return nan; },
      [=](double, double) { return inf; },
      [=](double, double) { return -inf; },
      // A disc with a hole of NaN and one infinite pixel.
      [=](double x, double y) {
        if (x == 40 && y == 40) return inf;
        if (std::hypot(x - 42, y - 38) < 3) return nan;
        return std::hypot(x - 40, y - 40) < 30 ? 300.0f - static_cast<float>(x) : 5.0f;
      },
      [=](double x, double y) { return std::hypot(x - 40, y - 40) < 30 ? -100.0f : 0.0f; },
      [=](double x, double) { return static_cast<float>(x) * 1e38f; },
  };
  for (const auto& f : planes) {
    const std::vector<float> p = Plane(80, 80, f);
    const BrightDisc disc = FindBrightDisc(p.data(), 80, 80);
    EXPECT_TRUE(std::isfinite(disc.x) && std::isfinite(disc.y) && std::isfinite(disc.radius));
    const float ratio = MeasureContrastRatio(p.data(), 80, 80);
    EXPECT_TRUE(ratio == FLT_MAX || std::isfinite(ratio)) << ratio;
    const float direct = CalcContrastRatio(p.data(), 80, 80, 40.0f, 40.0f, 30.0f);
    EXPECT_TRUE(direct == FLT_MAX || std::isfinite(direct)) << direct;
  }
  // Only zeros: nothing measured.
  const std::vector<float> zeros = Plane(80, 80, [](double, double) { return 0.0f; });
  EXPECT_EQ(CalcContrastRatio(zeros.data(), 80, 80, 40.0f, 40.0f, 30.0f), FLT_MAX);
  // Every pixel at the disc's maximum: both levels in the top bin, none.
  const std::vector<float> level = Plane(80, 80, [](double, double) { return 7.0f; });
  EXPECT_EQ(CalcContrastRatio(level.data(), 80, 80, 40.0f, 40.0f, 30.0f), FLT_MAX);
}
