#include "engine/Demosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/TestImage.h"

namespace {

using Image = zylar::testing::TestImage;

class DemosaicTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { IPR_Startup(); }
};

using Plane = std::vector<float>;

struct Planes {
  Plane r, g, b;
  explicit Planes(std::size_t n) : r(n), g(n), b(n) {}
};

TEST(DemosaicBasic, FlatFrameGivesEqualChannelsBothSteps) {
  for (int px : {0, 1}) {
    for (int py : {0, 1}) {
      const int w = 14, h = 12;
      Plane raw(w * h, 300.0f), copy = raw;
      Planes p(w * h);
      IPR_DemosaicBasic(raw.data(), p.r.data(), p.g.data(), p.b.data(), w, h, px, py);
      IPR_DemosaicGradient(copy.data(), p.r.data(), p.g.data(), p.b.data(), w, h, px, py);
      // A first row or column outside the whole cells may lack a colour
      // entirely (its neighbours of that colour lie outside the frame).
      for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
          const int i = y * w + x;
          ASSERT_EQ(p.r[i], 300.0f) << px << py << " at " << x << "," << y;
          ASSERT_EQ(p.g[i], 300.0f) << px << py << " at " << x << "," << y;
          ASSERT_EQ(p.b[i], 300.0f) << px << py << " at " << x << "," << y;
        }
      }
    }
  }
}

// Samples land on the mosaic sites of the phase; a column or row outside the
// whole cells carries none and is filled from its neighbours only.
TEST(DemosaicBasic, PhaseDecidesWhichPixelsCarrySamples) {
  const int w = 7, h = 6;  // odd width: with px 0 the last column has no samples
  Plane raw(w * h);
  for (int i = 0; i < w * h; ++i) raw[i] = 1.0f + static_cast<float>(i);
  struct Row {
    int px, py;
  } rows[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const Row& c : rows) {
    Plane work = raw;
    Planes p(w * h);
    IPR_DemosaicBasic(work.data(), p.r.data(), p.g.data(), p.b.data(), w, h, c.px, c.py);
    for (int y = c.py; y + 1 < h; y += 2) {
      for (int x = c.px; x + 1 < w; x += 2) {
        EXPECT_EQ(p.g[y * w + x], raw[y * w + x]);
        EXPECT_EQ(p.r[y * w + x + 1], raw[y * w + x + 1]);
        EXPECT_EQ(p.b[(y + 1) * w + x], raw[(y + 1) * w + x]);
        EXPECT_EQ(p.g[(y + 1) * w + x + 1], raw[(y + 1) * w + x + 1]);
      }
    }
    if (c.px == 1) {
      // Column 0 has no samples: green at (0, py) is the mean of its green
      // neighbours, here only the one at (1, py); its red neighbours would lie
      // in column -1, so red stays 0.
      EXPECT_EQ(p.g[c.py * w + 0], raw[c.py * w + 1]);
      EXPECT_EQ(p.r[c.py * w + 0], 0.0f);
    } else {
      // Last column of an odd width: no sample, its red comes from column w-2.
      const int y = c.py;
      EXPECT_EQ(p.r[y * w + (w - 1)], raw[y * w + (w - 2)]);
    }
  }
}

TEST(DemosaicBasic, ZeroSampleIsAGap) {
  const int w = 8, h = 8;
  Plane raw(w * h, 100.0f);
  // px = py = 0: (3,2) is red, (4,2) green (both even), (4,4) green.
  raw[2 * w + 3] = 0.0f;
  raw[4 * w + 4] = 0.0f;
  raw[3 * w + 3] = 40.0f;  // green diagonal neighbours of (4,4) are (3,3),(5,3),(3,5),(5,5)
  raw[3 * w + 5] = 60.0f;
  Planes p(w * h);
  IPR_DemosaicBasic(raw.data(), p.r.data(), p.g.data(), p.b.data(), w, h, 0, 0);
  EXPECT_EQ(p.r[2 * w + 3], 0.0f);  // red neighbours are two pixels away
  EXPECT_FLOAT_EQ(p.g[4 * w + 4], (40.0f + 60.0f + 100.0f + 100.0f) / 4.0f);
}

// Plain per-pixel versions of the two interpolation steps, written from their
// rules and nothing else, to hold the row kernels to.
struct Reference {
  int w, h, px, py;
  float at(const Plane& p, int x, int y) const { return p[static_cast<std::size_t>(y) * w + x]; }

  // Sort the samples of whole cells into zeroed planes, then replace each
  // plane's zeros by the mean of the non-zero values among the eight
  // neighbours of an unfiltered copy.
  Planes Basic(const Plane& raw) const {
    Planes p(raw.size());
    for (int y = py; y + 1 < h; y += 2) {
      for (int x = px; x + 1 < w; x += 2) {
        p.g[y * w + x] = at(raw, x, y);
        p.r[y * w + x + 1] = at(raw, x + 1, y);
        p.b[(y + 1) * w + x] = at(raw, x, y + 1);
        p.g[(y + 1) * w + x + 1] = at(raw, x + 1, y + 1);
      }
    }
    for (Plane* plane : {&p.r, &p.g, &p.b}) {
      const Plane buffer = *plane;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (at(buffer, x, y) != 0.0f) continue;
          float sum = 0.0f;
          int count = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              const int nx = x + dx, ny = y + dy;
              if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
              const float v = at(buffer, nx, ny);
              if (v != 0.0f) {
                sum += v;
                ++count;
              }
            }
          }
          (*plane)[y * w + x] = count ? sum / static_cast<float>(count) : 0.0f;
        }
      }
    }
    return p;
  }

  // Rewrites the two missing colours of every pixel of the gradient region.
  void Gradient(const Plane& raw, Planes& p) const {
    for (int y = py + 2; y < h - 3; ++y) {
      for (int x = px + 2; x < w - 3; ++x) {
        auto P = [&](int dx, int dy) { return at(raw, x + dx, y + dy); };
        auto A = [](float a, float b) { return std::fabs(a - b); };
        const bool green = ((x - px) & 1) == ((y - py) & 1);
        float g[8];
        g[0] = A(P(0, -2), P(0, 0)) + A(P(0, -1), P(0, 1)) +
               0.5f * (A(P(-1, -1), P(-1, 1)) + A(P(-1, -2), P(-1, 0)) + A(P(1, -1), P(1, 1)) +
                       A(P(1, -2), P(1, 0)));
        g[1] = A(P(2, 0), P(0, 0)) + A(P(1, 0), P(-1, 0)) +
               0.5f * (A(P(1, 1), P(-1, 1)) + A(P(1, -1), P(-1, -1)) + A(P(2, -1), P(0, -1)) +
                       A(P(2, 1), P(0, 1)));
        g[2] = A(P(0, 2), P(0, 0)) + A(P(0, 1), P(0, -1)) +
               0.5f * (A(P(-1, 2), P(-1, 0)) + A(P(-1, 1), P(-1, -1)) + A(P(1, 1), P(1, -1)) +
                       A(P(1, 2), P(1, 0)));
        g[3] = A(P(-2, 0), P(0, 0)) + A(P(-1, 0), P(1, 0)) +
               0.5f * (A(P(-1, 1), P(1, 1)) + A(P(-1, -1), P(1, -1)) + A(P(-2, -1), P(0, -1)) +
                       A(P(-2, 1), P(0, 1)));
        float e[8][3];  // own colour, then the two missing ones
        if (green) {
          g[4] = A(P(1, -1), P(-1, 1)) + A(P(2, -2), P(0, 0)) + A(P(1, -2), P(-1, 0)) + A(P(2, -1), P(0, 1));
          g[5] = A(P(1, 1), P(-1, -1)) + A(P(2, 2), P(0, 0)) + A(P(1, 2), P(-1, 0)) + A(P(2, 1), P(0, -1));
          g[6] = A(P(-1, -1), P(1, 1)) + A(P(-2, -2), P(0, 0)) + A(P(-1, -2), P(1, 0)) + A(P(-2, -1), P(0, 1));
          g[7] = A(P(-1, 1), P(1, -1)) + A(P(-2, 2), P(0, 0)) + A(P(-1, 2), P(1, 0)) + A(P(-2, 1), P(0, -1));
          const float t[8][3] = {
              {(P(0, -2) + P(0, 0)) / 2, (P(-1, -2) + P(1, -2) + P(-1, 0) + P(1, 0)) / 4, P(0, -1)},
              {(P(2, 0) + P(0, 0)) / 2, P(1, 0), (P(2, -1) + P(2, 1) + P(0, -1) + P(0, 1)) / 4},
              {(P(0, 2) + P(0, 0)) / 2, (P(-1, 2) + P(1, 2) + P(-1, 0) + P(1, 0)) / 4, P(0, 1)},
              {(P(-2, 0) + P(0, 0)) / 2, P(-1, 0), (P(-2, -1) + P(-2, 1) + P(0, -1) + P(0, 1)) / 4},
              {P(1, -1), (P(1, -2) + P(1, 0)) / 2, (P(2, -1) + P(0, -1)) / 2},
              {P(1, 1), (P(1, 2) + P(1, 0)) / 2, (P(2, 1) + P(0, 1)) / 2},
              {P(-1, -1), (P(-1, -2) + P(-1, 0)) / 2, (P(-2, -1) + P(0, -1)) / 2},
              {P(-1, 1), (P(-1, 2) + P(-1, 0)) / 2, (P(-2, 1) + P(0, 1)) / 2}};
          std::copy(&t[0][0], &t[0][0] + 24, &e[0][0]);
        } else {
          g[4] = A(P(1, -1), P(-1, 1)) + A(P(2, -2), P(0, 0)) +
                 0.5f * (A(P(0, -1), P(-1, 0)) + A(P(1, -2), P(0, -1)) + A(P(1, 0), P(0, 1)) + A(P(2, -1), P(1, 0)));
          g[5] = A(P(1, 1), P(-1, -1)) + A(P(2, 2), P(0, 0)) +
                 0.5f * (A(P(0, 1), P(-1, 0)) + A(P(1, 2), P(0, 1)) + A(P(1, 0), P(0, -1)) + A(P(2, 1), P(1, 0)));
          g[6] = A(P(-1, -1), P(1, 1)) + A(P(-2, -2), P(0, 0)) +
                 0.5f * (A(P(-1, -2), P(0, -1)) + A(P(-2, -1), P(-1, 0)) + A(P(-1, 0), P(0, 1)) + A(P(0, -1), P(1, 0)));
          g[7] = A(P(-1, 1), P(1, -1)) + A(P(-2, 2), P(0, 0)) +
                 0.5f * (A(P(-1, 2), P(0, 1)) + A(P(-2, 1), P(-1, 0)) + A(P(-1, 0), P(0, -1)) + A(P(0, 1), P(1, 0)));
          const float t[8][3] = {
              {(P(0, -2) + P(0, 0)) / 2, P(0, -1), (P(-1, -1) + P(1, -1)) / 2},
              {(P(2, 0) + P(0, 0)) / 2, P(1, 0), (P(1, -1) + P(1, 1)) / 2},
              {(P(0, 2) + P(0, 0)) / 2, P(0, 1), (P(-1, 1) + P(1, 1)) / 2},
              {(P(-2, 0) + P(0, 0)) / 2, P(-1, 0), (P(-1, -1) + P(-1, 1)) / 2},
              {(P(2, -2) + P(0, 0)) / 2, (P(1, -2) + P(2, -1) + P(0, -1) + P(1, 0)) / 4, P(1, -1)},
              {(P(2, 2) + P(0, 0)) / 2, (P(1, 2) + P(2, 1) + P(0, 1) + P(1, 0)) / 4, P(1, 1)},
              {(P(-2, -2) + P(0, 0)) / 2, (P(-1, -2) + P(-2, -1) + P(0, -1) + P(-1, 0)) / 4, P(-1, -1)},
              {(P(-2, 2) + P(0, 0)) / 2, (P(-1, 2) + P(-2, 1) + P(0, 1) + P(-1, 0)) / 4, P(-1, 1)}};
          std::copy(&t[0][0], &t[0][0] + 24, &e[0][0]);
        }
        const float lo = *std::min_element(g, g + 8), hi = *std::max_element(g, g + 8);
        const float threshold = 1.5f * lo + 0.5f * (hi - lo);
        float own = 0.0f, first = 0.0f, second = 0.0f;
        int n = 0;
        for (int d = 0; d < 8; ++d) {
          if (g[d] < threshold) {
            own += e[d][0];
            first += e[d][1];
            second += e[d][2];
            ++n;
          }
        }
        const float count = static_cast<float>(n ? n : 1);
        const float a = P(0, 0) + (first - own) / count;
        const float b = P(0, 0) + (second - own) / count;
        const int i = y * w + x;
        const bool redRow = ((y - py) & 1) == 0;
        if (green) {
          (redRow ? p.r : p.b)[i] = a;
          (redRow ? p.b : p.r)[i] = b;
        } else {
          p.g[i] = a;
          (redRow ? p.b : p.r)[i] = b;
        }
      }
    }
  }
};

// The row kernels against the plain rules on random frames with zero samples
// sprinkled in (densely, rarely so that only some rows have gaps, or none):
// odd and even sizes, every phase, frames large enough for the streamed
// writes. Whole-number samples keep every sum exact, so the results
// must agree to the bit; fractional ones allow for a different order of the
// neighbour sums in the basic step, while the gradient pass, whose sums have
// the rule's order, must still agree to the bit.
TEST(DemosaicBasic, RowKernelsFollowThePlainRules) {
  struct Case {
    int w, h;
    bool whole;
    unsigned zeroEvery;  // about one sample in zeroEvery is 0; 0: none
  } cases[] = {{2, 2, true, 6},        {3, 2, true, 6},        {2, 5, true, 6},
               {5, 5, true, 6},        {7, 6, true, 6},        {9, 11, true, 6},
               {13, 10, false, 6},     {32, 31, true, 6},      {33, 34, false, 6},
               {64, 65, true, 6},      {40, 37, false, 0},     {1031, 1030, true, 6},
               {1030, 1031, false, 20000}, {1031, 1030, true, 20000}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (int px : {0, 1}) {
      for (int py : {0, 1}) {
        const std::size_t n = static_cast<std::size_t>(c.w) * c.h;
        Plane raw(n);
        std::uniform_real_distribution<float> value(1.0f, 60000.0f);
        for (float& v : raw) {
          const bool gap = c.zeroEvery != 0 && rng() % c.zeroEvery == 0;
          v = gap ? 0.0f : (c.whole ? std::floor(value(rng)) : value(rng));
        }
        const Reference ref{c.w, c.h, px, py};
        Planes want = ref.Basic(raw);
        Plane work = raw;
        Planes got(n);
        std::fill(got.g.begin(), got.g.end(), 5.0f);  // the step must write every pixel
        IPR_DemosaicBasic(work.data(), got.r.data(), got.g.data(), got.b.data(), c.w, c.h, px, py);
        // The gradient region's new values have all their sums in the rule's
        // order: exact there.
        auto compare = [&](const char* step, bool regionExact) {
          const Plane* a[3] = {&want.r, &want.g, &want.b};
          const Plane* b[3] = {&got.r, &got.g, &got.b};
          for (int k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < n; ++i) {
              const float x = (*a[k])[i], y = (*b[k])[i];
              const int px0 = static_cast<int>(i % c.w), py0 = static_cast<int>(i / c.w);
              const bool inRegion = px0 >= px + 2 && px0 < c.w - 3 && py0 >= py + 2 && py0 < c.h - 3;
              const int ex = (px0 - px) & 1, ey = (py0 - py) & 1;
              const int ownPlane = ex == ey ? 1 : (ex == 1 ? 0 : 2);  // keeps the basic value
              if (c.whole || (regionExact && inRegion && k != ownPlane)) {
                ASSERT_EQ(x, y) << step << " " << c.w << "x" << c.h << " phase " << px << py
                                << " plane " << k << " at " << i % c.w << "," << i / c.w;
              } else {
                ASSERT_NEAR(x, y, 1e-6f * std::fabs(x))
                    << step << " " << c.w << "x" << c.h << " phase " << px << py << " plane " << k
                    << " at " << i % c.w << "," << i / c.w;
              }
            }
          }
        };
        compare("basic", false);
        ref.Gradient(raw, want);
        IPR_DemosaicGradient(raw.data(), got.r.data(), got.g.data(), got.b.data(), c.w, c.h, px, py);
        compare("gradient", true);
      }
    }
  }
}

TEST_F(DemosaicTest, ConvertRawColorRowPhaseZeroMeansPyOne) {
  const int w = 8, h = 8;
  Plane raw(w * h);
  std::mt19937 rng(5);
  for (float& v : raw) v = static_cast<float>(rng() % 1000 + 1);
  for (int rowPhase : {0, 1, 7}) {
    Image img(w, h);
    std::copy(raw.begin(), raw.end(), img.slot()->monoPlane);
    ASSERT_EQ(IPR_ConvertRawColor(img.handle(), 100, 100, 100, 0, 0, 0, 0, rowPhase, 0), IPR_OK);
    ImageSlot* s = img.slot();
    ASSERT_TRUE(s->colour);
    ASSERT_EQ(s->monoPlane, nullptr);
    const int py = rowPhase == 0 ? 1 : 0;
    // A green sample at (0, py) scaled by the green factor.
    EXPECT_FLOAT_EQ(s->greenPlane[py * w], 0.983f * raw[py * w]);
    EXPECT_FLOAT_EQ(s->redPlane[py * w + 1], 0.958f * raw[py * w + 1]);
  }
}

TEST_F(DemosaicTest, ConversionsRefuseColourAndTinyFramesAndKeepThem) {
  Image colour(8, 8, 1);
  float* red = colour.slot()->redPlane;
  red[5] = 42.0f;
  EXPECT_EQ(IPR_ConvertRawColor(colour.handle(), 100, 100, 100, 0, 0, 0, 0, 0, 1), IPR_E_HANDLE);
  EXPECT_EQ(IPR_ConvertRawCmyg(colour.handle(), 100, 100, 100, 0, 0, 0, 0, 0), IPR_E_HANDLE);
  EXPECT_EQ(colour.slot()->redPlane, red);
  EXPECT_EQ(red[5], 42.0f);
  for (auto size : {std::pair{1, 8}, std::pair{8, 1}, std::pair{1, 1}}) {
    Image tiny(size.first, size.second);
    EXPECT_EQ(IPR_ConvertRawColor(tiny.handle(), 100, 100, 100, 0, 0, 0, 0, 0, 1), IPR_E_ARGUMENT);
    EXPECT_EQ(IPR_ConvertRawCmyg(tiny.handle(), 100, 100, 100, 0, 0, 0, 0, 0), IPR_E_ARGUMENT);
    EXPECT_FALSE(tiny.slot()->colour);
    EXPECT_NE(tiny.slot()->monoPlane, nullptr);
  }
  EXPECT_EQ(IPR_ConvertRawColor(nullptr, 100, 100, 100, 0, 0, 0, 0, 0, 1), IPR_E_HANDLE);
}

TEST_F(DemosaicTest, GainsFactorsAndBackgroundsOfTheTwoByTwoConversion) {
  const int w = 6, h = 6;
  Image img(w, h);
  for (int i = 0; i < w * h; ++i) img.slot()->monoPlane[i] = 1000.0f;
  ASSERT_EQ(IPR_ConvertRawColor(img.handle(), 50, 100, 200, 30, 60, 90, 0, 1, 1), IPR_OK);
  ImageSlot* s = img.slot();
  const float m = (30.0f + 60.0f + 90.0f) * 0.33333334f;
  EXPECT_FLOAT_EQ(s->redPlane[14], m + (0.958f * 1000.0f - 30.0f) * 0.5f);
  EXPECT_FLOAT_EQ(s->greenPlane[14], m + (0.983f * 1000.0f - 60.0f) * 1.0f);
  EXPECT_FLOAT_EQ(s->bluePlane[14], m + (1.055f * 1000.0f - 90.0f) * 2.0f);
}

TEST_F(DemosaicTest, ComplementaryDarkFrameHasNoGapArtefacts) {
  const int w = 10, h = 12;
  Image img(w, h);  // all zero
  ASSERT_EQ(IPR_ConvertRawCmyg(img.handle(), 100, 100, 100, 0, 0, 0, 1, 3), IPR_OK);
  ImageSlot* s = img.slot();
  for (int i = 1; i < w * h; ++i) {
    ASSERT_EQ(s->redPlane[i], s->redPlane[0]);
    ASSERT_EQ(s->greenPlane[i], s->greenPlane[0]);
    ASSERT_EQ(s->bluePlane[i], s->bluePlane[0]);
  }
  EXPECT_GT(s->greenPlane[0], 0.0f);
}

TEST_F(DemosaicTest, ComplementaryUniformFrameFollowsTheMatrix) {
  const int w = 8, h = 8;
  const float v = 500.0f;
  for (int cp : {0, 1, -1}) {
    for (int rp : {0, 1, 2, 3, 5, -2}) {
      Image img(w, h);
      for (int i = 0; i < w * h; ++i) img.slot()->monoPlane[i] = v;
      ASSERT_EQ(IPR_ConvertRawCmyg(img.handle(), 100, 100, 100, 10, 20, 30, cp, rp), IPR_OK);
      ImageSlot* s = img.slot();
      const float r = 1.0f * (0.666f * (v + v) - 0.2666f * v - 0.666f * v) - 10.0f;
      const float g = 1.0f * (0.333f * (v + v) - 0.333f * v + 0.57f * v) - 20.0f;
      const float b = 1.0f * (v - 0.8f * v + 0.8f * v - 0.2f * v) - 30.0f;
      for (int i = 0; i < w * h; ++i) {
        ASSERT_FLOAT_EQ(s->redPlane[i], r) << cp << rp;
        ASSERT_FLOAT_EQ(s->greenPlane[i], g) << cp << rp;
        ASSERT_FLOAT_EQ(s->bluePlane[i], b) << cp << rp;
      }
    }
  }
}

// Each class carries its own sample value; after the gap fills every pixel
// sees all four, so the phase only permutes which class sits where.
TEST(Cmyg, ClassesFollowThePhaseTable) {
  const int w = 4, h = 8;
  // Values by class: 1 -> 1, 2 -> 10, 3 -> 100, 4 -> 1000 for phase (0, 0).
  Plane raw(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int X = x % 2, Y = y % 4;
      int cls;
      if (Y == 0 || Y == 2) cls = X == 1 ? 1 : 2;
      else if (Y == 1) cls = X == 1 ? 3 : 4;
      else cls = X == 1 ? 4 : 3;
      raw[y * w + x] = std::pow(10.0f, static_cast<float>(cls - 1));
    }
  }
  Plane classes(4 * w * h);
  zylar::engine::CmygSort(raw.data(), classes.data(), w, h, 0, 0);
  for (int c = 0; c < 4; ++c) {
    const float want = std::pow(10.0f, static_cast<float>(c));
    for (int i = 0; i < w * h; ++i) {
      const float v = classes[c * w * h + i];
      ASSERT_TRUE(v == 0.0f || v == want) << "class " << c + 1 << " at " << i;
    }
  }
  Planes p(w * h);
  const float gains[3] = {100, 100, 100}, zero[3] = {0, 0, 0};
  zylar::engine::CmygFinish(classes.data(), p.r.data(), p.g.data(), p.b.data(), w, h, gains, zero);
  const float c1 = 1, c2 = 10, c3 = 100, c4 = 1000;
  const float r = std::max(0.0f, 0.666f * (c3 + c2) - 0.2666f * c1 - 0.666f * c4);
  const float b = std::max(0.0f, c1 - 0.8f * c2 + 0.8f * c3 - 0.2f * c4);
  const float g = 0.333f * (c1 + c2) - 0.333f * c3 + 0.57f * c4;
  for (int i = 0; i < w * h; ++i) {
    EXPECT_FLOAT_EQ(p.r[i], r);
    EXPECT_FLOAT_EQ(p.g[i], g);
    EXPECT_FLOAT_EQ(p.b[i], b);
  }
}

TEST_F(DemosaicTest, AntiAliasReplacesDarkAndBrightOutliersInColour) {
  const int w = 9, h = 9;
  for (float outlier : {10.0f, 400.0f}) {
    Image img(w, h, 1);
    ImageSlot* s = img.slot();
    for (int i = 0; i < w * h; ++i) {
      s->redPlane[i] = 100.0f;
      s->greenPlane[i] = 100.0f;
      s->bluePlane[i] = 100.0f;
    }
    s->greenPlane[4 * w + 4] = outlier;
    ASSERT_EQ(IPR_LocalMeanFilter(img.handle(), 2, 3.5f), IPR_OK);
    const float meanG = (24 * 100.0f + outlier) / 25.0f;
    const float grey = (100.0f + meanG + 100.0f) * 0.33333334f;
    EXPECT_FLOAT_EQ(s->greenPlane[4 * w + 4], grey) << outlier;
    EXPECT_FLOAT_EQ(s->redPlane[4 * w + 4], grey) << outlier;
    // The border as wide as the radius is untouched, flat pixels stay.
    EXPECT_EQ(s->greenPlane[0], 100.0f);
  }
}

TEST_F(DemosaicTest, AntiAliasMonoUsesTheSignedDeviation) {
  const int w = 7, h = 7;
  Image img(w, h);
  float* p = img.slot()->monoPlane;
  for (int i = 0; i < w * h; ++i) p[i] = 100.0f;
  p[3 * w + 3] = 90.0f;  // darker: value / negative deviation is below any positive threshold
  p[3 * w + 1] = 101.0f; // brighter by little: 101 / (101 - mean) is large, stays
  ASSERT_EQ(IPR_LocalMeanFilter(img.handle(), 1, 3.5f), IPR_OK);
  EXPECT_NEAR(p[3 * w + 3], (8 * 100.0f + 90.0f) / 9.0f, 1e-4f);
  EXPECT_EQ(p[3 * w + 1], 101.0f);
  EXPECT_EQ(IPR_LocalMeanFilter(nullptr, 1, 3.5f), IPR_E_HANDLE);
  EXPECT_EQ(IPR_LocalMeanFilter(img.handle(), -1, 3.5f), IPR_E_ARGUMENT);
}

}  // namespace
