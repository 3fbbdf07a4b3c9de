/*
 * Ties one set of control lines, the timer that drives them and the thread that runs the timer
 * into a single lifetime. Open picks the lines by mode and builds the timer on them; the thread is
 * made by the first Start and reused until Close. The thread refers to the timer and the timer to
 * the lines, which fixes the order in which they are taken down.
 */
#include "LongExposureControl.h"

namespace zylar::video {

namespace {
constexpr std::int32_t kSerialMode = 0x200;
constexpr std::int32_t kBoxMode = 0x201;
}  // namespace

LongExposureControl::LongExposureControl(LongExposureFrames& frames) : m_frames(frames) {}

LongExposureControl::~LongExposureControl() { Close(); }

int LongExposureControl::Open(const LongExposureSetup& setup) {
  Close();
  // Also sets the frame period back to 0, so SetFramePeriod has to be called again after each
  // Open.
  m_timing = LongExposureTiming{};
  m_timing.ampWarmupMs = setup.ampWarmupMs;
  m_timing.readoutDelayMs = setup.readoutDelayMs;
  int result = 0;
  if (setup.mode == kSerialMode) {
    m_timing.amplifierMask = setup.bits.ampControl != 0;
    m_serial = std::make_unique<SerialLines>(setup.comNumber, m_timing.amplifierMask);
    result = m_serial->Open();
    m_lines = m_serial.get();
  } else if (setup.mode == kBoxMode) {
    // The box keeps its own library object: once bound it is never unloaded.
    if (!m_box) m_box = std::make_unique<BoxLines>(setup.folder);
    m_timing.box = true;
    m_timing.amplifierMask = setup.bits.ampControl != 0;
    result = m_box->Open();
    m_lines = m_box.get();
  } else {
    m_timing.amplifierMask = setup.bits.ampControl != 0;
    m_parallel = std::make_unique<ParallelLines>(setup.folder, static_cast<std::uint32_t>(setup.mode), setup.bits);
    result = m_parallel->Open();
    m_lines = m_parallel.get();
  }
  if (result != 0) {
    Close();
    return result;
  }
  m_timer = std::make_unique<LongExposureTimer>(*m_lines, m_timing);
  return 0;
}

void LongExposureControl::SetFramePeriod(std::int32_t ms) {
  m_timing.framePeriodMs = ms;
  if (m_timer) m_timer->SetTiming(m_timing);
}

int LongExposureControl::Start(std::int32_t durationHundredths) {
  if (!m_timer) return 3;
  if (!m_thread) m_thread = std::make_unique<LongExposureThread>(*m_timer, m_frames);
  // Hundredths of a second become milliseconds: 250 turns into 2500.
  return m_thread->Start(durationHundredths * 10) ? 0 : 3;
}

void LongExposureControl::Abort() {
  // The wake is latched, so one sent while idle would stay behind for a later wait; hence the
  // state check.
  if (m_thread && State() != LXSTATE_IDLE) m_thread->Wake();
}

void LongExposureControl::Close() {
  // The thread must be joined first, since its passes use the timer and the lines freed below.
  if (m_thread) m_thread->Stop();
  m_thread.reset();
  m_timer.reset();
  if (m_serial) m_serial->Close();
  if (m_parallel) m_parallel->Close();
  m_serial.reset();
  m_parallel.reset();
  m_lines = nullptr;
}

}  // namespace zylar::video
