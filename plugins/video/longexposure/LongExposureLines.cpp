/*
 * Turns the phases of an exposure into changes on a parallel port, a serial port or the control
 * box. Open comes first and leaves the lines at rest; after that the phase calls change them
 * without reporting failures. The parallel version writes a whole byte each time, the serial one
 * switches two lines separately, and the box calls library functions by name.
 */
#include "LongExposureLines.h"

#include <cstring>

namespace zylar::video {

namespace zp = zylar::platform;

// ---- parallel port ----

ParallelLines::ParallelLines(std::string deviceFolder, std::uint32_t port, ParallelBits bits)
    : m_device(std::move(deviceFolder)), m_port(port), m_bits(bits) {}

int ParallelLines::Open() {
  if (!m_device.Open()) return -6;
  Write(m_bits.IdleByte());
  return 0;
}

void ParallelLines::Close() { m_device.Close(); }

void ParallelLines::Write(std::uint8_t value) { (void)m_device.WriteByte(m_port, value); }

void ParallelLines::BeginIntegration() {
  // Both masks are cleared here and only integControl during the warm-up. With highBits 8,
  // integControl 3 and ampControl 4 the byte goes from 15 at rest to 8, then 12 in the warm-up,
  // and back to 15.
  Write(static_cast<std::uint8_t>(m_bits.IdleByte() & ~(m_bits.integControl | m_bits.ampControl)));
}

void ParallelLines::AmplifierOn() { Write(static_cast<std::uint8_t>(m_bits.IdleByte() & ~m_bits.integControl)); }

void ParallelLines::EndIntegration() { Write(m_bits.IdleByte()); }

void ParallelLines::Idle() { Write(m_bits.IdleByte()); }

// ---- serial port ----

SerialLines::SerialLines(int comNumber, bool amplifierMask)
    : m_comNumber(comNumber), m_amplifierMask(amplifierMask) {}

int SerialLines::Open() {
  m_port = zp::CreateSerialPort();
  // The number is tested before the port name is built, so nothing outside COM1 to COM16 is
  // opened.
  if (m_comNumber < 1 || m_comNumber > 16 || !m_port ||
      !m_port->Open("COM" + std::to_string(m_comNumber), zp::SerialSettings{})) {
    m_port.reset();
    return -7;
  }
  Line(zp::ModemLine::kDtr, false);
  Line(zp::ModemLine::kRts, false);
  return 0;
}

void SerialLines::Close() {
  if (m_port) m_port->Close();
  m_port.reset();
}

void SerialLines::Line(zp::ModemLine line, bool on) {
  if (m_port) (void)m_port->SetModemLine(line, on);
}

void SerialLines::BeginIntegration() {
  Line(zp::ModemLine::kDtr, true);
  Line(zp::ModemLine::kRts, true);
}

void SerialLines::AmplifierOn() { Line(zp::ModemLine::kDtr, false); }

void SerialLines::EndIntegration() {
  // With an amplifier mask DTR is left as the earlier phase calls set it; without one it is
  // dropped here together with RTS.
  if (!m_amplifierMask) Line(zp::ModemLine::kDtr, false);
  Line(zp::ModemLine::kRts, false);
}

void SerialLines::Idle() {
  Line(zp::ModemLine::kDtr, false);
  Line(zp::ModemLine::kRts, false);
}

// ---- control box ----

BoxLines::BoxLines(std::string folder) : m_folder(std::move(folder)) {}

bool BoxLines::Load() {
  if (m_bound) return true;
  zp::Module module = zp::Module::Load(m_folder, kLxusbModule);
  if (!module.loaded()) {
    m_error = module.error();
    return false;
  }
  // Filled locally and copied to m_procs only when every name is found, so a failed load leaves no
  // pointers into a freed library.
  std::array<Proc, 23> procs{};
  for (std::size_t i = 0; i < kLxusbNames.size(); ++i) {
    procs[i] = module.Function<Proc>(kLxusbNames[i], &m_error);
    if (procs[i] == nullptr) return false;  // module's destructor frees the library again
  }
  m_procs = procs;
  // Gives up the unloading that module's destructor would do, because m_procs points into the
  // library from now on.
  module.Leak();
  m_bound = true;
  m_error.clear();
  return true;
}

int BoxLines::Open() {
  if (!Load()) return 6;
  Call("LXUSB_Open");
  Call("LXUSB_Reset");
  Call("LXUSB_CCDAmpAssert");
  return 0;
}

void BoxLines::Call(const char* name) {
  // Without a bound library the call does nothing, and a name missing from kLxusbNames is passed
  // over silently as well.
  if (!m_bound) return;
  for (std::size_t i = 0; i < kLxusbNames.size(); ++i) {
    if (std::strcmp(kLxusbNames[i], name) == 0) {
      (void)m_procs[i]();
      return;
    }
  }
}

void BoxLines::BeginIntegration() {
  Call("LXUSB_CCDAmpDeassert");
  Call("LXUSB_Frame1Assert");
}

void BoxLines::AmplifierOn() { Call("LXUSB_CCDAmpAssert"); }

void BoxLines::EndIntegration() { Call("LXUSB_Frame1Deassert"); }

void BoxLines::Idle() { Call("LXUSB_Reset"); }

}  // namespace zylar::video
