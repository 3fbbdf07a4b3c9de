// The combine engine: the drop-farthest combine and the multi-pass sigma clip
// on small stacks with known answers, normalisation, the frame limit, where
// frames are stored (memory or disk, the same results bit for bit), full
// disks, and descriptors, files and memory files left over. Most cases run
// on both storage paths.

#include "engine/CombineEngine.h"
#include "engine/Threads.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StackTestSupport.h"

using namespace stacktest;

namespace {

const ImageRect kNoRect = {0, 0, 0, 0};

class CombineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IPR_Startup();
    m_fds = OpenDescriptors();
  }
  void TearDown() override {
    for (ImageHandle& h : m_images) IPR_DeleteImage(&h);
    zylar::engine::SetWorkerThreadLimit(0);
    EXPECT_EQ(OpenDescriptors(), m_fds) << "a frame file was left open";
    EXPECT_EQ(FrameMemoryFilesOpen(), 0) << "a memory file was left open";
    EXPECT_EQ(zylar::engine::FrameMemoryBytes(), 0);
  }
  ImageHandle Keep(ImageHandle h) {
    m_images.push_back(h);
    return h;
  }
  int m_fds = 0;
  std::vector<ImageHandle> m_images;
};

using CombineOnBothTest = OnBothStorages<CombineTest>;

INSTANTIATE_TEST_SUITE_P(Storage, CombineOnBothTest, ::testing::Values(Storage::kMemory, Storage::kDisk),
                         [](const auto& info) { return StorageName(info.param); });

// Frames of one pixel each: the stack of that pixel.
void AddPixelStack(CCombineEngine* engine, const std::vector<float>& stack) {
  for (float v : stack) ASSERT_EQ(engine->AddFrame(&v, nullptr, nullptr, 1), IPR_OK);
}

struct RuleCase {
  std::vector<float> stack;
  float k;
  unsigned char ignoreBlack;
  float expected;
};

TEST_P(CombineOnBothTest, DropFarthestRuleOnOnePixel) {
  const std::vector<RuleCase> cases = {
      {{10, 10, 100}, 3.0f, 0, 10.0f},
      {{10, 11, 12}, 1.0f, 0, 11.5f},
      {{0, 10, 11, 12}, 1.0f, 1, 11.5f},  // the black value takes no part
      {{0, 10, 11, 12}, 1.0f, 0, 11.0f},  // ... unless black is kept: 0 dropped
      {{5, 5, 5}, 3.0f, 0, 5.0f},
  };
  for (const auto& c : cases) {
    CCombineEngine engine;
    AddPixelStack(&engine, c.stack);
    ImageHandle out = Keep(MakeConstant(1, 1, false, -7));
    ASSERT_EQ(engine.Combine(zylar::engine::kNormalizeNone, kNoRect, FLT_MAX, c.ignoreBlack, c.k, out), IPR_OK);
    EXPECT_FLOAT_EQ(Pixels(out)[0], c.expected) << c.stack[0] << " " << c.k;
  }
}

TEST_P(CombineOnBothTest, EveryPixelFollowsTheRuleOnItsOwnStack) {
  // Neighbouring pixels are combined side by side; ties, black values left
  // out, infinities and widths that are not a multiple of the group must give
  // each pixel exactly the one-pixel rule's value.
  std::uint32_t seed = 5;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const int w = 13, h = 5;
  for (int n : {3, 4, 7, 32}) {
    for (unsigned char black : {0, 1}) {
      std::vector<std::vector<float>> frames(static_cast<std::size_t>(n), std::vector<float>(w * h));
      for (auto& f : frames) {
        for (auto& v : f) {
          const std::uint32_t r = next() % 100;
          v = r < 10 ? 0.0f : r < 12 ? std::numeric_limits<float>::infinity() : static_cast<float>(next() % 7);
        }
      }
      CCombineEngine engine;
      for (auto& f : frames) ASSERT_EQ(engine.AddFrame(f.data(), nullptr, nullptr, w * h), IPR_OK);
      ImageHandle out = Keep(MakeConstant(w, h, false, -3));
      ASSERT_EQ(engine.Combine(0, kNoRect, FLT_MAX, black, 1.5f, out), IPR_OK);
      const auto got = Pixels(out);
      for (int i = 0; i < w * h; ++i) {
        std::vector<float> stack;
        for (const auto& f : frames) {
          if (!(black && f[static_cast<std::size_t>(i)] == 0.0f)) stack.push_back(f[static_cast<std::size_t>(i)]);
        }
        float want = -3;
        zylar::engine::DropFarthestMean(stack.data(), static_cast<int>(stack.size()), 1.5f, &want);
        if (std::isnan(want)) {
          ASSERT_TRUE(std::isnan(got[static_cast<std::size_t>(i)])) << n << " " << i;
        } else {
          ASSERT_EQ(got[static_cast<std::size_t>(i)], want) << n << " black " << int(black) << " pixel " << i;
        }
      }
    }
  }
}

// The multi-pass sigma clip, worked out pixel by pixel with the rule's own
// steps: neighbouring positions are taken side by side, and ties, black values
// left out, NaNs, infinities and widths that are not a multiple of the group
// must give each pixel exactly the rule's value.
TEST_P(CombineOnBothTest, EveryPixelFollowsTheSigmaClipRule) {
  std::uint32_t seed = 17;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const int w = 13, h = 6;
  const std::int64_t perPlane = w * h;
  for (int n : {3, 5, 16}) {
    for (unsigned char black : {0, 1}) {
      std::vector<std::vector<float>> frames(static_cast<std::size_t>(n), std::vector<float>(2 * perPlane));
      for (auto& f : frames) {
        for (auto& v : f) {
          const std::uint32_t r = next() % 200;
          v = r < 20 ? 0.0f : r < 22 ? std::numeric_limits<float>::infinity() : r < 24 ? std::nanf("")
              : static_cast<float>(next() % 9) + (r % 3 == 0 ? 0.5f : 0.0f) + (r == 199 ? 500.0f : 0.0f);
        }
      }
      // The rule, position by position (two planes of one colour image are
      // enough to show planes kept apart; the third repeats the first).
      const float null = black ? 0.0f : -FLT_MAX;
      const int passes = 3;
      const float k = 0.5f;
      auto stackAt = [&](std::int64_t pos) {
        std::vector<float> st;
        for (const auto& f : frames) {
          const float v = pos < 2 * perPlane ? f[static_cast<std::size_t>(pos)] : f[static_cast<std::size_t>(pos - 2 * perPlane)];
          if (v != null) st.push_back(v);
        }
        return st;
      };
      const std::int64_t total = 3 * perPlane;
      std::vector<unsigned char> keep(static_cast<std::size_t>(total), 1);
      std::vector<float> dev(static_cast<std::size_t>(total));
      std::vector<double> thr(3);
      for (std::int64_t pos = 0; pos < total; ++pos) {
        auto st = stackAt(pos);
        dev[static_cast<std::size_t>(pos)] = static_cast<float>(zylar::engine::SampleDeviation(st.data(), static_cast<int>(st.size())));
      }
      for (int pass = 0; pass < passes; ++pass) {
        for (int p = 0; p < 3; ++p) {
          double sum = 0.0;
          std::int64_t count = 0;
          for (int y = 0; y < h; ++y) {
            double row = 0.0;
            for (int x = 0; x < w; ++x) {
              const std::int64_t pos = p * perPlane + y * w + x;
              const float d = dev[static_cast<std::size_t>(pos)];
              if (keep[static_cast<std::size_t>(pos)] && d != null && !std::isnan(d)) {
                row += d;
                ++count;
              }
            }
            sum += row;
          }
          thr[static_cast<std::size_t>(p)] = count == 0 ? std::numeric_limits<double>::infinity() : (k + 1.0) * (sum / count);
        }
        for (std::int64_t pos = 0; pos < total; ++pos) {
          if (!stackAt(pos).empty() && static_cast<double>(dev[static_cast<std::size_t>(pos)]) >= thr[static_cast<std::size_t>(pos / perPlane)]) {
            keep[static_cast<std::size_t>(pos)] = 0;
          }
        }
      }
      CCombineEngine engine;
      for (const auto& f : frames) ASSERT_EQ(engine.AddFrame(f.data(), f.data() + perPlane, f.data(), perPlane), IPR_OK);
      ImageHandle out = Keep(MakeConstant(w, h, true, -3));
      ASSERT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, passes, black, k, out), IPR_OK);
      for (int p = 0; p < 3; ++p) {
        const auto got = Pixels(out, p);
        for (std::int64_t i = 0; i < perPlane; ++i) {
          const std::int64_t pos = p * perPlane + i;
          auto st = stackAt(pos);
          float want = -3;
          if (!st.empty()) {
            if (static_cast<double>(dev[static_cast<std::size_t>(pos)]) >= thr[static_cast<std::size_t>(p)]) {
              want = zylar::engine::LowerMedianSelect(st.data(), static_cast<int>(st.size()));
            } else {
              double sum = 0.0;
              for (float v : st) sum += v;
              want = static_cast<float>(sum / static_cast<double>(st.size()));
            }
          }
          const float g = got[static_cast<std::size_t>(i)];
          if (std::isnan(want)) {
            ASSERT_TRUE(std::isnan(g)) << n << " black " << int(black) << " pos " << pos;
          } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(g), std::bit_cast<std::uint32_t>(want))
                << n << " black " << int(black) << " pos " << pos << ": " << g << " vs " << want;
          }
        }
      }
    }
  }
}

TEST_P(CombineOnBothTest, AllBlackPixelKeepsTheResultsValueWhenBlackIsIgnored) {
  CCombineEngine engine;
  for (int f = 0; f < 3; ++f) {
    std::vector<float> frame = {0.0f, static_cast<float>(10 + f)};
    ASSERT_EQ(engine.AddFrame(frame.data(), nullptr, nullptr, 2), IPR_OK);
  }
  ImageHandle out = Keep(MakeConstant(2, 1, false, 42));
  ASSERT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 1, 3.0f, out), IPR_OK);
  EXPECT_EQ(Pixels(out)[0], 42.0f);
  EXPECT_FLOAT_EQ(Pixels(out)[1], 11.5f);
  ASSERT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, 2, 1, 3.0f, out), IPR_OK);
  EXPECT_EQ(Pixels(out)[0], 42.0f);
}

TEST_P(CombineOnBothTest, NormalisationMapsEachFrameOntoTheFirst) {
  // Linear: frame 2 = 2 x frame 1 + 5 (scale 0.5, offset -2.5), frame 3 =
  // frame 1 + 7. Delta-level: frames 2 and 3 = frame 1 + 7 and frame 1 - 3.
  // After normalising, all three agree with frame 1 everywhere.
  const int w = 16, h = 8;
  auto first = [](std::int64_t i) { return static_cast<float>(20 + (i * 37) % 101); };
  struct Case {
    int mode;
    float scale2, offset2, offset3;
  };
  for (const Case& c : {Case{zylar::engine::kNormalizeLinear, 2, 5, 7}, Case{zylar::engine::kNormalizeDelta, 1, 7, -3}}) {
    std::vector<std::vector<float>> frames(3, std::vector<float>(w * h));
    for (std::int64_t i = 0; i < w * h; ++i) {
      frames[0][i] = first(i);
      frames[1][i] = c.scale2 * first(i) + c.offset2;
      frames[2][i] = first(i) + c.offset3;
    }
    CCombineEngine engine;
    for (auto& f : frames) ASSERT_EQ(engine.AddFrame(f.data(), nullptr, nullptr, w * h), IPR_OK);
    ImageHandle out = Keep(MakeConstant(w, h, false, 0));
    const ImageRect rect = {2, 1, 14, 7};
    ASSERT_EQ(engine.Combine(c.mode, rect, FLT_MAX, 0, 3.0f, out), IPR_OK);
    const auto got = Pixels(out);
    for (std::int64_t i = 0; i < w * h; ++i) ASSERT_NEAR(got[static_cast<std::size_t>(i)], first(i), 2e-3) << c.mode << " " << i;
  }
}

TEST_P(CombineOnBothTest, FitLeavesOutValuesAtOrAboveTheUpperLimit) {
  // Frame 2 is 2 x frame 1, but saturated pixels (1000) would pull the line:
  // with the limit at 1000 they stay out of the fit.
  std::vector<float> a = {10, 20, 30, 40, 1000}, b = {20, 40, 60, 80, 1000};
  CCombineEngine engine;
  ASSERT_EQ(engine.AddFrame(a.data(), nullptr, nullptr, 5), IPR_OK);
  ASSERT_EQ(engine.AddFrame(b.data(), nullptr, nullptr, 5), IPR_OK);
  ASSERT_EQ(engine.AddFrame(a.data(), nullptr, nullptr, 5), IPR_OK);
  ImageHandle out = Keep(MakeConstant(5, 1, false, 0));
  const ImageRect all = {0, 0, 5, 1};
  ASSERT_EQ(engine.Combine(zylar::engine::kNormalizeLinear, all, 1000.0f, 0, 3.0f, out), IPR_OK);
  const auto got = Pixels(out);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], a[i], 1e-4);
}

TEST_P(CombineOnBothTest, The513thFrameIsRefusedAndEmptiesTheEngine) {
  CCombineEngine engine;
  float v = 1.0f;
  for (int i = 0; i < 512; ++i) ASSERT_EQ(engine.AddFrame(&v, nullptr, nullptr, 1), IPR_OK) << i;
  EXPECT_EQ(engine.FrameCount(), 512);
  EXPECT_EQ(engine.AddFrame(&v, nullptr, nullptr, 1), IPR_E_DISKFULL);
  EXPECT_EQ(engine.FrameCount(), 0);
  EXPECT_EQ(OpenDescriptors(), m_fds);
}

TEST_P(CombineOnBothTest, BadFramesAreRefusedAndEmptyTheEngine) {
  std::vector<float> p = {1, 2};
  struct Case {
    const float* r;
    const float* g;
    const float* b;
    std::int64_t count;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, 2},    // no first plane
      {p.data(), p.data(), nullptr, 2},  // only one of green and blue
      {p.data(), nullptr, p.data(), 2},
      {p.data(), nullptr, nullptr, 0},   // no pixels
  };
  for (const auto& c : cases) {
    CCombineEngine engine;
    ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 2), IPR_OK);
    EXPECT_EQ(engine.AddFrame(c.r, c.g, c.b, c.count), IPR_E_DISKFULL);
    EXPECT_EQ(engine.FrameCount(), 0);
  }
}

TEST_P(CombineOnBothTest, CombineRefusesTooFewFramesAndAnotherShape) {
  CCombineEngine engine;
  std::vector<float> p = {1, 2, 3, 4};
  ImageHandle out = Keep(MakeConstant(2, 2, false, 9));
  ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 4), IPR_OK);
  ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 4), IPR_OK);
  EXPECT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 0, 3, out), IPR_E_ARGUMENT);
  EXPECT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, 1, 0, 3, out), IPR_E_ARGUMENT);
  ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 4), IPR_OK);
  ImageHandle wrong = Keep(MakeConstant(4, 2, false, 9));
  ImageHandle colour = Keep(MakeConstant(2, 2, true, 9));
  EXPECT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 0, 3, wrong), IPR_E_ARGUMENT);
  EXPECT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 0, 3, colour), IPR_E_ARGUMENT);
  EXPECT_EQ(engine.Combine(7, kNoRect, FLT_MAX, 0, 3, out), IPR_E_ARGUMENT);
  EXPECT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 0, 3, nullptr), IPR_E_HANDLE);
  EXPECT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, 0, 0, 3, out), 0);
  EXPECT_EQ(Pixels(out), (std::vector<float>{9, 9, 9, 9}));
  ASSERT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 0, 3, out), IPR_OK);
  EXPECT_EQ(Pixels(out), p);
}

TEST_P(CombineOnBothTest, SigmaClipPassesNarrowTheThreshold) {
  // Four pixels over three frames, k = 1: deviations 1, 0, 51.96, 3.61.
  // Pass 1: threshold 2 x 14.14, only the 100 pixel takes its lower median.
  // Pass 2: threshold 2 x mean(1, 0, 3.61) = 3.07; now 20, 22, 27 takes 22.
  const std::vector<std::vector<float>> frames = {{10, 10, 10, 20}, {11, 10, 10, 22}, {12, 10, 100, 27}};
  CCombineEngine engine;
  for (const auto& f : frames) ASSERT_EQ(engine.AddFrame(f.data(), nullptr, nullptr, 4), IPR_OK);
  ImageHandle out = Keep(MakeConstant(2, 2, false, 0));
  ASSERT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, 1, 0, 1.0f, out), IPR_OK);
  EXPECT_EQ(Pixels(out), (std::vector<float>{11, 10, 10, 23}));
  ASSERT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, 2, 0, 1.0f, out), IPR_OK);
  EXPECT_EQ(Pixels(out), (std::vector<float>{11, 10, 10, 22}));
}

TEST_P(CombineOnBothTest, SigmaClipThresholdLeavesOutDeviationsEqualToTheNullValue) {
  // Three pixels over three frames, k = 0: deviations 0, 2.65 and 3.61. With
  // black ignored the null value is 0 and the zero deviation stays out of the
  // threshold (mean of 2.65 and 3.61 = 3.13): only the third pixel takes its
  // lower median. With black kept it counts (threshold 2.08): the second
  // pixel takes its lower median too.
  const std::vector<std::vector<float>> frames = {{10, 10, 10}, {10, 11, 12}, {10, 15, 17}};
  struct Case {
    unsigned char ignoreBlack;
    std::vector<float> expected;
  };
  for (const Case& c : {Case{1, {10, 12, 12}}, Case{0, {10, 11, 12}}}) {
    CCombineEngine engine;
    for (const auto& f : frames) ASSERT_EQ(engine.AddFrame(f.data(), nullptr, nullptr, 3), IPR_OK);
    ImageHandle out = Keep(MakeConstant(3, 1, false, 0));
    ASSERT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, 1, c.ignoreBlack, 0.0f, out), IPR_OK);
    EXPECT_EQ(Pixels(out), c.expected) << "ignore black " << int(c.ignoreBlack);
  }
}

TEST_P(CombineOnBothTest, ResultsDoNotDependOnTheNumberOfWorkers) {
  const int w = 61, h = 47, n = 9;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(1000.0f, 30.0f);
  std::vector<std::vector<float>> planes(static_cast<std::size_t>(n * 3), std::vector<float>(w * h));
  for (int f = 0; f < n; ++f) {
    for (int p = 0; p < 3; ++p) {
      for (auto& v : planes[static_cast<std::size_t>(f * 3 + p)]) v = noise(rng) * (1.0f + 0.05f * f) + (rng() % 97 == 0 ? 5000.0f : 0.0f);
    }
  }
  CCombineEngine engine;
  for (int f = 0; f < n; ++f) {
    ASSERT_EQ(engine.AddFrame(planes[static_cast<std::size_t>(f * 3)].data(), planes[static_cast<std::size_t>(f * 3 + 1)].data(),
                              planes[static_cast<std::size_t>(f * 3 + 2)].data(), w * h),
              IPR_OK);
  }
  const ImageRect rect = {5, 5, 50, 40};
  std::vector<std::vector<float>> results;
  for (int threads : {1, 4, 13}) {
    zylar::engine::SetWorkerThreadLimit(threads);
    ImageHandle a = Keep(MakeConstant(w, h, true, 0));
    ImageHandle b = Keep(MakeConstant(w, h, true, 0));
    ASSERT_EQ(engine.Combine(1, rect, 60000.0f, 0, 2.0f, a), IPR_OK);
    ASSERT_EQ(engine.SigmaClipCombine(1, rect, 60000.0f, 3, 0, 2.0f, b), IPR_OK);
    std::vector<float> all;
    for (ImageHandle img : {a, b}) {
      for (int p = 0; p < 3; ++p) {
        const auto px = Pixels(img, p);
        all.insert(all.end(), px.begin(), px.end());
      }
    }
    results.push_back(all);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// A frame is written while the caller goes on, so a frame that does not fit
// (a full disk, here a file-size limit; memory files obey it too) fails a
// later call on the engine, which empties it: the next one for a small frame
// (written at once), at the latest the second AddFrame after it for a large
// one (written by a worker), and always the combines.
TEST_P(CombineOnBothTest, AFullDiskFailsALaterCallAndEmptiesTheEngine) {
  std::vector<float> small(1024, 1.0f), large(1 << 17, 1.5f);
  ImageHandle out = Keep(MakeConstant(32, 32, false, 4));
  struct Case {
    const char* what;
    std::int64_t failing;  // values of the frame that does not fit
    int callsAllowed;      // calls after it that may still succeed
    std::function<ImageStatus(CCombineEngine&)> call;
  };
  auto add = [&](CCombineEngine& e) { return e.AddFrame(small.data(), nullptr, nullptr, 1024); };
  const std::vector<Case> cases = {
      {"adding after a small frame", 1 << 15, 0, add},
      {"adding after a large frame", 1 << 17, 1, add},
      {"the combine", 1 << 17, 0, [&](CCombineEngine& e) { return e.Combine(0, kNoRect, FLT_MAX, 0, 3.0f, out); }},
      {"the sigma clip", 1 << 17, 0,
       [&](CCombineEngine& e) { return e.SigmaClipCombine(0, kNoRect, FLT_MAX, 2, 0, 3.0f, out); }},
  };
  for (const Case& c : cases) {
    CCombineEngine engine;
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.Active());
    ASSERT_EQ(engine.AddFrame(small.data(), nullptr, nullptr, 1024), IPR_OK);
    ASSERT_EQ(engine.AddFrame(small.data(), nullptr, nullptr, 1024), IPR_OK);
    ASSERT_EQ(engine.AddFrame(large.data(), nullptr, nullptr, c.failing), IPR_OK) << "written while the caller goes on";
    // A failed write comes before any other finding (the large frame is not
    // of the result's shape).
    ImageStatus st = IPR_OK;
    for (int calls = 0; st == IPR_OK && calls <= c.callsAllowed; ++calls) st = c.call(engine);
    EXPECT_EQ(st, IPR_E_DISKFULL) << c.what;
    EXPECT_EQ(engine.FrameCount(), 0) << c.what;
    EXPECT_EQ(OpenDescriptors(), m_fds) << c.what;
    EXPECT_EQ(FrameMemoryFilesOpen(), 0) << c.what;
  }
  EXPECT_EQ(Pixels(out), std::vector<float>(32 * 32, 4.0f));
}

// A full file system, as a tmpfs of 256 KiB in a namespace of a child's own.
// On the memory path the budget holds two frames and the rest go to disk.
TEST_P(CombineOnBothTest, AFullTmpfsFailsTheEngineAndLeavesNoFile) {
  PrivateTempFolder folder;
  ASSERT_TRUE(folder.Active());
  auto engine = std::make_unique<CCombineEngine>();
  const std::string found = FillSmallTmpfs(
      folder, OnDisk(), IPR_E_DISKFULL,
      [&](const float* plane, int i) {
        const ImageStatus st = engine->AddFrame(plane, nullptr, nullptr, 16 * 1024);
        return AddOutcome{st, engine->Storage(i).inMemory};
      },
      [&] { return engine->FrameCount(); }, [&] { engine.reset(); });
  if (found.rfind("skip:", 0) == 0) GTEST_SKIP() << found;
  EXPECT_EQ(found, "");
}

// Frame files have no name while the engine holds them, and nothing remains
// after it, whichever way it ends.
TEST_P(CombineOnBothTest, NothingIsLeftAfterSuccessFailureOrAbort) {
  PrivateTempFolder folder;
  ASSERT_TRUE(folder.Active());
  std::vector<float> plane(16 * 1024, 2.0f);
  ImageHandle out = Keep(MakeConstant(128, 128, false, 0));
  ImageHandle wrong = Keep(MakeConstant(64, 64, false, 0));
  struct Ending {
    const char* what;
    ImageStatus expected;
    std::function<ImageStatus(CCombineEngine&)> end;
  };
  const std::vector<Ending> endings = {
      {"a combine and a sigma clip", IPR_OK, [&](CCombineEngine& e) {
         const ImageStatus st = e.Combine(0, kNoRect, FLT_MAX, 0, 3.0f, out);
         return st == IPR_OK ? e.SigmaClipCombine(0, kNoRect, FLT_MAX, 2, 0, 3.0f, out) : st;
       }},
      {"a combine of another shape", IPR_E_ARGUMENT, [&](CCombineEngine& e) { return e.Combine(0, kNoRect, FLT_MAX, 0, 3.0f, wrong); }},
      {"a frame refused", IPR_E_DISKFULL, [](CCombineEngine& e) { return e.AddFrame(nullptr, nullptr, nullptr, 1); }},
      {"closing", IPR_OK, [](CCombineEngine& e) { e.CloseAll(); return IPR_OK; }},
      {"destruction with a write in flight", IPR_OK, [](CCombineEngine&) { return IPR_OK; }},
  };
  for (const Ending& e : endings) {
    {
      CCombineEngine engine;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(engine.AddFrame(plane.data(), nullptr, nullptr, 16 * 1024), IPR_OK);
      EXPECT_EQ(folder.Entries(), 0) << "frame files have no name while the engine holds them";
      EXPECT_EQ(FrameMemoryFilesOpen(), OnDisk() ? 0 : 3);
      EXPECT_EQ(e.end(engine), e.expected) << e.what;
    }
    EXPECT_EQ(folder.Entries(), 0) << e.what;
    EXPECT_EQ(FrameMemoryFilesOpen(), 0) << e.what;
    EXPECT_EQ(zylar::engine::FrameMemoryBytes(), 0) << e.what;
    EXPECT_EQ(OpenDescriptors(), m_fds) << e.what;
  }
  EXPECT_EQ(Pixels(out)[0], 2.0f);
}

TEST_P(CombineOnBothTest, NoTemporaryFileIsReportedAsAFullDiskOnDiskOnly) {
  // Memory files need no temporary folder.
  std::vector<float> p = {1};
  CCombineEngine engine;
  ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 1), IPR_OK);
  zylar::engine::SetFrameFileService({[]() -> std::FILE* { return nullptr; }, nullptr});
  EXPECT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 1), OnDisk() ? IPR_E_DISKFULL : IPR_OK);
  zylar::engine::SetFrameFileService({});
  EXPECT_EQ(engine.FrameCount(), OnDisk() ? 0 : 2);
}

TEST_F(CombineTest, AFrameFileCutShortFailsTheCombineAndLeavesTheResult) {
  ScopedMemoryBudget onDisk("0");
  zylar::engine::SetFrameFileService({KeptStreams::Open, KeptStreams::Close});
  {
    CCombineEngine engine;
    std::vector<float> p(64, 3.0f);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 64), IPR_OK);
    ImageHandle out = Keep(MakeConstant(8, 8, false, 5));
    ImageHandle wrong = Keep(MakeConstant(4, 4, false, 5));
    // Settles the writes, so that the cut below is not overwritten.
    ASSERT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 0, 3, wrong), IPR_E_ARGUMENT);
    ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 64), IPR_OK);
    ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 64), IPR_OK);
    ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 64), IPR_OK);
    ASSERT_EQ(engine.AddFrame(p.data(), nullptr, nullptr, 64), IPR_OK);
    KeptStreams::CutAll();
    const ImageRect all = {0, 0, 8, 8};
    EXPECT_EQ(engine.Combine(0, kNoRect, FLT_MAX, 0, 3, out), IPR_E_READ);
    EXPECT_EQ(engine.Combine(1, all, FLT_MAX, 0, 3, out), IPR_E_READ);
    EXPECT_EQ(engine.SigmaClipCombine(0, kNoRect, FLT_MAX, 2, 0, 3, out), IPR_E_READ);
    EXPECT_EQ(engine.SigmaClipCombine(2, all, FLT_MAX, 2, 0, 3, out), IPR_E_READ);
    EXPECT_EQ(Pixels(out), std::vector<float>(64, 5.0f));
  }
  EXPECT_TRUE(KeptStreams::List().empty());
  zylar::engine::SetFrameFileService({});
}

// Frames may be spread over memory and disk: an engine that outgrows the
// budget goes on to disk mid-stack, never holds more than the budget in
// memory, and its combines equal bit for bit those of an engine held all in
// memory or all on disk, with 16-bit and float frames, colour, every
// normalisation and black values left out.
TEST_F(CombineTest, AnEngineThatOutgrowsItsBudgetGoesOnToDiskWithTheSameResults) {
  const int w = 23, h = 19, n = 7;
  const std::int64_t perPlane = w * h;
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(1000.0f, 40.0f);
  std::vector<std::vector<float>> frames(static_cast<std::size_t>(n), std::vector<float>(3 * perPlane));
  for (int f = 0; f < n; ++f) {
    for (auto& v : frames[static_cast<std::size_t>(f)]) {
      v = std::round(noise(rng) * (1.0f + 0.03f * f)) + (rng() % 50 == 0 ? 20000.0f : 0.0f);
      if (rng() % 40 == 0) v = 0.0f;
      if (f % 3 == 2) v += 0.5f;  // every third frame holds fractions
    }
  }
  const ImageRect rect = {3, 2, 20, 17};
  struct Job {
    int mode;
    bool multiPass;
    unsigned char ignoreBlack;
  };
  const std::vector<Job> jobs = {{0, false, 0}, {1, false, 1}, {2, false, 0}, {0, true, 0}, {1, true, 1}, {2, true, 1}};
  auto run = [&](const char* budgetText, std::int64_t budget, std::vector<bool>* placement) {
    ScopedMemoryBudget budgetSet(budgetText);
    CCombineEngine engine;
    for (const auto& f : frames) {
      EXPECT_EQ(engine.AddFrame(f.data(), f.data() + perPlane, f.data() + 2 * perPlane, perPlane), IPR_OK);
      EXPECT_LE(zylar::engine::FrameMemoryBytes(), budget);
    }
    if (placement != nullptr) {
      placement->clear();
      for (int i = 0; i < n; ++i) placement->push_back(engine.Storage(i).inMemory);
      EXPECT_FALSE(engine.Storage(2).sixteenBit);
      EXPECT_TRUE(engine.Storage(3).sixteenBit);
    }
    std::vector<std::uint32_t> bits;
    for (const Job& j : jobs) {
      ImageHandle out = Keep(MakeConstant(w, h, true, -1));
      const ImageStatus st = j.multiPass ? engine.SigmaClipCombine(j.mode, rect, 15000.0f, 3, j.ignoreBlack, 1.5f, out)
                                         : engine.Combine(j.mode, rect, 15000.0f, j.ignoreBlack, 1.5f, out);
      EXPECT_EQ(st, IPR_OK);
      for (int p = 0; p < 3; ++p) {
        for (float v : Pixels(out, p)) bits.push_back(std::bit_cast<std::uint32_t>(v));
      }
    }
    return bits;
  };
  // 16-bit frames take 2 x 3 x 23 x 19 = 2622 bytes, float frames 5244: a
  // budget of 6000 holds the first two.
  std::vector<bool> placement;
  const auto mixed = run("6000", 6000, &placement);
  EXPECT_EQ(placement, (std::vector<bool>{true, true, false, false, false, false, false}));
  EXPECT_EQ(run("1g", std::int64_t{1} << 30, nullptr), mixed) << "all in memory";
  EXPECT_EQ(run("0", 0, nullptr), mixed) << "all on disk";
}

}  // namespace
