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

}  // namespace
