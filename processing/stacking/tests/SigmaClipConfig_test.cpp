// The sigma-clip settings, read and clamped when the object is made.

#include <cmath>
#include <string>
#include <vector>

#include "StackingTestSupport.h"
#include "combine/SigmaClipConfig.h"
#include "framework/ProfileValues.h"

using namespace doctest;

namespace {

TEST(SigmaClipConfig, WithoutStoredValuesTheDefaults) {
  App();
  // Stands in for the stored settings and must exist before the object is made, since the
  // constructor does the reading.
  zylar::platform::ScopedTestRegistry registry;
  CDlgUtilSigmaClipConfig c;
  EXPECT_FLOAT_EQ(c.Sigma, 0.5f);
  EXPECT_EQ(c.Normalization, 2);
  EXPECT_EQ(c.NormalizationArea, 50);
  EXPECT_EQ(c.IgnoreBlackPixels, 1);
  EXPECT_EQ(c.IgnorePixelsOver, 0);
  EXPECT_EQ(c.UpperLimit, 0);
  EXPECT_EQ(c.Passes, 3);
  EXPECT_TRUE(c.Title.empty());
}

// Values outside a range go to its nearer end rather than back to the default: a Sigma of 12
// becomes 10, not 0.5, and an area of 0 becomes 1, not 50.
TEST(SigmaClipConfig, StoredValuesAreClampedIntoTheirRanges) {
  App();
  struct Case {
    std::string name;
    std::string stored;
    double expected;
  };
  const Case cases[] = {
      {"Sigma", "12", 10},           {"Sigma", "-1", 0},          {"Sigma", "2.25", 2.25},
      {"Normalization", "7", 2},     {"Normalization", "0", 0},   {"Normalization", "-3", 0},
      {"NormalizationArea", "0", 1}, {"NormalizationArea", "250", 100},
      {"IgnoreBlackPixels", "0", 0}, {"IgnoreBlackPixels", "5", 1},
      {"IgnorePixelsOver", "1", 1},  {"UpperLimit", "-20", 0},    {"UpperLimit", "40000", 40000},
      {"Passes", "0", 1},            {"Passes", "5000", 1000},    {"Passes", "7", 7},
  };
  for (const Case& c : cases) {
    // A new registry for each case keeps one case's value from reaching the next. The write must
    // come before the object is made, as later changes would not be read.
    zylar::platform::ScopedTestRegistry registry;
    zylar::fw::WriteProfileValue("D378_" + c.name, c.stored);
    CDlgUtilSigmaClipConfig config;
    // This array and names run in parallel: a new setting goes into both at the same position, and
    // the loop's 7 grows with them. A case's name must equal one of the names exactly, or nothing
    // is compared for it.
    const double values[] = {config.Sigma,          static_cast<double>(config.Normalization),
                             static_cast<double>(config.NormalizationArea),
                             static_cast<double>(config.IgnoreBlackPixels),
                             static_cast<double>(config.IgnorePixelsOver), static_cast<double>(config.UpperLimit),
                             static_cast<double>(config.Passes)};
    const char* names[] = {"Sigma", "Normalization", "NormalizationArea", "IgnoreBlackPixels",
                           "IgnorePixelsOver", "UpperLimit", "Passes"};
    for (int i = 0; i < 7; ++i)
      if (c.name == names[i]) {
        EXPECT_NEAR(values[i], c.expected, 1e-6) << c.name << " = " << c.stored;
      }
  }
}

}  // namespace
