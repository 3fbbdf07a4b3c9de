#pragma once

// CSerialPort: the serial port of the serial guide outputs, on the
// platform's serial ports (platform/SerialPort.h): "COMn" goes through the
// store's mapping, a name beginning with "/" is a device path. Exclusive,
// raw, 8 data bits, one stop bit. User-interface thread only.

#include <memory>
#include <string>

#include "platform/SerialPort.h"

namespace zylar::camera {

class CSerialPort {
 public:
  CSerialPort();  // closed
  ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // False (and closed) when the port is missing, busy, not a terminal, or
  // does not take the settings.
  bool Open(const std::string& name, int baud, bool evenParity, bool dtrOn);
  // True only when all count bytes went out (bounded by the port's time-out).
  bool Write(const void* bytes, int count);
  void Close();
  bool IsOpen() const { return m_port && m_port->IsOpen(); }
  const std::string& LastError() const { return m_error; }
  // The platform port while open (its modem lines), else null.
  zylar::platform::SerialPort* Port() const { return IsOpen() ? m_port.get() : nullptr; }

 private:
  std::unique_ptr<zylar::platform::SerialPort> m_port;
  std::string m_error;
};

}  // namespace zylar::camera
