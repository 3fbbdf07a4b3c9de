// The planetary aligner: the disc search, the shift onto the reference disc
// and its failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/ImageStore.h"
#include "combine/AutoAlign.h"

namespace {

// A limb-darkened disc of radius r centred at (cx, cy) on a background,
// sampled 4 x 4 times per pixel so that sub-pixel centres are exact.
std::vector<float> Disc(int w, int h, double cx, double cy, double r, double noise = 0, unsigned seed = 1) {
  std::vector<float> plane(static_cast<std::size_t>(w) * h);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double dx = x + (sx + 0.5) / 4 - 0.5 - cx;
          const double dy = y + (sy + 0.5) / 4 - 0.5 - cy;
          const double q = (dx * dx + dy * dy) / (r * r);
          if (q < 1) sum += 1000.0 * (1 - 0.6 * (1 - std::sqrt(1 - q)));
        }
      plane[static_cast<std::size_t>(y) * w + x] = static_cast<float>(100.0 + sum / 16 + noise * gauss(rng));
    }
  return plane;
}

TEST(AutoAlign, AFilledFirstCircleEndsTheSearchAtOnce) {
  // Bright everywhere but the corners: the first circle (radius 48) lies
  // inside the disc, so every pixel of it is above the background.
  std::vector<float> plane(100 * 100, 0.0f);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if ((x - 50) * (x - 50) + (y - 50) * (y - 50) < 60 * 60) plane[y * 100 + x] = 500.0f;
  CAutoAlignC a;
  float x = 0, y = 0;
  EXPECT_FLOAT_EQ(a.CircleCentroid(plane.data(), 50, 50, 100, 100, 48, &x, &y), 1.0f);
  EXPECT_TRUE(a.FindDisc(plane.data(), 100, 100, &x, &y));
  EXPECT_FLOAT_EQ(x, 50.0f);
  EXPECT_FLOAT_EQ(y, 50.0f);
  EXPECT_EQ(a.HalfWidthCapacity, 48);
}

TEST(AutoAlign, AnOffCentreDiscIsFollowed) {
  const std::vector<float> plane = Disc(200, 160, 60.3, 95.7, 30, 2.0);
  CAutoAlignC a;
  float x = 0, y = 0;
  ASSERT_TRUE(a.FindDisc(plane.data(), 200, 160, &x, &y));
  EXPECT_NEAR(x, 60.3, 0.5);
  EXPECT_NEAR(y, 95.7, 0.5);
}

TEST(AutoAlign, ASmallSideHasNoDisc) {
  struct Case {
    int w, h;
    bool found;
  };
  const Case cases[] = {{25, 60, false}, {60, 25, false}, {24, 24, false}, {40, 40, true}};
  for (const Case& c : cases) {
    const std::vector<float> plane = Disc(c.w, c.h, c.w / 2.0, c.h / 2.0, c.w * 0.5);
    CAutoAlignC a;
    float x = -1, y = -1;
    EXPECT_EQ(a.FindDisc(plane.data(), c.w, c.h, &x, &y), c.found) << c.w << " x " << c.h;
  }
}

// The search ends on the first circle that lies wholly inside the disc,
// centred on a whole pixel; its centroid leans towards that pixel, so a
// measured centre is good to a few tenths of a pixel, not better.
constexpr double kSearchAccuracy = 0.4;

TEST(AutoAlign, KnownSubPixelShiftsAreRecovered) {
  constexpr int kSize = 512;
  const std::vector<float> reference = Disc(kSize, kSize, 256.0, 256.0, 150, 5.0, 7);
  CAutoAlignC a;
  float rx = 0, ry = 0;
  ASSERT_TRUE(a.FindDisc(reference.data(), kSize, kSize, &rx, &ry));
  const double shifts[][2] = {{3.25, -1.5}, {-7.8, 4.35}, {0.4, 0.6}, {12.1, -9.9}, {-0.5, -0.25}, {5.75, 8.1}};
  unsigned seed = 11;
  double sum = 0, worst = 0;
  int n = 0;
  for (const auto& s : shifts) {
    std::vector<float> image = Disc(kSize, kSize, 256.0 + s[0], 256.0 + s[1], 150, 5.0, seed++);
    float x = 0, y = 0;
    ASSERT_TRUE(a.FindDisc(image.data(), kSize, kSize, &x, &y));
    EXPECT_NEAR(x - rx, s[0], kSearchAccuracy) << s[0];
    EXPECT_NEAR(y - ry, s[1], kSearchAccuracy) << s[1];
    for (double e : {x - rx - s[0], y - ry - s[1]}) {
      sum += std::abs(e);
      worst = std::max(worst, std::abs(e));
      ++n;
    }
    // Aligned, the disc is found where the reference's is.
    ASSERT_EQ(a.Align(reference.data(), image.data(), nullptr, nullptr, kSize, kSize, 1), CAutoAlignC::kAligned);
    float ax = 0, ay = 0;
    ASSERT_TRUE(a.FindDisc(image.data(), kSize, kSize, &ax, &ay));
    EXPECT_NEAR(ax, rx, kSearchAccuracy);
    EXPECT_NEAR(ay, ry, kSearchAccuracy);
  }
  EXPECT_EQ(a.ReferenceFound, 1);
  std::printf("recovered shifts: mean error %.3f px, largest %.3f px\n", sum / n, worst);
}

TEST(AutoAlign, ColourPlanesMoveTogether) {
  constexpr int kSize = 128;
  const std::vector<float> reference = Disc(kSize, kSize, 64, 64, 30);
  std::vector<float> red = Disc(kSize, kSize, 60.5, 67.25, 30);
  std::vector<float> green(red), blue(red);
  for (float& v : green) v *= 2;
  for (float& v : blue) v *= 0.5f;
  CAutoAlignC a;
  ASSERT_EQ(a.Align(reference.data(), red.data(), green.data(), blue.data(), kSize, kSize, 1), CAutoAlignC::kAligned);
  for (std::size_t n = 0; n < red.size(); ++n) {
    ASSERT_NEAR(green[n], 2 * red[n], 1e-3f * (1 + red[n])) << n;
    ASSERT_NEAR(blue[n], 0.5f * red[n], 1e-3f * (1 + red[n])) << n;
  }
  float x = 0, y = 0;
  ASSERT_TRUE(a.FindDisc(red.data(), kSize, kSize, &x, &y));
  EXPECT_NEAR(x, a.ReferenceX, kSearchAccuracy);
  EXPECT_NEAR(y, a.ReferenceY, kSearchAccuracy);
}

TEST(AutoAlign, NoDiscLeavesThePlanesAlone) {
  constexpr int kSize = 64;
  const std::vector<float> flat(kSize * kSize, 10.0f);
  const std::vector<float> disc = Disc(kSize, kSize, 30, 33, 15);
  CAutoAlignC a;
  std::vector<float> image = disc;
  // No disc in the reference: nothing moves, and the next call measures it again.
  EXPECT_EQ(a.Align(flat.data(), image.data(), nullptr, nullptr, kSize, kSize, 1), CAutoAlignC::kNoReferenceDisc);
  EXPECT_EQ(a.ReferenceFound, 0);
  EXPECT_EQ(image, disc);
  std::vector<float> empty = flat;
  EXPECT_EQ(a.Align(disc.data(), empty.data(), nullptr, nullptr, kSize, kSize, 1), CAutoAlignC::kNoDisc);
  EXPECT_EQ(a.ReferenceFound, 1);
  EXPECT_EQ(empty, flat);
}

}  // namespace
