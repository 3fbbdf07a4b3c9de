// Per-pixel rules of the combine engine and the spool, as tables of stacks
// with known answers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/CombineEngine.h"
#include "engine/Spool.h"

using namespace zylar::engine;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct TrimCase {
  std::vector<float> values;
  int kept;
  double mean;
  double sd;
};

TEST(TrimmedMeanSd, KeepsRepeatedExtremesAndDropsUniqueOnes) {
  const std::vector<TrimCase> cases = {
      {{10, 10, 100}, 2, 10.0, 0.0},            // highest unique, lowest twice
      {{10, 11, 12}, 1, 11.0, 0.0},             // both extremes unique
      {{7, 7, 7}, 3, 7.0, 0.0},                 // all equal: nothing left out
      {{5}, 1, 5.0, 0.0},                       // one value
      {{1, 3}, 2, 2.0, std::sqrt(2.0)},         // two values: nothing left out
      {{1, 2, 2, 3, 3}, 4, 2.5, std::sqrt(1.0 / 3.0)},
      {{}, 0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const TrimmedStats st = CPixelStack::TrimmedMeanSd(c.values.data(), static_cast<int>(c.values.size()));
    EXPECT_EQ(st.kept, c.kept) << c.values.size();
    EXPECT_DOUBLE_EQ(st.mean, c.mean);
    EXPECT_NEAR(st.sd, c.sd, 1e-12);
  }
}

TEST(TrimmedMeanSd, LargeLevelsKeepTheirVariance) {
  // A float sum of squares at 16-bit levels cancels to noise; the deviation
  // of 30000 +- 10 must stay 10.
  std::vector<float> v;
  for (int i = 0; i < 32; ++i) v.push_back(i % 2 == 0 ? 30010.0f : 29990.0f);
  v.push_back(40000.0f);  // unique high
  v.push_back(0.0f);      // unique low
  const TrimmedStats st = CPixelStack::TrimmedMeanSd(v.data(), static_cast<int>(v.size()));
  EXPECT_EQ(st.kept, 32);
  EXPECT_DOUBLE_EQ(st.mean, 30000.0);
  EXPECT_NEAR(st.sd, 10.0 * std::sqrt(32.0 / 31.0), 1e-9);
}

struct DropCase {
  std::vector<float> stack;
  float k;
  float expected;
};

TEST(DropFarthestMean, Table) {
  const std::vector<DropCase> cases = {
      {{10, 10, 100}, 3.0f, 10.0f},
      {{10, 11, 12}, 1.0f, 11.5f},          // 10 is the first of two at distance 1
      {{12, 11, 10}, 1.0f, 10.5f},          // now 12 comes first and is dropped
      {{42}, 3.0f, 42.0f},                  // one value
      {{10, 12, 11, 11}, 2.0f, 34.0f / 3},  // trimmed sd 0: the farthest always goes
      {{10, 20, 30, 40}, 3.0f, 25.0f},      // 15 is not beyond 3 x 7.07: all kept
      {{10, 20, 30, 40}, 2.0f, 30.0f},      // 15 > 2 x 7.07: 10 dropped
      {{10, 20, 30, 40}, 1.0f, 30.0f},
      {{4, 8}, 0.5f, 8.0f},                 // two values, k below 1/sqrt 2
      {{4, 8}, 1.0f, 6.0f},
  };
  for (const auto& c : cases) {
    float out = -1.0f;
    ASSERT_TRUE(DropFarthestMean(c.stack.data(), static_cast<int>(c.stack.size()), c.k, &out));
    EXPECT_FLOAT_EQ(out, c.expected) << "k=" << c.k << " first=" << c.stack[0];
  }
  float untouched = 7.0f;
  EXPECT_FALSE(DropFarthestMean(nullptr, 0, 3.0f, &untouched));
  EXPECT_EQ(untouched, 7.0f);
}

struct SelectCase {
  std::vector<float> values;
  float expected;  // NaN: a NaN is expected
};

void ExpectSame(float got, float expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
}

TEST(SpoolMedianSelect, Table) {
  const std::vector<SelectCase> cases = {
      {{5}, 5},
      {{1, 2}, 1.5f},
      {{3, 1, 2}, 2},
      {{4, 1, 3, 2}, 2.5f},
      {{kNaN, 1, 2}, 2},        // NaN sorts last: 1, 2, NaN
      {{kNaN, 1, 2, 3}, 2.5f},  // 1, 2, 3, NaN
      {{kNaN, kNaN, 1, 2}, kNaN},
      {{kNaN, kNaN, 1}, kNaN},
      {{kInf, -kInf, 0}, 0},
      {{-1, -1, 7, 9, 9, 9}, 8},
  };
  for (auto c : cases) {
    ExpectSame(SpoolMedianSelect(c.values.data(), static_cast<int>(c.values.size())), c.expected);
  }
}

TEST(LowerMedianSelect, Table) {
  const std::vector<SelectCase> cases = {
      {{5}, 5},
      {{2, 1}, 1},
      {{3, 1, 2}, 2},
      {{4, 1, 3, 2}, 2},
      {{kNaN, 1, 2}, 2},
      {{kNaN, kNaN, 1}, kNaN},
      {{kNaN, 3, kNaN, 1}, 3},
  };
  for (auto c : cases) {
    ExpectSame(LowerMedianSelect(c.values.data(), static_cast<int>(c.values.size())), c.expected);
  }
}

TEST(LowerMedianSelect, AgreesWithSortingOnManyStacks) {
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = 1 + static_cast<int>(next() % 40);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v) x = (next() % 7 == 0) ? kNaN : static_cast<float>(next() % 50);
    std::vector<float> sorted = v;
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) {
      return !std::isnan(a) && (std::isnan(b) || a < b);
    });
    std::vector<float> a = v;
    ExpectSame(LowerMedianSelect(a.data(), n), sorted[static_cast<std::size_t>((n + 1) / 2 - 1)]);
    std::vector<float> b = v;
    const std::size_t m = static_cast<std::size_t>(n / 2);
    const float want = n % 2 == 1 ? sorted[m] : (sorted[m] + sorted[m - 1]) * 0.5f;
    ExpectSame(SpoolMedianSelect(b.data(), n), want);
  }
}

TEST(SolveNormalization, LinearFitMapsTheFrameOntoTheFirst) {
  NormalizationSums s;
  for (int a = 1; a <= 50; ++a) s.Add(static_cast<float>(a), static_cast<float>(2 * a + 5));
  const NormalizationCoef c = SolveNormalization(s, kNormalizeLinear);
  EXPECT_NEAR(c.scale, 0.5f, 1e-6);
  EXPECT_NEAR(c.offset, -2.5f, 1e-5);
}

TEST(SolveNormalization, DeltaLevelIsTheMeanDifference) {
  NormalizationSums s;
  s.Add(10, 4);
  s.Add(20, 12);
  const NormalizationCoef c = SolveNormalization(s, kNormalizeDelta);
  EXPECT_FLOAT_EQ(c.offset, 7.0f);
  EXPECT_FLOAT_EQ(c.scale, 1.0f);
}

TEST(SolveNormalization, DegenerateFitsFallBackToIdentity) {
  NormalizationSums none;
  for (int mode : {kNormalizeLinear, kNormalizeDelta}) {
    const NormalizationCoef c = SolveNormalization(none, mode);
    EXPECT_EQ(c.offset, 0.0f);
    EXPECT_EQ(c.scale, 1.0f);
  }
  // Every pair of the later frame has the same value: D = 0.
  NormalizationSums flat;
  for (int a = 1; a <= 10; ++a) flat.Add(static_cast<float>(a), 300.0f);
  const NormalizationCoef c = SolveNormalization(flat, kNormalizeLinear);
  EXPECT_EQ(c.offset, 0.0f);
  EXPECT_EQ(c.scale, 1.0f);
  // A denominator that is not 0 but so small that the scale overflows a
  // float: the pair is not finite and falls back as well.
  NormalizationSums tiny;
  tiny.n = 1;
  tiny.sb = 1.0;
  tiny.sbb = 1.0 + 1e-12;  // D = 1e-12
  tiny.sab = 1e30;
  const NormalizationCoef t = SolveNormalization(tiny, kNormalizeLinear);
  EXPECT_EQ(t.offset, 0.0f);
  EXPECT_EQ(t.scale, 1.0f);
}

}  // namespace
