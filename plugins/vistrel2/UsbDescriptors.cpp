// The endpoint, interface and configuration objects: what the device layer
// builds from the descriptors a device returns, and the transfers on an
// endpoint. Kept apart from the device itself so that the descriptor parser
// can be exercised on its own.

#include <algorithm>
#include <chrono>

#include "UsbDevice.h"

namespace zp = zylar::platform;

namespace {

// USB descriptors hold 16-bit fields low byte first. Joining single bytes works at odd offsets and
// on any host: 0x00, 0x02 gives 0x0200, or 512.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::chrono::nanoseconds Ms(unsigned ms) { return std::chrono::milliseconds(ms); }

// An endpoint object of the kind its attributes name; none for other values.
std::unique_ptr<CUsbEndPoint> MakeEndPoint(const std::uint8_t* descriptor) {
  switch (descriptor[3]) {
    case 0: return std::make_unique<CUsbControlEndPoint>(descriptor);
    case 1: return std::make_unique<CUsbIsocEndPoint>(descriptor);
    case 2: return std::make_unique<CUsbBulkEndPoint>(descriptor);
    case 3: return std::make_unique<CUsbInterruptEndPoint>(descriptor);
    default: return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Endpoints

CUsbEndPoint::CUsbEndPoint(const std::uint8_t* d)
    : m_length(d[0]), m_type(d[1]), m_address(d[2]), m_attributes(d[3]), m_interval(d[6]) {
  // The low 11 bits are the packet size and the next two the extra packets per microframe. For
  // 0x1400 that is 1024 * (2 + 1) = 3072. The descriptor must have at least 7 bytes, which
  // CUsbInterface checks before it builds an endpoint.
  const std::uint16_t w = Le16(d + 4);
  m_maxPacketSize = static_cast<std::uint16_t>((w & 0x7FF) * (((w >> 11) & 3) + 1));
}

CUsbEndPoint::CUsbEndPoint(std::uint8_t address, std::uint8_t type, std::uint8_t attributes, std::uint16_t maxPacket)
    : m_type(type), m_address(address), m_attributes(attributes), m_maxPacketSize(maxPacket) {}

// Queued transfers write into buffers the caller owns, so they are cancelled and waited for before
// the objects go away.
CUsbEndPoint::~CUsbEndPoint() { AbortTransfer(); }

// Call this while the old handle is still alive, since the abort works on its transfers. Setting
// the same handle again leaves the queue running.
void CUsbEndPoint::SetHandle(zp::UsbDeviceHandle* handle) {
  if (handle == m_handle) return;
  // Transfers belong to the handle that made them.
  AbortTransfer();
  // The spares were made by the old handle too, so they can't be reused with the new one.
  m_spare.clear();
  m_handle = handle;
}

// Queues one transfer and returns at once. The buffer must stay valid until WaitForTransfer has
// taken this transfer or AbortTransfer has returned. On false nothing was added to the queue.
bool CUsbEndPoint::StartTransfer(std::uint8_t* buffer, std::uint32_t length) {
  if (m_handle == nullptr) {
    m_lastUsbStatus = zp::kUsbErrorNoDevice;
    return false;
  }
  std::unique_ptr<zp::UsbTransfer> t;
  if (!m_spare.empty()) {
    t = std::move(m_spare.back());
    m_spare.pop_back();
  } else {
    t = m_handle->NewTransfer();
  }
  if (!t) {
    m_lastUsbStatus = zp::kUsbErrorNoMem;
    return false;
  }
  const int r = t->Submit(m_address, buffer, length, 0);
  if (r != zp::kUsbOk) {
    m_lastUsbStatus = r;
    // A transfer that could not be submitted is not pending, so it can serve the next call.
    m_spare.push_back(std::move(t));
    return false;
  }
  m_queue.push_back(std::move(t));
  return true;
}

// Finishes the oldest queued transfer, so results come back in the order of the StartTransfer
// calls, one for each call. A timeout of 0 means the endpoint's own m_timeoutMs.
bool CUsbEndPoint::WaitForTransfer(std::uint32_t* bytes, unsigned timeoutMs) {
  *bytes = 0;
  if (m_queue.empty()) {
    m_lastUsbStatus = zp::kUsbErrorNotFound;
    return false;
  }
  zp::UsbTransfer& t = *m_queue.front();
  // A timeout costs the whole queue, not just the front transfer: with four queued, all four are
  // cancelled and the caller has to start them again.
  if (!t.Wait(Ms(timeoutMs != 0 ? timeoutMs : m_timeoutMs))) {
    // Ran past its time: cancel what is pending here, wait for the cancels
    // (the buffers are the caller's again only then) and fail.
    AbortTransfer();
    m_bytes = 0;
    m_lastUsbStatus = zp::kUsbErrorTimeout;
    return false;
  }
  std::unique_ptr<zp::UsbTransfer> done = std::move(m_queue.front());
  m_queue.pop_front();
  const bool ok = CompleteTransfer(*done, bytes);
  m_spare.push_back(std::move(done));
  return ok;
}

// The byte count is passed on even when the status is an error, so a failed transfer can still
// report partial data.
bool CUsbEndPoint::CompleteTransfer(zp::UsbTransfer& transfer, std::uint32_t* bytes) {
  m_bytes = static_cast<std::uint32_t>(transfer.Actual());
  m_lastUsbStatus = transfer.Status();
  *bytes = m_bytes;
  return m_lastUsbStatus == zp::kUsbOk;
}

// On entry length is the size of the buffer, on return the number of bytes moved.
bool CUsbEndPoint::Transfer(std::uint8_t* buffer, std::uint32_t* length, std::uint8_t*, unsigned timeoutMs) {
  // One waited transfer cannot overtake queued ones.
  if (!m_queue.empty()) {
    m_lastUsbStatus = zp::kUsbErrorBusy;
    *length = 0;
    return false;
  }
  if (!StartTransfer(buffer, *length)) {
    *length = 0;
    return false;
  }
  return WaitForTransfer(length, timeoutMs);
}

bool CUsbEndPoint::AbortTransfer() {
  // All are cancelled before the first wait; otherwise later transfers could go on running while
  // an earlier one is waited for. Results of transfers that had already finished are dropped as
  // well.
  for (auto& t : m_queue) t->Cancel();
  for (auto& t : m_queue) {
    t->Wait(std::chrono::nanoseconds(-1));
    m_spare.push_back(std::move(t));
  }
  m_queue.clear();
  return true;
}

bool CUsbControlEndPoint::Transfer(std::uint8_t* buffer, std::uint32_t* length, std::uint8_t*, unsigned timeoutMs) {
  if (m_handle == nullptr) {
    m_lastUsbStatus = zp::kUsbErrorNoDevice;
    *length = 0;
    return false;
  }
  zp::UsbControlSetup s;
  // Direction goes to bit 7, type to bits 5 and 6, recipient to the low five bits: direction 1,
  // type 2, recipient 0 gives 0xC0.
  s.requestType = static_cast<std::uint8_t>(((direction & 1) << 7) | ((type & 3) << 5) | (recipient & 0x1F));
  s.request = request;
  s.value = value;
  s.index = index;
  // The length field of a control request has 16 bits, so a request for 70000 bytes is cut to
  // 65535 instead of wrapping to 4464.
  const std::uint16_t n = static_cast<std::uint16_t>(std::min<std::uint32_t>(*length, 0xFFFF));
  const int r = m_handle->Control(s, buffer, n, timeoutMs != 0 ? timeoutMs : TimeoutMs());
  // A negative result is the error status, any other the byte count, so zero bytes is a success.
  m_lastUsbStatus = r < 0 ? r : zp::kUsbOk;
  m_bytes = r < 0 ? 0 : static_cast<std::uint32_t>(r);
  *length = m_bytes;
  return r >= 0;
}

bool CUsbControlEndPoint::StartTransfer(std::uint8_t*, std::uint32_t) {
  m_lastUsbStatus = zp::kUsbErrorNotSupported;  // control requests are waited for, never queued
  return false;
}

bool CUsbIsocEndPoint::StartTransfer(std::uint8_t*, std::uint32_t) {
  m_lastUsbStatus = zp::kUsbErrorNotSupported;
  return false;
}

// ---------------------------------------------------------------------------
// Descriptors

CUsbInterface::CUsbInterface(const std::uint8_t* data, std::size_t size, std::size_t offset) {
  // Needs nine readable bytes at offset; CUsbConfig checks this before it builds the interface.
  std::copy_n(data + offset, 9, m_descriptor.begin());
  std::size_t pos = offset + data[offset];
  std::size_t total = data[offset];
  int walked = 0;
  int skipped = 0;
  while (walked < DeclaredEndpoints() && EndpointObjects() < kUsbMaxEndpointEntries - 1) {
    if (pos + 2 > size) break;
    const std::uint8_t len = data[pos];
    const std::uint8_t type = data[pos + 1];
    if (len < 2 || pos + len > size) break;
    // The next interface's descriptors are its own.
    if (type == kUsbDescriptorInterface) break;
    if (type == kUsbDescriptorEndpoint && len >= 7) {
      // Counted even if MakeEndPoint returns nothing, because the declared count is about
      // descriptors, not objects.
      ++walked;
      if (auto e = MakeEndPoint(data + pos)) m_endpoints.push_back(std::move(e));
    } else if (++skipped > kUsbMaxSkippedDescriptors) {
      break;
    }
    pos += len;
    total += len;
  }
  // The length covers the interface descriptor and what was walked after it: 9 bytes and two
  // endpoints of 7 make 23.
  m_totalLength = static_cast<std::uint16_t>(std::min<std::size_t>(total, 0xFFFF));
}

CUsbConfig::CUsbConfig(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 9) return;
  m_length = data[0];
  m_type = data[1];
  m_totalLength = Le16(data + 2);
  m_interfaceCount = data[4];
  m_value = data[5];
  m_stringIndex = data[6];
  m_attributes = data[7];
  m_maxPower = data[8];
  // The walk trusts neither length alone: it stops at the shorter of what the descriptor claims
  // and what was received.
  const std::size_t end = std::min<std::size_t>(m_totalLength, size);
  std::size_t offset = m_length;
  while (offset >= 2 && offset + 2 <= end) {
    const std::uint8_t len = data[offset];
    // A zero length ends the walk, as does a descriptor running past the end.
    if (len < 2 || offset + len > end) break;
    // Each alternate setting has its own interface descriptor and so becomes its own object. The
    // endpoint descriptors behind it are read by the CUsbInterface constructor and merely stepped
    // over here.
    if (data[offset + 1] == kUsbDescriptorInterface && len >= 9) {
      if (InterfaceObjects() == kUsbMaxInterfaces) break;
      m_interfaces.push_back(std::make_unique<CUsbInterface>(data, end, offset));
    }
    offset += len;
  }
  for (auto& a : m_interfaces) {
    // Done after the walk, since the count needs all interfaces. It includes the object itself:
    // three settings of interface 0 give 3 in each.
    a->m_alternateSettings = static_cast<int>(std::count_if(
        m_interfaces.begin(), m_interfaces.end(),
        [&a](const std::unique_ptr<CUsbInterface>& b) { return b->InterfaceNumber() == a->InterfaceNumber(); }));
  }
}

