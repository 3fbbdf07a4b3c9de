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

// The complementary conversion against its rules written out plainly: the
// class table, raw 0 kept as 1e-6, the horizontal fill in place column by
// column from the left (column 0 from column 1 twice, the last column from the
// one before it twice), the vertical fill in place row by row from the top,
// then the matrix with the gain before and the background after. Sizes that
// end on every phase of the layout; compared bit for bit.
TEST_F(RawConversionTest, ComplementaryConversionFollowsItsRules) {
  struct Row {
    int w, h, columnPhase, rowPhase;
  } rows[] = {{7, 10, 0, 0}, {6, 9, 1, 3}, {9, 5, -1, -2}, {2, 2, 0, 1}, {3, 4, 5, 6}, {2, 7, 1, 2}};
  const float gain[3] = {137.3f, 61.7f, 93.1f};
  const float bg[3] = {10.0f, 300.0f, 5.0f};
  for (const Row& r : rows) {
    const int w = r.w, h = r.h;
    std::vector<float> raw = RandomFrame(w, h, 70 + w * h);
    raw[0] = 0.0f;
    raw[raw.size() / 2] = 0.0f;
    const int cp = ((r.columnPhase % 2) + 2) % 2;
    const int rp = ((r.rowPhase % 4) + 4) % 4;
    std::vector<float> cls[4];
    for (auto& b : cls) b.assign(static_cast<std::size_t>(w) * h, 0.0f);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int X = (x + cp) % 2, Y = (y + rp) % 4;
        int c;
        if (Y == 0 || Y == 2) c = X == 1 ? 1 : 2;
        else if (Y == 1) c = X == 1 ? 3 : 4;
        else c = X == 1 ? 4 : 3;
        const float v = raw[y * w + x];
        cls[c - 1][y * w + x] = v == 0.0f ? 0.000001f : v;
      }
    }
    for (auto& b : cls) {
      for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
          float& v = b[y * w + x];
          if (v != 0.0f) continue;
          const float left = x == 0 ? b[y * w + 1] : b[y * w + x - 1];
          const float right = x == w - 1 ? b[y * w + x - 1] : b[y * w + x + 1];
          v = (left + right) / 2;
        }
      }
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          float& v = b[y * w + x];
          if (v != 0.0f) continue;
          const float above = y == 0 ? b[w + x] : b[(y - 1) * w + x];
          const float below = y == h - 1 ? b[(y - 1) * w + x] : b[(y + 1) * w + x];
          v = (above + below) / 2;
        }
      }
    }
    Image img(w, h);
    std::copy(raw.begin(), raw.end(), img.mono());
    ASSERT_EQ(IPR_ConvertRawCmyg(img.handle(), gain[0], gain[1], gain[2], bg[0], bg[1], bg[2],
                                 r.columnPhase, r.rowPhase),
              IPR_OK);
    ImageSlot* s = img.slot();
    ASSERT_TRUE(s->colour);
    ASSERT_EQ(s->monoPlane, nullptr);
    for (int i = 0; i < w * h; ++i) {
      const float c1 = cls[0][i], c2 = cls[1][i], c3 = cls[2][i], c4 = cls[3][i];
      const float want[3] = {
          gain[0] * 0.01f * (0.666f * (c3 + c2) - 0.2666f * c1 - 0.666f * c4) - bg[0],
          gain[1] * 0.01f * (0.333f * (c1 + c2) - 0.333f * c3 + 0.57f * c4) - bg[1],
          gain[2] * 0.01f * (c1 - 0.8f * c2 + 0.8f * c3 - 0.2f * c4) - bg[2]};
      const float got[3] = {s->redPlane[i], s->greenPlane[i], s->bluePlane[i]};
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(got[c], std::max(0.0f, want[c]))
            << w << "x" << h << " phases " << r.columnPhase << "," << r.rowPhase << " channel " << c
            << " pixel " << i;
      }
    }
  }
}

// A radius whose square is wider than the image leaves it as it was, up to
// the largest int.
TEST_F(RawConversionTest, AntiAliasRadiusWiderThanTheImageChangesNothing) {
  for (int radius : {5, 6, 1 << 30, 2147483647}) {
    Image img(9, 12);
    std::vector<float> v = RandomFrame(9, 12, 3);
    std::copy(v.begin(), v.end(), img.mono());
    ASSERT_EQ(IPR_LocalMeanFilter(img.handle(), radius, 3.5f), IPR_OK) << radius;
    EXPECT_EQ(std::vector<float>(img.mono(), img.mono() + 9 * 12), v) << radius;
  }
}

// Both conversions mark histogram and display for recomputation, also when
// they refuse an image that is already colour (which keeps its planes).
TEST_F(RawConversionTest, ConversionsMarkTheImageEvenWhenRefusing) {
  for (int which : {0, 1}) {
    for (int colour : {0, 1}) {
      Image img(8, 8, colour);
      ImageSlot* s = img.slot();
      s->displayDirty = 0;
      s->histogramDirty = 0;
      const ImageStatus got =
          which == 0 ? IPR_ConvertRawColor(img.handle(), 100, 100, 100, 0, 0, 0, 0, 0, 1)
                     : IPR_ConvertRawCmyg(img.handle(), 100, 100, 100, 0, 0, 0, 0, 0);
      EXPECT_EQ(got, colour ? IPR_E_HANDLE : IPR_OK) << which << colour;
      EXPECT_EQ(img.slot()->displayDirty, 1) << which << colour;
      EXPECT_EQ(img.slot()->histogramDirty, 1) << which << colour;
    }
  }
}

}  // namespace
