/*
 * Runs the timer's passes on a thread of its own and carries out what each pass asks of the frame
 * source. The host's calls only set flags under m_lock and signal the condition; the lines are
 * changed by the passes. After each pass the thread sleeps for the time the timer gave or until it
 * is woken, then tells the timer which of the two it was.
 */
#include "LongExposureThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "platform/Clock.h"

namespace zylar::video {

namespace {

// Above normal priority: one step of niceness more than the process, when
// the system lets an ordinary user have it; otherwise the thread runs at
// normal priority.
void RaisePriority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // getpriority can return -1 as a real niceness, so only errno, cleared beforehand, tells a
  // failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, nice - 1);
}

}  // namespace

LongExposureThread::LongExposureThread(LongExposureTimer& timer, LongExposureFrames& frames)
    : m_timer(timer), m_frames(frames) {}

LongExposureThread::~LongExposureThread() { Stop(); }

bool LongExposureThread::Start(std::int32_t exposureMs) {
  // Comes before the wake, because a host wake seen in any state but LXSTATE_START stops the
  // exposure.
  m_timer.Start(exposureMs);
  if (m_thread.joinable()) {
    Wake();
    return true;
  }
  {
    // No thread exists here, so flags left by an earlier Stop are cleared; otherwise the new
    // thread would end after its first pass.
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    m_woken = false;
  }
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    m_timer.Cancel();  // the exposure is not going to run
    return false;
  }
  ++m_threadsMade;
  return true;
}

void LongExposureThread::Wake() {
  {
    // Setting the flag under the lock keeps it from falling between the waiter's test and its
    // sleep, where the signal would be lost.
    std::lock_guard<std::mutex> lock(m_lock);
    m_woken = true;
  }
  m_wake.notify_all();
}

void LongExposureThread::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
    m_woken = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

bool LongExposureThread::WaitForWake(std::int64_t waitMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const auto woken = [this] { return m_woken; };
  bool byHost = false;
  if (waitMs == kWaitForever) {
    m_wake.wait(lock, woken);
    byHost = true;
  } else {
    // Returns the flag's value: true at once if a wake is already latched, false if the time runs
    // out without one.
    byHost = m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
  }
  m_woken = false;
  return byHost;
}

void LongExposureThread::Run() {
  RaisePriority();
  for (;;) {
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      stop = m_stop;
    }
    const std::int64_t now = zylar::platform::CurrentClock().NowMs();
    const TimerPass pass = m_timer.Pass(now, m_frames.Exposing(), stop, m_frames.Frame());
    if (pass.integrate) m_frames.IntegrateFrame();
    if (pass.clearGrabRequest) m_frames.ClearGrabRequest();
    if (pass.clearFrameReady) m_frames.ClearFrameReady();
    // Tested only after the pass, so the timer sees the stop flag once and its last requests are
    // still carried out.
    if (stop) return;
    m_timer.Woken(WaitForWake(pass.waitMs));
  }
}

}  // namespace zylar::video
