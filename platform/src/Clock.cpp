/*
 * Hands out the process-wide clock and waiter through two atomic pointers, where null stands for
 * one shared steady clock that fills both roles. Time readers and sleepers look the pointer up on
 * each call, so a replacement takes effect from the next call on. The two slots are set
 * separately: a test that wants waits to move its time must put the same TestClock in both.
 */
#include "platform/Clock.h"

#include <thread>

namespace zylar::platform {

namespace {
SteadyClock& Steady() {
  static SteadyClock clock;
  return clock;
}
std::atomic<Clock*> g_clock{nullptr};
std::atomic<Waiter*> g_waiter{nullptr};
}  // namespace

Clock::~Clock() = default;
Waiter::~Waiter() = default;

std::int64_t Clock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count();
}

std::chrono::nanoseconds SteadyClock::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::Wait(std::chrono::nanoseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

TestClock::TestClock(std::chrono::nanoseconds start) : m_now(start.count()) {}

std::chrono::nanoseconds TestClock::Now() const { return std::chrono::nanoseconds(m_now.load()); }

void TestClock::Advance(std::chrono::nanoseconds by) {
  // Zero and negative steps are dropped, so the test time cannot run backwards.
  if (by.count() > 0) m_now.fetch_add(by.count());
}

void TestClock::AdvanceMs(std::int64_t ms) { Advance(std::chrono::milliseconds(ms)); }

void TestClock::Wait(std::chrono::nanoseconds duration) {
  {
    std::lock_guard<std::mutex> lock(m_waitsLock);
    // A negative wait is logged as 0, so the log still holds one entry for each call.
    m_waitsNs.push_back(duration.count() > 0 ? duration.count() : 0);
  }
  Advance(duration);
}

std::vector<std::int64_t> TestClock::WaitsMs() const {
  std::lock_guard<std::mutex> lock(m_waitsLock);
  std::vector<std::int64_t> ms;
  ms.reserve(m_waitsNs.size());
  // Whole milliseconds, rounded down: a wait of 1500000 ns reads as 1.
  for (std::int64_t ns : m_waitsNs) ms.push_back(ns / 1000000);
  return ms;
}

void TestClock::ClearWaits() {
  std::lock_guard<std::mutex> lock(m_waitsLock);
  m_waitsNs.clear();
}

Clock& CurrentClock() {
  Clock* c = g_clock.load();
  return c ? *c : Steady();
}

void SetClock(Clock* clock) { g_clock.store(clock == &Steady() ? nullptr : clock); }

Waiter& CurrentWaiter() {
  Waiter* w = g_waiter.load();
  return w ? *w : Steady();
}

void SetWaiter(Waiter* waiter) { g_waiter.store(waiter == &Steady() ? nullptr : waiter); }

void WaitMs(std::int64_t ms) { CurrentWaiter().Wait(std::chrono::milliseconds(ms)); }

// Keeps the low 32 bits, so the count wraps to 0 after 4294967296 ms, about 49.7 days.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(CurrentClock().NowMs()); }

}  // namespace zylar::platform
