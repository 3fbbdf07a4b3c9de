#pragma once

// Time for every duration in the suite: a steady clock (never wall time, never
// CPU time) behind an interface, so that tests drive time by hand.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/Export.h"

namespace zylar::platform {

class ZYLAR_PLATFORM_API Clock {
 public:
  virtual ~Clock();
  // Time since an arbitrary fixed start; never goes backwards.
  virtual std::chrono::nanoseconds Now() const = 0;
  // Now() in whole milliseconds.
  std::int64_t NowMs() const;
};

// The system's monotonic clock.
class ZYLAR_PLATFORM_API SteadyClock final : public Clock {
 public:
  std::chrono::nanoseconds Now() const override;
};

// A clock that moves only when a test moves it. Starts at `start`. Thread-safe.
class ZYLAR_PLATFORM_API TestClock final : public Clock {
 public:
  explicit TestClock(std::chrono::nanoseconds start = std::chrono::nanoseconds(0));
  std::chrono::nanoseconds Now() const override;
  void Advance(std::chrono::nanoseconds by);  // negative steps are ignored
  void AdvanceMs(std::int64_t ms);

 private:
  std::atomic<std::int64_t> m_now;
};

// The clock the process uses: the injected one, else a SteadyClock.
ZYLAR_PLATFORM_API Clock& CurrentClock();
// Injects a clock (not owned; it must outlive its use). Null restores the steady clock.
ZYLAR_PLATFORM_API void SetClock(Clock* clock);

// Milliseconds of CurrentClock() as a 32-bit count that wraps, as tick counts do.
ZYLAR_PLATFORM_API std::uint32_t TickCount();

// Injects a clock for the life of the object and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) : m_previous(&CurrentClock()) { SetClock(&clock); }
  ~ScopedClock() { SetClock(m_previous); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* m_previous;
};

}  // namespace zylar::platform
