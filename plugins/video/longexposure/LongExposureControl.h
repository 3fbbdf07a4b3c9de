#pragma once

// A video plug-in object's long exposures in one piece: the lines its mode
// names, the timing loop and the thread, with the results the plug-in's
// operations give.
//
// Modes: 0x200 the serial port's DTR and RTS, 0x201 the control box, any
// other long-exposure mode the parallel port whose base address it is.

#include <cstdint>
#include <memory>
#include <string>

#include "LongExposure.h"
#include "LongExposureLines.h"
#include "LongExposureThread.h"

namespace zylar::video {

struct LongExposureSetup {
  std::int32_t mode = 0x378;
  int comNumber = 1;          // serial mode: COM1 to COM16
  ParallelBits bits;          // HighBits, IntegControl, AmpControl
  std::int32_t ampWarmupMs = 10;
  std::int32_t readoutDelayMs = 10;
  std::string folder;         // the plug-in's folder: the port device and the box library lie there
};

class LongExposureControl {
 public:
  explicit LongExposureControl(LongExposureFrames& frames);
  ~LongExposureControl();  // Close()

  // Opens the lines and puts them at rest: 0, or -7 (serial port), 6 (box
  // library) or -6 (port device); on failure nothing stays open.
  int Open(const LongExposureSetup& setup);
  // The capture format's frame period, known once the pipeline is built.
  void SetFramePeriod(std::int32_t ms);
  // StartExposure's part: duration in hundredths of a second. 0, or 3 when
  // the timing thread cannot be made (the state is then idle).
  int Start(std::int32_t durationHundredths);
  // AbortExposure's part: the plug-in has cleared exposing; a running
  // exposure returns its lines to rest.
  void Abort();
  // GetStatus's part: true once (the state goes back to idle) when the image is integrated.
  bool TakeDone() { return m_timer && m_timer->TakeDone(); }
  // Close's part: the thread is stopped and joined, the serial port and the
  // port device closed; the box library stays loaded.
  void Close();

  std::int32_t State() const { return m_timer ? m_timer->State() : LXSTATE_IDLE; }
  const LongExposureThread* Thread() const { return m_thread.get(); }

 private:
  LongExposureFrames& m_frames;
  LongExposureLines* m_lines = nullptr;
  std::unique_ptr<ParallelLines> m_parallel;
  std::unique_ptr<SerialLines> m_serial;
  std::unique_ptr<BoxLines> m_box;
  LongExposureTiming m_timing;
  std::unique_ptr<LongExposureTimer> m_timer;
  std::unique_ptr<LongExposureThread> m_thread;
};

}  // namespace zylar::video
