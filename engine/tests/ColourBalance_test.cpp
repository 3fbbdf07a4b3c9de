#include "engine/ColourBalance.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/Demosaic.h"
#include "support/TestImage.h"

namespace {

using Image = zylar::testing::TestImage;

class ColourTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { IPR_Startup(); }
};

void Fill(float* p, int n, float v) { std::fill(p, p + n, v); }

TEST_F(ColourTest, BalanceShiftsScalesAndClips) {
  struct Row {
    float scale[3];
    float bg[3];
    float in;
    float want[3];
  } rows[] = {
      {{100, 100, 100}, {20, 20, 20}, 50.0f, {50.0f, 50.0f, 50.0f}},
      {{100, 100, 100}, {10, 20, 30}, 50.0f, {60.0f, 50.0f, 40.0f}},
      {{100, 100, 100}, {10, 20, 30}, 5.0f, {15.0f, 5.0f, 0.0f}},  // blue clipped at 0
      {{200, 50, 100}, {0, 0, 0}, 40.0f, {80.0f, 20.0f, 40.0f}},
  };
  for (const Row& r : rows) {
    Image img(4, 4, 1);
    ImageSlot* s = img.slot();
    Fill(s->redPlane, 16, r.in);
    Fill(s->greenPlane, 16, r.in);
    Fill(s->bluePlane, 16, r.in);
    ASSERT_EQ(IPR_ColorBalance(img.handle(), r.scale[0], r.scale[1], r.scale[2], r.bg[0], r.bg[1], r.bg[2]),
              IPR_OK);
    EXPECT_NEAR(s->redPlane[7], r.want[0], 1e-4f);
    EXPECT_NEAR(s->greenPlane[7], r.want[1], 1e-4f);
    EXPECT_NEAR(s->bluePlane[7], r.want[2], 1e-4f);
  }
}

// Every pixel exactly as (value - background) x scaling x 0.01 + m and, for
// the neutralisation, value - background + m, on random values that also clip.
TEST_F(ColourTest, BalanceAndNeutraliseFollowTheFormulaBitForBit) {
  const int w = 37, h = 11, n = w * h;
  const float scale[3] = {137.3f, 61.7f, 93.1f};
  const float bg[3] = {211.7f, 180.2f, 250.9f};
  const float m = (bg[0] + bg[1] + bg[2]) * 0.33333334f;
  for (const bool balance : {true, false}) {
    Image img(w, h, 1);
    ImageSlot* s = img.slot();
    float* planes[3] = {s->redPlane, s->greenPlane, s->bluePlane};
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> d(0.0f, 5000.0f);
    std::vector<float> before[3];
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < n; ++i) planes[c][i] = d(rng);
      before[c].assign(planes[c], planes[c] + n);
    }
    if (balance) {
      ASSERT_EQ(IPR_ColorBalance(img.handle(), scale[0], scale[1], scale[2], bg[0], bg[1], bg[2]), IPR_OK);
    } else {
      IPR_NeutralizeBackground(img.handle(), bg[0], bg[1], bg[2]);
    }
    int clipped = 0;
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < n; ++i) {
        const float v = before[c][i];
        float want = balance ? (v - bg[c]) * scale[c] * 0.01f + m : v - bg[c] + m;
        if (want < 0.0f) {
          want = 0.0f;
          ++clipped;
        }
        ASSERT_EQ(planes[c][i], want) << balance << " channel " << c << " pixel " << i;
      }
    }
    EXPECT_GT(clipped, 0);
  }
}

TEST_F(ColourTest, BalanceMarksHistogramAndDisplay) {
  Image img(4, 4, 1);
  img.slot()->displayDirty = 0;
  img.slot()->histogramDirty = 0;
  ASSERT_EQ(IPR_ColorBalance(img.handle(), 100, 100, 100, 0, 0, 0), IPR_OK);
  EXPECT_EQ(img.slot()->displayDirty, 1);
  EXPECT_EQ(img.slot()->histogramDirty, 1);
}

TEST_F(ColourTest, BalanceRefusesMonoAndBadHandles) {
  Image mono(4, 4);
  Fill(mono.slot()->monoPlane, 16, 7.0f);
  EXPECT_EQ(IPR_ColorBalance(mono.handle(), 50, 50, 50, 1, 1, 1), IPR_E_HANDLE);
  EXPECT_EQ(mono.slot()->monoPlane[3], 7.0f);
  EXPECT_EQ(IPR_ColorBalance(nullptr, 50, 50, 50, 1, 1, 1), IPR_E_HANDLE);
  IPR_NeutralizeBackground(mono.handle(), 1, 2, 3);  // left alone
  EXPECT_EQ(mono.slot()->monoPlane[3], 7.0f);
}

TEST_F(ColourTest, NeutralizeMovesEveryChannelToTheCommonLevel) {
  Image img(3, 3, 1);
  ImageSlot* s = img.slot();
  Fill(s->redPlane, 9, 110.0f);
  Fill(s->greenPlane, 9, 120.0f);
  Fill(s->bluePlane, 9, 5.0f);
  IPR_NeutralizeBackground(img.handle(), 100.0f, 110.0f, 120.0f);
  EXPECT_NEAR(s->redPlane[0], 120.0f, 1e-4f);
  EXPECT_NEAR(s->greenPlane[0], 120.0f, 1e-4f);
  EXPECT_EQ(s->bluePlane[0], 0.0f);
}

TEST(PlaneBackground, SmallestBlockMeanOfTheCentralRegion) {
  const int w = 64, h = 64;
  std::vector<float> p(w * h, 50.0f);
  // A darker block inside the margins (margin 8: blocks start at 8, 16, ...).
  for (int y = 24; y < 32; ++y)
    for (int x = 32; x < 40; ++x) p[y * w + x] = 10.0f;
  // A still darker block inside the margin does not count.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p[y * w + x] = 1.0f;
  EXPECT_FLOAT_EQ(IPR_PlaneBackground(p.data(), w, h, 0), 10.0f);
  // With divisor 2 the margin would leave no block: it shrinks to (64-8)/2-1 = 27.
  // Blocks then start at 27 and 35; the one at (35, 27) holds 25 dark pixels.
  EXPECT_FLOAT_EQ(IPR_PlaneBackground(p.data(), w, h, 2), (25 * 10.0f + 39 * 50.0f) / 64.0f);
}

// Block grids of the margin rules: a dark 8 x 8 patch on a plane of 50 is
// found (10) only where it coincides with a counted block.
TEST(PlaneBackground, MarginsAndBlockGrid) {
  struct Row {
    int w, h, divisor, x, y;
    float want;
  } rows[] = {
      // Default margins of an eighth: blocks start at 8, 16, .. 48 on both axes.
      {64, 64, 0, 32, 24, 10.0f},
      {64, 64, 0, 48, 48, 10.0f},
      {64, 64, 0, 56, 32, 50.0f},  // column 56 is not below 64 - 8
      {64, 64, 0, 32, 56, 50.0f},
      // Row margin from the height (5), column margin from the width (10).
      {80, 40, 0, 66, 29, 10.0f},
      {80, 40, 0, 10, 5, 10.0f},
      // Divisor 3: row margin 8 fills 24 = 2 x 8 + 8 exactly, so it becomes
      // (24 - 8) / 2 - 1 = 7; the column margin 40 / 3 = 13 stays.
      {40, 24, 3, 13, 7, 10.0f},
      {40, 24, 3, 21, 15, 10.0f},
      {40, 24, 3, 21, 8, (56 * 10.0f + 8 * 50.0f) / 64.0f},  // straddles blocks 7 and 15
      // Divisor 16: margins of 4, blocks 4 .. 52.
      {64, 64, 16, 52, 52, 10.0f},
      {64, 64, 16, 0, 0, (16 * 10.0f + 48 * 50.0f) / 64.0f},    // 4 x 4 of it in block (4, 4)
      {64, 64, 16, 56, 56, (16 * 10.0f + 48 * 50.0f) / 64.0f},  // in block (52, 52); 60 is no start
  };
  for (const Row& r : rows) {
    std::vector<float> p(static_cast<std::size_t>(r.w) * r.h, 50.0f);
    for (int y = r.y; y < r.y + 8; ++y)
      for (int x = r.x; x < r.x + 8; ++x) p[static_cast<std::size_t>(y) * r.w + x] = 10.0f;
    EXPECT_FLOAT_EQ(IPR_PlaneBackground(p.data(), r.w, r.h, r.divisor), r.want)
        << r.w << "x" << r.h << "/" << r.divisor << " patch at " << r.x << "," << r.y;
  }
}

TEST(PlaneBackground, NoWholeBlockGivesTheLargestFloat) {
  struct Row {
    int w, h, divisor;
  } rows[] = {{7, 7, 0}, {8, 7, 0}, {16, 16, 1}, {9, 9, 3}, {1, 1, 5}};
  for (const Row& r : rows) {
    std::vector<float> p(r.w * r.h, 3.0f);
    const float got = IPR_PlaneBackground(p.data(), r.w, r.h, r.divisor);
    if (r.w >= 8 && r.h >= 8 && r.divisor != 0) {
      EXPECT_FLOAT_EQ(got, 3.0f) << r.w << "x" << r.h << "/" << r.divisor;  // margins clamped to fit
    } else {
      EXPECT_EQ(got, IPR_NO_BACKGROUND) << r.w << "x" << r.h;
    }
  }
}

TEST(PlaneBlackLevel, ScanRules) {
  const int w = 8, h = 8;  // central half: rows 2..5, columns 2..5
  auto level = [&](const std::vector<float>& p) { return IPR_PlaneBlackLevel(p.data(), w, h); };
  std::vector<float> p(w * h, -5.0f);
  EXPECT_EQ(level(p), 0.0f);  // only values <= 0
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) p[y * w + x] = 100.0f - static_cast<float>((y - 2) * 4 + (x - 2));
  EXPECT_EQ(level(p), 0.0f);  // values only fall: the high is never set
  std::vector<float> q(w * h, 0.0f);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) q[y * w + x] = 500.0f;
  q[2 * w + 2] = 200.0f;  // first value becomes the low
  q[3 * w + 3] = 1000.0f;
  EXPECT_FLOAT_EQ(level(q), 200.0f - 0.1f * 1000.0f);
  q[3 * w + 3] = 5000.0f;  // low - 0.1 high not above 0
  EXPECT_EQ(level(q), 0.0f);
}

// Odd sizes: 7 x 9 has the central half at rows 2 .. 6 and columns 1 .. 4.
// Every pixel outside holds 1, which would become the low if it were read.
TEST(PlaneBlackLevel, ReadsOnlyTheCentralHalf) {
  const int w = 7, h = 9;
  std::vector<float> p(w * h, 1.0f);
  for (int y = 2; y <= 6; ++y)
    for (int x = 1; x <= 4; ++x) p[y * w + x] = 500.0f;
  p[2 * w + 1] = 200.0f;  // first window pixel: the low
  p[6 * w + 4] = 1000.0f; // last window pixel: the high
  EXPECT_FLOAT_EQ(IPR_PlaneBlackLevel(p.data(), w, h), 200.0f - 0.1f * 1000.0f);
}

TEST_F(ColourTest, ChannelBackgroundsOfColourComeInRedGreenBlueOrder) {
  Image img(64, 64, 1);
  ImageSlot* s = img.slot();
  Fill(s->redPlane, 64 * 64, 11.0f);
  Fill(s->greenPlane, 64 * 64, 22.0f);
  Fill(s->bluePlane, 64 * 64, 33.0f);
  float r = 0, g = 0, b = 0;
  ASSERT_EQ(IPR_GetChannelBackgrounds(img.handle(), &r, &g, &b), IPR_OK);
  EXPECT_FLOAT_EQ(r, 11.0f);
  EXPECT_FLOAT_EQ(g, 22.0f);
  EXPECT_FLOAT_EQ(b, 33.0f);
  // The estimate of a colour image is its channel backgrounds, whatever the camera.
  for (int camera : {7, 8, 0}) {
    r = g = b = 0;
    ASSERT_EQ(IPR_EstimateColorBackground(img.handle(), 1, 2, &r, &g, &b, camera), IPR_OK);
    EXPECT_FLOAT_EQ(r, 11.0f) << camera;
    EXPECT_FLOAT_EQ(g, 22.0f) << camera;
    EXPECT_FLOAT_EQ(b, 33.0f) << camera;
  }
}

// The estimate of a raw frame equals converting a copy with the camera's
// fixed gains and zero backgrounds and measuring its channels.
TEST_F(ColourTest, EstimateOfARawFrameEqualsTheConversionOfACopy) {
  struct Row {
    int camera;
    float gains[3];
    int columnPhase, rowPhase;
  } rows[] = {
      {7, {132.6f, 100.0f, 138.7f}, 0, 0},   {7, {132.6f, 100.0f, 138.7f}, 1, 3},
      {8, {76.14f, 106.4f, 133.91f}, 0, 2},  {8, {76.14f, 106.4f, 133.91f}, 1, 1},
      {7, {132.6f, 100.0f, 138.7f}, -1, 5},
  };
  const int w = 48, h = 40;
  std::vector<float> raw(w * h);
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> noise(0.0f, 50.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      raw[y * w + x] = 800.0f + 6.0f * x + 3.0f * y + 150.0f * ((x + 2 * y) % 4) + noise(rng);
  for (const Row& r : rows) {
    Image frame(w, h);
    std::copy(raw.begin(), raw.end(), frame.mono());
    float got[3] = {0, 0, 0};
    ASSERT_EQ(IPR_EstimateColorBackground(frame.handle(), r.columnPhase, r.rowPhase, &got[0], &got[1],
                                          &got[2], r.camera),
              IPR_OK);
    EXPECT_FALSE(frame.slot()->colour);
    EXPECT_EQ(std::vector<float>(frame.mono(), frame.mono() + w * h), raw);
    Image copy(w, h);
    std::copy(raw.begin(), raw.end(), copy.mono());
    ASSERT_EQ(IPR_ConvertRawCmyg(copy.handle(), r.gains[0], r.gains[1], r.gains[2], 0, 0, 0,
                                 r.columnPhase, r.rowPhase),
              IPR_OK);
    float want[3] = {0, 0, 0};
    ASSERT_EQ(IPR_GetChannelBackgrounds(copy.handle(), &want[0], &want[1], &want[2]), IPR_OK);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(got[c], want[c]) << "camera " << r.camera << " phases " << r.columnPhase << ","
                                 << r.rowPhase << " channel " << c;
    }
  }
  // Another camera code: the frame's own background three times.
  Image frame(w, h);
  std::copy(raw.begin(), raw.end(), frame.mono());
  float rr = 0, gg = 0, bb = 0;
  ASSERT_EQ(IPR_EstimateColorBackground(frame.handle(), 0, 0, &rr, &gg, &bb, 3), IPR_OK);
  EXPECT_EQ(rr, IPR_PlaneBackground(raw.data(), w, h, 0));
  EXPECT_EQ(gg, rr);
  EXPECT_EQ(bb, rr);
  // A raw frame under 2 pixels in a direction is refused; outputs stay 0.
  Image thin(1, 16);
  rr = gg = bb = 5;
  EXPECT_EQ(IPR_EstimateColorBackground(thin.handle(), 0, 0, &rr, &gg, &bb, 8), IPR_E_ARGUMENT);
  EXPECT_EQ(rr, 0.0f);
  EXPECT_EQ(bb, 0.0f);
}

TEST_F(ColourTest, ChannelBackgroundsOfMonoAreOneValueThreeTimes) {
  Image mono(64, 64);
  Fill(mono.slot()->monoPlane, 64 * 64, 33.0f);
  float r = -1, g = -1, b = -1;
  ASSERT_EQ(IPR_GetChannelBackgrounds(mono.handle(), &r, &g, &b), IPR_OK);
  EXPECT_FLOAT_EQ(r, 33.0f);
  EXPECT_EQ(r, g);
  EXPECT_EQ(g, b);
  EXPECT_EQ(IPR_GetChannelBackgrounds(nullptr, &r, &g, &b), IPR_E_HANDLE);
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(b, 0.0f);
}

TEST_F(ColourTest, EstimateOfARawFrameConvertsACopy) {
  Image raw(64, 64);
  Fill(raw.slot()->monoPlane, 64 * 64, 1000.0f);
  float r, g, b;
  ASSERT_EQ(IPR_EstimateColorBackground(raw.handle(), 0, 0, &r, &g, &b, 7), IPR_OK);
  const float v = 1000.0f;
  EXPECT_NEAR(r, 1.326f * (0.666f * 2 * v - 0.2666f * v - 0.666f * v), 0.05f);
  EXPECT_NEAR(g, 1.0f * (0.333f * 2 * v - 0.333f * v + 0.57f * v), 0.05f);
  EXPECT_NEAR(b, 1.387f * (v - 0.8f * v + 0.8f * v - 0.2f * v), 0.05f);
  // The raw frame itself is untouched.
  EXPECT_FALSE(raw.slot()->colour);
  EXPECT_EQ(raw.slot()->monoPlane[100], 1000.0f);
  EXPECT_EQ(IPR_EstimateColorBackground(nullptr, 0, 0, &r, &g, &b, 7), IPR_E_HANDLE);
  EXPECT_EQ(g, 0.0f);
}

}  // namespace
