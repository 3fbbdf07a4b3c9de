#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LongExposure.h"
#include "LongExposureThread.h"
#include "TestFrames.h"

namespace zv = zylar::video;

namespace {

// Lines that note each change with the simulated time.
class RecordingLines final : public zv::LongExposureLines {
 public:
  explicit RecordingLines(const std::int64_t* now) : m_now(now) {}
  void BeginIntegration() override { Note("begin"); }
  void AmplifierOn() override { Note("amp"); }
  void EndIntegration() override { Note("end"); }
  void Idle() override { Note("idle"); }
  struct Change {
    std::string what;
    std::int64_t at;
  };
  std::vector<Change> Changes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_changes;
  }
  std::int64_t At(const std::string& what) const {
    for (const Change& c : Changes()) {
      if (c.what == what) return c.at;
    }
    return -1;
  }
  std::string Names() const {
    std::string out;
    for (const Change& c : Changes()) out += (out.empty() ? "" : " ") + c.what;
    return out;
  }

 private:
  void Note(const char* what) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_changes.push_back({what, m_now ? *m_now : 0});
  }
  const std::int64_t* m_now;
  mutable std::mutex m_lock;
  std::vector<Change> m_changes;
};

// The timing loop against a camera whose frames arrive every `interval` ms
// from `firstFrame` on; the grabber marks a frame ready while the grab
// request stands. Each pass runs at the time the previous one asked for.
struct Simulation {
  Simulation(zv::LongExposureTiming timing, std::int64_t interval, std::int64_t firstFrame)
      : lines(&now), timer(lines, timing), interval(interval), nextFrame(firstFrame) {}

  void Start(std::int32_t exposureMs) {
    timer.Start(exposureMs);
    grab = true;
    exposing = true;
  }
  // Runs passes until the loop waits for ever or `until` is passed.
  void Run(std::int64_t until) {
    for (int guard = 0; guard < 100000 && now <= until; ++guard) {
      while (nextFrame <= now) {
        ++framesArrived;
        if (grab) frame = {true, nextFrame};
        nextFrame += interval;
      }
      const zv::TimerPass pass = timer.Pass(now, exposing, false, frame);
      if (pass.integrate) integrated.push_back(frame.stampMs);
      if (pass.clearGrabRequest) grab = false;
      if (pass.clearFrameReady && frame.ready) {
        dropped.push_back(frame.stampMs);
        frame.ready = false;
      }
      timer.Woken(false);
      if (pass.waitMs == zv::kWaitForever) return;
      waits.push_back(pass.waitMs);
      now += pass.waitMs;
    }
  }

  std::int64_t now = 0;
  RecordingLines lines;
  zv::LongExposureTimer timer;
  std::int64_t interval;
  std::int64_t nextFrame;
  bool grab = false;
  bool exposing = false;
  zv::FrameSignal frame;
  int framesArrived = 0;
  std::vector<std::int64_t> integrated;
  std::vector<std::int64_t> dropped;
  std::vector<std::int64_t> waits;
};

zv::LongExposureTiming Timing(std::int32_t period, bool ampMask, bool box = false) {
  zv::LongExposureTiming t;
  t.framePeriodMs = period;
  t.ampWarmupMs = 10;
  t.readoutDelayMs = 10;
  t.amplifierMask = ampMask;
  t.box = box;
  return t;
}

}  // namespace

TEST(LongExposureTimer, IntegratesWholeFramePeriodsWithTheAmplifierWarmUp) {
  struct Case {
    const char* name;
    std::int32_t requestMs;
    bool ampMask, box;
    std::int32_t rounded;
    std::int64_t held;       // integrate line: begin to end
    std::int64_t ampOffMs;   // begin to amplifier on, -1: never switched
    const char* changes;
  } cases[] = {
      {"1.00 s", 1000, true, false, 1000, 990, 980, "begin amp end"},
      {"0.01 s", 10, true, false, 40, 30, 20, "begin amp end"},
      {"1.02 s rounds up", 1020, true, false, 1040, 1030, 1020, "begin amp end"},
      {"1.01 s rounds down", 1019, true, false, 1000, 990, 980, "begin amp end"},
      {"no amplifier line", 1000, false, false, 1000, 990, -1, "begin end"},
      {"box, amplifier 0", 1000, false, true, 1000, 1000, 990, "begin amp end"},
      {"box, amplifier set", 1000, true, true, 1000, 990, 980, "begin amp end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulation sim(Timing(40, c.ampMask, c.box), 40, 7);
    sim.now = 100;
    sim.Start(c.requestMs);
    sim.Run(10000);
    EXPECT_EQ(sim.timer.State(), zv::LXSTATE_DONE);
    EXPECT_EQ(sim.timer.ExposureMs(), c.rounded);
    EXPECT_EQ(sim.lines.Names(), c.changes);
    const std::int64_t begin = sim.lines.At("begin");
    const std::int64_t end = sim.lines.At("end");
    EXPECT_EQ(end - begin, c.held);
    if (c.ampOffMs >= 0) {
      EXPECT_EQ(sim.lines.At("amp") - begin, c.ampOffMs);
    }
    // The start falls a quarter period after a frame.
    EXPECT_EQ((begin - 7) % 40, 10);
    // Of the frames after the readout delay the first is thrown away, the second summed.
    std::int64_t first = 7;
    while (first <= end + 10) first += 40;
    ASSERT_EQ(sim.integrated.size(), 1u);
    EXPECT_EQ(sim.integrated[0], first + 40);
    EXPECT_EQ(sim.dropped.back(), first);
    // Every frame from the start to the summed one was dropped, none summed.
    for (std::int64_t stamp : sim.dropped) EXPECT_LT(stamp, first + 40);
    EXPECT_FALSE(sim.grab);
    EXPECT_TRUE(sim.timer.TakeDone());
    EXPECT_EQ(sim.timer.State(), zv::LXSTATE_IDLE);
    EXPECT_FALSE(sim.timer.TakeDone());
  }
}

TEST(LongExposureTimer, AFramePeriodOfZeroLeavesTheTimeUnroundedAndPollsEachMillisecond) {
  // The format names no frame time; frames still come, every 33 ms.
  Simulation sim(Timing(0, true), 33, 5);
  sim.Start(1010);
  sim.Run(10000);
  EXPECT_EQ(sim.timer.State(), zv::LXSTATE_DONE);
  EXPECT_EQ(sim.timer.ExposureMs(), 1010);
  EXPECT_EQ(sim.lines.At("end") - sim.lines.At("begin"), 1000);
  EXPECT_EQ(sim.lines.At("amp") - sim.lines.At("begin"), 990);
  // No wait is longer than the warm-up and readout delays (10 ms); frame waits are 1 ms.
  int longer = 0;
  for (std::int64_t w : sim.waits) longer += w != 1 && w != 10;
  EXPECT_EQ(longer, 0);
  ASSERT_EQ(sim.integrated.size(), 1u);
}

TEST(LongExposureTimer, AWakeByTheHostStopsAnExposureButNotItsStart) {
  Simulation sim(Timing(40, true), 40, 7);
  sim.Start(1000);
  sim.timer.Woken(true);  // the start's own wake
  EXPECT_EQ(sim.timer.State(), zv::LXSTATE_START);
  sim.Run(300);
  ASSERT_EQ(sim.timer.State(), zv::LXSTATE_INTEGRATING);
  // The abort: exposing cleared, the thread woken; the lines go to rest in the same pass.
  sim.exposing = false;
  sim.timer.Woken(true);
  EXPECT_EQ(sim.timer.State(), zv::LXSTATE_STOP);
  const std::int64_t abortAt = sim.now;
  sim.Run(100000);
  EXPECT_EQ(sim.timer.State(), zv::LXSTATE_IDLE);
  EXPECT_EQ(sim.lines.Names(), "begin idle");
  EXPECT_EQ(sim.lines.At("idle"), abortAt);
  EXPECT_FALSE(sim.grab);
  EXPECT_TRUE(sim.integrated.empty());
  // The next exposure runs to its end.
  sim.Start(200);
  sim.Run(100000);
  EXPECT_EQ(sim.timer.State(), zv::LXSTATE_DONE);
  EXPECT_EQ(sim.integrated.size(), 1u);
}

TEST(LongExposureThread, OneThreadServesEveryExposureAndAnAbortIdlesTheLinesAtOnce) {
  RecordingLines lines(nullptr);
  zv::LongExposureTimer timer(lines, Timing(10, true));
  zv::test::ClockFrames frames;
  zv::LongExposureThread thread(timer, frames);
  // A whole exposure of 60 ms.
  frames.exposing = true;
  frames.Grab();
  ASSERT_TRUE(thread.Start(60));
  ASSERT_TRUE(zv::test::WaitFor([&] { return timer.State() == zv::LXSTATE_DONE; })) << timer.State();
  EXPECT_EQ(frames.integrated.load(), 1);
  EXPECT_EQ(lines.Names(), "begin amp end");
  EXPECT_TRUE(timer.TakeDone());
  frames.exposing = false;
  // A long one, aborted while integrating.
  frames.exposing = true;
  frames.Grab();
  ASSERT_TRUE(thread.Start(100000));
  ASSERT_TRUE(zv::test::WaitFor([&] { return timer.State() == zv::LXSTATE_INTEGRATING; }));
  frames.exposing = false;
  thread.Wake();
  ASSERT_TRUE(zv::test::WaitFor([&] { return timer.State() == zv::LXSTATE_IDLE; }));
  EXPECT_EQ(lines.Names(), "begin amp end begin idle");
  // And another, on the same thread.
  frames.exposing = true;
  frames.Grab();
  ASSERT_TRUE(thread.Start(30));
  ASSERT_TRUE(zv::test::WaitFor([&] { return timer.State() == zv::LXSTATE_DONE; }));
  EXPECT_EQ(frames.integrated.load(), 2);
  EXPECT_EQ(thread.ThreadsMade(), 1);
  // Close: stopped and joined; the lines go to rest.
  thread.Stop();
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(lines.Changes().back().what, "idle");
}
