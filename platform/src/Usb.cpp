/*
 * Holds the parts of the USB transport that do not depend on one backend: a blocking bulk transfer
 * built on the asynchronous UsbTransfer calls, opening by list position, and the choice of the bus
 * in use. CurrentUsbBus takes the bus set with SetUsbBus, then the libusb one, then an EmptyBus,
 * so a caller gets a bus even where libusb cannot start. A scope guard raises the scheduling
 * priority and puts it back.
 */
#include "platform/Usb.h"

#include <libusb.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zylar::platform {

std::string UsbStatusName(int status) {
  const char* name = libusb_error_name(status);
  // libusb marks codes it does not know with asterisks.
  if (name == nullptr || std::strchr(name, '*') != nullptr) return "UNKNOWN";
  return name;
}

std::uint16_t UsbDeviceInfo::VendorId() const {
  // The descriptor stores the low byte first: 0x34 at 8 and 0x12 at 9 give 0x1234.
  return static_cast<std::uint16_t>(deviceDescriptor[8] | (deviceDescriptor[9] << 8));
}

std::uint16_t UsbDeviceInfo::ProductId() const {
  return static_cast<std::uint16_t>(deviceDescriptor[10] | (deviceDescriptor[11] << 8));
}

UsbTransfer::~UsbTransfer() = default;
UsbDeviceHandle::~UsbDeviceHandle() = default;
UsbBus::~UsbBus() = default;

int UsbDeviceHandle::Bulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                          unsigned timeoutMs, std::size_t* actual) {
  if (actual) *actual = 0;
  std::unique_ptr<UsbTransfer> t = NewTransfer();
  if (!t) return kUsbErrorNoMem;
  if (const int st = t->Submit(endpoint, data, length, 0); st != kUsbOk) return st;
  const auto limit = timeoutMs == 0 ? std::chrono::nanoseconds(-1)
                                    : std::chrono::nanoseconds(std::chrono::milliseconds(timeoutMs));
  if (!t->Wait(limit)) {
    t->Cancel();
    // Cancelling only asks for the end. The caller's buffer and the transfer stay in use until the
    // completion arrives, so this waits without limit before returning, and the byte count is
    // final only then.
    t->Wait(std::chrono::nanoseconds(-1));
    if (actual) *actual = t->Actual();
    return kUsbErrorTimeout;
  }
  if (actual) *actual = t->Actual();
  return t->Status();
}

std::unique_ptr<UsbDeviceHandle> UsbBus::OpenAt(std::size_t position, int* status) {
  const std::vector<UsbDeviceInfo> devices = Devices();
  if (position >= devices.size()) {
    if (status) *status = kUsbErrorNotFound;
    return nullptr;
  }
  return Open(devices[position], status);
}

namespace {

// A bus for machines where libusb cannot start: no devices, nothing to open.
class EmptyBus final : public UsbBus {
 public:
  std::vector<UsbDeviceInfo> Devices() override { return {}; }
  std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceInfo&, int* status) override {
    if (status) *status = kUsbErrorNoDevice;
    return nullptr;
  }
  int AddHotplugListener(HotplugListener) override { return 0; }
  void RemoveHotplugListener(int) override {}
  bool Available() const override { return false; }
};

std::atomic<UsbBus*> g_bus{nullptr};

}  // namespace

UsbBus& CurrentUsbBus() {
  if (UsbBus* b = g_bus.load()) return *b;
  if (UsbBus* real = LibusbBus()) return *real;
  static EmptyBus empty;
  return empty;
}

// The pointer is not owned: the bus must outlive its use here, and null brings back the default
// choice.
void SetUsbBus(UsbBus* bus) { g_bus.store(bus); }

UsbBus* InstalledUsbBus() { return g_bus.load(); }

ScopedRaisedPriority::ScopedRaisedPriority() {
  // getpriority may answer -1 as a real value: errno tells a failure apart.
  errno = 0;
  const int previous = getpriority(PRIO_PROCESS, 0);
  if (previous == -1 && errno != 0) return;
  m_previous = previous;
  // Raising normally needs a privilege; when it is refused, m_raised is false and the destructor
  // changes nothing.
  m_raised = setpriority(PRIO_PROCESS, 0, -20) == 0;
}

ScopedRaisedPriority::~ScopedRaisedPriority() {
  if (m_raised) setpriority(PRIO_PROCESS, 0, m_previous);
}

}  // namespace zylar::platform
