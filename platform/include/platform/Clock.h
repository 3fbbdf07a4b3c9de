#pragma once

// Time for every duration in the suite: a steady clock (never wall time, never
// CPU time) behind an interface, so that tests drive time by hand.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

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

// Fixed waits (a settle time, a poll interval, a pause before retrying) go
// through a Waiter, so that a test passes them in no time and sees them.
class ZYLAR_PLATFORM_API Waiter {
 public:
  virtual ~Waiter();
  // Returns after `duration` has passed on the waiter's clock (at once for 0
  // or less).
  virtual void Wait(std::chrono::nanoseconds duration) = 0;
};

// The system's monotonic clock; its waits sleep the calling thread.
class ZYLAR_PLATFORM_API SteadyClock final : public Clock, public Waiter {
 public:
  std::chrono::nanoseconds Now() const override;
  void Wait(std::chrono::nanoseconds duration) override;
};

// A clock that moves only when a test moves it. Starts at `start`. Its waits
// return at once, move the clock on by their duration and are recorded.
// Thread-safe.
class ZYLAR_PLATFORM_API TestClock final : public Clock, public Waiter {
 public:
  explicit TestClock(std::chrono::nanoseconds start = std::chrono::nanoseconds(0));
  std::chrono::nanoseconds Now() const override;
  void Advance(std::chrono::nanoseconds by);  // negative steps are ignored
  void AdvanceMs(std::int64_t ms);

  void Wait(std::chrono::nanoseconds duration) override;
  // The durations of the waits so far, oldest first, in whole milliseconds
  // (rounded down), and a way to start the record afresh.
  std::vector<std::int64_t> WaitsMs() const;
  void ClearWaits();

 private:
  std::atomic<std::int64_t> m_now;
  mutable std::mutex m_waitsLock;
  std::vector<std::int64_t> m_waitsNs;
};

// The clock the process uses: the injected one, else a SteadyClock.
ZYLAR_PLATFORM_API Clock& CurrentClock();
// Injects a clock (not owned; it must outlive its use). Null restores the steady clock.
ZYLAR_PLATFORM_API void SetClock(Clock* clock);

// Milliseconds of CurrentClock() as a 32-bit count that wraps, as tick counts do.
ZYLAR_PLATFORM_API std::uint32_t TickCount();

// The waiter the process uses: the injected one, else the steady clock.
ZYLAR_PLATFORM_API Waiter& CurrentWaiter();
// Injects a waiter (not owned). Null restores the steady clock.
ZYLAR_PLATFORM_API void SetWaiter(Waiter* waiter);
// CurrentWaiter().Wait(ms milliseconds).
ZYLAR_PLATFORM_API void WaitMs(std::int64_t ms);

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

// Injects a test clock as both the clock and the waiter for the life of the
// object, restoring the previous ones.
class ScopedTestTime {
 public:
  explicit ScopedTestTime(TestClock& clock)
      : m_previousClock(&CurrentClock()), m_previousWaiter(&CurrentWaiter()) {
    SetClock(&clock);
    SetWaiter(&clock);
  }
  ~ScopedTestTime() {
    SetClock(m_previousClock);
    SetWaiter(m_previousWaiter);
  }
  ScopedTestTime(const ScopedTestTime&) = delete;
  ScopedTestTime& operator=(const ScopedTestTime&) = delete;

 private:
  Clock* m_previousClock;
  Waiter* m_previousWaiter;
};

}  // namespace zylar::platform
