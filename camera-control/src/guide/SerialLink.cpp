/*
 * Wraps the platform's serial port so that it exists only while open and keeps the last failure's
 * text.
 */
#include "guide/SerialLink.h"

namespace zylar::camera {

namespace zp = zylar::platform;

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() { Close(); }

bool CSerialPort::Open(const std::string& name, int baud, bool evenParity, bool dtrOn) {
  Close();
  m_port = zp::CreateSerialPort();
  if (m_port->Open(name, {baud, evenParity, dtrOn})) {
    m_error.clear();
    return true;
  }
  // The text is copied first, because the reset destroys the port object it comes from.
  m_error = m_port->LastError();
  m_port.reset();
  return false;
}

bool CSerialPort::Write(const void* bytes, int count) {
  if (!IsOpen()) {
    m_error = "The serial port is not open.";
    return false;
  }
  // An empty write succeeds without reaching the port; a negative count fails.
  if (count <= 0) return count == 0;
  if (m_port->Write(bytes, static_cast<std::size_t>(count))) return true;
  m_error = m_port->LastError();
  return false;
}

void CSerialPort::Close() {
  if (m_port) m_port->Close();
  m_port.reset();
}

}  // namespace zylar::camera
