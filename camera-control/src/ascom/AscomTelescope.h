#pragma once

// The telescope link of the guide output "ASCOM": one telescope driver,
// reached by name through CDispatchDriver (ascom/DispatchDriver.h). It starts
// disconnected with the stored driver name; Connect opens the link, which
// stays until the object goes (or the chooser replaces the driver).
// User-interface thread only; every call blocks for at most its time-outs.

#include <functional>
#include <memory>
#include <string>

#include "ascom/DispatchDriver.h"

class QWidget;

namespace zylar::camera {

class ConnectingWindow;

class CAscomTelescope {
 public:
  // telescopeName: the driver name stored as "ASCOMTelescopeName".
  explicit CAscomTelescope(std::string telescopeName = std::string());
  virtual ~CAscomTelescope();
  CAscomTelescope(const CAscomTelescope&) = delete;
  CAscomTelescope& operator=(const CAscomTelescope&) = delete;

  // Connected already: true. Otherwise: the driver of the name, put
  // "Connected" true, get "Connected" and "CanPulseGuide", both true; any
  // failure or false answer releases the driver and leaves the link
  // disconnected. No message is shown.
  bool Connect();
  // Connected only: put "Connected" false (its result not examined), release.
  void Disconnect();
  // Not connected: false without any call. Otherwise one "PulseGuide"
  // (direction 0 north, 1 south, 2 east, 3 west; milliseconds); nothing waits
  // for the pulse beyond the call.
  bool PulseGuide(int direction, int milliseconds);
  // Whether a pulse is still running ("IsPulseGuiding"); false when not
  // connected. A failed call: false, with *failed set (when given).
  bool IsPulseGuiding(bool* failed = nullptr);
  // The chooser (ascom/TelescopeChooser.h) over parent, with the current
  // name. A cancelled choice keeps the name and the link as they are; the
  // same telescope again only connects a link that is down; another one
  // ends the link, is stored as "ASCOMTelescopeName" and connected (the
  // connect's result not examined). True when a telescope was chosen.
  bool ChooseTelescope(QWidget* parent = nullptr);

  bool IsConnected() const { return m_connected; }
  const std::string& TelescopeName() const { return m_name; }
  void SetTelescopeName(std::string name) { m_name = std::move(name); }
  CDispatchDriver& Telescope() { return m_telescope; }

  // Told true before a connect's first call and false after its last, on
  // every path: the "Connecting" window and the wait cursor unless replaced.
  void SetConnectingNotice(std::function<void(bool)> notice) { m_notice = std::move(notice); }

 private:
  CDispatchDriver m_telescope;
  bool m_connected = false;
  std::string m_name;
  std::function<void(bool)> m_notice;
  std::shared_ptr<ConnectingWindow> m_window;
};

// Whether the store has at least one telescope driver (a sub-key of the
// machine hive's "software\ASCOM\Telescope Drivers").
bool HasTelescopeDrivers();

}  // namespace zylar::camera
