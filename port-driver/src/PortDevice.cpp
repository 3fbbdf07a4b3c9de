// The port device's entry points. A request is checked (code, lengths, port
// rule) before any port is touched; only then is it handed to the platform's
// parallel-port access, whose outcome becomes the request's status.

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/ParallelPort.h"
#include "zylar/PortDevice.h"

namespace {

namespace pio = zylar::portio;
namespace zp = zylar::platform;

// What an open handle points to; the tag tells a handle of ours from any other pointer.
struct Device {
  std::uint32_t tag = 0x5A494F31;  // "ZIO1"
};

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

std::uint32_t StatusOf(zp::ParallelResult result) {
  switch (result) {
    case zp::ParallelResult::kOk:
      return pio::STATUS_SUCCESS;
    case zp::ParallelResult::kRefused:
      return pio::STATUS_ACCESS_VIOLATION;
    case zp::ParallelResult::kNoDevice:
      return pio::STATUS_NO_SUCH_DEVICE;
    case zp::ParallelResult::kNotSupported:
      return pio::STATUS_NOT_IMPLEMENTED;
    case zp::ParallelResult::kDenied:
      return pio::STATUS_ACCESS_DENIED;
    case zp::ParallelResult::kBusy:
      return pio::STATUS_DEVICE_BUSY;
    case zp::ParallelResult::kIoError:
      break;
  }
  return pio::STATUS_IO_DEVICE_ERROR;
}

std::uint32_t WriteByte(const void* input, std::uint32_t inputSize) {
  if (input == nullptr || inputSize < pio::kPortWriteMinInput) return pio::STATUS_INVALID_PARAMETER;
  std::uint32_t port = 0;
  std::uint8_t value = 0;
  std::memcpy(&port, input, sizeof port);
  std::memcpy(&value, static_cast<const std::uint8_t*>(input) + 4, 1);
  if (!pio::IsLptRegister(port)) return pio::STATUS_ACCESS_VIOLATION;
  return StatusOf(zp::CurrentParallelPort().Write(port, value));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* ZylarIo_Open(const char* name) {
  if (name == nullptr || !SameNameIgnoringCase(name, pio::kDeviceName)) return nullptr;
  return new (std::nothrow) Device;
}

__attribute__((visibility("default"))) std::uint32_t ZylarIo_Control(void* device, std::uint32_t code,
                                                                      const void* input, std::uint32_t inputSize,
                                                                      void* output, std::uint32_t outputSize,
                                                                      std::uint32_t* information) {
  (void)output;
  (void)outputSize;
  if (information) *information = 0;
  if (device == nullptr || static_cast<Device*>(device)->tag != Device().tag) return pio::STATUS_INVALID_HANDLE;
  switch (code) {
    case pio::IOCTL_PORT_WRITE_UCHAR:
      return WriteByte(input, inputSize);
    default:
      return pio::STATUS_NOT_IMPLEMENTED;
  }
}

__attribute__((visibility("default"))) void ZylarIo_Close(void* device) {
  if (device == nullptr) return;
  auto* d = static_cast<Device*>(device);
  d->tag = 0;
  delete d;
}

}  // extern "C"
