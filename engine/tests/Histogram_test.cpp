/*
 * Tests the image histogram and the screen stretch built on it. An image is sampled over its
 * central region, the samples give a mean, a sigma and bin counts, and the stretch presets turn
 * those into a black and a white display level. Results live in the image's slot, so the tests
 * read and write slot fields directly and rely on a dirty flag to decide when the counts are
 * redone. The normal distribution functions are tested apart, without a fixture; the other tests
 * start the library, set its parameters and shut it down around each case.
 */
#include "engine/Histogram.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "support/TestImage.h"

namespace {

class HistogramTest : public ::testing::Test, public zylar::testing::TestImages {
 protected:
  // The stretch factors are globals, and one test overwrites them with zeros, so they are computed
  // again before each test. The shape gives 176 bins and bars 80 units tall, hence the last bin
  // 175 and the top byte 79 in the expectations below.
  void SetUp() override {
    IPR_Startup();
    const int shape[2] = {176, 80};
    IPR_SetParameters(1, shape, 0);
    for (int p = 0; p < 3; ++p)
      IPR_UpdateStretchFactors(p);
  }
  // Images go first, while the library that holds their slots is still running.
  void TearDown() override {
    DeleteAll();
    IPR_Shutdown();
  }


  ImageHandle Flat(int w, int h, float v) {
    return Mono(w, h, [v](int, int) { return v; });
  }

  ImageSlot* Slot(ImageHandle h) { return IPR_FindImageSlot(h); }

  // Calling this again on the same image recounts only if the slot has become dirty, which several
  // tests use after changing a range. It checks with EXPECT because the ASSERT macros return void
  // and cannot be used in a function that returns a pointer.
  ImageSlot* Ensure(ImageHandle h) {
    ImageSlot* s = Slot(h);
    EXPECT_EQ(IPR_EnsureHistogram(s), IPR_OK);
    return s;
  }

};

// ------------------------------------------------------------ normal distribution

TEST(NormalDistribution, QuantileTable) {
  struct Row {
    double p;
    double expected;
    double tolerance;
  };
  // The rows cover the centre, both sides and the far lower tail, where p = 1e-10 still has to
  // give about -6.36. Tolerances are absolute, in units of sigma.
  const Row rows[] = {
      {0.5, 0.0, 1e-7},
      {0.97725, 2.0000024, 1e-5},
      {0.841344746068543, 1.0, 1e-6},
      {0.001349898031630095, -3.0, 1e-6},
      {1e-10, -6.361340902404056, 1e-5},
      {0.999999, 4.753424308822899, 1e-5},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(IPR_NormalQuantile(r.p), r.expected, r.tolerance) << "p = " << r.p;
}

TEST(NormalDistribution, QuantileOutsideTheOpenIntervalSaturates) {
  // The ends give the largest finite float instead of infinity, so a factor stored as float stays
  // finite. NaN is neither below nor above the interval and comes back as NaN.
  EXPECT_EQ(IPR_NormalQuantile(0.0), -FLT_MAX);
  EXPECT_EQ(IPR_NormalQuantile(-0.3), -FLT_MAX);
  EXPECT_EQ(IPR_NormalQuantile(1.0), FLT_MAX);
  EXPECT_EQ(IPR_NormalQuantile(1.2), FLT_MAX);
  EXPECT_TRUE(std::isnan(IPR_NormalQuantile(std::nan(""))));
}

TEST(NormalDistribution, CdfKnownValuesInAllThreeRanges) {
  struct Row {
    double x;
    double expected;
  };
  const Row rows[] = {
      {0.0, 0.5},
      {0.5, 0.6914624612740131},        // inner range
      {-0.66, 0.25462691467133614},
      {1.0, 0.8413447460685429},        // middle range
      {-3.0, 0.0013498980316300933},
      {5.0, 0.9999997133484281},
      {-7.0, 1.279812543885835e-12},    // outer range
      {-10.0, 7.61985302416047e-24},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(IPR_NormalCdf(r.x) / r.expected, 1.0, 1e-12) << "x = " << r.x;
  EXPECT_EQ(IPR_NormalCdf(INFINITY), 1.0);
  EXPECT_EQ(IPR_NormalCdf(-INFINITY), 0.0);
}

TEST(NormalDistribution, QuantileInvertsTheCdf) {
  // Above 6 the upper tail 1 - p is lost in double precision.
  for (double x = -8.0; x <= 6.0; x += 0.37) {
    const double p = IPR_NormalCdf(x);
    // The allowed error grows with x beyond 1: at x = -8 it is 8e-5, near 0 it is 1e-5.
    EXPECT_NEAR(IPR_NormalQuantile(p), x, 1e-5 * std::max(1.0, std::fabs(x))) << "x = " << x;
  }
}

TEST(NormalDistribution, PolyEvalIsHorner) {
  // Coefficients run from the lowest power up: 1 - 2*2 + 0.5*4 + 3*8 = 23. With a count of 1 only
  // the constant is used, so x has no effect.
  const double c[4] = {1.0, -2.0, 0.5, 3.0};
  EXPECT_DOUBLE_EQ(IPR_PolyEval(c, 4, 2.0), 1.0 - 4.0 + 2.0 + 24.0);
  EXPECT_DOUBLE_EQ(IPR_PolyEval(c, 1, 7.0), 1.0);
}

TEST_F(HistogramTest, DefaultPercentagesGiveTheSigmaFactors) {
  // Factors are multiples of sigma added to the mean, one pair per sigma preset in the order Low,
  // Medium, High. A black level factor of -0.33 therefore puts black a third of a sigma below the
  // mean.
  const float low[3] = {-0.33f, -0.17f, -0.17f};
  const float high[3] = {4.00f, 2.00f, 1.00f};
  for (int p = 0; p < 3; ++p) {
    EXPECT_NEAR(StretchLowFactor[p], low[p], 0.005) << p;
    EXPECT_NEAR(StretchHighFactor[p], high[p], 0.005) << p;
  }
  const float before = StretchLowFactor[0];
  // Only presets 0 to 2 have factors, so an index on either side of that must leave the table as
  // it was.
  IPR_UpdateStretchFactors(3);
  IPR_UpdateStretchFactors(-1);
  EXPECT_EQ(StretchLowFactor[0], before);
}

// ------------------------------------------------------------ sampling

TEST_F(HistogramTest, SampleStepTable) {
  struct Row {
    int fast, width, height, step;
  };
  // In fast mode the step is the pixel count divided by a million, rounded down but at least 1:
  // 4096 x 4096 is 16777216 pixels, step 16. The last row, 46340 x 46340 = 2147395600, is the
  // largest square whose pixel count still fits a signed 32-bit int. With fast mode off the step
  // stays 1 at any size.
  const Row rows[] = {
      {1, 1000, 1000, 1}, {1, 2000, 1000, 2}, {1, 999, 999, 1}, {1, 4096, 4096, 16},
      {1, 1, 1, 1},       {0, 4096, 4096, 1}, {1, 46340, 46340, 2147},
  };
  for (const Row& r : rows) {
    const int shape[2] = {176, 80};
    IPR_SetParameters(r.fast, shape, 0);
    ImageSlot s{};
    s.width = r.width;
    s.height = r.height;
    EXPECT_EQ(IPR_SampleStep(&s), r.step) << r.width << "x" << r.height;
  }
}

TEST_F(HistogramTest, CentralRegionOfSmallImagesIsTheWholeImage) {
  // The border left out on each side is a sixth of the dimension, rounded down. For 2 and 5 that
  // is 0, so no pixel is dropped.
  for (int n : {2, 5}) {
    ImageSlot* s = Ensure(Mono(n, n, [](int x, int y) { return float(x + y); }));
    EXPECT_EQ(s->sampleCount, n * n) << n;
  }
}

TEST_F(HistogramTest, BorderPixelsAreNotSampled) {
  // 12 x 12: rows and columns 2..9 are the central region.
  ImageSlot* s = Ensure(Mono(12, 12, [](int x, int y) {
    const bool inside = x >= 2 && x < 10 && y >= 2 && y < 10;
    return inside ? 10.0f : 1e6f;
  }));
  EXPECT_EQ(s->sampleCount, 64);
  // The top of range 0 is the largest sample plus one percent: 10 * 1.01 = 10.1. A single border
  // pixel among the samples would push it to about a million.
  EXPECT_FLOAT_EQ(s->rangeHigh[0], 10.1f);
  EXPECT_FLOAT_EQ(s->mean, 10.0f);
}

TEST_F(HistogramTest, FastSamplingStepsRowsAndColumns) {
  // 2000 x 1000 is two million pixels, so the step is 2. The borders are 2000 / 6 = 333 columns
  // and 1000 / 6 = 166 rows, and the step applies along both axes, leaving about a quarter of the
  // central pixels.
  ImageSlot* s = Ensure(Flat(2000, 1000, 7.0f));
  // rows 166, 168, .. 832; columns 333, 335, .. 1665.
  EXPECT_EQ(s->sampleCount, 334 * 667);
}

TEST_F(HistogramTest, MeanAndSigmaOfTheCentralSamples) {
  ImageSlot* s = Ensure(Mono(6, 6, [](int x, int y) { return float(x * x + 3 * y); }));
  double sum = 0, sq = 0;
  int n = 0;
  // The border of a 6 x 6 image is one pixel, so the reference loop covers 1..4 in both
  // directions.
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 5; ++x) {
      const double v = x * x + 3 * y;
      sum += v;
      sq += v * v;
      ++n;
    }
  const double mean = sum / n;
  EXPECT_EQ(s->sampleCount, n);
  EXPECT_FLOAT_EQ(s->mean, float(mean));
  // Sigma is the population form, dividing by n and not by n - 1.
  EXPECT_FLOAT_EQ(s->sigma, float(std::sqrt(sq / n - mean * mean)));
  EXPECT_FLOAT_EQ(s->rangeHigh[0], float(28.0 * 1.01));  // 4*4 + 3*4
}

TEST_F(HistogramTest, ColourSampleIsTheLargestChannel) {
  const int size[2] = {3, 3};
  ImageHandle h = nullptr;
  ASSERT_EQ(IPR_NewImage(size, 1, &h), IPR_OK);
  Adopt(h);
  ImageSlot* s = Slot(h);
  // The maximum is taken pixel by pixel. Eight pixels give 20 from blue and the middle one gives
  // 50 from green, so the mean is 210 / 9, which no single plane would produce.
  for (int i = 0; i < 9; ++i) {
    s->redPlane[i] = 10.0f;
    s->greenPlane[i] = (i == 4) ? 50.0f : 1.0f;
    s->bluePlane[i] = 20.0f;
  }
  Ensure(h);
  EXPECT_FLOAT_EQ(s->rangeHigh[0], 50.5f);
  EXPECT_FLOAT_EQ(s->mean, (8 * 20.0f + 50.0f) / 9);
}

TEST_F(HistogramTest, HistogramIsRecomputedOnlyWhenDirty) {
  ImageHandle h = Flat(12, 12, 5.0f);
  ImageSlot* s = Ensure(h);
  ASSERT_FLOAT_EQ(s->mean, 5.0f);
  // Writing to the plane directly does not mark the slot dirty, so the old statistics must remain
  // until the slot is invalidated. Code that changes pixels this way has to call
  // IPR_InvalidateSlot itself.
  for (int i = 0; i < 144; ++i)
    s->monoPlane[i] = 9.0f;
  Ensure(h);
  EXPECT_FLOAT_EQ(s->mean, 5.0f);  // pixels changed behind the store's back
  IPR_InvalidateSlot(s);
  Ensure(h);
  EXPECT_FLOAT_EQ(s->mean, 9.0f);
  EXPECT_FLOAT_EQ(s->rangeHigh[0], 9.09f);
}

// ------------------------------------------------------------ degenerate data

TEST_F(HistogramTest, FlatImageHasOneBinAndSigmaZero) {
  ImageHandle h = Flat(30, 30, 100.0f);
  ImageSlot* s = Ensure(h);
  EXPECT_FLOAT_EQ(s->rangeLow[0], 0.0f);
  EXPECT_FLOAT_EQ(s->rangeHigh[0], 101.0f);
  EXPECT_EQ(s->sigma, 0.0f);
  int used = 0;
  for (int b = 0; b < s->binCount; ++b)
    used += s->bins[b] != 0;
  EXPECT_EQ(used, 1);
  // The value 100 in a range of 0..101 falls at 100 * 176 / 101 = 174.26, so bin 174 and not the
  // last one.
  EXPECT_EQ(s->bins[174], s->sampleCount);
  for (int mode : {kStretchLow, kStretchMedium, kStretchHigh}) {
    ScreenStretchState st{};
    st.mode = mode;
    ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetMode, &st), IPR_OK);
    // With sigma 0 both levels land on the mean. An empty interval cannot be displayed, so white
    // is moved to black + 255, here 355.
    EXPECT_FLOAT_EQ(st.low, 100.0f) << mode;
    EXPECT_FLOAT_EQ(st.high, 355.0f) << mode;
    EXPECT_FLOAT_EQ(s->displayLow, 100.0f);
    EXPECT_FLOAT_EQ(s->displayHigh, 355.0f);
  }
}

TEST_F(HistogramTest, AllZeroImageGivesMaxValZeroTo255) {
  ImageHandle h = Flat(10, 10, 0.0f);
  ScreenStretchState st{};
  st.mode = kStretchMaxVal;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetMode, &st), IPR_OK);
  ImageSlot* s = Slot(h);
  EXPECT_EQ(s->rangeLow[0], 0.0f);
  EXPECT_EQ(s->rangeHigh[0], 0.0f);
  EXPECT_EQ(s->bins[0], s->sampleCount);
  EXPECT_EQ(st.low, 0.0f);
  EXPECT_EQ(st.high, 255.0f);
  // The range 0..0 has no width, so every level maps to bin 0, even the white level of 255.
  EXPECT_EQ(st.lowBin, 0);
  EXPECT_EQ(st.highBin, 0);
}

TEST_F(HistogramTest, FactorsOfZeroGiveMeanToMeanPlus255) {
  // Sigma is not zero here, unlike in the flat image; the zero factors alone make black and white
  // meet. Samples are columns 1..7, so the mean is 40 and the levels become 40 and 295.
  for (int p = 0; p < 3; ++p)
    StretchLowFactor[p] = StretchHighFactor[p] = 0.0f;
  ImageHandle h = Mono(9, 9, [](int x, int) { return float(10 * x); });
  ScreenStretchState st{};
  st.mode = kStretchMedium;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetMode, &st), IPR_OK);
  const float mean = Slot(h)->mean;
  EXPECT_FLOAT_EQ(st.low, mean);
  EXPECT_FLOAT_EQ(st.high, mean + 255.0f);
}

// A single NaN pixel must not turn the mean (and with it every sigma preset)
// into NaN; an infinite pixel must not stretch range 0 to infinity.
TEST_F(HistogramTest, NonFiniteSamplesStayOutOfRangeAndStatistics) {
  ImageSlot* s = Ensure(Mono(5, 5, [](int x, int y) {
    if (x == 1 && y == 1) return std::nanf("");
    if (x == 2 && y == 2) return INFINITY;
    return 10.0f;
  }));
  // Both odd pixels still count as samples and still occupy a bin, but the mean, sigma and range
  // come from the other 23. Those lie in bin 174 (10 * 176 / 10.1), which leaves the two end bins
  // to the NaN and the infinity.
  EXPECT_EQ(s->sampleCount, 25);
  EXPECT_FLOAT_EQ(s->mean, 10.0f);
  EXPECT_EQ(s->sigma, 0.0f);
  EXPECT_FLOAT_EQ(s->rangeHigh[0], 10.1f);
  EXPECT_EQ(s->bins[0], 1);                   // the NaN
  EXPECT_EQ(s->bins[s->binCount - 1], 1);     // the infinity
}

// ------------------------------------------------------------ bins and percentiles

TEST_F(HistogramTest, LevelToBinTable) {
  // A bare slot is enough, since these conversions read only its range and bin count. With 100
  // bins over 100..200 a bin is one level wide, and they use the range picked by rangeIndex, not
  // range 0.
  ImageSlot s{};
  s.binCount = 100;
  s.rangeIndex = 1;
  s.rangeLow[1] = 100.0f;
  s.rangeHigh[1] = 200.0f;
  struct Row {
    float level;
    int bin;
  };
  // Bins are clamped at both ends: 200 would compute as bin 100 and becomes 99. NaN has no place
  // in the range and goes to bin 0.
  const Row rows[] = {{100.0f, 0},  {150.5f, 50},     {199.99f, 99},     {200.0f, 99},
                      {1e30f, 99},  {-5.0f, 0},       {INFINITY, 99},    {-INFINITY, 0},
                      {std::nanf(""), 0}};
  for (const Row& r : rows)
    EXPECT_EQ(IPR_LevelToBin(&s, r.level), r.bin) << r.level;
  EXPECT_FLOAT_EQ(IPR_BinToLevel(&s, 25.0f), 125.0f);
  EXPECT_FLOAT_EQ(IPR_BinsPerLevel(&s), 1.0f);
  // A range without width gives 0 bins per level instead of a division by zero.
  s.rangeHigh[1] = 100.0f;
  EXPECT_EQ(IPR_BinsPerLevel(&s), 0.0f);
  EXPECT_EQ(IPR_LevelToBin(&s, 150.0f), 0);
}

TEST_F(HistogramTest, PercentileWithEverySampleInBinZero) {
  ImageHandle h = Mono(8, 8, [](int x, int y) { return float(x + y); });
  ImageSlot* s = Ensure(h);
  // Ranges other than 0 take their bounds from the display levels when they are selected. The
  // samples are at most 12, far below 1000, so the recount puts all of them in bin 0.
  s->displayLow = 1000.0f;
  s->displayHigh = 2000.0f;
  int index = 1;
  ASSERT_EQ(IPR_SetHistogramRange(h, &index), IPR_OK);
  Ensure(h);
  ASSERT_EQ(s->bins[0], s->sampleCount);
  const float binWidth = 1000.0f / 176.0f;
  float level = -1.0f;
  // The level reported lies two bin widths above the start of the bin where the fraction is
  // reached: 1000 + 2 * 5.68 = 1011.36. The third argument scales the whole level, not just its
  // distance from the range start.
  EXPECT_FLOAT_EQ(IPR_PercentileLevel(s, 0.0001f, 1.0f, &level), 1000.0f + 2 * binWidth);
  EXPECT_FLOAT_EQ(level, 1000.0f + 2 * binWidth);
  EXPECT_FLOAT_EQ(IPR_PercentileLevel(s, 0.999f, 1.05f, &level), (1000.0f + 2 * binWidth) * 1.05f);
  // A fraction of 0 gives level 0, not the low end of the range, which is 1000 here.
  EXPECT_EQ(IPR_PercentileLevel(s, 0.0f, 1.0f, &level), 0.0f);
  EXPECT_EQ(level, 0.0f);
  ScreenStretchState st{};
  st.mode = kStretchMoon;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetMode, &st), IPR_OK);
  EXPECT_FLOAT_EQ(st.low, 1000.0f + 2 * binWidth);
}

TEST_F(HistogramTest, PresetTable) {
  // 60 x 60 ramp: the central 40 x 40 samples are 10..49 in x.
  ImageHandle h = Mono(60, 60, [](int x, int) { return float(x); });
  ImageSlot* s = Ensure(h);
  const float mean = s->mean, sigma = s->sigma, top = s->rangeHigh[0];
  ASSERT_FLOAT_EQ(top, 49.0f * 1.01f);
  ASSERT_NEAR(mean, 29.5f, 1e-4);
  // Percentile levels are taken with a factor of 1, so the table can apply the 1.05 and 1.3 of the
  // white levels itself. Moon and Planet share the same white percentile.
  float moonLow = 0, moonHigh = 0, planetLow = 0, planetHigh = 0;
  IPR_PercentileLevel(s, 0.0001f, 1.0f, &moonLow);
  IPR_PercentileLevel(s, 0.999f, 1.0f, &moonHigh);
  IPR_PercentileLevel(s, 0.25f, 1.0f, &planetLow);
  planetHigh = moonHigh;
  struct Row {
    int mode;
    float low, high;
  };
  // Sigma of the ramp is about 11.54. Low gives 29.5 + 4 * 11.54 = 75.7 and is cut to the range
  // top of 49.49; High gives 29.5 + 11.54 = 41.0 and is kept. The percentile rows have no such
  // cap, so their white level may lie above the range.
  const Row rows[] = {
      {kStretchLow, std::max(0.0f, StretchLowFactor[0] * sigma + mean),
       std::min(top, StretchHighFactor[0] * sigma + mean)},
      {kStretchMedium, std::max(0.0f, StretchLowFactor[1] * sigma + mean),
       std::min(top, StretchHighFactor[1] * sigma + mean)},
      {kStretchHigh, std::max(0.0f, StretchLowFactor[2] * sigma + mean),
       std::min(top, StretchHighFactor[2] * sigma + mean)},
      {kStretchMoon, moonLow, moonHigh * 1.05f},
      {kStretchPlanet, planetLow, planetHigh * 1.3f},
      {kStretchMaxVal, 0.0f, top},
  };
  for (const Row& r : rows) {
    ScreenStretchState st{};
    st.mode = r.mode;
    ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetMode, &st), IPR_OK);
    EXPECT_FLOAT_EQ(st.low, r.low) << IPR_ScreenStretchName(r.mode);
    EXPECT_FLOAT_EQ(st.high, r.high) << IPR_ScreenStretchName(r.mode);
    EXPECT_EQ(s->stretchMode, r.mode);
    EXPECT_EQ(st.lowBin, IPR_LevelToBin(s, st.low));
    EXPECT_EQ(st.highBin, IPR_LevelToBin(s, st.high));
  }
  // The Low preset's white level is capped at the range top, High's is not.
  EXPECT_FLOAT_EQ(rows[0].high, top);
  EXPECT_LT(rows[2].high, top);
  // Planet: a quarter of 10..49 lies below 20.
  EXPECT_NEAR(planetLow, 20.0f, 0.7f);
}

TEST_F(HistogramTest, PresetNames) {
  // The position in this list is the numeric value of the mode, so reordering the modes breaks the
  // names. Numbers outside 0..6 give an empty string.
  const char* names[7] = {"Low", "Medium", "High", "Moon", "Planet", "Max Val", "Manual"};
  for (int p = 0; p < 7; ++p)
    EXPECT_EQ(IPR_ScreenStretchName(p), names[p]);
  EXPECT_TRUE(IPR_ScreenStretchName(7).empty());
  EXPECT_TRUE(IPR_ScreenStretchName(-1).empty());
}

// ------------------------------------------------------------ operations

TEST_F(HistogramTest, OperationTable) {
  ImageHandle h = Mono(60, 60, [](int x, int) { return float(x); });
  ImageSlot* s = Slot(h);

  ScreenStretchState st{};
  // The steps below build on each other: each one starts from the slot and record that the
  // previous one left. An image with no stretch so far starts with Medium.
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpInit, &st), IPR_OK);
  EXPECT_EQ(st.valid, 1);
  EXPECT_EQ(st.mode, kStretchMedium);
  EXPECT_EQ(s->displayLow, st.low);
  EXPECT_EQ(s->displayHigh, st.high);

  // Setting levels by hand switches both the record and the image to Manual, so the preset no
  // longer determines them.
  st.low = 5.0f;
  st.high = 50.0f;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpSetLevels, &st), IPR_OK);
  EXPECT_EQ(st.mode, kStretchManual);
  EXPECT_EQ(s->stretchMode, kStretchManual);
  EXPECT_EQ(s->displayLow, 5.0f);
  EXPECT_EQ(s->displayHigh, 50.0f);
  EXPECT_EQ(st.lowBin, IPR_LevelToBin(s, 5.0f));

  // Manual: op 0 copies the image's levels into the record.
  ScreenStretchState fresh{};
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpInit, &fresh), IPR_OK);
  EXPECT_EQ(fresh.mode, kStretchManual);
  EXPECT_EQ(fresh.low, 5.0f);
  EXPECT_EQ(fresh.high, 50.0f);

  // For the two bin operations the bin is the input and the level the output, the reverse of the
  // other operations.
  st.lowBin = 10;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpLowFromBin, &st), IPR_OK);
  EXPECT_FLOAT_EQ(s->displayLow, IPR_BinToLevel(s, 10.0f));
  EXPECT_EQ(st.low, s->displayLow);
  st.highBin = 100;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpHighFromBin, &st), IPR_OK);
  EXPECT_FLOAT_EQ(s->displayHigh, IPR_BinToLevel(s, 100.0f));

  // op 3 with a computed preset writes that preset's levels.
  st.mode = kStretchMaxVal;
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpApply, &st), IPR_OK);
  EXPECT_EQ(s->displayLow, 0.0f);
  EXPECT_FLOAT_EQ(s->displayHigh, s->rangeHigh[0]);
  // The white level equals the range top, which would compute as bin 176 and is clamped to the
  // last bin.
  EXPECT_EQ(st.highBin, 175);

  // op 1 takes the image's preset and levels.
  ScreenStretchState other{};
  other.mode = kStretchLow;
  // The record arrives asking for Low, but a refresh copies from the image to the record, so that
  // request is overwritten.
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpRefresh, &other), IPR_OK);
  EXPECT_EQ(other.mode, kStretchMaxVal);
  EXPECT_FLOAT_EQ(other.high, s->rangeHigh[0]);

  // Unknown operations do nothing.
  ScreenStretchState before = other;
  ASSERT_EQ(IPR_ScreenStretch(h, 9, &other), IPR_OK);
  EXPECT_EQ(std::memcmp(&before, &other, sizeof other), 0);
  EXPECT_EQ(s->stretchMode, kStretchMaxVal);
}

TEST_F(HistogramTest, PermanentStretchLevelsSurviveTheNextScreenStretch) {
  ImageHandle h = Mono(20, 20, [](int x, int y) { return float(x * y); });
  ImageSlot* s = Slot(h);
  s->displayLow = 0.0f;
  s->displayHigh = 255.0f;
  // The flag works once: the next screen stretch keeps the levels, turns the image to Manual and
  // clears it. After that, Manual mode is what protects them.
  s->levelsFixed = 1;
  ScreenStretchState st{};
  ASSERT_EQ(IPR_ScreenStretch(h, kStretchOpRefresh, &st), IPR_OK);
  EXPECT_EQ(st.mode, kStretchManual);
  EXPECT_EQ(s->levelsFixed, 0);
  EXPECT_EQ(s->stretchMode, kStretchManual);
  EXPECT_EQ(s->displayLow, 0.0f);
  EXPECT_EQ(s->displayHigh, 255.0f);
}

TEST_F(HistogramTest, HistogramRangeSteps) {
  ImageHandle h = Mono(30, 30, [](int x, int) { return float(x); });
  ImageSlot* s = Ensure(h);
  const float automatic = s->rangeHigh[0];
  s->displayLow = 12.0f;
  s->displayHigh = 18.0f;
  int index = 2;
  ASSERT_EQ(IPR_SetHistogramRange(h, &index), IPR_OK);
  EXPECT_EQ(IPR_GetHistogramRange(h), 2);
  EXPECT_EQ(s->rangeLow[2], 12.0f);
  EXPECT_EQ(s->rangeHigh[2], 18.0f);
  // Choosing a range only records the bounds and marks the slot; the counts are not redone until
  // the next IPR_EnsureHistogram.
  EXPECT_EQ(s->histogramDirty, 1);
  EXPECT_EQ(s->displayDirty, 1);
  Ensure(h);
  EXPECT_EQ(IPR_LevelToBin(s, 15.0f), 88);  // (15 - 12) * 176 / 6

  // Range 0 ignores the display levels of 12 and 18 and gets its bounds from the samples again.
  index = 0;
  ASSERT_EQ(IPR_SetHistogramRange(h, &index), IPR_OK);
  Ensure(h);
  EXPECT_EQ(s->rangeHigh[0], automatic);
  EXPECT_EQ(IPR_LevelToBin(s, 15.0f), int(15.0f * 176.0f / automatic));

  index = 7;
  s->displayLow = 20.0f;
  s->displayHigh = 10.0f;  // reversed bounds are exchanged
  ASSERT_EQ(IPR_SetHistogramRange(h, &index), IPR_OK);
  // The index is clamped to 0..3 and written back, so the caller learns which range was really
  // selected.
  EXPECT_EQ(index, 3);
  EXPECT_EQ(s->rangeLow[3], 10.0f);
  EXPECT_EQ(s->rangeHigh[3], 20.0f);
  index = -4;
  ASSERT_EQ(IPR_SetHistogramRange(h, &index), IPR_OK);
  EXPECT_EQ(index, 0);
}

TEST_F(HistogramTest, BinCountFollowsTheParameters) {
  ImageHandle h = Flat(10, 10, 3.0f);
  EXPECT_EQ(Ensure(h)->binCount, 176);
  const int shape[2] = {64, 80};
  // A new bin count must reach histograms that are already computed: IPR_GetHistogram has to
  // notice that the slot still has 176 bins and count again.
  IPR_SetParameters(1, shape, 0);
  unsigned char* bytes = nullptr;
  int count = 0;
  ASSERT_EQ(IPR_GetHistogram(h, &bytes, &count), IPR_OK);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(Slot(h)->binCount, 64);
  // The value 3 in 0..3.03 falls at 3 * 64 / 3.03 = 63.4, the last bin. That there are 64 samples
  // as well as 64 bins is a coincidence of the sizes.
  EXPECT_EQ(Slot(h)->bins[63], 64);  // the central 8 x 8
}

// ------------------------------------------------------------ histogram bytes

TEST_F(HistogramTest, LogScaledBytesTable) {
  ImageHandle h = Flat(4, 4, 1.0f);
  ImageSlot* s = Ensure(h);
  // The bins are filled by hand below. A dirty slot would be recounted by IPR_GetHistogram and the
  // made-up counts lost.
  ASSERT_EQ(s->histogramDirty, 0);
  struct Case {
    std::vector<int> counts;  // first bins; the rest are 0
    int maxBin;
    std::vector<int> bytes;
  };
  const int last = 175;
  // A bar is 79 * ln(count) / ln(maxBinCount), rounded down, so a count of 10 gives 26. A count of
  // 1 gives 0 because ln 1 is 0.
  const double k = 79.0 / std::log(1000.0);
  // The second case has a maximum of 1, where ln 1 = 0 makes the scale infinite and 0 times
  // infinity is NaN, which must come out as 0. In the third, ln 0 is minus infinity and the scale
  // becomes -0.
  const Case cases[] = {
      {{0, 1, 2, 3, 10, 1000, 1001}, 1000,
       {0, 0, int(k * std::log(2.0)), int(k * std::log(3.0)), int(k * std::log(10.0)), 79, 79}},
      {{0, 1, 1, 1}, 1, {0, 0, 0, 0}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    for (int b = 0; b < s->binCount; ++b)
      s->bins[b] = b < int(c.counts.size()) ? c.counts[b] : 0;
    // The last bin gets far more than maxBinCount, so its bar has to be limited to 79 instead of
    // overflowing the byte.
    s->bins[last] = 5000;
    s->maxBinCount = c.maxBin;
    unsigned char* bytes = nullptr;
    int count = 0;
    ASSERT_EQ(IPR_GetHistogram(h, &bytes, &count), IPR_OK);
    ASSERT_EQ(count, 176);
    for (std::size_t b = 0; b < c.bytes.size(); ++b)
      EXPECT_EQ(bytes[b], c.bytes[b]) << "max " << c.maxBin << " bin " << b;
    // The last bin: lowered to the top when the scale is finite or infinite,
    // 0 when the scale is -0 (no counts below the last bin).
    EXPECT_EQ(bytes[last], c.maxBin >= 1 ? 79 : 0) << c.maxBin;
  }
}

TEST_F(HistogramTest, SmallPositiveBarsShowAsOne) {
  const int shape[2] = {176, 4};  // bars of height 0..3
  // The parameters are set before the histogram is computed, so that nothing triggers a recount
  // once the bins are written by hand.
  IPR_SetParameters(1, shape, 0);
  ImageHandle h = Flat(4, 4, 1.0f);
  ImageSlot* s = Ensure(h);
  for (int b = 0; b < s->binCount; ++b)
    s->bins[b] = 0;
  s->bins[0] = 2;  // 3 * ln 2 / ln 1000 = 0.3
  s->bins[1] = 1;
  s->bins[2] = 999;
  s->maxBinCount = 1000;
  const unsigned char* bytes = IPR_GetHistogramBytes(h);
  ASSERT_NE(bytes, nullptr);
  // Rounding down would hide a bar of 0.3, so positive values below 1 are raised to 1. A count of
  // 1 is exactly 0 and stays 0, and 2.9997 is still rounded down to 2.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 2);  // 2.9997
}

// ------------------------------------------------------------ unknown handles

TEST_F(HistogramTest, UnknownHandleNeverCrashes) {
  ImageHandle bogus = reinterpret_cast<ImageHandle>(std::uintptr_t{987654});
  ScreenStretchState st{};
  // The screen stretch reports an unknown handle as IPR_E_MEMORY, while the histogram functions
  // use IPR_E_HANDLE. Callers that compare codes depend on this difference.
  EXPECT_EQ(IPR_ScreenStretch(bogus, kStretchOpInit, &st), IPR_E_MEMORY);
  EXPECT_EQ(IPR_ScreenStretch(nullptr, kStretchOpInit, &st), IPR_E_MEMORY);
  unsigned char* bytes = nullptr;
  int count = 0;
  EXPECT_EQ(IPR_GetHistogram(bogus, &bytes, &count), IPR_E_HANDLE);
  EXPECT_EQ(IPR_GetHistogramBytes(bogus), nullptr);
  int index = 1;
  EXPECT_EQ(IPR_SetHistogramRange(bogus, &index), IPR_E_HANDLE);
  // The range index and the error code share one return value, so a caller must check for the
  // error before using the result as an index.
  EXPECT_EQ(IPR_GetHistogramRange(bogus), IPR_E_HANDLE);
  EXPECT_EQ(IPR_EnsureHistogram(nullptr), IPR_E_HANDLE);
  // A valid handle is needed here, so that the null argument is the only thing left to reject.
  ImageHandle h = Flat(4, 4, 1.0f);
  EXPECT_EQ(IPR_ScreenStretch(h, kStretchOpInit, nullptr), IPR_E_ARGUMENT);
  EXPECT_EQ(IPR_SetHistogramRange(h, nullptr), IPR_E_ARGUMENT);
}

TEST_F(HistogramTest, ImageWithoutPlanesHasAnEmptyHistogram) {
  ImageHandle h = nullptr;
  ASSERT_EQ(IPR_NewHandle(&h), IPR_OK);
  Adopt(h);
  ImageSlot* s = Ensure(h);
  // With no pixels the call still succeeds, and the mean must be 0 and not the NaN that 0 / 0
  // would give.
  EXPECT_EQ(s->sampleCount, 0);
  EXPECT_EQ(s->mean, 0.0f);
  EXPECT_EQ(s->rangeHigh[0], 0.0f);
}

}  // namespace
