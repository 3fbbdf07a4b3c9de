/*
 * Checks the two mosaic-to-colour conversions on small frames held in float vectors: refusal of
 * tiny sizes, the effect of the Bayer column phase, dark frames and a single zero sample. Each
 * test fills a raw frame, passes it with a Planes target and compares chosen output samples or
 * whole planes.
 */
#include "ColourConversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Planes {
  explicit Planes(int w, int h, float fill = -7.0f)
      : r(static_cast<std::size_t>(w * h), fill), g(r), b(r) {}
  // r has to stay first: the constructor fills it and then copies it into g and b, and members are
  // initialised in declaration order.
  std::vector<float> r, g, b;
};

TEST(ColourConversion, FramesUnderTwoPixelsAreRefusedAndLeftAlone) {
  for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{0, 0}, std::pair{-3, 4}}) {
    std::vector<float> raw(8, 50.0f);
    // The buffers have a fixed size of 8 because a refused size cannot give one: -3 * 4 converted
    // to size_t would be enormous.
    Planes out(2, 4);
    EXPECT_FALSE(ConvertBayerMosaic(raw.data(), out.r.data(), out.g.data(), out.b.data(), w, h, 100, 100, 100, 0,
                                    0, 0, 0, 0));
    EXPECT_FALSE(ConvertComplementaryMosaic(raw.data(), out.r.data(), out.g.data(), out.b.data(), w, h, 100, 100,
                                            100, 0, 0, 0, 0, 0));
    EXPECT_EQ(out.r, std::vector<float>(8, -7.0f));
    EXPECT_EQ(raw, std::vector<float>(8, 50.0f));
  }
}

TEST(ColourConversion, BayerColumnPhaseDecidesWhereGreenStarts) {
  // One sample at column 1 of row 0: green with column phase 1, red with 0.
  const int w = 4, h = 4;
  for (int px : {0, 1}) {
    std::vector<float> raw(w * h, 0.0f);
    raw[1] = 1000.0f;
    Planes out(w, h);
    ASSERT_TRUE(ConvertBayerMosaic(raw.data(), out.r.data(), out.g.data(), out.b.data(), w, h, 100, 100, 100, 0, 0,
                                   0, px, 0));
    if (px == 1) {
      // The sample's own colour comes back scaled, here by 0.983 for green; the other colour can
      // only come from samples that are 0.
      EXPECT_EQ(out.g[1], 1000.0f * 0.983f);
      EXPECT_EQ(out.r[1], 0.0f);
    } else {
      EXPECT_EQ(out.r[1], 1000.0f * 0.958f);
      EXPECT_EQ(out.g[1], 0.0f);
    }
  }
}

TEST(ColourConversion, ADarkFrameIsBlackInBothAlgorithms) {
  const int w = 6, h = 8;
  std::vector<float> raw(w * h, 0.0f);
  Planes bayer(w, h), cmyg(w, h);
  ASSERT_TRUE(ConvertBayerMosaic(raw.data(), bayer.r.data(), bayer.g.data(), bayer.b.data(), w, h, 100, 100, 100,
                                 0, 0, 0, 1, 0));
  EXPECT_EQ(bayer.r, std::vector<float>(w * h, 0.0f));
  EXPECT_EQ(bayer.b, std::vector<float>(w * h, 0.0f));
  // Zeroed again so that the second conversion starts from a dark frame whatever the first left in
  // raw.
  std::fill(raw.begin(), raw.end(), 0.0f);
  ASSERT_TRUE(ConvertComplementaryMosaic(raw.data(), cmyg.r.data(), cmyg.g.data(), cmyg.b.data(), w, h, 76.14f,
                                         106.4f, 133.91f, 0, 0, 0, 1, 1));
  for (const std::vector<float>* p : {&cmyg.r, &cmyg.g, &cmyg.b}) {
    for (float v : *p) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LT(v, 1e-5f);
    }
  }
}

TEST(ColourConversion, AZeroSampleIsAGapInBayerAndADarkSampleInTheComplementaryForm) {
  const int w = 8, h = 8;
  std::vector<float> raw(w * h, 400.0f);
  raw[4 * w + 4] = 0.0f;
  // The complementary runs get this copy, taken before the Bayer conversion receives raw.
  std::vector<float> keep = raw;
  Planes bayer(w, h);
  ASSERT_TRUE(ConvertBayerMosaic(raw.data(), bayer.r.data(), bayer.g.data(), bayer.b.data(), w, h, 100, 100, 100,
                                 0, 0, 0, 0, 0));
  // (4, 4) is a green site: its green is its green neighbours' mean, as if missing.
  EXPECT_EQ(bayer.g[4 * w + 4], 400.0f * 0.983f);
  Planes now(w, h), older(w, h);
  ASSERT_TRUE(ConvertComplementaryMosaic(keep.data(), now.r.data(), now.g.data(), now.b.data(), w, h, 100, 100, 100,
                                         0, 0, 0, 0, 0, true));
  ASSERT_TRUE(ConvertComplementaryMosaic(keep.data(), older.r.data(), older.g.data(), older.b.data(), w, h, 100, 100,
                                         100, 0, 0, 0, 0, 0, false));
  // The two runs differ only in the last argument, which changes how the zero sample at (4, 4) is
  // treated.
  EXPECT_NE(now.g[4 * w + 4], older.g[4 * w + 4]);
  EXPECT_EQ(now.g[0], older.g[0]);  // far from it nothing differs
}

}  // namespace
