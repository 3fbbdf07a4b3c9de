#pragma once

// Long exposures of a modified webcam: the integrate and amplifier lines and
// the timing loop that drives them in step with the video stream's frames.
//
// The timing loop is a plain state machine (LongExposureTimer): each pass is
// given the time, the grabber's frame signal and the exposing and stop
// flags, changes the lines, and says whether to integrate the last frame,
// what to clear in the grabber and how long to wait before the next pass.
// LongExposureThread (LongExposureThread.h) runs it on a thread of its own.
//
// Times are whole milliseconds of zylar::platform::CurrentClock(), 64-bit.

#include <cstdint>
#include <mutex>

namespace zylar::video {

enum LongExposureState : std::int32_t {
  LXSTATE_IDLE = 0,
  LXSTATE_START = 1,
  LXSTATE_SYNC = 2,
  LXSTATE_BEGIN = 3,
  LXSTATE_INTEGRATING = 4,
  LXSTATE_AMP_WARMUP = 5,
  LXSTATE_READOUT_DELAY = 6,
  LXSTATE_WAIT_FRAME = 7,
  LXSTATE_DONE = 8,
  LXSTATE_STOP = 9,
};

// The camera's two control lines, changed by phase. Failures of a change are
// not seen by the caller (the lines have no way back).
class LongExposureLines {
 public:
  virtual ~LongExposureLines() = default;
  virtual void BeginIntegration() = 0;  // integrate on, amplifier off
  virtual void AmplifierOn() = 0;       // the warm-up before the end
  virtual void EndIntegration() = 0;
  virtual void Idle() = 0;              // abort or close: everything at rest
};

// What the timing needs to know of the camera and its lines.
struct LongExposureTiming {
  std::int32_t framePeriodMs = 0;  // 0: the format gives no frame time
  std::int32_t ampWarmupMs = 0;
  std::int32_t readoutDelayMs = 0;
  bool amplifierMask = false;      // an amplifier line is assigned (parallel and serial)
  bool box = false;                // the control box, which always warms its amplifier up
};

// The grabber's frame signal as one pass sees it.
struct FrameSignal {
  bool ready = false;
  std::int64_t stampMs = 0;  // when the ready frame arrived
};

inline constexpr std::int64_t kWaitForever = -1;

struct TimerPass {
  bool integrate = false;         // sum the last grabbed frame into the image now
  bool clearGrabRequest = false;
  bool clearFrameReady = false;   // the frame is dropped
  std::int64_t waitMs = kWaitForever;
};

// The timing loop. Host-side calls (Start, Abort, TakeDone, State) and the
// thread's passes may come from two threads: every call takes the object's
// lock, and the line changes happen inside a pass.
class LongExposureTimer {
 public:
  LongExposureTimer(LongExposureLines& lines, LongExposureTiming timing);

  // The host's start: state LXSTATE_START with the requested time; the next
  // frame read out after the integration is discarded.
  void Start(std::int32_t exposureMs);
  // One pass of the loop (steps 1 to 5): exposing and stop are the host's flags.
  TimerPass Pass(std::int64_t nowMs, bool exposing, bool stop, FrameSignal frame);
  // After the pass's wait: a wake by the host in any state but LXSTATE_START
  // stops the exposure.
  void Woken(bool byHost);
  // The start could not be carried out: state LXSTATE_IDLE, no line touched.
  void Cancel();
  // The host's check: true (and state LXSTATE_IDLE) when the image is integrated.
  bool TakeDone();

  std::int32_t State() const;
  // The exposure time after rounding to whole frame periods.
  std::int32_t ExposureMs() const;
  void SetTiming(LongExposureTiming timing);

 private:
  std::int64_t SinceFrame(std::int64_t nowMs) const;

  mutable std::mutex m_lock;
  LongExposureLines& m_lines;
  LongExposureTiming m_timing;
  std::int32_t m_state = LXSTATE_IDLE;
  std::int32_t m_exposureMs = 0;
  bool m_discardNextFrame = false;
  bool m_haveFrameTime = false;
  std::int64_t m_lastFrameMs = 0;
  std::int64_t m_startMs = 0;
  std::int64_t m_targetMs = 0;
};

}  // namespace zylar::video
