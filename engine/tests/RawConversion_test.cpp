// The image-level raw conversions and the anti-alias filter: phase mapping,
// channel factors, gains and backgrounds of the 2x2 conversion, and the
// local means of the anti-alias filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/Demosaic.h"
#include "support/TestImage.h"

namespace {

using Image = zylar::testing::TestImage;

class RawConversionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { IPR_Startup(); }
};

std::vector<float> RandomFrame(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(1.0f, 4000.0f);
  std::vector<float> v(static_cast<std::size_t>(w) * h);
  for (float& x : v) x = d(rng);
  return v;
}

// Every pixel of the converted image against the interpolation steps run on
// bare arrays with the mosaic phase the conversion must use, then
// m + (factor x value - background) x gain x 0.01, clipped at 0, compared bit
// for bit.
TEST_F(RawConversionTest, TwoByTwoPhaseMappingAndScaling) {
  struct Row {
    int columnPhase, rowPhase, gradient;
    int px, py;
    bool withGradient;
  } rows[] = {
      {0, 0, 0, 0, 1, false}, {1, 0, 1, 1, 1, true},  {0, 1, 2, 0, 0, false},
      {1, 5, 1, 1, 0, true},  {0, -1, 1, 0, 0, true}, {1, 1, -1, 1, 0, false},
  };
  const int w = 23, h = 18;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  const float gain[3] = {137.3f, 61.7f, 93.1f};
  const float bg[3] = {211.7f, 180.2f, 1250.9f};  // the blue background clips some pixels
  const float factor[3] = {0.958f, 0.983f, 1.055f};
  const float m = (bg[0] + bg[1] + bg[2]) * 0.33333334f;
  for (const Row& r : rows) {
    const std::vector<float> raw = RandomFrame(w, h, 40 + r.rowPhase + 3 * r.columnPhase);
    std::vector<float> work = raw, want[3] = {std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    IPR_DemosaicBasic(work.data(), want[0].data(), want[1].data(), want[2].data(), w, h, r.px, r.py);
    if (r.withGradient) {
      IPR_DemosaicGradient(raw.data(), want[0].data(), want[1].data(), want[2].data(), w, h, r.px, r.py);
    }
    Image img(w, h);
    std::copy(raw.begin(), raw.end(), img.mono());
    ASSERT_EQ(IPR_ConvertRawColor(img.handle(), gain[0], gain[1], gain[2], bg[0], bg[1], bg[2],
                                  r.columnPhase, r.rowPhase, r.gradient),
              IPR_OK);
    ImageSlot* s = img.slot();
    ASSERT_TRUE(s->colour);
    const float* got[3] = {s->redPlane, s->greenPlane, s->bluePlane};
    int clipped = 0;
    for (int c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < n; ++i) {
        float v = m + (factor[c] * want[c][i] - bg[c]) * gain[c] * 0.01f;
        if (v < 0.0f) {
          v = 0.0f;
          ++clipped;
        }
        ASSERT_EQ(got[c][i], v) << "phases " << r.columnPhase << "," << r.rowPhase << " gradient "
                                << r.gradient << " channel " << c << " pixel " << i;
      }
    }
    EXPECT_GT(clipped, 0);
  }
}

// A NaN or an infinity takes part only in the squares that hold it: a pixel
// further along the same rows is still compared with a finite mean.
TEST_F(RawConversionTest, AntiAliasMeansOfSquaresWithoutTheOddValueStayFinite) {
  const int w = 11, h = 9;
  for (const float odd : {NAN, INFINITY, -INFINITY}) {
    Image mono(w, h);
    float* p = mono.mono();
    std::fill(p, p + w * h, 100.0f);
    p[4 * w + 1] = odd;   // in the squares of columns 1 and 2 (column 0 is border)
    p[4 * w + 7] = 10.0f; // darker pixel whose square, columns 6..8, holds no odd value
    ASSERT_EQ(IPR_LocalMeanFilter(mono.handle(), 1, 3.5f), IPR_OK);
    EXPECT_FLOAT_EQ(p[4 * w + 7], (8 * 100.0f + 10.0f) / 9.0f) << odd;
    EXPECT_EQ(p[5 * w + 9], 100.0f) << odd;

    Image colour(w, h, 1);
    ImageSlot* s = colour.slot();
    for (float* plane : {s->redPlane, s->greenPlane, s->bluePlane}) std::fill(plane, plane + w * h, 100.0f);
    s->redPlane[4 * w + 1] = odd;
    s->greenPlane[4 * w + 7] = 400.0f;  // brighter in green only
    ASSERT_EQ(IPR_LocalMeanFilter(colour.handle(), 1, 3.5f), IPR_OK);
    const float grey = (100.0f + (8 * 100.0f + 400.0f) / 9.0f + 100.0f) * 0.33333334f;
    EXPECT_FLOAT_EQ(s->redPlane[4 * w + 7], grey) << odd;
    EXPECT_FLOAT_EQ(s->greenPlane[4 * w + 7], grey) << odd;
    EXPECT_FLOAT_EQ(s->bluePlane[4 * w + 7], grey) << odd;
  }
}

}  // namespace
