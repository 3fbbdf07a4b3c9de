/*
 * Opens one guide output at a time and sends each correction to it as timed on and off commands.
 * OpenGuideOutput must succeed before a pulse can go out; GuidePulse then removes disabled
 * directions, converts the lengths to milliseconds and hands over to the routine for the open
 * kind. The parallel, serial relay and LX200 routines block until the pulse is over, while camera
 * and ASCOM pulses may still be running when the call returns. IsReady therefore asks those
 * devices, and for kinds other than the camera it also counts the settle time.
 */
#include "guide/GuideOutput.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Clock.h"

namespace zylar::camera {

namespace zp = zylar::platform;
namespace pio = zylar::portio;

namespace {

// Indexed by kind - 2 for the relay adapter and by kind - 8 for the Shoestring adapter, so the
// order must match both groups of kinds.
constexpr int kPorts[3] = {0x378, 0x278, 0x3BC};

// Direction bits of the parallel outputs and of the serial relay byte.
constexpr std::uint8_t kParallelPlusX = 0x01, kParallelMinusX = 0x02, kParallelPlusY = 0x04, kParallelMinusY = 0x08;
// PulseSerialRelay depends on these values: mask 0x09 covers the two X bits and 0x06 the two Y
// bits.
constexpr std::uint8_t kSerialPlusX = 0x01, kSerialMinusX = 0x08, kSerialPlusY = 0x04, kSerialMinusY = 0x02;

std::uint8_t Bits(int x, int y, std::uint8_t px, std::uint8_t mx, std::uint8_t py, std::uint8_t my) {
  std::uint8_t b = 0;
  if (x > 0) b |= px;
  if (x < 0) b |= mx;
  if (y > 0) b |= py;
  if (y < 0) b |= my;
  return b;
}

void Wait(int ms) {
  if (ms > 0) zp::WaitMs(ms);
}

// The relay adapter drives each relay through a pair of lines: bits 4 to 7
// carry the complement of the direction bits in bits 0 to 3.
std::uint8_t RelayByte(std::uint8_t v) { return static_cast<std::uint8_t>(v & ~(v << 4)); }

}  // namespace

CGuideOutput::CGuideOutput(GuideOutputHost* host, std::string portDeviceFolder, std::string telescopeName)
    : m_host(host),
      m_portDevice(std::move(portDeviceFolder)),
      // The Alpaca client stands for the installed ASCOM platform: the
      // chooser finds and registers telescopes, so the link is always offered.
      m_ascomAvailable(true),
      m_telescope(std::move(telescopeName)) {}

CGuideOutput::~CGuideOutput() {
  m_serial.reset();
  m_portDevice.Close();
}

// The previous output's state is dropped before the kind is checked, so even an invalid kind
// leaves the output inactive.
bool CGuideOutput::OpenGuideOutput(int kind, int comPortIndex) {
  m_serial.reset();
  m_kind = kOutputLpt378;
  m_active = false;
  m_pendingSettle = 0;
  m_readyTimeSet = false;
  m_ascomPulsePending = false;
  // The unsigned comparison also refuses negative kinds.
  if (static_cast<unsigned>(kind) >= static_cast<unsigned>(kGuideOutputKinds)) return false;
  bool ok = true;
  switch (kind) {
    case kOutputCamera:
      break;
    case kOutputAscom:
      ok = m_telescope.Connect();
      break;
    case 2:
    case 3:
    case 4:
      ok = OpenPortDriver(kPorts[kind - 2], 0xF0);
      break;
    case 8:
    case 9:
    case 10:
      ok = OpenPortDriver(kPorts[kind - 8], 0x00);
      break;
    default: {  // 5, 6, 7
      m_serial = std::make_unique<CSerialPort>();
      const std::string name = "COM" + std::to_string(static_cast<long long>(comPortIndex) + 1);
      const int baud = kind == kOutputCookbook ? 300 : 9600;
      ok = m_serial->Open(name, baud, false, kind == kOutputSxSerial);
      if (ok && kind == kOutputSxSerial) {
        // The relay box wakes up on a carriage return after DTR has come up.
        Wait(2100);
        ok = WriteSerial(std::uint8_t{13}) && WriteSerial(std::uint8_t{0});
      }
      break;
    }
  }
  if (!ok) return false;
  m_kind = kind;
  m_comPort = comPortIndex;
  m_active = true;
  return true;
}

// The idle byte is written as soon as the device opens, which puts the relays in a known off state
// and shows that the port accepts writes.
bool CGuideOutput::OpenPortDriver(int port, std::uint8_t value) {
  if (!m_portDevice.Open()) return false;
  return WritePort(port, value);
}

bool CGuideOutput::WritePort(int port, std::uint8_t value) {
  return m_portDevice.WriteByte(static_cast<std::uint32_t>(port), value) == pio::STATUS_SUCCESS;
}

bool CGuideOutput::WriteSerial(std::uint8_t byte) { return m_serial && m_serial->Write(&byte, 1); }

// Each LX200 command used here has exactly four characters, such as :Mw#, so the terminating null
// is not sent.
bool CGuideOutput::WriteSerial(const char* command) { return m_serial && m_serial->Write(command, 4); }

bool CGuideOutput::GuidePulse(int x, int y, int settle) {
  // A call with both axes 0 skips the direction test and so still reaches the output with its
  // settle time.
  if (x != 0 || y != 0) {
    bool plusX = false, plusY = false, minusX = false, minusY = false;
    if (!m_host || !m_host->GetEnabledOutputs(&plusX, &plusY, &minusX, &minusY)) {
      plusX = plusY = minusX = minusY = false;
    }
    if ((x > 0 && !plusX) || (x < 0 && !minusX)) x = 0;
    if ((y > 0 && !plusY) || (y < 0 && !minusY)) y = 0;
    // A pulse blocked on both axes counts as done, even without an active output, and leaves the
    // pending settle as it was.
    if (x == 0 && y == 0) return true;
  }
  if (!m_active) return false;
  m_pendingSettle = settle;
  m_readyTimeSet = false;
  // |INT_MIN| has no int: the magnitude is taken in 64 bits and bounded.
  const auto ms = [](int v) { return static_cast<int>(std::min<long long>(10LL * std::llabs(v), 0x7FFFFFFF)); };
  const int tx = ms(x);
  const int ty = ms(y);
  switch (m_kind) {
    case kOutputCamera:
      return m_host && m_host->HasGuideCamera() && m_host->PulseGuideCamera(x, y) == 0;
    case kOutputAscom:
      return PulseAscom(tx, ty, x, y);
    case 2:
    case 3:
    case 4:
      return PulseParallelPort(kPorts[m_kind - 2], x, y, settle, false);
    case 8:
    case 9:
    case 10:
      return PulseParallelPort(kPorts[m_kind - 8], x, y, settle, true);
    case kOutputSxSerial:
    case kOutputCookbook:
      return PulseSerialRelay(tx, ty, x, y, settle);
    case kOutputLx200:
      return PulseLx200(tx, ty, x, y, settle);
    default:
      return false;
  }
}

// One call moves one axis, and X wins: x 30 with y -10 sends direction 2 for 300 ms and nothing
// for Y. With both 0 it sends a pulse of length 0, which is not marked as pending.
bool CGuideOutput::PulseAscom(int tx, int ty, int x, int y) {
  int direction = 1;
  int duration = ty;
  if (x > 0) {
    direction = 2;
    duration = tx;
  } else if (x < 0) {
    direction = 3;
    duration = tx;
  } else if (y > 0) {
    direction = 0;
  }
  const bool ok = m_telescope.PulseGuide(direction, duration);
  m_ascomPulsePending = ok && duration > 0;
  return ok;
}

bool CGuideOutput::PulseParallelPort(int port, int x, int y, int settle, bool shoestring) {
  if (port != kPorts[0] && port != kPorts[1] && port != kPorts[2]) return false;
  const std::uint8_t idle = shoestring ? 0x00 : 0xF0;
  std::uint8_t on = idle | Bits(x, y, kParallelPlusX, kParallelMinusX, kParallelPlusY, kParallelMinusY);
  const bool xLonger = std::llabs(x) > std::llabs(y);
  std::uint8_t hold = idle | (xLonger ? Bits(x, 0, kParallelPlusX, kParallelMinusX, 0, 0)
                                      : Bits(0, y, 0, 0, kParallelPlusY, kParallelMinusY));
  const long long tx = 10LL * std::llabs(x);
  const long long ty = 10LL * std::llabs(y);
  // Both axes run for the shorter time, then the longer one alone: x 30 with y -10 gives t1 100
  // and t2 200. With a single axis t1 is 0, and the hold byte, then equal to the on byte, lasts
  // the whole pulse.
  const int t1 = static_cast<int>(std::min({tx, ty, 0x7FFFFFFFLL}));
  const int t2 = std::llabs(x) == std::llabs(y) ? 0 : static_cast<int>(std::min(std::llabs(tx - ty), 0x7FFFFFFFLL));
  std::uint8_t idleByte = idle;
  if (shoestring) {
    // Shoestring takes the direction bits in the upper half: plus X with minus Y, 0x09, becomes
    // 0x90.
    on = static_cast<std::uint8_t>(on << 4);
    hold = static_cast<std::uint8_t>(hold << 4);
  } else {
    // For the same pulse the on byte 0xF9 is sent as 0x69 and the hold byte 0xF1 as 0xE1; the idle
    // byte 0xF0 stays as it is.
    on = RelayByte(on);
    hold = RelayByte(hold);
    idleByte = RelayByte(idle);
  }
  if (!m_portDevice.IsOpen()) return false;
  bool ok = WritePort(port, on);
  if (ok) {
    Wait(t1);
    if (t2 > 0) {
      ok = WritePort(port, hold);
      if (ok) Wait(t2);
    }
  }
  // The relays go off whatever happened to the bytes before.
  const bool off = WritePort(port, idleByte);
  if (!ok || !off) return false;
  Wait(settle);
  return true;
}

bool CGuideOutput::PulseSerialRelay(int tx, int ty, int x, int y, int settle) {
  const std::uint8_t b = Bits(x, y, kSerialPlusX, kSerialMinusX, kSerialPlusY, kSerialMinusY);
  bool ok = WriteSerial(b);
  if (ok) {
    if (tx > 0 && ty > 0) {
      // With tx 300 and ty 100 both relays stay on for 100 ms, then X alone for 200 ms. Equal
      // lengths leave a second wait of 0.
      Wait(std::min(tx, ty));
      // The longer axis stays on.
      ok = WriteSerial(static_cast<std::uint8_t>(tx > ty ? (b & 0x09) : (b & 0x06)));
      if (ok) Wait(std::abs(tx - ty));
    } else {
      Wait(tx > 0 ? tx : ty);
    }
  }
  // The cast selects the byte overload; a plain 0 could also convert to a null command pointer and
  // would be ambiguous.
  const bool off = WriteSerial(static_cast<std::uint8_t>(0));
  if (!ok || !off) return false;
  Wait(settle);
  return true;
}

bool CGuideOutput::PulseLx200(int tx, int ty, int x, int y, int settle) {
  const char* startX = x > 0 ? ":Mw#" : x < 0 ? ":Me#" : nullptr;
  const char* stopX = x > 0 ? ":Qw#" : x < 0 ? ":Qe#" : nullptr;
  const char* startY = y > 0 ? ":Mn#" : y < 0 ? ":Ms#" : nullptr;
  const char* stopY = y > 0 ? ":Qn#" : y < 0 ? ":Qs#" : nullptr;
  bool ok = true;
  if (startX) ok = WriteSerial(startX);
  if (ok && startY) ok = WriteSerial(startY);
  if (ok) {
    if (tx > 0 && ty > 0) {
      Wait(std::min(tx, ty));
      // The shorter axis stops first (Y when X is longer, else X).
      const char*& shorter = tx > ty ? stopY : stopX;
      // The reference names the stop pointer itself. Clearing it after a successful write keeps
      // the final stops from repeating the command; after a failed write it stays set and the stop
      // is tried again.
      ok = WriteSerial(shorter);
      if (ok) {
        shorter = nullptr;
        Wait(std::abs(tx - ty));
      }
    } else {
      Wait(tx > 0 ? tx : ty);
    }
  }
  // Every axis that may be moving is stopped, X before Y.
  bool stopped = true;
  if (stopX) stopped = WriteSerial(stopX) && stopped;
  if (stopY) stopped = WriteSerial(stopY) && stopped;
  if (!ok || !stopped) return false;
  Wait(settle);
  return true;
}

bool CGuideOutput::IsReady() {
  if (!m_active) return true;
  // The camera's own answer decides alone here; the pending settle is not counted.
  if (m_kind == kOutputCamera) return !m_host || !m_host->HasGuideCamera() || m_host->IsGuideCameraPulseDone();
  if (m_kind == kOutputAscom && m_ascomPulsePending) {
    // Alpaca pulses may run on after their call: the settle starts when the
    // mount says the move is over (a failed question counts as over).
    bool failed = false;
    if (m_telescope.IsPulseGuiding(&failed) && !failed) return false;
    m_ascomPulsePending = false;
  }
  const std::int64_t now = zp::CurrentClock().NowMs();
  if (m_readyTimeSet && now < m_readyTime) return false;
  m_readyTimeSet = false;
  if (m_pendingSettle == 0) return true;
  // The settle runs from the first query that gets this far, not from the pulse: with settle 50
  // that query answers false, and queries from 500 ms later answer true.
  m_readyTime = now + 10LL * m_pendingSettle;
  m_readyTimeSet = true;
  m_pendingSettle = 0;
  return false;
}

}  // namespace zylar::camera
