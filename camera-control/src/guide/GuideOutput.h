#pragma once

// CGuideOutput: turns a guide correction into a guide pulse on the mount,
// through one of eleven outputs (the "Control Via" list):
//
//   0 Camera          the guide camera's own relays
//   1 ASCOM           PulseGuide of the telescope link, one axis per pulse
//   2, 3, 4           relay adapter on the parallel port at 0x378, 0x278, 0x3BC
//   5 SX Serial       serial relay box, 9600 baud, DTR on
//   6 Cookbook        serial relay box, 300 baud
//   7 LX200 Protocol  LX200 guide commands, 9600 baud
//   8, 9, 10          Shoestring adapter on the parallel port at 0x378, 0x278, 0x3BC
//
// Pulse lengths are signed hundredths of a second (the sign the direction, 0
// no pulse on that axis); an output times 10 x |value| milliseconds. Parallel
// bytes go through the port device's write-byte request, serial bytes through
// CSerialPort. Every fixed wait goes through the process's waiter
// (zylar::platform::WaitMs), every time through its clock.
//
// Only an output whose open succeeded is active: before that, and after a
// failed open, pulses send nothing and fail, and IsReady answers true. A
// write that fails or goes out short fails the open or the pulse; once an
// axis is on, the idle byte or the stop commands are still sent first.
// User-interface thread only; a pulse sleeps that thread for its length and
// its settle time.

#include <cstdint>
#include <memory>
#include <string>

#include "ascom/AscomTelescope.h"
#include "platform/PortDeviceLink.h"
#include "guide/SerialLink.h"

namespace zylar::camera {

// What a guide output asks of the rest of the library.
class GuideOutputHost {
 public:
  virtual ~GuideOutputHost() = default;
  // The four output enables the Guide page holds; false when there is no
  // Guide page (all four are then off).
  virtual bool GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) = 0;
  // Whether the guider role has a camera wrapper.
  virtual bool HasGuideCamera() = 0;
  // The wrapper's guide pulse: 0 success, -1 no plug-in object, -11 no guide
  // relays, else the plug-in's code.
  virtual int PulseGuideCamera(int x, int y) = 0;
  // The wrapper's pulse-done answer (true without a plug-in object).
  virtual bool IsGuideCameraPulseDone() = 0;
};

inline constexpr int kGuideOutputKinds = 11;
inline constexpr int kOutputCamera = 0;
inline constexpr int kOutputAscom = 1;
inline constexpr int kOutputLpt378 = 2;
inline constexpr int kOutputSxSerial = 5;
inline constexpr int kOutputCookbook = 6;
inline constexpr int kOutputLx200 = 7;
inline constexpr int kOutputShoestring378 = 8;

class CGuideOutput {
 public:
  // host: not owned, may be null (no Guide page, no guide camera).
  // portDeviceFolder: where zylario.so lies. telescopeName: the stored
  // "ASCOMTelescopeName".
  CGuideOutput(GuideOutputHost* host, std::string portDeviceFolder, std::string telescopeName);
  virtual ~CGuideOutput();
  CGuideOutput(const CGuideOutput&) = delete;
  CGuideOutput& operator=(const CGuideOutput&) = delete;

  // Opens output `kind` (0 to 10) on serial port index comPortIndex (0 is
  // COM1). First drops the serial port; a failure leaves kind 2, inactive.
  bool OpenGuideOutput(int kind, int comPortIndex);
  // One pulse, settle in hundredths of a second; x = y = settle = 0 ends a
  // correction. False when nothing could be sent or a write failed.
  bool GuidePulse(int x, int y, int settle);
  // Whether the last pulse and its settle time are over (see the class text).
  bool IsReady();
  // Always true: the Alpaca client is this platform's ASCOM (the chooser
  // finds and registers telescopes; HasTelescopeDrivers reads what is registered).
  bool IsAscomAvailable() const { return m_ascomAvailable; }

  bool PulseParallelPort(int port, int x, int y, int settle, bool shoestring);
  bool OpenPortDriver(int port, std::uint8_t value);

  int Kind() const { return m_kind; }
  int ComPortIndex() const { return m_comPort; }
  bool IsActive() const { return m_active; }
  CAscomTelescope& Telescope() { return m_telescope; }
  CSerialPort* SerialPort() const { return m_serial.get(); }

 private:
  bool PulseSerialRelay(int tx, int ty, int x, int y, int settle);
  bool PulseLx200(int tx, int ty, int x, int y, int settle);
  bool PulseAscom(int tx, int ty, int x, int y);
  bool WriteSerial(std::uint8_t byte);
  bool WriteSerial(const char* command);
  bool WritePort(int port, std::uint8_t value);

  GuideOutputHost* m_host;
  int m_kind = kOutputLpt378;
  int m_comPort = 0;
  int m_pendingSettle = 0;
  std::int64_t m_readyTime = 0;  // milliseconds of the process clock
  bool m_readyTimeSet = false;
  std::unique_ptr<CSerialPort> m_serial;
  zylar::platform::PortDeviceLink m_portDevice;
  bool m_ascomAvailable;
  bool m_active = false;
  bool m_ascomPulsePending = false;
  CAscomTelescope m_telescope;
};

}  // namespace zylar::camera
