// The median spool: medians of small sets, the 512-frame limit, scaling to
// the first frame, failures that close the set, and no descriptor left over.

#include "engine/Spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "StackTestSupport.h"
#include "engine/CombineEngine.h"
#include "engine/Threads.h"

using namespace stacktest;

namespace {

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IPR_Startup();
    IPR_CloseSpooled();
    m_fds = OpenDescriptors();
  }
  void TearDown() override {
    IPR_CloseSpooled();
    for (ImageHandle& h : m_images) IPR_DeleteImage(&h);
    zylar::engine::SetWorkerThreadLimit(0);
    EXPECT_EQ(OpenDescriptors(), m_fds) << "a spool file was left open";
  }
  ImageHandle Keep(ImageHandle h) {
    m_images.push_back(h);
    return h;
  }
  int m_fds = 0;
  std::vector<ImageHandle> m_images;
};

struct MedianCase {
  std::vector<float> frameValues;  // one constant frame per value
  float expected;
};

TEST_F(SpoolTest, MedianOfConstantFrames) {
  const std::vector<MedianCase> cases = {
      {{7}, 7},                 // one frame: its own values
      {{4, 8}, 6},              // two frames: their mean
      {{9, 1, 5}, 5},           // three frames: the middle value
      {{1, 2, 3, 10}, 2.5f},    // even count: mean of the two middle values
      {{5, 5, 100, -3, 5}, 5},
  };
  for (const auto& c : cases) {
    int index = 1;
    for (float v : c.frameValues) {
      ImageHandle f = MakeConstant(5, 3, false, v);
      ASSERT_EQ(IPR_SpoolImage(f, index++), IPR_OK);
      IPR_DeleteImage(&f);
    }
    ImageHandle out = Keep(MakeConstant(5, 3, false, -1));
    ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
    for (float p : Pixels(out)) EXPECT_EQ(p, c.expected);
    EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0) << "the median closes the set";
  }
}

TEST_F(SpoolTest, MedianPerPixelAndPerPlaneOfColourFrames) {
  const int w = 37, h = 29, n = 6;
  auto value = [](int frame, int plane, std::int64_t i) {
    return static_cast<float>(((i * 7 + frame * 13 + plane * 5) % 23) - 4);
  };
  for (int f = 0; f < n; ++f) {
    ImageHandle img = MakeImage(w, h, true, [&](int p, std::int64_t i) { return value(f, p, i); });
    ASSERT_EQ(IPR_SpoolImage(img, f + 1), IPR_OK);
    IPR_DeleteImage(&img);
  }
  zylar::engine::SetWorkerThreadLimit(3);
  ImageHandle out = Keep(MakeConstant(w, h, true, 0));
  ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
  for (int p = 0; p < 3; ++p) {
    const auto got = Pixels(out, p);
    for (std::int64_t i = 0; i < w * h; ++i) {
      std::vector<float> v;
      for (int f = 0; f < n; ++f) v.push_back(value(f, p, i));
      std::sort(v.begin(), v.end());
      ASSERT_EQ(got[static_cast<std::size_t>(i)], (v[3] + v[2]) * 0.5f) << p << " " << i;
    }
  }
}

TEST_F(SpoolTest, MedianEqualsASortForEveryStackHeight) {
  // Groups of neighbouring pixels go through a sorting network; widths that
  // are not a multiple of the group, NaNs and ties must not change a value.
  // NaNs fall in the second row only, so that the first row's groups take the
  // network at every stack height up to the full set.
  std::uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const int w = 19, h = 2;
  std::vector<int> heights;
  for (int n = 1; n <= 40; ++n) heights.push_back(n);
  for (int n : {63, 64, 65, 100, 127, 128, 129, 255, 256, 257, 511, 512}) heights.push_back(n);
  for (int n : heights) {
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(n), std::vector<float>(w * h));
    for (auto& f : frames) {
      for (int i = 0; i < w * h; ++i) {
        const bool nan = i >= w && next() % 61 == 0;
        f[static_cast<std::size_t>(i)] = nan ? std::nanf("") : static_cast<float>(next() % 201) - 100.0f;
      }
    }
    for (int f = 0; f < n; ++f) ASSERT_EQ(IPR_SpoolPlanes(frames[static_cast<std::size_t>(f)].data(), nullptr, nullptr, w * h, f + 1), IPR_OK);
    ImageHandle out = Keep(MakeConstant(w, h, false, 0));
    ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
    const auto got = Pixels(out);
    for (int i = 0; i < w * h; ++i) {
      std::vector<float> v;
      for (const auto& f : frames) v.push_back(f[static_cast<std::size_t>(i)]);
      // Ascending with NaN above every number.
      std::sort(v.begin(), v.end(), [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
      const std::size_t m = static_cast<std::size_t>(n / 2);
      const float want = n % 2 == 1 ? v[m] : (v[m] + v[m - 1]) * 0.5f;
      if (std::isnan(want)) {
        ASSERT_TRUE(std::isnan(got[static_cast<std::size_t>(i)])) << n << " " << i;
      } else {
        ASSERT_EQ(got[static_cast<std::size_t>(i)], want) << n << " " << i;
      }
    }
  }
}

TEST_F(SpoolTest, FiveHundredTwelveFramesFitTheThirteenthIsRefused) {
  std::vector<float> pixel = {1.0f};
  for (int i = 1; i <= 512; ++i) {
    ASSERT_EQ(IPR_SpoolPlanes(pixel.data(), nullptr, nullptr, 1, i), IPR_OK) << i;
  }
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 512);
  EXPECT_EQ(IPR_SpoolPlanes(pixel.data(), nullptr, nullptr, 1, 513), IPR_E_MEMORY);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_EQ(OpenDescriptors(), m_fds);
}

TEST_F(SpoolTest, IndexOneStartsANewSetAndClosesTheOld) {
  std::vector<float> a = {1, 1}, b = {9, 9};
  ASSERT_EQ(IPR_SpoolPlanes(a.data(), nullptr, nullptr, 2, 1), IPR_OK);
  ASSERT_EQ(IPR_SpoolPlanes(a.data(), nullptr, nullptr, 2, 2), IPR_OK);
  ASSERT_EQ(IPR_SpoolPlanes(a.data(), nullptr, nullptr, 2, 3), IPR_OK);
  ASSERT_EQ(IPR_SpoolPlanes(b.data(), nullptr, nullptr, 2, 1), IPR_OK);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 1);
  EXPECT_EQ(OpenDescriptors(), m_fds + 1) << "the old set's files must be closed";
  ImageHandle out = Keep(MakeConstant(2, 1, false, 0));
  ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
  EXPECT_EQ(Pixels(out), (std::vector<float>{9, 9}));
}

TEST_F(SpoolTest, RefusalsCloseTheSet) {
  std::vector<float> a = {1, 2, 3, 4};
  struct Case {
    const float* red;
    std::int64_t count;
    ImageStatus expected;
  };
  for (const Case& c : {Case{nullptr, 4, IPR_E_MEMORY}, Case{a.data(), 0, IPR_E_MEMORY}}) {
    ASSERT_EQ(IPR_SpoolPlanes(a.data(), nullptr, nullptr, 4, 1), IPR_OK);
    EXPECT_EQ(IPR_SpoolPlanes(c.red, nullptr, nullptr, c.count, 2), c.expected);
    EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  }
  ImageHandle none = nullptr;
  ASSERT_EQ(IPR_SpoolPlanes(a.data(), nullptr, nullptr, 4, 1), IPR_OK);
  EXPECT_EQ(IPR_SpoolImage(none, 2), IPR_E_HANDLE);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
}

TEST_F(SpoolTest, MedianRefusesAnEmptySetOrAnotherShape) {
  ImageHandle out = Keep(MakeConstant(2, 2, false, 5));
  EXPECT_EQ(IPR_MedianSpooled(out), IPR_E_ARGUMENT);
  std::vector<float> a = {1, 2, 3};  // three values, the image asks for four
  ASSERT_EQ(IPR_SpoolPlanes(a.data(), nullptr, nullptr, 3, 1), IPR_OK);
  EXPECT_EQ(IPR_MedianSpooled(out), IPR_E_ARGUMENT);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_EQ(Pixels(out), (std::vector<float>{5, 5, 5, 5}));
  // A mono frame does not hold a colour image's shape either.
  std::vector<float> mono = {1, 2, 3, 4};
  ASSERT_EQ(IPR_SpoolPlanes(mono.data(), nullptr, nullptr, 4, 1), IPR_OK);
  ImageHandle colour = Keep(MakeConstant(2, 2, true, 0));
  EXPECT_EQ(IPR_MedianSpooled(colour), IPR_E_ARGUMENT);
}

TEST_F(SpoolTest, NaNSamplesSortAboveNumbers) {
  const float nan = std::nanf("");
  std::vector<std::vector<float>> frames = {{nan, 1, nan}, {2, nan, nan}, {3, 5, 1}};
  for (int f = 0; f < 3; ++f) ASSERT_EQ(IPR_SpoolPlanes(frames[f].data(), nullptr, nullptr, 3, f + 1), IPR_OK);
  ImageHandle out = Keep(MakeConstant(3, 1, false, 0));
  ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
  const auto got = Pixels(out);
  EXPECT_EQ(got[0], 3.0f);  // 2, 3, NaN
  EXPECT_EQ(got[1], 5.0f);  // 1, 5, NaN
  EXPECT_TRUE(std::isnan(got[2]));
}

TEST_F(SpoolTest, ScalingBringsFramesToTheFirstFramesLevel) {
  const int w = 8, h = 8;
  auto base = [](int, std::int64_t i) { return static_cast<float>(10 + i % 5); };
  ImageHandle f1 = MakeImage(w, h, true, base);
  ImageHandle f2 = MakeImage(w, h, true, [&](int p, std::int64_t i) { return base(p, i) * (p == 0 ? 4.0f : 2.0f); });
  // Nothing in the third frame's central window is positive: left unchanged.
  ImageHandle f3 = MakeImage(w, h, true, [&](int, std::int64_t i) {
    const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
    return (x >= 2 && x < 6 && y >= 2 && y < 6) ? -1.0f : 100.0f;
  });
  ASSERT_EQ(IPR_SpoolImage(f1, 1), IPR_OK);
  ASSERT_EQ(IPR_SpoolImage(f2, 2), IPR_OK);
  ASSERT_EQ(IPR_SpoolImage(f3, 3), IPR_OK);
  ASSERT_EQ(IPR_NormalizeSpooled(f1), IPR_OK);
  ImageHandle out = Keep(MakeConstant(w, h, true, 0));
  ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
  // The factor comes from the red plane (1/4) and applies to all planes: red
  // becomes base, green and blue base / 2; then the median of
  // {base, scaled, 100 or -1}.
  for (int p = 0; p < 3; ++p) {
    const auto got = Pixels(out, p);
    for (std::int64_t i = 0; i < w * h; ++i) {
      const float b = base(p, i);
      const float scaled = p == 0 ? b : b * 0.5f;
      const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
      const float third = (x >= 2 && x < 6 && y >= 2 && y < 6) ? -1.0f : 100.0f;
      std::vector<float> v = {b, scaled, third};
      std::sort(v.begin(), v.end());
      ASSERT_FLOAT_EQ(got[static_cast<std::size_t>(i)], v[1]) << p << " " << i;
    }
  }
  IPR_DeleteImage(&f1);
  IPR_DeleteImage(&f2);
  IPR_DeleteImage(&f3);
}

TEST_F(SpoolTest, AFullDiskFailsTheFrameAndClosesTheSet) {
  // 64 KiB of room per file: a frame of 48 KiB fits, one of 256 KiB does not.
  std::vector<float> plane(4096, 3.0f);
  std::vector<float> large(1 << 16, 3.0f);
  FileSizeLimit limit(64 * 1024);
  ASSERT_TRUE(limit.Active());
  ASSERT_EQ(IPR_SpoolPlanes(plane.data(), plane.data(), plane.data(), 4096, 1), IPR_OK);
  EXPECT_EQ(IPR_SpoolPlanes(large.data(), nullptr, nullptr, 1 << 16, 2), IPR_E_MEMORY);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_EQ(OpenDescriptors(), m_fds);
}

TEST_F(SpoolTest, AFullTmpfsFailsTheFrameAndLeavesNoFile) {
  SmallTmpfs tmpfs("256k");
  if (!tmpfs.Active()) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::vector<float> plane(16 * 1024, 2.0f);  // 64 KiB a frame
  ImageStatus last = IPR_OK;
  int spooled = 0;
  for (int i = 1; i <= 8 && last == IPR_OK; ++i) {
    last = IPR_SpoolPlanes(plane.data(), nullptr, nullptr, 16 * 1024, i);
    if (last == IPR_OK) ++spooled;
  }
  EXPECT_EQ(last, IPR_E_MEMORY);
  EXPECT_GE(spooled, 1);
  EXPECT_LE(spooled, 4);  // 256 KiB hold four frames at most
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_EQ(tmpfs.Entries(), 0);
  EXPECT_EQ(OpenDescriptors(), m_fds);
}

TEST_F(SpoolTest, ASuccessfulMedianLeavesNoFileInTheTemporaryFolder) {
  SmallTmpfs tmpfs("1m");
  if (!tmpfs.Active()) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::vector<float> plane(16 * 1024, 2.0f);  // 64 KiB a frame
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(IPR_SpoolPlanes(plane.data(), nullptr, nullptr, 16 * 1024, i), IPR_OK);
  EXPECT_EQ(tmpfs.Entries(), 0) << "frame files have no name while the set is open";
  ImageHandle out = Keep(MakeConstant(128, 128, false, 0));
  ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
  EXPECT_EQ(Pixels(out)[0], 2.0f);
  EXPECT_EQ(tmpfs.Entries(), 0);
  EXPECT_EQ(OpenDescriptors(), m_fds);
}

TEST_F(SpoolTest, NoTemporaryFileGivesTheTempFileCode) {
  std::vector<float> p = {1};
  ASSERT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 1, 1), IPR_OK);
  zylar::engine::SetFrameFileService({[]() -> std::FILE* { return nullptr; }, nullptr});
  EXPECT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 1, 2), IPR_E_TEMPFILE);
  zylar::engine::SetFrameFileService({});
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
}

TEST_F(SpoolTest, AFrameFileCutShortFailsTheMedianAndLeavesTheImage) {
  zylar::engine::SetFrameFileService({KeptStreams::Open, KeptStreams::Close});
  std::vector<float> p(64, 3.0f);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 64, i), IPR_OK);
  KeptStreams::CutAll();
  ImageHandle out = Keep(MakeConstant(8, 8, false, 5));
  EXPECT_EQ(IPR_MedianSpooled(out), IPR_E_READ);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_TRUE(KeptStreams::List().empty());
  EXPECT_EQ(Pixels(out), std::vector<float>(64, 5.0f));
  // Scaling reads whole frames: a cut frame fails it and closes the set.
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 64, i), IPR_OK);
  KeptStreams::CutAll();
  EXPECT_EQ(IPR_NormalizeSpooled(out), IPR_E_READ);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  zylar::engine::SetFrameFileService({});
}

TEST_F(SpoolTest, AFailedRewriteWhileScalingIsAShortWrite) {
  // The later frames must be rewritten (twice the first's level); a disk that
  // refuses the writes fails the scaling with the spool's write code and
  // closes the set.
  zylar::engine::SetFrameFileService({KeptStreams::Open, KeptStreams::Close});
  std::vector<float> one(64, 1.0f), two(64, 2.0f);
  ASSERT_EQ(IPR_SpoolPlanes(one.data(), nullptr, nullptr, 64, 1), IPR_OK);
  ASSERT_EQ(IPR_SpoolPlanes(two.data(), nullptr, nullptr, 64, 2), IPR_OK);
  ASSERT_EQ(IPR_SpoolPlanes(two.data(), nullptr, nullptr, 64, 3), IPR_OK);
  KeptStreams::MakeReadOnly();
  ImageHandle shape = Keep(MakeConstant(8, 8, false, 0));
  EXPECT_EQ(IPR_NormalizeSpooled(shape), IPR_E_MEMORY);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_TRUE(KeptStreams::List().empty());
  zylar::engine::SetFrameFileService({});
}

}  // namespace
