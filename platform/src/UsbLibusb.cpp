// The libusb-1.0 backend of the USB transport: one context for the process,
// made when the transport is first used, one thread that handles its events
// (completions of asynchronous transfers, hot-plug callbacks), and handles
// and transfers as thin wrappers of libusb's.

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Usb.h"

namespace zylar::platform {

namespace {

// There is no default branch: LIBUSB_TRANSFER_ERROR and any value not listed both end as
// kUsbErrorIo.
int TransferStatus(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kUsbOk;
    case LIBUSB_TRANSFER_TIMED_OUT: return kUsbErrorTimeout;
    case LIBUSB_TRANSFER_CANCELLED: return kUsbErrorInterrupted;
    case LIBUSB_TRANSFER_STALL: return kUsbErrorPipe;
    case LIBUSB_TRANSFER_NO_DEVICE: return kUsbErrorNoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return kUsbErrorOverflow;
    case LIBUSB_TRANSFER_ERROR: break;
  }
  return kUsbErrorIo;
}

// The raw 18 bytes of a device descriptor from libusb's parsed copy.
std::array<std::uint8_t, 18> RawDescriptor(const libusb_device_descriptor& d) {
  // Two-byte fields go out low byte first, as on the wire, which is the order VendorId and
  // ProductId put together again.
  auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  return {d.bLength,           d.bDescriptorType, lo(d.bcdUSB),       hi(d.bcdUSB),
          d.bDeviceClass,      d.bDeviceSubClass, d.bDeviceProtocol,  d.bMaxPacketSize0,
          lo(d.idVendor),      hi(d.idVendor),    lo(d.idProduct),    hi(d.idProduct),
          lo(d.bcdDevice),     hi(d.bcdDevice),   d.iManufacturer,    d.iProduct,
          d.iSerialNumber,     d.bNumConfigurations};
}

// The id packs bus and address into one number: bus 3 with address 7 gives 3 * 256 + 7 = 775. If
// the descriptor cannot be read, the bus, address and id are still filled in and deviceDescriptor
// keeps its initial value.
UsbDeviceInfo InfoOf(libusb_device* device) {
  UsbDeviceInfo info;
  info.busNumber = libusb_get_bus_number(device);
  info.address = libusb_get_device_address(device);
  // An address is unique on its bus while the device stays plugged in.
  info.id = (static_cast<std::uint64_t>(info.busNumber) << 8) | info.address;
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS) info.deviceDescriptor = RawDescriptor(d);
  return info;
}

// One reusable bulk transfer. m_lock guards the pending flag, the status and the byte count, which
// the caller's thread and the event thread share: Submit sets the flag, Done clears it and wakes
// the waiters. The device handle is borrowed, so the transfer must be destroyed before the handle
// is closed.
class LibusbTransfer final : public UsbTransfer {
 public:
  LibusbTransfer(libusb_device_handle* handle, libusb_transfer* transfer)
      : m_handle(handle), m_transfer(transfer) {}
  ~LibusbTransfer() override {
    // libusb must not be left with a transfer that is freed under it, so a running one is
    // cancelled and its completion awaited first. That completion comes from the event thread, so
    // destroying a pending transfer on that thread would wait forever.
    if (Pending()) {
      Cancel();
      Wait(std::chrono::nanoseconds(-1));
    }
    libusb_free_transfer(m_transfer);
  }

  int Submit(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, unsigned timeoutMs) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending) return kUsbErrorBusy;
    // libusb takes the length as an int, so a larger size would be cut by the cast below.
    if (length > static_cast<std::size_t>(INT32_MAX)) return kUsbErrorInvalidParam;
    libusb_fill_bulk_transfer(m_transfer, m_handle, endpoint, data, static_cast<int>(length), &Done, this,
                              timeoutMs);
    // Set before the submission, and with the lock held, so that Done cannot run its update until
    // this method has finished its own.
    m_pending = true;
    m_actual = 0;
    const int r = libusb_submit_transfer(m_transfer);
    if (r != LIBUSB_SUCCESS) {
      // A refused submission never reaches Done, so the flag is cleared here; otherwise Wait would
      // hang.
      m_pending = false;
      m_status = r;
      return r;
    }
    return kUsbOk;
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lock(m_lock);
    // This returns before the transfer has ended. Done still runs later, normally with
    // kUsbErrorInterrupted as the status, or with success if the data got through first.
    if (m_pending) libusb_cancel_transfer(m_transfer);
  }

  bool Wait(std::chrono::nanoseconds timeout) override {
    std::unique_lock<std::mutex> lock(m_lock);
    // A negative timeout waits without limit, zero only polls, and false means the transfer is
    // still running.
    if (timeout.count() < 0) {
      m_done.wait(lock, [this] { return !m_pending; });
      return true;
    }
    return m_done.wait_for(lock, timeout, [this] { return !m_pending; });
  }

 private:
  // On the event thread.
  static void LIBUSB_CALL Done(libusb_transfer* transfer) {
    auto* self = static_cast<LibusbTransfer*>(transfer->user_data);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_status = TransferStatus(transfer->status);
    self->m_actual = transfer->actual_length > 0 ? static_cast<std::size_t>(transfer->actual_length) : 0;
    self->m_pending = false;
    // Notified under the lock: a waiting destructor can go on only after the lock is released, so
    // m_done still exists during this call.
    self->m_done.notify_all();
  }

  libusb_device_handle* m_handle;
  libusb_transfer* m_transfer;
  std::mutex m_lock;
  std::condition_variable m_done;
};

// Owns the open libusb handle and remembers which interfaces it claimed, so that closing gives
// them back. The calls return libusb's own codes unchanged beside the kUsb constants, so the two
// sets have to agree in value.
class LibusbHandle final : public UsbDeviceHandle {
 public:
  LibusbHandle(libusb_device_handle* handle, UsbDeviceInfo info) : m_handle(handle), m_info(info) {
    // A vendor device normally has no kernel driver; where one is bound, it
    // is detached on claim and attached again on release.
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
  }
  ~LibusbHandle() override {
    for (int number : m_claimed) libusb_release_interface(m_handle, number);
    libusb_close(m_handle);
  }

  const UsbDeviceInfo& Info() const override { return m_info; }

  int ClaimInterface(int number) override {
    const int r = libusb_claim_interface(m_handle, number);
    // Claiming the same interface again succeeds in libusb, so the number is recorded once and
    // released once.
    if (r == LIBUSB_SUCCESS && std::find(m_claimed.begin(), m_claimed.end(), number) == m_claimed.end()) {
      m_claimed.push_back(number);
    }
    return r;
  }

  int ReleaseInterface(int number) override {
    // Forgotten before the release, whatever its result, so the destructor does not release it a
    // second time.
    m_claimed.erase(std::remove(m_claimed.begin(), m_claimed.end(), number), m_claimed.end());
    return libusb_release_interface(m_handle, number);
  }

  int Control(const UsbControlSetup& s, std::uint8_t* data, std::uint16_t length, unsigned timeoutMs) override {
    return libusb_control_transfer(m_handle, s.requestType, s.request, s.value, s.index, data, length, timeoutMs);
  }

  std::unique_ptr<UsbTransfer> NewTransfer() override {
    // Zero isochronous packets, as these transfers are filled for bulk use only.
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (t == nullptr) return nullptr;
    return std::make_unique<LibusbTransfer>(m_handle, t);
  }

 private:
  libusb_device_handle* m_handle;
  UsbDeviceInfo m_info;
  std::vector<int> m_claimed;
};

// Owns the libusb context and the thread that handles its events. Transfer completions and
// hot-plug calls both arrive on that thread, so a listener that waits there for a transfer blocks
// the very thread that would complete it.
class LibusbBusImpl final : public UsbBus {
 public:
  explicit LibusbBusImpl(libusb_context* context) : m_context(context) {
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      const auto events =
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
      // Without the enumerate flag only later changes are reported; devices already plugged in
      // have to be read with Devices.
      m_hasHotplug = libusb_hotplug_register_callback(m_context, events, LIBUSB_HOTPLUG_NO_FLAGS,
                                                      LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                      LIBUSB_HOTPLUG_MATCH_ANY, &Hotplug, this,
                                                      &m_hotplugHandle) == LIBUSB_SUCCESS;
    }
    // Started in the constructor's body, when all members exist, because the loop reads m_stop,
    // which is declared after m_events.
    m_events = std::thread([this] {
      while (!m_stop.load()) {
        // At most 200 ms per round, so the loop looks at m_stop again even when no event comes.
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(m_context, &tv, nullptr);
      }
    });
  }

  ~LibusbBusImpl() override {
    // The order matters: the flag is set before the interrupt, so the woken loop ends instead of
    // waiting again, and the thread is joined before libusb_exit frees the context it works on.
    m_stop.store(true);
    if (m_hasHotplug) libusb_hotplug_deregister_callback(m_context, m_hotplugHandle);
    libusb_interrupt_event_handler(m_context);
    if (m_events.joinable()) m_events.join();
    libusb_exit(m_context);
  }

  std::vector<UsbDeviceInfo> Devices() override {
    std::vector<UsbDeviceInfo> out;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_context, &list);
    // On failure n is negative, so the loop is skipped and the result is an empty list.
    for (ssize_t i = 0; i < n; ++i) out.push_back(InfoOf(list[i]));
    // The 1 also drops the list's reference to each device; InfoOf has copied values, so nothing
    // points into the list.
    if (list) libusb_free_device_list(list, 1);
    return out;
  }

  std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceInfo& device, int* status) override {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_context, &list);
    // Stays the answer when the list cannot be read or the device has gone since Devices was
    // called.
    int result = kUsbErrorNoDevice;
    std::unique_ptr<UsbDeviceHandle> handle;
    for (ssize_t i = 0; i < n; ++i) {
      // Devices are matched by bus and address, not by vendor or product. One that was unplugged
      // and put back normally has a new address, so an old UsbDeviceInfo no longer finds it.
      if (libusb_get_bus_number(list[i]) != device.busNumber ||
          libusb_get_device_address(list[i]) != device.address) {
        continue;
      }
      libusb_device_handle* h = nullptr;
      result = libusb_open(list[i], &h);
      if (result == LIBUSB_SUCCESS) handle = std::make_unique<LibusbHandle>(h, InfoOf(list[i]));
      break;
    }
    // An open handle holds its own reference to its device, so the list can go.
    if (list) libusb_free_device_list(list, 1);
    if (status) *status = handle ? kUsbOk : result;
    return handle;
  }

  int AddHotplugListener(HotplugListener listener) override {
    // Real ids start at 1, so 0 tells the caller that no events will come, and passing it to
    // RemoveHotplugListener erases nothing.
    if (!m_hasHotplug) return 0;
    std::lock_guard<std::mutex> lock(m_listenersLock);
    const int id = m_nextListener++;
    m_listeners[id] = std::move(listener);
    return id;
  }

  void RemoveHotplugListener(int id) override {
    std::lock_guard<std::mutex> lock(m_listenersLock);
    m_listeners.erase(id);
  }

 private:
  // On the event thread.
  static int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                 void* user) {
    auto* self = static_cast<LibusbBusImpl*>(user);
    const UsbDeviceInfo info = InfoOf(device);
    const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    std::map<int, HotplugListener> listeners;
    {
      std::lock_guard<std::mutex> lock(self->m_listenersLock);
      // The listeners are called from a copy with the lock free, so they may add or remove
      // listeners themselves. One that is removed on another thread meanwhile can still get this
      // event.
      listeners = self->m_listeners;
    }
    for (auto& [id, listener] : listeners) listener(info, arrived);
    return 0;  // stay registered
  }

  libusb_context* m_context;
  std::thread m_events;
  std::atomic<bool> m_stop{false};
  bool m_hasHotplug = false;
  libusb_hotplug_callback_handle m_hotplugHandle = 0;
  std::mutex m_listenersLock;
  std::map<int, HotplugListener> m_listeners;
  int m_nextListener = 1;
};

// Either bus is set and error is empty, or bus is null and error says why.
struct LibusbState {
  std::unique_ptr<LibusbBusImpl> bus;
  std::string error;
};

LibusbState& State() {
  // Made on first use and kept until the process ends, as the library
  // itself stays loaded until then.
  static LibusbState state = [] {
    LibusbState s;
    libusb_context* context = nullptr;
    // The initializer runs once, so a failed start is kept too: later calls get the same error and
    // no new attempt is made.
    const int r = libusb_init(&context);
    if (r != LIBUSB_SUCCESS) {
      s.error = "The USB library could not be started (" + UsbStatusName(r) + ").";
      return s;
    }
    s.bus = std::make_unique<LibusbBusImpl>(context);
    return s;
  }();
  return state;
}

}  // namespace

// The returned bus belongs to the static state and must not be deleted. A null result makes
// CurrentUsbBus fall back to its EmptyBus.
UsbBus* LibusbBus(std::string* error) {
  LibusbState& s = State();
  if (error) *error = s.error;
  return s.bus.get();
}

}  // namespace zylar::platform
