#pragma once

// The thread that runs a LongExposureTimer: one per plug-in object, made by
// its first long exposure and ended by Close. Between passes it waits on a
// latched wake (a flag under a condition), so a wake that comes while a
// pass runs is kept for the next wait instead of being lost.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "LongExposure.h"

namespace zylar::video {

// What the thread needs of the frame grabber and the plug-in. Called on the
// timing thread.
class LongExposureFrames {
 public:
  virtual ~LongExposureFrames() = default;
  virtual FrameSignal Frame() = 0;
  virtual void ClearFrameReady() = 0;
  virtual void ClearGrabRequest() = 0;
  virtual void IntegrateFrame() = 0;
  // The plug-in is exposing (AbortExposure clears it).
  virtual bool Exposing() = 0;
};

class LongExposureThread {
 public:
  LongExposureThread(LongExposureTimer& timer, LongExposureFrames& frames);
  ~LongExposureThread();  // Stop()
  LongExposureThread(const LongExposureThread&) = delete;
  LongExposureThread& operator=(const LongExposureThread&) = delete;

  // Starts an exposure: the timer's start, then the thread (the first time,
  // above normal priority where the system permits it) or a wake. False when
  // the thread cannot be made; the timer is then idle.
  bool Start(std::int32_t exposureMs);
  // Wakes the thread so that it sees the end of exposing (the abort).
  void Wake();
  // Sets the stop flag, wakes the thread and waits for it to end, so that
  // nothing it uses goes away under it.
  void Stop();
  bool Running() const { return m_thread.joinable(); }
  // How many threads this object has made (one for all its exposures).
  int ThreadsMade() const { return m_threadsMade; }

 private:
  void Run();
  // Waits up to waitMs (kWaitForever: until woken); true when woken.
  bool WaitForWake(std::int64_t waitMs);

  LongExposureTimer& m_timer;
  LongExposureFrames& m_frames;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_woken = false;
  bool m_stop = false;
  int m_threadsMade = 0;
};

}  // namespace zylar::video
