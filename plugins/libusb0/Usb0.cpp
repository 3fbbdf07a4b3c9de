// libusb0.so: the 0.1 interface over the platform's USB transport, so the
// simulated bus of the tests serves it as the machine's bus does.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Usb.h"
#include "zylar/usb0.h"

namespace zp = zylar::platform;

// What usb_open hands out. The device node is borrowed from the library's lists and outlives the
// handle; the transport's handle is owned and goes with this object.
struct usb_dev_handle {
  struct usb_device* device = nullptr;
  std::unique_ptr<zp::UsbDeviceHandle> handle;
};

namespace {

// The state all calls share. The lock guards the lists and the error text; transfers run without
// it.
struct Library {
  std::mutex lock;
  // Every node made, kept for the life of the process.
  std::deque<usb_bus> busses;
  // A deque does not move its elements when it grows at the end, so the pointers in the maps, in
  // the links and in the calling program stay valid.
  std::deque<struct usb_device> devices;
  // Entries stay after a removal, so an id that is seen again finds its old node.
  std::map<std::uint64_t, struct usb_device*> byId;
  // Ordered by bus number, which gives the bus list its order.
  std::map<int, usb_bus*> byNumber;
  usb_bus* first = nullptr;
  std::string error;
};

Library& Lib() {
  static Library library;
  return library;
}

// Takes the lock itself, so a caller must not hold it: the mutex is not recursive. There is one
// text for the whole process, and the last failure replaces it.
void SetError(const char* what, int status) {
  std::lock_guard<std::mutex> lock(Lib().lock);
  Lib().error = std::string(what) + ": " + zp::UsbStatusName(status);
}

// The 0.1 interface's errors are negative errno values.
int ErrnoOf(int status) {
  switch (status) {
    case zp::kUsbErrorTimeout: return -ETIMEDOUT;
    case zp::kUsbErrorNoDevice: return -ENODEV;
    case zp::kUsbErrorPipe: return -EPIPE;
    case zp::kUsbErrorBusy: return -EBUSY;
    case zp::kUsbErrorNoMem: return -ENOMEM;
    case zp::kUsbErrorInvalidParam: return -EINVAL;
    case zp::kUsbErrorInterrupted: return -EINTR;
    case zp::kUsbErrorAccess: return -EACCES;
    case zp::kUsbErrorNotFound: return -ENOENT;
    case zp::kUsbErrorOverflow: return -EOVERFLOW;
    // Statuses without a case of their own end here, such as the unsupported configuration in
    // usb_set_configuration.
    default: return -EIO;
  }
}

// Records the text and gives the errno value in one step. The plain -EINVAL returns for bad
// arguments do not pass through here and leave the earlier text in place.
int Fail(const char* what, int status) {
  SetError(what, status);
  return ErrnoOf(status);
}

// The dev field carries the transport's id as a number, stored there by usb_find_devices; it is
// not an address and must not be followed.
std::uint64_t IdOf(const struct usb_device* d) { return reinterpret_cast<std::uintptr_t>(d->dev); }

// Waits for a transfer up to timeoutMs (0 or less: without limit, as 0.1
// does); a time-out cancels it and waits for the cancel.
int Finish(zp::UsbTransfer& t, int timeoutMs) {
  if (!t.Wait(timeoutMs > 0 ? std::chrono::nanoseconds(std::chrono::milliseconds(timeoutMs))
                            : std::chrono::nanoseconds(-1))) {
    t.Cancel();
    // The transfer has to be over before this returns, because the caller may then reuse its
    // buffer and Bulk destroys the transfer.
    t.Wait(std::chrono::nanoseconds(-1));
    return Fail("usb_reap_async", zp::kUsbErrorTimeout);
  }
  if (t.Status() != zp::kUsbOk) return Fail("transfer", t.Status());
  // May be less than the size asked for when the device ends the transfer early.
  return static_cast<int>(t.Actual());
}

// The object behind the void pointer of the asynchronous calls. It owns one transfer, used again
// for each submit, and borrows the device handle. The endpoint is kept as given: unlike the bulk
// calls, nothing sets its direction bit here, so a read needs 0x82 rather than 2.
struct AsyncContext {
  usb_dev_handle* dev;
  unsigned char ep;
  std::unique_ptr<zp::UsbTransfer> transfer;
};

}  // namespace

// Nothing to prepare: the shared state is built when Lib() is first called.
USB0_API void usb_init() {}

USB0_API void usb_set_debug(int) {}

// Busses are known only through the devices on them, so this does the whole scan. Changes it
// counts are not counted again by a usb_find_devices call that follows.
USB0_API int usb_find_busses() { return usb_find_devices(); }

// Rebuilds the bus list from the transport's devices; the number of
// arrivals and removals since the last call.
USB0_API int usb_find_devices() {
  const std::vector<zp::UsbDeviceInfo> present = zp::CurrentUsbBus().Devices();
  Library& l = Lib();
  std::lock_guard<std::mutex> lock(l.lock);
  int changes = 0;
  std::map<std::uint64_t, struct usb_device*> kept;
  // All links are rebuilt from here on, while the nodes stay. A bus whose last device has gone
  // remains listed with an empty device list.
  for (auto& [number, bus] : l.byNumber) bus->devices = nullptr;
  l.first = nullptr;
  for (const zp::UsbDeviceInfo& info : present) {
    // A reference into the map: a new number gets a null entry, and the assignment below fills it
    // in.
    usb_bus*& bus = l.byNumber[info.busNumber];
    if (bus == nullptr) {
      bus = &l.busses.emplace_back();
      std::memset(bus, 0, sizeof *bus);
      std::snprintf(bus->dirname, sizeof bus->dirname, "%03u", static_cast<unsigned>(info.busNumber));
      bus->location = info.busNumber;
    }
    struct usb_device* d = nullptr;
    // A known id keeps its node and descriptor, so pointers the program already holds stay good;
    // only the links are renewed.
    if (auto it = l.byId.find(info.id); it != l.byId.end()) {
      d = it->second;
    } else {
      d = &l.devices.emplace_back();
      std::memset(d, 0, sizeof *d);
      std::snprintf(d->filename, sizeof d->filename, "%03u", static_cast<unsigned>(info.address));
      const std::array<std::uint8_t, 18>& r = info.deviceDescriptor;
      usb_device_descriptor& dd = d->descriptor;
      dd.bLength = r[0];
      dd.bDescriptorType = r[1];
      // Two-byte fields arrive low byte first: 0x00, 0x02 gives 0x0200.
      dd.bcdUSB = static_cast<std::uint16_t>(r[2] | (r[3] << 8));
      dd.bDeviceClass = r[4];
      dd.bDeviceSubClass = r[5];
      dd.bDeviceProtocol = r[6];
      dd.bMaxPacketSize0 = r[7];
      dd.idVendor = info.VendorId();
      dd.idProduct = info.ProductId();
      dd.bcdDevice = static_cast<std::uint16_t>(r[12] | (r[13] << 8));
      dd.iManufacturer = r[14];
      dd.iProduct = r[15];
      dd.iSerialNumber = r[16];
      dd.bNumConfigurations = r[17];
      d->dev = reinterpret_cast<void*>(static_cast<std::uintptr_t>(info.id));
      d->devnum = info.address;
      l.byId[info.id] = d;
      ++changes;
    }
    kept[info.id] = d;
    // Each device goes to the front of its bus's list, so devices reported as A, B are listed as
    // B, A.
    d->bus = bus;
    d->prev = nullptr;
    d->next = bus->devices;
    if (bus->devices) bus->devices->prev = d;
    bus->devices = d;
  }
  for (auto& [id, d] : l.byId) {
    // A null bus marks a removal already counted: the first scan after an unplug adds one for it,
    // the next adds nothing.
    if (kept.count(id) == 0 && d->bus != nullptr) {
      d->bus = nullptr;
      d->next = d->prev = nullptr;
      ++changes;
    }
  }
  // Chains the busses by rising number. With no bus known, the first pointer stays null from the
  // reset above.
  usb_bus* previous = nullptr;
  for (auto& [number, bus] : l.byNumber) {
    bus->prev = previous;
    bus->next = nullptr;
    if (previous) previous->next = bus; else l.first = bus;
    previous = bus;
  }
  return changes;
}

USB0_API usb_bus* usb_get_busses() {
  std::lock_guard<std::mutex> lock(Lib().lock);
  return Lib().first;
}

USB0_API struct usb_device* usb_device(usb_dev_handle* dev) { return dev ? dev->device : nullptr; }

USB0_API usb_dev_handle* usb_open(struct usb_device* dev) {
  if (dev == nullptr) return nullptr;
  zp::UsbBus& bus = zp::CurrentUsbBus();
  // A node outlives its device, so the device is looked up by id among those present now; without
  // a match the error is that there is no such device.
  for (const zp::UsbDeviceInfo& info : bus.Devices()) {
    if (info.id != IdOf(dev)) continue;
    int status = zp::kUsbOk;
    auto handle = bus.Open(info, &status);
    if (!handle) {
      SetError("usb_open", status);
      return nullptr;
    }
    auto* h = new usb_dev_handle;
    h->device = dev;
    h->handle = std::move(handle);
    return h;
  }
  SetError("usb_open", zp::kUsbErrorNoDevice);
  return nullptr;
}

USB0_API int usb_close(usb_dev_handle* dev) {
  // Deleting null does nothing, so closing a null handle also gives 0. The device node is left
  // alone.
  delete dev;
  return 0;
}

// The transport selects a device's first configuration when it opens it;
// only that one can be chosen.
USB0_API int usb_set_configuration(usb_dev_handle* dev, int configuration) {
  if (dev == nullptr) return -EINVAL;
  return configuration == 1 ? 0 : Fail("usb_set_configuration", zp::kUsbErrorNotSupported);
}

USB0_API int usb_claim_interface(usb_dev_handle* dev, int interface) {
  if (dev == nullptr) return -EINVAL;
  const int status = dev->handle->ClaimInterface(interface);
  return status == zp::kUsbOk ? 0 : Fail("usb_claim_interface", status);
}

USB0_API int usb_release_interface(usb_dev_handle* dev, int interface) {
  if (dev == nullptr) return -EINVAL;
  const int status = dev->handle->ReleaseInterface(interface);
  return status == zp::kUsbOk ? 0 : Fail("usb_release_interface", status);
}

USB0_API int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes,
                             int size, int timeout) {
  // The length field of a control request has 16 bits, hence the upper limit. A null buffer is
  // accepted only with size 0.
  if (dev == nullptr || size < 0 || size > 0xFFFF || (size > 0 && bytes == nullptr)) return -EINVAL;
  const zp::UsbControlSetup setup{static_cast<std::uint8_t>(requesttype), static_cast<std::uint8_t>(request),
                                  static_cast<std::uint16_t>(value), static_cast<std::uint16_t>(index)};
  const int n = dev->handle->Control(setup, reinterpret_cast<std::uint8_t*>(bytes), static_cast<std::uint16_t>(size),
                                     timeout > 0 ? static_cast<unsigned>(timeout) : 0);
  // One integer carries both results: a byte count from 0 up, or a negative status that Fail
  // translates.
  return n >= 0 ? n : Fail("usb_control_msg", n);
}

namespace {

// Both bulk calls come through here. Each makes a transfer of its own and stays until Finish has
// seen it end, so the caller's buffer is in use only during the call.
int Bulk(usb_dev_handle* dev, std::uint8_t ep, char* bytes, int size, int timeout) {
  if (dev == nullptr || size < 0 || (size > 0 && bytes == nullptr)) return -EINVAL;
  auto t = dev->handle->NewTransfer();
  if (!t) return Fail("usb_bulk", zp::kUsbErrorNoMem);
  const int submitted = t->Submit(ep, reinterpret_cast<std::uint8_t*>(bytes), static_cast<std::size_t>(size), 0);
  if (submitted != zp::kUsbOk) return Fail("usb_bulk", submitted);
  return Finish(*t, timeout);
}

}  // namespace

USB0_API int usb_bulk_write(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  // Bit 7 of an endpoint address is its direction. Clearing it makes this a write even if the
  // caller passes 0x81, which becomes 0x01.
  return Bulk(dev, static_cast<std::uint8_t>(ep & 0x7F), bytes, size, timeout);
}

USB0_API int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  // Setting bit 7 makes it a read: 2 and 0x82 both become 0x82.
  return Bulk(dev, static_cast<std::uint8_t>(ep | 0x80), bytes, size, timeout);
}

// The transport keeps no endpoint state of its own between transfers: a
// reset or cleared halt has nothing left to undo on an open handle.
USB0_API int usb_resetep(usb_dev_handle* dev, unsigned int) { return dev ? 0 : -EINVAL; }

USB0_API int usb_clear_halt(usb_dev_handle* dev, unsigned int) { return dev ? 0 : -EINVAL; }

USB0_API const char* usb_strerror() {
  // A copy for each thread: the returned pointer stays valid until the same thread calls again,
  // even if another thread records a new error meanwhile.
  static thread_local std::string text;
  std::lock_guard<std::mutex> lock(Lib().lock);
  text = Lib().error;
  return text.c_str();
}

USB0_API const usb_version* usb_get_version() {
  static const usb_version version{{0, 1, 12, 2}, {-1, -1, -1, -1}};
  return &version;
}

USB0_API int usb_bulk_setup_async(usb_dev_handle* dev, void** context, unsigned char ep) {
  if (dev == nullptr || context == nullptr) return -EINVAL;
  // Held by a unique pointer until the transfer exists, so a failure frees it; the caller's
  // pointer is written on success alone.
  auto c = std::make_unique<AsyncContext>();
  c->dev = dev;
  c->ep = ep;
  c->transfer = dev->handle->NewTransfer();
  if (!c->transfer) return Fail("usb_bulk_setup_async", zp::kUsbErrorNoMem);
  *context = c.release();
  return 0;
}

USB0_API int usb_submit_async(void* context, char* bytes, int size) {
  auto* c = static_cast<AsyncContext*>(context);
  // One transfer at a time for each context: a second submit is refused until the first has ended.
  // The caller's buffer must stay alive until then.
  if (c == nullptr || size < 0 || (size > 0 && bytes == nullptr) || c->transfer->Pending()) return -EINVAL;
  const int status =
      c->transfer->Submit(c->ep, reinterpret_cast<std::uint8_t*>(bytes), static_cast<std::size_t>(size), 0);
  return status == zp::kUsbOk ? 0 : Fail("usb_submit_async", status);
}

USB0_API int usb_reap_async(void* context, int timeout) {
  auto* c = static_cast<AsyncContext*>(context);
  if (c == nullptr) return -EINVAL;
  // Zero needs its own case because Finish takes it as a wait without limit. A transfer that is no
  // longer pending goes on to Finish, which reports its result.
  if (timeout == 0 && c->transfer->Pending()) {
    // A look without waiting: the time-out has passed at once.
    c->transfer->Cancel();
    c->transfer->Wait(std::chrono::nanoseconds(-1));
    return Fail("usb_reap_async", zp::kUsbErrorTimeout);
  }
  return Finish(*c->transfer, timeout);
}

USB0_API int usb_free_async(void** context) {
  // The pointer is cleared after the delete, so a second call with the same variable gives -EINVAL
  // instead of a double delete.
  if (context == nullptr || *context == nullptr) return -EINVAL;
  delete static_cast<AsyncContext*>(*context);  // a pending transfer is cancelled and waited for
  *context = nullptr;
  return 0;
}
