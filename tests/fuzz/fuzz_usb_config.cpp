// The USB configuration parser of the second-generation camera plug-in over
// any bytes a device might return: it must stay inside them and inside its
// limits of interfaces and endpoint entries.

#include <cstddef>
#include <cstdint>

#include "UsbDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CUsbConfig config(data, size);
  if (config.InterfaceObjects() > kUsbMaxInterfaces) __builtin_trap();
  volatile unsigned sink = config.TotalLength();
  for (int i = 0; i < config.InterfaceObjects(); ++i) {
    const CUsbInterface& itf = *config.Interface(i);
    if (itf.EndpointObjects() > kUsbMaxEndpointEntries - 1) __builtin_trap();
    if (itf.AlternateSettings() < 1 || itf.AlternateSettings() > config.InterfaceObjects()) __builtin_trap();
    sink = sink + itf.TotalLength() + itf.Class();
    for (int k = 0; k < itf.EndpointObjects(); ++k) {
      const CUsbEndPoint& e = *itf.Endpoint(k);
      if (e.Attributes() > 3) __builtin_trap();
      sink = sink + e.MaxPacketSize() + e.Interval();
    }
  }
  return 0;
}
