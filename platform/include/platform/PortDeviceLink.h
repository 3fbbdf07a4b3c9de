#pragma once

// The port device (zylario, zylar/PortDevice.h) as its callers (the guide
// outputs, the webcam long-exposure lines) reach it: its library is loaded
// from a given folder (the calling library's own) when first opened, the
// device opened by its name, and one write-byte request sent per byte.
// Without the library or the device the open fails. One thread at a time.

#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/ModuleLoader.h"
#include "zylar/PortDevice.h"

namespace zylar::platform {

class ZYLAR_PLATFORM_API PortDeviceLink {
 public:
  explicit PortDeviceLink(std::string folder);
  ~PortDeviceLink();
  PortDeviceLink(const PortDeviceLink&) = delete;
  PortDeviceLink& operator=(const PortDeviceLink&) = delete;

  // Closes an open handle, then opens the device again.
  bool Open();
  void Close();
  bool IsOpen() const { return m_handle != nullptr; }
  // The request's status; STATUS_INVALID_HANDLE when not open.
  std::uint32_t WriteByte(std::uint32_t port, std::uint8_t value);
  const std::string& LastError() const { return m_error; }

 private:
  std::string m_folder;
  Module m_module;
  zylar::portio::ZylarIoOpenProc m_open = nullptr;
  zylar::portio::ZylarIoControlProc m_control = nullptr;
  zylar::portio::ZylarIoCloseProc m_close = nullptr;
  void* m_handle = nullptr;
  std::string m_error;
};

}  // namespace zylar::platform
