#include "engine/ColourBalance.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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
