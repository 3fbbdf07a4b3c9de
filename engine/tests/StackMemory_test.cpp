// Memory that runs out inside the median spool or the combine engine, at any
// of their allocations (the small vectors of the workers and of the frame
// writes included), is reported as IPR_E_MEMORY and leaves nothing behind;
// before, an allocation failing inside a worker thread ended the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "StackTestSupport.h"
#include "engine/CombineEngine.h"
#include "engine/Spool.h"
#include "engine/Threads.h"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_allocationsLeft{-1};

void* Allocate(std::size_t n) {
  long left = g_allocationsLeft.load();
  while (left >= 0 && !g_allocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every allocation of this test program comes here, the engine's included.
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace stacktest;

namespace {

// The k-th allocation from now fails (once) while alive.
class FailingAllocation {
 public:
  explicit FailingAllocation(long k) { g_allocationsLeft.store(k); }
  ~FailingAllocation() { g_allocationsLeft.store(-1); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // True when the failing allocation was reached.
  bool Reached() const { return g_allocationsLeft.load() < 0; }
};

class StackMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IPR_Startup();
    IPR_CloseSpooled();
    // Several workers, so that allocations also fall inside worker threads.
    zylar::engine::SetWorkerThreadLimit(3);
    m_fds = OpenDescriptors();
  }
  void TearDown() override {
    IPR_CloseSpooled();
    zylar::engine::SetWorkerThreadLimit(0);
  }
  void ExpectNothingLeft(const std::string& where) {
    EXPECT_EQ(OpenDescriptors(), m_fds) << where;
    EXPECT_EQ(FrameMemoryFilesOpen(), 0) << where;
    EXPECT_EQ(zylar::engine::FrameMemoryBytes(), 0) << where;
  }
  int m_fds = 0;
};

using StackMemoryOnBothTest = OnBothStorages<StackMemoryTest>;

INSTANTIATE_TEST_SUITE_P(Storage, StackMemoryOnBothTest, ::testing::Values(Storage::kMemory, Storage::kDisk),
                         [](const auto& info) { return StorageName(info.param); });

// Frames of both kinds: a 16-bit colour frame large enough to be written by
// a worker, and float frames.
struct Frames {
  static constexpr int kWidth = 220, kHeight = 200;
  static constexpr std::int64_t kPerPlane = std::int64_t{kWidth} * kHeight;
  std::vector<std::vector<float>> planes;
  Frames() {
    for (int f = 0; f < 3; ++f) {
      std::vector<float> p(static_cast<std::size_t>(3 * kPerPlane));
      for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<float>((i * 31 + static_cast<std::size_t>(f) * 7) % 1000 + 1) + (f % 2 ? 0.5f : 0.0f);
      }
      planes.push_back(std::move(p));
    }
  }
  const float* Plane(int f, int p) const { return planes[static_cast<std::size_t>(f)].data() + p * kPerPlane; }
};

void Fill(ImageHandle image, float v) {
  ImageSlot* s = IPR_FindImageSlot(image);
  for (float* p : {s->redPlane, s->greenPlane, s->bluePlane}) {
    std::fill(p, p + static_cast<std::int64_t>(s->width) * s->height, v);
  }
}

TEST_P(StackMemoryOnBothTest, TheSpoolReportsEveryFailedAllocation) {
  const Frames frames;
  ImageHandle out = MakeConstant(Frames::kWidth, Frames::kHeight, true, 0);
  ASSERT_NE(out, nullptr);
  int failures = 0;
  for (long k = 0;; ++k) {
    ImageStatus st = IPR_OK;
    bool reached = false;
    {
      FailingAllocation failing(k);
      for (int f = 0; f < 3 && st == IPR_OK; ++f) {
        st = IPR_SpoolPlanes(frames.Plane(f, 0), frames.Plane(f, 1), frames.Plane(f, 2), Frames::kPerPlane, f + 1);
      }
      if (st == IPR_OK) st = IPR_NormalizeSpooled(out);
      if (st == IPR_OK) st = IPR_MedianSpooled(out);
      reached = failing.Reached();
    }
    IPR_CloseSpooled();
    ExpectNothingLeft("allocation " + std::to_string(k));
    if (!reached) {
      EXPECT_EQ(st, IPR_OK);
      break;
    }
    ++failures;
    // The scaling's frame buffers failing leave the set open for the caller;
    // every other failure has closed it already.
    EXPECT_TRUE(st == IPR_E_MEMORY || st == IPR_OK) << "allocation " << k << ": " << st;
  }
  EXPECT_GT(failures, 20) << "the runs should have met many allocations";
  IPR_DeleteImage(&out);
}

TEST_P(StackMemoryOnBothTest, TheCombineEngineReportsEveryFailedAllocation) {
  const Frames frames;
  ImageHandle out = MakeConstant(Frames::kWidth, Frames::kHeight, true, -1);
  ASSERT_NE(out, nullptr);
  const ImageRect rect = {10, 10, 210, 190};
  int failures = 0;
  for (long k = 0;; ++k) {
    ImageStatus st = IPR_OK;
    bool reached = false;
    const char* step = "adding";
    {
      CCombineEngine engine;
      FailingAllocation failing(k);
      for (int f = 0; f < 3 && st == IPR_OK; ++f) {
        st = engine.AddFrame(frames.Plane(f, 0), frames.Plane(f, 1), frames.Plane(f, 2), Frames::kPerPlane);
      }
      if (st != IPR_OK) {
        EXPECT_EQ(engine.FrameCount(), 0) << "allocation " << k;
      } else {
        // A combine that runs out of memory writes nothing to the result.
        step = "combining";
        Fill(out, -1.0f);
        st = engine.Combine(zylar::engine::kNormalizeLinear, rect, FLT_MAX, 0, 2.0f, out);
        if (st == IPR_OK) {
          step = "the sigma clip";
          Fill(out, -1.0f);
          st = engine.SigmaClipCombine(zylar::engine::kNormalizeLinear, rect, FLT_MAX, 2, 0, 2.0f, out);
        }
        if (st == IPR_E_MEMORY) {
          for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(Pixels(out, p), std::vector<float>(Frames::kPerPlane, -1.0f)) << step << ", allocation " << k;
          }
        }
      }
      reached = failing.Reached();
    }
    ExpectNothingLeft("allocation " + std::to_string(k));
    if (!reached) {
      EXPECT_EQ(st, IPR_OK);
      break;
    }
    ++failures;
    EXPECT_TRUE(st == IPR_E_MEMORY || st == IPR_OK) << step << ", allocation " << k << ": " << st;
  }
  EXPECT_GT(failures, 20) << "the runs should have met many allocations";
  IPR_DeleteImage(&out);
}

}  // namespace
