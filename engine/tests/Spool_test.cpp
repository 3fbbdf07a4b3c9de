// The median spool: medians of small sets, the 512-frame limit, scaling to
// the first frame, failures that close the set, where frames are stored
// (memory files within the budget, disk past it; 16-bit samples where exact)
// and that nothing is left behind: no descriptor, file or memory file. Most
// cases run on both storage paths.

#include "engine/Spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StackTestSupport.h"
#include "engine/Calibration.h"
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

using SpoolOnBothTest = OnBothStorages<SpoolTest>;

INSTANTIATE_TEST_SUITE_P(Storage, SpoolOnBothTest, ::testing::Values(Storage::kMemory, Storage::kDisk),
                         [](const auto& info) { return StorageName(info.param); });

struct MedianCase {
  std::vector<float> frameValues;  // one constant frame per value
  float expected;
};

TEST_P(SpoolOnBothTest, MedianOfConstantFrames) {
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

TEST_P(SpoolOnBothTest, MedianPerPixelAndPerPlaneOfColourFrames) {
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

TEST_P(SpoolOnBothTest, MedianEqualsASortForEveryStackHeight) {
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

TEST_P(SpoolOnBothTest, FiveHundredTwelveFramesFitThe513thIsRefused) {
  std::vector<float> pixel = {1.0f};
  for (int i = 1; i <= 512; ++i) {
    ASSERT_EQ(IPR_SpoolPlanes(pixel.data(), nullptr, nullptr, 1, i), IPR_OK) << i;
  }
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 512);
  EXPECT_EQ(IPR_SpoolPlanes(pixel.data(), nullptr, nullptr, 1, 513), IPR_E_MEMORY);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_EQ(OpenDescriptors(), m_fds);
}

TEST_P(SpoolOnBothTest, IndexOneStartsANewSetAndClosesTheOld) {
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

TEST_P(SpoolOnBothTest, RefusalsCloseTheSet) {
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

TEST_P(SpoolOnBothTest, MedianRefusesAnEmptySetOrAnotherShape) {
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

TEST_P(SpoolOnBothTest, NaNSamplesSortAboveNumbers) {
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

TEST_P(SpoolOnBothTest, ScalingBringsFramesToTheFirstFramesLevel) {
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

// A frame is written while the caller goes on, so a frame that does not fit
// (a full disk, here a file-size limit; memory files obey it too) fails a
// later call on the set, and that call closes the set: the next one for a
// small frame (written at once), at the latest the second spooling after it
// for a large one (written by a worker), and always the scaling or the median.
TEST_P(SpoolOnBothTest, AFullDiskFailsALaterCallAndClosesTheSet) {
  // 64 KiB of room per file: a colour frame of 3 x 8 KiB fits, float frames of
  // 128 KiB (small) and 512 KiB (large) do not.
  std::vector<float> plane(4096, 3.0f);
  std::vector<float> large(1 << 17, 3.5f);
  ImageHandle shape = Keep(MakeConstant(256, 256, false, 0));
  struct Case {
    const char* what;
    std::int64_t failing;  // values of the frame that does not fit
    int callsAllowed;      // calls after it that may still succeed
    std::function<ImageStatus(int index)> call;
  };
  auto spool = [&](int index) { return IPR_SpoolPlanes(plane.data(), nullptr, nullptr, 4096, index); };
  const std::vector<Case> cases = {
      {"spooling after a small frame", 1 << 15, 0, spool},
      {"spooling after a large frame", 1 << 17, 1, spool},
      {"the median", 1 << 17, 0, [&](int) { return IPR_MedianSpooled(shape); }},
      {"the scaling", 1 << 17, 0, [&](int) { return IPR_NormalizeSpooled(shape); }},
  };
  for (const Case& c : cases) {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.Active());
    ASSERT_EQ(IPR_SpoolPlanes(plane.data(), plane.data(), plane.data(), 4096, 1), IPR_OK);
    ASSERT_EQ(IPR_SpoolPlanes(large.data(), nullptr, nullptr, c.failing, 2), IPR_OK) << "written while the caller goes on";
    ImageStatus st = IPR_OK;
    int calls = 0;
    for (int index = 3; st == IPR_OK && calls <= c.callsAllowed; ++index, ++calls) st = c.call(index);
    EXPECT_EQ(st, IPR_E_MEMORY) << c.what;
    EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0) << c.what;
    EXPECT_EQ(OpenDescriptors(), m_fds) << c.what;
    EXPECT_EQ(FrameMemoryFilesOpen(), 0) << c.what;
  }
}

// A full file system, as a tmpfs of 256 KiB in a namespace of a child's own.
// On the memory path the budget holds two frames and the rest go to disk.
TEST_P(SpoolOnBothTest, AFullTmpfsFailsTheSpoolAndLeavesNoFile) {
  PrivateTempFolder folder;
  ASSERT_TRUE(folder.Active());
  const std::string found = FillSmallTmpfs(
      folder, OnDisk(), IPR_E_MEMORY,
      [](const float* plane, int i) {
        const ImageStatus st = IPR_SpoolPlanes(plane, nullptr, nullptr, 16 * 1024, i + 1);
        return AddOutcome{st, zylar::engine::SpooledFrameStorage(i + 1).inMemory};
      },
      [] { return zylar::engine::SpooledFrameCount(); }, [] {});
  if (found.rfind("skip:", 0) == 0) GTEST_SKIP() << found;
  EXPECT_EQ(found, "");
}

// Frame files have no name while the set is open and nothing remains after
// it, whichever way it ends: no file in the temporary folder, no memory
// file, no descriptor, no memory counted against the budget.
TEST_P(SpoolOnBothTest, NothingIsLeftAfterSuccessFailureOrAbort) {
  PrivateTempFolder folder;
  ASSERT_TRUE(folder.Active());
  std::vector<float> plane(16 * 1024, 2.0f);
  struct Ending {
    const char* what;
    ImageStatus expected;
    std::function<ImageStatus()> end;
  };
  ImageHandle out = Keep(MakeConstant(128, 128, false, 0));
  ImageHandle wrong = Keep(MakeConstant(64, 64, false, 0));
  const std::vector<Ending> endings = {
      {"a median", IPR_OK, [&] { return IPR_MedianSpooled(out); }},
      {"a scaling and a median", IPR_OK, [&] { return IPR_NormalizeSpooled(out) == IPR_OK ? IPR_MedianSpooled(out) : -1; }},
      {"a median of another shape", IPR_E_ARGUMENT, [&] { return IPR_MedianSpooled(wrong); }},
      {"a frame refused", IPR_E_MEMORY, [&] { return IPR_SpoolPlanes(nullptr, nullptr, nullptr, 1, 4); }},
      {"closing the set", IPR_OK, [] { IPR_CloseSpooled(); return IPR_OK; }},
      {"a failed calibration build", IPR_OK, [] { IPR_AbortCalMasters(); return IPR_OK; }},
      {"a new set", IPR_OK, [&] {
         const ImageStatus st = IPR_SpoolPlanes(plane.data(), nullptr, nullptr, 16 * 1024, 1);
         IPR_CloseSpooled();
         return st;
       }},
  };
  for (const Ending& e : endings) {
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(IPR_SpoolPlanes(plane.data(), nullptr, nullptr, 16 * 1024, i), IPR_OK);
    EXPECT_EQ(folder.Entries(), 0) << "frame files have no name while the set is open";
    EXPECT_EQ(FrameMemoryFilesOpen(), OnDisk() ? 0 : 3);
    EXPECT_EQ(e.end(), e.expected) << e.what;
    EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0) << e.what;
    EXPECT_EQ(folder.Entries(), 0) << e.what;
    EXPECT_EQ(FrameMemoryFilesOpen(), 0) << e.what;
    EXPECT_EQ(zylar::engine::FrameMemoryBytes(), 0) << e.what;
    EXPECT_EQ(OpenDescriptors(), m_fds) << e.what;
  }
  EXPECT_EQ(Pixels(out)[0], 2.0f);
}

TEST_P(SpoolOnBothTest, FramesGoWhereTheBudgetSays) {
  for (int i = 1; i <= 3; ++i) {
    std::vector<float> p(100, static_cast<float>(i));
    ASSERT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 100, i), IPR_OK);
    const zylar::engine::FrameStorage where = zylar::engine::SpooledFrameStorage(i);
    EXPECT_EQ(where.inMemory, !OnDisk()) << i;
    EXPECT_TRUE(where.sixteenBit);
    EXPECT_EQ(where.bytes, 200);
  }
  EXPECT_EQ(zylar::engine::FrameMemoryBytes(), OnDisk() ? 0 : 600);
  EXPECT_EQ(zylar::engine::SpooledFrameStorage(4).bytes, 0) << "outside the set";
}

// A 16-bit camera frame (values 0..65535, as after BZERO) loses nothing as
// 16-bit samples; any value that is not such an integer keeps the whole
// frame in floats. Either way a frame comes back bit for bit: the median of
// one frame is that frame.
TEST_P(SpoolOnBothTest, SixteenBitFramesAreExactAndOtherFramesStayFloat) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    float odd;  // one value among integers 0..65535
    bool sixteenBit;
  };
  const std::vector<Case> cases = {
      {"integers 0..65535", 65535.0f, true},
      {"one fraction", 0.5f, false},
      {"one negative zero", -0.0f, false},
      {"one negative integer", -1.0f, false},
      {"one value above 65535", 65536.0f, false},
      {"one NaN", nan, false},
      {"one infinity", std::numeric_limits<float>::infinity(), false},
  };
  const int w = 37, h = 11;
  for (const Case& c : cases) {
    std::vector<float> frame(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>((i * 7919) % 65536);
    frame[frame.size() / 2] = c.odd;
    ASSERT_EQ(IPR_SpoolPlanes(frame.data(), nullptr, nullptr, w * h, 1), IPR_OK);
    const zylar::engine::FrameStorage where = zylar::engine::SpooledFrameStorage(1);
    EXPECT_EQ(where.sixteenBit, c.sixteenBit) << c.what;
    EXPECT_EQ(where.bytes, w * h * (c.sixteenBit ? 2 : 4)) << c.what;
    ImageHandle out = Keep(MakeConstant(w, h, false, 0));
    ASSERT_EQ(IPR_MedianSpooled(out), IPR_OK);
    const auto got = Pixels(out);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      if (std::isnan(frame[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << c.what;
      } else {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(frame[i])) << c.what << " " << i;
      }
    }
  }
}

TEST_P(SpoolOnBothTest, NoTemporaryFileGivesTheTempFileCodeOnDiskOnly) {
  // Memory files need no temporary folder.
  std::vector<float> p = {1};
  ASSERT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 1, 1), IPR_OK);
  zylar::engine::SetFrameFileService({[]() -> std::FILE* { return nullptr; }, nullptr});
  EXPECT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 1, 2), OnDisk() ? IPR_E_TEMPFILE : IPR_OK);
  zylar::engine::SetFrameFileService({});
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), OnDisk() ? 0 : 2);
}

// The frames of a set may be spread over memory and disk: a spool that
// outgrows its budget goes on to disk mid-stack, never holds more than the
// budget in memory, and gives the median and the scaling bit for bit as a
// set held all in memory or all on disk does.
TEST_F(SpoolTest, ASpoolThatOutgrowsItsBudgetGoesOnToDiskWithTheSameResults) {
  const int w = 29, h = 17, n = 9;
  std::mt19937 rng(3);
  std::vector<std::vector<float>> frames(static_cast<std::size_t>(n), std::vector<float>(3 * w * h));
  for (int f = 0; f < n; ++f) {
    for (auto& v : frames[static_cast<std::size_t>(f)]) {
      // Even frames are 16-bit camera frames, odd ones hold fractions.
      v = static_cast<float>(rng() % 4000 + 100) + (f % 2 == 1 ? 0.25f : 0.0f);
    }
  }
  const std::int64_t perPlane = w * h;
  auto run = [&](const char* budgetText, std::int64_t budget, bool normalize, std::vector<bool>* placement) {
    ScopedMemoryBudget budgetSet(budgetText);
    for (int f = 0; f < n; ++f) {
      const float* p = frames[static_cast<std::size_t>(f)].data();
      EXPECT_EQ(IPR_SpoolPlanes(p, p + perPlane, p + 2 * perPlane, perPlane, f + 1), IPR_OK);
      EXPECT_LE(zylar::engine::FrameMemoryBytes(), budget) << "frame " << f + 1;
    }
    if (placement != nullptr) {
      placement->clear();
      for (int f = 1; f <= n; ++f) placement->push_back(zylar::engine::SpooledFrameStorage(f).inMemory);
    }
    ImageHandle out = Keep(MakeConstant(w, h, true, 0));
    if (normalize) {
      EXPECT_EQ(IPR_NormalizeSpooled(out), IPR_OK);
    }
    EXPECT_LE(zylar::engine::FrameMemoryBytes(), budget);
    EXPECT_EQ(IPR_MedianSpooled(out), IPR_OK);
    std::vector<std::uint32_t> bits;
    for (int p = 0; p < 3; ++p) {
      for (float v : Pixels(out, p)) bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
    return bits;
  };
  // 16-bit frames take 2 x 3 x 29 x 17 = 2958 bytes, float frames 5916: a
  // budget of 12000 holds the first three (2958 + 5916 + 2958 = 11832).
  for (bool normalize : {false, true}) {
    std::vector<bool> placement;
    const auto mixed = run("12000", 12000, normalize, &placement);
    const std::vector<bool> expected = {true, true, true, false, false, false, false, false, false};
    EXPECT_EQ(placement, expected);
    EXPECT_EQ(run("1g", std::int64_t{1} << 30, normalize, nullptr), mixed) << "all in memory";
    EXPECT_EQ(run("0", 0, normalize, nullptr), mixed) << "all on disk";
  }
  // The medians themselves, against a sort.
  const auto bits = run("12000", 12000, false, nullptr);
  for (std::int64_t i = 0; i < 3 * perPlane; ++i) {
    std::vector<float> v;
    for (const auto& f : frames) v.push_back(f[static_cast<std::size_t>(i)]);
    std::sort(v.begin(), v.end());
    ASSERT_EQ(bits[static_cast<std::size_t>(i)], std::bit_cast<std::uint32_t>(v[4])) << i;
  }
}

TEST_F(SpoolTest, AFrameFileCutShortFailsTheMedianAndLeavesTheImage) {
  ScopedMemoryBudget onDisk("0");
  zylar::engine::SetFrameFileService({KeptStreams::Open, KeptStreams::Close});
  std::vector<float> p(64, 3.0f);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 64, i), IPR_OK);
  ImageHandle out = Keep(MakeConstant(8, 8, false, 5));
  // The writes are done once the set is settled; the scaling settles it and
  // finds nothing to change.
  ASSERT_EQ(IPR_NormalizeSpooled(out), IPR_OK);
  KeptStreams::CutAll();
  EXPECT_EQ(IPR_MedianSpooled(out), IPR_E_READ);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  EXPECT_TRUE(KeptStreams::List().empty());
  EXPECT_EQ(Pixels(out), std::vector<float>(64, 5.0f));
  // Scaling reads whole frames: a cut frame fails it and closes the set.
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(IPR_SpoolPlanes(p.data(), nullptr, nullptr, 64, i), IPR_OK);
  ASSERT_EQ(IPR_NormalizeSpooled(out), IPR_OK);
  KeptStreams::CutAll();
  EXPECT_EQ(IPR_NormalizeSpooled(out), IPR_E_READ);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
  zylar::engine::SetFrameFileService({});
}

TEST_P(SpoolOnBothTest, AFailedRewriteWhileScalingIsAShortWrite) {
  // The later frames (16-bit samples 2 and 4) must be scaled to a third, which
  // makes floats twice their size; a file that cannot grow that far fails the
  // scaling with the spool's write code and closes the set.
  std::vector<float> one(64, 1.0f), twoFour(64);
  for (std::size_t i = 0; i < twoFour.size(); ++i) twoFour[i] = i % 2 == 0 ? 2.0f : 4.0f;
  ASSERT_EQ(IPR_SpoolPlanes(one.data(), nullptr, nullptr, 64, 1), IPR_OK);
  ASSERT_EQ(IPR_SpoolPlanes(twoFour.data(), nullptr, nullptr, 64, 2), IPR_OK);
  ASSERT_EQ(IPR_SpoolPlanes(twoFour.data(), nullptr, nullptr, 64, 3), IPR_OK);
  ImageHandle shape = Keep(MakeConstant(8, 8, false, 0));
  FileSizeLimit limit(200);
  ASSERT_TRUE(limit.Active());
  EXPECT_EQ(IPR_NormalizeSpooled(shape), IPR_E_MEMORY);
  EXPECT_EQ(zylar::engine::SpooledFrameCount(), 0);
}

}  // namespace
