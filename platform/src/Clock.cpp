#include "platform/Clock.h"

namespace zylar::platform {

namespace {
SteadyClock& Steady() {
  static SteadyClock clock;
  return clock;
}
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock::~Clock() = default;

std::int64_t Clock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count();
}

std::chrono::nanoseconds SteadyClock::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

TestClock::TestClock(std::chrono::nanoseconds start) : m_now(start.count()) {}

std::chrono::nanoseconds TestClock::Now() const { return std::chrono::nanoseconds(m_now.load()); }

void TestClock::Advance(std::chrono::nanoseconds by) {
  if (by.count() > 0) m_now.fetch_add(by.count());
}

void TestClock::AdvanceMs(std::int64_t ms) { Advance(std::chrono::milliseconds(ms)); }

Clock& CurrentClock() {
  Clock* c = g_clock.load();
  return c ? *c : Steady();
}

void SetClock(Clock* clock) { g_clock.store(clock == &Steady() ? nullptr : clock); }

std::uint32_t TickCount() { return static_cast<std::uint32_t>(CurrentClock().NowMs()); }

}  // namespace zylar::platform
