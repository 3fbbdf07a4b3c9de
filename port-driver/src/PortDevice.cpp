// The port device's entry points. A request is checked (code, lengths, port
// rule) before any port is touched; only then is it carried out on the
// platform's parallel-port access, whose outcome becomes the request's status.

#include <cstdint>
#include <new>

#include "PortRequests.h"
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
  if (information) *information = 0;
  if (device == nullptr || static_cast<Device*>(device)->tag != Device().tag) return pio::STATUS_INVALID_HANDLE;
  const pio::RequestResult result =
      pio::RunRequest(zp::CurrentParallelPort(), code, input, inputSize, output, outputSize);
  if (information) *information = result.information;
  return result.status;
}

__attribute__((visibility("default"))) void ZylarIo_Close(void* device) {
  if (device == nullptr) return;
  auto* d = static_cast<Device*>(device);
  d->tag = 0;
  delete d;
}

}  // extern "C"
