/*
 * Checks the linear, log and gamma stretch curves: the pixel values they produce, the display
 * levels they set, and the arguments they refuse. The fixture builds one-row images in the
 * engine's shared image table, the tests call IPR_StretchImage on a target and a source handle,
 * then read pixels and level fields back through the slot. Curve results are tabulated first,
 * followed by range and level handling for a separate source, then refusals. A last test calls the
 * curve routines directly on plain float arrays, with no images involved.
 */
#include "engine/Stretch.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

// Starts the engine before a test makes images and afterwards frees whatever is still in the image
// table, so a test may stop early at a failed ASSERT or simply not delete its images without
// passing them on to the next one.
class StretchTest : public ::testing::Test {
 protected:
  void SetUp() override { IPR_Startup(); }
  void TearDown() override {
    for (ImageSlot& s : ImageTable) {
      if (s.key != nullptr) {
        // The free call takes the address of a handle, so it gets a local copy and not the slot's
        // own key field.
        ImageHandle h = s.key;
        IPR_FreeImage(&h);
      }
    }
  }

  // A 1-row mono image holding the given pixels.
  ImageHandle Row(const std::vector<float>& pixels, int colour = 0) {
    const int size[2] = {static_cast<int>(pixels.size()), 1};
    ImageHandle h = nullptr;
    // A fatal ASSERT cannot be used here, because GoogleTest allows it only in functions returning
    // void.
    EXPECT_EQ(IPR_NewImage(size, colour, &h), IPR_OK);
    ImageSlot* s = IPR_FindImageSlot(h);
    // Planes the image does not have are null and skipped, so one loop serves both mono and
    // colour; in a colour image each plane gets the same pixels.
    for (float* p : {s->monoPlane, s->redPlane, s->greenPlane, s->bluePlane}) {
      if (p == nullptr) continue;
      for (std::size_t i = 0; i < pixels.size(); ++i) p[i] = pixels[i];
    }
    return h;
  }
  // Reads the mono plane, so it suits only images made with colour 0.
  static float Px(ImageHandle h, int i) { return IPR_FindImageSlot(h)->monoPlane[i]; }
};

struct CurveCase {
  const char* name;
  int type;
  float gamma;
  int input;
  // Range for the Manual input; the Max Pixel rows leave both at 0, and their results follow from
  // a range of 0 to the largest pixel.
  float low, high;
  int output;
  std::vector<float> pixels;    // the last pixel sets the "Max Pixel" range
  // One value for each entry of pixels, in the same order.
  std::vector<float> expected;
};

TEST_F(StretchTest, CurvesTable) {
  // Linear: 150 in 100..200 is halfway, so 12-bit gives 0.5 * 4095 = 2047.5. Log: the offset from
  // low is divided by the range in logarithms, so 200 in 100..1100 gives 65535 * ln(100) /
  // ln(1000) = 43690, and 101 gives ln(1) = 0. Gamma: the fraction is raised to the power, so 100
  // of 400 at 0.5 gives 0.5 * 255 = 127.5.
  const CurveCase cases[] = {
      {"linear max pixel 8-bit", kStretchLinear, 1, kStretchInputMaxPixel, 0, 0, kStretchOutput8Bit,
       {500, 250, -3, 1000}, {127.5f, 63.75f, 0, 255}},
      {"linear manual 12-bit clips above", kStretchLinear, 1, kStretchInputManual, 100, 200,
       kStretchOutput12Bit, {150, 300, 50, 100}, {2047.5f, 4095, 0, 0}},
      {"linear unlimited", kStretchLinear, 1, kStretchInputMaxPixel, 0, 0, kStretchOutputUnlimited,
       {2000, -1, 4000}, {32767.5f, 0, 65535}},
      {"linear unlimited does not clip above", kStretchLinear, 1, kStretchInputManual, 0, 100,
       kStretchOutputUnlimited, {200, 50}, {131070, 32767.5f}},
      {"log manual 16-bit", kStretchLog, 1, kStretchInputManual, 100, 1100, kStretchOutput16Bit,
       {1100, 101, 100, 50, 200, 5000}, {65535, 0, 0, 0, 43690, 65535}},
      {"log unlimited has scale 1", kStretchLog, 1, kStretchInputManual, 0, 10,
       kStretchOutputUnlimited, {std::exp(3.0f), 0.5f, -4}, {3, 0, 0}},
      {"gamma 0.5 8-bit", kStretchGamma, 0.5f, kStretchInputManual, 0, 400, kStretchOutput8Bit,
       {100, 400, 800, -10}, {127.5f, 255, 255, 0}},
      {"gamma 2 16-bit", kStretchGamma, 2, kStretchInputManual, 0, 400, kStretchOutput16Bit,
       {200, 0}, {16383.75f, 0}},
      {"gamma unlimited tops at 65535", kStretchGamma, 1, kStretchInputManual, 0, 100,
       kStretchOutputUnlimited, {50, 300}, {32767.5f, 65535}},
      {"gamma raises a narrow range to width 1", kStretchGamma, 1, kStretchInputManual, 10, 10.25f,
       kStretchOutput8Bit, {10.5f, 11, 12}, {127.5f, 255, 255}},
  };
  for (const CurveCase& c : cases) {
    ImageHandle h = Row(c.pixels);
    // A zoomed histogram range of the old levels.
    IPR_FindImageSlot(h)->rangeIndex = 2;
    // Target and source are the same image, so the range is taken from the pixels or arguments
    // before the same pixels are overwritten.
    ASSERT_EQ(IPR_StretchImage(h, h, c.type, c.gamma, c.input, c.low, c.high, c.output), IPR_OK)
        << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The tolerance is relative above 1 and absolute below: about 65.5 for an expected 65535,
      // but 0.001 for an expected 0.
      EXPECT_NEAR(Px(h, static_cast<int>(i)), c.expected[i], 1e-3 * std::max(1.0f, c.expected[i]))
          << c.name << " pixel " << i;
    }
    ImageSlot* s = IPR_FindImageSlot(h);
    // Unlimited output is left out because its levels depend on the curve and the stretch mode;
    // UnlimitedOutputLevels covers it.
    if (c.output != kStretchOutputUnlimited) {
      EXPECT_EQ(s->displayLow, 0.0f) << c.name;
      EXPECT_EQ(s->displayHigh, IPR_StretchOutputTop(c.output)) << c.name;
      EXPECT_EQ(s->levelsFixed, 1) << c.name;
    }
    EXPECT_EQ(s->histogramDirty, 1);
    EXPECT_EQ(s->displayDirty, 1);
    // New pixel values: the histogram shows its automatic range again.
    EXPECT_EQ(s->rangeIndex, 0) << c.name;
    IPR_DeleteImage(&h);
  }
}

TEST_F(StretchTest, ScreenRangeComesFromTheSourceAndAllPlanesChange) {
  // The target has three pixels and the source one: the source supplies only the levels. With
  // 20..40, pixel 30 becomes (30 - 20) / 20 * 255 = 127.5.
  ImageHandle target = Row({20, 30, 40}, 1);
  ImageHandle source = Row({0});
  ImageSlot* src = IPR_FindImageSlot(source);
  src->displayLow = 20;
  src->displayHigh = 40;
  // Cleared first, so that finding 1 below proves the call marked the source as well as changing
  // the target.
  src->histogramDirty = src->displayDirty = 0;
  ASSERT_EQ(IPR_StretchImage(target, source, kStretchLinear, 1, kStretchInputScreen, 0, 0,
                             kStretchOutput8Bit),
            IPR_OK);
  ImageSlot* t = IPR_FindImageSlot(target);
  for (float* p : {t->redPlane, t->greenPlane, t->bluePlane}) {
    EXPECT_FLOAT_EQ(p[0], 0);
    EXPECT_FLOAT_EQ(p[1], 127.5f);
    EXPECT_FLOAT_EQ(p[2], 255);
  }
  EXPECT_EQ(src->histogramDirty, 1);
  EXPECT_EQ(src->displayDirty, 1);
  EXPECT_EQ(src->displayLow, 20);  // the source's levels stay
}

TEST_F(StretchTest, UnlimitedOutputLevels) {
  // Linear: levels unchanged, not fixed.
  ImageHandle lin = Row({10, 100});
  ImageSlot* l = IPR_FindImageSlot(lin);
  l->displayLow = 3;
  l->displayHigh = 7;
  ASSERT_EQ(IPR_StretchImage(lin, lin, kStretchLinear, 1, kStretchInputMaxPixel, 0, 0,
                             kStretchOutputUnlimited),
            IPR_OK);
  EXPECT_EQ(l->displayLow, 3);
  EXPECT_EQ(l->displayHigh, 7);
  EXPECT_EQ(l->levelsFixed, 0);

  // Log: a Manual target's own levels go through the curve.
  ImageHandle lg = Row({1, 2});
  ImageSlot* g = IPR_FindImageSlot(lg);
  g->stretchMode = kStretchModeManual;
  g->rangeIndex = 2;  // a Manual image keeps its histogram range
  // Chosen so that subtracting the low bound 1 leaves e and e^4, whose logarithms are exactly the
  // 1 and 4 expected below.
  g->displayLow = 1 + std::exp(1.0f);
  g->displayHigh = 1 + std::exp(4.0f);
  ASSERT_EQ(IPR_StretchImage(lg, lg, kStretchLog, 1, kStretchInputManual, 1, 100,
                             kStretchOutputUnlimited),
            IPR_OK);
  EXPECT_NEAR(g->displayLow, 1, 1e-5);
  EXPECT_NEAR(g->displayHigh, 4, 1e-5);
  EXPECT_EQ(g->levelsFixed, 1);
  EXPECT_EQ(g->rangeIndex, 2);
  // Not Manual: levels stay.
  ImageHandle lg2 = Row({1, 2});
  ImageSlot* g2 = IPR_FindImageSlot(lg2);
  // Had this level gone through the curve, it would have become ln(49), about 3.9.
  g2->displayLow = 50;
  ASSERT_EQ(IPR_StretchImage(lg2, lg2, kStretchLog, 1, kStretchInputManual, 1, 100,
                             kStretchOutputUnlimited),
            IPR_OK);
  EXPECT_EQ(g2->displayLow, 50);
  EXPECT_EQ(g2->levelsFixed, 0);

  // Gamma: the source's levels through the curve into the target.
  ImageHandle gt = Row({0, 1});
  ImageHandle gs = Row({0});
  ImageSlot* s = IPR_FindImageSlot(gs);
  // With gamma 0.5 over 0..400, 100 becomes sqrt(0.25) * 65535 = 32767.5 and 400 becomes 65535.
  // The target is a separate image, so the check shows where the converted levels are stored.
  s->displayLow = 100;
  s->displayHigh = 400;
  ASSERT_EQ(IPR_StretchImage(gt, gs, kStretchGamma, 0.5f, kStretchInputManual, 0, 400,
                             kStretchOutputUnlimited),
            IPR_OK);
  ImageSlot* t = IPR_FindImageSlot(gt);
  EXPECT_NEAR(t->displayLow, 32767.5f, 1e-2);
  EXPECT_NEAR(t->displayHigh, 65535, 1e-2);
  EXPECT_EQ(t->levelsFixed, 1);
}

TEST_F(StretchTest, RefusalsLeaveThePixels) {
  struct Bad {
    const char* name;
    int type, input;
    float low, high;
    int output;
    ImageStatus status;
  };
  // A limited log output divides by ln(high - low): a width of 1 gives ln(1) = 0, and a width of
  // 0.5 gives a negative divisor. The linear rows fail on a width of zero, given directly or
  // through an image whose largest pixel is 0.
  const Bad cases[] = {
      {"linear zero width", kStretchLinear, kStretchInputManual, 5, 5, kStretchOutput8Bit,
       IPR_E_ARGUMENT},
      {"linear all-zero max pixel", kStretchLinear, kStretchInputMaxPixel, 0, 0, kStretchOutput8Bit,
       IPR_E_ARGUMENT},
      {"log range 1 into 8-bit", kStretchLog, kStretchInputManual, 5, 6, kStretchOutput8Bit,
       IPR_E_ARGUMENT},
      {"log range below 1 into 16-bit", kStretchLog, kStretchInputManual, 5, 5.5f,
       kStretchOutput16Bit, IPR_E_ARGUMENT},
      {"non-finite range", kStretchLinear, kStretchInputManual, 0, INFINITY, kStretchOutput8Bit,
       IPR_E_ARGUMENT},
      {"unknown curve", 3, kStretchInputManual, 0, 10, kStretchOutput8Bit, IPR_E_ARGUMENT},
      {"unknown input", kStretchLinear, 3, 0, 10, kStretchOutput8Bit, IPR_E_ARGUMENT},
      {"unknown output", kStretchLinear, kStretchInputManual, 0, 10, 4, IPR_E_ARGUMENT},
  };
  for (const Bad& c : cases) {
    ImageHandle h = Row({0, 0});
    ImageSlot* s = IPR_FindImageSlot(h);
    // The Max Pixel row needs an all-zero image to be refused; the other rows get a nonzero pixel,
    // so that an unwanted write would show.
    s->monoPlane[1] = c.input == kStretchInputMaxPixel ? 0.0f : 7.0f;
    // Marker values, set before the call to show that a refusal changes neither the levels nor the
    // histogram range.
    s->displayHigh = 1234;
    s->rangeIndex = 2;
    EXPECT_EQ(IPR_StretchImage(h, h, c.type, 1, c.input, c.low, c.high, c.output), c.status)
        << c.name;
    EXPECT_EQ(Px(h, 1), c.input == kStretchInputMaxPixel ? 0.0f : 7.0f) << c.name;
    EXPECT_EQ(s->displayHigh, 1234) << c.name;
    EXPECT_EQ(s->rangeIndex, 2) << c.name;  // the histogram zoom stays
    IPR_DeleteImage(&h);
  }
  // The log curve into an unlimited output has no division: a narrow range works.
  ImageHandle h = Row({5, 5 + std::exp(2.0f)});
  EXPECT_EQ(IPR_StretchImage(h, h, kStretchLog, 1, kStretchInputManual, 5, 5.5f,
                             kStretchOutputUnlimited),
            IPR_OK);
  // The offset e^2 gives 2 although it lies far beyond the range width of 0.5, so high does not
  // clip here.
  EXPECT_NEAR(Px(h, 1), 2, 1e-5);

  ImageHandle none = nullptr;
  EXPECT_EQ(IPR_StretchImage(none, h, kStretchLinear, 1, kStretchInputManual, 0, 1,
                             kStretchOutput8Bit),
            IPR_E_HANDLE);
  EXPECT_EQ(IPR_StretchImage(h, none, kStretchLinear, 1, kStretchInputManual, 0, 1,
                             kStretchOutput8Bit),
            IPR_E_HANDLE);
}

TEST(StretchCurves, RoutinesClipAndGuard) {
  float v[4] = {-2, 0, 1, 50};
  // The offset 1 is added before the logarithm: 1 becomes 10 * ln(2), about 6.93, while 50 would
  // reach 10 * ln(51), about 39.3, and is cut to 20.
  IPR_StretchLog(v, 4, 10, 1, 20);  // ln of 1 for v + 1 <= 0
  EXPECT_FLOAT_EQ(v[0], 0);
  EXPECT_FLOAT_EQ(v[1], 0);
  EXPECT_FLOAT_EQ(v[2], static_cast<float>(10 * std::log(2.0)));
  EXPECT_FLOAT_EQ(v[3], 20);

  float g[2] = {3, 9};
  IPR_StretchGamma(g, 2, 1, 4, 4, 255);  // high == low: nothing happens
  EXPECT_EQ(g[0], 3);
  EXPECT_EQ(g[1], 9);
  float one = 3;
  // 3 lies halfway between 1 and 5, so gamma 2 gives 0.5 * 0.5 * 100 = 25.
  IPR_StretchGammaValue(&one, 2, 5, 1, 100);
  EXPECT_FLOAT_EQ(one, 25);

  float lin[3] = {std::nanf(""), -1, 1e30f};
  // 1e30 * 1e10 is 1e40, beyond the float range, so the clip has to come before the conversion
  // back to float. NaN must come out as 0, since it would fail any equality check.
  IPR_StretchLinear(lin, 3, 1e10, 0, FLT_MAX);
  EXPECT_EQ(lin[0], 0);
  EXPECT_EQ(lin[1], 0);
  EXPECT_EQ(lin[2], FLT_MAX);  // clipped in double, no infinity
  // The unlimited top is FLT_MAX; 65535 is only the scale of that output, which is why a linear
  // stretch can exceed it.
  EXPECT_EQ(IPR_StretchOutputTop(kStretchOutputUnlimited), 3.4028235e38f);
}

}  // namespace
