#include "engine/Filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "engine/Threads.h"
#include "support/FailingAllocations.h"
#include "support/TestImage.h"

namespace {

using Image = zylar::testing::TestImage;

class FilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { IPR_Startup(); }
};

void FillRandom(float* p, std::size_t n, unsigned seed, float lo = 0.0f, float hi = 1000.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (std::size_t i = 0; i < n; ++i) p[i] = d(rng);
}

// Direct window sum in kernel order, written from the definition.
float WindowSum(const std::vector<float>& src, int w, const float* k, int n, int x, int y) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += k[i * n + j] * src[(y + i) * w + (x + j)];
  return s;
}

// The low-pass kernels from their stated weights: centre, inner ring, outer ring.
std::vector<float> RingKernel(int n, float centre, float inner, float outer) {
  std::vector<float> k(static_cast<std::size_t>(n) * n);
  const int half = n / 2;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int ring = std::max(std::abs(i - half), std::abs(j - half));
      k[static_cast<std::size_t>(i) * n + j] = ring == 0 ? centre : ring == 1 ? inner : outer;
    }
  }
  return k;
}
const std::vector<float> kMild = RingKernel(3, 0.5f, 0.0625f, 0.0f);
const std::vector<float> kStrong = RingKernel(5, 0.3333f, 0.04166f, 0.0208333f);

TEST(UnsharpKernels, HoldTheStatedSinglePrecisionWeights) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(zylar::engine::kMildKernel[i], kMild[i]) << i;
  float sum = 0.0f;
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(zylar::engine::kStrongKernel[i], kStrong[i]) << i;
    sum += kStrong[i];
  }
  // Not normalised: the strong kernel sums to 0.9999128.
  EXPECT_NEAR(sum, 0.9999128f, 2e-7f);
}

// The mask weights written out from f = 1 - 0.005 p, d = 2f - 1, centre f / d,
// neighbour (1 - f) / d, with p clamped to 0.1 .. 99.9.
TEST(FilterStrength, FollowsTheFormulaWithClampedPercent) {
  struct Row {
    float percent, used;
  } rows[] = {{50.0f, 50.0f}, {30.0f, 30.0f},  {0.1f, 0.1f},   {0.0f, 0.1f},     {-20.0f, 0.1f},
              {NAN, 0.1f},    {99.9f, 99.9f}, {150.0f, 99.9f}, {INFINITY, 99.9f}};
  for (const Row& r : rows) {
    const float f = 1.0f - 0.005f * r.used;
    const float d = 2.0f * f - 1.0f;
    float c = 0, k = 0;
    IPR_FilterStrength(r.percent, &c, &k);
    EXPECT_EQ(c, f / d) << r.percent;
    EXPECT_EQ(k, (1.0f - f) / d) << r.percent;
  }
  float c = 0, k = 0;
  IPR_FilterStrength(99.9f, &c, &k);
  EXPECT_NEAR(c, 500.5f, 0.05f);  // 0.5005 / 0.001: the strongest sharpening
  EXPECT_NEAR(k, 499.5f, 0.05f);
}

TEST(FilterStrength, ClampsAndKeepsFlatLevels) {
  struct Row {
    float percent, centre, neighbour;
  } rows[] = {
      {50.0f, 1.5f, 0.5f},
      {0.0f, 0, 0},    // used as 0.1
      {150.0f, 0, 0},  // used as 99.9
  };
  float c01, k01, c999, k999;
  IPR_FilterStrength(0.1f, &c01, &k01);
  IPR_FilterStrength(99.9f, &c999, &k999);
  rows[1].centre = c01, rows[1].neighbour = k01;
  rows[2].centre = c999, rows[2].neighbour = k999;
  for (const Row& r : rows) {
    float c, k;
    IPR_FilterStrength(r.percent, &c, &k);
    EXPECT_FLOAT_EQ(c, r.centre) << r.percent;
    EXPECT_FLOAT_EQ(k, r.neighbour) << r.percent;
    EXPECT_NEAR(c - k, 1.0f, 1e-3f) << r.percent;
  }
  EXPECT_NE(c01, c999);
}

TEST_F(FilterTest, UnsharpLeavesFlatAreaAndClearsOuterRing) {
  for (int kernel : {0, 1}) {
    for (int logDomain : {0, 1}) {
      Image img(12, 9);
      for (int i = 0; i < 12 * 9; ++i) img.mono()[i] = 200.0f;
      ASSERT_EQ(IPR_UnsharpMask(img.handle(), kernel, logDomain, 50.0f), IPR_OK);
      const int n = kernel ? 5 : 3;
      for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
          const bool ring = x == 0 || y == 0 || x == 11 || y == 8;
          const bool interior = x >= n / 2 && y >= n / 2 && x < 12 - n / 2 && y < 9 - n / 2;
          if (ring) {
            EXPECT_EQ(img.at(x, y), 0.0f);
          } else if (interior) {
            // The strong kernel sums to 0.9999128, so flat areas move by a hair
            // (200.0087 plain, 200.046 in the log domain); the mild one sums to 1.
            const float sum = kernel ? 0.9999128f : 1.0f;
            const float low = logDomain ? std::exp(sum * std::log(200.0f)) : sum * 200.0f;
            EXPECT_NEAR(img.at(x, y), 1.5f * 200.0f - 0.5f * low, 2e-4f)
                << kernel << logDomain << " " << x << "," << y;
          } else {
            EXPECT_EQ(img.at(x, y), 200.0f);
          }
        }
      }
    }
  }
}

// Both kernels in both domains against the window sums written from the
// definition, with the kernels built from their stated weights.
TEST_F(FilterTest, UnsharpMatchesTheWindowDefinition) {
  struct Row {
    int kernel, logDomain;
    float percent;
  } rows[] = {{0, 0, 30.0f}, {1, 0, 30.0f}, {0, 1, 70.0f}, {1, 1, 45.0f}};
  for (const Row& r : rows) {
    const int w = 37, h = 23;
    Image img(w, h);
    FillRandom(img.mono(), w * h, 7 + r.kernel, 0.0f, 1000.0f);
    for (int i = 0; i < w * h; i += 5) img.mono()[i] *= 0.001f;  // some values below 1
    const std::vector<float> src(img.mono(), img.mono() + w * h);
    std::vector<float> low = src;
    if (r.logDomain) {
      for (float& v : low) v = v < 1.0f ? 0.0f : std::log(v);
    }
    ASSERT_EQ(IPR_UnsharpMask(img.handle(), r.kernel, r.logDomain, r.percent), IPR_OK);
    const float f = 1.0f - 0.005f * r.percent;
    const float c = f / (2.0f * f - 1.0f);
    const float k = (1.0f - f) / (2.0f * f - 1.0f);
    const int n = r.kernel ? 5 : 3;
    const float* kernel = r.kernel ? kStrong.data() : kMild.data();
    int clipped = 0;
    for (int y = 0; y + n <= h; ++y) {
      for (int x = 0; x + n <= w; ++x) {
        const float s = WindowSum(low, w, kernel, n, x, y);
        const float own = src[(y + n / 2) * w + x + n / 2];
        const float lowPass = r.logDomain ? std::exp(s) : s;
        float want = c * own - k * lowPass;
        if (want < 0) {
          want = 0;
          ++clipped;
        }
        EXPECT_NEAR(img.at(x + n / 2, y + n / 2), want, 1e-5f * (c * own + k * lowPass) + 1e-4f)
            << r.kernel << r.logDomain << " at " << x + n / 2 << "," << y + n / 2;
      }
    }
    EXPECT_GT(clipped, 0);
    // The outermost ring is 0; with the strong kernel the second ring keeps
    // its unfiltered values.
    EXPECT_EQ(img.at(0, 5), 0.0f);
    EXPECT_EQ(img.at(w - 1, h - 1), 0.0f);
    if (r.kernel) {
      EXPECT_EQ(img.at(1, 5), src[5 * w + 1]);
      EXPECT_EQ(img.at(6, h - 2), src[(h - 2) * w + 6]);
    }
  }
}

// Kernels without the ring shape take the general window path.
TEST_F(FilterTest, EngineWindowOfAnyKernelMatchesTheDefinition) {
  for (int n : {3, 7}) {
    const int w = 29, h = 17;
    Image img(w, h);
    FillRandom(img.mono(), w * h, 21 + n);
    std::vector<float> src(img.mono(), img.mono() + w * h);
    std::vector<float> kernel(static_cast<std::size_t>(n) * n);
    FillRandom(kernel.data(), kernel.size(), 5, -0.2f, 0.5f);
    ASSERT_EQ(IPR_FilterEngine(img.slot(), IPR_FILTER_CONVOLVE, kernel.data(), n, 0.0f), IPR_OK);
    for (int y = 0; y + n <= h; ++y) {
      for (int x = 0; x + n <= w; ++x) {
        float want = WindowSum(src, w, kernel.data(), n, x, y);
        if (want < 0) want = 0;  // the convolution clips at 0
        EXPECT_NEAR(img.at(x + n / 2, y + n / 2), want, 1e-5f * std::fabs(want) + 1e-3f) << n;
      }
    }
    EXPECT_EQ(img.at(0, 0), src[0]);
  }
}

TEST_F(FilterTest, LogDomainCountsValuesBelowOneAsOne) {
  Image img(5, 5);
  for (int i = 0; i < 25; ++i) img.mono()[i] = 0.25f;
  img.at(2, 2) = 10.0f;
  ASSERT_EQ(IPR_UnsharpMask(img.handle(), 0, 1, 50.0f), IPR_OK);
  // Window of the centre: eight values counting as 1 (log 0) and log(10) at
  // weight 0.5: low-pass = e^(0.5 ln 10) = sqrt(10).
  EXPECT_NEAR(img.at(2, 2), 1.5f * 10.0f - 0.5f * std::sqrt(10.0f), 1e-4f);
  // Neighbours of the centre: window holds log 10 at weight 0.0625.
  EXPECT_NEAR(img.at(1, 1), std::max(0.0f, 1.5f * 0.25f - 0.5f * std::pow(10.0f, 0.0625f)), 1e-5f);
}

TEST_F(FilterTest, ImageSmallerThanKernelIsOnlyRingCleared) {
  Image img(4, 3);
  for (int i = 0; i < 12; ++i) img.mono()[i] = 5.0f;
  ASSERT_EQ(IPR_UnsharpMask(img.handle(), 1, 0, 50.0f), IPR_OK);
  EXPECT_EQ(img.at(1, 1), 5.0f);
  EXPECT_EQ(img.at(2, 1), 5.0f);
  EXPECT_EQ(img.at(0, 1), 0.0f);
  Image blur(4, 3);
  for (int i = 0; i < 12; ++i) blur.mono()[i] = 5.0f;
  ASSERT_EQ(IPR_GaussianBlur(blur.handle(), 10, 1.0f), IPR_OK);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(blur.mono()[i], 5.0f);
}

// Smaller than the kernel in one direction is enough: no pixel is filtered,
// the unsharp modes only clear the outermost ring.
TEST_F(FilterTest, ImageSmallerThanTheKernelInOneDirection) {
  struct Row {
    int w, h, kernel, logDomain;
  } rows[] = {{20, 4, 1, 0}, {4, 20, 1, 1}, {30, 2, 0, 0}, {2, 30, 0, 1}, {1, 1, 0, 0}};
  for (const Row& r : rows) {
    Image img(r.w, r.h);
    FillRandom(img.mono(), static_cast<std::size_t>(r.w) * r.h, 31, 2.0f, 900.0f);
    const std::vector<float> src(img.mono(), img.mono() + r.w * r.h);
    ASSERT_EQ(IPR_UnsharpMask(img.handle(), r.kernel, r.logDomain, 60.0f), IPR_OK);
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        const bool ring = x == 0 || y == 0 || x == r.w - 1 || y == r.h - 1;
        EXPECT_EQ(img.at(x, y), ring ? 0.0f : src[y * r.w + x]) << r.w << "x" << r.h << " " << x << "," << y;
      }
    }
    Image blur(r.w, r.h);
    std::copy(src.begin(), src.end(), blur.mono());
    ASSERT_EQ(IPR_GaussianBlur(blur.handle(), 10, r.kernel ? 0.8f : 0.4f), IPR_OK);  // 5x5, 3x3
    EXPECT_EQ(std::vector<float>(blur.mono(), blur.mono() + r.w * r.h), src) << r.w << "x" << r.h;
  }
}

TEST_F(FilterTest, RefusedArgumentsChangeNothing) {
  struct Row {
    int kind;
    float sigma;
    ImageStatus want;
  } rows[] = {{9, 1.0f, IPR_E_ARGUMENT},     {11, 1.0f, IPR_E_ARGUMENT},
              {10, 0.0f, IPR_E_ARGUMENT},    {10, -1.0f, IPR_E_ARGUMENT},
              {10, NAN, IPR_E_ARGUMENT},     {10, INFINITY, IPR_E_ARGUMENT}};
  for (const Row& r : rows) {
    Image img(16, 16);
    FillRandom(img.mono(), 256, 3);
    std::vector<float> before(img.mono(), img.mono() + 256);
    EXPECT_EQ(IPR_GaussianBlur(img.handle(), r.kind, r.sigma), r.want) << r.kind << " " << r.sigma;
    EXPECT_EQ(std::vector<float>(img.mono(), img.mono() + 256), before);
  }
  Image img(8, 8);
  EXPECT_EQ(IPR_UnsharpMask(img.handle(), 2, 0, 50.0f), IPR_E_ARGUMENT);
  EXPECT_EQ(IPR_UnsharpMask(nullptr, 0, 0, 50.0f), IPR_E_HANDLE);
  EXPECT_EQ(IPR_GaussianBlur(nullptr, 10, 1.0f), IPR_E_HANDLE);
}

// No window position fits: the blur succeeds and changes no pixel, for a
// kernel just wider than the image as for one of any size.
TEST_F(FilterTest, BlurWithAKernelLargerThanTheImageKeepsEveryPixel) {
  for (float sigma : {2.9f, 3.0f, 3400.0f, 1e30f, 3.4028235e38f}) {
    Image img(16, 18);
    FillRandom(img.mono(), 16 * 18, 4);
    const std::vector<float> before(img.mono(), img.mono() + 16 * 18);
    img.slot()->displayDirty = 0;
    ASSERT_EQ(IPR_GaussianBlur(img.handle(), 10, sigma), IPR_OK) << sigma;
    EXPECT_EQ(std::vector<float>(img.mono(), img.mono() + 16 * 18), before) << sigma;
    EXPECT_EQ(img.slot()->displayDirty, 1) << sigma;
  }
  // sigma 2.5 gives 2 x 8 + 1 = 17 > 16 columns as well; 2.4 gives 15 and blurs.
  Image img(16, 18);
  FillRandom(img.mono(), 16 * 18, 4);
  const std::vector<float> before(img.mono(), img.mono() + 16 * 18);
  ASSERT_EQ(IPR_GaussianBlur(img.handle(), 10, 2.4f), IPR_OK);
  EXPECT_NE(std::vector<float>(img.mono(), img.mono() + 16 * 18), before);
}

TEST(GaussianKernel, SizesAndNormalisation) {
  struct Row {
    float sigma;
    int n;
  } rows[] = {{0.8f, 5}, {1.0f, 7}, {2.0f, 13}, {0.1f, 1}, {5.0f, 31}};
  for (const Row& r : rows) {
    int n = 0;
    auto k = zylar::engine::GaussianKernel(r.sigma, &n);
    EXPECT_EQ(n, r.n) << r.sigma;
    double sum = 0;
    for (float v : k) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-5) << r.sigma;
  }
}

// Weights against exp(-1/2 (((j - r) / sigma)^2 + ((i - r) / sigma)^2)),
// scaled to sum 1.
TEST(GaussianKernel, WeightsFollowTheGaussianOfTheDistance) {
  for (float sigma : {0.8f, 1.3f, 2.0f}) {
    int n = 0;
    const auto k = zylar::engine::GaussianKernel(sigma, &n);
    ASSERT_EQ(n, 2 * static_cast<int>(3.0f * sigma + 0.5f) + 1);
    const int r = n / 2;
    double total = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        total += std::exp(-0.5 * (std::pow((j - r) / sigma, 2) + std::pow((i - r) / sigma, 2)));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const double want =
            std::exp(-0.5 * (std::pow((j - r) / sigma, 2) + std::pow((i - r) / sigma, 2))) / total;
        EXPECT_NEAR(k[static_cast<std::size_t>(i) * n + j], want, 1e-6 * want) << sigma << " " << i << "," << j;
      }
    }
  }
}

// The two-pass blur must equal the 2-D window sum of the normalised kernel up
// to float rounding, in the interior and on colour planes alike.
TEST_F(FilterTest, TwoPassBlurEqualsTheTwoDimensionalKernel) {
  for (float sigma : {0.8f, 1.0f, 2.0f}) {
    const int w = 41, h = 29;
    Image img(w, h, 1);
    ImageSlot* s = img.slot();
    FillRandom(s->redPlane, w * h, 11);
    FillRandom(s->greenPlane, w * h, 12);
    FillRandom(s->bluePlane, w * h, 13);
    std::vector<float> red(s->redPlane, s->redPlane + w * h);
    std::vector<float> blue(s->bluePlane, s->bluePlane + w * h);
    ASSERT_EQ(IPR_GaussianBlur(img.handle(), 10, sigma), IPR_OK);
    int n = 0;
    auto k = zylar::engine::GaussianKernel(sigma, &n);
    for (int y = 0; y + n <= h; ++y) {
      for (int x = 0; x + n <= w; ++x) {
        const float want = WindowSum(red, w, k.data(), n, x, y);
        EXPECT_NEAR(s->redPlane[(y + n / 2) * w + x + n / 2], want, 2e-6f * want) << sigma;
        const float wantB = WindowSum(blue, w, k.data(), n, x, y);
        EXPECT_NEAR(s->bluePlane[(y + n / 2) * w + x + n / 2], wantB, 2e-6f * wantB);
      }
    }
    // Pixels nearer the edge than n/2 keep their values.
    EXPECT_EQ(s->redPlane[0], red[0]);
    EXPECT_EQ(s->redPlane[(n / 2) * w + n / 2 - 1], red[(n / 2) * w + n / 2 - 1]);
    EXPECT_NE(s->redPlane[(n / 2) * w + n / 2], red[(n / 2) * w + n / 2]);
    EXPECT_EQ(s->redPlane[(h - 1) * w + n / 2 + 3], red[(h - 1) * w + n / 2 + 3]);
  }
}

// A window sum below 0 (negative pixel values) gives 0; the rest follows the
// 2-D window sum.
TEST_F(FilterTest, BlurClipsNegativeSumsAtZero) {
  const float sigma = 1.0f;
  const int w = 31, h = 19;
  Image img(w, h);
  FillRandom(img.mono(), w * h, 23, -600.0f, 400.0f);
  img.at(0, 0) = -5.0f;
  const std::vector<float> src(img.mono(), img.mono() + w * h);
  ASSERT_EQ(IPR_GaussianBlur(img.handle(), 10, sigma), IPR_OK);
  int n = 0;
  const auto k = zylar::engine::GaussianKernel(sigma, &n);
  int clipped = 0, positive = 0;
  for (int y = 0; y + n <= h; ++y) {
    for (int x = 0; x + n <= w; ++x) {
      const float s = WindowSum(src, w, k.data(), n, x, y);
      const float got = img.at(x + n / 2, y + n / 2);
      if (s < -1e-3f) {
        EXPECT_EQ(got, 0.0f) << x << "," << y;
        ++clipped;
      } else if (s > 1e-3f) {
        EXPECT_NEAR(got, s, 1e-4f) << x << "," << y;
        ++positive;
      }
    }
  }
  EXPECT_GT(clipped, 0);
  EXPECT_GT(positive, 0);
  EXPECT_LT(img.at(0, 0), 0.0f);  // the border keeps its negative value
}

TEST_F(FilterTest, BlurMarksHistogramAndDisplayDirty) {
  Image img(20, 20);
  img.slot()->displayDirty = 0;
  img.slot()->histogramDirty = 0;
  ASSERT_EQ(IPR_GaussianBlur(img.handle(), 10, 1.0f), IPR_OK);
  EXPECT_EQ(img.slot()->displayDirty, 1);
  EXPECT_EQ(img.slot()->histogramDirty, 1);
}

// The row buffers of the filters used to be made inside the worker threads,
// where a std::bad_alloc ended the program. They are made before any worker
// starts and before any pixel changes: workers allocate nothing, and out of
// memory gives -897 with the image as it was.
TEST_F(FilterTest, WorkersAllocateNothingAndOutOfMemoryChangesNothing) {
  zylar::engine::SetWorkerThreadLimit(4);
  constexpr int kWidth = 1024, kHeight = 800;  // work for three threads
  int n7 = 0;
  const std::vector<float> gauss7 = zylar::engine::GaussianKernel(1.0f, &n7);
  ASSERT_EQ(n7, 7);
  struct Case {
    const char* name;
    std::function<ImageStatus(ImageHandle)> filter;
  } cases[] = {
      {"unsharp mild", [](ImageHandle h) { return IPR_UnsharpMask(h, 0, 0, 50.0f); }},
      {"unsharp strong, log", [](ImageHandle h) { return IPR_UnsharpMask(h, 1, 1, 50.0f); }},
      {"Gaussian sigma 1", [](ImageHandle h) { return IPR_GaussianBlur(h, IPR_GAUSSIAN_KIND, 1.0f); }},
      {"Gaussian sigma 6 (37 taps, general passes)",
       [](ImageHandle h) { return IPR_GaussianBlur(h, IPR_GAUSSIAN_KIND, 6.0f); }},
      {"7 x 7 window, direct sums",
       [&](ImageHandle h) {
         return IPR_FilterEngine(IPR_FindImageSlot(h), IPR_FILTER_CONVOLVE, gauss7.data(), n7, 0.0f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image reference(kWidth, kHeight), noWorkerMemory(kWidth, kHeight), noMemory(kWidth, kHeight);
    const std::size_t count = static_cast<std::size_t>(kWidth) * kHeight;
    FillRandom(reference.mono(), count, 17);
    std::copy(reference.mono(), reference.mono() + count, noWorkerMemory.mono());
    std::copy(reference.mono(), reference.mono() + count, noMemory.mono());
    const std::vector<float> before(reference.mono(), reference.mono() + count);
    ASSERT_EQ(c.filter(reference.handle()), IPR_OK);
    ImageStatus workers = 0, everywhere = 0;
    {
      zylar::testing::FailAllocations fail(zylar::testing::OffTheMainThread);
      workers = c.filter(noWorkerMemory.handle());
    }
    {
      zylar::testing::FailAllocations fail(zylar::testing::Everywhere);
      everywhere = c.filter(noMemory.handle());
    }
    EXPECT_EQ(workers, IPR_OK);
    EXPECT_TRUE(std::equal(reference.mono(), reference.mono() + count, noWorkerMemory.mono()));
    EXPECT_EQ(everywhere, IPR_E_MEMORY);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), noMemory.mono()));
  }
  zylar::engine::SetWorkerThreadLimit(0);
}

}  // namespace
