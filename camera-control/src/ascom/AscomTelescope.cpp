/*
 * Holds the link to one telescope and turns connect, pulse and status requests into Invoke calls
 * on a CDispatchDriver. Connect must succeed before PulseGuide or IsPulseGuiding reach the device;
 * m_connected gates both and is set only when the whole connect sequence has passed.
 * ChooseTelescope swaps the driver name and reconnects, and the destructor ends a link that is
 * still up.
 */
#include "ascom/AscomTelescope.h"

#include "ascom/TelescopeChooser.h"
#include "platform/Registry.h"
#include "settings/DialogSettings.h"

namespace zylar::camera {

namespace zp = zylar::platform;

CAscomTelescope::CAscomTelescope(std::string telescopeName)
    : m_name(std::move(telescopeName)), m_window(std::make_shared<ConnectingWindow>()) {
  // The callback holds its own share of the window, so the window lives as long as the callback
  // may be called.
  m_notice = [window = m_window](bool connecting) { window->Notice(connecting); };
}

CAscomTelescope::~CAscomTelescope() {
  Disconnect();
}

bool CAscomTelescope::Connect() {
  if (m_connected) return true;
  if (m_notice) m_notice(true);
  if (m_telescope.Create(m_name)) {
    const DispatchValue on = DispatchValue::Bool(true);
    DispatchValue connected;
    DispatchValue canPulse;
    // The chain stops at the first failure. Reading "Connected" back catches a device that accepts
    // the put but does not report itself connected, and each boolValue is looked at only after its
    // call succeeded.
    const bool ok = m_telescope.Invoke("Connected", DISPATCH_PROPERTYPUT, &on, 1, nullptr) &&
                    m_telescope.Invoke("Connected", DISPATCH_PROPERTYGET, nullptr, 0, &connected) &&
                    connected.boolValue &&
                    m_telescope.Invoke("CanPulseGuide", DISPATCH_PROPERTYGET, nullptr, 0, &canPulse) &&
                    canPulse.boolValue;
    if (ok) {
      m_connected = true;
    } else {
      m_telescope.Release();
    }
  }
  if (m_notice) m_notice(false);
  return m_connected;
}

void CAscomTelescope::Disconnect() {
  if (!m_connected) return;
  const DispatchValue off = DispatchValue::Bool(false);
  // This must precede Release, because Invoke refuses to send once no driver is held.
  m_telescope.Invoke("Connected", DISPATCH_PROPERTYPUT, &off, 1, nullptr);
  m_telescope.Release();
  m_connected = false;
}

bool CAscomTelescope::PulseGuide(int direction, int milliseconds) {
  if (!m_connected) return false;
  const DispatchValue args[2] = {DispatchValue::Int(direction), DispatchValue::Int(milliseconds)};
  return m_telescope.Invoke("PulseGuide", DISPATCH_METHOD, args, 2, nullptr);
}

bool CAscomTelescope::IsPulseGuiding(bool* failed) {
  if (failed) *failed = false;
  if (!m_connected) return false;
  DispatchValue value;
  if (!m_telescope.Invoke("IsPulseGuiding", DISPATCH_PROPERTYGET, nullptr, 0, &value)) {
    if (failed) *failed = true;
    return false;
  }
  return value.boolValue;
}

bool CAscomTelescope::ChooseTelescope(QWidget* parent) {
  const std::string chosen = ChooseTelescopeName(parent, m_name);
  if (chosen.empty()) return false;
  if (chosen != m_name) {
    // Connect returns at once while m_connected is set, so without this the old driver would stay
    // in use under the new name.
    Disconnect();
    m_name = chosen;
    WriteProfileText("ASCOMTelescopeName", m_name);
  }
  Connect();
  return true;
}

bool HasTelescopeDrivers() {
  zp::RegKey key = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, kTelescopeDriversKey, &key) != zp::ERROR_SUCCESS) return false;
  std::string name;
  // One sub-key at index 0 is enough to answer; the name itself is not used.
  const bool found = zp::RegEnumKey(key, 0, &name) == zp::ERROR_SUCCESS;
  zp::RegCloseKey(key);
  return found;
}

}  // namespace zylar::camera
