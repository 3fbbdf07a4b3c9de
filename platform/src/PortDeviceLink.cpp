/*
 * Talks to a port device through a module loaded at run time. Open loads the module once, looks up
 * its three functions and opens the device; WriteByte needs the handle Open leaves, and Close
 * gives it back. A later Open reuses the loaded module.
 */
#include "platform/PortDeviceLink.h"

namespace zylar::platform {

namespace pio = zylar::portio;

PortDeviceLink::PortDeviceLink(std::string folder) : m_folder(std::move(folder)) {}

PortDeviceLink::~PortDeviceLink() { Close(); }

bool PortDeviceLink::Open() {
  Close();
  if (!m_module.loaded()) {
    Module module = Module::Load(m_folder, pio::kModuleName);
    if (!module.loaded()) {
      m_error = module.error();
      return false;
    }
    std::string why;
    auto open = module.Function<pio::ZylarIoOpenProc>(pio::kOpenName, &why);
    auto control = module.Function<pio::ZylarIoControlProc>(pio::kControlName, &why);
    auto close = module.Function<pio::ZylarIoCloseProc>(pio::kCloseName, &why);
    if (!open || !control || !close) {
      m_error = why;
      return false;
    }
    // The module moves into the member only after all three lookups succeed, so a failed Open
    // keeps no half-filled state and the next Open loads again.
    m_module = std::move(module);
    m_open = open;
    m_control = control;
    m_close = close;
  }
  m_handle = m_open(pio::kDeviceName);
  if (!m_handle) {
    m_error = "The port device cannot be opened.";
    return false;
  }
  m_error.clear();
  return true;
}

void PortDeviceLink::Close() {
  if (m_handle && m_close) m_close(m_handle);
  m_handle = nullptr;
}

std::uint32_t PortDeviceLink::WriteByte(std::uint32_t port, std::uint8_t value) {
  if (!m_handle) return pio::STATUS_INVALID_HANDLE;
  const pio::PortWriteInput input{port, value, {0, 0, 0}};
  std::uint32_t information = 0;
  return m_control(m_handle, pio::IOCTL_PORT_WRITE_UCHAR, &input, sizeof input, nullptr, 0, &information);
}

}  // namespace zylar::platform
