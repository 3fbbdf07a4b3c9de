#pragma once

// The three ways a modified webcam's lines are reached:
//
// - the data register of a parallel port, through the port device (each data
//   bit "Always High", "Low during Integration", "Amplifier Control" or
//   "Always Low");
// - the DTR (amplifier off) and RTS (integrate) lines of a serial port;
// - the long-exposure control box, through its library.
//
// Each Open puts the lines at rest and gives the plug-in's Open result on
// failure; changes after that are not checked (the lines have no way back).
// One thread at a time (the plug-in's, then its timing thread's).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "LongExposure.h"
#include "platform/ModuleLoader.h"
#include "platform/PortDeviceLink.h"
#include "platform/SerialPort.h"

namespace zylar::video {

// The bit assignment of the parallel data byte.
struct ParallelBits {
  std::uint8_t highBits = 0;      // "Always High"
  std::uint8_t integControl = 0;  // "Low during Integration"
  std::uint8_t ampControl = 0;    // "Amplifier Control"
  std::uint8_t IdleByte() const { return static_cast<std::uint8_t>(highBits | integControl | ampControl); }
};

class ParallelLines final : public LongExposureLines {
 public:
  // deviceFolder: where the port device's library lies (the plug-in's folder).
  ParallelLines(std::string deviceFolder, std::uint32_t port, ParallelBits bits);
  // Opens the port device and writes the idle byte; -6 when the device cannot be opened.
  int Open();
  void Close();
  void BeginIntegration() override;
  void AmplifierOn() override;
  void EndIntegration() override;
  void Idle() override;

 private:
  void Write(std::uint8_t value);
  zylar::platform::PortDeviceLink m_device;
  std::uint32_t m_port;
  ParallelBits m_bits;
};

class SerialLines final : public LongExposureLines {
 public:
  // comNumber: 1 to 16, the port "COMn" of the store's serial-port names.
  // amplifierMask: an amplifier line is in use, so DTR stays as it is at the end.
  SerialLines(int comNumber, bool amplifierMask);
  // Opens the port exclusively and clears DTR and RTS; -7 when it cannot be opened.
  int Open();
  void Close();
  void BeginIntegration() override;
  void AmplifierOn() override;
  void EndIntegration() override;
  void Idle() override;

 private:
  void Line(zylar::platform::ModemLine line, bool on);
  std::unique_ptr<zylar::platform::SerialPort> m_port;
  int m_comNumber;
  bool m_amplifierMask;
};

// The control box library's file name in the folder it is loaded from.
inline constexpr const char* kLxusbModule = "ShoestringLXUSB_DLL";
// Its entry points, all of which must be present, in this order.
inline constexpr std::array<const char*, 23> kLxusbNames = {
    "LXUSB_Open",          "LXUSB_Close",          "LXUSB_Reset",           "LXUSB_Frame1Assert",
    "LXUSB_Frame1Deassert", "LXUSB_Frame2Assert",  "LXUSB_Frame2Deassert",  "LXUSB_ShutterAssert",
    "LXUSB_ShutterDeassert", "LXUSB_CCDAmpAssert", "LXUSB_CCDAmpDeassert",  "LXUSB_AllControlDeassert",
    "LXUSB_LEDOn",         "LXUSB_LEDOff",         "LXUSB_LEDRed",          "LXUSB_LEDGreen",
    "LXUSB_SetAll",        "LXUSB_Frame1Status",   "LXUSB_Frame2Status",    "LXUSB_ShutterStatus",
    "LXUSB_CCDAmpStatus",  "LXUSB_LEDStatus",      "LXUSB_Status"};

class BoxLines final : public LongExposureLines {
 public:
  // folder: where the box library lies (the plug-in's folder).
  explicit BoxLines(std::string folder);
  // Loads and binds the library (once), then LXUSB_Open, LXUSB_Reset,
  // LXUSB_CCDAmpAssert; 6 when the library is missing or lacks a name (it
  // is then freed again). A bound library stays loaded until the process
  // ends, and LXUSB_Close is never called.
  int Open();
  bool Bound() const { return m_bound; }
  const std::string& LastError() const { return m_error; }
  void BeginIntegration() override;
  void AmplifierOn() override;
  void EndIntegration() override;
  void Idle() override;

 private:
  using Proc = int (*)();
  bool Load();
  void Call(const char* name);
  std::string m_folder;
  std::array<Proc, 23> m_procs{};
  bool m_bound = false;
  std::string m_error;
};

}  // namespace zylar::video
