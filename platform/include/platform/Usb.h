#pragma once

// USB transport: one small interface over the machine's USB stack, with two
// backends behind it: libusb-1.0 (the real bus, made on first use) and the
// in-process simulated bus of SimulatedUsb.h, which tests install for the
// whole process so that every plug-in loaded into it sees the same devices.
//
// Results are the transport's status codes below (the values libusb gives
// its errors, so UsbStatusName names them alike for both backends). Nothing
// here throws.
//
// Threads: a bus and its handles may be used from any thread; one transfer
// object is driven by one thread at a time. Hot-plug listeners are called on
// the bus's event thread (the libusb backend) or on the thread that plugs or
// unplugs a simulated device; they must not call back into the bus.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace zylar::platform {

// Status codes of the transport (0 success, negative failures).
enum UsbStatus : int {
  kUsbOk = 0,
  kUsbErrorIo = -1,
  kUsbErrorInvalidParam = -2,
  kUsbErrorAccess = -3,
  kUsbErrorNoDevice = -4,
  kUsbErrorNotFound = -5,
  kUsbErrorBusy = -6,
  kUsbErrorTimeout = -7,
  kUsbErrorOverflow = -8,
  kUsbErrorPipe = -9,         // the endpoint stalled
  kUsbErrorInterrupted = -10, // the transfer was cancelled
  kUsbErrorNoMem = -11,
  kUsbErrorNotSupported = -12,
  kUsbErrorOther = -99,
};

// The name of a status ("LIBUSB_ERROR_TIMEOUT", "LIBUSB_SUCCESS"), or
// "UNKNOWN" for a code without one.
ZYLAR_PLATFORM_API std::string UsbStatusName(int status);

// One device present on a bus, as the enumeration lists it.
struct ZYLAR_PLATFORM_API UsbDeviceInfo {
  std::uint64_t id = 0;          // the same for as long as the device stays plugged in
  std::uint8_t busNumber = 0;
  std::uint8_t address = 0;
  std::array<std::uint8_t, 18> deviceDescriptor{};  // the raw device descriptor

  std::uint16_t VendorId() const;
  std::uint16_t ProductId() const;
};

// The set-up stage of a control transfer; bit 7 of requestType is the
// direction (set: device to host).
struct UsbControlSetup {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
};

// One asynchronous bulk or interrupt transfer. Made by a device handle; it
// may be submitted again once it has completed. Destroying a transfer that is
// still pending cancels it and waits for the cancel.
class ZYLAR_PLATFORM_API UsbTransfer {
 public:
  virtual ~UsbTransfer();
  UsbTransfer(const UsbTransfer&) = delete;
  UsbTransfer& operator=(const UsbTransfer&) = delete;

  // Queues a transfer of length bytes on endpoint (IN when bit 7 is set)
  // into or out of data, which must stay valid until completion. timeoutMs 0:
  // no time-out of the bus's own (the caller bounds its Wait). Transfers on
  // one endpoint complete in the order they were submitted.
  // kUsbOk when queued; on failure nothing is pending.
  virtual int Submit(std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                     unsigned timeoutMs) = 0;
  // Asks the bus to end the pending transfer; it completes with
  // kUsbErrorInterrupted (or its own result when it was already finishing).
  // Wait for that completion before reusing the data buffer.
  virtual void Cancel() = 0;
  // Waits up to timeout for completion; true when the transfer has completed
  // (also when nothing was pending), false when it is still pending. A
  // negative timeout waits without limit.
  virtual bool Wait(std::chrono::nanoseconds timeout) = 0;

  bool Pending() const { return m_pending; }
  int Status() const { return m_status; }             // of the last completed transfer
  std::size_t Actual() const { return m_actual; }     // bytes it moved

 protected:
  UsbTransfer() = default;
  bool m_pending = false;
  int m_status = kUsbOk;
  std::size_t m_actual = 0;
};

// An opened device.
class ZYLAR_PLATFORM_API UsbDeviceHandle {
 public:
  virtual ~UsbDeviceHandle();
  UsbDeviceHandle(const UsbDeviceHandle&) = delete;
  UsbDeviceHandle& operator=(const UsbDeviceHandle&) = delete;

  virtual const UsbDeviceInfo& Info() const = 0;
  virtual int ClaimInterface(int number) = 0;
  virtual int ReleaseInterface(int number) = 0;
  // A control transfer with a data stage of length bytes (0 allowed). The
  // number of bytes moved (>= 0) or a status (< 0).
  virtual int Control(const UsbControlSetup& setup, std::uint8_t* data, std::uint16_t length,
                      unsigned timeoutMs) = 0;
  virtual std::unique_ptr<UsbTransfer> NewTransfer() = 0;

  // One bulk or interrupt transfer, waited for: on time-out it is cancelled,
  // the cancel is waited for and the result is kUsbErrorTimeout. *actual
  // (when given) receives the bytes moved.
  int Bulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, unsigned timeoutMs,
           std::size_t* actual = nullptr);

 protected:
  UsbDeviceHandle() = default;
};

// A bus: the devices on it, opening them, and arrivals and removals.
class ZYLAR_PLATFORM_API UsbBus {
 public:
  virtual ~UsbBus();

  // The devices present, in the bus's enumeration order.
  virtual std::vector<UsbDeviceInfo> Devices() = 0;
  // Opens a listed device; null with *status (when given) set on failure.
  virtual std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceInfo& device, int* status = nullptr) = 0;

  // listener(device, arrived) for every arrival (true) and removal (false)
  // from now on. The id for RemoveHotplugListener, 0 when the bus cannot
  // report them.
  using HotplugListener = std::function<void(const UsbDeviceInfo&, bool)>;
  virtual int AddHotplugListener(HotplugListener listener) = 0;
  virtual void RemoveHotplugListener(int id) = 0;
  // False for the stand-in bus of a machine where USB cannot be used at all.
  virtual bool Available() const { return true; }

  // Opens the device at position (0-based) of Devices().
  std::unique_ptr<UsbDeviceHandle> OpenAt(std::size_t position, int* status = nullptr);
};

// The bus of the process: the installed one, else the libusb bus (initialised
// on the first call; a machine without USB gives a bus without devices).
ZYLAR_PLATFORM_API UsbBus& CurrentUsbBus();
// Installs a bus for the whole process (not owned; null restores libusb).
ZYLAR_PLATFORM_API void SetUsbBus(UsbBus* bus);
// The installed bus, or null when the process uses libusb.
ZYLAR_PLATFORM_API UsbBus* InstalledUsbBus();

// Installs a bus for the life of the object and restores the previous one.
class ScopedUsbBus {
 public:
  explicit ScopedUsbBus(UsbBus& bus) : m_previous(InstalledUsbBus()) { SetUsbBus(&bus); }
  ~ScopedUsbBus() { SetUsbBus(m_previous); }
  ScopedUsbBus(const ScopedUsbBus&) = delete;
  ScopedUsbBus& operator=(const ScopedUsbBus&) = delete;

 private:
  UsbBus* m_previous;
};

// The libusb bus itself, for its own tests: null when libusb cannot be
// initialised on this machine, with *error saying why.
ZYLAR_PLATFORM_API UsbBus* LibusbBus(std::string* error = nullptr);

// Raises the calling thread's scheduling priority for the life of the object
// (for transfers that must keep pace with a device) and restores it after;
// silently does nothing where the system does not permit it.
class ZYLAR_PLATFORM_API ScopedRaisedPriority {
 public:
  ScopedRaisedPriority();
  ~ScopedRaisedPriority();
  ScopedRaisedPriority(const ScopedRaisedPriority&) = delete;
  ScopedRaisedPriority& operator=(const ScopedRaisedPriority&) = delete;
  bool Raised() const { return m_raised; }

 private:
  int m_previous = 0;
  bool m_raised = false;
};

}  // namespace zylar::platform
