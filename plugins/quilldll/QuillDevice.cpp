/*
 * Shares one open camera among all calls of the process and runs their control and pipe transfers.
 * The first lease opens the device, reads its endpoints into a pipe table and claims interface 0;
 * the last one to end gives it all back. Pipe transfers are listed while they run, so that another
 * thread can cancel them. A running count of cancels lets a read made of several transfers notice
 * an abort that fell between two of them.
 */
#include "QuillDevice.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "PlugInHelpers.h"
#include "platform/Profile.h"
#include "platform/Usb.h"

namespace zp = zylar::platform;

namespace quill {
namespace {

// The camera's ids: the one pair the library knows (the simulated camera's,
// as the camera itself defines none of its own).
constexpr DeviceId kBuiltInId{0x1856, 0x0051};

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint16_t kConfigDescriptor = 2;
constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;
// A configuration is read up to this many bytes; anything longer is refused.
constexpr std::uint16_t kMaxConfigBytes = 4096;
// How long a transfer's wait lasts before a cancel is looked at again.
constexpr unsigned kWaitSliceMs = 100;

// The lock guards every member but is not held while a transfer is waited for, or a cancel could
// not get in. Pending holds borrowed pointers: each PipeTransfer call owns its transfer and takes
// it out again.
struct Shared {
  std::mutex lock;
  int users = 0;
  std::unique_ptr<zp::UsbDeviceHandle> handle;
  std::vector<std::uint8_t> pipes;  // endpoint address of each pipe
  std::set<zp::UsbTransfer*> pending;
  unsigned cancels = 0;  // under lock
};

Shared& State() {
  static Shared shared;
  return shared;
}

// The endpoint addresses of interface 0, setting 0, in descriptor order;
// empty when the configuration cannot be read or walked.
std::vector<std::uint8_t> ReadPipes(zp::UsbDeviceHandle& handle) {
  // The nine-byte header comes first because it holds the total length, low byte first: 0x20, 0x00
  // means 32 bytes in all.
  std::vector<std::uint8_t> bytes(9);
  zp::UsbControlSetup setup{0x80, kGetDescriptor, static_cast<std::uint16_t>(kConfigDescriptor << 8), 0};
  if (handle.Control(setup, bytes.data(), 9, kControlTimeoutMs) < 9 || bytes[1] != kConfigDescriptor) return {};
  const std::uint16_t total = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
  if (total < 9 || total > kMaxConfigBytes) return {};
  bytes.assign(total, 0);
  const int got = handle.Control(setup, bytes.data(), total, kControlTimeoutMs);
  if (got < 9) return {};
  // The device may send less than announced; the walk covers just what arrived.
  bytes.resize(static_cast<std::size_t>(got));

  std::vector<std::uint8_t> pipes;
  bool inSetting = false;
  for (std::size_t at = 0; at + 2 <= bytes.size();) {
    const std::size_t length = bytes[at];
    // A length of 0 would keep the walk on the same spot forever.
    if (length < 2 || at + length > bytes.size()) break;  // a bad length ends the walk
    const std::uint8_t type = bytes[at + 1];
    if (type == kInterfaceDescriptor && length >= 9) {
      // Every interface descriptor sets this anew, so endpoints of another interface or setting
      // are passed over.
      inSetting = bytes[at + 2] == 0 && bytes[at + 3] == 0;
    } else if (type == kEndpointDescriptor && length >= 7 && inSetting) {
      // The place in this list is the pipe number callers use, so the order must be kept.
      pipes.push_back(bytes[at + 2]);
    }
    at += length;
  }
  return pipes;
}

bool OpenShared(Shared& s) {
  const DeviceId id = ConfiguredDeviceId();
  zp::UsbBus& bus = zp::CurrentUsbBus();
  for (const zp::UsbDeviceInfo& info : bus.Devices()) {
    if (info.VendorId() != id.vendor || info.ProductId() != id.product) continue;
    std::unique_ptr<zp::UsbDeviceHandle> handle = bus.Open(info);
    if (!handle) return false;
    std::vector<std::uint8_t> pipes = ReadPipes(*handle);
    // The shared state is written only after all steps have worked; on failure the local handle is
    // destroyed and nothing is left half open.
    if (pipes.empty() || handle->ClaimInterface(0) != zp::kUsbOk) return false;
    s.handle = std::move(handle);
    s.pipes = std::move(pipes);
    return true;
  }
  return false;
}

}  // namespace

DeviceId ConfiguredDeviceId() {
  const zp::AppProfile profile(kPlugInMakerKey, "QuillDLL");
  const int vendor = profile.GetProfileInt("Device", "VendorId", -1);
  const int product = profile.GetProfileInt("Device", "ProductId", -1);
  // Both ids must be present and fit 16 bits. A missing one reads as -1, so setting just one of
  // them still gives the built-in pair.
  if (vendor < 0 || vendor > 0xFFFF || product < 0 || product > 0xFFFF) return kBuiltInId;
  return DeviceId{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
}

DeviceLease::DeviceLease() {
  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  // Opened under the lock, so two threads cannot both open the device. A failure leaves the count
  // at 0, and the next lease tries again.
  if (s.users == 0 && !OpenShared(s)) return;
  ++s.users;
  m_ok = true;
}

DeviceLease::~DeviceLease() {
  // A failed lease was never counted and must not lower the count.
  if (!m_ok) return;
  Shared& s = State();
  std::unique_ptr<zp::UsbDeviceHandle> closing;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (--s.users > 0) return;
    closing = std::move(s.handle);
    s.pipes.clear();
  }
  closing->ReleaseInterface(0);
}

bool DeviceLease::VendorRequest(bool in, std::uint8_t request, std::uint8_t* data, std::uint16_t length) {
  if (!m_ok) return false;
  // The pointer can be used after the lock is dropped, because this lease keeps the user count
  // above 0 and the handle open.
  zp::UsbDeviceHandle* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(State().lock);
    handle = State().handle.get();
  }
  // Direction, vendor type, device recipient.
  const zp::UsbControlSetup setup{static_cast<std::uint8_t>((in ? 0x80 : 0x00) | 0x40), request, 0, 0};
  // A short answer counts as a failure.
  return handle->Control(setup, data, length, kControlTimeoutMs) == length;
}

int DeviceLease::PipeTransfer(int pipe, std::uint8_t* data, std::size_t length, unsigned timeoutMs,
                              std::size_t* actual, const unsigned* cancelsSeen) {
  *actual = 0;
  if (!m_ok) return zp::kUsbErrorNoDevice;
  Shared& s = State();
  std::unique_ptr<zp::UsbTransfer> transfer;
  std::uint8_t endpoint = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (pipe < 0 || static_cast<std::size_t>(pipe) >= s.pipes.size()) return zp::kUsbErrorInvalidParam;
    // Checked under the same lock that lists the transfer. A cancel therefore either came earlier
    // and is seen here, or comes later and finds the transfer in pending. A frame that started at
    // count 3 is refused its next chunk once the count is 4.
    if (cancelsSeen != nullptr && s.cancels != *cancelsSeen) return zp::kUsbErrorInterrupted;
    endpoint = s.pipes[static_cast<std::size_t>(pipe)];
    transfer = s.handle->NewTransfer();
    if (!transfer) return zp::kUsbErrorNoMem;
    const int submitted = transfer->Submit(endpoint, data, length, 0);
    if (submitted != zp::kUsbOk) return submitted;
    s.pending.insert(transfer.get());
  }
  // Waited for in slices, so that a cancel from another thread is seen on
  // every bus, also one whose wait does not wake on a cancel.
  bool done = false;
  // A time-out of 250 waits 100, 100 and 50 ms; 0 goes straight to the cancel.
  for (unsigned waited = 0; !done && waited < timeoutMs; waited += kWaitSliceMs) {
    done = transfer->Wait(std::chrono::milliseconds(std::min(kWaitSliceMs, timeoutMs - waited)));
  }
  if (!done) {
    transfer->Cancel();
    transfer->Wait(std::chrono::nanoseconds(-1));
  }
  {
    // Taken out before the transfer is destroyed on return, or CancelPipeReads could follow a dead
    // pointer.
    std::lock_guard<std::mutex> lock(s.lock);
    s.pending.erase(transfer.get());
  }
  *actual = transfer->Actual();
  // An interruption caused by this call's own cancel is a time-out. One that ended the wait came
  // from elsewhere and stays an interruption, while data that completed just before the cancel
  // keeps its good status.
  if (!done && transfer->Status() == zp::kUsbErrorInterrupted) return zp::kUsbErrorTimeout;
  return transfer->Status();
}

int CancelPipeReads() {
  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  // Raised even with nothing pending, which is how a frame between two chunks gets to know of the
  // abort.
  ++s.cancels;
  for (zp::UsbTransfer* t : s.pending) t->Cancel();
  return static_cast<int>(s.pending.size());
}

// Read it before the frame's starting request and pass it to each chunk; a value read later would
// hide an abort that came in between.
unsigned FrameCancelCount() {
  std::lock_guard<std::mutex> lock(State().lock);
  return State().cancels;
}

}  // namespace quill
