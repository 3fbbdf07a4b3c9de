/*
 * Times one long exposure as a state machine that has no thread of its own: Start arms it, and
 * each Pass takes the time and the latest frame signal, switches the lines and returns the next
 * wait and the grabber flags to clear. The states lead from a fresh frame through integration,
 * amplifier warm-up and readout delay to the one frame that is summed, then rest in DONE until
 * TakeDone. One mutex guards it all and is held while the lines are switched, so a line must not
 * call back into the timer.
 */
#include "LongExposure.h"

#include <limits>

namespace zylar::video {

LongExposureTimer::LongExposureTimer(LongExposureLines& lines, LongExposureTiming timing)
    : m_lines(lines), m_timing(timing) {}

void LongExposureTimer::Start(std::int32_t exposureMs) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_exposureMs = exposureMs;
  m_discardNextFrame = true;
  m_state = LXSTATE_START;
}

std::int64_t LongExposureTimer::SinceFrame(std::int64_t nowMs) const {
  // Without a frame time every wait computed from it is the shortest poll.
  if (!m_haveFrameTime) return std::numeric_limits<std::int32_t>::max();
  return nowMs - m_lastFrameMs;
}

// A pass with exposing false turns to STOP even from START, so exposing must be set before the
// first pass after Start.
TimerPass LongExposureTimer::Pass(std::int64_t now, bool exposing, bool stop, FrameSignal frame) {
  std::lock_guard<std::mutex> lock(m_lock);
  TimerPass out;
  const std::int64_t period = m_timing.framePeriodMs;
  const std::int64_t q = period / 4;  // a quarter period, truncated
  bool drop = false;
  // Step 2.
  if (!exposing || stop) m_state = LXSTATE_STOP;
  // Step 3: a frame that arrived while an exposure runs.
  if (frame.ready && m_state != LXSTATE_IDLE && m_state != LXSTATE_START) {
    m_lastFrameMs = frame.stampMs;
    m_haveFrameTime = true;
    // The discard flag is spent only on a frame seen in WAIT_FRAME, so frames dropped during sync
    // or integration do not use it up; the first after the readout delay is dropped, the second
    // summed.
    if (m_state == LXSTATE_WAIT_FRAME && !m_discardNextFrame) {
      out.clearGrabRequest = true;
      out.integrate = true;
      m_state = LXSTATE_DONE;
    } else {
      drop = true;
      if (m_state == LXSTATE_WAIT_FRAME) m_discardNextFrame = false;
    }
  }
  // Step 4; a state that continues with the next falls through in the same pass.
  const auto untilNextFrame = [&] {
    // Wakes about 5 ms before the next frame is due: with a period of 40 and a frame 12 ms ago, 40
    // - 17 = 23.
    const std::int64_t t = period - (SinceFrame(now) + 5);
    return t > 0 ? t : 1;
  };
  bool again = true;
  while (again) {
    again = false;
    switch (m_state) {
      case LXSTATE_START:
        m_state = LXSTATE_SYNC;
        m_haveFrameTime = false;
        // The local copy is cleared too, or SYNC would take a frame from before the start as its
        // own in this same pass.
        frame.ready = false;  // the grabber's flag is cleared below
        out.clearFrameReady = true;
        again = true;
        break;
      case LXSTATE_SYNC:
        if (!frame.ready) {
          out.waitMs = 1;
        } else {
          m_state = LXSTATE_BEGIN;
          const std::int64_t t = q - SinceFrame(now);
          if (t > 0) {
            out.waitMs = t;
          } else {
            again = true;
          }
        }
        break;
      case LXSTATE_BEGIN: {
        m_lines.BeginIntegration();
        m_startMs = now;
        m_state = LXSTATE_INTEGRATING;
        // Whole frame periods, at least one; a format without a frame time
        // leaves the requested time as it is.
        if (period > 0) {
          // Rounds to the nearest period: with 40 ms, 1019 gives 1039 / 40 = 25 periods or 1000
          // ms, 1020 gives 1040, and 10 gives none and so takes one period.
          const std::int64_t n = (m_exposureMs + period / 2) / period;
          m_exposureMs = static_cast<std::int32_t>(n > 0 ? n * period : period);
        }
        // The delays still to come are taken off: with both at 10 ms and an amplifier mask, 1000
        // ms switches the amplifier on at 980 and ends integration at 990.
        m_targetMs = m_exposureMs - m_timing.readoutDelayMs;
        if (m_timing.amplifierMask) m_targetMs -= m_timing.ampWarmupMs;
        again = true;
        break;
      }
      case LXSTATE_INTEGRATING: {
        const std::int64_t sinceStart = now - m_startMs;
        if (sinceStart >= m_targetMs) {
          if (m_timing.box || m_timing.amplifierMask) {
            m_lines.AmplifierOn();
            out.waitMs = m_timing.ampWarmupMs > 0 ? m_timing.ampWarmupMs : 0;
            m_state = LXSTATE_AMP_WARMUP;
          } else {
            m_state = LXSTATE_AMP_WARMUP;
            again = true;
          }
          break;
        }
        const std::int64_t quarter = q - SinceFrame(now);
        if (frame.ready && quarter > 0) {
          out.waitMs = quarter;
        } else {
          out.waitMs = untilNextFrame();
          if (sinceStart + out.waitMs > m_targetMs) out.waitMs = 1;
        }
        break;
      }
      case LXSTATE_AMP_WARMUP:
        m_lines.EndIntegration();
        out.waitMs = m_timing.readoutDelayMs > 0 ? m_timing.readoutDelayMs : 0;
        m_state = LXSTATE_READOUT_DELAY;
        break;
      case LXSTATE_READOUT_DELAY:
        m_state = LXSTATE_WAIT_FRAME;
        again = true;
        break;
      case LXSTATE_WAIT_FRAME:
        out.waitMs = untilNextFrame();
        break;
      case LXSTATE_DONE:
      case LXSTATE_IDLE:
        break;
      case LXSTATE_STOP:
        out.clearGrabRequest = true;
        m_state = LXSTATE_IDLE;
        m_lines.Idle();
        break;
      default:
        m_state = LXSTATE_IDLE;
        break;
    }
  }
  // Step 5.
  if (drop) out.clearFrameReady = true;
  return out;
}

void LongExposureTimer::Woken(bool byHost) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (byHost && m_state != LXSTATE_START) m_state = LXSTATE_STOP;
}

// Unlike STOP, leaves the lines and the grab request as they are.
void LongExposureTimer::Cancel() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_state = LXSTATE_IDLE;
}

bool LongExposureTimer::TakeDone() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state != LXSTATE_DONE) return false;
  m_state = LXSTATE_IDLE;
  return true;
}

std::int32_t LongExposureTimer::State() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state;
}

std::int32_t LongExposureTimer::ExposureMs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_exposureMs;
}

// A change during an exposure affects later waits, but the target fixed in BEGIN stays.
void LongExposureTimer::SetTiming(LongExposureTiming timing) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_timing = timing;
}

}  // namespace zylar::video
