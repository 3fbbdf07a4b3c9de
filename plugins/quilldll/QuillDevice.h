#pragma once

// The first deep-space camera as QuillDLL reaches it: the first device on
// the process's USB bus with the camera's vendor and product id, its
// interface 0 claimed, and its pipes numbered as the general-purpose driver
// numbers them: pipe n is the n-th endpoint descriptor of interface 0,
// alternate setting 0.
//
// One handle is shared by the whole process. A Linux interface claim
// belongs to one handle, and the abort must reach the device while a frame
// read holds it, so every call takes a lease on the shared handle: the
// first lease opens the device, the last one to end closes it.
//
// Threads: leases may be taken on any thread; transfers of one lease run on
// its thread; CancelPipeReads may be called from any thread. Nothing throws.

#include <cstddef>
#include <cstdint>

namespace quill {

// The vendor and product id the library looks for: the built-in pair, unless
// the profile "QuillDLL" holds "VendorId" and "ProductId" in its section
// "Device".
struct DeviceId {
  std::uint16_t vendor;
  std::uint16_t product;
};
DeviceId ConfiguredDeviceId();

inline constexpr unsigned kControlTimeoutMs = 5000;

class DeviceLease {
 public:
  DeviceLease();
  ~DeviceLease();
  DeviceLease(const DeviceLease&) = delete;
  DeviceLease& operator=(const DeviceLease&) = delete;

  // True when the device is open for this lease.
  bool Ok() const { return m_ok; }

  // A vendor request to the device (value and index 0) with a data stage of
  // length bytes, sent (in false) or received (in true). True when the
  // whole data stage moved.
  bool VendorRequest(bool in, std::uint8_t request, std::uint8_t* data, std::uint16_t length);

  // One bulk transfer on a pipe, waited for up to timeoutMs, in the pipe's
  // own direction. A transfer's status (0 success); *actual the bytes moved.
  // A cancel from CancelPipeReads ends it with the interrupted status; with
  // cancelsSeen given, so does any cancel since that FrameCancelCount, also
  // one that came before the transfer was queued.
  int PipeTransfer(int pipe, std::uint8_t* data, std::size_t length, unsigned timeoutMs, std::size_t* actual,
                   const unsigned* cancelsSeen = nullptr);

 private:
  bool m_ok = false;
};

// Ends every pipe transfer pending on the shared handle (the abort of a
// frame read), and the frame read that is running: its later chunks are not
// asked for. Returns the number of transfers it cancelled.
int CancelPipeReads();

// The number of cancels so far: a frame read takes it before it starts.
unsigned FrameCancelCount();

}  // namespace quill
