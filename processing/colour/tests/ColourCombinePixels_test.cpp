// The Combine Color pixel work: the three formulas' defining properties,
// the black and clamping rules, and results that do not depend on the
// engine's thread count. The numpy peer checks the formulas value by value.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/ColourBalance.h"
#include "engine/Threads.h"
#include "processing/ColourCombinePixels.h"

namespace {

using namespace zylar::colour;

// Runs the colour combine on planes held in memory and compares its outputs with values worked out
// from the inputs. Planes owns four input channels, three outputs and the intensity scratch; a
// test fills ch, sets up a ColourCombineSetup, calls Run and reads out. Run passes raw pointers
// into these vectors, so one object can be run again after its inputs or the setup change. The
// last test instead checks how offsets and pedestal are measured from such planes.
struct Planes {
  std::vector<float> ch[4];
  std::vector<float> out[3];
  std::vector<float> intensity;
  explicit Planes(std::size_t n) {
    for (auto& c : ch) c.assign(n, 0.0f);
    // Outputs start at -1, which no test expects as a result, so a pixel the combine skipped fails
    // its check instead of passing as black.
    for (auto& o : out) o.assign(n, -1.0f);
    intensity.assign(n, 0.0f);
  }
  // The pointers hold only until a vector reallocates, so Run takes a new view each time. The
  // count comes from ch[0] alone, so the other vectors must be at least as long.
  ColourCombinePlanes View() {
    ColourCombinePlanes p;
    for (int c = 0; c < 4; ++c) p.channel[c] = ch[c].data();
    for (int c = 0; c < 3; ++c) p.out[c] = out[c].data();
    p.count = ch[0].size();
    return p;
  }
  bool Run(const ColourCombineSetup& s) { return CombineColourPixels(s, View(), intensity.data()); }
};

Planes Seeded(std::size_t n, unsigned seed) {
  Planes p(n);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(1.0f, 5000.0f);
  for (auto& c : p.ch)
    for (float& v : c) v = dist(gen);
  return p;
}

// The order is offset, scale, pedestal: red pixel 0 gives (10 - 2) * 2 + 1 = 17. Negatives are cut
// after the pedestal: green pixel 1 gives (1 - 4) * 0.5 + 1 = -0.5 and is stored as 0, where
// cutting before the pedestal would leave 1.
TEST(ColourCombinePixels, RgbScalesEachOffsetChannelAddsThePedestalAndStoresNegativesAndNanAsZero) {
  Planes p(4);
  p.ch[kRed] = {10.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f};
  p.ch[kGreen] = {20.0f, 1.0f, 1.0f, 1.0f};
  p.ch[kBlue] = {30.0f, 2.0f, 2.0f, 2.0f};
  ColourCombineSetup s;
  s.offset[kRed] = -2.0f;
  s.offset[kGreen] = -4.0f;
  s.offset[kBlue] = -6.0f;
  s.scale[0] = 2.0f;
  s.scale[1] = 0.5f;
  s.scale[2] = 1.0f;
  s.pedestal = 1.0f;
  ASSERT_TRUE(p.Run(s));
  EXPECT_EQ(p.out[0], (std::vector<float>{17.0f, 0.0f, 0.0f, 3.0f}));
  EXPECT_EQ(p.out[1], (std::vector<float>{9.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(p.out[2], (std::vector<float>{25.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(ColourCombinePixels, LrgbInRgbKeepsTheColourWhereTheLuminanceEqualsTheIntensity) {
  // l + offL == I gives the factor 1: each output is the scaled colour.
  Planes p = Seeded(300, 3);
  ColourCombineSetup s;
  s.mode = 1;
  s.colourSpace = 1;
  // With no offsets the intensity is the mean of the three colours: 10, 20 and 30 give a luminance
  // of 20, hence a factor of 20 / 20 = 1.
  for (std::size_t i = 0; i < 300; ++i)
    p.ch[kLuminance][i] = (p.ch[kRed][i] + p.ch[kGreen][i] + p.ch[kBlue][i]) * 0.33333334f;
  ASSERT_TRUE(p.Run(s));
  for (std::size_t i = 0; i < 300; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.out[c][i], p.ch[kRed + c][i], p.ch[kRed + c][i] * 1e-5f) << i;
  // Twice the luminance about doubles every colour.
  for (float& v : p.ch[kLuminance]) v *= 2.0f;
  ASSERT_TRUE(p.Run(s));
  EXPECT_GT(p.out[0][7], 1.9f * p.ch[kRed][7]);
  // Without its scratch buffer the combine refuses.
  EXPECT_FALSE(CombineColourPixels(s, p.View(), nullptr));
}

TEST(ColourCombinePixels, LabTurnsGreyChannelsIntoTheirLuminance) {
  Planes p(64);
  for (std::size_t i = 0; i < 64; ++i) {
    const float v = 100.0f + 50.0f * static_cast<float>(i);
    for (auto& c : p.ch) c[i] = v;
  }
  ColourCombineSetup s;
  s.mode = 1;
  ASSERT_TRUE(p.Run(s));
  for (std::size_t i = 0; i < 64; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.out[c][i], p.ch[kLuminance][i], 0.01f * p.ch[kLuminance][i]) << i;
}

TEST(ColourCombinePixels, LabBlackensAPixelWithAnyRawValueNotAboveZeroAndNeverExceedsLmaxPlusPedestal) {
  Planes p = Seeded(5000, 11);
  p.ch[kRed][10] = 0.0f;
  p.ch[kGreen][11] = -1.0f;
  p.ch[kBlue][12] = 0.0f;
  p.ch[kLuminance][13] = -5.0f;
  ColourCombineSetup s;
  s.mode = 1;
  s.offset[kLuminance] = -100.0f;
  s.offset[kRed] = -50.0f;
  s.scale[1] = 3.0f;
  s.pedestal = 7.5f;
  ASSERT_TRUE(p.Run(s));
  // Black means exactly 0 here, without the pedestal of 7.5. Each of the four pixels has its bad
  // value in a different channel, so every channel's check is exercised by itself.
  for (std::size_t i : {10u, 11u, 12u, 13u})
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.out[c][i], 0.0f) << i;
  float lMax = 0;
  for (float v : p.ch[kLuminance]) lMax = std::max(lMax, v - 100.0f);
  int positive = 0;
  for (int c = 0; c < 3; ++c)
    for (float v : p.out[c]) {
      EXPECT_LE(v, lMax + 7.5f);
      EXPECT_GE(v, 0.0f);
      positive += v > 0.0f;
    }
  // Of 15000 outputs more than 10000 must be lit; an all-black result would otherwise satisfy both
  // bounds above.
  EXPECT_GT(positive, 10000);
}

TEST(ColourCombinePixels, LabWithoutAPositiveMaximumGivesABlackImage) {
  // Decided: no division by a maximum that is not positive.
  struct Case {
    const char* name;
    float colourOffset, lumOffset;
  };
  // An offset of -1e9 pushes inputs of at most 5000 below zero, so that maximum cannot be positive
  // although the raw values are.
  for (const Case& c : {Case{"all zero", 0.0f, 0.0f}, Case{"colour at or below 0", -1e9f, 0.0f},
                        Case{"luminance at or below 0", 0.0f, -1e9f}}) {
    Planes p = Seeded(100, 5);
    if (c.colourOffset == 0.0f && c.lumOffset == 0.0f)
      for (auto& ch : p.ch) ch.assign(100, 0.0f);
    ColourCombineSetup s;
    s.mode = 1;
    s.offset[kRed] = s.offset[kGreen] = s.offset[kBlue] = c.colourOffset;
    s.offset[kLuminance] = c.lumOffset;
    // A pedestal other than 0 shows that the black image is 0 throughout and not 5.
    s.pedestal = 5.0f;
    ASSERT_TRUE(p.Run(s)) << c.name;
    for (int o = 0; o < 3; ++o)
      for (float v : p.out[o]) ASSERT_EQ(v, 0.0f) << c.name;
  }
}

TEST(ColourCombinePixels, TheResultDoesNotDependOnTheThreadCount) {
  for (int mode : {0, 1, 2}) {
    Planes p = Seeded(300000, 21);
    ColourCombineSetup s;
    s.mode = mode == 0 ? 0 : 1;
    s.colourSpace = mode == 2 ? 1 : 0;
    s.offset[kRed] = -30.0f;
    s.scale[2] = 1.5f;
    zylar::engine::SetWorkerThreadLimit(1);
    ASSERT_TRUE(p.Run(s));
    // The second run overwrites out, so the single-thread result has to be copied first.
    std::vector<float> one[3] = {p.out[0], p.out[1], p.out[2]};
    zylar::engine::SetWorkerThreadLimit(8);
    ASSERT_TRUE(p.Run(s));
    zylar::engine::SetWorkerThreadLimit(0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.out[c], one[c]) << "mode " << mode;
  }
}

TEST(ColourCombinePixels, OffsetsFollowTheBackgroundsOrTheBlackLevels) {
  const int w = 64, h = 64;
  std::vector<float> planes[4];
  for (int c = 0; c < 4; ++c) planes[c].assign(static_cast<std::size_t>(w) * h, 100.0f * static_cast<float>(c + 1));
  for (int c = 0; c < 4; ++c) planes[c][static_cast<std::size_t>(w) * 32 + 32] = 5000.0f;
  const float* in[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  ColourCombineSetup auto_;
  auto_.mode = 1;
  MeasureChannelOffsets(auto_, in, w, h, true);
  float bg[4], black[4];
  for (int c = 0; c < 4; ++c) {
    // The expected values come from the same engine functions, so this checks which measure is
    // used and with what sign, not the measure itself.
    bg[c] = IPR_PlaneBackground(in[c], w, h, 0);
    black[c] = IPR_PlaneBlackLevel(in[c], w, h);
    EXPECT_EQ(auto_.offset[c], -bg[c]) << c;
  }
  // The pedestal gives back the mean gap between background and black level: a background of 200
  // over a black level of 190 in all three colours would give 10. Luminance, index 0, takes no
  // part.
  EXPECT_FLOAT_EQ(auto_.pedestal,
                  -((black[1] - bg[1]) + (black[2] - bg[2]) + (black[3] - bg[3])) * 0.33333331f);
  ColourCombineSetup plain;
  plain.mode = 1;
  MeasureChannelOffsets(plain, in, w, h, false);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(plain.offset[c], -black[c]) << c;
  EXPECT_EQ(plain.pedestal, 0.0f);
  // RGB measures no black level: the pedestal is the mean background.
  ColourCombineSetup rgb;
  MeasureChannelOffsets(rgb, in, w, h, true);
  EXPECT_EQ(rgb.offset[kLuminance], 0.0f);
  EXPECT_FLOAT_EQ(rgb.pedestal, (bg[1] + bg[2] + bg[3]) * 0.33333331f);
  // A plane too small for a background block takes nothing away.
  ColourCombineSetup tiny;
  MeasureChannelOffsets(tiny, in, 2, 2, true);
  EXPECT_EQ(tiny.offset[kRed], 0.0f);
}

}  // namespace
